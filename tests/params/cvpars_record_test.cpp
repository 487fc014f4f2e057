#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "params/lcvtpars.h"
#include "system/crc32.h"
#include "system/larchivexstring.h"
#include "tests/support/record_builder.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_cvpars_record_test {

using vztest::FileBytes;
using vztest::RecordBuilder;

XAString WriteRecord(const LCvtPars &p, uint32_t mask) {
  LArchiveXString out(65536);
  p.Write(out, mask);
  EXPECT_FALSE(out.IsError());
  return out.GetContents();
}

// Reads a record into a set whose members all differ from their defaults where it matters, so
// that a reset to the defaults shows.
struct ReadResult {
  LCvtPars set;
  XAString error;
};
ReadResult ReadRecord(const XAString &data) {
  ReadResult r;
  r.set.o_scale = 7.0;
  r.set.o_dest_dir = "Elsewhere";
  LArchiveXString in(data);
  r.set.Read(in, true);
  r.error = in.GetErrorText();
  return r;
}

uint32_t TagOf(const char *name) {
  return kCvtParInfo[CvtParsIndexOfName(name)].tag;
}

bool IsDefaultSet(const LCvtPars &p) {
  return p.EqualsMasked(LCvtPars(), kCvtParsMaskAll);
}

TEST(CvtParameterRecord, DefaultSetIsTheKnownRecord) {
  LCvtPars defaults;
  XAString data = WriteRecord(defaults, kCvtParsMaskSet);
  ASSERT_EQ(data.Length(), 2789);
  const unsigned char head[] = {0x02, 0x01, 0x01, 0x00, 0x01, 0x41, 0x00, 0x00, 0x03, 0x00, 0x01,
                                0x41, 0x10, 0x40, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(data.Text(), head, sizeof head), 0);
  unsigned char tail[26] = {0x02, 0x00, 0x01, 0x30, 0xC0, 0x00, 0x00, 0x00, 0x04};  // rest 0
  EXPECT_EQ(std::memcmp(data.Text() + data.Length() - sizeof tail, tail, sizeof tail), 0);
  // The whole record, byte for byte.
  EXPECT_EQ(Crc32(data.Text(), data.Length()), 0xE75C2DD1u);

  ReadResult r = ReadRecord(data);
  EXPECT_TRUE(r.error.IsEmpty()) << r.error.Text();
  EXPECT_TRUE(IsDefaultSet(r.set));

  // With every member the record is longer and carries the texts.
  EXPECT_EQ(WriteRecord(defaults, kCvtParsMaskAll).Length(), 3179);
}

TEST(CvtParameterRecord, ChangedSetRoundTrips) {
  LCvtPars p;
  p.o_max_3d_enabled = true;
  p.o_scale = -0.123456789012345;
  p.o_thresh = 200;
  p.o_fgnoise = -1;
  p.o_optimize_timeout = 54321;
  p.o_anchor_s1_l = 3.5;
  p.o_soft_nbon_rep = 0;
  p.o_dest_dir = "Out";  // per-row: not in a record written with kCvtParsMaskSet
  p.o_dsp_cat_name = std::string(300, 'c').c_str();

  ReadResult set = ReadRecord(WriteRecord(p, kCvtParsMaskSet));
  EXPECT_TRUE(set.error.IsEmpty());
  EXPECT_TRUE(set.set.EqualsMasked(p, kCvtParsMaskSet));
  EXPECT_EQ(set.set.o_scale, p.o_scale);  // doubles travel bit for bit
  EXPECT_STREQ(set.set.o_dest_dir.Text(), "Vedidoz");

  ReadResult all = ReadRecord(WriteRecord(p, kCvtParsMaskAll));
  EXPECT_TRUE(all.set.EqualsMasked(p, kCvtParsMaskAll));
  EXPECT_EQ(all.set.o_dsp_cat_name.Length(), 300);  // a record's texts are taken whole
}

TEST(CvtParameterRecord, EntriesByTagAndType) {
  const uint32_t thresh = TagOf("o_thresh");
  XAString data = RecordBuilder()
                      .Bool(0x99999, 1)  // unknown tags of every type are passed over
                      .Int(0x99998, 5)
                      .Double(0x99997, 5.0)
                      .Text(0x99996, "unknown")
                      .Int(thresh, 99)
                      .Int(TagOf("o_scale"), 5)          // a double stored as int: 0.0
                      .Double(TagOf("o_keep_right"), 1)  // a bool stored as double: false
                      .Bool(TagOf("o_dest_dir"), 1)      // a text stored as bool: empty
                      .Text(TagOf("o_smoothing_steps"), "12")
                      .Bool(TagOf("o_smoothing"), 2)  // any non-zero byte is true
                      .Double(TagOf("o_clip_xmax"), 0.25)
                      .End();
  ReadResult r = ReadRecord(data);
  EXPECT_TRUE(r.error.IsEmpty()) << r.error.Text();
  EXPECT_EQ(r.set.o_thresh, 99);
  EXPECT_EQ(r.set.o_scale, 0.0);
  EXPECT_FALSE(r.set.o_keep_right);
  EXPECT_TRUE(r.set.o_dest_dir.IsEmpty());
  EXPECT_EQ(r.set.o_smoothing_steps, 0);
  EXPECT_TRUE(r.set.o_smoothing);
  EXPECT_EQ(r.set.o_clip_xmax, 0.25);
  // Members missing from the record keep the defaults of the reset.
  EXPECT_EQ(r.set.o_gaussian, 0.5);

  LCvtPars p;
  EXPECT_FALSE(p.SetByTag(0x99999, true, 1, 1.0, XAString("x")));
  EXPECT_TRUE(p.SetByTag(TagOf("o_ilda_info"), true, 1, 1.0, XAString("info")));
  EXPECT_STREQ(p.o_ilda_info.Text(), "info");
}

TEST(CvtParameterRecord, FailedRecordsLeaveTheDefaults) {
  const uint32_t thresh = TagOf("o_thresh");
  XAString complete = RecordBuilder().Int(thresh, 99).End();
  struct Case {
    const char *what;
    XAString data;
    const char *error;  // null: any error
  } cases[] = {
      {"type code 5", RecordBuilder().Int(thresh, 99).Raw(5).Tag(thresh).End(), "Format error!"},
      {"negative type code", RecordBuilder().Int(thresh, 99).Raw(-1).Tag(thresh).End(),
       "Format error!"},
      {"newer format", RecordBuilder(5, 3).Int(thresh, 99).End(),
       "Cannot handle incompatible (newer) format!"},
      {"format older than 1", RecordBuilder(0, 0).Int(thresh, 99).End(),
       "Cannot handle incompatible (old) format!"},
      {"missing trailer", RecordBuilder().Int(thresh, 99).End(false), nullptr},
      {"missing end mark", RecordBuilder().Int(thresh, 99).Unfinished(), nullptr},
      {"text longer than the data",
       RecordBuilder().Int(thresh, 99).Raw(4).Tag(thresh).Raw(0x7fffffff).End(), nullptr},
      {"empty data", XAString(), nullptr},
  };
  for (const Case &c : cases) {
    ReadResult r = ReadRecord(c.data);
    EXPECT_FALSE(r.error.IsEmpty()) << c.what;
    if (c.error) {
      EXPECT_STREQ(r.error.Text(), c.error) << c.what;
    }
    EXPECT_TRUE(IsDefaultSet(r.set)) << c.what;
  }
  // Every cut of a good record fails the same way.
  for (int n = 0; n < complete.Length(); ++n) {
    ReadResult r = ReadRecord(complete.Left(n));
    EXPECT_FALSE(r.error.IsEmpty()) << n;
    EXPECT_TRUE(IsDefaultSet(r.set)) << n;
  }
  // A newer writer whose oldest version is still readable is accepted.
  ReadResult newer = ReadRecord(RecordBuilder(3, 2).Int(thresh, 99).End());
  EXPECT_TRUE(newer.error.IsEmpty());
  EXPECT_EQ(newer.set.o_thresh, 99);
}

TEST(CvtParameterRecord, VersionOneDerivesTheColourDelay) {
  const uint32_t nbon = TagOf("o_scp_nbon"), nboff = TagOf("o_scp_nboff");
  const uint32_t delay = TagOf("o_scp_color_delay");
  struct Case {
    int32_t version, nbon, nboff, storedDelay, expected;
  } cases[] = {
      {1, 3, 0, 7, 3}, {1, 0, 2, 0, 3}, {1, 1, 1, 7, 0}, {2, 3, 0, 7, 7}, {2, 1, 1, 5, 5},
  };
  for (const Case &c : cases) {
    XAString data = RecordBuilder(c.version, 1)
                        .Int(nbon, c.nbon)
                        .Int(nboff, c.nboff)
                        .Int(delay, c.storedDelay)
                        .End();
    ReadResult r = ReadRecord(data);
    EXPECT_TRUE(r.error.IsEmpty());
    EXPECT_EQ(r.set.o_scp_color_delay, c.expected) << c.version << " " << c.nbon;
  }
}

TEST(CvtParameterRecord, NumbersAreKeptInTheirRanges) {
  const struct {
    const char *name;
    double stored, read;  // ints travel as ints
  } cases[] = {
      // Step lengths and rates that would make a step loop without end.
      {"o_scp_maxdist_d", 0.0, 0.01},
      {"o_scp_maxdist_b", -1.0, 0.01},
      {"o_smart_maxdist_d", 1e-300, 0.005},
      {"o_smart_maxdist2_d", NAN, 0.005},
      {"o_smart_guard_dist", 5.0, 1.0},
      {"o_scp_freq", 0.0, 5.0},
      {"o_scsim_freq", -30.0, 5.0},
      {"o_scsim_oversample", 0, 1},
      {"o_scsim_maxdist", 0.0, 0.01},
      // Counts that would make billions of points or passes.
      {"o_scp_tsp", 2000000000, 50},
      {"o_scp_vbon", 2000000000, 15},
      {"o_smoothing_steps", 2000000000, 50},
      {"o_anchor_a0_repeat", -5, 0},
      // Any other number too; values inside the range are taken as stored.
      {"o_scale", 5e6, 1e6},
      {"o_clip_xmin", -INFINITY, -1e6},
      {"o_max_debug_dbl1", -1e99, -1e99},
      {"o_optimize_timeout", 54321, 54321},
  };
  RecordBuilder record;
  for (const auto &c : cases) {
    const int i = CvtParsIndexOfName(c.name);
    ASSERT_GE(i, 0) << c.name;
    if (kCvtParInfo[i].kind == CvtParKind::kInt)
      record.Int(kCvtParInfo[i].tag, static_cast<int32_t>(c.stored));
    else
      record.Double(kCvtParInfo[i].tag, c.stored);
  }
  ReadResult r = ReadRecord(record.End());
  EXPECT_TRUE(r.error.IsEmpty());
  LCvtPars expected;
  for (const auto &c : cases) {
    const int i = CvtParsIndexOfName(c.name);
    if (kCvtParInfo[i].kind == CvtParKind::kInt)
      EXPECT_TRUE(
          expected.SetByTag(kCvtParInfo[i].tag, false, static_cast<int32_t>(c.read), 0, {}));
    else
      EXPECT_TRUE(expected.SetByTag(kCvtParInfo[i].tag, false, 0, c.read, {}));
  }
  // Bit for bit: the records of both sets are the same.
  XAString got = WriteRecord(r.set, kCvtParsMaskAll), want = WriteRecord(expected, kCvtParsMaskAll);
  ASSERT_EQ(got.Length(), want.Length());
  EXPECT_EQ(std::memcmp(got.Text(), want.Text(), got.Length()), 0);
  EXPECT_EQ(r.set.o_scp_tsp, 50);
  EXPECT_EQ(r.set.o_smart_maxdist2_d, 0.005);
}

TEST(CvtParsFile, SaveAndLoad) {
  vztest::TempDir dir;
  const std::string path = dir.File("sets/new/Show.cvp");  // folders made on the way
  LCvtPars p;
  p.o_thresh = 42;
  p.o_dest_dir = "Out";
  CError saved = p.SaveFile(path.c_str(), kCvtParsMaskSet);
  ASSERT_FALSE(saved.IsError()) << saved.GetErrorText().Text();

  EXPECT_EQ(FileBytes(path).size(), 2789u);

  LCvtPars q;
  q.o_scale = 3.0;
  CError loaded = q.LoadFile(path.c_str(), true);
  EXPECT_FALSE(loaded.IsError());
  EXPECT_EQ(q.o_thresh, 42);
  EXPECT_EQ(q.o_scale, 1.0);
  EXPECT_STREQ(q.o_dest_dir.Text(), "Vedidoz");

  // Names are Windows-1252 inside the program and UTF-8 on disk.
  const std::string ansi = dir.File("Sch\xF6n.cvp");
  ASSERT_FALSE(p.SaveFile(ansi.c_str(), kCvtParsMaskSet).IsError());
  EXPECT_TRUE(std::filesystem::exists(dir.File("Sch\xC3\xB6n.cvp")));
  EXPECT_FALSE(q.LoadFile(ansi.c_str(), true).IsError());

  // A second save replaces the file.
  p.o_thresh = 43;
  ASSERT_FALSE(p.SaveFile(path.c_str(), kCvtParsMaskSet).IsError());
  ASSERT_FALSE(q.LoadFile(path.c_str(), true).IsError());
  EXPECT_EQ(q.o_thresh, 43);
}

TEST(CvtParsFile, LoadFailures) {
  vztest::TempDir dir;
  LCvtPars p;
  p.o_scale = 3.0;
  CError missing = p.LoadFile(dir.File("none.cvp").c_str(), true);
  EXPECT_TRUE(missing.IsError());
  EXPECT_FALSE(missing.GetErrorText().IsEmpty());
  EXPECT_EQ(p.o_scale, 3.0);  // nothing was read: the set is unchanged

  const std::string bad = dir.File("bad.cvp");
  std::ofstream(bad, std::ios::binary) << std::string("\x02\x01\x05\x00\x01\x04\x20", 7);
  CError format = p.LoadFile(bad.c_str(), true);
  EXPECT_EQ(std::string(format.GetErrorText().Text()),
            "The file '" + bad +
                "' is damaged or is not a parameter set: it holds an entry that cannot be read.");
  EXPECT_TRUE(IsDefaultSet(p));

  // A text entry that claims more bytes than the file holds: nothing that large is allocated, the
  // read fails at the end of the file and the set returns to its defaults.
  const std::string huge = dir.File("huge.cvp");
  // Version pair, type code 4, the tag of o_dsp_addr_or_name, count 0x7fffffff, three bytes.
  std::ofstream(huge, std::ios::binary) << std::string(
      "\x02\x01\x04\x00\x02\x00\x10\xff\x7f\xff\xff\xff"
      "abc",
      15);
  p.o_scale = 3.0;
  EXPECT_TRUE(p.LoadFile(huge.c_str(), true).IsError());
  EXPECT_TRUE(IsDefaultSet(p));
}

// Every file that is not a whole parameter set is refused naming the file and what is wrong with
// it; "newer format" stands only for a parameter set of a newer version, never for random bytes or
// text whose first bytes happen to read as a higher version.
TEST(CvtParsFile, AFileThatIsNoParameterSetIsNamedAndSaysWhy) {
  vztest::TempDir dir;
  const std::string path = dir.File("Set.cvp");
  ASSERT_FALSE(LCvtPars().SaveFile(path.c_str(), kCvtParsMaskSet).IsError());
  const std::string good = FileBytes(path);
  const std::string damaged = "The file '" + path + "' is damaged or is not a parameter set: ";
  struct Case {
    std::string label, bytes, text;
  };
  std::vector<Case> cases = {
      {"empty", "", damaged + "it is empty."},
      {"cut in half", good.substr(0, good.size() / 2),
       damaged + "it ends before the parameter set does."},
      {"cut before its last byte", good.substr(0, good.size() - 1),
       damaged + "it ends before the parameter set does."},
      // A text entry whose length is the count 2^31.
      {"a count of 2^31",
       good.substr(0, 2) + std::string("\x04\x00\x02\x00\x10\xff\x80\0\0\0", 10) + good.substr(2),
       damaged + "it holds an entry that cannot be read."},
      {"text", "This is a note about the show, not a parameter set.\n",
       damaged + "it does not begin as a parameter set does."},
      {"a newer version", "\x03\x03" + good.substr(2),
       "The parameter-set file '" + path +
           "' was written by a newer version of the program.\nCannot handle incompatible (newer) "
           "format!"},
  };
  // Random bytes of many sizes, and random bytes behind a version pair that claims a newer
  // version: damaged or not a parameter set, whatever they hold.
  uint32_t seed = 12345;
  for (size_t size : {1u, 2u, 7u, 64u, 1000u, 2789u}) {
    for (int k = 0; k < 20; ++k) {
      std::string bytes(size, '\0');
      for (char &c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
      cases.push_back({"random " + std::to_string(size), bytes, damaged});
      if (size > 2)
        cases.push_back(
            {"newer pair, random " + std::to_string(size), "\x05\x03" + bytes.substr(2), damaged});
    }
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    vztest::PutFile(path, c.bytes);
    LCvtPars p;
    p.o_scale = 3.0;
    const std::string text = p.LoadFile(path.c_str(), true).GetErrorText().Text();
    if (c.text == damaged) {
      EXPECT_EQ(text.rfind(damaged, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(IsDefaultSet(p));
  }
  const std::string missing = dir.File("none.cvp");
  EXPECT_EQ(std::string(LCvtPars().LoadFile(missing.c_str(), true).GetErrorText().Text())
                .rfind("Cannot read the parameter-set file '" + missing + "'!\n", 0),
            0u);
}

TEST(CvtParsFile, FailedSaveKeepsWhatWasThere) {
  namespace fs = std::filesystem;
  vztest::TempDir dir;
  LCvtPars p;
  // The target is a folder: the new file cannot take its place.
  const std::string folder = dir.File("taken.cvp");
  ASSERT_TRUE(fs::create_directory(folder));
  EXPECT_TRUE(p.SaveFile(folder.c_str(), kCvtParsMaskSet).IsError());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(CvtParsFile, RefusedSaveKeepsTheOldFile) {
  namespace fs = std::filesystem;
  vztest::TempDir dir;
  LCvtPars p;
  const std::string path = dir.File("Old.cvp");
  std::ofstream(path, std::ios::binary) << "old";
  // A folder that refuses new files, and a save whose last step fails: the old file stays as it
  // was and nothing is left beside it.
  for (const plat::FaultPoint point :
       {plat::FaultPoint::kCreateFile, plat::FaultPoint::kClose, plat::FaultPoint::kRename}) {
    vztest::ScopedFault fault(point, point == plat::FaultPoint::kClose ? EIO : EACCES);
    const CError refused = p.SaveFile(path.c_str(), kCvtParsMaskSet);
    EXPECT_TRUE(refused.IsError()) << static_cast<int>(point);
    EXPECT_EQ(fault.Hits(), 1);
    EXPECT_EQ(FileBytes(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  }
}

TEST(CvtParsFile, LD2000Name) {
  EXPECT_STREQ(GetLD2000Name(), "LD2000");
  EXPECT_TRUE(IsLD2000Name("LD2000"));
  EXPECT_TRUE(IsLD2000Name("ld2000"));
  EXPECT_FALSE(IsLD2000Name("LD2000 "));
  EXPECT_FALSE(IsLD2000Name(""));
  EXPECT_FALSE(IsLD2000Name(nullptr));
}

}  // namespace file_cvpars_record_test
}  // namespace
