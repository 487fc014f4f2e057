/*
 * Checks the binary archive layer: values written through LArchiveBase must give fixed bytes, and
 * those bytes must read back the same from a string, a file or a stream. The ArchiveKinds fixture
 * runs one writer or reader lambda against both the string and the file archive, so a test states
 * its expectations once. Errors are sticky: reading may go on after a failure, and the tests look
 * at the recorded error afterwards. The later tests cover damaged input, length limits, allocation
 * size, and buffering with its positions.
 */
#include "system/larchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "system/larchivefile.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/largest_allocation.h"
#include "tests/support/temp_dir.h"

using vztest::ByteString;
using vztest::Hex;
using vztest::Str;
using vztest::StreamArchive;
using vztest::XStr;

namespace {
namespace file_larchive_test {

using Writer = std::function<void(LArchiveBase &)>;
using Reader = std::function<void(LArchiveBase &)>;

// The two stored forms every structure goes through: a string and a file.
class ArchiveKinds : public ::testing::Test {
 protected:
  // A recorded error fails the test but does not stop it; the contents are returned either way.
  std::string WriteString(const Writer &write) {
    LArchiveXString archive(0);
    write(archive);
    EXPECT_FALSE(archive.IsError()) << Str(archive.GetErrorText());
    return Str(archive.GetContents());
  }
  std::string WriteFile(const Writer &write) {
    const std::string path = dir_.File("w.bin");
    {
      LArchiveFile archive(path.c_str(), LArchiveFile::kModeCreate);
      write(archive);
      // Closing comes before the file is read back, so that buffered bytes have reached it and a
      // failed write shows up here.
      EXPECT_TRUE(archive.Close(false)) << Str(archive.GetErrorText());
    }
    return Str(ReadFileToString(path.c_str()));
  }
  // Runs read over the bytes held in a string archive and in a file archive; check sees each
  // archive after the read.
  void ReadBoth(const std::string &bytes, const Reader &read,
                const std::function<void(LArchiveBase &, const char *kind)> &check) {
    {
      LArchiveXString archive(XStr(bytes));
      read(archive);
      check(archive, "string");
    }
    const std::string path = dir_.File("r.bin");
    {
      LArchiveFile out(path.c_str(), LArchiveFile::kModeCreate);
      // Written raw, without a count in front, so the file holds exactly the given bytes.
      out.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
      ASSERT_TRUE(out.Close(false));
    }
    // Errors from this archive are left for check to judge, since some tests expect them.
    LArchiveFile archive(path.c_str(), LArchiveFile::kModeRead);
    read(archive);
    check(archive, "file");
  }

  vztest::TempDir dir_;
};

// The bytes serve twice: as the expected output of write and as the input of read.
struct EncodingCase {
  const char *name;
  Writer write;  // null: a form only a reader meets
  std::string bytes;
  Reader read;  // reads the values back and checks them
};

std::vector<EncodingCase> EncodingCases() {
  return {
      {"counts",
       [](LArchiveBase &a) {
         // Values from 0 to 253 take one byte. Up to 65535 they take 0xFE and two bytes, and
         // larger or negative ones 0xFF and four bytes, high byte first. So 300 becomes FE 01 2C,
         // and -1 becomes five bytes of FF.
         for (int32_t v : {0, 1, 253, 254, 300, 65535, 65536, 70000, -1}) a.WriteCount(v);
       },
       ByteString({0x00, 0x01, 0xFD, 0xFE, 0x00, 0xFE, 0xFE, 0x01, 0x2C,
                   0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF,
                   0x00, 0x01, 0x11, 0x70, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       [](LArchiveBase &a) {
         for (int32_t v : {0, 1, 253, 254, 300, 65535, 65536, 70000, -1})
           EXPECT_EQ(a.ReadCount(), v);
       }},
      {"long count forms", nullptr, ByteString({0xFE, 0x00, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x07}),
       [](LArchiveBase &a) {
         // A small value in a longer form than it needs is still accepted: FE 00 05 reads as 5.
         EXPECT_EQ(a.ReadCount(), 5);
         EXPECT_EQ(a.ReadCount(), 7);
       }},
      {"integers big-endian",
       [](LArchiveBase &a) {
         // Values are packed without padding: 1 + 2 + 4 + 8 = 15 bytes.
         a.WriteU8(0xAB);
         a.WriteU16(0x1234);
         a.WriteU32(0x89ABCDEF);
         a.WriteU64(0x0123456789ABCDEFull);
       },
       ByteString({0xAB, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                   0xCD, 0xEF}),
       [](LArchiveBase &a) {
         EXPECT_EQ(a.ReadU8(), 0xAB);
         EXPECT_EQ(a.ReadU16(), 0x1234);
         EXPECT_EQ(a.ReadU32(), 0x89ABCDEFu);
         EXPECT_EQ(a.ReadU64(), 0x0123456789ABCDEFull);
       }},
      {"floating point",
       [](LArchiveBase &a) {
         // Stored as the IEEE 754 bit patterns, high byte first: 1.0f is 3F 80 00 00.
         a.WriteFloat(1.0f);
         a.WriteDouble(1.0);
         a.WriteDouble(-2.5);
       },
       ByteString(
           {0x3F, 0x80, 0x00, 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xC0, 0x04, 0, 0, 0, 0, 0, 0}),
       [](LArchiveBase &a) {
         EXPECT_EQ(a.ReadFloat(), 1.0f);
         EXPECT_EQ(a.ReadDouble(), 1.0);
         EXPECT_EQ(a.ReadDouble(), -2.5);
       }},
      {"bools",
       [](LArchiveBase &a) {
         a.WriteBool(true);
         a.WriteBool(false);
       },
       ByteString({0x01, 0x00}),
       [](LArchiveBase &a) {
         EXPECT_TRUE(a.ReadBool());
         EXPECT_FALSE(a.ReadBool());
       }},
      {"any non-zero byte is true", nullptr, ByteString({0x02, 0xFF}),
       [](LArchiveBase &a) {
         EXPECT_TRUE(a.ReadBool());
         EXPECT_TRUE(a.ReadBool());
       }},
      {"texts and blocks",
       [](LArchiveBase &a) {
         a.WriteAString(XAString("abc"));
         // A null text and an empty one are both stored as a count of 0, so a reader cannot tell
         // them apart.
         a.WriteCString(nullptr);
         a.WriteCString("");
         a.WriteCString("\xE9t\xE9");
         a.WriteCountedBlock("xy", 2);
         a.WriteAString(XAString());
       },
       ByteString({0x03, 'a', 'b', 'c', 0x00, 0x00, 0x03, 0xE9, 't', 0xE9, 0x02, 'x', 'y', 0x00}),
       [](LArchiveBase &a) {
         XAString s;
         a.ReadAString(s, kArchiveNoLengthLimit);
         EXPECT_EQ(Str(s), "abc");
         a.ReadAString(s, kArchiveNoLengthLimit);
         EXPECT_EQ(s.Length(), 0);
         a.ReadAString(s, kArchiveNoLengthLimit);
         EXPECT_EQ(s.Length(), 0);
         a.ReadAString(s, kArchiveNoLengthLimit);
         EXPECT_EQ(Str(s), "\xE9t\xE9");
         char block[2] = {};
         // The count is read first, as an argument, and the call then fetches that many bytes.
         // Minimum and maximum are both 2, so any other size would be an error.
         EXPECT_EQ(a.ReadCountMinMax(block, a.ReadCount(), 2, 2, true), 2);
         EXPECT_EQ(std::string(block, 2), "xy");
         // Texts and counted blocks share one form, so the final empty text can be skipped as a
         // block.
         EXPECT_EQ(a.SkipCountedBlock(), 0);
       }},
      {"version pairs",
       [](LArchiveBase &a) {
         a.WriteVersion(3, 1);
         // Each half of the pair is a count, so 300 takes the three-byte form.
         a.WriteVersion(300, 0);
       },
       ByteString({0x03, 0x01, 0xFE, 0x01, 0x2C, 0x00}),
       [](LArchiveBase &a) {
         int32_t stored = -1;
         EXPECT_TRUE(a.ReadVersionEx(3, 1, stored));
         EXPECT_EQ(stored, 3);
         // Both limits are met exactly: the reader's version 0 equals the stored oldest reader,
         // and the stored version 300 equals the oldest one accepted.
         EXPECT_TRUE(a.ReadVersion2Ex(0, 300, stored));
         EXPECT_EQ(stored, 300);
       }},
      {"string list",
       [](LArchiveBase &a) {
         HArray<XAString> list;
         ASSERT_TRUE(list.Add(XAString("a")));
         ASSERT_TRUE(list.Add(XAString()));
         ASSERT_TRUE(list.Add(XAString("bc")));
         WriteStringArray(a, list);
         // An empty list is just a count of 0.
         WriteStringArray(a, HArray<XAString>());
       },
       ByteString({0x03, 0x01, 'a', 0x00, 0x02, 'b', 'c', 0x00}),
       [](LArchiveBase &a) {
         EXPECT_EQ(a.ReadCount(), 3);
         XAString s;
         for (const char *expected : {"a", "", "bc"}) {
           a.ReadAString(s, kArchiveNoLengthLimit);
           EXPECT_EQ(Str(s), expected);
         }
         EXPECT_EQ(a.ReadCount(), 0);
       }},
  };
}

TEST_F(ArchiveKinds, EncodingByteForByte) {
  for (const EncodingCase &c : EncodingCases()) {
    SCOPED_TRACE(c.name);
    if (c.write) {
      EXPECT_EQ(Hex(WriteString(c.write)), Hex(c.bytes));
      EXPECT_EQ(Hex(WriteFile(c.write)), Hex(c.bytes));
    }
    ReadBoth(c.bytes, c.read, [&](LArchiveBase &a, const char *kind) {
      EXPECT_FALSE(a.IsError()) << kind << ": " << Str(a.GetErrorText());
      // The position shows that the reader used all the bytes and did not run past them.
      EXPECT_EQ(a.GetPosition(), static_cast<int32_t>(c.bytes.size())) << kind;
    });
  }
}

TEST_F(ArchiveKinds, VersionJudgement) {
  // The stored pair is the writer's version and the oldest reader version that can cope with it.
  // Data is too new if the second number exceeds own, and too old if the first is below
  // oldestReadable. With own 3 and oldestReadable 1, {4, 2} passes, {5, 4} is too new and {0, 0}
  // is too old.
  struct Case {
    std::string stored;
    int32_t own, oldestReadable;
    bool slot2Result;
    bool slot1Result;
    // Null asks only that some error is recorded, whatever its wording.
    const char *text;  // recorded error, or "" for none
  } cases[] = {
      {ByteString({4, 2}), 3, 1, true, true, ""},
      {ByteString({3, 3}), 3, 1, true, true, ""},
      {ByteString({5, 4}), 3, 1, false, false, "Cannot handle incompatible (newer) format!"},
      {ByteString({0, 0}), 3, 1, false, false, "Cannot handle incompatible (old) format!"},
      // Newer is judged first.
      {ByteString({0, 9}), 3, 1, false, false, "Cannot handle incompatible (newer) format!"},
      // At the end of the data both counts read as 0: only slot 2 lets that pass.
      {"", 3, 0, true, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.stored));
    // Slot 1 stands for ReadVersionEx and slot 2 for ReadVersion2Ex.
    for (int slot : {1, 2}) {
      ReadBoth(
          c.stored,
          [&](LArchiveBase &a) {
            int32_t stored = -1;
            bool result = slot == 1 ? a.ReadVersionEx(c.own, c.oldestReadable, stored)
                                    : a.ReadVersion2Ex(c.own, c.oldestReadable, stored);
            EXPECT_EQ(result, slot == 1 ? c.slot1Result : c.slot2Result) << "slot " << slot;
            // The stored version is handed out even when it is rejected, so a caller can report
            // it. The versions here fit in one byte, so the first byte is the value.
            EXPECT_EQ(stored, c.stored.empty() ? 0 : c.stored[0]);
          },
          [&](LArchiveBase &a, const char *kind) {
            if (!c.text) {
              EXPECT_TRUE(a.IsError()) << kind << ": the end of the data is an error";
            } else {
              EXPECT_EQ(Str(a.GetErrorText()), c.text) << kind;
            }
          });
    }
  }
}

TEST_F(ArchiveKinds, VersionedRecordRoundTripsByteExactly) {
  // The stream carries no field names or tags, so Read must take the fields in exactly the order
  // and types Write used. A new field has to go into both.
  struct Record {
    uint32_t flags = 0;
    double scale = 0;
    XAString name;
    bool enabled = false;
    int32_t count = 0;
    HArray<XAString> names;
    std::string blob;

    void Write(LArchiveBase &a) const {
      a.WriteVersion(2, 1);
      a.WriteU32(flags);
      a.WriteDouble(scale);
      a.WriteAString(name);
      a.WriteBool(enabled);
      a.WriteCount(count);
      WriteStringArray(a, names);
      a.WriteCountedBlock(blob.data(), static_cast<int32_t>(blob.size()));
      // A closing marker: if an earlier field were read with the wrong size, this value would not
      // match.
      a.WriteU16(0xBEEF);
    }
    bool Read(LArchiveBase &a) {
      int32_t version = 0;
      // With an incompatible version nothing more is read, as the layout that follows is unknown.
      if (!a.ReadVersion2Ex(2, 1, version)) return false;
      flags = a.ReadU32();
      scale = a.ReadDouble();
      a.ReadAString(name, kArchiveNoLengthLimit);
      enabled = a.ReadBool();
      count = a.ReadCount();
      // Without this, reading into a used record would append to its old names.
      names.Clear();
      // The count is read once, as the loop starts; zero or a negative count reads no names.
      for (int32_t i = a.ReadCount(); i > 0; --i) {
        XAString s;
        a.ReadAString(s, kArchiveNoLengthLimit);
        EXPECT_TRUE(names.Add(s));
      }
      XAString b = a.ReadStringOfSize(a.ReadCount());
      blob = Str(b);
      EXPECT_EQ(a.ReadU16(), 0xBEEF);
      return !a.IsError();
    }
  };

  Record r;
  r.flags = 0xDEADBEEF;
  // One third has no exact binary form, so its bit pattern fills the whole mantissa and a lost low
  // byte would show.
  r.scale = 1.0 / 3.0;
  r.name = XAString("Laser \xB0 show");
  r.enabled = true;
  r.count = -70000;
  ASSERT_TRUE(r.names.Add(XAString("one")));
  // At 300 characters the length no longer fits the one-byte count.
  ASSERT_TRUE(r.names.Add(XAString(std::string(300, 'x').c_str())));
  r.blob = std::string(5000, '\x5A');  // larger than the archives' buffers

  const std::string first = WriteString([&](LArchiveBase &a) { r.Write(a); });
  EXPECT_EQ(WriteFile([&](LArchiveBase &a) { r.Write(a); }), first);
  ReadBoth(
      first,
      [&](LArchiveBase &a) {
        Record back;
        ASSERT_TRUE(back.Read(a));
        // Writing the record again and comparing bytes covers all the fields at once, without a
        // comparison for each.
        EXPECT_EQ(Hex(WriteString([&](LArchiveBase &w) { back.Write(w); })), Hex(first));
      },
      [&](LArchiveBase &a, const char *kind) {
        EXPECT_EQ(a.GetPosition(), static_cast<int32_t>(first.size())) << kind;
      });
}

TEST_F(ArchiveKinds, TruncatedOrCorruptDataGivesErrorsNotCrashes) {
  auto writeRecord = [](LArchiveBase &a) {
    a.WriteVersion(1, 0);
    a.WriteAString(XAString("name"));
    a.WriteU32(7);
    a.WriteCountedBlock("0123456789", 10);
    a.WriteDouble(2.0);
  };
  auto readRecord = [](LArchiveBase &a) {
    EXPECT_FALSE(a.IsError());
    // Reads on past a failure, as a careless reader would: the archive's error is checked after.
    (void)a.ReadVersion2(1, 0);
    XAString s;
    a.ReadAString(s, kArchiveNoLengthLimit);
    a.ReadU32();
    a.SkipCountedBlock();
    a.ReadDouble();
  };
  const std::string whole = WriteString(writeRecord);
  // Tries each cut from 0 up to one byte short of the whole record; the full length is left out
  // because it would succeed.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    ReadBoth(whole.substr(0, length), readRecord, [](LArchiveBase &a, const char *kind) {
      // The record ends with the double, so a shorter input must run out somewhere, even if the
      // reader stumbles on through the wrong fields.
      EXPECT_TRUE(a.IsError()) << kind;
      const std::string text = Str(a.GetErrorText());
      if (std::string(kind) == "file") {
        EXPECT_EQ(text, "End of file!");
      } else {
        // A string archive names the failing operation. The skip wording comes from a cut inside
        // the counted block, which is passed over rather than read.
        EXPECT_TRUE(text == "UnbufferedReadRaw: End of file!" ||
                    text == "UnbufferedSkipRaw: End of file!")
            << text;
      }
    });
  }
  // Random damage: whatever the bytes say, the reader ends with a verdict.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string damaged = whole;
    // A byte may be hit twice or given its old value, and a changed byte may still be valid data.
    // So no particular verdict is expected, only that reading ends.
    for (int i = 0; i < 3; ++i) damaged[random() % damaged.size()] = static_cast<char>(random());
    LArchiveXString archive(XStr(damaged));
    readRecord(archive);
    (void)archive.IsError();
  }
}

TEST(LArchiveBase, ShortValueReadsConsumeNothing) {
  LArchiveXString archive(XStr(ByteString({0x11, 0x22, 0x33})));
  // Four bytes are asked for and three are there: the result is 0 and the position does not move.
  EXPECT_EQ(archive.ReadU32(), 0u);
  EXPECT_TRUE(archive.IsError());
  EXPECT_EQ(Str(archive.GetErrorText()), "UnbufferedReadRaw: End of file!");
  EXPECT_EQ(archive.GetPosition(), 0);
  // Transfers go on after a failure: the three bytes are still there.
  EXPECT_EQ(archive.ReadU16(), 0x1122);
  EXPECT_EQ(archive.ReadU8(), 0x33);
  // The data is now used up, and the numeric and bool readers fall back to zero or false.
  EXPECT_EQ(archive.ReadU8(), 0);
  EXPECT_EQ(archive.ReadDouble(), 0.0);
  EXPECT_FALSE(archive.ReadBool());
  EXPECT_EQ(archive.ReadCount(), 0);
  // Starts non-empty to show that a failed read clears the target instead of leaving the old text.
  XAString s("keep");
  archive.ReadAString(s, kArchiveNoLengthLimit);
  EXPECT_EQ(s.Length(), 0);
}

TEST(LArchiveBase, TextLimitsAndBadCounts) {
  {
    // The literal is split because a hex escape swallows all the hex digits after it, and a to f
    // would count as such.
    LArchiveXString archive(
        XStr("\x06"
             "abcdefZ"));
    XAString s;
    // The limit cuts what is handed out, not what is consumed: one count byte plus six characters
    // put the position at 7.
    archive.ReadAString(s, 3);
    EXPECT_EQ(Str(s), "abc");
    EXPECT_EQ(archive.GetPosition(), 7) << "the whole stored text is passed over";
    EXPECT_EQ(archive.ReadU8(), 'Z');
    EXPECT_FALSE(archive.IsError());
  }
  {
    // The long form of the count -5, followed by one byte that must stay unread.
    LArchiveXString archive(XStr(ByteString({0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 'x'})));
    XAString s("old");
    archive.ReadAString(s, kArchiveNoLengthLimit);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(Str(archive.GetErrorText()),
              "LArchiveBase::ReadCountMinMax: -5 bytes available, but min 0 bytes required!");
    EXPECT_EQ(archive.GetPosition(), 5) << "nothing after the count is consumed";
  }
  {
    // A text cut short by the end of the data is not handed out half filled.
    LArchiveXString archive(
        XStr("\x05"
             "ab"));
    XAString s;
    archive.ReadAString(s, kArchiveNoLengthLimit);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(Str(archive.GetErrorText()), "UnbufferedReadRaw: End of file!");
  }
  // The count is the block's size in the data, and stored is how many bytes reach the buffer. A
  // block of 6 with a maximum of 4 stores 4 and reports the excess only if complain is set; one of
  // 2 with a minimum of 4 stores its 2 and reports the shortage.
  struct Case {
    int32_t count, min, max;
    bool complain;
    int32_t stored;
    const char *text;
  } cases[] = {
      {4, 4, 4, true, 4, ""},
      {6, 4, 4, true, 4,
       "LArchiveBase::ReadCountMinMax: 6 bytes available, but max 4 bytes expected!"},
      {6, 4, 4, false, 4, ""},
      {2, 4, 8, true, 2,
       "LArchiveBase::ReadCountMinMax: 2 bytes available, but min 4 bytes required!"},
      {0, 0, 8, true, 0, ""},
  };
  for (const Case &c : cases) {
    // One byte more than the largest block, so consuming too much would show in the position.
    LArchiveXString archive(XStr("abcdefgh!"));
    // As large as the largest maximum in the table, so no case writes past it.
    char block[8] = {};
    EXPECT_EQ(archive.ReadCountMinMax(block, c.count, c.min, c.max, c.complain), c.stored);
    EXPECT_EQ(std::string(block, static_cast<size_t>(c.stored)),
              std::string("abcdefgh").substr(0, static_cast<size_t>(c.stored)));
    EXPECT_EQ(Str(archive.GetErrorText()), c.text);
    EXPECT_EQ(archive.GetPosition(), c.count) << "the whole block is consumed";
  }
}

TEST_F(ArchiveKinds, HugeCountsAllocateOnlyWhatArrives) {
  if (!vztest::LargestAllocationProbe::Available()) GTEST_SKIP() << "needs AddressSanitizer";
  // A long-form count of 0x3FFFFFF0, almost 1 GiB, with only three bytes behind it.
  const std::string bytes = ByteString({0xFF, 0x3F, 0xFF, 0xFF, 0xF0, 'a', 'b', 'c'});
  auto readText = [](LArchiveBase &a) {
    vztest::LargestAllocationProbe probe;
    XAString s("x");
    a.ReadAString(s, kArchiveNoLengthLimit);
    EXPECT_EQ(s.Length(), 0);
    // Staying below 1 MiB shows that memory grows with the data that arrives, not with the count
    // it claims.
    EXPECT_LT(probe.Largest(), 1u << 20);
  };
  ReadBoth(bytes, readText, [](LArchiveBase &a, const char *kind) {
    EXPECT_TRUE(a.IsError()) << kind;
    EXPECT_EQ(Str(a.GetErrorText()),
              std::string(kind) == "file" ? "End of file!" : "UnbufferedReadRaw: End of file!");
  });
  StreamArchive stream(bytes);
  readText(stream);
  EXPECT_EQ(Str(stream.GetErrorText()), "Stream: End of data!");

  // The same for a block of a given size.
  auto readBlock = [](LArchiveBase &a) {
    vztest::LargestAllocationProbe probe;
    EXPECT_EQ(a.ReadStringOfSize(0x3FFFFFF0).Length(), 0);
    EXPECT_LT(probe.Largest(), 1u << 20);
  };
  ReadBoth("abc", readBlock,
           [](LArchiveBase &a, const char *kind) { EXPECT_TRUE(a.IsError()) << kind; });
  StreamArchive stream2("abc");
  readBlock(stream2);
  EXPECT_TRUE(stream2.IsError());
}

TEST(LArchiveBase, LargeTextsFromStreamsArriveWhole) {
  // A text above the size an unchecked count may allocate at once still arrives complete.
  std::string text(300000, 'q');
  // One odd character in the middle reveals pieces that were lost or joined in the wrong order,
  // which a uniform text would hide.
  text[123456] = 'Z';
  LArchiveXString writer(0);
  writer.WriteAString(XStr(text));
  // Read back after the text to show that the stream stands exactly behind it.
  writer.WriteU8(0x5A);
  StreamArchive stream(Str(writer.GetContents()));
  XAString s;
  stream.ReadAString(s, kArchiveNoLengthLimit);
  EXPECT_FALSE(stream.IsError());
  // Compared inside EXPECT_TRUE so that a failure does not print 300000 characters.
  EXPECT_TRUE(Str(s) == text);
  EXPECT_EQ(stream.ReadU8(), 0x5A);

  StreamArchive again(Str(writer.GetContents()));
  XAString cut;
  // The 200000 characters beyond the limit must still be passed over, or the next read would
  // return a 'q'.
  again.ReadAString(cut, 100000);
  EXPECT_EQ(cut.Length(), 100000);
  EXPECT_EQ(again.ReadU8(), 0x5A);
  EXPECT_FALSE(again.IsError());
}

TEST(LArchiveBase, BuffersAndPositions) {
  StreamArchive a("", 0, 16);
  // Small values collect in the buffer; a block as large as the buffer goes straight through.
  a.WriteU32(1);
  a.WriteU32(2);
  EXPECT_TRUE(a.writes.empty());
  // Bytes still waiting in the buffer already count towards the position.
  EXPECT_EQ(a.GetPosition(), 8);
  const std::string block(40, 'b');
  a.WriteBytes(block.data(), 40);
  // The 8 waiting bytes go out before the large block, which keeps the output in order.
  EXPECT_EQ(a.writes, (std::vector<int32_t>{8, 40}));
  a.WriteBytes("xyz", 3);
  // 8 + 40 + 3 = 51, the last three of them still in the buffer.
  EXPECT_EQ(a.GetPosition(), 51);

  // Seeking to where the stream stands costs nothing; anywhere else is refused.
  EXPECT_EQ(a.Seek(51), 51);
  EXPECT_EQ(a.seeks, 0);
  EXPECT_FALSE(a.IsError());
  a.Seek(10);
  EXPECT_EQ(a.seeks, 1);
  EXPECT_EQ(Str(a.GetErrorText()), "LArchiveBase::SeekRel () unsupported!");

  // Reset hands the pending bytes over before it forgets everything.
  a.Reset();
  // The total includes the three bytes that were waiting.
  EXPECT_EQ(a.output.size(), 51u);
  EXPECT_FALSE(a.IsError());
  EXPECT_EQ(a.GetPosition(), 0);
}

TEST(LArchiveBase, ZeroCopyAccessToReadAhead) {
  StreamArchive a("0123456789abcdef", 8);
  // Three bytes are asked for, but the whole buffer of 8 is filled.
  EXPECT_EQ(a.FillReadBuffer(3), 8);
  ASSERT_EQ(a.GetReadAvailable(), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.GetReadCursor()), 8), "01234567");
  // Taken from the buffer, which leaves "567" for the next read.
  EXPECT_EQ(a.Skip(5, 5), 5);
  EXPECT_EQ(a.GetPosition(), 5);
  EXPECT_EQ(a.ReadU32(), 0x35363738u);  // "5678": the buffer refills across its end
  // Bytes read ahead that satisfy min end the skip there.
  EXPECT_EQ(a.Skip(1, 100), 4);
  EXPECT_EQ(a.GetPosition(), 13);
  EXPECT_EQ(a.Skip(3, 3), 3);
  EXPECT_EQ(a.GetPosition(), 16);
  EXPECT_FALSE(a.IsError());
  // At the end of the data a minimum of 1 cannot be met, which is an error and not just a short
  // skip.
  EXPECT_EQ(a.Skip(1, 1), 0);
  EXPECT_TRUE(a.IsError());

  // A negative minimum asks for nothing in particular.
  StreamArchive b("0123456789", 4);
  EXPECT_EQ(b.ReadU8(), '0');
  // After one byte was read the buffer of 4 has three left, and these already satisfy the minimum.
  EXPECT_EQ(b.Skip(INT32_MIN + 1, 8), 3);
  // INT32_MIN has no positive counterpart in 32 bits, so negating it or subtracting from it would
  // overflow.
  EXPECT_EQ(b.Skip(INT32_MIN, 8), 4);  // one buffer's worth: the minimum is met at once
  EXPECT_FALSE(b.IsError());
}

}  // namespace file_larchive_test
}  // namespace
