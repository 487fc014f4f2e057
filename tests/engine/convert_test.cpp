// Conversions from end to end through the engine, with the controller stand-in on loopback: the
// files become ".PIC" pictures in a catalog folder and frames at the controller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "engine/svgroad.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "platform/posix/child_process.h"
#include "platform/posix/dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {

class ReadyCtx : public LCvtCtx, public LCvtCtxConversionReadyCallbackInterface {
 public:
  void OnConversionReady(CError &) override { ++ready; }
  void OnExtent(double, double, double, double, double, double) override {
    if (throwOnExtent) throw std::runtime_error("hook");
  }
  int ready = 0;
  bool throwOnExtent = false;
};

// Steps of the pipeline that another part of the program provides are not run here.
void UseAvailableSteps(LCvtCtx &c) {
  c.o_hidden_line = false;
  c.o_overlap_removal = false;
  c.o_recombine = false;
  c.o_recombine2 = false;
  c.o_check_grp = false;
  c.o_reshuffle_pic = false;
  c.o_optimize_blanking = false;
  c.o_animation_korrelation = false;
  c.o_sort_to_ref = false;
}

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
    UseAvailableSteps(ctx_);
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

}  // namespace

TEST_F(ConvertTest, DxfAndEpsBecomePicturesAndFrames) {
  for (const auto &[name, text] : {std::pair{"Lines.dxf", kDxf}, std::pair{"Square.eps", kEps}}) {
    const std::string path = Write(name, text);
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << name << ": " << e.GetErrorText().Text();
    const std::string title = std::string(name).substr(0, std::string(name).find('.'));
    EXPECT_TRUE(plat::PathExists(dir_.File("Show.CATL/" + title + ".PIC"))) << name;
  }
  ASSERT_TRUE(dsp_.WaitForRequests(2));
  EXPECT_GE(dsp_.Requests()[0].points.size(), 3u);
  EXPECT_EQ(ctx_.ready, 2);
}

TEST_F(ConvertTest, EmptyIllustratorJobAndMessages) {
  // A blank as job data: an empty picture, and no error.
  CError e = ConvertFileGuarded(ctx_, "Dummy.AI", XAString(" "));
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
  ctx_.throwOnExtent = true;
  e = ConvertFileGuarded(ctx_, "Job.dxf", XAString(kDxf));
  EXPECT_STREQ(e.GetErrorText().Text(), "Exception!");
  EXPECT_EQ(ctx_.ready, 2);
  ctx_.throwOnExtent = false;
  e = ConvertFileGuarded(ctx_, "Bad.dxf", XAString("0\nSECTION\n2\nHEADER\n0\nENDSEC\n"));
  EXPECT_STREQ(e.GetErrorText().Text(), "No ENTITIES section!");
  e = ConvertFileGuarded(ctx_, "Picture.bmp", XAString());
  EXPECT_TRUE(e.IsError());
}

TEST_F(ConvertTest, TimeLimitStopsALongConversion) {
  std::string text = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n";
  for (int i = 0; i < 400000; ++i)
    text += "0\nVERTEX\n10\n" + std::to_string(i % 997) + "\n20\n1\n";
  text += "0\nSEQEND\n0\nENDSEC\n";
  const std::string path = Write("Long.dxf", text);
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 0.01;
  (void)ConvertFileGuarded(ctx_, path.c_str(), XAString());
  EXPECT_TRUE(ctx_.abortFlag);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Long.PIC")));
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

TEST_F(ConvertTest, MissingInkscapeIsReported) {
  vztest::ScopedEnv program(kInkscapeVariable, dir_.File("no-such-program").c_str());
  const CError e = ConvertFileGuarded(ctx_, dir_.File("Drawing.svg").c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(), "Cannot find Inkscape!");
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
}

TEST_F(ConvertTest, AHungConverterIsStoppedByTheTimeLimit) {
  const std::string program = Write("slow-converter", "#!/bin/sh\nexec sleep 60\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  vztest::ScopedEnv converter(kInkscapeVariable, program.c_str());
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 0.05;
  const CError e = ConvertFileGuarded(ctx_, Write("Any.svg", "<svg/>").c_str(), XAString());
  EXPECT_STREQ(e.GetErrorText().Text(), "Aborted!");
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// A drawing of the corpora exported by Inkscape into the vector formats the engine reads. (Its DXF
// export runs a script extension that fails without a display here; the DXF corpus holds R12
// files of other writers.)
TEST_F(ConvertTest, InkscapeExportsOfRealDrawingsConvert) {
  if (plat::FindProgram("inkscape").empty()) {
    GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
  }
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());
  const char *override = std::getenv("VZ_CORPORA_DIR");
  const std::string svg = (override ? std::string(override) : vztest::CorpusPath("")) +
                          "/svg/openlase/openlase-logo.svg";
  for (const char *format : {"eps", "emf", "wmf"}) {
    const std::string out = dir_.File(std::string("Logo_") + format + "." + format);
    plat::ChildProcess inkscape;
    const std::string program = plat::FindProgram("inkscape");
    const std::vector<std::string> argv = {program, svg, "--export-filename=" + out};
    ASSERT_TRUE(inkscape.Start(program, argv));
    while (!inkscape.Poll()) plat::PollPause();
    ASSERT_TRUE(plat::PathExists(out)) << format;
    const CError e = ConvertFileGuarded(ctx_, out.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << format << ": " << e.GetErrorText().Text();
  }
}
