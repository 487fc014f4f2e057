// The converter list with the real engine: the request context a row fills, and files named on
// their own converted by the worker into pictures in the row's catalog folder, with the
// controller stand-in on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "app/engine/vedidoz_cvtctx.h"
#include "app/vedidoz_app.h"
#include "controller/lqzdspdll.h"
#include "tests/support/avi_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_engine_conversion_test {

// Waits until the controller link has heard the stand-in announce itself at the address.
bool LinkFindsController(const char *address) {
  LQZDspDll link;
  return vztest::WaitFor([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp(address, a, n);
  });
}

const char kDxf[] =
    "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n62\n1\n"
    "0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n100\n20\n0\n0\nVERTEX\n10\n100\n20\n50\n"
    "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
const char kEps[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndSetup\n"
    "1 0 0 XA 0 0 m 100 0 L 100 100 L 0 100 L s\n%%Trailer\n%%EOF\n";

std::shared_ptr<LConverterListElement> MakeRow(const vztest::TempDir &dir) {
  auto row = std::make_shared<LConverterListElement>();
  row->destination = dir.File("Out").c_str();
  row->namingMode = 1;
  row->catalogName = "Show";
  return row;
}

class ErrorWindow : public IConverterListWindow {
 public:
  void SendFileError(const XAString &text) override { SendError(text); }
  void SendError(const XAString &text) override {
    std::lock_guard g(m);
    errors += text.Text();
  }
  void PostRefresh() override {}
  std::string Errors() {
    std::lock_guard g(m);
    return errors;
  }
  std::mutex m;
  std::string errors;
};

TEST(EngineConversion, FillContextTakesTheRowsOutputs) {
  vztest::TempDir dir;
  auto row = MakeRow(dir);
  row->liveOutput = true;
  row->outputController = "Stage (127.0.0.5)";
  row->loadIntoMemory = true;
  row->parameters.o_scp_freq = 30;
  LConverterJob job;
  job.row = row;
  job.sourceName = "/in/My Pic 0001.dxf";
  job.kind = 1;

  LVedidozCvtCtx ctx;
  FillContext(*row, job, ctx);
  EXPECT_EQ(ctx.o_scp_freq, 30);
  EXPECT_TRUE(ctx.o_dsp_display);
  EXPECT_STREQ(ctx.o_dsp_addr_or_name.Text(), "127.0.0.5");
  EXPECT_TRUE(ctx.o_dsp_memory);
  EXPECT_STREQ(ctx.o_dsp_cat_name.Text(), "Show");
  EXPECT_STREQ(ctx.o_dsp_pic_name.Text(), "My-Pic-0001");
  EXPECT_TRUE(ctx.o_local_write);
  EXPECT_STREQ(ctx.o_dest_dir.Text(), dir.File("Out/Show.CATL").c_str());
  EXPECT_STREQ(ctx.o_dest_filename.Text(), "My-Pic-0001.PIC");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Out/Show.CATL")));
  EXPECT_STREQ(ctx.Describe().Text(), " '/in/My Pic 0001.dxf'");

  // Asked for again, the input goes to the live output only; a clipboard job follows the row's
  // clipboard switches.
  job.explicitRequest = true;
  LVedidozCvtCtx again;
  FillContext(*row, job, again);
  EXPECT_FALSE(again.o_local_write);
  EXPECT_FALSE(again.o_dsp_memory);
  EXPECT_TRUE(again.o_dsp_display);

  job.explicitRequest = false;
  job.kind = 3;
  job.sourceName = "Clipboard-0000.wmf";
  row->clipboardToDisk = false;
  row->clipboardToEditor = true;
  LVedidozCvtCtx clip;
  FillContext(*row, job, clip);
  EXPECT_FALSE(clip.o_local_write);
  EXPECT_FALSE(clip.o_dsp_memory);
  EXPECT_TRUE(clip.o_dsp_toval);
  EXPECT_STREQ(clip.Describe().Text(), ": Clipboard (WMF)");

  // The aspect of the imported picture around the origin.
  clip.OnExtent(-10, 50, -20, 5, 0, 0);
  EXPECT_DOUBLE_EQ(clip.GetScaleX(), 1.0);
  EXPECT_DOUBLE_EQ(clip.GetScaleY(), 0.4);
  clip.OnExtent(1, 0, 0, 1, 0, 0);
  EXPECT_DOUBLE_EQ(clip.GetScaleY(), 0.4);
}

TEST(EngineConversion, TheWorkerConvertsFilesNamedOnTheirOwnIntoTheRowsCatalog) {
  dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("ListDsp", 103)));
  ASSERT_TRUE(LinkFindsController("127.0.0.103"));

  vztest::TempDir dir;
  const std::string dxf = dir.File("Lines.dxf");
  const std::string eps = dir.File("Square.eps");
  vztest::PutFile(dxf, kDxf);
  vztest::PutFile(eps, kEps);

  LConverterList list;
  ErrorWindow window;
  list.SetWindow(&window);
  auto row = MakeRow(dir);
  row->outputController = "ListDsp";
  list.AddRow(row);
  LEngineConversion engine(list, false);
  LConverterTask task(list, engine);
  ASSERT_TRUE(task.Start());
  list.AddCommandLineFiles({{0, XAString(dxf.c_str())}, {0, XAString(eps.c_str())}});
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 2; }));
  EXPECT_EQ(window.Errors(), "");
  EXPECT_EQ(row->state, 0);
  EXPECT_EQ(list.GetPendingCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Out/Show.CATL/Lines.PIC")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Out/Show.CATL/Square.PIC")));
  // Files the user named are kept.
  EXPECT_TRUE(std::filesystem::exists(dxf));
  EXPECT_TRUE(std::filesystem::exists(eps));
}

TEST(EngineConversion, AnAbortedJobWritesNothingAndCountsAsDone) {
  dspsim::UseLoopbackNetwork();
  vztest::TempDir dir;
  const std::string dxf = dir.File("Lines.dxf");
  vztest::PutFile(dxf, kDxf);
  LConverterList list;
  auto row = MakeRow(dir);
  list.AddRow(row);
  LConverterJob job;
  job.row = row;
  job.sourceName = dxf.c_str();
  job.kind = 1;
  LEngineConversion engine(list, false);
  const std::atomic<bool> abort{true};
  const CError error = engine.Convert(job, abort);
  EXPECT_FALSE(error.IsError()) << error.GetErrorText().Text();
  EXPECT_EQ(job.engineStop, LAbortReason::kNone);  // the worker knows of the user's abort
  EXPECT_FALSE(std::filesystem::exists(dir.File("Out/Show.CATL/Lines.PIC")));
}

// The time limit stops a watched file's conversion: no picture, the source stays (whatever the
// row's disposal rule), the row tells why, and the next scan does not hand the file over again.
TEST(EngineConversion, ATimeLimitedWatchedConversionKeepsItsSource) {
  dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("LimitDsp", 105)));
  ASSERT_TRUE(LinkFindsController("127.0.0.105"));
  vztest::TempDir dir;
  std::string text = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n";
  for (int i = 0; i < 400000; ++i)
    text += "0\nVERTEX\n10\n" + std::to_string(i % 997) + "\n20\n1\n";
  text += "0\nSEQEND\n0\nENDSEC\n";
  const std::string dxf = dir.File("Long.dxf");
  vztest::PutFile(dxf, text);
  LConverterList list;
  ErrorWindow window;
  list.SetWindow(&window);
  auto row = MakeRow(dir);
  row->outputController = "LimitDsp";
  row->disposalRule = 1;  // delete
  row->parameters.o_time_limit_en = true;
  row->parameters.o_time_limit = 0.01;
  list.AddRow(row);
  LEngineConversion engine(list, false);
  LConverterTask task(list, engine);
  ASSERT_TRUE(task.Start());
  {
    std::lock_guard g(list.Lock());
    ASSERT_TRUE(list.AddWatchedFiles(row.get(), {XAString(dxf.c_str())}));
  }
  ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 1; }));
  task.Stop();
  EXPECT_TRUE(std::filesystem::exists(dxf));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Out/Show.CATL/Long.PIC")));
  EXPECT_STREQ(row->stopNotice.Text(), "Time limit reached!");
  EXPECT_EQ(window.Errors(), "");
  EXPECT_EQ(row->state, 0);
  std::lock_guard g(list.Lock());
  (void)list.AddWatchedFiles(row.get(), {XAString(dxf.c_str())});
  EXPECT_EQ(list.GetPendingCount(), 0);
}

// A watched file the engine refuses for what it holds is converted once: no box, no further
// tries, the source stays, the row lists why. The refusal is kept with the list, so the next
// start leaves the unchanged file out; once changed, it is taken again.
TEST(EngineConversion, ARefusedWatchedFileIsTriedOnceAndNotAgainAfterARestart) {
  dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("RefuseDsp", 106)));
  ASSERT_TRUE(LinkFindsController("127.0.0.106"));
  vztest::TempDir dir;
  const std::string png = dir.File("Broken.png");
  vztest::PutFile(png, "not a picture");
  const std::string listFile = dir.File("Vedidoz.cvl");
  {
    LConverterList list;
    list.SetListFilePath(listFile.c_str());
    ErrorWindow window;
    list.SetWindow(&window);
    auto row = MakeRow(dir);
    row->outputController = "RefuseDsp";
    row->disposalRule = 1;  // delete
    list.AddRow(row);
    LEngineConversion engine(list, false);
    LConverterTask task(list, engine);
    std::atomic<int> pauses{0};
    task.SetErrorPauseHook([&](int32_t) { ++pauses; });
    ASSERT_TRUE(task.Start());
    {
      std::lock_guard g(list.Lock());
      ASSERT_TRUE(list.AddWatchedFiles(row.get(), {XAString(png.c_str())}));
    }
    ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 1; }));
    task.Stop();
    EXPECT_EQ(window.Errors(), "");
    EXPECT_EQ(pauses.load(), 0);
    EXPECT_EQ(row->state, 0);
    EXPECT_TRUE(std::filesystem::exists(png));
    ASSERT_EQ(row->failedFiles.size(), 1u);
    EXPECT_EQ(list.GetPendingCount(), 0);
    ASSERT_FALSE(list.SaveListFile().IsError());
  }
  LConverterList again;
  again.SetListFilePath(listFile.c_str());
  ASSERT_FALSE(again.LoadListFile().IsError());
  std::lock_guard g(again.Lock());
  auto row = again.GetRow(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(std::string(row->FailedFilesText().Text()).find("Not converted:\n" + png + ": "), 0u);
  (void)again.AddWatchedFiles(row.get(), {XAString(png.c_str())});
  EXPECT_EQ(again.GetPendingCount(), 0);
  vztest::PutFile(png, "still not a picture");
  (void)again.AddWatchedFiles(row.get(), {XAString(png.c_str())});
  EXPECT_EQ(again.GetPendingCount(), 1);
}

const char kSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
    "<path d=\"M10 10 L90 10 L90 90 Z\" fill=\"none\" stroke=\"red\" stroke-width=\"2\"/></svg>";

std::vector<std::string> FilesWithSuffix(const std::string &folder, const std::string &suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() && name.ends_with(suffix)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The worker with the real engine over one row that writes to dir/Out and sends to the
// controller named, with the sequence writer and the video reader the program gives it.
struct Worker {
  Worker(const vztest::TempDir &dir, const char *controller)
      : engine(list, false), row(MakeRow(dir)), task(list, engine) {
    list.SetWindow(&window);
    list.SetSequenceWriterFactory([] { return std::make_shared<LRowSequenceWriter>(); });
    list.SetAviFrameRange(&frames);
    row->outputController = controller;
    list.AddRow(row);
  }
  LConverterList list;
  ErrorWindow window;
  LEngineConversion engine;
  LEngineAviReader frames;
  std::shared_ptr<LConverterListElement> row;
  LConverterTask task;
};

TEST(EngineConversion, NamedFilesAndAFolderOfPicturesAndAVideoBecomePicturesAndOneAniFile) {
  dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("FolderDsp", 104)));
  ASSERT_TRUE(LinkFindsController("127.0.0.104"));

  vztest::TempDir dir;
  const std::string in = dir.File("In");
  std::filesystem::create_directories(in);
  vztest::PutFile(in + "/Lines.dxf", kDxf);
  vztest::PutFile(in + "/Square.eps", kEps);
  vztest::PutFile(in + "/Triangle.svg", kSvg);
  std::filesystem::copy_file(vztest::CorpusPath("png/pngsuite/basn0g08.png"), in + "/Ramp.png");
  std::filesystem::copy_file(vztest::CorpusPath("bmp/bmpsuite/g/pal8.bmp"), in + "/Palette.bmp");
  std::filesystem::copy_file(vztest::CorpusPath("avi/riffparse/test.avi"), in + "/Clip.avi");

  Worker w(dir, "FolderDsp");
  LConverterList &list = w.list;
  ErrorWindow &window = w.window;
  auto &row = w.row;
  LConverterTask &task = w.task;
  ASSERT_TRUE(task.Start());
  // The DXF and the EPS named on their own are taken; the folder brings its known extensions
  // only (the video as one job per frame), the two named files not again.
  list.AddCommandLineFiles({{0, XAString((in + "/Lines.dxf").c_str())},
                            {0, XAString((in + "/Square.eps").c_str())},
                            {0, XAString(in.c_str())}});
  EXPECT_EQ(list.GetPendingCount(), 2 + 3 + 20);
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 25 || row->state == 4; },
                              std::chrono::minutes(2)))
      << task.JobsDone();
  ASSERT_EQ(task.JobsDone(), 25) << window.Errors();
  task.Stop();
  EXPECT_EQ(window.Errors(), "");

  const std::string catalog = dir.File("Out/Show.CATL");
  std::vector<std::string> expected = {"Lines.PIC", "Palette.PIC", "Ramp.PIC", "Square.PIC",
                                       "Triangle.PIC"};
  for (int n = 0; n < 20; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "Clip-%02d.PIC", n);
    expected.emplace_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesWithSuffix(catalog, ".PIC"), expected);
  // The frames of the video are one sequence; the single pictures are runs too short for one.
  EXPECT_EQ(FilesWithSuffix(dir.File("Out"), ".ani"), std::vector<std::string>{"Clip.ani"});
  // A named file is not taken again through its folder.
  EXPECT_TRUE(std::filesystem::exists(in + "/Lines.dxf"));
}

// Videos the worker cannot take a frame of are refused once each, with no try again and no box: a
// video without a frame, one cut inside its header, and one without a frame whose name ends in a
// number, which is that file and not frame 8 of another video; a frame cut by the file's end is
// refused alone, by number, and the frames before it convert.
TEST(EngineConversion, VideosWithoutAFrameAndCutFramesAreRefusedOnce) {
  dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("VideoDsp", 108)));
  ASSERT_TRUE(LinkFindsController("127.0.0.108"));
  vztest::TempDir dir;
  const std::string in = dir.File("In");
  std::filesystem::create_directories(in);
  vztest::PutFile(in + "/Zero.avi", vztest::MakeAvi(16, 12, 24, 0));
  vztest::PutFile(in + "/Take8.avi", vztest::MakeAvi(16, 12, 24, 2).substr(0, 150));
  const std::string cut = vztest::MakeAvi(16, 12, 24, 3, -1, false);
  vztest::PutFile(in + "/Cut.avi", cut.substr(0, cut.size() - 100));

  Worker w(dir, "VideoDsp");
  LConverterList &list = w.list;
  ErrorWindow &window = w.window;
  auto &row = w.row;
  LConverterTask &task = w.task;
  ASSERT_TRUE(task.Start());
  list.AddCommandLineFiles({{0, XAString(in.c_str())}});
  EXPECT_EQ(list.GetPendingCount(), 2 + 3);
  task.Signal();
  ASSERT_TRUE(vztest::WaitFor([&] { return list.GetPendingCount() == 0 || row->state == 4; },
                              std::chrono::minutes(2)));
  task.Stop();
  EXPECT_EQ(task.JobsDone(), 5);
  EXPECT_EQ(row->state, 0);
  EXPECT_EQ(window.Errors(), "");
  // The latest first, each with the first line of its reason.
  EXPECT_EQ(std::string(row->FailedFilesText().Text()),
            "Not converted:\n" + in + "/Cut-2.avi: Read error: frame 2 of the video is damaged!\n" +
                in + "/Take8.avi: No video frame in the AVI file \"" + in + "/Take8.avi\"!\n" + in +
                "/Zero.avi: No video frame in the AVI file \"" + in + "/Zero.avi\"!");
  EXPECT_EQ(FilesWithSuffix(dir.File("Out/Show.CATL"), ".PIC"),
            (std::vector<std::string>{"Cut-0.PIC", "Cut-1.PIC"}));
}

// The worker's video reader hands each frame over as a BMP file, lets the video go after its last
// frame, and says why a video whose frames are too large gives none (one that does not open at
// all ends its jobs without a reason of its own).
TEST(EngineConversion, TheVideoReaderHandsFramesOverAsBmpFilesAndNamesATooLargeVideo) {
  LEngineAviReader reader;
  const XAString clip(vztest::CorpusPath("avi/riffparse/test.avi").c_str());
  for (int32_t n : {0, 19}) {
    const XAString bmp = reader.ReadFrame(clip, n);
    ASSERT_EQ(bmp.Length(), 54 + 32 * 24 * 3) << n;
    EXPECT_EQ(std::string(bmp.Text(), 2), "BM");
    EXPECT_FALSE(reader.FrameError().IsError());
    EXPECT_EQ(reader.IsOpen(), n != 19) << n;
  }
  vztest::TempDir dir;
  vztest::PutFile(dir.File("large.avi"), vztest::MakeAvi(20000, 20000, 24, 0, 1));
  EXPECT_TRUE(reader.ReadFrame(XAString(dir.File("large.avi").c_str()), 0).IsEmpty());
  EXPECT_STREQ(reader.FrameError().GetErrorText().Text(),
               "Read error: the AVI video is too large (20000 x 20000 pixels)!");
  EXPECT_TRUE(reader.ReadFrame(XAString(dir.File("none.avi").c_str()), 0).IsEmpty());
  EXPECT_FALSE(reader.FrameError().IsError());
}

TEST(EngineConversion, FiguresOfTheFinalPicture) {
  LCvtCtx ctx;
  ctx.o_scp_freq = 30;
  LPic empty;
  const auto none = LVedidozCvtCtx::ComputeFigures(empty, ctx);
  EXPECT_EQ(none.points, 0);
  EXPECT_EQ(none.outputPoints, 0);
  EXPECT_EQ(none.frameRate, 0.0f);
  LPic pic;
  LPicPoint p;
  pic.AddPoint(p);
  pic.outputPoints = 1200;
  const auto f = LVedidozCvtCtx::ComputeFigures(pic, ctx);
  EXPECT_EQ(f.points, 1);
  EXPECT_EQ(f.outputPoints, 1200);
  EXPECT_FLOAT_EQ(f.frameRate, 25.0f);
}

TEST(EngineConversion, DisableLaserOutputBlanksTheLastLiveControllerAfterThePendingFiles) {
  dspsim::UseLoopbackNetwork();
  vztest::TempDir dir;
  LConverterList list;
  list.SetOpenRetryTicks(0);
  LEngineConversion engine(list, false);
  LConverterTask task(list, engine);
  task.SetErrorPauseTicks(0);
  ASSERT_TRUE(task.Start());
  // Before any live job: the blank conversion is for no controller.
  task.DisableLaserOutput();
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.BlankCount() == 1; }));
  EXPECT_STREQ(engine.LastBlankController().Text(), "");

  auto row = MakeRow(dir);
  row->liveOutput = true;
  row->outputController = "Stage (127.0.0.9)";
  row->writePic = false;
  list.AddRow(row);
  const std::string a = dir.File("a.dxf"), b = dir.File("b.dxf");
  vztest::PutFile(a, "not a drawing");
  vztest::PutFile(b, "not a drawing");
  ASSERT_TRUE(list.AddFilesToRow(0, {a.c_str(), b.c_str()}));
  task.DisableLaserOutput();
  ASSERT_TRUE(vztest::WaitFor([&] { return engine.BlankCount() == 2; }));
  EXPECT_GE(task.JobsDone(), 2);  // the pending files went first
  EXPECT_STREQ(engine.LastBlankController().Text(), "Stage (127.0.0.9)");
  task.Stop();
}

// What the controller received as frames: (display, memory, picture name) of each.
std::vector<std::tuple<bool, bool, std::string>> Frames(dspsim::Controller &dsp) {
  std::vector<std::tuple<bool, bool, std::string>> out;
  for (const dspsim::Request &r : dsp.Requests()) {
    if (!r.points.empty()) out.emplace_back(r.display, r.memory, r.picture);
  }
  return out;
}

// Live output shows every frame, on the controller named or on the one the automatic choice
// finds ("<automatic>", no name); ticking "Load" converts the last input again into the
// controller's memory, and ticking the live output again shows it without loading.
TEST(EngineConversion, LiveOutputAndLoadReachTheControllerNamedOrFound) {
  dspsim::UseLoopbackNetwork();
  for (const char *controller : {"", "LiveDsp"}) {
    SCOPED_TRACE(*controller ? controller : "<automatic>");
    dspsim::Controller dsp;
    ASSERT_TRUE(dsp.Start(dspsim::LoopbackOptions("LiveDsp", 107)));
    ASSERT_TRUE(LinkFindsController("127.0.0.107"));
    vztest::TempDir dir;
    const std::string dxf = dir.File("Lines.dxf");
    vztest::PutFile(dxf, kDxf);
    LConverterList list;
    ErrorWindow window;
    list.SetWindow(&window);
    auto row = MakeRow(dir);
    row->outputController = controller;
    row->liveOutput = true;
    list.AddRow(row);
    LEngineConversion engine(list, false);
    LConverterTask task(list, engine);
    ASSERT_TRUE(task.Start());
    list.AddCommandLineFiles({{0, XAString(dxf.c_str())}});
    task.Signal();
    ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 1; }));
    ASSERT_TRUE(list.SetRowFlags(0, true, true, true, false, false));  // "Load" ticked
    ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 2; }));
    ASSERT_TRUE(list.SetRowFlags(0, true, false, true, false, false));
    ASSERT_TRUE(list.SetRowFlags(0, true, true, true, false, false));  // live ticked again
    ASSERT_TRUE(vztest::WaitFor([&] { return task.JobsDone() == 3; }));
    // A frame shown live only goes through the send task, after its job.
    ASSERT_TRUE(vztest::WaitFor([&] { return Frames(dsp).size() >= 3; }));
    task.Stop();
    EXPECT_EQ(window.Errors(), "");
    using F = std::tuple<bool, bool, std::string>;
    EXPECT_EQ(Frames(dsp),
              (std::vector<F>{F{true, false, ""}, F{true, true, "Lines"}, F{true, false, ""}}));
  }
}

// Converts one file through a worker whose engine shuts the controller link down at its end (or
// not), and ends the process the ordinary way.
[[noreturn]] void ConvertAndExit(bool shutdownAtEnd) {
  dspsim::UseLoopbackNetwork();
  vztest::TempDir dir;
  const std::string dxf = dir.File("Lines.dxf");
  vztest::PutFile(dxf, kDxf);
  {
    LConverterList list;
    auto row = MakeRow(dir);
    row->outputController = "Nobody";
    list.AddRow(row);
    LEngineConversion engine(list, shutdownAtEnd);
    LConverterTask task(list, engine);
    task.SetErrorPauseTicks(0);
    if (task.Start()) {
      list.AddCommandLineFiles({{0, XAString(dxf.c_str())}});
      task.Signal();
      (void)vztest::WaitFor([&] { return task.JobsDone() >= 1; });
    }
  }
  std::exit(0);
}

// The worker's end shuts the controller link of the process down, so nothing of it is left for
// the static destructors at exit (the socket layer goes before the link's sockets would close).
TEST(EngineConversionDeathTest, TheWorkersEndShutsTheControllerLinkDownBeforeExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ConvertAndExit(true), testing::ExitedWithCode(0), "");
}

}  // namespace file_engine_conversion_test
}  // namespace
