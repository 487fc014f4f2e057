// No straight lit line that the bitmap does not have (tests/tracer/straight_runs.h): the bitmaps
// that drew one are kept small in tests/fixtures/straight-runs (how each was made:
// tests/fixtures/straight-runs/README.md).
//
// VZ_STRAIGHT_RUN_PICTURES=<folder> measures every PNG and JPEG of a folder of one's own as well
// and prints the counts (posterized pictures, transparent clip art); with
// VZ_STRAIGHT_RUN_DRAWINGS=<folder> each trace is drawn there over its bitmap as SVG, the faults
// in thick blue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/tracer/straight_runs.h"

namespace {
namespace file_straight_runs_test {

namespace fs = std::filesystem;

std::vector<fs::path> Pictures(const fs::path &folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry &e : fs::directory_iterator(folder)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Draw(const fs::path &file, const straight_runs::Source &s, const LPic &pic,
          const LTraceBoxes &boxes, const straight_runs::Faults &faults, const fs::path &out) {
  std::ofstream svg(out / (file.stem().string() + ".svg"));
  svg << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      << "width='" << s.w << "' height='" << s.h << "'><rect width='100%' height='100%' "
      << "fill='#8080ff'/><image width='" << s.w << "' height='" << s.h << "' xlink:href='"
      << fs::absolute(file).string() << "'/><path fill='none' stroke='red' stroke-width='1' d='";
  const double *f = boxes.frameBox;
  bool move = true;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    const double u = (p.x - f[0]) / (f[1] - f[0]) * s.w, v = (f[3] - p.y) / (f[3] - f[2]) * s.h;
    svg << (move ? " M" : " L") << u << "," << v;
    move = p.blank != 0;
  }
  svg << "'/>";
  for (const auto *runs : {&faults.straight, &faults.border})
    for (const straight_runs::Run &r : *runs)
      svg << "<line stroke='blue' stroke-opacity='0.6' stroke-width='5' x1='" << r.x0 + 0.5
          << "' y1='" << r.y0 + 0.5 << "' x2='" << r.x1 + 0.5 << "' y2='" << r.y1 + 0.5 << "'/>";
  svg << "</svg>\n";
}

TEST(StraightRuns, OwnPictures) {
  const char *folder = std::getenv("VZ_STRAIGHT_RUN_PICTURES");
  if (!folder || !*folder) GTEST_SKIP() << "VZ_STRAIGHT_RUN_PICTURES names no folder";
  const char *drawings = std::getenv("VZ_STRAIGHT_RUN_DRAWINGS");
  int straight = 0, border = 0, offending = 0, files = 0;
  for (const fs::path &file : Pictures(folder)) {
    straight_runs::Source s;
    LPic pic;
    LTraceBoxes boxes;
    ASSERT_TRUE(straight_runs::ReadSource(file.string(), s)) << file;
    ASSERT_TRUE(straight_runs::TraceFile(file.string(), pic, boxes)) << file;
    const straight_runs::Faults faults = straight_runs::Measure(s, pic, boxes);
    // The picture's hash, to tell the pictures a change leaves bit for bit.
    uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      for (const double v : {p.x, p.y}) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
      }
      hash = (hash ^ p.blank) * 1099511628211ull;
    }
    std::printf("%-28s %5d x %-5d paths %5d straight %3zu border %3zu  %016llx\n",
                file.filename().c_str(), s.w, s.h, faults.paths, faults.straight.size(),
                faults.border.size(), static_cast<unsigned long long>(hash));
    for (const straight_runs::Run &r : faults.straight)
      std::printf("    straight (%.1f, %.1f) - (%.1f, %.1f) %.1f px\n", r.x0, r.y0, r.x1, r.y1,
                  r.length);
    for (const straight_runs::Run &r : faults.border)
      std::printf("    border   (%.1f, %.1f) - (%.1f, %.1f) %.1f px\n", r.x0, r.y0, r.x1, r.y1,
                  r.length);
    if (drawings && *drawings) Draw(file, s, pic, boxes, faults, drawings);
    straight += static_cast<int>(faults.straight.size());
    border += static_cast<int>(faults.border.size());
    offending += !faults.straight.empty() || !faults.border.empty();
    ++files;
  }
  std::printf("%d pictures, %d with faults: %d straight runs, %d border runs\n", files, offending,
              straight, border);
}

}  // namespace file_straight_runs_test
}  // namespace
