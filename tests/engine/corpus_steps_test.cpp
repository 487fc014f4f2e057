// Overlap removal and anchoring by scanner simulation on real drawings of the corpora: the same
// pictures bit for bit as the plain versions of these steps gave, and damaged files whose points
// lie far outside the frame processed in a time bounded by their size.
#include <gtest/gtest.h>

#include <ios>
#include <string>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picsteps.h"
#include "tests/support/corpus_drawing.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_corpus_steps_test {

using Ctx = vztest::LoopbackCtx;

LPic Import(const std::string &relative) {
  return vztest::ImportCorpusDrawing(relative);
}

uint64_t Fingerprint(const LPic &pic) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void *data, int n) {
    const unsigned char *b = static_cast<const unsigned char *>(data);
    for (int i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    const int32_t fillOnly = p.pathFlags & kPathFillOnly;
    mix(&p.x, 8);
    mix(&p.y, 8);
    mix(&p.z, 8);
    mix(&p.repeatCount, 4);
    mix(&p.blank, 1);
    mix(&fillOnly, 4);
  }
  return h;
}

TEST(CorpusSteps, SamePicturesAsBefore) {
  struct Case {
    const char *file;
    uint64_t overlaps;  // after overlap removal
    uint64_t scanSim;   // after both scan rules, each forwards, the second on the picture x10
  } cases[] = {
      {"wmf/libwmf/sample.wmf", 0x1353d8b30ffeac4dull, 0x6c5d6c2c72c46c33ull},
      {"wmf/libwmf/Eg.wmf", 0x3876dbc1088e3e50ull, 0x0fe80c223d0b3ebdull},
      {"emf/libemf2svg/test-123.emf", 0x92dc012646912f91ull, 0x964b8247c6b70712ull},
      {"emf/libemf2svg/test-012.emf", 0x89f1a0ab094b879eull, 0xb4bcb9fc91282787ull},
      // Its SAVEDC blocks clip parts of the drawing away.
      {"emf/libemf2svg-corrupted/bad_corrupted_2014-12-13-133727.emf", 0x87076eb91e8c1e93ull,
       0x5d530703c15cd92aull},
      // Placed through its world transforms, which turn and scale it into its frame; its path
      // brackets draw each figure once.
      {"emf/libemf2svg-ea/EA-test-file-101.emf", 0xca61287f61254454ull, 0x531cebb7d01ba987ull},
      // Imported with its faces' invisible edges dark (pinned again when they became so).
      {"dxf/ezdxf/ascii/3dface.dxf", 0xeb6cec0d32a98bd1ull, 0xc976026283919584ull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const LPic source = Import(c.file);
    ASSERT_GT(source.pointCount, 0);
    Ctx ctx;
    LPic pic(source);
    int changes = 0;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    EXPECT_EQ(Fingerprint(pic), c.overlaps) << std::hex << Fingerprint(pic);
    LPic anchored(source);
    ASSERT_TRUE(AnchorByScanSim(anchored, ctx, 0.008, 2.005, 4, 4));
    anchored.Scale(10.0);
    ASSERT_TRUE(AnchorByScanSim(anchored, ctx, 0.015, 2.015, 4, 4));
    EXPECT_EQ(Fingerprint(anchored), c.scanSim) << std::hex << Fingerprint(anchored);
  }
}

// A damaged metafile's 98 points moved hundreds of frame widths outside the frame (where its
// records land without their header): processing at the defaults, with no time limit, comes to an
// end. The file as it is (no header first) is refused.
TEST(CorpusSteps, FarOutsideTheFrameAtTheDefaults) {
  const std::string path =
      vztest::CorpusPath("emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215428.emf");
  std::string bytes = vztest::FileBytes(path);
  ASSERT_FALSE(bytes.empty()) << path;
  {
    Ctx ctx;
    LDxfParser e(&ctx, nullptr);
    ctx.error.Clear();
    EXPECT_FALSE(e.ImportMetafile(path.c_str(),
                                  BytesAsString(bytes.data(), static_cast<int>(bytes.size()))));
    EXPECT_NE(std::string(ctx.error.GetErrorText().Text()).find("header is damaged"),
              std::string::npos)
        << ctx.error.GetErrorText().Text();
  }
  bytes[0] = 1;  // the header's type, where the damage put 0x73
  Ctx ctx;
  LDxfParser e(&ctx, nullptr);
  ctx.error.Clear();
  (void)e.ImportMetafile(path.c_str(), BytesAsString(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_GT(e.pic.pointCount, 0);
  for (int i = 0; i < e.pic.pointCount; ++i) {
    LPicPoint &p = e.pic.pointData[i];
    p.x = p.x * 300 + 450;
    p.y = p.y * 300 - 720;
  }
  EXPECT_TRUE(e.ProcessPicture(true, true));
  EXPECT_FALSE(ctx.abortFlag);
}

}  // namespace file_corpus_steps_test
}  // namespace
