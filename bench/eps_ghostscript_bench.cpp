// The EPS reader judged by ghostscript: each page is imported as the converter imports it and its
// lit moves drawn one pixel wide on the page at 72 dots per inch; ghostscript renders the same page
// ("gs -sDEVICE=pgmraw -dEPSCrop -r72", lines one point wide, fills solid). Per page: precision,
// the share of our line's pixels within 2 pixels of ghostscript's ink, and recall, the share of
// the ink's edge pixels within 2 pixels of our lines.
//
//   vz_eps_ghostscript_bench [FILE.eps ...]
//     Without files: a family of pages written here (transforms written as arrays, clips of each
//     form, nested and restored, images beside the drawing), each with a line per page.
//
// Needs ghostscript ("gs") on the PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "tools/dspsim/loopback.h"

// Measures how well imported lines agree with a reference rendering by turning both into ink
// rasters of equal size and counting matches in both directions. Each page's text goes through
// Compare, which has ghostscript render it first, because the size of that raster decides the size
// of ours. ImportLines then parses the text and plots its lit moves in the same pixel grid, and
// Near supplies the tolerance for both counts. All pages reuse the same two scratch files, so they
// are handled strictly one after another.
extern char **environ;

namespace {

constexpr int kNear = 2;  // pixels

// Pixels are stored row by row from the top. At answers false outside the raster, so neighbour
// tests at the border need no checks of their own.
struct Raster {
  int w = 0, h = 0;
  std::vector<unsigned char> ink;  // 1: ink
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && ink[y * w + x]; }
};

// A binary PGM ("P5") read back; dark pixels are ink.
bool ReadPgm(const std::string &path, Raster &r) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t i = 0;
  std::vector<long> fields;
  while (fields.size() < 4 && i < bytes.size()) {
    if (bytes[i] == '#') {
      while (i < bytes.size() && bytes[i] != '\n') ++i;
    } else if (std::isspace(static_cast<unsigned char>(bytes[i]))) {
      ++i;
    } else {
      size_t j = i;
      while (j < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[j]))) ++j;
      // The first field is the format mark and is stored as 0 to keep its place; width, height and
      // the maximum grey value follow as fields 1 to 3.
      fields.push_back(fields.empty() ? 0 : std::atol(bytes.substr(i, j - i).c_str()));
      i = j;
    }
  }
  // Exactly one whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to equal a space or newline. A missing file yields no fields and a
  // truncated one too few bytes, and both are rejected.
  ++i;
  if (fields.size() < 4 || bytes.size() < i + static_cast<size_t>(fields[1] * fields[2]))
    return false;
  r.w = static_cast<int>(fields[1]);
  r.h = static_cast<int>(fields[2]);
  r.ink.resize(static_cast<size_t>(r.w) * r.h);
  for (size_t k = 0; k < r.ink.size(); ++k)
    r.ink[k] = static_cast<unsigned char>(bytes[i + k]) < 128;
  return true;
}

// Cropping to the bounding box at 72 dots per inch makes one pixel equal one PostScript point,
// with the box's upper left corner at pixel (0, 0). ImportLines relies on that mapping, so
// changing the resolution here means scaling there too.
bool RunGhostscript(const std::string &eps, const std::string &pgm) {
  const std::string out = "-sOutputFile=" + pgm;
  std::vector<char *> argv = {const_cast<char *>("gs"),
                              const_cast<char *>("-q"),
                              const_cast<char *>("-dSAFER"),
                              const_cast<char *>("-dBATCH"),
                              const_cast<char *>("-dNOPAUSE"),
                              const_cast<char *>("-dEPSCrop"),
                              const_cast<char *>("-r72"),
                              const_cast<char *>("-sDEVICE=pgmraw"),
                              const_cast<char *>(out.c_str()),
                              const_cast<char *>(eps.c_str()),
                              nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  // Repeats the wait when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Our lit moves on a raster of the ghostscript page's size: page units from the box's corner.
bool ImportLines(const std::string &text, const Raster &page, double left, double top, Raster &r,
                 std::string &error) {
  LCvtCtx ctx;
  (void)dspsim::UseLoopbackNetwork();
  ctx.o_dsp_addr_or_name = "127.0.0.109";
  // The mapping below undoes only the parser's own scale and offset, so any further enlargement of
  // the picture would displace the lines.
  ctx.o_auto_maximize = false;
  LDxfParser e(&ctx, text.c_str());
  e.SetCommaDecimal(true);
  if (!e.ImportPostScript("page.eps")) {
    error = ctx.error.GetErrorText().Text();
    return false;
  }
  r.w = page.w;
  r.h = page.h;
  r.ink.assign(page.ink.size(), 0);
  // Takes a picture point back to page units, then to pixels, turning y over because raster rows
  // run downwards. With the box 0 0 400 300, page point (40, 260) becomes pixel position (40, 40).
  const auto px = [&](const LPicPoint &p, double &x, double &y) {
    x = p.x / e.psScaleX - e.psOffsetX - left;
    y = top - (p.y / e.psScaleY - e.psOffsetY);
  };
  for (int i = 0; i + 1 < e.pic.pointCount; ++i) {
    // The blank flag of a move's starting point decides whether it is drawn. The last point starts
    // no move, so a picture of fewer than two points leaves the raster empty.
    if (e.pic.pointData[i].blank) continue;
    double x0, y0, x1, y1;
    px(e.pic.pointData[i], x0, y0);
    px(e.pic.pointData[i + 1], x1, y1);
    // Samples lie at most half a pixel apart along the longer axis, so the line has no gaps: a
    // move 320 across and 220 down gets 641 steps. The added 1 keeps the division below valid for
    // a move of no length.
    const int steps = 1 + static_cast<int>(2 * std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
    for (int k = 0; k <= steps; ++k) {
      const double t = static_cast<double>(k) / steps;
      // floor keeps -0.5 outside the raster as -1, where a plain cast would pull it into column 0.
      const int x = static_cast<int>(std::floor(x0 + t * (x1 - x0)));
      const int y = static_cast<int>(std::floor(y0 + t * (y1 - y0)));
      if (x >= 0 && y >= 0 && x < r.w && y < r.h) r.ink[y * r.w + x] = 1;
    }
  }
  return true;
}

// Searches a square of 5 by 5 pixels, so a diagonal offset of (2, 2) still counts as near.
bool Near(const Raster &r, int x, int y) {
  for (int dy = -kNear; dy <= kNear; ++dy)
    for (int dx = -kNear; dx <= kNear; ++dx)
      if (r.At(x + dx, y + dy)) return true;
  return false;
}

// text: what the reader reads; file: what ghostscript renders (a DOS EPS whole), else the text.
void Compare(const std::string &name, const std::string &text, const std::string &dir,
             const std::string *file = nullptr) {
  const std::string eps = dir + "/page.eps", pgm = dir + "/page.pgm";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ghostscript opens it.
  std::ofstream(eps, std::ios::binary) << (file ? *file : text);
  Raster gs;
  if (!RunGhostscript(eps, pgm) || !ReadPgm(pgm, gs)) {
    std::printf("%-28s ghostscript rendered nothing\n", name.c_str());
    return;
  }
  double box[4] = {0, 0, 0, 0};
  // The box gives the left and top edges that align our lines with the cropped page; 14 is the
  // length of the searched key. Without a box both edges stay 0.
  const size_t at = text.find("%%BoundingBox:");
  if (at != std::string::npos)
    (void)std::sscanf(text.c_str() + at + 14, "%lf %lf %lf %lf", &box[0], &box[1], &box[2],
                      &box[3]);
  Raster ours;
  std::string error;
  if (!ImportLines(text, gs, box[0], box[3], ours, error)) {
    std::printf("%-28s refused: %s\n", name.c_str(), error.c_str());
    return;
  }
  long lines = 0, linesNear = 0, edge = 0, edgeNear = 0;
  for (int y = 0; y < gs.h; ++y) {
    for (int x = 0; x < gs.w; ++x) {
      if (ours.At(x, y)) {
        ++lines;
        linesNear += Near(gs, x, y);
      }
      // Only ink with a bare pixel directly beside, above or below it counts towards recall, since
      // fills are solid in the reference while the import is drawn as lines. Ink on the raster's
      // border counts as edge too. Precision is tested against all ink, interiors included.
      const bool isEdge = gs.At(x, y) && (!gs.At(x - 1, y) || !gs.At(x + 1, y) ||
                                          !gs.At(x, y - 1) || !gs.At(x, y + 1));
      if (isEdge) {
        ++edge;
        edgeNear += Near(ours, x, y);
      }
    }
  }
  // A zero count prints as 0.000 instead of dividing by zero. A page on which neither side draws
  // anything therefore shows 0.000 twice, and only the pixel counts tell it from a mismatch.
  std::printf("%-28s precision %.3f  recall %.3f  (%ld line pixels, %ld edge pixels)\n",
              name.c_str(), lines ? static_cast<double>(linesNear) / lines : 0.0,
              edge ? static_cast<double>(edgeNear) / edge : 0.0, lines, edge);
}

struct Page {
  const char *name;
  std::string body;
};

std::vector<Page> Family() {
  const std::string line = "40 260 moveto 360 40 lineto stroke\n";
  const std::string circle = "200 150 120 0 360 arc fill\n";
  const std::string rect = "100 100 moveto 300 100 lineto 300 200 lineto 100 200 lineto ";
  // Sixteen rows of 32 hex digits, alternately black and white, follow the image operator within
  // the page. The procedure reads them from the page itself, so a reader has to consume all 512
  // digits before it reaches the arc behind them.
  const std::string image =
      "16 16 8 [16 0 0 -16 0 16] {currentfile 16 string readhexstring pop} image\n" + [] {
        std::string rows;
        for (int y = 0; y < 16; ++y) rows += std::string(32, y % 2 ? 'f' : '0') + "\n";
        return rows;
      }();
  // Positions can be checked by hand: the mirror matrix takes (50, 50) to (50, 250), and in the
  // nested case the line starting at 50 80, after the inner grestore, begins at (125, 80). The
  // last pages redefine operators, so a reader that goes by names alone draws them differently
  // from ghostscript.
  return {
      {"dash array", "[] 0 setdash 50 50 moveto 350 250 lineto stroke\n"},
      {"concat mirror", "[1 0 0 -1 0 300] concat\n50 50 m 350 250 L 200 280 L S\n"},
      {"setmatrix identity", "[1 0 0 1 0 0] setmatrix\n50 50 moveto 350 250 lineto stroke\n"},
      {"nested gsave",
       "gsave [0.5 0 0 0.5 100 40] concat gsave 30 rotate 50 50 moveto 350 50 "
       "lineto stroke grestore 50 80 moveto 350 80 lineto stroke grestore "
       "50 20 moveto 350 20 lineto stroke\n"},
      {"clip path, circle, line", rect + "closepath clip newpath\n" + circle + line},
      {"Illustrator h W n", "100 100 m 300 100 L 300 200 L 100 200 L h W n\n0 g\n" +
                                std::string("40 260 m 360 40 L S\n")},
      {"rectclip rotated",
       "200 150 translate 30 rotate -100 -50 200 100 rectclip -200 -150 "
       "translate\n" +
           line + "200 150 90 0 360 arc stroke\n"},
      {"restored clip", "gsave " + rect + "closepath clip newpath " + line + "grestore " +
                            "20 20 moveto 380 20 lineto stroke\n"},
      {"eoclip frame",
       "50 50 moveto 350 50 lineto 350 250 lineto 50 250 lineto closepath "
       "150 100 moveto 250 100 lineto 250 200 lineto 150 200 lineto closepath "
       "eoclip newpath 0 150 moveto 400 150 lineto stroke "
       "200 0 moveto 200 300 lineto stroke\n"},
      {"image beside a circle", image + "200 150 100 0 360 arc stroke\n"},
      // The page's own definitions.
      {"lineto defined as pop pop",
       "/lineto { pop pop } def 50 50 moveto 350 50 lineto 200 250 lineto closepath stroke\n"},
      {"stroke loaded as newpath",
       "/stroke /newpath load def 50 50 moveto 350 50 lineto 200 250 lineto closepath stroke\n"},
      {"s loaded as stroke", "/s /stroke load def 50 50 m 350 250 L 200 280 L s\n"},
      {"lineto bound to itself",
       "/lineto { lineto } bind def 50 50 moveto 350 50 lineto 200 250 lineto stroke\n"},
      {"a procedure of boxes",
       "/box { moveto 100 0 rlineto 0 100 rlineto -100 0 rlineto closepath stroke } def "
       "50 50 box 200 100 box\n"},
  };
}

}  // namespace

int main(int argc, char **argv) {
  char dirTemplate[] = "/tmp/vz-eps-gs-XXXXXX";
  const char *dir = mkdtemp(dirTemplate);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream f(argv[i], std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
      // The text the engine reads: a DOS EPS's PostScript section.
      CError error;
      const XAString text =
          PostScriptTextOf(BytesAsString(bytes.data(), static_cast<int>(bytes.size())), error);
      // An unreadable file is reported and the run goes on with the next; the exit code stays 0.
      if (error.IsError()) {
        std::printf("%s: %s\n", argv[i], error.GetErrorText().Text());
        continue;
      }
      // The explicit length keeps any text behind a zero byte.
      Compare(argv[i], std::string(text.Text(), static_cast<size_t>(text.Length())), dir, &bytes);
    }
  } else {
    for (const Page &p : Family()) {
      Compare(p.name,
              "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 400 300\n"
              // Illustrator's operators for ghostscript (the reader knows them already).
              "/m {moveto} def /L {lineto} def /S {stroke} def /W {clip} def /n {newpath} def\n"
              "/h {closepath} def /g {setgray} def\n%%EndSetup\n1 setlinewidth\n" +
                  p.body + "%%EOF\n",
              dir);
    }
  }
  // Both page files go first, because rmdir removes only an empty directory.
  std::remove((std::string(dir) + "/page.eps").c_str());
  std::remove((std::string(dir) + "/page.pgm").c_str());
  rmdir(dir);
  return 0;
}
