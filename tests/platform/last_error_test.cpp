#include "platform/posix/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

TEST(LastError, ErrnoMapsToWindowsNumbers) {
  struct Case {
    int err;
    uint32_t code;
  };
  const Case cases[] = {
      {0, 0},           {ENOENT, 2},      {ENOTDIR, 3},  {EACCES, 5},         {EPERM, 5},
      {EISDIR, 5},      {EBADF, 6},       {ENOMEM, 8},   {EMFILE, 4},         {ENFILE, 4},
      {EROFS, 19},      {EBUSY, 170},     {ETXTBSY, 32}, {EXDEV, 17},         {ENOTEMPTY, 145},
      {EEXIST, 183},    {ENOSPC, 112},    {EDQUOT, 112}, {ENAMETOOLONG, 206}, {ELOOP, 123},
      {EINVAL, 87},     {EIO, 1117},      {ENXIO, 21},   {ENODEV, 21},        {ENOTSUP, 50},
      {EOPNOTSUPP, 50}, {ECANCELED, 995},
  };
  for (const Case &c : cases) EXPECT_EQ(plat::ErrnoToWin32(c.err), c.code) << c.err;
  // Without a counterpart: marked, so that it falls into no error class but keeps its errno.
  EXPECT_EQ(plat::ErrnoToWin32(EPIPE), plat::kErrnoBase | EPIPE);
}

TEST(LastError, IsPerThreadAndKeptUntilSet) {
  plat::SetLastError(0);
  errno = ENOSPC;
  plat::SetLastErrorFromErrno();
  EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
  uint32_t other = 1;
  std::thread t([&] {
    other = plat::GetLastError();
    plat::SetLastErrorFromErrno(ENOENT);
  });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
}

TEST(LastError, MessagesForMappedAndUnmappedNumbers) {
  char buf[256];
  for (uint32_t code : {2u, 3u, 5u, 18u, 38u, 112u, 145u, 161u, 183u, 1113u}) {
    const size_t n = plat::FormatSystemMessage(code, buf, sizeof buf);
    EXPECT_GT(n, 0u) << code;
    EXPECT_EQ(std::strlen(buf), n) << code;
    EXPECT_EQ(std::strchr(buf, '\n'), nullptr) << code;
  }
  // An errno without a Windows number still has the C library's text.
  const size_t n = plat::FormatSystemMessage(plat::ErrnoToWin32(EPIPE), buf, sizeof buf);
  EXPECT_GT(n, 0u);
  EXPECT_STRNE(buf, "");
  // A number that is neither: no message, empty buffer.
  EXPECT_EQ(plat::FormatSystemMessage(4242, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  // A small buffer gets a cut, terminated text and the full length.
  char small[5];
  const size_t full = plat::FormatSystemMessage(plat::kErrorAccessDenied, small, sizeof small);
  EXPECT_EQ(full, std::strlen("Access is denied."));
  EXPECT_STREQ(small, "Acce");
}
