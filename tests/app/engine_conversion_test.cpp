// The converter list with the real engine: the request context a row fills, and files named on
// their own converted by the worker into pictures in the row's catalog folder, with the
// controller stand-in on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "app/converter_list.h"
#include "app/converter_task.h"
#include "app/engine/vedidoz_cvtctx.h"
#include "app/vedidoz_app.h"
#include "controller/lqzdspdll.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {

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

}  // namespace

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
  LQZDspDll link;
  ASSERT_TRUE(vztest::WaitFor([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp("127.0.0.103", a, n);
  }));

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
  LEngineConversion engine(list);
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
  LEngineConversion engine(list);
  const std::atomic<bool> abort{true};
  const CError error = engine.Convert(job, abort);
  EXPECT_FALSE(error.IsError()) << error.GetErrorText().Text();
  EXPECT_FALSE(std::filesystem::exists(dir.File("Out/Show.CATL/Lines.PIC")));
}
