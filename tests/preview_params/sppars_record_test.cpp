/*
 * Checks how a parameter block is written to a binary record and read back. Records come either
 * from the block's own Write, for sizes and round trips, or from a builder that can make entries
 * the writer would not, such as unknown ids, wrong types and early ends. The reader skips or
 * corrects what it can; a record it cannot follow gives an error text and a block at its defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "preview_params/lsuperpreviewpars.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/record_builder.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_sppars_record_test {

using vztest::RecordBuilder;

// A write error is reported as a test failure, but the contents are still returned.
XAString WriteRecord(const LSuperPreviewPars &p, uint32_t mask) {
  LArchiveXString out(4096);
  p.Write(out, mask);
  EXPECT_FALSE(out.IsError());
  return out.GetContents();
}

// A block whose members differ from the defaults where it matters, read from the record.
struct ReadResult {
  LSuperPreviewPars block;
  std::string error;
};
ReadResult ReadRecord(const XAString &data, bool reset = true) {
  ReadResult r;
  // 7.0 is neither the default of 1.0 nor a value used in the records, so the result shows whether
  // the member was reset, kept or read.
  r.block.fog_intensity = 7.0f;
  r.block.bg1_filename = "kept.png";
  LArchiveXString in(data);
  r.block.Read(in, reset);
  // An empty text means that the read succeeded.
  r.error = in.GetErrorText().Text();
  return r;
}

bool IsDefaultBlock(const LSuperPreviewPars &p) {
  return p.EqualsMasked(LSuperPreviewPars(), kSppMaskAll);
}

TEST(SuperPreviewRecord, SizesAndTheKnownBeginning) {
  LSuperPreviewPars defaults;
  struct Case {
    uint32_t mask;
    // Masks 1 and 2 together cover the table, so 686 + 672 = 1358 counts the fixed parts twice;
    // taking off their 19 bytes gives the 1339 of the full mask.
    int bytes;
  } cases[] = {{16, 342}, {1, 686}, {0xffff, 1339}, {2, 672}};
  for (const Case &c : cases) EXPECT_EQ(WriteRecord(defaults, c.mask).Length(), c.bytes) << c.mask;

  const XAString data = WriteRecord(defaults, 16);
  EXPECT_EQ(vztest::Hex(std::string(data.Text(), 24)),
            vztest::Hex(vztest::ByteString({0x00, 0x00, 0x02, 0x00, 0x00, 0x11, 0x00, 0x00,
                                            0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x11, 0x10,
                                            0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})));
  // Built with explicit lengths, because a zero byte would end a C string at once.
  EXPECT_EQ(std::string(data.Text() + data.Length() - 17, 17), std::string(17, '\0'));
}

TEST(SuperPreviewRecord, RoundTripKeepsFloatsAndUnselectedMembers) {
  LSuperPreviewPars p;
  p.fog_rot = 29.12f;
  p.fog_intensity = 2.5f;
  p.bg2_filename = XAString(std::string(300, 'x').c_str());  // carried whole by the record
  p.polygon_smooth = false;                                  // not in a file
  const ReadResult r = ReadRecord(WriteRecord(p, kSppMaskFile));
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.block.EqualsMasked(p, kSppMaskFile));
  // Compared exactly, not within the tolerance of EqualsMasked: a float widened to a double and
  // narrowed again is unchanged.
  EXPECT_EQ(r.block.fog_rot, 29.12f);
  EXPECT_EQ(r.block.bg2_filename.Length(), 300);
  // The false value was never written, so the reset in Read leaves the default of true.
  EXPECT_TRUE(r.block.polygon_smooth);
}

// Each case reads one record into a block that starts with a fog intensity of 7.0. A good record
// changes the member, holding it to its range (12.0 becomes 9.0), and a bad one brings the block
// back to its defaults even when earlier entries were fine: the 4.0 before the type 5 entry is
// lost and 1.0 is left.
TEST(SuperPreviewRecord, ReaderTable) {
  const uint32_t kFogIntensity = 0x1210, kGraphicsIntensity = 0x1110, kFog3d = 0x4040;
  struct Case {
    const char *what;
    XAString data;
    bool reset;
    const char *error;   // empty: read
    float fogIntensity;  // expected afterwards
  } cases[] = {
      {"no entries, reset", RecordBuilder(0, 0).End(), true, "", 1.0f},
      {"no entries, kept", RecordBuilder(0, 0).End(), false, "", 7.0f},
      {"unknown id between others",
       RecordBuilder(0, 0).Double(0x5555, 3.0).Double(kFogIntensity, 4.0).End(), true, "", 4.0f},
      {"repeated id: the last wins",
       RecordBuilder(0, 0).Double(kFogIntensity, 4.0).Double(kFogIntensity, 5.0).End(), true, "",
       5.0f},
      {"mismatched type zeroes the member", RecordBuilder(0, 0).Int(kFogIntensity, 3).End(), true,
       "", 0.0f},
      {"newer version still readable", RecordBuilder(5, 0).Double(kFogIntensity, 4.0).End(), true,
       "", 4.0f},
      {"out of range is held", RecordBuilder(0, 0).Double(kFogIntensity, 12.0).End(), true, "",
       9.0f},
      {"type 5", RecordBuilder(0, 0).Double(kFogIntensity, 4.0).Raw(5).Tag(kFog3d).End(), true,
       "Format error!", 1.0f},
      {"incompatible newer record", RecordBuilder(1, 1).End(), true,
       "Cannot handle incompatible (newer) format!", 1.0f},
      {"early end in the trailer", RecordBuilder(0, 0).Double(kFogIntensity, 4.0).End(false), true,
       "*", 1.0f},
      {"early end inside an entry", RecordBuilder(0, 0).Raw(3).Tag(kFogIntensity).Unfinished(),
       true, "*", 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = ReadRecord(c.data, c.reset);
    // A star stands for any error text, as long as there is one.
    if (std::string(c.error) == "*") {
      EXPECT_NE(r.error, "");
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(r.block.fog_intensity, c.fogIntensity);
    if (!r.error.empty()) {
      // Covers the whole block, so the "kept.png" set before the read must be gone too.
      EXPECT_TRUE(IsDefaultBlock(r.block));
    }
  }
  // A mismatched type sets the float member to 0.0 through SetById's holder.
  LSuperPreviewPars p;
  // The float member takes the 0.0 argument and ignores the 7. The call still returns true,
  // because the id is known; only an unknown id gives false.
  EXPECT_TRUE(p.SetById(kGraphicsIntensity, true, 7, 0.0, XAString()));
  EXPECT_EQ(p.graphics_intensity, 0.0f);
  EXPECT_FALSE(p.SetById(0x5555, true, 7, 1.0, XAString()));
}

TEST(SuperPreviewRecord, ReadFromStringTakesTheMaskedGroups) {
  LSuperPreviewPars p;
  p.fog_intensity = 3.0f;
  // An empty text is no record: the result is false and the block is not touched.
  EXPECT_FALSE(p.ReadFromString(XAString(), kSppMaskRecording));
  // 0x1200 + 0x10 is 0x1210, the fog intensity; the other entry tries to turn polygon_smooth off.
  const XAString record = RecordBuilder(0, 0).Bool(0x4030, 0).Double(0x1200 + 0x10, 2.0).End();
  EXPECT_TRUE(p.ReadFromString(record, kSppMaskRecording));
  EXPECT_EQ(p.fog_intensity, 2.0f);
  EXPECT_TRUE(p.polygon_smooth);  // OpenGL set-up is not carried by recordings
  const XAString broken = RecordBuilder(0, 0).Double(0x1210, 4.0).Raw(5).End();
  EXPECT_FALSE(p.ReadFromString(broken, kSppMaskRecording));
  // Still 2.0, neither the 4.0 that came before the bad entry nor the default: unlike Read, a
  // failed ReadFromString leaves the block as it was.
  EXPECT_EQ(p.fog_intensity, 2.0f);
}

TEST(SuperPreviewRecord, HostileNumbersAndTextsStayBounded) {
  // A NaN and a huge double end inside the range; a text count beyond the data fails the record
  // without a large allocation.
  const ReadResult r = ReadRecord(
      RecordBuilder(0, 0).Double(0x1210, NAN).Double(0x3020, 1e300).Int(0x10010, -5).End());
  EXPECT_EQ(r.error, "");
  // Each number ends at a usable value: NaN at 0.0, 1e300 at 1000000 and -5 passes at 1.
  EXPECT_EQ(r.block.fog_intensity, 0.0f);
  EXPECT_EQ(r.block.fog_speed, 1000000.0f);
  EXPECT_EQ(r.block.graphics_passes, 1);

  // Written by hand to give a text entry a count of 0x7ffffff0 with no characters behind it.
  LArchiveXString out(64);
  out.WriteVersion(0, 0);
  out.WriteCount(4);
  out.WriteU32(0x7120);
  out.WriteCount(0x7ffffff0);
  const ReadResult t = ReadRecord(out.GetContents());
  EXPECT_NE(t.error, "");
  EXPECT_TRUE(IsDefaultBlock(t.block));
}

}  // namespace file_sppars_record_test
}  // namespace
