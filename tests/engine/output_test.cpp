// The output of a processed picture on a real engine, with a stand-in controller on loopback:
// what the controller receives, the ".PIC" file in the catalog folder, and the paths where
// nothing may be sent or written.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/dsplinkproto.h"
#include "controller/lqzdspdll.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "platform/posix/dir.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_output_test {

// Runs the engine's output step against a simulated controller and compares three records: the
// requests it logged, the files on disk, and what the context was told. The fixture leaves local
// write and live display off, so each test sets its options first and only then builds an
// LDxfParser, whose constructor already connects and may set the error. Points go into the
// engine's picture next, and WriteOutput sends, writes and reports. Engines built on the same
// context share its error, abort flag and counters, so these carry over from one run to the next
// within a test.
constexpr uint32_t Host(uint8_t n) {
  return 0x7F000000u | n;
}

// A context that counts the final pictures and the written-file reports.
class RecordingCtx : public LCvtCtx, public LCvtCtxWrittenInterface {
 public:
  bool WantsPicture(int stage) override { return stage == kStageFinal; }
  void OnPicture(int stage, LPic &) override {
    if (stage == kStageFinal) ++finalPictures;
  }
  // The name is kept exactly as reported, so a test can see that it lacks the catalog and picture
  // extensions.
  void WriteAni(const char *fileName, LCvtCtx &) override { written.push_back(fileName); }

  int finalPictures = 0;
  std::vector<std::string> written;
};

// A file that cannot be opened yields an empty vector, not an error. Two missing files would
// therefore compare equal, which is why the tests also check that the file exists or has content.
std::vector<char> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Three red points at x = 0, 0.25 and 0.5. The 250 set at the end is the value the controller
// later reports as the request's extra field.
void AddPoints(LPic &pic) {
  for (int i = 0; i < 3; ++i) {
    LPicPoint p;
    p.x = 0.25 * i;
    p.y = -0.5;
    p.color.Set(255, 0, 0);
    pic.AddPoint(p);
  }
  pic.outputPoints = 250;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dspsim::UseLoopbackNetwork();
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Output", 101)));
    LQZDspDll link;
    // Start returning does not mean the link has found the controller yet. Polling by address
    // until it answers keeps the later lookup by the name "Output" from racing with discovery.
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp("127.0.0.101", a, n);
    }));
    ctx_.o_dsp_addr_or_name = "Output";
    ctx_.o_local_write = false;
    ctx_.o_dsp_display = false;
    // No extension here: the engine adds ".CATL" itself, so Frame1 ends up in
    // Show.CATL/Frame1.PIC.
    ctx_.o_dest_dir = dir_.File("Show").c_str();
    ctx_.writtenInterface = &ctx_;
  }

  // Members are destroyed in reverse order: the context goes first, then the controller, and the
  // folder last.
  vztest::TempDir dir_;
  dspsim::Controller dsp_;
  RecordingCtx ctx_;
};

// A picture that cannot be written is named, and so is what is in its way.
TEST_F(OutputTest, APictureThatCannotBeWrittenIsNamedWithTheCause) {
  namespace fs = std::filesystem;
  const std::string catalog = dir_.File("Show.CATL"), picture = dir_.File("Show.CATL/Frame1.PIC");
  struct Case {
    const char *label;
    std::function<void()> setUp;
    int fault;  // an errno value the making of the picture's file fails with, or 0
    std::string cause;
  };
  const Case cases[] = {
      {"a file where the catalog folder belongs", [&] { vztest::PutFile(catalog, "not a folder"); },
       0, "'" + catalog + "' is a file, not a folder."},
      {"a folder where the picture belongs", [&] { fs::create_directories(picture); }, 0,
       "'" + picture + "' is a folder."},
      {"a read-only medium", [&] { fs::create_directories(catalog); }, EROFS,
       "'" + catalog + "' is on a read-only medium."},
  };
  ctx_.o_local_write = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Clears whatever the previous case left, file or folder alike; a path that does not exist is
    // no error.
    fs::remove_all(catalog);
    c.setUp();
    // The context outlives each engine, so the error of the previous case would otherwise fail the
    // check after the constructor.
    ctx_.error = CError();
    LDxfParser engine(&ctx_, nullptr);
    ASSERT_FALSE(ctx_.error.IsError()) << ctx_.error.GetErrorText().Text();
    AddPoints(engine.pic);
    {
      // The inner block ends the fault right after WriteOutput, before the next case creates its
      // own files. The pointer stays empty for the cases that need no fault.
      std::unique_ptr<vztest::ScopedFault> fault;
      if (c.fault != 0) {
        fault = std::make_unique<vztest::ScopedFault>(plat::FaultPoint::kCreateFile, c.fault,
                                                      "Show.CATL");
      }
      EXPECT_FALSE(engine.WriteOutput("Frame1"));
    }
    EXPECT_STREQ(ctx_.error.GetErrorText().Text(),
                 ("Cannot write the picture '" + picture + "'!\n" + c.cause).c_str());
  }
}

// A link in the picture's place is replaced by the picture, never written through: the file (or
// folder) it named keeps what it held. A plain file there is replaced as before.
TEST_F(OutputTest, ALinkInThePicturesPlaceIsReplacedNotWrittenThrough) {
  namespace fs = std::filesystem;
  const std::string catalog = dir_.File("Show.CATL"), picture = dir_.File("Show.CATL/Frame1.PIC");
  // Both lie outside the catalog, so a change to either means that the output followed a link.
  const std::string important = dir_.File("important.txt"), folder = dir_.File("folder");
  ctx_.o_local_write = true;
  // Each call uses a new engine with the same points, so the bytes must match from run to run. The
  // read follows links, hence the separate check of the file's type below.
  const auto write = [&] {
    ctx_.error = CError();
    LDxfParser engine(&ctx_, nullptr);
    AddPoints(engine.pic);
    EXPECT_TRUE(engine.WriteOutput("Frame1")) << ctx_.error.GetErrorText().Text();
    return ReadFile(picture);
  };
  fs::create_directories(catalog);
  // The reference comes from a catalog with nothing in the way. It must not be empty, or a later
  // failed read would match it.
  const std::vector<char> expected = write();
  ASSERT_FALSE(expected.empty());
  fs::create_directories(folder);
  struct Case {
    const char *label;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {"a plain file", [&] { vztest::PutFile(picture, "old picture"); }},
      {"a link to a file outside the catalog", [&] { fs::create_symlink(important, picture); }},
      {"a link to a folder", [&] { fs::create_symlink(folder, picture); }},
      {"a link to nothing", [&] { fs::create_symlink(dir_.File("none.txt"), picture); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    vztest::PutFile(important, "keep me");
    // Removes a link itself, not its target. The path has to be free because create_symlink fails
    // on an existing one.
    fs::remove(picture);
    c.setUp();
    EXPECT_EQ(write(), expected);
    // symlink_status looks at the entry itself; a plain status would follow a surviving link to
    // important.txt and report a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(picture)));
    EXPECT_EQ(vztest::FileBytes(important), "keep me");
    EXPECT_TRUE(fs::is_empty(folder));
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir_.File("none.txt")));
  }
}

TEST_F(OutputTest, LocalWriteSendsTheFrameFirstThenWritesTheCatalogFile) {
  ctx_.o_local_write = true;
  LDxfParser engine(&ctx_, nullptr);
  ASSERT_FALSE(ctx_.error.IsError()) << ctx_.error.GetErrorText().Text();
  // The name is already resolved to its address here, before any output: the constructor made the
  // connection.
  EXPECT_STREQ(ctx_.dspDisplayName.Text(), "Output (127.0.0.101)");
  AddPoints(engine.pic);
  ASSERT_TRUE(engine.WriteOutput("Frame1"));

  ASSERT_TRUE(dsp_.WaitForRequests(1));
  const dspsim::Request r = dsp_.Requests()[0];
  EXPECT_EQ(r.command, 12);
  EXPECT_EQ(r.time, 3000);
  EXPECT_EQ(r.mode, 2);
  EXPECT_EQ(r.extra, 250u);
  EXPECT_EQ(r.points.size(), 3u);
  EXPECT_FALSE(r.display);
  EXPECT_FALSE(r.editor);
  EXPECT_FALSE(r.memory);
  // The names sent come from o_dsp_cat_name and o_dsp_pic_name, which are unset here; the file's
  // own folder and name are not used for them.
  EXPECT_EQ(r.catalog, "");
  EXPECT_EQ(r.picture, "");

  const std::string file = dir_.File("Show.CATL/Frame1.PIC");
  ASSERT_TRUE(plat::PathExists(file));
  const std::string reference = dir_.File("reference.PIC");
  // The second argument is false because this run sends no colour values; the override test below
  // passes true.
  ASSERT_FALSE(engine.pic.SavePic(reference.c_str(), false).IsError());
  EXPECT_EQ(ReadFile(file), ReadFile(reference));
  EXPECT_EQ(ctx_.written, std::vector<std::string>{dir_.File("Show/Frame1")});
  EXPECT_EQ(ctx_.finalPictures, 1);
}

TEST_F(OutputTest, OverrideColoursAndNames) {
  ctx_.o_local_write = true;
  ctx_.o_dsp_toval = true;
  ctx_.o_color_hsv = true;
  ctx_.o_override_display_points = 777;
  ctx_.o_dsp_cat_name = "CAT";
  ctx_.o_dsp_pic_name = "PIC";
  // A folder that already ends in ".catl", in lower case too, is taken as it is, with no second
  // extension added.
  ctx_.o_dest_dir = dir_.File("Mine.catl").c_str();
  LDxfParser engine(&ctx_, nullptr);
  AddPoints(engine.pic);
  // An empty name falls back to "Default".
  ASSERT_TRUE(engine.WriteOutput(""));
  // The override applies to the output only: the request and the file carry 777 while the engine's
  // picture keeps 250.
  EXPECT_EQ(engine.pic.outputPoints, 250);
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  const dspsim::Request r = dsp_.Requests()[0];
  EXPECT_EQ(r.extra, 777u);
  EXPECT_EQ(r.colors.size(), 3u);
  EXPECT_TRUE(r.editor);
  EXPECT_EQ(r.catalog, "CAT");
  EXPECT_EQ(r.picture, "PIC");
  EXPECT_TRUE(plat::PathExists(dir_.File("Mine.catl/Default.PIC")));
  EXPECT_FALSE(plat::PathExists(dir_.File("Mine.catl.CATL")));
  // The file holds the records sent: the colours and the overriding point count go along.
  LPic expected;
  expected.Assign(engine.pic);
  expected.outputPoints = 777;
  const std::string reference = dir_.File("reference.PIC");
  ASSERT_FALSE(expected.SavePic(reference.c_str(), true).IsError());
  EXPECT_EQ(ReadFile(dir_.File("Mine.catl/Default.PIC")), ReadFile(reference));
}

TEST_F(OutputTest, NothingIsSentOrWrittenWithoutAControllerOrAfterAnAbort) {
  ctx_.o_local_write = true;
  {
    RecordingCtx ctx;
    // No controller was started at this address, so the constructor fails to connect and
    // WriteOutput has nothing to send to.
    ctx.o_dsp_addr_or_name = "127.0.0.109";
    ctx.o_dest_dir = dir_.File("Gone").c_str();
    LDxfParser engine(&ctx, nullptr);
    EXPECT_STREQ(ctx.error.GetErrorText().Text(),
                 "Cannot connect to DSP \"127.0.0.109\"!\nError code: 1010\n");
    AddPoints(engine.pic);
    EXPECT_FALSE(engine.WriteOutput("Frame"));
    EXPECT_FALSE(plat::PathExists(dir_.File("Gone.CATL/Frame.PIC")));
    EXPECT_EQ(ctx.finalPictures, 0);
  }
  {
    LDxfParser engine(&ctx_, nullptr);
    AddPoints(engine.pic);
    // Set after the engine has connected, so that it is WriteOutput that has to notice the abort.
    ctx_.abortFlag = true;
    EXPECT_FALSE(engine.WriteOutput("Frame"));
    EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Frame.PIC")));
    EXPECT_EQ(ctx_.finalPictures, 0);
    EXPECT_TRUE(ctx_.written.empty());
  }
  // The fixture's controller ran through both blocks, so zero covers both engines.
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// A stop request (the time limit, the user's abort, the program's end) cuts a controller that
// holds its answer off at once, in the engine's connect as in a frame transfer. The link keeps its
// real times: a transfer left to time out would report a timeout instead.
TEST_F(OutputTest, AStopCutsAControllerThatHoldsItsAnswerOff) {
  dspsim::Controller stalled;
  dspsim::Options options = dspsim::LoopbackOptions("Stalled", 102);
  // The controller can still be found, as the wait below shows, but a connect to it gets no
  // answer.
  options.stallHandshake = true;
  ASSERT_TRUE(stalled.Start(options));
  LQZDspDll link;
  ASSERT_TRUE(dspsim::WaitUntil([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp("127.0.0.102", a, n);
  }));

  {
    // The time limit runs from the start, during the connect too.
    RecordingCtx ctx;
    ctx.o_dsp_addr_or_name = "127.0.0.102";
    ctx.o_time_limit_en = true;
    ctx.o_time_limit = 0.2;
    LDxfParser engine(&ctx, nullptr);
    // The expired limit raises the same flag as an abort by the user, and the constructor returns
    // instead of waiting on.
    EXPECT_TRUE(ctx.abortFlag);
    EXPECT_NE(ctx.error.GetErrorText().Find("Connection Aborted!"), -1)
        << ctx.error.GetErrorText().Text();
  }
  {
    ctx_.o_local_write = true;
    dsp_.Script({dspsim::Action::Kind::Hold});
    LDxfParser engine(&ctx_, nullptr);
    ASSERT_FALSE(ctx_.error.IsError()) << ctx_.error.GetErrorText().Text();
    AddPoints(engine.pic);
    // WriteOutput blocks this thread, so another one has to stop it. Waiting for the request first
    // places the abort in the middle of the transfer; an earlier one would repeat the case tested
    // above.
    std::thread stop([&] {
      EXPECT_TRUE(dsp_.WaitForRequests(1));
      ctx_.RequestAbort();
    });
    EXPECT_FALSE(engine.WriteOutput("Frame"));
    // Must come before the block ends: destroying a thread that is still joinable terminates the
    // program.
    stop.join();
    EXPECT_STREQ(ctx_.error.GetErrorText().Text(), "Connection Aborted!");
    EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Frame.PIC")));
  }
  dsp_.ReleaseHeld();
}

TEST_F(OutputTest, RefusedFrameWritesNoFile) {
  ctx_.o_local_write = true;
  dsp_.Script({dspsim::Action::Kind::Error, "Memory full", 3});
  LDxfParser engine(&ctx_, nullptr);
  AddPoints(engine.pic);
  EXPECT_FALSE(engine.WriteOutput("Frame"));
  EXPECT_STREQ(ctx_.error.GetErrorText().Text(), "Memory full");
  // The file depends on the controller's acceptance: a refused frame leaves nothing in the
  // catalog.
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Frame.PIC")));
}

TEST_F(OutputTest, LiveDisplayAndNoOutput) {
  {
    LDxfParser engine(&ctx_, nullptr);
    AddPoints(engine.pic);
    EXPECT_TRUE(engine.WriteOutput("Frame"));  // no flag: nothing sent, the picture delivered
    EXPECT_EQ(ctx_.finalPictures, 1);
  }
  ctx_.o_dsp_display = true;
  LDxfParser engine(&ctx_, nullptr);
  AddPoints(engine.pic);
  EXPECT_TRUE(engine.WriteOutput("Frame"));
  // One from the engine above and one from this engine, as both report to the same context.
  EXPECT_EQ(ctx_.finalPictures, 2);
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  // The first request on record is the live one, which also shows that the engine without flags
  // sent nothing.
  const dspsim::Request r = dsp_.Requests()[0];
  EXPECT_TRUE(r.display);
  EXPECT_FALSE(r.editor);
  EXPECT_FALSE(r.memory);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL")));
}

}  // namespace file_output_test
}  // namespace
