// The status record of the whole system. Operations that can fail return one or fill one that the
// caller owns; archives, messages and conversion contexts carry one. The record keeps the first
// failure: once it holds an error, later failures do not overwrite it, so a long sequence of
// operations can run to its end and report the cause that came first.
//
// States: 0 ok, 1 ok with an information text, 2 error, 3 file-system error (only in records read
// from a controller: it may come with a code and without a text). States 2 and 3 are failures.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

class LArchiveBase;

class CError {
 public:
  static constexpr int32_t kStateOk = 0;
  static constexpr int32_t kStateInfo = 1;
  static constexpr int32_t kStateError = 2;
  static constexpr int32_t kStateFileSystemError = 3;

  CError() noexcept = default;
  // Copies share the text's block.
  CError(const CError &other) noexcept;
  CError &operator=(const CError &other) noexcept {
    Assign(other);
    return *this;
  }
  virtual ~CError();

  // State, code and text (shared) from the other record.
  void Assign(const CError &other) noexcept;
  // State 0, code 0, empty text.
  void Clear() noexcept;

  // The state is neither 0 nor 1.
  bool IsError() const noexcept { return state_ != kStateOk && state_ != kStateInfo; }
  int32_t State() const noexcept { return state_; }
  int32_t Code() const noexcept { return code_; }
  // The stored text as it is (see GetText for the text to show).
  const XAString &Text() const noexcept { return text_; }

  // When not failed: state 2 with the text (null counts as empty) and the code. When already
  // failed: nothing.
  void SetError(const char *text, int32_t code = 0) noexcept;
  // Only from state 0: state 1 with the text and the code.
  void SetInfo(const char *text, int32_t code = 0) noexcept;
  // SetError("Out of memory!", 0).
  void SetOutOfMemory() noexcept;
  // SetError with the system's message for the code (Windows numbering, platform/posix/
  // last_error.h) and code 0. A code without a message gives "System error (<code>)!".
  void SetSystemError(uint32_t systemCode) noexcept;
  // SetSystemError with the calling thread's last system error.
  void SetLastSystemError() noexcept;

  // Takes state, code and text from the other record unless this one is failed, or is in state 1
  // while the other is not failed.
  void Merge(const CError &other) noexcept;
  // Whether a record offered to a holder of `current` should replace it: never over a failure;
  // over an ok record anything that is not ok; over an information record only a failure.
  static bool ShouldReplace(const CError &current, const CError &offered) noexcept;

  // When failed: the text, or "Filesystem error (<code>)!" for a state-3 record without a text.
  // When not failed: the empty string.
  XAString GetErrorText() const noexcept;
  // The text in state 1, else the empty string.
  XAString GetInfoText() const noexcept;
  // GetErrorText when failed, else GetInfoText.
  XAString GetText() const noexcept;

  // The text converted from the controller character set (records that came from a controller).
  void MessageControllerToAnsi() noexcept;
  // A non-empty text becomes its lines joined into one line (at most 255 characters).
  void JoinMessageLines() noexcept;

  // Fresh records on which one setter has run.
  [[nodiscard]] static CError MakeError(const char *text, int32_t code = 0) noexcept;
  [[nodiscard]] static CError MakeOutOfMemory() noexcept;
  [[nodiscard]] static CError MakeLastSystemError() noexcept;

  // Reads a record in the archive encoding: count state; when the state is not 0, count code and
  // the text. A state outside 0..3 gives state 2 with "CError::Read () invalid!", which also
  // becomes the archive's error, and nothing more is read.
  void Read(LArchiveBase &archive) noexcept;
  // Writes the record in the same form (state 0 is the single count 0).
  void Write(LArchiveBase &archive) const noexcept;

 private:
  int32_t state_ = kStateOk;
  int32_t code_ = 0;
  XAString text_;
};
