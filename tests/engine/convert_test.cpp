// Conversions from end to end through the engine, with the controller stand-in on loopback: the
// files become ".PIC" pictures in a catalog folder and frames at the controller.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "engine/memoryrelease.h"
#include "engine/svgroad.h"
#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "pipeline/pipeline.h"
#include "platform/posix/child_process.h"
#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"
#include "tests/support/avi_files.h"
#include "tests/support/child_standin.h"
#include "tests/support/metafile_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_convert_test {

// The box of a picture's lit moves (x0, x1, y0, y1), their number and their length.
struct LitBox {
  int moves = 0;
  double length = 0;
  double box[4] = {0, 0, 0, 0};
  double Width() const { return box[1] - box[0]; }
  double Height() const { return box[3] - box[2]; }
};

LitBox LitBoxOf(const LPic &picture) {
  LitBox b;
  const LPicPoint *p = picture.pointData;
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    if (p[i].blank) continue;
    for (const LPicPoint &q : {p[i], p[i + 1]}) {
      if (b.moves == 0 && &q == &p[i]) {
        b.box[0] = b.box[1] = q.x;
        b.box[2] = b.box[3] = q.y;
      }
      b.box[0] = std::min(b.box[0], q.x), b.box[1] = std::max(b.box[1], q.x);
      b.box[2] = std::min(b.box[2], q.y), b.box[3] = std::max(b.box[3], q.y);
    }
    ++b.moves;
    b.length += std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
  }
  return b;
}

class ReadyCtx : public LCvtCtx, public LCvtCtxConversionReadyCallbackInterface {
 public:
  void OnConversionReady(CError &) override { ++ready; }
  void OnExtent(double, double, double, double, double, double) override {
    if (throwOnExtent) throw std::runtime_error("hook");
    if (outOfMemoryOnExtent) throw std::bad_alloc();
  }
  // The previews' copy of the imported picture: asked for only where a test wants it.
  bool WantsPicture(int stage) override { return wantImported && stage == kStageImported; }
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageImported) ++importedDelivered;
    if (stage == kStageFinal) final = LitBoxOf(picture);
    if (stage == 2) {
      for (int i = 0; i < picture.pointCount; ++i) {
        stage2Reach = std::max(
            {stage2Reach, std::abs(picture.pointData[i].x), std::abs(picture.pointData[i].y)});
      }
    }
    LCvtCtx::DeliverPicture(stage, picture);
  }
  int ready = 0;
  bool throwOnExtent = false;
  bool outOfMemoryOnExtent = false;  // as a library's allocation fails
  bool wantImported = false;
  int importedDelivered = 0;  // deliveries of the imported picture (a copy each where wanted)
  double stage2Reach = 0.0;   // the largest coordinate of the picture after hidden lines
  LitBox final;               // the lit moves of the finished picture
};

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dspsim::UseLoopbackNetwork();
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Convert", 102)));
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp("127.0.0.102", a, n);
    }));
    ctx_.o_dsp_addr_or_name = "Convert";
    ctx_.o_local_write = true;
    ctx_.o_dsp_display = false;
    ctx_.o_dest_dir = dir_.File("Show").c_str();
    ctx_.readyCallback = &ctx_;
  }

  std::string Write(const char *name, const std::string &text) {
    const std::string path = dir_.File(name);
    vztest::PutFile(path, text);
    return path;
  }

  vztest::TempDir dir_;
  dspsim::Controller dsp_;
  ReadyCtx ctx_;
};

const char kDxf[] =
    "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n62\n1\n"
    "0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n100\n20\n0\n0\nVERTEX\n10\n100\n20\n50\n"
    "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
const char kEps[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndSetup\n"
    "1 0 0 XA 0 0 m 100 0 L 100 100 L 0 100 L s\n%%Trailer\n%%EOF\n";

// A white 64 x 64 picture with an "X" of two black strokes 7 pixels thick, as rows of grey bytes
// from the top.
std::vector<uint8_t> XStrokes() {
  constexpr int kSide = 64;
  std::vector<uint8_t> grey(kSide * kSide, 255);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      if ((std::abs(x - y) <= 3 || std::abs(x + y - (kSide - 1)) <= 3) && x > 6 && x < 57)
        grey[y * kSide + x] = 0;
  return grey;
}

void PutLe(std::string &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutBe(std::string &out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 24-bit BMP file of a 64 x 64 grey picture (rows bottom-up; 192 bytes a row need no padding).
std::string BmpOf(const std::vector<uint8_t> &grey) {
  std::string f = "BM";
  PutLe(f, 54 + 64 * 64 * 3, 4);
  PutLe(f, 0, 4);
  PutLe(f, 54, 4);
  for (uint32_t v : {40u, 64u, 64u}) PutLe(f, v, 4);
  PutLe(f, 1, 2);
  PutLe(f, 24, 2);
  for (int i = 0; i < 6; ++i) PutLe(f, 0, 4);
  for (int y = 63; y >= 0; --y)
    for (int x = 0; x < 64; ++x) f.append(3, static_cast<char>(grey[y * 64 + x]));
  return f;
}

// An 8-bit grey PNG file of a 64 x 64 grey picture.
std::string PngOf(const std::vector<uint8_t> &grey) {
  auto chunk = [](std::string &out, const char *type, const std::string &data) {
    PutBe(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    PutBe(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
  };
  std::string raw;
  for (int y = 0; y < 64; ++y) {
    raw += '\0';  // filter type none
    raw.append(reinterpret_cast<const char *>(&grey[y * 64]), 64);
  }
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef *>(raw.data()), raw.size());
  packed.resize(packedSize);
  std::string header;
  PutBe(header, 64);
  PutBe(header, 64);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string f = "\x89PNG\r\n\x1a\n";
  chunk(f, "IHDR", header);
  chunk(f, "IDAT", packed);
  chunk(f, "IEND", "");
  return f;
}

// An enhanced metafile of a white square (a POLYLINE16 from 100 to 900) over a frame of 10 x 10 mm
// with a pixel of 0.01 mm, after the mapping records given.
std::string EmfSquare(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &mapping) {
  return vztest::EmfPolyline({{100, 100}, {900, 100}, {900, 900}, {100, 900}, {100, 100}}, mapping);
}

// Bitmaps are traced into pictures: a BMP and a PNG written here, and a BMP as the job data of
// an AVI frame.
TEST_F(ConvertTest, BitmapsAreTracedIntoPicturesAndFrames) {
  const std::vector<uint8_t> x = XStrokes();
  const std::string bmp = BmpOf(x);
  for (const auto &[name, bytes] :
       {std::pair{"CrossBmp.bmp", bmp}, std::pair{"CrossPng.png", PngOf(x)}}) {
    const std::string path = Write(name, bytes);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << name << ": " << e.GetErrorText().Text();
    const std::string title = std::string(name).substr(0, std::string(name).find('.'));
    EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/" + title + ".PIC"))) << name;
  }
  const std::string frame = dir_.File("Clip.avi");
  const CError e = ConvertFileGuarded(ctx_, frame.c_str(),
                                      BytesAsString(bmp.data(), static_cast<int>(bmp.size())));
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
  EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/Clip.PIC")));
  ASSERT_TRUE(dsp_.WaitForRequests(3));
  EXPECT_GE(dsp_.Requests()[0].points.size(), 3u);
  EXPECT_EQ(ctx_.ready, 3);
}

// A blank PNG traces to no line: refused with its reason, written to a file or shown live, and
// the source stays.
TEST_F(ConvertTest, ABlankBitmapIsRefusedNotSentNorWritten) {
  const std::string path = Write("Blank.png", PngOf(std::vector<uint8_t>(64 * 64, 255)));
  for (const bool live : {false, true}) {
    ctx_.o_dsp_display = live;
    ctx_.o_local_write = !live;
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_STREQ(e.GetErrorText().Text(), "Nothing to draw: the bitmap is one colour (grey 255)!");
    EXPECT_TRUE(ctx_.inputRefused);  // read and traced: no try changes it
  }
  EXPECT_EQ(ctx_.ready, 2);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL")));
  EXPECT_EQ(dsp_.RequestCount(), 0u);
  EXPECT_TRUE(plat::PathExists(path));
}

// A raster file is read as what its first bytes say when its name says another raster format;
// an empty file is named as such whatever its format.
TEST_F(ConvertTest, BitmapsAreReadByTheirSignature) {
  const std::vector<uint8_t> x = XStrokes();
  const std::string png = PngOf(x), bmp = BmpOf(x);
  const struct {
    const char *name;
    const std::string &bytes;
  } mislabelled[] = {
      {"PngAsJpeg.jpg", png}, {"PngAsGif.gif", png}, {"PngAsTiff.tif", png},
      {"PngAsBmp.bmp", png},  {"BmpAsPng.png", bmp},
  };
  for (const auto &c : mislabelled) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
    const std::string title = std::string(c.name).substr(0, std::string(c.name).find('.'));
    EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/" + title + ".PIC")));
    // The same bytes as job data.
    EXPECT_FALSE(ConvertFileGuarded(ctx_, path.c_str(),
                                    BytesAsString(c.bytes.data(), static_cast<int>(c.bytes.size())))
                     .IsError());
  }
  for (const char *name : {"Empty.png", "Empty.jpg", "Empty.tif", "Empty.gif", "Empty.bmp"}) {
    const std::string path = Write(name, "");
    EXPECT_STREQ(ConvertFileGuarded(ctx_, path.c_str(), XAString()).GetErrorText().Text(),
                 "Read error: the file is empty!")
        << name;
  }
}

// Metafiles are read by their signature as bitmaps are: an enhanced metafile named ".wmf", a
// Windows metafile named ".emf" and a PNG named ".emf" convert as what they are (the PNG as a
// bitmap, also where metafiles are drawn as bitmaps); an empty one is called empty.
TEST_F(ConvertTest, MetafilesAreReadByTheirSignature) {
  const std::string emf = vztest::FileBytes(vztest::CorpusPath("emf/libemf2svg/test-125.emf"));
  const std::string wmf = vztest::FileBytes(vztest::CorpusPath("wmf/libwmf/arrow01.wmf"));
  const std::string png = PngOf(XStrokes());
  const struct {
    const char *name;
    const std::string &bytes;
  } mislabelled[] = {
      {"EmfAsWmf.wmf", emf},
      {"WmfAsEmf.emf", wmf},
      {"PngAsEmf.emf", png},
  };
  for (const bool asBitmap : {false, true}) {
    ctx_.o_wmf_emf_as_bitmap = asBitmap;
    for (const auto &c : mislabelled) {
      SCOPED_TRACE(std::string(c.name) + (asBitmap ? " as a bitmap" : ""));
      const std::string path = Write(c.name, c.bytes);
      const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
      EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
      const std::string title = std::string(c.name).substr(0, std::string(c.name).find('.'));
      EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/" + title + ".PIC")));
      (void)std::remove(dir_.File("Show.CATL/" + title + ".PIC").c_str());
    }
    for (const char *name : {"Empty.emf", "Empty.wmf"}) {
      const std::string path = Write(name, "");
      EXPECT_STREQ(ConvertFileGuarded(ctx_, path.c_str(), XAString()).GetErrorText().Text(),
                   "Read error: the file is empty!")
          << name;
    }
  }
}

// A reader's failure is the conversion's error.
TEST_F(ConvertTest, BitmapReadFailuresAreReported) {
  const struct {
    const char *name;
    const char *jobData;
    const char *text;
  } cases[] = {
      {"Bad.png", "not a picture", nullptr},
      {"Bad.jpg", "not a picture", nullptr},
      {"Bad.gif", "not a picture", "Read error (ipic)!"},
      {"Missing.tif", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    const std::string path = dir_.File(c.name);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString(c.jobData));
    EXPECT_TRUE(e.IsError()) << c.name;
    // Bytes in hand fail on what they are; a file the reader cannot open may be there later.
    EXPECT_EQ(ctx_.inputRefused, c.jobData != nullptr) << c.name;
    EXPECT_STRNE(e.GetErrorText().Text(), "Read error (NIL)!") << c.name;
    if (c.text) {
      EXPECT_STREQ(e.GetErrorText().Text(), c.text) << c.name;
    }
  }
  ctx_.o_wmf_emf_as_bitmap = true;
  const CError e = ConvertFileGuarded(ctx_, dir_.File("Drawing.wmf").c_str(), XAString("x"));
  EXPECT_STREQ(e.GetErrorText().Text(), "Read error (wmf/emf)!");
  EXPECT_TRUE(ctx_.inputRefused);
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// With the option on, metafiles nobody here drew are drawn into bitmaps and traced, each to a
// picture and a frame.
TEST_F(ConvertTest, MetafilesConvertAsBitmaps) {
  ctx_.o_wmf_emf_as_bitmap = true;
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 30;
  const char *files[] = {"emf/libemf2svg/test-125.emf", "wmf/libwmf/arrow01.wmf"};
  for (const char *file : files) {
    const std::string path = vztest::CorpusPath(file);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << file << ": " << e.GetErrorText().Text();
  }
  EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/test-125.PIC")));
  EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/arrow01.PIC")));
  ASSERT_TRUE(dsp_.WaitForRequests(2));
  EXPECT_GE(dsp_.Requests()[0].points.size(), 3u);
  EXPECT_GE(dsp_.Requests()[1].points.size(), 3u);
}

// Real pictures nobody here drew trace within the time limit.
TEST_F(ConvertTest, CorpusBitmapsConvert) {
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 30;
  for (const char *file : {"png/pngsuite/basn2c08.png", "jpeg/libjpeg-turbo/testorig.jpg"}) {
    const std::string path = vztest::CorpusPath(file);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << file << ": " << e.GetErrorText().Text();
    EXPECT_FALSE(ctx_.abortFlag) << file;
  }
}

// A damaged metafile with one point some 380,000 frames away: the picture is clipped near the
// frame before the steps whose work grows with its spread, and hidden-line removal ends (the
// conversion stops after it).
TEST_F(ConvertTest, DamagedMetafileWithAFarPointStaysBounded) {
  ctx_.o_stop_after_ps = 2;
  const std::string path =
      vztest::CorpusPath("emf/libemf2svg-corrupted/bad_corrupted_2014-12-09-002112.emf");
  const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
  EXPECT_STRNE(e.GetErrorText().Text(), "Out of memory!");
  EXPECT_GT(ctx_.stage2Reach, 0.5);
  EXPECT_LE(ctx_.stage2Reach, 64.0 + 1e-9);
}

// The steps of each conversion reach the context's step observer (the benchmarks' step clocks).
struct SeenSteps : LPipelineObserver {
  std::vector<PipelineStep> seen;
  void OnStep(PipelineStep step) override { seen.push_back(step); }
};

TEST_F(ConvertTest, DxfAndEpsBecomePicturesAndFrames) {
  SeenSteps steps;
  ctx_.stepObserver = &steps;
  for (const auto &[name, text] : {std::pair{"Lines.dxf", kDxf}, std::pair{"Square.eps", kEps}}) {
    const std::string path = Write(name, text);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << name << ": " << e.GetErrorText().Text();
    // The file's size bounds the work of the steps (hidden lines).
    EXPECT_EQ(ctx_.inputBytes, static_cast<int64_t>(std::string(text).size())) << name;
    const std::string title = std::string(name).substr(0, std::string(name).find('.'));
    EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/" + title + ".PIC"))) << name;
  }
  ASSERT_TRUE(dsp_.WaitForRequests(2));
  EXPECT_GE(dsp_.Requests()[0].points.size(), 3u);
  EXPECT_EQ(ctx_.ready, 2);
  EXPECT_EQ(std::count(steps.seen.begin(), steps.seen.end(), PipelineStep::kEstimate), 2);
}

// A drawing whose picture would pass the point cap under its settings is refused with a text that
// names the cap, as the input's own failure: no try with the same settings gets further.
TEST_F(ConvertTest, APicturePastThePointCapIsTheInputsFailure) {
  ctx_.o_early_smoothing = true;
  ctx_.o_early_smoothing_steps = 1;
  ctx_.o_early_smoothing_ipol = true;
  ctx_.o_early_smoothing_this_res = true;
  ctx_.o_early_smoothing_res = 1e-7;
  // A zig-zag of 256 vertices: no move may receive more than 65,536 points.
  std::string dxf = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n62\n1\n";
  for (int i = 0; i < 256; ++i) {
    dxf += "0\nVERTEX\n10\n" + std::to_string(i) + "\n20\n" + (i % 2 ? "100" : "0") + "\n";
  }
  dxf += "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
  const CError e = ConvertFileGuarded(ctx_, Write("Dense.dxf", dxf).c_str(), XAString());
  const std::string text = e.GetErrorText().Text();
  EXPECT_EQ(text.rfind("Out of memory: EarlySubdivide would make the picture hold ", 0), 0u)
      << text;
  EXPECT_NE(text.find(" points, more than the 8,388,608 a picture may hold!"), std::string::npos)
      << text;
  EXPECT_TRUE(ctx_.inputRefused);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Dense.PIC")));
}

// The previews get a copy of the imported picture: one that the budget's memory cannot hold twice
// is refused naming the reader and the bound before that copy is made; with room for it the same
// picture is delivered and converts.
TEST_F(ConvertTest, TheBudgetRefusesAPictureBeforeThePreviewsCopyIt) {
  ctx_.wantImported = true;
  ctx_.inputBytes = 1000;
  for (const int points : {200, 5000}) {
    SCOPED_TRACE(points);
    for (const bool room : {false, true}) {
      SCOPED_TRACE(room ? "room for two" : "room for one");
      ctx_.error.Clear();
      ctx_.inputRefused = false;
      ctx_.importedDelivered = 0;
      ctx_.stepName = "the test's import";
      LDxfParser engine(&ctx_, nullptr);
      for (int i = 0; i < points; ++i) {
        engine.pic.AddPoint(
            LPicPoint(std::cos(i * 0.01), std::sin(i * 0.013), 0, LPicColor(), i % 50 == 49));
      }
      const int64_t picture = int64_t{points} * int64_t{sizeof(LPicPoint)};
      SetBudget(ctx_, -1, room ? 64 * picture : 2 * picture - 1);
      const bool converted = engine.Convert(true, false, XAString("Budget"));
      char text[320];
      BudgetRefusalText(ctx_, "the test's import", text);
      ClearBudget(ctx_);
      EXPECT_EQ(converted, room) << ctx_.error.GetErrorText().Text();
      EXPECT_EQ(ctx_.importedDelivered, room ? 1 : 0);
      if (room) continue;
      EXPECT_TRUE(ctx_.inputRefused);
      EXPECT_STREQ(ctx_.error.GetErrorText().Text(), text);
      EXPECT_NE(std::string(text).find("the test's import would take more than"),
                std::string::npos);
    }
  }
  ctx_.stepName = nullptr;
}

TEST_F(ConvertTest, EmptyIllustratorJobAndMessages) {
  // A blank as job data: an empty picture, and no error.
  CError e = ConvertFileGuarded(ctx_, "Dummy.AI", XAString(" "));
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
  ctx_.throwOnExtent = true;
  e = ConvertFileGuarded(ctx_, "Job.dxf", XAString(kDxf));
  // Our code throws nothing: what escapes names the step it stopped.
  EXPECT_STREQ(e.GetErrorText().Text(),
               "The conversion stopped in the DXF import on an unexpected error: hook!");
  EXPECT_EQ(ctx_.ready, 2);
  ctx_.throwOnExtent = false;
  ctx_.outOfMemoryOnExtent = true;
  e = ConvertFileGuarded(ctx_, "Job.eps", XAString(kEps));
  EXPECT_STREQ(e.GetErrorText().Text(),
               "Out of memory: the PostScript import asked for more memory than the system would "
               "give!");
  EXPECT_FALSE(ctx_.inputRefused);  // memory may be there at the next try
  EXPECT_EQ(ctx_.stepName, nullptr);
  ctx_.outOfMemoryOnExtent = false;
  e = ConvertFileGuarded(ctx_, "Bad.dxf", XAString("0\nSECTION\n2\nHEADER\n0\nENDSEC\n"));
  EXPECT_STREQ(e.GetErrorText().Text(), "No ENTITIES section!");
  e = ConvertFileGuarded(ctx_, "Picture.bmp", XAString());
  EXPECT_TRUE(e.IsError());
}

// A drawing whose contents the importer reads past, or a metafile cut short, fails with the
// reason, and nothing is sent or written; a picture that the pipeline clips away entirely is still
// a result.
TEST_F(ConvertTest, AnImportWithoutPointsFails) {
  const std::string plainPs = Write("Plain.eps",
                                    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
                                    "newpath 0 0 moveto 100 100 lineto stroke\nshowpage\n%%EOF\n");
  const std::string bodyPs = Write("Body.eps",
                                   "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
                                   "%%EndSetup\n0 0 m 0 0 L 0.5 g 1 G\n%%EOF\n");
  // A placeable metafile of nothing but a text record.
  std::string wmf;
  auto put16 = [&](uint16_t v) { wmf.append(reinterpret_cast<const char *>(&v), 2); };
  auto put32 = [&](uint32_t v) { wmf.append(reinterpret_cast<const char *>(&v), 4); };
  put32(0x9AC6CDD7), put16(0), put16(0), put16(0), put16(1000), put16(500), put16(1000);
  put32(0), put16(0);
  put16(1), put16(9), put16(0x300), put32(0), put16(0), put32(0), put16(0);
  put32(6), put16(0x0521), put16(2), put32(0x6968);  // TEXTOUT "hi"
  put32(3), put16(0);
  const std::string emptyWmf = Write("Text.wmf", wmf);
  // The first 2,000 bytes of a metafile of 13,944.
  const std::string cutEmf =
      Write("Cut.emf",
            vztest::FileBytes(vztest::CorpusPath("emf/libemf2svg/test-014.emf")).substr(0, 2000));
  const struct {
    std::string path;
    const char *reason;
  } cases[] = {
      {vztest::CorpusPath("dxf/ezdxf/ascii/AC1003_LINE_Example.dxf"),
       "Nothing to draw: the drawing's entities (LINE, ARC) were read past; only POLYLINE, 3DLINE "
       "and 3DFACE are drawn!"},
      {vztest::CorpusPath("dxf/ezdxf/malformed/R12_with_trash_beyond_EOF.dxf"), "(CIRCLE)"},
      {vztest::CorpusPath("dxf/ezdxf/ascii/Minimal_DXF_AC1009.dxf"),
       "Nothing to draw: the drawing's ENTITIES section holds no entity!"},
      {vztest::CorpusPath("eps/ghostscript/ridt91.eps"), "no \"%%EndSetup\" line"},
      {plainPs, "no \"%%EndSetup\" line"},
      {bodyPs, "the page paints no path"},
      {emptyWmf, "no shape of the metafile gave a point"},
      {cutEmf, "The metafile is cut short"},
  };
  for (const auto &c : cases) {
    const CError e = ConvertFileGuarded(ctx_, c.path.c_str(), XAString());
    EXPECT_NE(std::string(e.GetErrorText().Text()).find(c.reason), std::string::npos)
        << c.path << ": " << e.GetErrorText().Text();
    EXPECT_TRUE(ctx_.inputRefused) << c.path;
  }
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL")));
  EXPECT_EQ(dsp_.RequestCount(), 0u);
  EXPECT_EQ(ctx_.ready, static_cast<int>(std::size(cases)));

  ctx_.o_clip_explicit = true;  // a clip box beside the drawing
  ctx_.o_clip_xmin = 5;
  ctx_.o_clip_xmax = 6;
  ctx_.o_clip_ymin = 5;
  ctx_.o_clip_ymax = 6;
  const CError clipped = ConvertFileGuarded(ctx_, Write("Lines.dxf", kDxf).c_str(), XAString());
  EXPECT_FALSE(clipped.IsError()) << clipped.GetErrorText().Text();
}

// Illustrator 1.x files (the body after "%%EndProlog") convert; a file written by cairo is refused
// with its reason, and nothing is written for it.
TEST_F(ConvertTest, IllustratorOneFilesConvertAndCairoFilesAreRefused) {
  for (const char *name : {"golfer", "tiger"}) {
    const std::string path = vztest::CorpusPath(std::string("eps/ghostscript/") + name + ".eps");
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << name << ": " << e.GetErrorText().Text();
    EXPECT_TRUE(plat::PathExists(dir_.File(std::string("Show.CATL/") + name + ".PIC"))) << name;
  }
  const std::string cairo = Write("Logo.eps",
                                  "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: cairo 1.16.0\n"
                                  "%%BoundingBox: 0 0 10 10\n%%EndProlog\n%%BeginSetup\n"
                                  "%%EndSetup\nq 0 0 m 10 0 l 10 10 l h S Q\n%%EOF\n");
  const CError e = ConvertFileGuarded(ctx_, cairo.c_str(), XAString());
  EXPECT_NE(std::string(e.GetErrorText().Text()).find("EPS files written by cairo"),
            std::string::npos)
      << e.GetErrorText().Text();
  EXPECT_TRUE(ctx_.inputRefused);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Logo.PIC")));
}

// Messages that name the file as the user gave it: a missing file, and videos without a frame;
// a video whose frames are larger than any reader takes says so instead. A missing file may come
// (back); a video without a frame is refused, as no try changes it.
TEST_F(ConvertTest, MissingFilesAndVideosWithoutFrames) {
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir_.File("gone.dxf"), "Cannot find the file \"" + dir_.File("gone.dxf") + "\"!"},
      {dir_.File("gone.png"), "Cannot find the file \"" + dir_.File("gone.png") + "\"!"},
      {dir_.File("gone.svg"), "Cannot find the file \"" + dir_.File("gone.svg") + "\"!"},
      {vztest::CorpusPath("avi/mathiasbynens-small/AudioVideoInterleave.avi"),
       "No video frame in the AVI file \"" +
           vztest::CorpusPath("avi/mathiasbynens-small/AudioVideoInterleave.avi") + "\"!"},
      {vztest::CorpusPath("avi/riffparse/mp3.avi"),
       "No video frame in the AVI file \"" + vztest::CorpusPath("avi/riffparse/mp3.avi") + "\"!"},
      {Write("Zero.avi", vztest::MakeAvi(4, 3, 24, 0)),
       "No video frame in the AVI file \"" + dir_.File("Zero.avi") + "\"!"},
      {Write("Cut.avi", vztest::MakeAvi(4, 3, 24, 2).substr(0, 200)),
       "No video frame in the AVI file \"" + dir_.File("Cut.avi") + "\"!"},
      {Write("Large.avi", vztest::MakeAvi(16385, 16384, 24, 0, 1)),
       "Read error: the AVI video is too large (16385 x 16384 pixels)!"},
  };
  for (const auto &c : cases) {
    const CError e = ConvertFileGuarded(ctx_, c.path.c_str(), XAString());
    EXPECT_EQ(e.GetErrorText().Text(), c.message);
    EXPECT_EQ(ctx_.inputRefused, c.path.ends_with(".avi")) << c.path;
  }
}

// A converter that crashes or fails is reported with its status, whatever it left behind.
TEST_F(ConvertTest, AFailingConverterIsReportedWithItsStatus) {
  const std::string svg = Write("Any.svg", "<svg/>");
  const struct {
    const char *script;
    const char *message;
  } cases[] = {
      {"#!/bin/sh\nexit 133\n", "Inkscape failed (exit status 133)!"},
      {"#!/bin/sh\nkill -TRAP $$\n", "Inkscape failed (ended by signal 5)!"},
  };
  for (const auto &c : cases) {
    const std::string program = Write("failing-converter", c.script);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
    const CError e = ConvertFileGuarded(ctx_, svg.c_str(), XAString());
    EXPECT_STREQ(e.GetErrorText().Text(), c.message);
    EXPECT_FALSE(ctx_.inputRefused) << c.message;  // a crash or a fault of the moment
  }
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// The SVG road asks Inkscape for an enhanced metafile, which keeps every object of the drawing,
// and reads it as it is. After a crash of that export the drawing is asked for once more as a
// Windows metafile, which is read through its translation; a failure the converter reports itself
// is not asked again.
TEST_F(ConvertTest, TheSvgRoadReadsAnEnhancedMetafileAndAWindowsOneAfterACrash) {
  const std::string runs = dir_.File("runs.txt");
  vztest::ScopedEnv emf("VZ_TEST_EMF", Write("square.emf", EmfSquare({})).c_str());
  vztest::ScopedEnv wmf("VZ_TEST_WMF", vztest::CorpusPath("wmf/libwmf/arrow01.wmf").c_str());
  vztest::ScopedEnv count("VZ_TEST_RUNS", runs.c_str());
  const struct {
    const char *onEmf;  // what the stand-in does when asked for the enhanced metafile
    const char *message;
    const char *asked;  // the exports asked for, in order
  } cases[] = {
      {"", nullptr, "emf"},
      {"kill -TRAP $$", nullptr, "emf wmf"},
      {"kill -ABRT $$", nullptr, "emf wmf"},
      {"exit 3", "Inkscape failed (exit status 3)!", "emf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.onEmf);
    std::remove(runs.c_str());
    // It notes the export asked for (the extension of --export-filename) and copies its file.
    const std::string program = Write("crashing-converter", std::string(R"(#!/bin/sh
out=${2#--export-filename=}
printf '%s ' "${out##*.}" >> "$VZ_TEST_RUNS"
case "$out" in
*.emf) )") + c.onEmf + R"(
  exec cp "$VZ_TEST_EMF" "$out";;
*) exec cp "$VZ_TEST_WMF" "$out";;
esac
)");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
    const size_t before = dsp_.RequestCount();
    ctx_.final = LitBox();
    const CError e = ConvertFileGuarded(ctx_, Write("Moves.svg", "<svg/>").c_str(), XAString());
    EXPECT_EQ(vztest::FileBytes(runs), std::string(c.asked) + " ");
    if (c.message) {
      EXPECT_STREQ(e.GetErrorText().Text(), c.message);
      EXPECT_EQ(dsp_.RequestCount(), before);
      continue;
    }
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    EXPECT_TRUE(dsp_.WaitForRequests(before + 1));
    // The enhanced metafile's square (from 0.1 to 0.9 of its frame), or the arrow of the Windows
    // metafile.
    const bool square =
        std::abs(ctx_.final.Width() - 1.6) < 0.02 && std::abs(ctx_.final.Height() - 1.6) < 0.02;
    EXPECT_EQ(square, std::string(c.asked) == "emf")
        << ctx_.final.Width() << " x " << ctx_.final.Height();
  }
}

// A drawing the processing erases is not converted: nothing is written or sent, and the text says
// why. Auto Maximize makes the small drawings large enough to keep.
TEST_F(ConvertTest, APictureTheProcessingErasesIsAFailure) {
  const struct {
    const char *file;
    const char *title;
    const char *message;
    bool keptWhenMaximized;
  } cases[] = {
      {"dxf/ezdxf/ascii/small_r13.dxf", "small_r13",
       "Nothing left to draw: the drawing is 0.0008 x 0.0013 of the frame, smaller than the "
       "pipeline's tolerances; turn on \"Auto Maximize\".",
       true},
      {"dxf/ezdxf/ascii/cc_dxflib.dxf", "cc_dxflib",
       "Nothing left to draw: the drawing is 0.00057 x 0.00061 of the frame, smaller than the "
       "pipeline's tolerances; turn on \"Auto Maximize\".",
       true},
      {"dxf/ezdxf/ascii/Minimal_DXF_AC1006.dxf", "Minimal_DXF_AC1006",
       "Nothing left to draw: the drawing is 0.0005 x 0.0005 of the frame, smaller than the "
       "pipeline's tolerances; turn on \"Auto Maximize\".",
       true},
      // Its frame is kept, its thirty small shapes are not.
      {"dxf/ezdxf/ascii/POLI-ALL210_12.DXF", "POLI-ALL210_12",
       "Nothing left to draw: the drawing is 0.012 x 0.012 of the frame, and its shapes smaller "
       "than the pipeline's tolerances vanish: the finished picture keeps 69% of its lines; turn "
       "on \"Auto Maximize\".",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = vztest::CorpusPath(c.file);
    const std::string pic = dir_.File(std::string("Show.CATL/") + c.title + ".PIC");
    ctx_.o_auto_maximize = false;
    const size_t requests = dsp_.RequestCount();
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_STREQ(e.GetErrorText().Text(), c.message);
    EXPECT_TRUE(ctx_.inputRefused);
    EXPECT_FALSE(plat::PathExists(pic.c_str()));
    EXPECT_EQ(dsp_.RequestCount(), requests);
    if (!c.keptWhenMaximized) continue;
    ctx_.o_auto_maximize = true;
    EXPECT_FALSE(ConvertFileGuarded(ctx_, path.c_str(), XAString()).IsError());
    EXPECT_TRUE(plat::PathExists(pic.c_str()));
  }
}

// A drawing of a large outline and a circle with small details inside (squares and circles of a
// fiftieth of its side), `side` frame widths wide (the frame is 2000 drawing units at the DXF
// scale): the details' centres into `details`.
std::string DetailedDrawing(double side, int layout, std::vector<std::array<double, 2>> &details) {
  const double unit = 2000 * side;  // drawing units a side
  std::string t = "0\nSECTION\n2\nENTITIES\n";
  const auto polygon = [&](double cx, double cy, double r, int corners, double turn) {
    t += "0\nPOLYLINE\n66\n1\n70\n1\n";
    for (int k = 0; k < corners; ++k) {
      const double a = turn + 2 * M_PI * k / corners;
      char vertex[96];
      std::snprintf(vertex, sizeof vertex, "0\nVERTEX\n10\n%.9g\n20\n%.9g\n",
                    unit * (cx + r * std::cos(a)), unit * (cy + r * std::sin(a)));
      t += vertex;
    }
    t += "0\nSEQEND\n";
  };
  polygon(0, 0, M_SQRT1_2, 4, M_PI / 4);  // the outline: a square of side 1
  polygon(0, 0, 0.3, 48, 0);
  details.clear();
  const int n = layout == 0 ? 5 : 7;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double cx = -0.42 + 0.84 * i / (n - 1), cy = -0.42 + 0.84 * j / (n - 1);
      if (std::hypot(cx, cy) < 0.35) continue;  // clear of the circle
      polygon(cx, cy, 0.02, (i + j) % 2 ? 4 : 16, M_PI / 4);
      details.push_back({cx * unit / 1000, cy * unit / 1000});  // in the frame
    }
  }
  return t + "0\nENDSEC\n0\nEOF\n";
}

// The finished picture of a conversion, as it is written.
class FinishedCtx : public ReadyCtx {
 public:
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageFinal) finished.Assign(picture);
    ReadyCtx::DeliverPicture(stage, picture);
  }
  LPic finished;
};

// The share of the details that a lit point of the picture comes near, the picture at the
// frame's scale.
double DetailsKept(const LPic &pic, const std::vector<std::array<double, 2>> &details,
                   double near) {
  int kept = 0;
  for (const auto &d : details) {
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      if (pic.pointData[i].blank) continue;
      if (std::hypot(pic.pointData[i].x - d[0], pic.pointData[i].y - d[1]) <= near) {
        ++kept;
        break;
      }
    }
  }
  return details.empty() ? 1.0 : static_cast<double>(kept) / static_cast<double>(details.size());
}

// A drawing small in the frame loses its small shapes in the pipeline's tolerances: over a family
// of drawings at scales from 1e-4 to 1 of the frame, a conversion without "Auto Maximize" keeps
// the drawing's details or is refused with the advice to turn it on, and with it each converts
// with every detail kept.
TEST_F(ConvertTest, ADrawingSmallInTheFrameIsKeptWholeOrRefusedWithAdvice) {
  FinishedCtx ctx;
  ctx.o_dsp_addr_or_name = "Convert";
  ctx.o_local_write = true;
  ctx.o_dsp_display = false;
  ctx.o_dest_dir = dir_.File("Show").c_str();
  std::vector<std::array<double, 2>> details;
  for (const int layout : {0, 1}) {
    for (int step = -12; step <= 0; ++step) {
      const double side = std::pow(10.0, step / 3.0);
      SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(side) +
                   " of the frame");
      const std::string path = Write("Detailed.dxf", DetailedDrawing(side, layout, details));
      for (const bool fit : {false, true}) {
        ctx.o_auto_maximize = fit;
        ctx.finished = LPic();
        const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
        // The details are a twenty-fifth of the drawing's side across (fitted: of the frame's 2):
        // half as far again from their centres, and no other line comes that near.
        const double near = 1.5 * 0.04 * (fit ? 1 : side);
        if (fit) {
          ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
          // Fitted, the drawing's side fills the frame.
          std::vector<std::array<double, 2>> fitted = details;
          for (auto &d : fitted) d[0] /= side, d[1] /= side;
          EXPECT_EQ(DetailsKept(ctx.finished, fitted, near), 1.0);
          continue;
        }
        if (!e.IsError()) {
          EXPECT_GE(DetailsKept(ctx.finished, details, near), 0.9);
          continue;
        }
        const std::string text = e.GetErrorText().Text();
        EXPECT_EQ(text.rfind("Nothing left to draw: the drawing is ", 0), 0u) << text;
        EXPECT_NE(text.find("; turn on \"Auto Maximize\"."), std::string::npos) << text;
        EXPECT_LT(side, 0.1) << text;  // a tenth of the frame keeps its details
      }
    }
  }
}

// Good drawings the header or the transform once reduced to nothing or to a dot, and refusals
// that name their real cause: each file made here converts or is refused with its own text.
TEST_F(ConvertTest, RefusalsNameTheRealCause) {
  const auto eps = [](const std::string &box, const std::string &body) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n%%EndSetup\n" + body + "%%EOF\n";
  };
  const std::string square = "0 0 m 80 0 L 80 80 L 0 80 L 0 0 L S\n";
  const auto polyline = [](const std::string &vertices) {
    return "0\nPOLYLINE\n66\n1\n" + vertices + "0\nSEQEND\n";
  };
  const auto vertex = [](const char *x, const char *y) {
    return std::string("0\nVERTEX\n10\n") + x + "\n20\n" + y + "\n";
  };
  const std::string dxfSquare =
      polyline(vertex("0", "0") + vertex("100", "0") + vertex("100", "100") + vertex("0", "100") +
               vertex("0", "0"));
  const auto dxf = [](const std::string &entities) {
    return "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
  };
  const char *tooSmall =
      "Nothing left to draw: the drawing is %s x %s of the frame, smaller than "
      "the pipeline's tolerances; turn on \"Auto Maximize\".";
  const auto small = [&](const char *side) {
    char text[256];
    std::snprintf(text, sizeof text, tooSmall, side, side);
    return std::string(text);
  };
  const struct Case {
    const char *name;
    std::string bytes;
    std::string error;  // empty: converts, with "Auto Maximize" as without it
    bool keptWhenMaximized;
  } cases[] = {
      // A box of +-1e300 makes the square 4e-299 of the frame: refused as the +-1e6 box is, never
      // a dot called a success.
      {"Box300.eps", eps("-1e300 -1e300 1e300 1e300", square), small("4e-299"), true},
      {"Box6.eps", eps("-1e6 -1e6 1e6 1e6", square), small("4e-05"), true},
      {"Collapsed.eps", eps("0 0 100 100", "0 0 scale\n" + square),
       "The page is scaled to a single point (\"scale\" at line 4): the paths painted after it "
       "cannot be drawn!",
       false},
      {"Number.eps", eps("0 0 100 100", "0 0 m 1e400 0 L 80 80 L S\n"),
       "The drawing cannot be read: at line 4, column 12: Value not in range "
       "[-1.00000000000000E+308, 1.00000000000000E+308]!",
       false},
      {"Far.eps", eps("0 0 100 100", square + "10 10 m 1e30 50 L S\n"),
       "Nothing left to draw: the finished picture keeps 0% of the drawing's lines; the rest lies "
       "outside the frame, which cuts it off (the drawing reaches x -0.9804 to 1.961e+28, y "
       "-0.9804 to 0.5882). Turn on \"Auto Maximize\" to fit it into the frame.",
       true},
      {"FarLine.dxf", dxf(dxfSquare + polyline(vertex("0", "0") + vertex("1e6", "1e6"))),
       "Nothing left to draw: the finished picture keeps 0% of the drawing's lines; the rest lies "
       "outside the frame, which cuts it off (the drawing reaches x 0 to 1000, y 0 to 1000). Turn "
       "on \"Auto Maximize\" to fit it into the frame.",
       true},
      {"Cut.dxf", "0\nSECTION\n2\nENTITIES\n" + dxfSquare.substr(0, dxfSquare.size() - 9),
       "The file ends inside the POLYLINE at line 6: the drawing is cut short!", false},
      // Forms of valid files that editors write: a byte-order mark, the box in the trailer, data
      // announced by its size.
      {"Marked.dxf", "\xef\xbb\xbf" + dxf(dxfSquare), "", false},
      {"Binary.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0SECTION\0\2ENTITIES\0", 41),
       kBinaryDxfText, false},
      {"AtEnd.eps",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndSetup\n" + square +
           "%%Trailer\n%%BoundingBox: 0 0 100 100\n%%EOF\n",
       "", false},
      {"Data.eps",
       eps("0 0 100 100",
           "%%BeginBinary: 8\n" + std::string("\n%%EOF\n\0", 8) + "\n%%EndBinary\n" + square),
       "", false},
      {"Denormal.dxf", dxf(polyline(vertex("0", "0") + vertex("1", "4.9e-324"))),
       "Bad coordinate in VERTEX at line 20 (group 20): \"4.9e-324\" is too small a number: "
       "below 2.2e-308 a value is denormal or lost to 0 (write 0 for 0)!",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    const std::string title = std::string(c.name).substr(0, std::string(c.name).find('.'));
    const std::string pic = dir_.File("Show.CATL/" + title + ".PIC");
    ctx_.o_auto_maximize = false;
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_EQ(std::string(e.GetErrorText().Text()), c.error);
    EXPECT_EQ(ctx_.inputRefused, !c.error.empty());
    EXPECT_EQ(plat::PathExists(pic), c.error.empty());
    if (c.error.empty() || !c.keptWhenMaximized) continue;
    // With "Auto Maximize" the drawing fills the frame: converted, and more than a dot.
    ctx_.o_auto_maximize = true;
    ctx_.stage2Reach = 0.0;
    const CError fitted = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(fitted.IsError()) << fitted.GetErrorText().Text();
    EXPECT_TRUE(plat::PathExists(pic));
    EXPECT_GT(ctx_.stage2Reach, 0.5);
  }
  ctx_.o_auto_maximize = false;
}

// Coordinates near the largest double are finite, but a picture's extent or the length of its
// moves is not: such a picture is refused with a text before anything measures or processes it,
// and no exception ends the conversion.
TEST_F(ConvertTest, APictureWhoseSizeIsNotFiniteIsRefused) {
  const double big = 1.7e308;
  const struct {
    const char *what;
    std::vector<LPicVector> points;
  } cases[] = {
      {"extent", {{-big, 0, 0}, {big, 0, 0}}},
      {"diagonal", {{0, 0, 0}, {big, big, 0}}},
      {"sum of lengths", {{0, 0, 0}, {big, 0, 0}, {0, 0, 0}}},
      {"nan", {{0, 0, 0}, {std::nan(""), 0, 0}, {1, 1, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.error.Clear();
    LDxfParser engine(&ctx_, nullptr);
    for (size_t i = 0; i < c.points.size(); ++i) {
      const LPicVector &v = c.points[i];
      engine.pic.AddPoint(LPicPoint(v.x, v.y, v.z, LPicColor(), i + 1 == c.points.size() ? 1 : 0));
    }
    const size_t requests = dsp_.RequestCount();
    EXPECT_NO_THROW(EXPECT_FALSE(engine.Convert(true, false, XAString("Huge"))));
    EXPECT_STREQ(ctx_.error.GetErrorText().Text(),
                 "The drawing's coordinates are too large: its size is not a finite number!");
    EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Huge.PIC")));
    EXPECT_EQ(dsp_.RequestCount(), requests);
  }
  // A move of 1e154 or more has squares past the range but a finite length: such a picture is
  // judged as any other (here: it lies outside the frame).
  for (const double far : {1e160, 6e304}) {
    SCOPED_TRACE(far);
    ctx_.error.Clear();
    LDxfParser engine(&ctx_, nullptr);
    engine.pic.AddPoint(LPicPoint(0, 0, 0, LPicColor(), 0));
    engine.pic.AddPoint(LPicPoint(far, far, 0, LPicColor(), 1));
    EXPECT_FALSE(engine.Convert(true, false, XAString("Far")));
    EXPECT_EQ(
        std::string(ctx_.error.GetErrorText().Text())
            .rfind(
                "Nothing left to draw: the finished picture keeps 0% of the drawing's lines; the "
                "rest lies outside the frame",
                0),
        0u)
        << ctx_.error.GetErrorText().Text();
  }
}

// The clip boxes cut away what the user asked for: the lines they keep are what the finished
// picture is judged by (a box that keeps nothing is left alone, see AnImportWithoutPointsFails).
TEST_F(ConvertTest, ClipBoxesAreNotErasure) {
  ctx_.o_clip_explicit = true;
  ctx_.o_clip_xmin = -1.0;
  ctx_.o_clip_xmax = 0.02;
  ctx_.o_clip_ymin = -1.0;
  ctx_.o_clip_ymax = 1.0;
  const CError e = ConvertFileGuarded(ctx_, Write("Lines.dxf", kDxf).c_str(), XAString());
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
}

std::atomic<int> memoryReleases{0};
constexpr size_t kResidentAfterRelease = 100u << 20;
std::atomic<size_t> resident{kResidentAfterRelease};
std::atomic<int64_t> nowMs{0};

// The memory release's seams for one test: releases counted (each brings the resident memory back
// to kResidentAfterRelease), resident memory and clock set by hand.
class MemoryReleaseSeams {
 public:
  MemoryReleaseSeams()
      : release_(SetMemoryReleaseFunction([] {
          memoryReleases.fetch_add(1);
          resident = kResidentAfterRelease;
        })),
        resident_(SetResidentMemoryFunction([] { return resident.load(); })),
        clock_(SetMemoryClock([] { return nowMs.load(); })) {
    // The lowest resident memory first, then a release from a large peak: whatever earlier
    // conversions left, the memory after the last release is kResidentAfterRelease.
    resident = 0;
    (void)ReleaseAfterConversion(false);
    resident = kResidentAfterRelease + 2 * kLargePeak;
    (void)ReleaseAfterConversion(false);
    memoryReleases = 0;
    nowMs += 10 * kIdleReleaseMs;
  }
  ~MemoryReleaseSeams() {
    (void)SetMemoryReleaseFunction(release_);
    (void)SetResidentMemoryFunction(resident_);
    (void)SetMemoryClock(clock_);
  }

 private:
  MemoryReleaseFunction release_;
  ResidentMemoryFunction resident_;
  MemoryClockFunction clock_;
};

// A finished conversion gives memory back at once only when the resident memory grew by more than
// kLargePeak since the last release (a large picture's peak), and never between frames of live
// output or a video, succeeded or not: the next frame would fault the same memory back in.
TEST_F(ConvertTest, MemoryGoesBackAtOnceOnlyAfterALargePeak) {
  const MemoryReleaseSeams seams;
  const std::string dxf = Write("Lines.dxf", kDxf);
  const std::string gone = dir_.File("gone.png");
  const size_t after = kResidentAfterRelease;
  const struct {
    const char *what;
    std::string file;
    const char *jobData;
    size_t resident;
    bool live;
    int releases;
  } cases[] = {
      {"small peak", dxf, "", after + (1u << 20), false, 0},
      {"at the bound", dxf, "", after + kLargePeak, false, 0},
      {"large peak", dxf, "", after + kLargePeak + 1, false, 1},
      {"large peak, failed", gone, "", after + kLargePeak + 1, false, 1},
      {"live output", gone, "", after + kLargePeak + 1, true, 0},
      {"video frame", dir_.File("Clip.avi"), "no bitmap", after + kLargePeak + 1, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    memoryReleases = 0;
    resident = c.resident;
    ctx_.o_dsp_display = c.live;
    (void)ConvertFileGuarded(ctx_, c.file.c_str(), XAString(c.jobData));
    EXPECT_EQ(memoryReleases.load(), c.releases);
  }
}

// What conversions left goes back once the worker has rested kIdleReleaseMs since the last one
// ended, and only once.
TEST_F(ConvertTest, MemoryGoesBackWhenTheWorkerRests) {
  const MemoryReleaseSeams seams;
  EXPECT_FALSE(ReleaseWhenIdle());  // nothing converted since the last release
  (void)ConvertFileGuarded(ctx_, Write("Lines.dxf", kDxf).c_str(), XAString());
  EXPECT_EQ(memoryReleases.load(), 0);
  nowMs += kIdleReleaseMs - 1;
  EXPECT_FALSE(ReleaseWhenIdle());
  nowMs += 1;
  EXPECT_TRUE(ReleaseWhenIdle());
  EXPECT_FALSE(ReleaseWhenIdle());
  EXPECT_EQ(memoryReleases.load(), 1);
}

TEST_F(ConvertTest, TimeLimitStopsALongConversion) {
  std::string text = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n";
  for (int i = 0; i < 400000; ++i)
    text += "0\nVERTEX\n10\n" + std::to_string(i % 997) + "\n20\n1\n";
  text += "0\nSEQEND\n0\nENDSEC\n";
  const std::string path = Write("Long.dxf", text);
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 0.01;
  const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(), "Time limit reached!");
  EXPECT_TRUE(ctx_.abortFlag);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Long.PIC")));
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

TEST_F(ConvertTest, MissingInkscapeIsReported) {
  vztest::ScopedEnv program(kInkscapeVariable, dir_.File("no-such-program").c_str());
  const CError e = ConvertFileGuarded(ctx_, Write("Drawing.svg", "<svg/>").c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(), "Cannot find Inkscape!");
  EXPECT_FALSE(ctx_.inputRefused);
}

// A converter that ends well but made nothing could not read the drawing (it exits 0 then): the
// drawing's failure, told as such, not a read error of the metafile.
TEST_F(ConvertTest, AConverterThatMadeNothingRefusesTheDrawing) {
  const std::string program = Write("silent-converter", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  const CError e = ConvertFileGuarded(ctx_, Write("Broken.svg", "<svg/>").c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(),
               "Inkscape could not read the drawing (it exported nothing of it)!");
  EXPECT_TRUE(ctx_.inputRefused);
}

// Inkscape reads the drawing as it shows: its own bytes when nothing in it is hidden or outside,
// else the drawing without them (the result says what outside it was not followed), and nothing
// when it cannot be drawn as it shows. The stand-in keeps what it was handed.
TEST_F(ConvertTest, InkscapeReadsTheDrawingAsItShows) {
  const std::string seen = dir_.File("seen.svg");
  vztest::ScopedEnv emf("VZ_TEST_EMF", Write("square.emf", EmfSquare({})).c_str());
  vztest::ScopedEnv keep("VZ_TEST_SEEN", seen.c_str());
  const std::string program =
      Write("keeping-converter",
            "#!/bin/sh\ncp \"$1\" \"$VZ_TEST_SEEN\"\nexec cp \"$VZ_TEST_EMF\" "
            "\"${2#--export-filename=}\"\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"100\" height=\"100\">";
  const struct {
    const char *what;
    std::string svg;
    bool handedAsItIs;
    std::string result;  // the error or information text
  } cases[] = {
      {"nothing to change",
       head + "<circle r=\"5\" opacity=\"0.5\" fill=\"none\" stroke=\"red\"/>\r\n</svg>", true, ""},
      {"a translucent fill", head + "<circle r=\"5\" opacity=\"0.5\"/></svg>", false, ""},
      {"a shape from another file",
       head + "<use xlink:href=\"" + dir_.File("other.svg") +
           "#star\"/><circle r=\"5\" opacity=\"0\"/></svg>",
       false,
       "Drawn without what the drawing takes from outside its file (1 reference): <use> \"" +
           dir_.File("other.svg") + "#star\"."},
      {"a gradient mask",
       head + "<linearGradient id=\"g\"/><mask id=\"m\"><rect width=\"9\" height=\"9\" "
              "fill=\"url(#g)\"/></mask><circle r=\"5\" mask=\"url(#m)\"/></svg>",
       false,
       "The drawing's mask \"m\" on <circle> cannot be drawn as it shows: its <rect> is filled "
       "with url(#g) (a gradient or pattern)!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(seen.c_str());
    const CError e = ConvertFileGuarded(ctx_, Write("Drawing.svg", c.svg).c_str(), XAString());
    EXPECT_EQ(e.GetText().Text(), c.result);
    if (e.IsError()) {
      EXPECT_TRUE(ctx_.inputRefused);
      EXPECT_FALSE(plat::PathExists(seen));  // Inkscape never ran
      continue;
    }
    EXPECT_EQ(vztest::FileBytes(seen) == c.svg, c.handedAsItIs);
    EXPECT_EQ(vztest::FileBytes(seen).find("other.svg"), std::string::npos);
  }
}

// A drawing whose export holds no shape is refused in the drawing's words: the metafile is the
// road's own step, not the user's file.
TEST_F(ConvertTest, AnSvgThatDrawsNothingIsRefusedInTheDrawingsWords) {
  // An enhanced metafile of its header and end record alone.
  std::string emf;
  PutLe(emf, 1, 4), PutLe(emf, 88, 4);
  for (uint32_t w : {0u,   0u, 1000u, 1000u, 0u, 0u, 1000u, 1000u, 0x464D4520u, 0x10000u,
                     108u, 2u, 0u,    0u,    0u, 0u, 1000u, 1000u, 10u,         10u})
    PutLe(emf, w, 4);
  PutLe(emf, 14, 4), PutLe(emf, 20, 4), PutLe(emf, 0, 4), PutLe(emf, 16, 4), PutLe(emf, 20, 4);
  const std::string nothing = Write("nothing.emf", emf);
  const std::string program =
      Write("empty-converter", "#!/bin/sh\ncp '" + nothing + "' \"${2#--export-filename=}\"\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  const CError e = ConvertFileGuarded(ctx_, Write("Cut.svg", "<svg").c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(),
               "Nothing to draw: no shape of the drawing gave a point (an empty or cut-short "
               "drawing, text or images only, shapes without stroke or fill, or an omitted "
               "colour)!");
  EXPECT_TRUE(ctx_.inputRefused);
}

TEST_F(ConvertTest, SvgThroughInkscape) {
  if (plat::FindProgram("inkscape").empty()) {
    GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
  }
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());  // Inkscape's own files stay private
  const std::string path = Write(
      "Shapes.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\" viewBox=\"0 0 100 "
      "50\"><rect x=\"10\" y=\"10\" width=\"80\" height=\"30\" fill=\"none\" stroke=\"#ff0000\" "
      "stroke-width=\"2\"/><circle cx=\"50\" cy=\"25\" r=\"10\" fill=\"#00ff00\"/></svg>");
  const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
  EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/Shapes.PIC")));
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  EXPECT_GE(dsp_.Requests()[0].points.size(), 5u);
  // Inkscape itself is handed a name beyond Windows-1252, in a folder beyond ASCII.
  ASSERT_EQ(::mkdir(dir_.File("\u00dcbung").c_str(), 0755), 0);
  std::string name;
  ASSERT_TRUE(
      plat::FromOsPath(Write("\u00dcbung/\u5730\u7403.svg", vztest::FileBytes(path)), name));
  const CError named = ConvertFileGuarded(ctx_, name.c_str(), XAString());
  EXPECT_FALSE(named.IsError()) << named.GetErrorText().Text();
  EXPECT_TRUE(dsp_.WaitForRequests(2));
  // A path of moves alone, beside a frame: Inkscape 1.2's Windows-metafile export crashes on it.
  const CError moves = ConvertFileGuarded(
      ctx_, vztest::CorpusPath("svg/resvg-test-suite/shapes/path/M-M.svg").c_str(), XAString());
  EXPECT_FALSE(moves.IsError()) << moves.GetErrorText().Text();
  EXPECT_TRUE(dsp_.WaitForRequests(3));
  // A drawing cut short, and an empty one: refused in the drawing's words, whatever Inkscape made
  // of them.
  for (const char *text : {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                           "height=\"100\"><path d=\"M10 10 L90",
                           ""}) {
    const CError e = ConvertFileGuarded(ctx_, Write("Cut.svg", text).c_str(), XAString());
    const std::string why = e.GetErrorText().Text();
    EXPECT_NE(why.find("the drawing"), std::string::npos) << why;
    EXPECT_EQ(why.find("metafile"), std::string::npos) << why;
    EXPECT_TRUE(ctx_.inputRefused) << why;
  }
  // An image that points at /dev/zero grew Inkscape without end: it is not followed (nothing
  // outside the file is), the rest converts and the result names it. (A small limit keeps this
  // short should Inkscape ever see it.)
  const InkscapeBounds bounds = SetInkscapeBounds({256u << 20, kInkscapeBounds.wallMs});
  const CError zero = ConvertFileGuarded(
      ctx_,
      Write(
          "Zero.svg",
          "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
          "width=\"100\" height=\"100\"><image width=\"100\" height=\"100\" "
          "xlink:href=\"/dev/zero\"/><path d=\"M10 10 L90 90\" stroke=\"black\"/></svg>")
          .c_str(),
      XAString());
  (void)SetInkscapeBounds(bounds);
  EXPECT_FALSE(zero.IsError()) << zero.GetErrorText().Text();
  EXPECT_NE(std::string(zero.GetInfoText().Text()).find("<image> \"/dev/zero\""),
            std::string::npos);
  ASSERT_TRUE(dsp_.WaitForRequests(4));
  EXPECT_GE(dsp_.Requests()[3].points.size(), 2u);
}

// Inkscape's Windows-metafile export loses parts of drawings that its enhanced-metafile export,
// which the SVG road reads, keeps: it writes a filled path left open as a polyline, which fills
// nothing, so the path loses its closing edge, or all of it without a stroke, and a figure after a
// closed one in the same path loses its fill's outline. The finished picture draws them (its lit
// length, with the lost parts, against the length without them).
TEST_F(ConvertTest, TheSvgRoadKeepsWhatTheWindowsMetafileExportLoses) {
  if (plat::FindProgram("inkscape").empty()) {
    GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
  }
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());  // Inkscape's own files stay private
  const struct {
    const char *what;
    std::string svg;
    double kept, lost;  // the lit length with the part, and without it
  } cases[] = {
      {"closing edge of a filled open path",
       Write("Open.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"><path "
             "d=\"M10 10 L90 10 L90 90\" fill=\"#ff0000\" stroke=\"#000000\"/></svg>"),
       1.6 + 1.6 + 1.6 * std::sqrt(2.0), 3.2},
      {"a filled open path without a stroke",
       Write("Fill.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"><path "
             "d=\"M10 10 L90 10 L90 90\" fill=\"#00ff00\"/></svg>"),
       1.6 + 1.6 + 1.6 * std::sqrt(2.0), 0},
      {"a figure after a closed one",
       vztest::CorpusPath("svg/resvg-test-suite/shapes/path/M-L-Z-L-L.svg"), 11.1, 8.3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.final = LitBox();
    const CError e = ConvertFileGuarded(ctx_, c.svg.c_str(), XAString());
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    // Inkscape's metafile frame is up to a millimetre larger than the page: a little less.
    EXPECT_GT(ctx_.final.length, 0.95 * c.kept);
    EXPECT_LT(ctx_.final.length, 1.05 * c.kept);
    EXPECT_GT(ctx_.final.length, c.lost + 0.5 * (c.kept - c.lost));
  }
}

// Every road opens a file by the system's bytes of its name, whatever language it is in or its
// folder is in: the engine is handed the program's form (escapes for what Windows-1252 lacks).
// The SVG road's converter is a stand-in that fails unless its input exists under that name.
TEST_F(ConvertTest, EveryRoadReadsNamesInAnyLanguage) {
  const std::string program =
      Write("named-converter",
            "#!/bin/sh\n[ -f \"$1\" ] || exit 7\nout=${2#--export-filename=}\n"
            "exec cp \"$VZ_TEST_EMF\" \"$out\"\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  vztest::ScopedEnv emf("VZ_TEST_EMF", Write("square.emf", EmfSquare({})).c_str());
  // The folder and the names in UTF-8 (the literals' encoding here).
  ASSERT_EQ(::mkdir(dir_.File("\u00dcbung").c_str(), 0755), 0);
  const std::string bmp = BmpOf(XStrokes());
  const struct {
    const char *extension;
    std::string bytes;
  } roads[] = {{".dxf", kDxf},
               {".eps", kEps},
               {".bmp", bmp},
               {".png", PngOf(XStrokes())},
               {".svg", "<svg/>"}};
  const char *titles[] = {"Marienk\u00e4fer Gr\u00f6\u00dfe", "\u5730\u7403",
                          "\u0413\u0440\u0443\u0448\u04302", "\u00dcbung/Plain"};
  int converted = 0;
  for (const char *title : titles) {
    for (const auto &road : roads) {
      const std::string os = Write((std::string(title) + road.extension).c_str(), road.bytes);
      std::string name;
      ASSERT_TRUE(plat::FromOsPath(os, name));
      const CError e = ConvertFileGuarded(ctx_, name.c_str(), XAString());
      EXPECT_FALSE(e.IsError()) << os << ": " << e.GetErrorText().Text();
      converted += e.IsError() ? 0 : 1;
    }
  }
  EXPECT_TRUE(dsp_.WaitForRequests(static_cast<size_t>(converted)));
}

TEST_F(ConvertTest, AHungConverterIsStoppedByTheTimeLimit) {
  const std::string program = Write("slow-converter", "#!/bin/sh\nexec sleep 60\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  // The limit runs from before the controller's connection is made: a first conversion makes
  // the connection that the next one takes from the pool, so the limit is the converter's.
  const CError first = ConvertFileGuarded(ctx_, Write("First.dxf", kDxf).c_str(), XAString());
  ASSERT_FALSE(first.IsError()) << first.GetErrorText().Text();
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  const size_t before = dsp_.RequestCount();
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 0.5;
  const CError e = ConvertFileGuarded(ctx_, Write("Any.svg", "<svg/>").c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(), "Time limit reached!");
  EXPECT_FALSE(ctx_.inputRefused);
  EXPECT_EQ(dsp_.RequestCount(), before);
}

// What the Inkscape stand-in's run is stopped by in InkscapeIsBoundedAndLeavesNothingBehind: the
// injected clock acts on the stand-in's log, so that every step waits on a state, not on time.
enum class Stopper { kNone, kWallClock, kAbort, kDataLimit };
struct StandinWatch {
  std::string log;
  std::string go;
  Stopper stopper = Stopper::kNone;
  LCvtCtx *ctx = nullptr;
  int64_t now = 0;
  bool sawFull = false;
};
StandinWatch watch;

int64_t WatchingClock() {
  switch (watch.stopper) {
    case Stopper::kWallClock:
      // Time passes by leaps once the grandchild runs: the bound is reached on the next look.
      if (vztest::CountStandin(watch.log, "grandchild") > 0) watch.now += int64_t{1} << 40;
      break;
    case Stopper::kAbort:
      if (vztest::CountStandin(watch.log, "grandchild") > 0) watch.ctx->abortFlag = true;
      break;
    case Stopper::kDataLimit:
      // The stand-in holds at its peak until the go: a poll of the converter between this look
      // and the one that saw it full has read the peak.
      if (watch.sawFull) vztest::PutFile(watch.go);
      watch.sawFull = vztest::CountStandin(watch.log, "full") > 0;
      break;
    case Stopper::kNone:
      break;
  }
  return watch.now;
}

// Inkscape runs under a data limit and a wall-clock bound of its own, with the conversion's time
// limit off: a run stopped by them is not asked again as an enhanced metafile. Whatever ends the
// run (a bound, the user's abort, Inkscape's own exit), Inkscape and what it started end with it.
TEST_F(ConvertTest, InkscapeIsBoundedAndLeavesNothingBehind) {
  const std::string program = VZ_CHILD_STANDIN;
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  watch.log = dir_.File("processes.txt");
  watch.go = dir_.File("go");
  watch.ctx = &ctx_;
  vztest::ScopedEnv log("VZ_STANDIN_LOG", watch.log.c_str());
  vztest::ScopedEnv go("VZ_STANDIN_GO", watch.go.c_str());
  const InkscapeBounds bounds = SetInkscapeBounds({64u << 20, kInkscapeBounds.wallMs});
  const InkscapeClock clock = SetInkscapeClock(&WatchingClock);
  const std::string svg = Write("Hostile.svg", "<svg/>");
  ctx_.o_time_limit_en = false;
  const struct {
    const char *plan;
    Stopper stopper;
    const char *message;
    bool refused;  // the drawing's own failure
  } cases[] = {
      {"grandchild,sleep", Stopper::kWallClock,
       "Inkscape did not finish within 120 s and was stopped!", false},
      {"grandchild,sleep", Stopper::kAbort, "Aborted!", false},
      {"grow", Stopper::kDataLimit,
       "Inkscape ran out of memory at its limit of 64 MB (ended by signal 5)!", false},
      {"grandchild", Stopper::kNone,
       "Inkscape could not read the drawing (it exported nothing of it)!", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.plan);
    std::remove(watch.log.c_str());
    std::remove(watch.go.c_str());
    watch.stopper = c.stopper;
    watch.sawFull = false;
    ctx_.abortFlag = false;
    vztest::ScopedEnv plan("VZ_STANDIN_PLAN", c.plan);
    const CError e = ConvertFileGuarded(ctx_, svg.c_str(), XAString());
    EXPECT_STREQ(e.GetErrorText().Text(), c.message);
    EXPECT_EQ(ctx_.inputRefused, c.refused);
    EXPECT_EQ(vztest::CountStandin(watch.log, "run"), 1u);
    EXPECT_TRUE(vztest::WaitFor([&] { return vztest::StandinProcessesEnded(watch.log); }));
  }
  // Under a ceiling above the budget's memory for the drawing's size, the budget binds Inkscape,
  // and its refusal is the budget's, naming Inkscape: the drawing's own verdict.
  (void)SetInkscapeBounds({uint64_t{4} << 30, kInkscapeBounds.wallMs});
  {
    std::remove(watch.log.c_str());
    std::remove(watch.go.c_str());
    watch.stopper = Stopper::kDataLimit;
    watch.sawFull = false;
    vztest::ScopedEnv plan("VZ_STANDIN_PLAN", "grow");
    const CError e = ConvertFileGuarded(ctx_, svg.c_str(), XAString());
    EXPECT_STREQ(e.GetErrorText().Text(),
                 "The drawing is too complex to convert: Inkscape would take more than the "
                 "268,441,600 bytes of memory a file of 6 bytes allows for its conversion!");
    EXPECT_TRUE(ctx_.inputRefused);
    EXPECT_TRUE(vztest::WaitFor([&] { return vztest::StandinProcessesEnded(watch.log); }));
  }
  ctx_.abortFlag = false;
  (void)SetInkscapeClock(clock);
  (void)SetInkscapeBounds(bounds);
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// A name that is no regular file is refused with what it is before a reader or Inkscape opens
// it: a named pipe would block the opener, a device never end.
TEST_F(ConvertTest, NamesThatAreNoRegularFilesAreRefused) {
  const std::string program = VZ_CHILD_STANDIN;
  const std::string runs = dir_.File("processes.txt");
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  vztest::ScopedEnv log("VZ_STANDIN_LOG", runs.c_str());
  const std::string pipe = dir_.File("Pipe.svg");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(pipe.c_str(), dir_.File("Pipe.dxf").c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.File("Folder.png").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir_.File("gone").c_str(), dir_.File("Dangling.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", dir_.File("Random.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir_.File("Zero.emf").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketName = dir_.File("Socket.eps");
  ASSERT_LT(socketName.size(), sizeof address.sun_path);
  std::copy(socketName.begin(), socketName.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  const struct {
    const char *name;
    const char *what;
    bool refused;  // the input's own failure, not tried again
  } cases[] = {
      {"Pipe.svg", "a named pipe (FIFO)", true},
      {"Pipe.dxf", "a symbolic link to a named pipe (FIFO)", true},
      {"Folder.png", "a folder", true},
      {"Dangling.png", "a symbolic link to nothing (its target does not exist)", false},
      {"Random.bmp", "a symbolic link to a character device", true},
      {"Zero.emf", "a symbolic link to a character device", true},
      {"Socket.eps", "a socket", true},
  };
  for (const auto &c : cases) {
    const std::string path = dir_.File(c.name);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_EQ(e.GetErrorText().Text(), "Not a regular file: \"" + path + "\" is " + c.what + "!");
    EXPECT_EQ(ctx_.inputRefused, c.refused) << c.name;
  }
  ::close(sock);
  EXPECT_FALSE(plat::PathExists(runs));  // Inkscape never ran
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// A drawing of the corpora exported by Inkscape into the vector formats the engine reads; its EPS
// export (written by cairo) is refused with the reason. (Its DXF export runs a script extension
// that fails without a display here; the DXF corpus holds R12 files of other writers.)
TEST_F(ConvertTest, InkscapeExportsOfRealDrawingsConvert) {
  if (plat::FindProgram("inkscape").empty()) {
    GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
  }
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());
  const std::string svg = vztest::CorpusPath("svg/openlase/openlase-logo.svg");
  for (const char *format : {"eps", "emf", "wmf"}) {
    const std::string out = dir_.File(std::string("Logo_") + format + "." + format);
    plat::ChildProcess inkscape;
    const std::string program = plat::FindProgram("inkscape");
    const std::vector<std::string> argv = {program, svg, "--export-filename=" + out};
    ASSERT_TRUE(inkscape.Start(program, argv));
    while (!inkscape.Wait(1000)) {
    }
    ASSERT_TRUE(plat::PathExists(out)) << format;
    const CError e = ConvertFileGuarded(ctx_, out.c_str(), XAString());
    if (std::string(format) == "eps") {
      EXPECT_NE(std::string(e.GetErrorText().Text()).find("EPS files written by cairo"),
                std::string::npos)
          << e.GetErrorText().Text();
    } else {
      EXPECT_FALSE(e.IsError()) << format << ": " << e.GetErrorText().Text();
    }
  }
}

using vztest::FloatWord;

// A placeable Windows metafile (box 0, 0, 1000, 1000 at 1000 units an inch) of a red rectangle
// from 100 to 900, after the records given (function, parameters).
std::string WmfSquare(const std::vector<std::pair<uint16_t, std::vector<int16_t>>> &records) {
  auto all = records;
  for (const auto &r : vztest::WmfRedPen()) all.push_back(r);
  all.push_back({0x041B, {900, 900, 100, 100}});  // RECTANGLE
  return vztest::PlaceableWmf(all);
}

// A box or a transform that leaves nothing of a drawing in the frame, or a mapping a device
// context refuses, never makes a success that a laser cannot show: the drawing is placed by its
// own extent, or refused with what collapsed. Each conversion that succeeds draws inside the
// frame and more than a dot; each refusal names its cause and writes nothing.
TEST_F(ConvertTest, NoSuccessIsADotOrOutsideTheFrame) {
  const auto eps = [](const std::string &header, const std::string &body) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n" + header + "%%EndSetup\n" + body + "%%EOF\n";
  };
  const std::string square = "1 0 0 XA 10 10 m 90 10 L 90 90 L 10 90 L 10 10 L S\n";
  std::string grown;
  for (int i = 0; i < 35000; ++i) grown += "1.0001 1.0001 scale\n";
  const uint32_t zero = FloatWord(0), one = FloatWord(1), tiny = FloatWord(1e-30f);
  const char *pointText =
      "Nothing to draw but a point: every line of the drawing falls on one point (x %s, y %s) once "
      "it is placed; %s!";
  const auto point = [&](const char *x, const char *y, const char *cause) {
    char text[512];
    std::snprintf(text, sizeof text, pointText, x, y, cause);
    return std::string(text);
  };
  const char *metafileCause =
      "the metafile's mapping (window, viewport or world transform) shrinks it to nothing";
  const struct Case {
    const char *name;
    std::string bytes;
    std::string error;  // empty: converts inside the frame
  } cases[] = {
      // A singular world transform is refused as a device context refuses it: the square is drawn
      // as without it.
      {"ZeroWorld.emf", EmfSquare({{35, {zero, zero, zero, zero, zero, zero}}}), ""},
      {"FlatWorld.emf", EmfSquare({{35, {one, zero, zero, zero, zero, zero}}}), ""},
      {"ZeroTimesWorld.emf", EmfSquare({{36, {zero, zero, zero, zero, zero, zero, 2}}}), ""},
      // An invertible transform that still shrinks the square onto one point of the frame.
      {"TinyWorld.emf", EmfSquare({{35, {tiny, zero, zero, tiny, zero, zero}}}),
       point("-0.998", "0.998", metafileCause)},
      // The window moved far off the square: nothing of it lies in the frame.
      {"FarWindow.emf", EmfSquare({{10, {100000, 100000}}}), ""},
      {"PointBox.eps", eps("%%BoundingBox: 50 50 50 50\n", square), ""},
      {"Grown.eps", eps("%%BoundingBox: 0 0 100 100\n", grown + square), ""},
      {"Shrunk.eps", eps("%%BoundingBox: 0 0 100 100\n", "1e-300 1e-300 scale\n" + square),
       point("-0.9804", "-0.9804", "the page's transform (\"scale\") shrinks it to nothing")},
      {"Window.wmf", WmfSquare({{0x020C, {-32768, -32768}}}), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    const std::string title = std::string(c.name).substr(0, std::string(c.name).find('.'));
    const std::string pic = dir_.File("Show.CATL/" + title + ".PIC");
    ctx_.final = LitBox();
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_EQ(std::string(e.GetErrorText().Text()), c.error);
    EXPECT_EQ(ctx_.inputRefused, !c.error.empty());
    EXPECT_EQ(plat::PathExists(pic), c.error.empty());
    if (!c.error.empty()) continue;
    const LitBox &b = ctx_.final;
    EXPECT_GT(b.moves, 3);
    EXPECT_GE(b.box[0], -1.0);
    EXPECT_LE(b.box[1], 1.0);
    EXPECT_GE(b.box[2], -1.0);
    EXPECT_LE(b.box[3], 1.0);
    EXPECT_GT(std::max(b.Width(), b.Height()), 1.0);
  }
  // A metafile whose first record is no header is damaged: refused, nothing written.
  const CError headless = ConvertFileGuarded(
      ctx_,
      vztest::CorpusPath("emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215428.emf").c_str(),
      XAString());
  EXPECT_NE(std::string(headless.GetErrorText().Text()).find("header is damaged"),
            std::string::npos)
      << headless.GetErrorText().Text();
  EXPECT_TRUE(ctx_.inputRefused);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/bad_corrupted_2014-12-02-215428.PIC")));
}

// An SVG's viewBox, width and height place the drawing on the page Inkscape exports: a page that
// leaves nothing of it in the frame gives way to the drawing's extent, and one that collapses it
// onto a point is refused in the drawing's words. Inkscape's export of the 1e30 page varies from
// run to run (the square outside the frame, or a millionth of it inside): either way the result
// is a square in the frame or a refusal that says why, never a dot or a picture outside.
TEST_F(ConvertTest, SvgPagesThatLeaveNothingInTheFrame) {
  if (plat::FindProgram("inkscape").empty()) {
    GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
  }
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());  // Inkscape's own files stay private
  const auto svg = [](const char *size) {
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + size +
           "><rect x=\"10\" y=\"10\" width=\"80\" height=\"80\" fill=\"none\" "
           "stroke=\"#ff0000\"/></svg>";
  };
  const std::string point =
      "Nothing to draw but a point: every line of the drawing falls on one point (";
  const std::string tooSmall = "Nothing left to draw: the drawing is ";
  const struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> refusals;  // the beginnings of the refusals allowed
    bool converts;                      // converting is allowed
  } cases[] = {
      {"Tiny.svg", svg("viewBox=\"0 0 1e-30 1e-30\""), {}, true},
      {"Huge.svg", svg("viewBox=\"0 0 1e30 1e30\""), {tooSmall}, true},
      {"Wide.svg", svg("width=\"1e30\" height=\"1e30\" viewBox=\"0 0 100 100\""), {point}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.final = LitBox();
    const CError e = ConvertFileGuarded(ctx_, Write(c.name, c.bytes).c_str(), XAString());
    const std::string why = e.GetErrorText().Text();
    if (e.IsError()) {
      EXPECT_TRUE(std::any_of(c.refusals.begin(), c.refusals.end(), [&](const std::string &r) {
        return why.rfind(r, 0) == 0;
      })) << why;
      if (why.rfind(point, 0) == 0) {
        EXPECT_NE(why.find("its viewBox, width and height"), std::string::npos) << why;
      }
      EXPECT_TRUE(ctx_.inputRefused);
      continue;
    }
    EXPECT_TRUE(c.converts);
    const LitBox &b = ctx_.final;
    EXPECT_GT(b.moves, 3);
    EXPECT_LE(std::max({-b.box[0], b.box[1], -b.box[2], b.box[3]}), 1.0);
    EXPECT_GT(std::max(b.Width(), b.Height()), 1.0);
  }
}

// A refused file never replaces the picture the catalog holds under its name: the good square is
// kept, byte for byte, when the same name's next file collapses to a point or is damaged.
TEST_F(ConvertTest, ARefusedFileKeepsThePictureOfItsName) {
  const std::string path = dir_.File("Keep.emf");
  const std::string pic = dir_.File("Show.CATL/Keep.PIC");
  vztest::PutFile(path, EmfSquare({}));
  const CError good = ConvertFileGuarded(ctx_, path.c_str(), XAString());
  ASSERT_FALSE(good.IsError()) << good.GetErrorText().Text();
  const std::string kept = vztest::FileBytes(pic);
  ASSERT_GT(kept.size(), 100u);
  const uint32_t zero = FloatWord(0), tiny = FloatWord(1e-30f);
  std::string damaged = EmfSquare({});
  std::memset(damaged.data() + 92 + 4, 0, 4);  // the white pen's record: size 0
  for (const std::string &bytes :
       {EmfSquare({{35, {tiny, zero, zero, tiny, zero, zero}}}), damaged}) {
    vztest::PutFile(path, bytes);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_TRUE(e.IsError()) << bytes.size();
    EXPECT_EQ(vztest::FileBytes(pic), kept) << e.GetErrorText().Text();
  }
}

}  // namespace file_convert_test
}  // namespace
