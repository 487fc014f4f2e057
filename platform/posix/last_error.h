// The calling thread's last system error, numbered as Windows numbers its errors, because the error
// classes of the file-system layer are defined on those numbers.
//
// errno values with a Windows counterpart take its number; any other errno value e is kept as
// kErrnoBase | e, a number that belongs to no error class but still has its message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Windows error numbers produced by this layer.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoDevice = 1117;
// A name that holds characters outside Windows-1252, or is not valid UTF-8, on the system's side.
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// Bit 29 marks numbers made by an application rather than by Windows; ours carry an errno value.
inline constexpr uint32_t kErrnoBase = 0x20000000;

// The calling thread's last error (0 until something failed; success does not clear it).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The Windows number of an errno value (0 for 0).
uint32_t ErrnoToWin32(int errnoValue);
// SetLastError(ErrnoToWin32(errnoValue)). The form without an argument reads errno.
void SetLastErrorFromErrno(int errnoValue);
void SetLastErrorFromErrno();

// The message of an error number, in Windows-1252, without a line end: an English text for the
// numbers above, the C library's text for errno values without a Windows number. Writes at most
// size - 1 characters and a terminator (when size > 0); returns the length of the whole message
// (which may exceed what was written), 0 when there is no message for the number.
size_t FormatSystemMessage(uint32_t code, char *buffer, size_t size);

}  // namespace plat
