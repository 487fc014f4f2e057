// A file name that deletes its file (or directory tree) when the object goes away, unless Keep was
// called. Two uses: a writer attaches it to the file it is about to write, so that a failed write
// leaves nothing behind, and keeps it once the file is complete; and a converter asks it for a
// fresh name that no file or directory has yet, lets another program write that file, and lets
// the object delete it afterwards. The object never creates, opens or writes the file itself.
//
// Fresh names read "xy", eight upper-case hexadecimal digits and the caller's extension. They are
// made inside this process's private temporary folder (mode 0700, see
// plat::GetPrivateTempFolder), never directly in a shared one, so nobody else can plant a file or
// a link under a predicted name. A name counts as taken once a file or directory of that name
// exists; two objects asking before either writes may be given the same name.
#pragma once

#include "system/defines/xastring.h"

class LTmpFile : public XAFsName {
 public:
  // Empty path, nothing owned.
  LTmpFile() noexcept = default;
  // Attach of the name.
  explicit LTmpFile(const XAString &fileName) noexcept;
  // Delete.
  virtual ~LTmpFile();
  LTmpFile(const LTmpFile &) = delete;
  LTmpFile &operator=(const LTmpFile &) = delete;

  // Delete, then path := the absolute path of the name, owned from now on.
  void Attach(const XAString &fileName) noexcept;
  // Delete, then finds a free name in the folder (created with its parents when missing) with the
  // extension (none when empty); with own set, the name is owned. The folder is taken inside the
  // private temporary folder when it is empty (the folder itself) or relative (below it); an
  // absolute folder is used as given. False, and the object empty, when the folder cannot be made
  // absolute, created or searched.
  [[nodiscard]] bool Create(bool own, const XAString &folder, const XAString &extension) noexcept;
  // The file survives the object; the path stays.
  void Keep() noexcept { owned_ = XAString(); }
  // Deletes the owned file or tree (links themselves, never their targets; failures are
  // ignored), then forgets both names.
  void Delete() noexcept;

  // The path that Delete removes; empty when nothing is owned.
  const XAFsName &OwnedPath() const noexcept { return owned_; }

 private:
  XAFsName owned_;
};
