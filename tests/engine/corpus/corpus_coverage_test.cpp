// Lost drawings: every vector file of the corpora (metafiles, DXF, PostScript) imported and
// processed at the defaults, and the share of the imported lines that the finished picture still
// draws. A file whose picture keeps less than kWatched of its lines fails the sweep unless
// hidden-line removal explains the loss (fills that cover lines: the share with it off reaches
// kWatched), the engine refuses the picture as erased, or it is a known exception below.
//
// Every file's verdict is pinned in corpus_verdicts.h (converts with at least its coverage,
// refused with its reason, not read with the reason the engine gives, not swept): a file whose
// verdict changes, or a coverage that falls, fails the sweep until the table is regenerated and
// the change looked at (see the table's head).
//
// With VZ_COVERAGE_TABLE=<file> the sweep writes its figures as a markdown table
// (bench/coverage.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/emptyimport.h"
#include "engine/picturecoverage.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "tests/engine/corpus/corpus_verdicts.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_corpus_coverage_test {

constexpr double kWatched = 0.8;

// Files whose loss has a known cause outside the pipeline; the list shrinks as the causes go.
const std::map<std::string, std::string> &KnownExceptions() {
  static const std::map<std::string, std::string> known = {};
  return known;
}

// Files left out of the sweep: they take seconds each in the release build (minutes under the
// sanitizers), which the pipeline's speed work is to bring down.
const std::map<std::string, std::string> &Slow() {
  static const std::map<std::string, std::string> slow = {
      {"emf/libemf2svg-corrupted/bad_corrupted_2014-12-09-002112.emf",
       "8-10 s in the overlap and hidden-line steps"},
  };
  return slow;
}

struct Ctx : LCvtCtx {
  Ctx() {
    (void)dspsim::UseLoopbackNetwork();  // nothing leaves the loopback network
    o_dsp_addr_or_name = "127.0.0.109";
  }
};

enum class Kind { kDxf, kPostScript, kMetafile, kWmf };

struct Outcome {
  bool imported = false;
  int importedPoints = 0;
  int finishedPoints = 0;
  double share = 1.0;
  bool draws = false;    // the import drew a line
  bool refused = false;  // the engine would refuse the finished picture as erased
  std::string refusal;   // and why
  std::string error;
};

// Import and processing as the engine's roads run them, with hidden-line removal on or off.
Outcome Convert(const std::string &path, Kind kind, bool hiddenLines) {
  Outcome o;
  const std::string bytes = vztest::FileBytes(path);
  const XAString data = BytesAsString(bytes.data(), static_cast<int>(bytes.size()));
  const bool text = kind == Kind::kDxf || kind == Kind::kPostScript;
  CError refusal;
  const XAString contents = kind == Kind::kDxf ? DxfTextOf(data, refusal)
                            : text             ? PostScriptTextOf(data, refusal)
                                               : XAString();
  Ctx ctx;
  ctx.o_hidden_line = hiddenLines;
  LDxfParser e(&ctx, text ? contents.Text() : nullptr);
  e.SetCommaDecimal(true);
  ctx.error.Clear();
  switch (kind) {
    case Kind::kDxf:
      if (refusal.IsError()) {
        ctx.error.Merge(refusal);
      } else {
        (void)e.ImportDxf(path.c_str());
      }
      break;
    case Kind::kPostScript:
      (void)e.ImportPostScript(path.c_str());
      break;
    case Kind::kMetafile:
      (void)e.ImportMetafile(path.c_str(), data);
      break;
    case Kind::kWmf: {
      XAString why("Error while reading wmf!");
      const XAString emf = WmfToEmf(data, &why);
      if (emf.IsEmpty()) {
        ctx.error.SetError(why.Text(), 0);
      } else {
        (void)e.ImportMetafile(path.c_str(), emf);
      }
      break;
    }
  }
  // An import without a point gets the engine's reason.
  const VectorImport vectorImport = kind == Kind::kDxf          ? VectorImport::kDxf
                                    : kind == Kind::kPostScript ? VectorImport::kPostScript
                                                                : VectorImport::kMetafile;
  if (ctx.error.IsError() || RefuseEmptyImport(ctx, e, vectorImport) ||
      PlaceInFrame(ctx, e, vectorImport)) {
    o.error = ctx.error.GetErrorText().Text();
    return o;
  }
  o.imported = true;
  o.importedPoints = e.pic.pointCount;
  const bool fills = kind != Kind::kDxf;
  LDrawnMoves drawn;
  drawn.fillOnlyDark = fills && hiddenLines;
  const LImportedLines lines(e.pic, LCoverageFrame(), drawn);
  o.draws = lines.Draws();
  if (!e.ProcessPicture(true, fills)) {
    o.error = ctx.error.GetErrorText().Text();
    return o;
  }
  o.finishedPoints = e.pic.pointCount;
  const LCoverage c = MeasureCoverage(lines, e.pic);
  o.share = c.finishedDraws ? c.share : 0.0;
  o.refused = o.draws && RefuseErasedPicture(ctx, lines, e.pic);
  if (o.refused) o.refusal = ctx.error.GetErrorText().Text();
  return o;
}

struct File {
  std::string relative;
  Kind kind;
};

std::vector<File> VectorFiles() {
  namespace fs = std::filesystem;
  const fs::path root = vztest::CorpusPath("");
  std::vector<File> files;
  for (const char *folder : {"dxf", "emf", "eps", "wmf"}) {
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      Kind kind;
      if (ext == ".dxf") {
        kind = Kind::kDxf;
      } else if (ext == ".eps" || ext == ".ps" || ext == ".ai") {
        kind = Kind::kPostScript;
      } else if (ext == ".emf") {
        kind = Kind::kMetafile;
      } else if (ext == ".wmf") {
        kind = Kind::kWmf;
      } else {
        continue;
      }
      files.push_back({fs::relative(entry.path(), root).string(), kind});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const File &a, const File &b) { return a.relative < b.relative; });
  return files;
}

std::string Figure(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// ---- The pinned verdicts ----------------------------------------------------------------------

constexpr char kConverts[] = "converts ";

// The head of corpus_verdicts.h as the sweep writes it.
constexpr char kPinnedVerdictsHead[] =
    R"(// The corpus sweep's pinned verdicts (corpus_coverage_test.cpp), one line a file:
// "<path under the corpora> | <verdict>". The verdicts: "converts <coverage>" (the finished
// picture keeps at least that share of the imported lines), "refused: <the engine's reason>"
// (the processing erased the drawing), "not read: <the engine's reason>" (the import gave no
// point, or failed), "imports no drawn line", "not swept" (too slow, listed in the sweep).
//
// Written by the sweep, never by hand. When a change of the importers or the pipeline changes a
// verdict, the sweep names the file with its pinned and its new verdict; once the change is looked
// at, regenerate the table from the top of the checkout with the release test tree's sweep
// (scripts/test.sh builds it) and review its diff:
//   export VZ_CORPUS_VERDICTS=tests/engine/corpus/corpus_verdicts.h
//   build/release-tests/tests/engine/corpus/vz_corpus_coverage_tests
//   git diff tests/engine/corpus/corpus_verdicts.h
#pragma once

)";

// A coverage as pinned: cut (not rounded) to three decimals, so that the run that pins it passes.
std::string PinnedCoverage(double share) {
  return kConverts + Figure(std::floor(share * 1000.0 + 1e-9) / 1000.0);
}

std::map<std::string, std::string> PinnedVerdicts() {
  std::map<std::string, std::string> pinned;
  std::istringstream lines(kPinnedVerdicts);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.find(" | ");
    if (line.empty() || bar == std::string::npos) continue;
    pinned[line.substr(0, bar)] = line.substr(bar + 3);
  }
  return pinned;
}

// Fails unless the verdict is the pinned one; a conversion passes with at least its coverage.
void CheckVerdict(const std::map<std::string, std::string> &pinned, const std::string &file,
                  const std::string &verdict) {
  const auto pin = pinned.find(file);
  if (pin == pinned.end()) {
    ADD_FAILURE() << file << ": no pinned verdict; now \"" << verdict
                  << "\" (regenerate corpus_verdicts.h as its head says)";
    return;
  }
  const std::string &was = pin->second;
  const size_t n = sizeof kConverts - 1;
  if (was.compare(0, n, kConverts) == 0 && verdict.compare(0, n, kConverts) == 0) {
    if (std::stod(verdict.substr(n)) >= std::stod(was.substr(n))) return;
  } else if (verdict == was) {
    return;
  }
  ADD_FAILURE() << file << ": pinned \"" << was << "\", now \"" << verdict
                << "\" (if the change is meant, regenerate corpus_verdicts.h as its head says)";
}

void WritePinnedVerdicts(const char *path,
                         const std::vector<std::pair<std::string, std::string>> &rows) {
  std::ofstream file(path);
  file << kPinnedVerdictsHead << "inline constexpr char kPinnedVerdicts[] = R\"pins(\n";
  for (const auto &[name, verdict] : rows) file << name << " | " << verdict << "\n";
  file << ")pins\";\n";
}

TEST(CorpusCoverage, FinishedPicturesKeepWhatTheImportDrew) {
  const std::vector<File> files = VectorFiles();
  ASSERT_GT(files.size(), 50u);
  std::string table =
      "| file | imported points | finished points | coverage | with hidden lines off | verdict "
      "|\n|---|---:|---:|---:|---:|---|\n";
  int measured = 0;
  const std::map<std::string, std::string> pinned = PinnedVerdicts();
  std::vector<std::pair<std::string, std::string>> verdicts;
  auto pin = [&](const std::string &file, const std::string &verdict) {
    CheckVerdict(pinned, file, verdict);
    verdicts.emplace_back(file, verdict);
  };
  for (const File &f : files) {
    SCOPED_TRACE(f.relative);
    std::string row = "| " + f.relative + " | ";
    const auto slow = Slow().find(f.relative);
    if (slow != Slow().end()) {
      pin(f.relative, "not swept");
      table += row + " | | | | not swept: " + slow->second + " |\n";
      continue;
    }
    const std::string path = vztest::CorpusPath(f.relative);
    const Outcome o = Convert(path, f.kind, true);
    if (!o.imported || !o.draws) {
      const auto known = KnownExceptions().find(f.relative);
      std::string why = !o.imported ? "not read: " + o.error : "imports no drawn line";
      pin(f.relative, why);
      if (known != KnownExceptions().end()) why += "; known: " + known->second;
      table += row + std::to_string(o.importedPoints) + " | | | | " + why + " |\n";
      continue;
    }
    if (!o.error.empty()) {
      ADD_FAILURE() << "processing failed: " << o.error;
      pin(f.relative, "failed: " + o.error);
      table += row + std::to_string(o.importedPoints) + " | | | | failed: " + o.error + " |\n";
      continue;
    }
    pin(f.relative, o.refused ? "refused: " + o.refusal : PinnedCoverage(o.share));
    ++measured;
    row += std::to_string(o.importedPoints) + " | " + std::to_string(o.finishedPoints) + " | " +
           Figure(o.share) + " | ";
    std::string verdict = "kept";
    if (o.share < kWatched) {
      const Outcome off = Convert(path, f.kind, false);
      row += Figure(off.share);
      const auto known = KnownExceptions().find(f.relative);
      if (off.share >= kWatched) {
        verdict = "hidden lines: fills cover the rest";
      } else if (known != KnownExceptions().end()) {
        verdict = std::string(o.refused ? "refused, " : "") + "known: " + known->second;
      } else if (o.refused) {
        verdict = "refused: nothing left to draw";
      } else {
        verdict = "LOST";
        ADD_FAILURE() << "the finished picture keeps " << o.share << " of the imported lines ("
                      << off.share << " with hidden lines off)";
      }
    }
    table += row + " | " + verdict + " |\n";
  }
  EXPECT_GT(measured, 40);
  for (const auto &pin : pinned) {
    if (std::none_of(verdicts.begin(), verdicts.end(),
                     [&pin](const auto &v) { return v.first == pin.first; }))
      ADD_FAILURE() << pin.first << ": pinned \"" << pin.second
                    << "\", but no longer among the corpora's files";
  }
  if (const char *out = std::getenv("VZ_CORPUS_VERDICTS")) WritePinnedVerdicts(out, verdicts);
  if (const char *out = std::getenv("VZ_COVERAGE_TABLE")) {
    std::ofstream file(out);
    file << "# Coverage of the corpora's drawings\n\n"
            "Made by the corpus sweep (tests/engine/corpus): `VZ_COVERAGE_TABLE=bench/coverage.md "
            "build/release/tests/engine/corpus/vz_corpus_coverage_tests`. Every EMF, WMF, DXF and "
            "PostScript file of ../shared/corpora imported and processed at the defaults; coverage "
            "is the share of the imported drawn lines that lie near a lit move of the finished "
            "picture (engine/picturecoverage). Below 0.8 the share with hidden-line removal off "
            "is given too. Verdicts: kept (0.8 or more); hidden lines (fills cover the rest: 0.8 "
            "or more with it off); refused (under 0.1, or under 0.9 of a drawing under a quarter "
            "of the frame whose loss lies mostly on shapes under the tolerances: the conversion "
            "fails with \"Nothing left to draw\"); known (a listed cause outside the pipeline); "
            "not read (the reader gives "
            "no point, or fails).\n\n## Known exceptions\n\n";
    for (const auto &[name, reason] : KnownExceptions())
      file << "- " << name << ": " << reason << "\n";
    for (const auto &[name, reason] : Slow())
      file << "- " << name << ": not swept, " << reason << "\n";
    file << "\n## Figures\n\n" << table;
  }
}

}  // namespace file_corpus_coverage_test
}  // namespace
