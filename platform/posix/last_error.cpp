/*
 * Keeps one error number per thread, in which errno values are stored under Windows numbers, and
 * turns a number back into text. ErrnoToWin32 does the translating, and both SetLastErrorFromErrno
 * forms go through it. FormatSystemMessage searches a fixed table first and asks the C library
 * only about numbers built on kErrnoBase, so a number in neither group has no message.
 */
#include "platform/posix/last_error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/cp1252.h"

namespace plat {
namespace {

thread_local uint32_t tLastError = 0;

struct Message {
  uint32_t code;
  const char *text;
};

// Searched by code from the top, so the order is free. Each named number that ErrnoToWin32 returns
// has its entry here; a new one without an entry would format as an empty message.
constexpr Message kMessages[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorFileNotFound, "The file cannot be found."},
    {kErrorPathNotFound, "The path cannot be found."},
    {kErrorTooManyOpenFiles, "The file cannot be opened: too many files are open."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is not valid."},
    {kErrorNotEnoughMemory, "There is not enough memory to complete the operation."},
    {kErrorNotSameDevice, "The file cannot be moved to a different file system."},
    {kErrorNoMoreFiles, "There are no more files."},
    {kErrorWriteProtect, "The medium is write-protected."},
    {kErrorNotReady, "The device is not ready."},
    {kErrorSharingViolation, "The file is in use by another process."},
    {kErrorHandleEof, "The end of the file has been reached."},
    {kErrorNotSupported, "The operation is not supported."},
    {kErrorInvalidParameter, "A parameter is not valid."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInvalidName, "The file name, folder name or path is not valid."},
    {kErrorDirNotEmpty, "The folder is not empty."},
    {kErrorBadPathname,
     "The path is not valid here (drive letters and network shares have no "
     "meaning on this system)."},
    {kErrorBusy, "The resource is in use."},
    {kErrorAlreadyExists, "A file or folder of that name already exists."},
    {kErrorFilenameTooLong, "The file name or path is too long."},
    {kErrorOperationAborted, "The operation was cancelled."},
    {kErrorNoUnicodeTranslation,
     "The name contains characters that cannot be represented in the "
     "Windows-1252 character set."},
    {kErrorIoDevice, "The operation failed because of a device input/output error."},
};

// Copies what fits but returns the full length, so a result of size or more tells the caller that
// the text was cut. With size 8, "Access is denied." leaves the 7 characters "Access " and a
// terminator, and 17 is returned. With size 0 the buffer is not touched.
size_t Put(std::string_view text, char *buffer, size_t size) {
  if (size > 0) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

}  // namespace

uint32_t GetLastError() {
  return tLastError;
}

void SetLastError(uint32_t code) {
  tLastError = code;
}

uint32_t ErrnoToWin32(int e) {
  switch (e) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EROFS:
      return kErrorWriteProtect;
    case EBUSY:
      return kErrorBusy;
    case ETXTBSY:
      return kErrorSharingViolation;
    case EXDEV:
      return kErrorNotSameDevice;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ELOOP:
      return kErrorInvalidName;
    case EINVAL:
      return kErrorInvalidParameter;
    case EIO:
      return kErrorIoDevice;
    case ENXIO:
    case ENODEV:
      return kErrorNotReady;
    case ENOTSUP:
      return kErrorNotSupported;  // EOPNOTSUPP is the same value on Linux
    case ECANCELED:
      return kErrorOperationAborted;
    default:
      // The mask keeps the upper half equal to kErrnoBase, by which FormatSystemMessage knows such
      // a number again. EPIPE, 32 on Linux, becomes 0x20000020.
      return kErrnoBase | (static_cast<uint32_t>(e) & 0xFFFF);
  }
}

void SetLastErrorFromErrno(int errnoValue) {
  tLastError = ErrnoToWin32(errnoValue);
}

// To be called straight after the failed call: a library call in between may change errno.
void SetLastErrorFromErrno() {
  SetLastErrorFromErrno(errno);
}

size_t FormatSystemMessage(uint32_t code, char *buffer, size_t size) {
  for (const Message &m : kMessages) {
    if (m.code == code) return Put(m.text, buffer, size);
  }
  // The upper 16 bits decide: 0x20000020 goes on to the C library as 32, while 1234 has an upper
  // half of 0 and gives an empty text.
  if ((code & ~0xFFFFu) != kErrnoBase) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  char raw[256];
  // The GNU form: returns the text, which need not be in raw.
  const char *text = strerror_r(static_cast<int>(code & 0xFFFF), raw, sizeof raw);
  // The C library may answer in the user's language and in UTF-8.
  std::string converted;
  // Only lack of memory rejects the conversion; the unconverted text then serves instead of no
  // message at all.
  if (plat::Utf8ToCp1252Lossy(text, converted) != TextStatus::kOutOfMemory) {
    return Put(converted, buffer, size);
  }
  return Put(text, buffer, size);
}

}  // namespace plat
