// The vector importers and the engine's reader choice on small inputs written here, and the real
// drawings of the corpora.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/picturecoverage.h"
#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/finitesize.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "platform/posix/dir.h"
#include "platform/text/cp1252.h"
#include "tests/support/metafile_files.h"
#include "tests/support/picture_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_import_test {

// A context whose controller is absent: the importers run, the conversion stops before output.
struct ImportCtx : LCvtCtx {
  ImportCtx() {
    (void)dspsim::UseLoopbackNetwork();  // nothing leaves the loopback network
    o_dsp_addr_or_name = "127.0.0.109";
  }
};

struct Engine {
  explicit Engine(LCvtCtx &ctx, const char *text = nullptr) : e(&ctx, text) {
    e.SetCommaDecimal(true);
    ctx.error.Clear();
  }
  LDxfParser e;
};

std::string Dxf(const std::string &entities) {
  return "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

struct P {
  double x, y, z;
  int blank;
};

std::vector<P> Points(const LPic &pic) {
  std::vector<P> out;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    out.push_back({p.x, p.y, p.z, p.blank});
  }
  return out;
}

void ExpectPoints(const LPic &pic, const std::vector<P> &want) {
  const std::vector<P> got = Points(pic);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-9) << i;
    EXPECT_EQ(got[i].blank, want[i].blank) << i;
  }
}

TEST(DxfImport, PolylinesFacesAndLines) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  const std::string text =
      Dxf("0\nPOLYLINE\n66\n1\n70\n1\n62\n1\n"
          "0\nVERTEX\n10\n1000\n20\n2000\n30\n0\n0\nVERTEX\n10\n0\n20\n0\n0\nSEQEND\n"
          "0\n3DFACE\n10\n0\n20\n0\n11\n1000\n21\n0\n12\n1000\n22\n1000\n13\n1000\n23\n1000\n"
          "0\n3DLINE\n10\n1,5\n20\n0\n11\n0\n21\n0\n"
          "0\nPOLYLINE\n70\n0\n0\nVERTEX\n10\n5\n20\n5\n0\nSEQEND\n");
  Engine en(ctx, text.c_str());
  EXPECT_TRUE(en.e.ImportDxf("x.dxf"));
  ExpectPoints(en.e.pic, {{1, 2, 0, 0},
                          {0, 0, 0, 0},
                          {1, 2, 0, 1},  // polyline, closed by group 70
                          {0, 0, 0, 0},
                          {1, 0, 0, 0},
                          {1, 1, 0, 0},
                          {0, 0, 0, 1},  // face
                          {0.0015, 0, 0, 0},
                          {0, 0, 0, 0}});  // 3DLINE
  EXPECT_EQ(en.e.pic.pointData[0].color.r, 255);
  EXPECT_EQ(en.e.pic.pointData[0].color.g, 0);
  EXPECT_FALSE(ctx.error.IsError());
}

// A line's vertices go into the picture as they are read: a polyline cut off part way takes its
// vertices out again and leaves the entities before it (a refused coordinate leaves no point).
// A text that ends inside a POLYLINE (between its vertices, inside a vertex, inside its own
// groups) is cut short: the drawing is refused with the polyline's line, not read as the entities
// before it, and leaves no point.
TEST(DxfImport, APolylineCutOffRefusesTheDrawing) {
  const std::string start =
      "0\nSECTION\n2\nENTITIES\n0\n3DLINE\n10\n1\n20\n0\n11\n0\n21\n0\n0\nPOLYLINE\n";
  const std::string vertices = "66\n1\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n1\n20\n1\n";
  const char *cut = "The file ends inside the POLYLINE at line 16: the drawing is cut short!";
  const struct {
    std::string tail;
    std::string error;
  } cases[] = {
      {vertices + "0\nVERTEX\n10\n2\n0\n", cut},
      {vertices, cut},
      {vertices + "0\nVERTEX\n10\n", cut},
      {vertices + "0\nVERTEX\n10\n2\n20\n", cut},
      {"66\n1\n62\n", cut},
      {vertices + "0\nVERTEX\n10\nnan\n",
       "Bad coordinate in VERTEX at line 34 (group 10): \"nan\" is not a finite number!"},
      // Not cut, but no group code where one must stand.
      {vertices + "x\n0\nSEQEND\n0\nENDSEC\n",
       "The POLYLINE at line 16 cannot be read: line 31 is not a group code (a whole number)!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tail);
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    const std::string text = start + c.tail;
    Engine en(ctx, text.c_str());
    EXPECT_FALSE(en.e.ImportDxf("x.dxf"));
    EXPECT_EQ(std::string(ctx.error.GetErrorText().Text()), c.error);
    EXPECT_EQ(en.e.pic.pointCount, 0);
  }
}

TEST(DxfImport, PolyfaceMeshAndTriangleMerge) {
  const std::string mesh =
      "0\nPOLYLINE\n66\n1\n70\n64\n"
      "0\nVERTEX\n10\n0\n20\n0\n70\n192\n0\nVERTEX\n10\n1000\n20\n0\n70\n192\n"
      "0\nVERTEX\n10\n1000\n20\n1000\n70\n192\n0\nVERTEX\n10\n0\n20\n1000\n70\n192\n"
      "0\nVERTEX\n70\n128\n71\n1\n72\n2\n73\n-3\n"
      "0\nVERTEX\n70\n128\n71\n-3\n72\n1\n73\n4\n"
      "0\nVERTEX\n70\n128\n71\n1\n72\n9\n73\n2\n"  // beyond the list: dropped
      "0\nVERTEX\n70\n128\n71\n1\n72\n-2\n73\n3\n"
      "0\nSEQEND\n";
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  ctx.o_eliminate_diagonale = true;
  const std::string text = Dxf(mesh);
  {
    Engine en(ctx, text.c_str());
    EXPECT_TRUE(en.e.ImportDxf("m.dxf"));
    // The merged quadrilateral, then the last face (held back as a triangle? no: its third
    // corner is lit, so it is emitted at once).
    ExpectPoints(en.e.pic, {{0, 0, 0, 0},
                            {1, 0, 0, 0},
                            {1, 1, 0, 0},
                            {0, 1, 0, 0},
                            {0, 0, 0, 1},
                            {0, 0, 0, 0},
                            {1, 0, 0, 1},
                            {1, 1, 0, 0},
                            {0, 0, 0, 1}});
  }
  ctx.o_eliminate_diagonale = false;
  Engine en(ctx, text.c_str());
  EXPECT_TRUE(en.e.ImportDxf("m.dxf"));
  EXPECT_EQ(en.e.pic.pointCount, 12);
  EXPECT_EQ(en.e.pic.pointData[2].blank, 1);  // the invisible diagonal of the first triangle
}

TEST(DxfImport, LastHeldTriangleIsDrawn) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  ctx.o_eliminate_diagonale = true;
  const std::string text =
      Dxf("0\nPOLYLINE\n66\n1\n70\n64\n"
          "0\nVERTEX\n10\n0\n20\n0\n70\n192\n0\nVERTEX\n10\n1000\n20\n0\n70\n192\n"
          "0\nVERTEX\n10\n1000\n20\n1000\n70\n192\n"
          "0\nVERTEX\n70\n128\n71\n1\n72\n2\n73\n-3\n0\nSEQEND\n");
  Engine en(ctx, text.c_str());
  EXPECT_TRUE(en.e.ImportDxf("t.dxf"));
  ExpectPoints(en.e.pic, {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 1}, {0, 0, 0, 1}});
}

// A plain polyline's vertices go into the picture as they come: one of a single vertex draws
// nothing, and one the text cuts off leaves none of its vertices behind it, while what came
// before stays.
TEST(DxfImport, PolylinesOfOneVertexDrawNothing) {
  const std::string whole =
      "0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n1\n20\n2\n0\nVERTEX\n10\n3\n20\n4\n"
      "0\nSEQEND\n";
  const std::string single = "0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n7\n20\n7\n0\nSEQEND\n";
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  const std::string text = Dxf(whole + single);
  Engine en(ctx, text.c_str());
  EXPECT_TRUE(en.e.ImportDxf("x.dxf"));
  ExpectPoints(en.e.pic, {{0.001, 0.002, 0, 0}, {0.003, 0.004, 0, 1}});
}

TEST(DxfImport, MalformedInputs) {
  struct Case {
    const char *text;
    bool result;
    const char *error;
  } cases[] = {
      {"", false, "No ENTITIES section!"},
      {"0\nSECTION\n2\nHEADER\n0\nENDSEC\n", false, "No ENTITIES section!"},
      {"0\nSECTION\n2\nENTITIES\n0\nENDSEC \n", false, ""},  // trailing blank: no end
      // A coordinate cut off at the end of the text is the end of the file, not a bad number.
      {"0\nSECTION\n2\nENTITIES\n0\n3DLINE\n10\n", false,
       "The file ends inside the 3DLINE at line 6: the drawing is cut short!"},
      {"0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n2147483648\n70\n"
       "-2147483648\n0\nSEQEND\n0\nENDSEC\n",
       true, ""},
  };
  for (const Case &c : cases) {
    ImportCtx ctx;
    Engine en(ctx, c.text);
    EXPECT_EQ(en.e.ImportDxf("x.dxf"), c.result) << c.text;
    EXPECT_STREQ(ctx.error.GetErrorText().Text(), c.error) << c.text;
  }
}

// A coordinate must be the finite number its text says: "nan", "inf", a value beyond the double
// range or one that underflows refuses the drawing with the entity and line named and what the
// number is, and leaves no point. So do finite coordinates whose extent (or a face's normal)
// overflows, with the entity that makes it overflow named; a normal whose products alone pass the
// range is worked out all the same.
TEST(DxfImport, CoordinatesThatAreNotFiniteNumbersAreRefused) {
  const std::string digits130 = std::string(130, '9');
  const std::string notFinite = " is not a finite number!";
  const std::string tooSmall =
      " is too small a number: below 2.2e-308 a value is denormal or lost to 0 (write 0 for 0)!";
  const std::string tooLarge =
      " is out of the drawing's range: a coordinate must stay below 1e308!";
  const struct {
    std::string value;
    std::string refusal;  // empty: read
  } values[] = {
      {"nan", notFinite},
      {"-inf", notFinite},
      {"INF", notFinite},
      {"1e-310", tooSmall},  // a denormal
      {"4.9e-324", tooSmall},
      {"4e-400", tooSmall},  // underflows to 0
      {"1e309", tooLarge},
      {"1.7e308", tooLarge},
      {"-1,7e308", tooLarge},
      {digits130 + "e200", tooLarge},
      {"0", ""},
      // Finite, with sides whose products (the face normal's) pass the double range.
      {digits130 + "e177", ""},
      {"-" + digits130 + "e140", ""},
      {"-0,0", ""},
      {"0e-400", ""},
      {"1e-300", ""},
      {"-1e307", ""},
      {digits130, ""},
  };
  for (const auto &v : values) {
    for (const char *entity : {"3DFACE", "VERTEX"}) {
      SCOPED_TRACE(v.value + " in " + entity);
      const std::string text =
          std::string(entity) == "3DFACE"
              ? Dxf("0\n3DFACE\n10\n0\n20\n0\n11\n1\n21\n0\n31\n" + v.value + "\n12\n1\n22\n1\n")
              : Dxf("0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n1\n31\n" +
                    v.value + "\n0\nSEQEND\n");
      for (const int options : {0, 1, 2, 3}) {
        const bool fit = options & 1, vektor = options & 2;
        SCOPED_TRACE(std::string(fit ? "fitted" : "unscaled") + (vektor ? ", normals" : ""));
        ImportCtx ctx;
        ctx.o_auto_maximize = fit;
        ctx.o_vektor = vektor;
        Engine en(ctx, text.c_str());
        const bool refused = !v.refusal.empty();
        EXPECT_EQ(en.e.ImportDxf("x.dxf"), !refused);
        if (!refused) {
          EXPECT_FALSE(ctx.error.IsError()) << ctx.error.GetErrorText().Text();
          // Nothing the engine measures again is past the range either.
          EXPECT_TRUE(PictureSizeFinite(en.e.pic));
          continue;
        }
        const int line = std::string(entity) == "3DFACE" ? 16 : 20;
        const std::string quoted = v.value.size() > 40 ? v.value.substr(0, 40) + "..." : v.value;
        EXPECT_EQ(std::string(ctx.error.GetErrorText().Text()),
                  "Bad coordinate in " + std::string(entity) + " at line " + std::to_string(line) +
                      " (group 31): \"" + quoted + "\"" + v.refusal);
        EXPECT_EQ(en.e.pic.pointCount, 0);
      }
    }
  }
  // Finite coordinates whose difference overflows, and face normals that do.
  const struct {
    std::string text;
    bool vektor;
    const char *entity;
  } wide[] = {
      {Dxf("0\n3DLINE\n10\n-9e307\n11\n9e307\n"), false, "3DLINE at line 6"},
      // A 130-digit mantissa, and a drawing whose second entity makes the extent overflow.
      {Dxf("0\n3DLINE\n10\n-9.9e307\n11\n0\n0\n3DFACE\n10\n" + std::string(130, '8') +
           "e178\n11\n1\n12\n1\n22\n1\n"),
       false, "3DFACE at line 12"},
      {Dxf("0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n-9e307\n0\nVERTEX\n10\n9e307\n0\nSEQEND\n"), false,
       "POLYLINE at line 6"},
      // A face within the range whose normal, a side long from a corner near its end, is not.
      {Dxf("0\n3DFACE\n10\n9.5e307\n11\n9.5e307\n21\n9.5e307\n12\n9.5e307\n32\n9.5e307\n"), true,
       "3DFACE at line 6"},
      // The same as a polyface mesh's last triangle, held back for a merge until the end.
      {Dxf("0\nPOLYLINE\n66\n1\n70\n64\n0\nVERTEX\n10\n9.5e307\n70\n192\n"
           "0\nVERTEX\n10\n9.5e307\n20\n9.5e307\n70\n192\n"
           "0\nVERTEX\n10\n9.5e307\n30\n9.5e307\n70\n192\n"
           "0\nVERTEX\n70\n128\n71\n1\n72\n2\n73\n-3\n0\nSEQEND\n"),
       true, "POLYLINE at line 6"},
  };
  for (const auto &w : wide) {
    for (const bool fit : {false, true}) {
      ImportCtx ctx;
      ctx.o_auto_maximize = fit;
      ctx.o_vektor = w.vektor;
      ctx.o_eliminate_diagonale = true;
      Engine en(ctx, w.text.c_str());
      EXPECT_FALSE(en.e.ImportDxf("x.dxf")) << w.text;
      EXPECT_EQ(std::string(ctx.error.GetErrorText().Text()),
                std::string("The drawing's coordinates are too large: the ") + w.entity +
                    " makes its size not a finite number!");
      EXPECT_EQ(en.e.pic.pointCount, 0);
    }
  }
}

// Each text value is the one the group says, whether it repeats the one before it, differs from it
// only in length or case, or is empty: the kinds read past are listed once each, as written.
TEST(DxfImport, RepeatedAndChangingTextValuesReadAsWritten) {
  const std::string text =
      Dxf("0\nCIRCLE\n0\nCIRCLE\n0\nCIRC\n0\nCIRCLES\n0\ncircles\n0\n\n0\nARC \n0\nARC\n"
          "0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n1\n0\nVERTEX\n10\n2\n0\nVERTEXX\n10\n9\n"
          "0\nVERTEX\n10\n3\n0\nSEQEND\n0\nARC\n");
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  Engine en(ctx, text.c_str());
  EXPECT_TRUE(en.e.ImportDxf("k.dxf"));
  // (The polyline's closing SEQEND is not listed: it ends the polyline, which is drawn.)
  EXPECT_STREQ(en.e.skippedEntityKinds.Text(), "CIRCLE, CIRC, CIRCLES, circles, ARC , ARC");
  ExpectPoints(en.e.pic, {{0.001, 0, 0, 0}, {0.002, 0, 0, 0}, {0.003, 0, 0, 1}});
}

// Group codes read the same whatever the line breaks (LF, CR LF, a lone CR) and however they are
// written (blanks about them, a sign, leading zeros), and the lines are counted alike: a refused
// coordinate names its line in each.
TEST(DxfImport, CodeLinesAndLineBreaksOfEveryKind) {
  const std::string body =
      "0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n1\n20\n2\n0\nVERTEX\n 10 \n3\n+20\n4\n"
      "0\nVERTEX\n0000000010\n5\n020\n6\n0\nSEQEND\n";
  for (const std::string lineBreak : {"\n", "\r\n", "\r"}) {
    const auto with = [&](const std::string &text) {
      std::string out;
      for (const char ch : text) out += ch == '\n' ? lineBreak : std::string(1, ch);
      return out;
    };
    SCOPED_TRACE(lineBreak == "\n" ? "LF" : lineBreak == "\r" ? "CR" : "CR LF");
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    const std::string good = with(Dxf(body));
    Engine en(ctx, good.c_str());
    EXPECT_TRUE(en.e.ImportDxf("b.dxf"));
    ExpectPoints(en.e.pic, {{0.001, 0.002, 0, 0}, {0.003, 0.004, 0, 0}, {0.005, 0.006, 0, 1}});
    const std::string bad = with(Dxf(body + "0\n3DLINE\n10\nnan\n"));
    Engine refused(ctx, bad.c_str());
    EXPECT_FALSE(refused.e.ImportDxf("b.dxf"));
    EXPECT_STREQ(ctx.error.GetErrorText().Text(),
                 "Bad coordinate in 3DLINE at line 32 (group 10): \"nan\" is not a finite number!");
  }
}

// The plain decimal numbers that coordinates mostly are read to the same bits as the general
// number reading gives them, the cursor left at the same place; anything else is left to it.
TEST(DxfImport, PlainNumbersReadAsTheGeneralReadingReadsThem) {
  const std::string longInteger = std::string(300, '7') + ".25";
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"17000.028", true},
      {"-16001.885", true},
      {"+5", true},
      {"-0", true},
      {"0.1", true},
      {"00012.50000", true},
      {"1.", true},
      {"1,5", true},
      {"3.14159 ", true},
      {longInteger, true},
      {"123456789012345678901234567890.123", true},
      {".5", false},
      {"-.5", false},
      {"1e5", false},
      {"2.5E-3", false},
      {"-", false},
      {"x1", false},
      {"7" + longInteger, false},
  };
  for (const auto &c : cases) {
    for (const bool comma : {true, false}) {
      SCOPED_TRACE(c.text + (comma ? " with comma decimals" : ""));
      ImportCtx ctx;
      Engine plain(ctx, c.text.c_str()), general(ctx, c.text.c_str());
      plain.e.SetCommaDecimal(comma);
      general.e.SetCommaDecimal(comma);
      double fast = -1.0, slow = -1.0;
      const bool taken = plain.e.ReadPlainReal(fast);
      EXPECT_EQ(taken, c.plain);
      if (!taken) {
        EXPECT_EQ(plain.e.Cursor(), c.text.c_str());
        continue;
      }
      EXPECT_TRUE(general.e.ReadDouble(slow));
      EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << fast << " " << slow;
      EXPECT_EQ(plain.e.Cursor() - c.text.c_str(), general.e.Cursor() - c.text.c_str());
    }
  }
}

// The importer vouches for its picture's finite size where it measured every point it put in,
// a polyface mesh's last triangle (held back for a merge) and its face normal included; the fit
// to -1..1, after the measuring, leaves the measuring to the engine.
TEST(DxfImport, SizeIsVouchedForOnlyAsMeasured) {
  const std::string line = Dxf("0\n3DLINE\n10\n-1e300\n11\n1e300\n");
  // A held last triangle whose normal's products pass the range (its normal does not).
  const std::string held =
      Dxf("0\nPOLYLINE\n66\n1\n70\n64\n"
          "0\nVERTEX\n10\n0\n20\n0\n70\n192\n"
          "0\nVERTEX\n10\n1e200\n20\n-1e200\n30\n1e200\n70\n192\n"
          "0\nVERTEX\n10\n-1e200\n20\n1e200\n30\n1e200\n70\n192\n"
          "0\nVERTEX\n70\n128\n71\n1\n72\n2\n73\n-3\n0\nSEQEND\n");
  const struct {
    const std::string *text;
    bool fit;
    bool vouched;
  } cases[] = {
      {&line, false, true},
      {&line, true, false},
      {&held, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(*c.text + (c.fit ? " fitted" : ""));
    ImportCtx ctx;
    ctx.o_auto_maximize = c.fit;
    ctx.o_vektor = true;
    ctx.o_eliminate_diagonale = true;
    Engine en(ctx, c.text->c_str());
    EXPECT_TRUE(en.e.ImportDxf("v.dxf"));
    EXPECT_EQ(en.e.sizeFiniteChecked, c.vouched);
    EXPECT_FALSE(ctx.error.IsError()) << ctx.error.GetErrorText().Text();
    EXPECT_TRUE(PictureSizeFinite(en.e.pic));
  }
}

// A drawing's whole text is read as it lies on the disk, a large one (read into large pages) as
// well as a small one, with NUL bytes replaced where asked; a file that is not there is a read
// error.
TEST(DxfImport, WholeFilesReadAsTheyLie) {
  vztest::TempDir dir;
  std::string large(5 << 20, 'a');
  for (size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>('0' + i % 10);
  large[large.size() / 2] = '\0';
  for (const std::string &bytes : {std::string("0\nSECTION\n"), large}) {
    const std::string path = dir.File("t.dxf");
    vztest::PutFile(path, bytes);
    for (const bool replaceNul : {false, true}) {
      CError error;
      const XAString text = ReadWholeFile(path.c_str(), error, replaceNul);
      EXPECT_FALSE(error.IsError());
      ASSERT_EQ(text.Length(), static_cast<int>(bytes.size()));
      std::string want = bytes;
      if (replaceNul) std::replace(want.begin(), want.end(), '\0', '\x01');
      EXPECT_TRUE(std::memcmp(text.Text(), want.data(), want.size()) == 0);
    }
  }
  CError error;
  EXPECT_TRUE(ReadWholeFile(dir.File("missing.dxf").c_str(), error, true).IsEmpty());
  EXPECT_STREQ(error.GetErrorText().Text(), "Read error!");
}

// The bytes as UTF-16 (little- or big-endian) with its mark: each byte is one Windows-1252
// character, except the one UTF-8 sequence of "\xe5\xb1\x82" (a character Windows-1252 lacks).
std::string Utf16Of(const std::string &text, bool littleEndian) {
  std::string out = littleEndian ? "\xff\xfe" : "\xfe\xff";
  const auto put = [&](char16_t unit) {
    const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
    out += littleEndian ? lo : hi;
    out += littleEndian ? hi : lo;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xe5\xb1\x82") == 0) {
      put(u'\u5c42');
      i += 2;
    } else {
      put(plat::Cp1252ToUnicode(static_cast<uint8_t>(text[i])));
    }
  }
  return out;
}

// A drawing saved with a byte-order mark (UTF-8, or UTF-16 either way round) is the drawing
// without it, point for point; a binary DXF is refused as one. Real drawings of the corpora and
// one written here, whose layer names hold characters of both kinds.
TEST(DxfImport, ByteOrderMarksAreReadAndBinaryDrawingsRefused) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  const std::string written = Dxf(
      "0\r\nPOLYLINE\r\n8\r\nCaf\xe9 \xe5\xb1\x82\r\n66\r\n1\r\n0\r\nVERTEX\r\n10\r\n0\r\n20\r\n"
      "0\r\n0\r\nVERTEX\r\n10\r\n5,5\r\n20\r\n7\r\n0\r\nSEQEND\r\n");
  const auto pictureOf = [&](const std::string &bytes, std::string &refusal) {
    XAString raw;
    if (char *b = raw.NewBuffer(static_cast<int>(bytes.size()))) {
      std::memcpy(b, bytes.data(), bytes.size());
    }
    CError error;
    const XAString text = DxfTextOf(raw, error);
    refusal = error.GetErrorText().Text();
    if (error.IsError()) return std::vector<P>();
    Engine en(ctx, text.Text());
    if (!en.e.ImportDxf("x.dxf")) refusal = ctx.error.GetErrorText().Text();
    return Points(en.e.pic);
  };
  for (const std::string &plain :
       {written, vztest::FileBytes(vztest::CorpusPath("dxf/ezdxf/ascii/3dface.dxf")),
        vztest::FileBytes(vztest::CorpusPath("dxf/ezdxf/ascii/POLI-ALL210_12.DXF"))}) {
    std::string refusal;
    const std::vector<P> want = pictureOf(plain, refusal);
    ASSERT_EQ(refusal, "");
    ASSERT_GT(want.size(), 1u);
    for (const std::string &marked :
         {"\xef\xbb\xbf" + plain, Utf16Of(plain, true), Utf16Of(plain, false),
          Utf16Of(plain, true) + "\n"}) {  // an odd last byte is dropped
      SCOPED_TRACE(marked.substr(0, 4));
      const std::vector<P> got = pictureOf(marked, refusal);
      EXPECT_EQ(refusal, "");
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        const double a[3] = {got[i].x, got[i].y, got[i].z},
                     b[3] = {want[i].x, want[i].y, want[i].z};
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << i;  // the same to the bit
        EXPECT_EQ(got[i].blank, want[i].blank) << i;
      }
    }
  }
  const struct {
    std::string bytes;
    const char *refusal;
  } refused[] = {
      {vztest::FileBytes(vztest::CorpusPath("dxf/ezdxf/binary/bin_dxf_r12.dxf")), kBinaryDxfText},
      {std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), kBinaryDxfText},
      // A mark and nothing else is an empty text.
      {"\xef\xbb\xbf", "No ENTITIES section!"},
      // A NUL byte after the mark reads as any other byte: the text goes on after it.
      {"\xef\xbb\xbf" + std::string("999\n\0\n", 6) + Dxf("0\n3DLINE\n10\n0\n11\n1\n"), ""},
      {"\xff\xfe", "No ENTITIES section!"},
      // A text that names the sentinel is no binary drawing.
      {"999\nAutoCAD Binary DXF\n0\nEOF\n", "No ENTITIES section!"},
  };
  for (const auto &c : refused) {
    std::string refusal;
    EXPECT_EQ(pictureOf(c.bytes, refusal).empty(), *c.refusal != 0);
    EXPECT_EQ(refusal, c.refusal);
  }
}

TEST(DxfImport, AciColours) {
  const LPicColor c20 = LDxfParser::GetDxfColor(20), c21 = LDxfParser::GetDxfColor(21);
  EXPECT_EQ((std::vector<int>{c20.r, c20.g, c20.b}), (std::vector<int>{255, 63, 0}));
  EXPECT_EQ((std::vector<int>{c21.r, c21.g, c21.b}), (std::vector<int>{255, 191, 170}));
  EXPECT_EQ(LDxfParser::GetDxfColor(256).r, 255);
  EXPECT_EQ(LDxfParser::GetDxfColor(-1).g, 255);
  EXPECT_EQ(LDxfParser::GetDxfColor(0).b, 0);
}

TEST(PostScriptImport, WorkedExamples) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  {
    Engine en(ctx, "%%BoundingBox: 0 0 100 50\n%%EndSetup\n0 0 m 100 0 L 100 100 L F\n");
    EXPECT_TRUE(en.e.ImportPostScript("a.ai"));
    ASSERT_EQ(en.e.pic.pointCount, 4);  // closed by F
    EXPECT_NEAR(en.e.pic.pointData[0].x, -50.0 / 51, 1e-9);
    EXPECT_NEAR(en.e.frameBox[0], -1, 1e-9);
    EXPECT_NEAR(en.e.frameBox[3], 52.0 / 102, 1e-9);
  }
  {
    Engine en(ctx, "%%EndSetup\n1,5 0 m 10 L 0 0 M 0 0 m 5 5 L 1 w 6 6 L S 0 0 m 512 0 L s\n");
    EXPECT_TRUE(en.e.ImportPostScript("a.eps"));
    ExpectPoints(en.e.pic, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}});
  }
  {
    Engine en(ctx, "0 0 m 1 1 L S\n");  // no body
    EXPECT_TRUE(en.e.ImportPostScript("a.eps"));
    EXPECT_EQ(en.e.pic.pointCount, 0);
  }
  Engine en(ctx, "%%EndSetup\n1 0 0 0 K 0.5 g 1 1 1 Xa 1e999 2 m\n");
  EXPECT_FALSE(en.e.ImportPostScript("a.eps"));
  EXPECT_EQ((std::vector<int>{en.e.strokeColor.r, en.e.strokeColor.g, en.e.strokeColor.b}),
            (std::vector<int>{0, 255, 255}));
  EXPECT_EQ(en.e.fillColor.r, 255);
}

// Where the page body starts, and the transform operators of Illustrator 1.x bodies: each text
// must import to exactly the picture of its plain twin (coordinates written out, the body after
// "%%EndSetup").
TEST(PostScriptImport, BodyStartAndPageTransform) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  const struct {
    const char *text;
    const char *twin;
  } cases[] = {
      // Illustrator 1.x: the prolog's end starts the body.
      {"%%EndComments\n/m{moveto}def\n%%EndProlog\n0 0 m 10 0 L S\n%%Trailer\n9 9 m 8 8 L S\n",
       "%%EndSetup\n0 0 m 10 0 L S\n"},
      // With a setup section the body starts after it, not after the prolog.
      {"%%EndProlog\n%%BeginSetup\n5 5 m 6 6 L S\n%%EndSetup\n0 0 m 10 0 L S\n",
       "%%EndSetup\n0 0 m 10 0 L S\n"},
      {"%%EndProlog\n-110 -300 translate 1.1 dup scale\n100 300 m 200 400 L S\n",
       "%%EndSetup\n0 30 m 110 140 L S\n"},
      {"%%EndProlog\n90 rotate 0 0 m 10 0 L 10 10 20 10 20 0 c S\n",
       "%%EndSetup\n0 0 m 0 10 L -10 10 -10 20 0 20 c S\n"},
      {"%%EndProlog\ngsave 5 5 translate 0 0 m 1 0 L S grestore 0 0 m 1 0 L S\n",
       "%%EndSetup\n5 5 m 6 5 L S 0 0 m 1 0 L S\n"},
      {"%%EndProlog\n0 0 m 10 0 L 10 10 v 5 5 y S\n", "%%EndSetup\n0 0 m 10 0 L 10 10 v 5 5 y S\n"},
  };
  for (const auto &c : cases) {
    Engine en(ctx, c.text);
    EXPECT_TRUE(en.e.ImportPostScript("a.eps")) << c.text;
    EXPECT_TRUE(en.e.pageBodySeen) << c.text;
    Engine twin(ctx, c.twin);
    EXPECT_TRUE(twin.e.ImportPostScript("a.eps"));
    ASSERT_GT(twin.e.pic.pointCount, 0);
    const std::vector<P> want = Points(twin.e.pic);
    ExpectPoints(en.e.pic, want);
  }
  // Neither line: no body, and the conversion's error stays for the empty import to name.
  Engine none(ctx, "%!PS-Adobe-2.0\n%%BoundingBox: 0 0 10 10\n0 0 m 10 0 L S\n");
  EXPECT_TRUE(none.e.ImportPostScript("a.eps"));
  EXPECT_FALSE(none.e.pageBodySeen);
  EXPECT_EQ(none.e.pic.pointCount, 0);
  EXPECT_FALSE(ctx.error.IsError());
}

// A translation so large that the coordinates of what is painted after it round away in it
// loses the paths' shape ("1e300 0 translate" made a square a vertical line, "1e300 1e300" a dot
// blamed on "scale"): refused naming the "translate" and where it puts the origin. Translations
// that the coordinates keep up with, or that are taken back before anything is painted, read as
// before.
TEST(PostScriptImport, ATranslationThatLosesThePathsIsRefused) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndSetup\n";
  const std::string square = "10 10 m 90 10 L 90 90 L 10 90 L 10 10 L S\n";
  const auto refusal = [](int line, const char *x, const char *y) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "The page is translated too far (\"translate\" at line %d puts its origin at x %s, "
        "y %s): the coordinates of the paths painted after it are lost in its rounding!",
        line, x, y);
    return std::string(text);
  };
  const struct {
    const char *name;
    std::string body;
    std::string error;  // empty: imports
  } cases[] = {
      {"along x", "1e300 0 translate\n" + square, refusal(4, "1e+300", "0")},
      {"along both", "1e300 1e300 translate\n" + square, refusal(4, "1e+300", "1e+300")},
      {"negative", "-1e250 -1e250 translate\n" + square, refusal(4, "-1e+250", "-1e+250")},
      {"after a path", square + "0 1e13 translate\n" + square, refusal(5, "0", "1e+13")},
      {"a curve", "1e300 0 translate\n0 0 m 10 0 20 10 30 0 c S\n", refusal(4, "1e+300", "0")},
      {"kept up with", "-1e12 0 translate\n1000000000010 10 m 1000000000090 10 L S\n", ""},
      {"taken back", "1e300 0 translate -1e300 0 translate\n" + square, ""},
      {"page sized", "1e9 1e9 translate\n" + square, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = head + c.body + "%%EOF\n";
    Engine en(ctx, text.c_str());
    EXPECT_EQ(en.e.ImportPostScript("a.eps"), c.error.empty());
    EXPECT_EQ(std::string(ctx.error.GetErrorText().Text()), c.error);
    if (c.error.empty()) {
      EXPECT_GT(en.e.pic.pointCount, 1);
    }
  }
}

// The forms the document structuring conventions allow for the box and for data: a box deferred
// to the trailer with "(atend)" and sections of data announced by their size (bytes that may hold
// anything, even lines that look like comments) import to exactly the picture of their plain twin.
TEST(PostScriptImport, BoxesAtTheEndAndDataSectionsAreRead) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n";
  const std::string body = "%%EndSetup\n0 0 m 100 0 L 100 50 L 50 80 20 80 0 50 c F\n";
  const std::string box = "%%BoundingBox: 0 0 100 80\n";
  const std::string plain = head + box + body + "%%Trailer\n%%EOF\n";
  const std::string anything =
      std::string("\0\xff%%BoundingBox: 0 0 1 1\r\n%%Trailer\r%%EOF\n9 9 m", 47);
  const auto binary = [&](const std::string &bytes) {
    return "%%BeginBinary: " + std::to_string(bytes.size()) + "\n" + bytes + "\n%%EndBinary\n";
  };
  const struct {
    std::string text;
    std::string twin;
  } cases[] = {
      {head + "%%BoundingBox: (atend)\n" + body + "%%Trailer\n" + box + "%%EOF\n", plain},
      {head + "%%BoundingBox:(atend)\r\n" + body + "%%Trailer\r\n" + box, plain},
      // A page's trailer and what follows "%%EOF" are not the document's.
      {head + "%%BoundingBox: (atend)\n" + body + "%%PageTrailer\n%%BoundingBox: 0 0 2 2\n" +
           "%%Trailer\n" + box + "%%EOF\n%%Trailer\n%%BoundingBox: 0 0 3 3\n",
       plain},
      // No box in the trailer, or "(atend)" there too: a drawing without a box.
      {head + "%%BoundingBox: (atend)\n" + body + "%%Trailer\n%%EOF\n%%BoundingBox: 0 0 1 1\n",
       head + body},
      {head + "%%BoundingBox: (atend)\n" + body + "%%Trailer\n%%BoundingBox: (atend)\n",
       head + body},
      // Data in the header (before the box), in the body, and between the body and the trailer.
      {head + binary(anything) + box + body + "%%Trailer\n%%EOF\n", plain},
      {head + box + "%%EndSetup\n0 0 m 100 0 L\n" + binary(anything) +
           "100 50 L 50 80 20 80 0 50 c F\n%%Trailer\n%%EOF\n",
       plain},
      {head + "%%BoundingBox: (atend)\n" + body + binary(anything) + "%%Trailer\n" + box, plain},
      {head + box + body + "%%BeginBinary: 0\n%%EOF\n", plain},
      {head + box + "%%BeginData: 2 Hex Lines\n0 0 m 5 5 L S\n%%EOF\n%%EndData\n" + body, plain},
      {head + box + "%%BeginData: 47 Binary Bytes\n" + anything + "\n%%EndData\n" + body, plain},
      {head + box + "%%BeginData: 47\n" + anything + "\n%%EndData\n" + body, plain},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Engine twin(ctx, c.twin.c_str());
    ASSERT_TRUE(twin.e.ImportPostScript("a.eps"));
    ASSERT_GT(twin.e.pic.pointCount, 4);
    // The text as the road reads it: NUL bytes as 0x01, so that the bytes are all there.
    std::string text = c.text;
    std::replace(text.begin(), text.end(), '\0', '\x01');
    Engine en(ctx, text.c_str());
    EXPECT_TRUE(en.e.ImportPostScript("a.eps")) << ctx.error.GetErrorText().Text();
    ExpectPoints(en.e.pic, Points(twin.e.pic));
    EXPECT_EQ(en.e.frameKnown, twin.e.frameKnown);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(en.e.frameBox[i], twin.e.frameBox[i], 1e-12) << i;
  }

  // Real pages: the header's box moved into the trailer, and data set after the prolog's end.
  for (const char *name : {"eps/ghostscript/golfer.eps", "eps/ghostscript/tiger.eps"}) {
    SCOPED_TRACE(name);
    const std::string page = vztest::FileBytes(vztest::CorpusPath(name));
    const size_t boxAt = page.find("\n%%BoundingBox:") + 1;
    const size_t boxEnd = page.find('\n', boxAt) + 1;
    const size_t trailer = page.rfind("\n%%Trailer") + 1;
    const size_t body = page.find('\n', page.find("\n%%EndProlog") + 1) + 1;
    ASSERT_TRUE(boxAt > 0 && trailer > body && body > boxEnd);
    const std::string moved = page.substr(0, boxAt) + "%%BoundingBox: (atend)\n" +
                              page.substr(boxEnd, body - boxEnd) + binary(anything) +
                              page.substr(body, trailer - body) + "%%Trailer\n" +
                              page.substr(boxAt, boxEnd - boxAt) + page.substr(trailer + 10);
    Engine twin(ctx, page.c_str());
    ASSERT_TRUE(twin.e.ImportPostScript("a.eps"));
    ASSERT_GT(twin.e.pic.pointCount, 1000);
    std::string text = moved;
    std::replace(text.begin(), text.end(), '\0', '\x01');
    Engine en(ctx, text.c_str());
    EXPECT_TRUE(en.e.ImportPostScript("a.eps")) << ctx.error.GetErrorText().Text();
    ExpectPoints(en.e.pic, Points(twin.e.pic));
  }

  // Data that runs past the text's end, and a complaint after data, name the lines an editor
  // shows (the data's own line breaks counted).
  const struct {
    std::string text;
    const char *refusal;
  } refused[] = {
      {head + box + "%%EndSetup\n%%BeginBinary: 5000\n" + anything + "%%EndBinary\n",
       "The file ends inside the data that line 4 announces (5000 bytes, of which 59 are there): "
       "the drawing is cut short!"},
      {head + box + "%%BeginData: 3 ASCII Lines\nab\ncd\n",
       "The file ends inside the data that "
       "line 3 announces (3 lines, of which 2 are there): the drawing is cut short!"},
      {head + box + "%%EndSetup\n" + binary("\r\n\r\n\n") + "0 0 m 1e999 0 L S\n",
       "The drawing cannot be read: at line 10, column 12: Value not in range "
       "[-1.00000000000000E+308, 1.00000000000000E+308]!"},
      {head + "%%BoundingBox: (atend)\n" + body + "%%Trailer\n%%BoundingBox: 0 0 x 80\n",
       "The drawing cannot be read: at line 6, column 20: Decimal digit expected!"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    std::replace(text.begin(), text.end(), '\0', '\x01');
    Engine en(ctx, text.c_str());
    EXPECT_FALSE(en.e.ImportPostScript("a.eps"));
    EXPECT_STREQ(ctx.error.GetErrorText().Text(), c.refusal);
  }
}

// Files whose drawing this reader would read as a fragment are refused with the reason.
TEST(PostScriptImport, RefusedDrawingsNameTheReason) {
  ImportCtx ctx;
  const struct {
    const char *text;
    const char *reason;
  } cases[] = {
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: cairo 1.16.0 (https://cairographics.org)\n"
       "%%BoundingBox: 0 0 10 10\n%%EndProlog\n%%BeginSetup\n%%EndSetup\n"
       "q 1 0 0 -1 0 10 cm 0 0 m 10 0 l S Q\n",
       "EPS files written by cairo"},
      {"%%EndSetup\nnewpath 0 0 moveto 100 100 10 10 5 arcto stroke\n",
       "The drawing uses the PostScript operator \"arcto\", which this reader does not know"},
      {"%%EndProlog\n0 0 m 10 0 L S 1 0 0 -1 0 10 cm 0 0 m 10 0 L S\n", "operator \"cm\""},
      {"%%EndSetup\n0 0 10 10 re f\n", "operator \"re\""},
  };
  for (const auto &c : cases) {
    Engine en(ctx, c.text);
    EXPECT_FALSE(en.e.ImportPostScript("a.eps")) << c.text;
    EXPECT_NE(std::string(ctx.error.GetErrorText().Text()).find(c.reason), std::string::npos)
        << ctx.error.GetErrorText().Text();
  }
  // The same names in the prolog are definitions, not drawing.
  Engine prolog(ctx, "/m{moveto}def /re{rectfill}def\n%%EndProlog\n0 0 m 1 0 L S\n");
  EXPECT_TRUE(prolog.e.ImportPostScript("a.eps"));
  EXPECT_FALSE(ctx.error.IsError());
  EXPECT_EQ(prolog.e.pic.pointCount, 2);
}

using vztest::Emf;

TEST(MetafileImport, RectangleWithStockObjects) {
  Emf m;
  m.Header(9999, 4999);
  m.Rec(37, {0x80000005});  // null brush
  m.Rec(37, {0x80000007});  // black pen
  m.Rec(43, {0, 0, 9999, 4999});
  ASSERT_TRUE(IsEmfData(m.Get()));
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  ctx.o_map_black_to_white = false;
  {
    Engine en(ctx);
    EXPECT_TRUE(en.e.ImportMetafile("r.emf", m.Get()));
    ASSERT_EQ(en.e.pic.pointCount, 5);
    EXPECT_EQ(en.e.pic.pointData[0].color.r, 0);
    EXPECT_NEAR(en.e.pic.pointData[0].x, -1, 1e-3);
    EXPECT_NEAR(en.e.pic.pointData[2].y, -0.5, 1e-3);
    EXPECT_EQ(en.e.pic.pointData[4].blank, 1);
  }
  ctx.o_color_omit_black = true;
  Engine en(ctx);
  EXPECT_TRUE(en.e.ImportMetafile("r.emf", m.Get()));
  EXPECT_EQ(en.e.pic.pointCount, 0);
}

TEST(MetafileImport, ArcsEllipsesAndPolyPolygons) {
  Emf m;
  m.Header(9999, 9999);
  m.Rec(45, {0, 0, 1000, 1000, 1000, 500, 1000, 500});  // full turn
  m.Rec(42, {0, 0, 1000, 1000});
  m.Rec(8, {0, 0, 0, 0, 2, 6, 3, 3, 0, 0, 10, 0, 10, 10, 0, 0, 10, 0, 10, 10});
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  ctx.o_hidden_line = true;
  Engine en(ctx);
  EXPECT_TRUE(en.e.ImportMetafile("a.emf", m.Get()));
  ASSERT_GE(en.e.pic.pointCount, 102);
  EXPECT_EQ(en.e.pic.pointData[100].blank, 1);      // arc: 101 points
  EXPECT_NEAR(en.e.pic.pointData[101].y, 1, 2e-3);  // ellipse starts at the top
}

// Every importer is held to the point cap and to the budget's memory as it reads, at the path
// builder: past either no point is held and the import is refused naming the cap or the budget
// and the step running, whatever still follows in the file. Each drawing makes some 2,000 points
// or more; with the cap at 500, or a budget that holds 500 points twice, it stops there; with the
// cap above it and no budget it imports whole.
TEST(Import, TheImportersAreHeldToThePointCapAsTheyRead) {
  enum Kind { kMetafile, kPostScript, kDxf };
  Emf ellipses;
  ellipses.Header(9999, 9999);
  ellipses.Rec(37, {0x80000005});  // null brush
  for (int k = 1; k <= 10; ++k) {
    ellipses.Rec(42, {uint32_t(5000 - 400 * k), uint32_t(5000 - 400 * k), uint32_t(5000 + 400 * k),
                      uint32_t(5000 + 400 * k)});
  }
  std::string curves = "%%EndSetup\n", lines;
  for (int k = 0; k < 250; ++k) curves += "0 0 m 10 10 20 0 30 10 c S\n";
  for (int k = 0; k < 1100; ++k) lines += "0\n3DLINE\n10\n0\n20\n0\n11\n1\n21\n1\n";
  const std::string dxf = Dxf(lines);
  struct Case {
    const char *label;
    Kind kind;
    const char *text;
  } cases[] = {{"metafile ellipses", kMetafile, nullptr},
               {"PostScript curves", kPostScript, curves.c_str()},
               {"DXF lines", kDxf, dxf.c_str()}};
  char refusal[160];
  PointCapRefusalText(kPointCapPassedUncounted, refusal, "the reader");
  enum Bound { kCap, kBudget, kNone };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    for (const Bound bound : {kCap, kBudget, kNone}) {
      SCOPED_TRACE(bound);
      const int64_t cap = bound == kCap ? 500 : int64_t{kMaxPicturePoints};
      ImportCtx ctx;
      ctx.o_auto_maximize = false;
      ctx.stepName = "the reader";
      if (bound == kBudget) {
        ctx.inputBytes = 1000;
        SetBudget(ctx, -1, kBudgetPictureShare * 500 * int64_t{sizeof(LPicPoint)});
      }
      Engine en(ctx, c.text);
      en.e.pointCap = cap;
      switch (c.kind) {
        case kMetafile:
          (void)en.e.ImportMetafile("e.emf", ellipses.Get());
          break;
        case kPostScript:
          (void)en.e.ImportPostScript("c.eps");
          break;
        case kDxf:
          (void)en.e.ImportDxf("l.dxf");
          break;
      }
      if (bound == kNone) {
        EXPECT_FALSE(ctx.error.IsError()) << ctx.error.GetErrorText().Text();
        EXPECT_GT(en.e.pic.pointCount, 1500);
        continue;
      }
      EXPECT_TRUE(en.e.pointCapPassed);
      if (bound == kCap) {
        EXPECT_STREQ(ctx.error.GetErrorText().Text(), refusal);
      } else {
        EXPECT_TRUE(BudgetPassed(ctx));
        EXPECT_STREQ(ctx.error.GetErrorText().Text(),
                     "The drawing is too complex to convert: the reader would take more than the "
                     "128,000 bytes of memory a file of 1,000 bytes allows for its conversion!");
      }
      EXPECT_LE(en.e.pic.pointCount, 500);
      EXPECT_LE(en.e.currentPath.Count(), 500);
    }
  }
}

// A metafile of 4 MiB and more plays into a large block from its start, which grows by remapping
// once the points pass it: the picture comes out as the same records make it in a picture grown
// from a few points (the file without the comment that makes it large).
TEST(MetafileImport, ALargeMetafilePlaysIntoALargeBlock) {
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  for (const int points : {40, kPicLargeBlockPoints + 5000}) {
    auto play = [&](bool large) {
      Emf m;
      m.Header(9999, 9999);
      if (large) m.Rec(70, std::vector<uint32_t>(size_t{1} << 20, 0x20202020));  // a comment
      m.Rec(37, {0x80000006});                                                   // white pen
      // Polylines (16-bit points) of up to 1,000 points each, zigzag so that none repeats.
      for (int first = 0; first < points; first += 1000) {
        const int count = std::min(1000, points - first);
        std::vector<uint32_t> words = {0, 0, 9999, 9999, static_cast<uint32_t>(count)};
        for (int i = first; i < first + count; ++i) {
          words.push_back(static_cast<uint32_t>(i % 9000) |
                          static_cast<uint32_t>((i % 2) * 1000 + i / 9000) << 16);
        }
        m.Rec(87, words);
      }
      auto en = std::make_unique<Engine>(ctx);
      EXPECT_TRUE(en->e.ImportMetafile("l.emf", m.Get())) << points;
      EXPECT_EQ(m.bytes.size() >= (size_t{4} << 20), large);
      return en;
    };
    const auto small = play(false), large = play(true);
    const LPic &a = small->e.pic, &b = large->e.pic;
    ASSERT_GE(a.pointCount, points);
    ASSERT_EQ(a.pointCount, b.pointCount) << points;
    EXPECT_GE(b.points.Capacity(), kPicLargeBlockPoints);
    for (int i = 0; i < a.pointCount; ++i) {
      const LPicPoint &p = a.pointData[i], &q = b.pointData[i];
      ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.blank == q.blank &&
                  p.color.r == q.color.r && p.color.index == q.color.index &&
                  p.pathId == q.pathId && p.group == q.group && p.attributes == q.attributes &&
                  p.moveFlags == q.moveFlags && p.repeatCount == q.repeatCount)
          << points << " " << i;
    }
  }
}

TEST(MetafileImport, MalformedRecordsStopThePlayback) {
  std::vector<std::string> bad;
  Emf zero;
  zero.Header(100, 100);
  zero.Rec(43, {0, 0, 10, 10});
  zero.bytes += std::string("\x2b\0\0\0\0\0\0\0", 8);  // size 0
  bad.push_back(zero.bytes);
  Emf big;
  big.Header(100, 100);
  big.Rec(4, {0, 0, 0, 0, 0x40000000, 1, 1});  // count beyond the record
  big.Rec(7, {0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF});
  bad.push_back(big.bytes);
  Emf zeroDevice;
  zeroDevice.Rec(1, {0, 0, 0, 0, 0, 0, 100, 100, 0x464D4520, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  zeroDevice.Rec(9, {0, 0});
  zeroDevice.Rec(43, {0, 0, 10, 10});
  bad.push_back(zeroDevice.bytes);
  for (const std::string &b : bad) {
    ImportCtx ctx;
    Engine en(ctx);
    (void)en.e.ImportMetafile("b.emf", BytesAsString(b.data(), static_cast<int>(b.size())));
    for (int i = 0; i < en.e.pic.pointCount; ++i) {
      EXPECT_TRUE(std::isfinite(en.e.pic.pointData[i].x));
    }
  }
}

TEST(MetafileImport, PlaceableWmfMatchesTheEquivalentEmf) {
  // Placeable WMF: box 0,0,1000,500 at 1000 units per inch, a rectangle over the whole box.
  std::string w;
  auto put16 = [&](uint16_t v) { w.append(reinterpret_cast<const char *>(&v), 2); };
  auto put32 = [&](uint32_t v) { w.append(reinterpret_cast<const char *>(&v), 4); };
  put32(0x9AC6CDD7), put16(0), put16(0), put16(0), put16(1000), put16(500), put16(1000);
  put32(0), put16(0);
  put16(1), put16(9), put16(0x300), put32(0), put16(0), put32(0), put16(0);
  put32(7), put16(0x041B), put16(500), put16(1000), put16(0), put16(0);
  put32(3), put16(0);
  const XAString emf = WmfToEmf(BytesAsString(w.data(), static_cast<int>(w.size())));
  ASSERT_TRUE(IsEmfData(emf));
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  Engine en(ctx);
  EXPECT_TRUE(en.e.ImportMetafile("p.wmf", emf));
  ASSERT_EQ(en.e.pic.pointCount, 5);
  EXPECT_NEAR(en.e.pic.pointData[0].x, -1, 1e-3);
  EXPECT_NEAR(en.e.pic.pointData[0].y, 0.5, 1e-3);
  EXPECT_NEAR(en.e.pic.pointData[2].x, 1, 1e-3);
  EXPECT_TRUE(WmfToEmf(BytesAsString("\xD7\xCD\xC6\x9A", 4)).IsEmpty());
}

using vztest::Wmf;

std::vector<P> ImportedPoints(const XAString &emf, bool fit) {
  ImportCtx ctx;
  ctx.o_auto_maximize = fit;
  Engine en(ctx);
  (void)en.e.ImportMetafile("m.emf", emf);
  return Points(en.e.pic);
}

// Each shape and mapping record of a Windows metafile draws what its enhanced counterpart draws.
TEST(MetafileImport, WmfRecordsMatchTheirEmfCounterparts) {
  struct Case {
    const char *name;
    bool placeable;
    std::vector<std::pair<uint16_t, std::vector<int16_t>>> wmf;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> emf;
  };
  const std::vector<Case> cases = {
      {"roundrect",
       true,
       {{0x061C, {100, 200, 400, 900, 100, 100}}},
       {{44, {100, 100, 900, 400, 200, 100}}}},
      {"arc",
       true,
       {{0x0817, {250, 100, 100, 500, 400, 900, 100, 100}}},
       {{45, {100, 100, 900, 400, 500, 100, 100, 250}}}},
      {"pie",
       true,
       {{0x081A, {250, 100, 100, 500, 400, 900, 100, 100}}},
       {{47, {100, 100, 900, 400, 500, 100, 100, 250}}}},
      {"chord",
       true,
       {{0x0830, {250, 100, 100, 500, 400, 900, 100, 100}}},
       {{46, {100, 100, 900, 400, 500, 100, 100, 250}}}},
      // Mapping records between two rectangles move or scale the second against the first.
      {"offset window",
       false,
       {{0x041B, {10, 10, 0, 0}}, {0x020F, {0, 20}}, {0x041B, {10, 10, 0, 0}}},
       {{43, {0, 0, 10, 10}}, {10, {uint32_t(20), 0}}, {43, {0, 0, 10, 10}}}},
      {"scale window",
       false,
       {{0x020C, {100, 100}},
        {0x041B, {10, 10, 0, 0}},
        {0x0410, {2, 1, 2, 1}},
        {0x041B, {10, 10, 0, 0}}},
       {{9, {100, 100}},
        {11, {100, 100}},
        {43, {0, 0, 10, 10}},
        {9, {50, 50}},
        {43, {0, 0, 10, 10}}}},
      {"map mode",
       false,
       {{0x0103, {2}}, {0x0324, {4, 0, 0, 20, 0, 20, 5, 0, 10}}},
       {{17, {2}}, {86, {0, 0, 0, 0, 4, 0, 20, 20 | 5u << 16, 10u << 16}}}},
      {"map mode of a placeable file",
       true,
       {{0x0103, {3}}, {0x020D, {100, 0}}, {0x0324, {4, 0, 0, 200, 0, 200, 50, 0, 100}}},
       {{17, {3}}, {12, {0, 254}}, {86, {0, 0, 0, 0, 4, 0, 200, 200 | 50u << 16, 100u << 16}}}},
      {"MM_TEXT of a placeable file keeps the box's mapping",
       true,
       {{0x0103, {1}}, {0x041B, {400, 900, 100, 100}}},
       {{43, {100, 100, 900, 400}}}},
      {"viewport",
       false,
       {{0x020C, {100, 100}},
        {0x041B, {10, 10, 0, 0}},
        {0x020E, {300, 200}},
        {0x020D, {50, 40}},
        {0x0211, {5, 5}},
        {0x0412, {1, 1, 1, 2}},
        {0x041B, {10, 10, 0, 0}}},
       {{9, {100, 100}},
        {11, {100, 100}},
        {43, {0, 0, 10, 10}},
        {11, {200, 300}},
        {12, {40, 50}},
        {12, {45, 55}},
        {11, {400, 300}},
        {43, {0, 0, 10, 10}}}},
  };
  for (const Case &c : cases) {
    Wmf w(c.placeable);
    for (const auto &[function, params] : c.wmf) w.Rec(function, params);
    Emf m;
    // A Windows metafile is played with the extents applied unless it chooses another mode.
    if (c.placeable) {
      m.Header(2540, 1270);  // the placeable box in 0.01 mm, the window over it
      m.Rec(17, {8});
      m.Rec(9, {1000, 500});
      m.Rec(11, {2540, 1270});
    } else {
      m.Header(1000, 1000);
      m.Rec(17, {8});
    }
    for (const auto &[type, words] : c.emf) m.Rec(type, words);
    // Placeable pictures keep their frame; the others are fitted, which leaves their shapes.
    const std::vector<P> fromWmf = ImportedPoints(WmfToEmf(w.Get()), !c.placeable);
    const std::vector<P> fromEmf = ImportedPoints(m.Get(), !c.placeable);
    ASSERT_GT(fromEmf.size(), 4u) << c.name;
    ASSERT_EQ(fromWmf.size(), fromEmf.size()) << c.name;
    for (size_t i = 0; i < fromEmf.size(); ++i) {
      EXPECT_NEAR(fromWmf[i].x, fromEmf[i].x, 1e-3) << c.name << " " << i;
      EXPECT_NEAR(fromWmf[i].y, fromEmf[i].y, 1e-3) << c.name << " " << i;
      EXPECT_EQ(fromWmf[i].blank, fromEmf[i].blank) << c.name << " " << i;
    }
  }
}

uint32_t F32Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// An XFORM record (SETWORLDTRANSFORM, or MODIFYWORLDTRANSFORM with its mode).
std::vector<uint32_t> Xform(float m11, float m12, float m21, float m22, float dx, float dy,
                            int mode = -1) {
  std::vector<uint32_t> w = {F32Bits(m11), F32Bits(m12), F32Bits(m21),
                             F32Bits(m22), F32Bits(dx),  F32Bits(dy)};
  if (mode >= 0) w.push_back(uint32_t(mode));
  return w;
}

// Mapping modes, window and viewport, SAVEDC/RESTOREDC and the world transform place a polyline
// from logical (100, 200) to (300, 50) at the device pixels the case names. The header's
// reference device has 0.01 mm pixels and a frame of 9998 x 9998 of them, so that pixel (x, y)
// is imported at ((x - 4999) / 5000, (4999 - y) / 5000).
TEST(MetafileImport, MappingModesAndWorldTransforms) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> records;
    double x0, y0, x1, y1;  // device pixels of the two ends
  };
  const double lo = 2540.0 / 254, en = 25.4;  // pixels per MM_LOMETRIC and MM_LOENGLISH unit
  const std::vector<Case> cases = {
      {"MM_TEXT ignores extents", {{9, {624, 468}}, {11, {2, 2}}}, 100, 200, 300, 50},
      {"MM_TEXT keeps origins", {{10, {10, 20}}, {12, {5, 5}}}, 95, 185, 295, 35},
      {"anisotropic", {{17, {8}}, {9, {100, 200}}, {11, {1000, 1000}}}, 1000, 1000, 3000, 250},
      {"isotropic shrinks the larger unit",
       {{17, {7}}, {9, {100, 200}}, {11, {1000, 1000}}},
       500,
       1000,
       1500,
       250},
      {"isotropic keeps the signs",
       {{17, {7}}, {9, {100, 100}}, {11, {1000, uint32_t(-500)}}, {12, {0, 5000}}},
       500,
       4000,
       1500,
       4750},
      {"MM_LOMETRIC, y upwards",
       {{17, {2}}, {12, {0, 5000}}},
       100 * lo,
       5000 - 200 * lo,
       300 * lo,
       5000 - 50 * lo},
      {"MM_HIMETRIC", {{17, {3}}, {12, {0, 5000}}}, 100, 4800, 300, 4950},
      {"MM_LOENGLISH",
       {{17, {4}}, {12, {0, 5000}}},
       100 * en,
       5000 - 200 * en,
       300 * en,
       5000 - 50 * en},
      {"MM_HIENGLISH", {{17, {5}}}, 100 * en / 10, -200 * en / 10, 300 * en / 10, -50 * en / 10},
      {"MM_TWIPS",
       {{17, {6}}},
       100 * 2540.0 / 1440,
       -200 * 2540.0 / 1440,
       300 * 2540.0 / 1440,
       -50 * 2540.0 / 1440},
      {"fixed modes ignore extents",
       {{17, {3}}, {9, {1, 1}}, {11, {7, 7}}, {12, {0, 5000}}},
       100,
       4800,
       300,
       4950},
      {"MM_TEXT resets the extents",
       {{17, {8}}, {9, {1, 1}}, {11, {3, 3}}, {17, {1}}},
       100,
       200,
       300,
       50},
      {"extents refused in MM_TEXT stay refused",
       {{9, {1, 1}}, {11, {3, 3}}, {17, {8}}},
       100,
       200,
       300,
       50},
      {"a zero extent is refused", {{17, {8}}, {11, {2, 2}}, {9, {0, 1}}}, 200, 400, 600, 100},
      {"RESTOREDC gives back the saved mapping",
       {{33, {}}, {17, {8}}, {11, {3, 3}}, {35, Xform(2, 0, 0, 2, 7, 7)}, {34, {0xFFFFFFFF}}},
       100,
       200,
       300,
       50},
      {"set world transform: a quarter turn",
       {{35, Xform(0, 1, -1, 0, 1000, 20)}},
       800,
       120,
       950,
       320},
      {"modify: left multiply applies the new transform first",
       {{35, Xform(2, 0, 0, 2, 0, 0)}, {36, Xform(1, 0, 0, 1, 5, 0, 2)}},
       210,
       400,
       610,
       100},
      {"modify: right multiply applies it last",
       {{35, Xform(2, 0, 0, 2, 0, 0)}, {36, Xform(1, 0, 0, 1, 5, 0, 3)}},
       205,
       400,
       605,
       100},
      {"modify: identity",
       {{35, Xform(2, 0, 0, 2, 0, 0)}, {36, Xform(3, 0, 0, 3, 0, 0, 1)}},
       100,
       200,
       300,
       50},
      {"modify: set",
       {{35, Xform(2, 0, 0, 2, 0, 0)}, {36, Xform(1, 0, 0, 1, 0, 9, 4)}},
       100,
       209,
       300,
       59},
      {"world transform before the page mapping",
       {{17, {8}}, {11, {2, 3}}, {35, Xform(1, 0, 0, 1, 10, 0)}},
       220,
       600,
       620,
       150},
  };
  for (const Case &c : cases) {
    Emf m;
    m.Header(9998, 9998);
    m.Rec(37, {0x80000007});  // black pen
    for (const auto &[type, words] : c.records) m.Rec(type, words);
    m.Rec(4, {0, 0, 0, 0, 2, 100, 200, 300, 50});
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    Engine en(ctx);
    EXPECT_TRUE(en.e.ImportMetafile("m.emf", m.Get())) << c.name;
    const auto at = [](double x, double y) {
      return P{(x - 4999) / 5000, (4999 - y) / 5000, 0, 0};
    };
    P a = at(c.x0, c.y0), b = at(c.x1, c.y1);
    b.blank = 1;
    SCOPED_TRACE(c.name);
    ExpectPoints(en.e.pic, {a, b});
  }
}

// The box of the picture's points that pass `keep`, as fractions of the frame box from its left
// and top edges.
struct FrameShare {
  double l, t, r, b;
};
template <class Keep>
FrameShare DrawnShare(const LDxfParser &e, Keep keep) {
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (int i = 0; i < e.pic.pointCount; ++i) {
    const LPicPoint &p = e.pic.pointData[i];
    if (!keep(p)) continue;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const double *f = e.frameBox;
  const double w = f[1] - f[0], h = f[3] - f[2];
  return FrameShare{(x0 - f[0]) / w, (f[3] - y1) / h, (x1 - f[0]) / w, (f[3] - y0) / h};
}

// Real metafiles land where their records put them: the dendrogram that sets a window extent in
// MM_TEXT fills its frame, the page turned by a world transform lies where the transform turns
// it, and the pie chart drawn on a display that reported its millimetres as 320 x 240 at 1280 x
// 800 pixels stays round.
TEST(MetafileImport, RealMetafilesArePlacedAsDrawn) {
  const auto import = [](const char *relative, LDxfParser &e) {
    const std::string bytes = vztest::FileBytes(vztest::CorpusPath(relative));
    ASSERT_FALSE(bytes.empty()) << relative;
    EXPECT_TRUE(e.ImportMetafile(relative, BytesAsString(bytes.data(), int(bytes.size()))));
  };
  const auto near = [](const FrameShare &got, const FrameShare &want, double tolerance) {
    EXPECT_NEAR(got.l, want.l, tolerance);
    EXPECT_NEAR(got.t, want.t, tolerance);
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
  };
  const auto all = [](const LPicPoint &) { return true; };
  {
    SCOPED_TRACE("test-082: rclBounds 0, 0, 623, 467 of a 624 x 468 pixel frame");
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    LDxfParser e(&ctx, nullptr);
    import("emf/libemf2svg/test-082.emf", e);
    near(DrawnShare(e, all), {0, 0, 623.0 / 624, 467.0 / 468}, 0.01);
  }
  {
    // The page 0, 0, 14030, 9920 turned by the file's one transform (left multiplied onto the
    // identity): x' = 0.5505 x + 0.3178 y, y' = -0.3178 x + 0.5505 y + 4459.5.
    SCOPED_TRACE("test-039: the turned page");
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    LDxfParser e(&ctx, nullptr);
    import("emf/libemf2svg/test-039.emf", e);
    const double w = 29699 * 10205.0 / 21600, h = 20999 * 13181.0 / 27900;  // frame in pixels
    near(DrawnShare(e, all), {0, 0.4 / h, 10876.4 / w, 9920.5 / h}, 0.01);
  }
  {
    // The eight slices (filled, coloured) span pixels 161..464 x 132..435 of a frame of
    // 14649 / 25 x 17550 / 30 pixels.
    SCOPED_TRACE("test-131: the pie chart");
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    LDxfParser e(&ctx, nullptr);
    import("emf/libemf2svg/test-131.emf", e);
    const auto slice = [](const LPicPoint &p) { return p.color.r + p.color.g + p.color.b > 60; };
    const double w = 14649.0 / 25, h = 17550.0 / 30;
    near(DrawnShare(e, slice), {161 / w, 132 / h, 464 / w, 435 / h}, 0.005);
    const double *f = e.frameBox;
    EXPECT_NEAR((f[3] - f[2]) / (f[1] - f[0]), h / w, 1e-3);
  }
}

// The picture's runs of points (each ending at a dark move) in the logical units of a metafile
// whose header is Emf::Header(9998, 9998): pixel (x, y) lies at ((x - 4999) / 5000, (4999 - y) /
// 5000).
using PointRun = std::vector<std::pair<long, long>>;
std::vector<PointRun> LogicalRuns(const LPic &pic) {
  std::vector<PointRun> runs(1);
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    runs.back().push_back({std::lround(p.x * 5000 + 4999), std::lround(4999 - p.y * 5000)});
    if (p.blank && i + 1 < pic.pointCount) runs.emplace_back();
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

std::vector<P> PlayEmf(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &records,
                       LPic *picture = nullptr) {
  Emf m;
  m.Header(9998, 9998);
  for (const auto &[type, words] : records) m.Rec(type, words);
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  Engine en(ctx);
  EXPECT_TRUE(en.e.ImportMetafile("p.emf", m.Get()));
  if (picture) picture->Assign(en.e.pic);
  return Points(en.e.pic);
}

constexpr uint32_t kWhitePen = 0x80000006, kNullPen = 0x80000008, kWhiteBrush = 0x80000000;

// Path brackets build figures as GDI does: MOVETOEX starts one, the records drawing from the
// current position extend it, CLOSEFIGURE closes it, and the painting record draws each figure
// once; a fill closes the figures left open, also when no pen outlines them.
TEST(MetafileImport, PathBracketsDrawEachFigureOnce) {
  using Records = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  const Records triangle = {{59, {}}, {27, {1000, 1000}}, {54, {9000, 1000}}, {54, {5000, 8000}}};
  const auto with = [](Records a, const Records &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const PointRun closed = {{1000, 1000}, {9000, 1000}, {5000, 8000}, {1000, 1000}};
  const struct Case {
    const char *name;
    Records records;
    std::vector<PointRun> runs;
  } cases[] = {
      {"closed figure, stroked",
       with({{37, {kWhitePen}}}, with(triangle, {{61, {}}, {60, {}}, {64, {0, 0, 0, 0}}})),
       {closed}},
      {"open figure, stroked: stays open",
       with({{37, {kWhitePen}}}, with(triangle, {{60, {}}, {64, {0, 0, 0, 0}}})),
       {{{1000, 1000}, {9000, 1000}, {5000, 8000}}}},
      {"open figure, filled without a pen: closed by the fill",
       with({{37, {kNullPen}}, {37, {kWhiteBrush}}},
            with(triangle, {{60, {}}, {62, {0, 0, 0, 0}}})),
       {closed}},
      {"closed figure, stroked and filled",
       with({{37, {kWhitePen}}, {37, {kWhiteBrush}}},
            with(triangle, {{61, {}}, {60, {}}, {63, {0, 0, 0, 0}}})),
       {closed}},
      {"painting uses the figures up",
       with({{37, {kWhitePen}}},
            with(triangle, {{61, {}}, {60, {}}, {64, {0, 0, 0, 0}}, {64, {0, 0, 0, 0}}})),
       {closed}},
      {"ABORTPATH discards them",
       with({{37, {kWhitePen}}}, with(triangle, {{61, {}}, {68, {}}, {64, {0, 0, 0, 0}}})),
       {}},
      {"each MOVETOEX starts a figure",
       {{37, {kWhitePen}},
        {59, {}},
        {27, {1000, 1000}},
        {54, {9000, 1000}},
        {27, {1000, 5000}},
        {54, {9000, 5000}},
        {54, {9000, 9000}},
        {60, {}},
        {64, {0, 0, 0, 0}}},
       {{{1000, 1000}, {9000, 1000}}, {{1000, 5000}, {9000, 5000}, {9000, 9000}}}},
      {"POLYLINETO and LINETO extend one figure",
       {{37, {kWhitePen}},
        {59, {}},
        {27, {1000, 1000}},
        {89, {0, 0, 0, 0, 2, 5000 | 1000u << 16, 5000 | 5000u << 16}},
        {54, {1000, 5000}},
        {61, {}},
        {60, {}},
        {64, {0, 0, 0, 0}}},
       {{{1000, 1000}, {5000, 1000}, {5000, 5000}, {1000, 5000}, {1000, 1000}}}},
      {"a polyline in a bracket is a figure of its own, open",
       {{37, {kWhitePen}},
        {59, {}},
        {27, {1000, 9000}},
        {54, {9000, 9000}},
        {87, {0, 0, 0, 0, 3, 1000 | 1000u << 16, 9000 | 1000u << 16, 9000 | 5000u << 16}},
        {60, {}},
        {64, {0, 0, 0, 0}}},
       {{{1000, 9000}, {9000, 9000}}, {{1000, 1000}, {9000, 1000}, {9000, 5000}}}},
      {"a figure of one point draws nothing",
       {{37, {kWhitePen}},
        {59, {}},
        {87, {0, 0, 0, 0, 1, 3000 | 3000u << 16}},
        {27, {1000, 1000}},
        {54, {9000, 1000}},
        {60, {}},
        {64, {0, 0, 0, 0}}},
       {{{1000, 1000}, {9000, 1000}}}},
      {"CLOSEFIGURE ends the figure: the next LINETO starts one at the current position",
       {{37, {kWhitePen}},
        {59, {}},
        {27, {1000, 1000}},
        {54, {9000, 1000}},
        {54, {9000, 9000}},
        {61, {}},
        {54, {1000, 9000}},
        {60, {}},
        {64, {0, 0, 0, 0}}},
       {{{1000, 1000}, {9000, 1000}, {9000, 9000}, {1000, 1000}}, {{9000, 9000}, {1000, 9000}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic;
    (void)PlayEmf(c.records, &pic);
    EXPECT_EQ(LogicalRuns(pic), c.runs);
  }
}

// POLYBEZIERTO and ARCTO extend the open figure too; ARCTO with a line from the current position
// to the arc's start.
TEST(MetafileImport, CurvesInABracketExtendTheFigure) {
  LPic pic;
  (void)PlayEmf({{37, {kWhitePen}},
                 {59, {}},
                 {27, {1000, 5000}},
                 {54, {2000, 5000}},
                 // A straight curve along the line, then half a circle over the top.
                 {88, {0, 0, 0, 0, 3, 2500 | 5000u << 16, 2800 | 5000u << 16, 3000 | 5000u << 16}},
                 {55, {3000, 3000, 7000, 7000, 7000, 5000, 3000, 5000}},
                 {60, {}},
                 {64, {0, 0, 0, 0}}},
                &pic);
  const std::vector<PointRun> runs = LogicalRuns(pic);
  ASSERT_EQ(runs.size(), 1u);
  const PointRun &r = runs[0];
  ASSERT_GT(r.size(), 104u);
  EXPECT_EQ(r[0], std::make_pair(1000L, 5000L));
  EXPECT_EQ(r[1], std::make_pair(2000L, 5000L));
  const size_t arc = r.size() - 101;  // the arc's 101 points come last
  EXPECT_EQ(r[arc - 1], std::make_pair(3000L, 5000L));
  EXPECT_EQ(r[arc], std::make_pair(7000L, 5000L));
  EXPECT_EQ(r[arc + 50], std::make_pair(5000L, 3000L));
  EXPECT_EQ(r.back(), std::make_pair(3000L, 5000L));
}

// A header whose frame is a single point places the drawing by its bounds, and one whose bounds
// are a point too by the extent of what its records draw: a good drawing is drawn, not refused as
// lying outside a frame no writer meant. A frame that is not a point stays the frame.
TEST(MetafileImport, AFrameOfOnePointGivesWayToTheBoundsThenToTheRecords) {
  // The reference device's pixel is 0.01 mm (1000 pixels over 10 mm): bounds and frame give the
  // same box in the same numbers.
  using Box = std::array<uint32_t, 4>;
  const auto square = [](const Box &bounds, const Box &frame) {
    Emf m;
    m.Rec(1, {bounds[0], bounds[1],  bounds[2], bounds[3], frame[0], frame[1], frame[2],
              frame[3],  0x464D4520, 0x10000,   0,         0,        0,        0,
              0,         0,          1000,      1000,      10,       10,       0});
    m.Rec(37, {kWhitePen});
    // A POLYLINE16 square from 100 to 900.
    m.Rec(87, {0, 0, 0, 0, 5, 100 | 100u << 16, 900 | 100u << 16, 900 | 900u << 16,
               100 | 900u << 16, 100 | 100u << 16});
    return m.Get();
  };
  const auto expectNear = [](const std::vector<P> &got, const std::vector<P> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << i;
      EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << i;
      EXPECT_EQ(got[i].blank, want[i].blank) << i;
    }
  };
  const Box none = {0, 0, 0, 0}, page = {0, 0, 1000, 1000}, drawing = {100, 100, 900, 900};
  for (const bool fit : {false, true}) {
    SCOPED_TRACE(fit);
    const std::vector<P> byFrame = ImportedPoints(square(none, page), fit);
    ASSERT_EQ(byFrame.size(), 5u);
    EXPECT_NEAR(byFrame[0].x, fit ? -1.0 : -0.798, 1e-3);
    // The bounds stand for the frame exactly.
    const std::vector<P> byBounds = ImportedPoints(square(page, none), fit);
    ASSERT_EQ(byBounds.size(), byFrame.size());
    for (size_t i = 0; i < byFrame.size(); ++i) {
      EXPECT_EQ(byBounds[i].x, byFrame[i].x);
      EXPECT_EQ(byBounds[i].y, byFrame[i].y);
    }
    // Neither: the square itself is the frame, as a header framing it would place it.
    expectNear(ImportedPoints(square(none, none), fit), ImportedPoints(square(none, drawing), fit));
    // A frame of no area but a length stays the frame (a drawing of one straight line).
    expectNear(ImportedPoints(square(page, {0, 500, 1000, 500}), fit),
               ImportedPoints(square(none, {0, 500, 1000, 500}), fit));
  }
  // Converted whole, not refused: the square lies inside the frame at its full size.
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  Engine en(ctx);
  EXPECT_TRUE(en.e.ImportMetafile("z.emf", square(none, none)));
  EXPECT_FALSE(ctx.error.IsError()) << ctx.error.GetErrorText().Text();
  ASSERT_TRUE(en.e.frameKnown);
  EXPECT_NEAR(en.e.frameBox[0], -1.0, 1e-2);
  EXPECT_NEAR(en.e.frameBox[1], 1.0, 1e-2);
}

// A record that cannot hold what it declares (a point count past its size, polygon counts past
// it, a record shorter than its type's fields) makes the file damaged: it is refused with the
// record's number, type and place, whatever the good records around it draw. After the
// end-of-file record, bytes are not the metafile's and are not judged.
TEST(MetafileImport, ARecordThatCannotHoldWhatItDeclaresRefusesTheFile) {
  const struct Case {
    const char *name;
    uint32_t type;
    std::vector<uint32_t> words;
    const char *error;
  } cases[] = {
      {"a billion points in two",
       87,
       {0, 0, 0, 0, 1000000000, 0, 500 | 500u << 16},
       "The metafile is damaged: its record 4 (type 87, at byte 128) is 36 bytes long, too short "
       "for what it declares!"},
      {"polygon counts past the record",
       91,
       {0, 0, 0, 0, 3, 4, 2, 2, 0, 0},
       "The metafile is damaged: its record 4 (type 91, at byte 128) is 48 bytes long, too short "
       "for what it declares!"},
      {"a polyline without its count",
       4,
       {0, 0, 0, 0},
       "The metafile is damaged: its record 4 (type 4, at byte 128) is 24 bytes long, too short "
       "for what it declares!"},
      {"a window extent without its size",
       9,
       {},
       "The metafile is damaged: its record 4 (type 9, at byte 128) is 8 bytes long, too short "
       "for what it declares!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Emf m;
    m.Header(9998, 9998);
    m.Rec(37, {kWhitePen});
    m.Rec(43, {1000, 1000, 9000, 9000});
    Emf damaged = m;
    damaged.Rec(c.type, c.words);
    damaged.Rec(87, {0, 0, 0, 0, 2, 0, 900 | 900u << 16});
    ImportCtx ctx;
    Engine en(ctx);
    EXPECT_FALSE(en.e.ImportMetafile("d.emf", damaged.Get()));
    EXPECT_STREQ(ctx.error.GetErrorText().Text(), c.error);
    // The same record after the end-of-file record.
    const XAString whole = m.Get();
    std::string trailing(whole.Text(), size_t(whole.Length()));
    const std::string record = damaged.bytes.substr(m.bytes.size(), 8 + 4 * c.words.size());
    trailing += record;
    ImportCtx after;
    Engine again(after);
    EXPECT_TRUE(again.e.ImportMetafile(
        "t.emf", BytesAsString(trailing.data(), static_cast<int>(trailing.size()))));
    EXPECT_FALSE(after.error.IsError()) << after.error.GetErrorText().Text();
    EXPECT_EQ(again.e.pic.pointCount, 5);
  }
}

// A metafile cut short draws only what came before the cut: it is refused with the reason, an
// enhanced one and a Windows one alike, while a whole one converts.
TEST(MetafileImport, CutShortMetafilesAreRefused) {
  Emf m;
  m.Header(9998, 9998);
  m.Rec(37, {kWhitePen});
  m.Rec(43, {1000, 1000, 9000, 9000});
  const auto bytes = [](const XAString &s) { return std::string(s.Text(), size_t(s.Length())); };
  const std::string whole = bytes(m.Get());
  std::string claimsMore = whole;
  const uint32_t more = uint32_t(whole.size() + 100);
  std::memcpy(claimsMore.data() + 48, &more, 4);
  std::string claimsAll = whole;
  const uint32_t all = 0xFFFFFFFFu;
  std::memcpy(claimsAll.data() + 48, &all, 4);
  Wmf w(true);
  w.Rec(0x041B, {400, 900, 100, 100});
  const std::string wmfWhole = bytes(w.Get());
  std::string wmfClaimsMore = wmfWhole;
  const uint32_t wmfWords = uint32_t(wmfWhole.size() / 2 + 1);  // placeable header counted in
  std::memcpy(wmfClaimsMore.data() + 22 + 6, &wmfWords, 4);
  std::string wmfCountsPlaceable = wmfClaimsMore;
  const uint32_t wmfAllWords = uint32_t(wmfWhole.size() / 2);
  std::memcpy(wmfCountsPlaceable.data() + 22 + 6, &wmfAllWords, 4);
  const struct Case {
    const char *name;
    std::string bytes;
    bool wmf;
    std::string error;  // empty: converts
  } cases[] = {
      {"whole", whole, false, ""},
      {"no end-of-file record", m.bytes, false,
       "The metafile is cut short: it ends without its end-of-file record!"},
      // Whole up to its end-of-file record: the header's size is wrong, not the file's end.
      {"a header that gives more bytes than a whole file", claimsMore, false,
       "The metafile's header is damaged: it gives the metafile's size as 248 bytes, yet the "
       "file's 148 bytes hold the whole metafile, up to its end-of-file record!"},
      {"a header that gives 4 GB", claimsAll, false,
       "The metafile's header is damaged: it gives the metafile's size as 4,294,967,295 bytes, "
       "yet the file's 148 bytes hold the whole metafile, up to its end-of-file record!"},
      {"fewer bytes than the header gives", claimsMore.substr(0, whole.size() - 20), false,
       "The metafile is cut short: the file holds 128 of the 248 bytes its header gives!"},
      {"fewer bytes than a header of 4 GB gives", claimsAll.substr(0, whole.size() - 20), false,
       "The metafile is cut short: the file holds 128 of the 4,294,967,295 bytes its header "
       "gives!"},
      {"cut inside a record", whole.substr(0, 120), false,
       "The metafile is cut short or damaged: its record at byte 104 reaches past the end of the "
       "file (120 bytes) or is not whole, and no end-of-file record came before it!"},
      {"cut inside the header", whole.substr(0, 40), false,
       "The metafile is cut short or damaged: its record at byte 0 reaches past the end of the "
       "file (40 bytes) or is not whole, and no end-of-file record came before it!"},
      {"Windows metafile, whole", wmfWhole, true, ""},
      // Some writers count the placeable header in the metafile's size.
      {"Windows metafile whose size counts the placeable header", wmfCountsPlaceable, true, ""},
      {"Windows metafile without its end record", w.bytes, true,
       "The metafile is cut short: it ends without its end-of-file record!"},
      {"Windows metafile shorter than its header gives", wmfClaimsMore, true,
       "The metafile is cut short: it ends without its end-of-file record!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    XAString data = BytesAsString(c.bytes.data(), static_cast<int>(c.bytes.size()));
    if (c.wmf) data = WmfToEmf(data);
    ImportCtx ctx;
    Engine en(ctx);
    EXPECT_EQ(en.e.ImportMetafile("c.emf", data), c.error.empty());
    EXPECT_EQ(ctx.error.GetErrorText().Text(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(en.e.pic.pointCount, 5);
    }
  }
}

// A Windows metafile that cannot be read says what is wrong with it in words: a header of another
// size or type, too few bytes, or a record too small to be one, with its number and place (a file
// with its end record is damaged there, not cut short).
TEST(MetafileImport, UnreadableWindowsMetafilesSayWhy) {
  const auto bytes = [](const XAString &s) { return std::string(s.Text(), size_t(s.Length())); };
  Wmf plain(false);
  plain.Rec(0x041B, {400, 900, 100, 100});
  const std::string good = bytes(plain.Get());
  const auto withHeaderWord = [&](int at, uint16_t value) {
    std::string b = good;
    std::memcpy(b.data() + at, &value, 2);
    return b;
  };
  // The record after the rectangle, given a size of `words`, before the end record.
  const auto smallRecord = [&](uint32_t words, bool placeable) {
    Wmf w(placeable);
    w.Rec(0x041B, {400, 900, 100, 100});
    w.Put32(words), w.Put16(0x0213), w.Put16(5), w.Put16(5);
    return bytes(w.Get());
  };
  const char *damaged =
      "The Windows metafile is damaged: its record 2 (at byte %d of the file) gives its size as "
      "%u words, less than the 3 words of a record's size and function!";
  const auto damage = [&](int at, uint32_t words) {
    char text[256];
    std::snprintf(text, sizeof text, damaged, at, words);
    return std::string(text);
  };
  const struct Case {
    const char *name;
    std::string bytes;
    std::string why;  // empty: read
  } cases[] = {
      {"whole", good, ""},
      {"header of 0 words", withHeaderWord(2, 0),
       "The Windows metafile's header is damaged: it gives its own size as 0 words, where a "
       "Windows "
       "metafile's header is 9 words (18 bytes)!"},
      {"header of 65535 words", withHeaderWord(2, 0xFFFF),
       "The Windows metafile's header is damaged: it gives its own size as 65535 words, where a "
       "Windows metafile's header is 9 words (18 bytes)!"},
      {"type 3", withHeaderWord(0, 3),
       "Not a metafile: the file begins with neither an enhanced metafile's header nor a Windows "
       "metafile's (of type 1 or 2; here 3)!"},
      {"ten bytes", good.substr(0, 10),
       "Not a metafile: its 10 bytes cannot hold a Windows metafile's header (18 bytes)!"},
      {"placeable, cut in its header", bytes(Wmf(true).Get()).substr(0, 30),
       "The Windows metafile is cut short: its 30 bytes cannot hold its placeable header and "
       "header (40 bytes)!"},
      {"record of 0 words", smallRecord(0, false), damage(32, 0)},
      {"record of 1 word", smallRecord(1, false), damage(32, 1)},
      {"record of 2 words", smallRecord(2, false), damage(32, 2)},
      {"record of 2 words, placeable", smallRecord(2, true), damage(54, 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    XAString why;
    const XAString emf = WmfToEmf(BytesAsString(c.bytes.data(), int(c.bytes.size())), &why);
    EXPECT_EQ(emf.IsEmpty(), !c.why.empty());
    EXPECT_EQ(why.Text(), c.why);
  }
  // The engine refuses the file with that text, as the file's own fault.
  ImportCtx ctx;
  const std::string bad = withHeaderWord(2, 0);
  const CError e =
      ConvertFileGuarded(ctx, "Header.wmf", BytesAsString(bad.data(), int(bad.size())));
  EXPECT_EQ(
      std::string(e.GetErrorText().Text()).rfind("The Windows metafile's header is damaged", 0),
      0u);
  EXPECT_TRUE(ctx.inputRefused);
}

// The translation's header counts every record it writes, its end-of-file record included.
TEST(MetafileImport, WmfTranslationCountsItsRecords) {
  for (const bool placeable : {false, true}) {
    Wmf w(placeable);
    w.Rec(0x041B, {400, 900, 100, 100});
    w.Rec(0x0418, {400, 900, 100, 100});
    const XAString emf = WmfToEmf(w.Get());
    ASSERT_TRUE(IsEmfData(emf));
    const uint8_t *b = reinterpret_cast<const uint8_t *>(emf.Text());
    uint32_t records = 0, header = 0, type = 0;
    for (int at = 0; at + 8 <= emf.Length();) {
      uint32_t size = 0;
      std::memcpy(&type, b + at, 4);
      std::memcpy(&size, b + at + 4, 4);
      ++records;
      at += int(size);
    }
    std::memcpy(&header, b + 52, 4);
    EXPECT_EQ(header, records) << placeable;
    EXPECT_EQ(type, 14u) << placeable;  // the end-of-file record comes last
  }
}

// The lines of an Inkscape export, fitted to the frame and scaled so that the coverage measure's
// closeness (0.01) is 3 pixels of a picture 1000 pixels wide.
LPic ExportLines(const std::string &path, bool wmf) {
  const std::string bytes = vztest::FileBytes(path);
  EXPECT_FALSE(bytes.empty()) << path;
  XAString data = BytesAsString(bytes.data(), static_cast<int>(bytes.size()));
  if (wmf) data = WmfToEmf(data);
  ImportCtx ctx;
  Engine en(ctx);
  EXPECT_TRUE(en.e.ImportMetafile(path.c_str(), data)) << path;
  EXPECT_FALSE(ctx.error.IsError()) << path << ": " << ctx.error.GetErrorText().Text();
  LPic lines(en.e.pic);
  lines.Scale(0.01 / (3.0 * 2 / 1000));
  return lines;
}

// Inkscape's EMF and WMF exports of the same drawing import to the same lines: the EMF draws its
// paths as figures in path brackets, the WMF as polygons and polylines. Each one's lit lines lie
// within 3 pixels (of 1000) of the other's. The drawings and how they were exported:
// tests/fixtures/metafile-pairs.
TEST(MetafileImport, EmfAndWmfExportsDrawTheSameLines) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(vztest::FixturePath("metafile-pairs"));
  int pairs = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".svg") continue;
    const fs::path stem = entry.path().parent_path() / entry.path().stem();
    SCOPED_TRACE(stem.filename().string());
    const LPic emf = ExportLines(stem.string() + ".emf", false);
    const LPic wmf = ExportLines(stem.string() + ".wmf", true);
    const LImportedLines emfLines(emf, LCoverageFrame(), LDrawnMoves());
    const LImportedLines wmfLines(wmf, LCoverageFrame(), LDrawnMoves());
    EXPECT_TRUE(emfLines.Draws());
    EXPECT_TRUE(wmfLines.Draws());
    EXPECT_GE(MeasureCoverage(emfLines, wmf).share, 0.95) << "EMF lines near the WMF's";
    EXPECT_GE(MeasureCoverage(wmfLines, emf).share, 0.95) << "WMF lines near the EMF's";
    ++pairs;
  }
  EXPECT_GE(pairs, 20);
}

TEST(EngineRoads, ReaderChoiceAndMessages) {
  vztest::TempDir dir;
  struct Case {
    std::string name;
    const char *job;
    std::string error;
  } cases[] = {
      {"x.svgz", nullptr, "Unknown file format!"},
      {"noext", nullptr, "Unknown file format!"},
      {"a.avi", nullptr, "Cannot find the file \"a.avi\"!"},
      {dir.File("missing.dxf"), nullptr,
       "Cannot find the file \"" + dir.File("missing.dxf") + "\"!"},
      {dir.File("missing.wmf"), "abc",
       "Not a metafile: its 3 bytes cannot hold a Windows metafile's header (18 bytes)!"},
  };
  for (const Case &c : cases) {
    ImportCtx ctx;
    const CError e = ConvertFileGuarded(ctx, c.name.c_str(), c.job ? XAString(c.job) : XAString());
    EXPECT_EQ(e.GetErrorText().Text(), c.error) << c.name;
  }
}

TEST(EngineRoads, CorporaConvertWithoutCrashing) {
  namespace fs = std::filesystem;
  const fs::path root = vztest::CorpusPath("");
  int files = 0;
  for (const char *sub : {"dxf", "eps", "emf", "wmf"}) {
    const std::string kind = sub;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root / sub)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      const XAString data = BytesAsString(bytes.data(), static_cast<int>(bytes.size()));
      const XAString text = ReplaceNulBytes(data);
      ImportCtx ctx;
      const bool textual = kind == "dxf" || kind == "eps";
      LDxfParser e(&ctx, textual ? text.Text() : nullptr);
      e.SetCommaDecimal(true);
      if (kind == "dxf") (void)e.ImportDxf(path.c_str());
      if (kind == "eps") (void)e.ImportPostScript(path.c_str());
      if (kind == "emf") (void)e.ImportMetafile(path.c_str(), data);
      if (kind == "wmf") {
        const XAString emf = WmfToEmf(data);
        if (!emf.IsEmpty()) (void)e.ImportMetafile(path.c_str(), emf);
      }
      for (int i = 0; i < e.pic.pointCount; ++i) {
        ASSERT_TRUE(std::isfinite(e.pic.pointData[i].x)) << path;
        ASSERT_TRUE(std::isfinite(e.pic.pointData[i].y)) << path;
      }
      ++files;
    }
  }
  EXPECT_GT(files, 100);
}

TEST(PathBuilder, CurvesClosingOmissionAndFitting) {
  ImportCtx ctx;
  ctx.o_hidden_line = true;
  ctx.o_color_omit_black = true;
  Engine en(ctx);
  LDxfParser &e = en.e;
  const LPicColor none{0, 0, 0, -1};
  for (const auto &[length, steps] : {std::pair{0.005, 2}, {0.5, 50}, {3.0, 100}}) {
    e.ClearPath();
    e.LineTo(0, 0, none);
    e.CurveTo(0, 0, length / 3, 0, 2 * length / 3, 0, length, 0, 1, 1, none);
    EXPECT_EQ(e.currentPath.Count(), 1 + steps) << length;
    EXPECT_DOUBLE_EQ(e.currentPath[steps].x, length);
  }
  // Three sides get the start appended; four sides back to the start do not.
  e.ClearPath();
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) e.LineTo(x, y, none);
  e.ClosePath();
  EXPECT_EQ(e.currentPath.Count(), 5);
  e.ClosePath();
  EXPECT_EQ(e.currentPath.Count(), 5);
  e.AddCurrentPath(vztest::Colour(10, 10, 10), true, false, false);  // omitted black
  EXPECT_EQ(e.pic.pointCount, 0);
  for (auto [x, y] : {std::pair{0, 0}, {4, 2}}) e.LineTo(x, y, none);
  e.AddCurrentPath(vztest::Colour(16, 0, 0), true, false, false);
  ASSERT_EQ(e.pic.pointCount, 2);
  EXPECT_EQ(e.pic.pointData[0].pathFlags, 9);  // stroke, non-zero winding
  EXPECT_EQ(e.pic.pointData[1].blank, 1);
  e.frameKnown = true;
  const double frame[6] = {0, 4, 0, 2, -1, 1};
  std::copy(frame, frame + 6, e.frameBox);
  ctx.o_auto_maximize = true;
  EXPECT_TRUE(e.TakePicture(e.pic));
  EXPECT_DOUBLE_EQ(e.pic.pointData[0].x, -1);
  EXPECT_DOUBLE_EQ(e.pic.pointData[1].y, 0.5);
  EXPECT_DOUBLE_EQ(e.frameBox[2], -0.5);
  EXPECT_TRUE(e.boundsKnown);
}

// A long path drawn into an empty picture becomes the picture without a copy; a long path drawn
// after it is appended. Both come out as every path does: the path's colour, the last move dark,
// no repeats.
TEST(PathBuilder, ALongFirstPathBecomesThePicture) {
  ImportCtx ctx;
  Engine en(ctx);
  LDxfParser &e = en.e;
  const LPicColor none{0, 0, 0, -1};
  const int n = kPicMappedPoints + 3;
  for (int round = 0; round < 2; ++round) {
    e.ClearPath();
    for (int i = 0; i < n; ++i) e.LineTo(i, round, none);
    e.currentPath[5].repeatCount = 4;
    const LPicPoint *path = e.currentPath.Data();
    e.AddCurrentPath(vztest::Colour(0, 200, 0), true, false, false);
    ASSERT_EQ(e.pic.pointCount, (round + 1) * n);
    EXPECT_EQ(e.currentPath.Count(), 0);
    if (round == 0) {
      EXPECT_EQ(e.pic.pointData, path);  // taken, not copied
    }
  }
  for (int round = 0; round < 2; ++round) {
    const LPicPoint *p = e.pic.pointData + round * n;
    EXPECT_EQ(p[0].y, round);
    EXPECT_EQ(p[n - 1].x, n - 1);
    EXPECT_EQ(p[5].repeatCount, 0);
    EXPECT_EQ(p[7].color.g, 200);
    EXPECT_EQ(p[n - 2].blank, 0);
    EXPECT_EQ(p[n - 1].blank, 1);
  }
}

}  // namespace file_import_test
}  // namespace
