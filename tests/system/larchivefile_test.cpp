/*
 * Runs LArchiveFile against real files in a per-test temporary directory: opening modes, end of
 * data, seeking, borrowed handles and records larger than the buffers. Most tests prepare a file,
 * work on it through the archive in an inner scope, and compare the bytes on disk once that scope
 * has ended and buffered writes are out. Errors are checked by their text, with system errors
 * compared against what the platform layer gives for the same code. Reads that fail still return a
 * value, so the tests ask for the error separately.
 */
#include "system/larchivefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix/last_error.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/temp_dir.h"

using vztest::Str;

namespace {
namespace file_larchivefile_test {

class LArchiveFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_.File(name); }
  void Put(const std::string &name, const std::string &bytes) const {
    // Writes the input through the test support code, so preparing a file does not depend on the
    // class under test.
    vztest::PutFile(Path(name), bytes);
  }
  std::string Get(const std::string &name) const {
    return Str(ReadFileToString(Path(name).c_str()));
  }
  // Builds the expected message from the platform's own table, so the tests do not fix its
  // wording.
  static std::string SystemText(uint32_t code) {
    char text[256];
    plat::FormatSystemMessage(code, text, sizeof text);
    return text;
  }

  vztest::TempDir dir_;
};

std::string Hundred() {
  std::string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

TEST_F(LArchiveFileTest, WritingModes) {
  // Mode 3 creates the missing folders on the way to the file.
  const std::string deep = Path("a/b\\c/new.bin");
  {
    LArchiveFile archive(deep.c_str(), LArchiveFile::kModeCreateWithFolders);
    ASSERT_FALSE(archive.IsError()) << Str(archive.GetErrorText());
    archive.WriteU32(0x01020304);
    EXPECT_TRUE(archive.Close(false));
  }
  // WriteU32 stores the most significant byte first, whatever the byte order of the machine.
  EXPECT_EQ(Get("a/b/c/new.bin"), "\x01\x02\x03\x04");
  {
    // Mode 2 needs the folder to exist.
    LArchiveFile archive(Path("x/y/new.bin").c_str(), LArchiveFile::kModeCreate);
    // The constructor returns no result, so a failed open shows only in IsError.
    EXPECT_TRUE(archive.IsError());
    EXPECT_EQ(Str(archive.GetErrorText()), SystemText(plat::kErrorFileNotFound));
  }

  // Mode 2 truncates.
  Put("t.bin", Hundred());
  {
    LArchiveFile archive(Path("t.bin").c_str(), LArchiveFile::kModeCreate);
    EXPECT_EQ(archive.GetSize(), 0);
    EXPECT_TRUE(archive.Close(false));
  }
  EXPECT_EQ(std::filesystem::file_size(Path("t.bin")), 0u);

  // Mode 4 continues at the end; positions count from the start of the file.
  Put("app.bin", Hundred());
  {
    LArchiveFile archive(Path("app.bin").c_str(), LArchiveFile::kModeAppend);
    ASSERT_FALSE(archive.IsError()) << Str(archive.GetErrorText());
    EXPECT_EQ(archive.GetPosition(), 100);
    archive.WriteU8('!');
    EXPECT_EQ(archive.GetPosition(), 101);
    EXPECT_TRUE(archive.Close(false));
  }
  EXPECT_EQ(Get("app.bin"), Hundred() + "!");
  {
    LArchiveFile archive(Path("fresh.bin").c_str(), LArchiveFile::kModeAppend);
    EXPECT_FALSE(archive.IsError());
    EXPECT_EQ(archive.GetPosition(), 0);
    // There is no Close here: the bytes have to reach the file when the archive is destroyed at
    // the end of the scope. The text is stored behind a count byte, 2.
    archive.WriteCString("hi");
  }
  EXPECT_EQ(Get("fresh.bin"), "\x02hi");

  // Mode 1 writes over an existing file without truncating it and needs the file.
  Put("rw.bin", "abcdef");
  {
    LArchiveFile archive(Path("rw.bin").c_str(), LArchiveFile::kModeReadWrite);
    // 0x58 and 0x59 are 'X' and 'Y', so the first two letters are replaced and the other four
    // stay.
    archive.WriteU16(0x5859);
    EXPECT_TRUE(archive.Close(false));
  }
  EXPECT_EQ(Get("rw.bin"), "XYcdef");
  LArchiveFile missing(Path("none.bin").c_str(), LArchiveFile::kModeReadWrite);
  EXPECT_TRUE(missing.IsError());
  // The failed open must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("none.bin")));
}

TEST_F(LArchiveFileTest, ReadingModesAndOpenErrors) {
  Put("r.bin", std::string("\x00\x07xyz", 5));
  // 7 and -1 are none of the writing modes 1 to 4 and are expected to open for reading, just as 0
  // does.
  for (int32_t mode : {0, 7, -1}) {
    LArchiveFile archive(Path("r.bin").c_str(), mode);
    EXPECT_EQ(archive.ReadU16(), 7) << mode;
    EXPECT_EQ(archive.GetSize(), 5);
    EXPECT_FALSE(archive.IsError());
    // Writing into a file opened for reading fails with the system's text.
    archive.WriteU8(1);
    // WriteU8 may only fill the buffer. The flush forces the attempt on the read-only handle, and
    // the check of the file after the loop shows that nothing got through.
    archive.FlushWriteBuffer();
    EXPECT_TRUE(archive.IsError()) << mode;
  }
  EXPECT_EQ(Get("r.bin"), std::string("\x00\x07xyz", 5));

  LArchiveFile archive;
  EXPECT_FALSE(archive.Open(Path("missing.bin").c_str(), 0));
  const std::string text = SystemText(plat::kErrorFileNotFound);
  EXPECT_EQ(Str(archive.GetErrorText()), text);
  EXPECT_EQ(archive.GetSize(), 0);
  EXPECT_EQ(Str(archive.GetErrorText()), text) << "the first failure stays";
  // Closing after a failed open reports failure too, yet the object can be opened again
  // afterwards.
  EXPECT_FALSE(archive.Close(false));

  // A new open starts with a cleared error.
  EXPECT_TRUE(archive.Open(Path("r.bin").c_str(), 0));
  EXPECT_FALSE(archive.IsError());

  // A name that cannot reach the system (a drive letter) fails like a missing folder would.
  LArchiveFile drive("c:\\data\\x.bin", 0);
  EXPECT_TRUE(drive.IsError());
  EXPECT_NE(Str(drive.GetErrorText()), "");
}

TEST_F(LArchiveFileTest, EndOfFile) {
  Put("five.bin", "12345");
  {
    LArchiveFile archive(Path("five.bin").c_str(), 0);
    char got[5];
    // Taking exactly the last byte is no error; only the read after it is.
    EXPECT_EQ(archive.ReadBytes(got, 5, 5), 5);
    EXPECT_FALSE(archive.IsError());
    EXPECT_EQ(archive.ReadU8(), 0);
    EXPECT_EQ(Str(archive.GetErrorText()), "End of file!");
  }
  {
    // A skip past the end is a failure, not a silent success.
    LArchiveFile archive(Path("five.bin").c_str(), 0);
    EXPECT_EQ(archive.Skip(3, 3), 3);
    EXPECT_FALSE(archive.IsError());
    // Two bytes are left after the first skip, and the return value is what was really passed
    // over, not the 4000 asked for.
    EXPECT_EQ(archive.Skip(4000, 4000), 2);
    EXPECT_EQ(Str(archive.GetErrorText()), "End of file!");
  }
  {
    // The same for a counted block whose count promises more than the file holds, beyond the
    // read buffer.
    std::string bytes("\xFE\x10\x00", 3);
    bytes += std::string(2000, 'z');
    Put("block.bin", bytes);
    LArchiveFile archive(Path("block.bin").c_str(), 0);
    // Returns the 2000 bytes present behind the three-byte count, together with the error.
    EXPECT_EQ(archive.SkipCountedBlock(), 2000);
    EXPECT_EQ(Str(archive.GetErrorText()), "End of file!");
  }
  {
    // An exact skip to the end is fine.
    LArchiveFile archive(Path("five.bin").c_str(), 0);
    archive.ReadU8();
    // A skip of nothing must not be taken for the end of the file, even when the read-ahead has
    // already consumed it.
    EXPECT_EQ(archive.UnbufferedSkipRaw(0, 0), 0);
    EXPECT_EQ(archive.Skip(4, 4), 4);
    EXPECT_FALSE(archive.IsError());
  }
}

TEST_F(LArchiveFileTest, SeekingWhileReadingAndWriting) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
  Put("s.bin", data);
  {
    LArchiveFile archive(Path("s.bin").c_str(), 0);
    EXPECT_EQ(archive.ReadU8(), static_cast<uint8_t>(data[0]));
    // The number of bytes already buffered. Falling by exactly 10 after the seek shows that the
    // move stayed within the buffer and did not refill it.
    const int32_t ahead = archive.GetReadAvailable();
    EXPECT_EQ(archive.SeekRel(10), 11);  // inside the read-ahead
    EXPECT_EQ(archive.GetReadAvailable(), ahead - 10);
    EXPECT_EQ(archive.ReadU8(), static_cast<uint8_t>(data[11]));
    EXPECT_EQ(archive.Seek(2500), 2500);  // beyond it
    EXPECT_EQ(archive.ReadU8(), static_cast<uint8_t>(data[2500]));
    EXPECT_EQ(archive.Seek(5), 5);  // backwards
    EXPECT_EQ(archive.ReadU8(), static_cast<uint8_t>(data[5]));
    EXPECT_FALSE(archive.IsError());
    EXPECT_EQ(archive.Seek(0), 0);
    // The target would be -1. The position stays at 0 and the error is the system's, not a text of
    // the archive's own.
    EXPECT_EQ(archive.SeekRel(-1), 0);
    EXPECT_TRUE(archive.IsError());
    EXPECT_EQ(Str(archive.GetErrorText()), SystemText(plat::kErrorInvalidParameter));
  }
  {
    LArchiveFile archive(Path("w.bin").c_str(), LArchiveFile::kModeCreate);
    archive.WriteBytes("0123456789", 10);
    // The ten bytes may still be buffered at this point, so the seek has to write them out before
    // moving, or the next write would land in the wrong place.
    EXPECT_EQ(archive.Seek(2), 2);
    archive.WriteU16(0x4142);
    EXPECT_EQ(archive.GetPosition(), 4);
    // Overwriting inside the data moves the position to 4 but leaves the size at 10; the '!'
    // written at 10 then extends it to 11.
    EXPECT_EQ(archive.GetSize(), 10);
    EXPECT_EQ(archive.Seek(10), 10);
    archive.WriteU8('!');
    EXPECT_TRUE(archive.Close(false));
  }
  EXPECT_EQ(Get("w.bin"), "01AB456789!");
}

TEST_F(LArchiveFileTest, AttachedHandlesAndClosing) {
  Put("h.bin", "abcdef");
  plat::FileHandle handle = plat::OpenFile(Path("h.bin"), plat::FileOpenMode::kRead);
  ASSERT_NE(handle, plat::kInvalidFileHandle);
  {
    LArchiveFile archive;
    ASSERT_TRUE(archive.Attach(handle, false, false));
    EXPECT_EQ(archive.ReadU8(), 'a');
    EXPECT_TRUE(archive.Close(false));
    EXPECT_EQ(archive.GetHandle(), plat::kInvalidFileHandle);
  }
  // Not owned: still open for its owner (the archive read ahead from the file pointer).
  int64_t position = -1;
  // Reading ahead moved the shared file pointer beyond the one byte consumed, so the owner goes
  // back to the start before it reads.
  EXPECT_TRUE(plat::SeekFile(handle, 0, plat::SeekOrigin::kBegin, &position));
  char byte = 0;
  size_t done = 0;
  EXPECT_TRUE(plat::ReadFile(handle, &byte, 1, &done));
  EXPECT_EQ(byte, 'a');
  {
    LArchiveFile archive;
    ASSERT_TRUE(archive.Attach(handle, false, false));
    EXPECT_TRUE(archive.Close(true));  // forced: closed after all
  }
  // Closing again fails, which shows that the forced Close released the handle although the
  // archive did not own it.
  EXPECT_FALSE(plat::CloseFile(handle));

  LArchiveFile archive;
  // Attach takes its message from the last system error, so the code is set directly before the
  // call.
  plat::SetLastError(plat::kErrorAccessDenied);
  EXPECT_FALSE(archive.Attach(plat::kInvalidFileHandle, false, true));
  EXPECT_EQ(Str(archive.GetErrorText()), SystemText(plat::kErrorAccessDenied));
}

TEST_F(LArchiveFileTest, ReadFileToString) {
  Put("empty.bin", "");
  EXPECT_EQ(ReadFileToString(Path("empty.bin").c_str()).Length(), 0);
  // A missing file gives the same empty result as an empty one; callers cannot tell them apart by
  // the length.
  EXPECT_EQ(ReadFileToString(Path("missing.bin").c_str()).Length(), 0);
  std::string big(5000, 'k');
  // A zero at the front and a distinct last byte reveal a copy that stops at a terminator or loses
  // the tail.
  big[0] = '\0';
  big[4999] = 'e';
  Put("big.bin", big);
  EXPECT_TRUE(Get("big.bin") == big);
}

TEST_F(LArchiveFileTest, LargeRecordsCrossTheBuffer) {
  {
    LArchiveFile archive(Path("l.bin").c_str(), LArchiveFile::kModeCreate);
    for (int i = 0; i < 700; ++i) {
      // The counts run from 0 to 67803, beyond 16 bits, and small ones take fewer bytes than large
      // ones. The doubles therefore fall at shifting offsets, and some records straddle a buffer
      // boundary.
      archive.WriteCount(i * 97);
      archive.WriteDouble(i / 8.0);
    }
    std::string text(1500, 't');
    archive.WriteAString(vztest::XStr(text));
    EXPECT_TRUE(archive.Close(false));
  }
  LArchiveFile archive(Path("l.bin").c_str(), 0);
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(archive.ReadCount(), i * 97);
    // Eighths are exact in binary, so the doubles can be compared for equality. ASSERT stops at
    // the first mismatch, since every later record would be misread as well.
    ASSERT_EQ(archive.ReadDouble(), i / 8.0);
  }
  XAString text;
  archive.ReadAString(text, kArchiveNoLengthLimit);
  EXPECT_EQ(text.Length(), 1500);
  EXPECT_EQ(archive.GetPosition(), archive.GetSize());
  EXPECT_FALSE(archive.IsError());
}

}  // namespace file_larchivefile_test
}  // namespace
