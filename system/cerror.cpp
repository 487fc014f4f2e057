/*
 * Holds one outcome, which is ok, an information or an error, with its text and code, and passes
 * it between callers and archives. The setters and Merge follow one precedence: the first error
 * stays, an error replaces an information, and an information only fills an ok state. Only Assign,
 * Clear and Read overwrite without regard to it.
 */
#include "system/cerror.h"

#include "platform/posix/last_error.h"
#include "system/format.h"
#include "system/larchive.h"
#include "system/textutil.h"

namespace {

// Made when the program starts, so that running out of memory can still be reported in words.
const XAString &OutOfMemoryText() noexcept {
  static const XAString text("Out of memory!");
  return text;
}
// Initialising this flag calls the function and so builds the text at start-up; a caller running
// even earlier would build it at that moment instead.
[[maybe_unused]] const bool g_outOfMemoryTextReady = !OutOfMemoryText().IsEmpty();

}  // namespace

CError::CError(const CError &other) noexcept
    : state_(other.state_), code_(other.code_), text_(other.text_) {}

CError::~CError() = default;

void CError::Assign(const CError &other) noexcept {
  state_ = other.state_;
  code_ = other.code_;
  text_ = other.text_;
}

void CError::Clear() noexcept {
  text_ = XAString();
  state_ = kStateOk;
  code_ = 0;
}

// Later errors are dropped, so the first cause survives the failures that follow from it. An
// information is overwritten.
void CError::SetError(const char *text, int32_t code) noexcept {
  if (IsError()) return;
  text_.AssignText(text);
  code_ = code;
  state_ = kStateError;
}

void CError::SetInfo(const char *text, int32_t code) noexcept {
  if (state_ != kStateOk) return;
  text_.AssignText(text);
  code_ = code;
  state_ = kStateInfo;
}

void CError::SetOutOfMemory() noexcept {
  if (IsError()) return;
  text_ = OutOfMemoryText();
  // Covers the case where the prepared text itself could not be made.
  if (text_.IsEmpty()) text_.AssignText("Out of memory!");
  code_ = 0;
  state_ = kStateError;
}

void CError::SetSystemError(uint32_t systemCode) noexcept {
  if (IsError()) return;
  char small[256];
  size_t length = plat::FormatSystemMessage(systemCode, small, sizeof small);
  if (length == 0) {
    // Without a message the code is the only clue the user gets, so it goes into the text.
    char text[kFormatBufferSize];
    Format("System error (%d)!", text, static_cast<int>(systemCode));
    SetError(text, 0);
    return;
  }
  // The returned length is that of the full message, so 255 characters fit with their terminator
  // while 256 or more were cut. A message of 300 gets a block for 300 and a second call with size
  // 301.
  if (length < sizeof small) {
    SetError(small, 0);
    return;
  }
  XAString whole;
  char *buffer = whole.NewBuffer(static_cast<int>(length));
  if (!buffer) {
    SetError(small, 0);  // the cut message is better than none
    return;
  }
  // FormatSystemMessage writes a terminator, so it gets the block's full size including it.
  plat::FormatSystemMessage(systemCode, buffer, length + 1);
  SetError(whole.Text(), 0);
}

void CError::SetLastSystemError() noexcept {
  SetSystemError(plat::GetLastError());
}

void CError::Merge(const CError &other) noexcept {
  if (IsError()) return;
  // The first information stays against an ok or another information; only an error displaces it.
  if (state_ == kStateInfo && !other.IsError()) return;
  Assign(other);
}

// The precedence of Merge as a plain test: ok gives way to information or error, information only
// to an error, and an error to nothing. Two ok states give false.
bool CError::ShouldReplace(const CError &current, const CError &offered) noexcept {
  if (current.IsError()) return false;
  if (current.state_ == kStateOk) return offered.state_ != kStateOk;
  return offered.IsError();
}

XAString CError::GetErrorText() const noexcept {
  if (!IsError()) return XAString();
  // A file system error may carry only its code, and the text is then built on request: -142 reads
  // "Filesystem error (-142)!".
  if (state_ == kStateFileSystemError && text_.IsEmpty())
    return XAString::Format("Filesystem error (%d)!", static_cast<int>(code_));
  return text_;
}

XAString CError::GetInfoText() const noexcept {
  return state_ == kStateInfo ? text_ : XAString();
}

XAString CError::GetText() const noexcept {
  return IsError() ? GetErrorText() : GetInfoText();
}

void CError::MessageControllerToAnsi() noexcept {
  text_ = text_.ControllerToAnsi();
}

// Joined in a separate buffer because text_ is both the source and the destination.
void CError::JoinMessageLines() noexcept {
  if (text_.IsEmpty()) return;
  char line[kFormatBufferSize];
  JoinTextLines(text_.Text(), line);
  text_.AssignText(line);
}

CError CError::MakeError(const char *text, int32_t code) noexcept {
  CError e;
  e.SetError(text, code);
  return e;
}

CError CError::MakeOutOfMemory() noexcept {
  CError e;
  e.SetOutOfMemory();
  return e;
}

CError CError::MakeLastSystemError() noexcept {
  CError e;
  e.SetLastSystemError();
  return e;
}

void CError::Read(LArchiveBase &archive) noexcept {
  int32_t n = archive.ReadCount();
  // A state outside the known range means the data cannot be trusted, so nothing more is read. The
  // archive is marked as failed too, though an error it already holds is kept.
  if (n < kStateOk || n > kStateFileSystemError) {
    static constexpr char kInvalid[] = "CError::Read () invalid!";
    state_ = kStateError;
    text_.AssignText(kInvalid);
    archive.GetError().SetError(kInvalid, 0);
    return;
  }
  state_ = n;
  if (state_ == kStateOk) {
    code_ = 0;
    text_ = XAString();
    return;
  }
  code_ = archive.ReadCount();
  archive.ReadAString(text_, kArchiveNoLengthLimit);
}

// Read expects this exact order of state, code and text, with nothing after an ok state; a change
// here needs the same change there.
void CError::Write(LArchiveBase &archive) const noexcept {
  archive.WriteCount(state_);
  if (state_ == kStateOk) return;
  archive.WriteCount(code_);
  archive.WriteAString(text_);
}
