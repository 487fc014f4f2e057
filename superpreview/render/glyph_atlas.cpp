/*
 * Draws the 256 single-byte characters of one installed font into a square 8-bit atlas, each once
 * plain and once as an offset two-tone copy, and records texture coordinates for both. Build picks
 * a font file through Fontconfig, opens it with FreeType and asks the font's own character map
 * which codes it has. It then measures the glyphs, estimates a side, and repeats layout and
 * drawing with a doubled side until the last row fits. Load must run before GlyphOf and
 * GetPresence can find anything.
 */
#include "superpreview/render/glyph_atlas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <strings.h>
#include <algorithm>
#include <new>

#include "platform/text/cp1252.h"

namespace sp {

// ---- Character map ----

void LW32GetGlyphIndices::Load(const uint8_t *cmap, size_t length) {
  // Emptied first, so that each early return below leaves no map rather than the previous one.
  words_.clear();
  segCount_ = 0;
  // A read past the end gives -1, which the checks below reject as a format, length or segment
  // count.
  auto u16 = [&](size_t at) -> int32_t {
    return at + 2 <= length ? (cmap[at] << 8 | cmap[at + 1]) : -1;
  };
  auto u32 = [&](size_t at) -> int64_t {
    if (at + 4 > length) return -1;
    return static_cast<int64_t>(cmap[at]) << 24 | cmap[at + 1] << 16 | cmap[at + 2] << 8 |
           cmap[at + 3];
  };
  int32_t numTables = u16(2);
  int64_t chosen = -1;
  for (int32_t i = 0; i < numTables; ++i) {
    size_t rec = 4 + 8 * static_cast<size_t>(i);
    int32_t platform = u16(rec), encoding = u16(rec + 2);
    int64_t offset = u32(rec + 4);
    if (platform < 0 || encoding < 0 || offset < 0) break;
    // The search goes on after a hit, so the last qualifying record wins.
    if (platform == 3 && (encoding == 1 || encoding == 0)) chosen = offset;
  }
  if (chosen < 0) return;
  size_t at = static_cast<size_t>(chosen);
  if (u16(at) != 4) return;
  int32_t subLength = u16(at + 2);
  int32_t segCountX2 = u16(at + 6);
  if (subLength < 16 || segCountX2 < 2 || at + static_cast<size_t>(subLength) > length) return;
  int32_t segCount = segCountX2 / 2;
  // The four arrays and the reserved word must lie inside the subtable.
  if (16 + 8 * segCount > subLength) return;
  words_.resize(static_cast<size_t>(subLength) / 2);
  for (size_t w = 0; w < words_.size(); ++w) {
    words_[w] = static_cast<uint16_t>(cmap[at + 2 * w] << 8 | cmap[at + 2 * w + 1]);
  }
  segCount_ = segCount;
  // Indices into words_, not bytes: seven header words, the end codes, one reserved word, then the
  // other three arrays. With 2 segments they start at 7, 10, 12 and 14.
  endCodes_ = 7;
  startCodes_ = 8 + segCount;
  idDeltas_ = 8 + 2 * segCount;
  idRangeOffsets_ = 8 + 3 * segCount;
}

// Takes the first segment whose end code reaches c, which relies on the segments ascending by end
// code. Returns 0, the missing glyph, when c lies in a gap between segments or past the last one.
uint16_t LW32GetGlyphIndices::GlyphOf(uint16_t c) const noexcept {
  for (int32_t i = 0; i < segCount_; ++i) {
    if (words_[endCodes_ + i] < c) continue;
    uint16_t start = words_[startCodes_ + i];
    if (start > c) return 0;
    uint16_t delta = words_[idDeltas_ + i];
    uint16_t rangeOffset = words_[idRangeOffsets_ + i];
    // The sum wraps at 16 bits, which is how a delta lowers a code: 65 + 65507 gives glyph 36.
    if (rangeOffset == 0) return static_cast<uint16_t>(c + delta);
    // The range offset counts bytes from its own word, hence the halving. With 2 segments, offset
    // 4 in segment 0 leads to word 14 + 2 = 16, the first one after the arrays, for c == start.
    size_t index = static_cast<size_t>(idRangeOffsets_ + i) + rangeOffset / 2u + (c - start);
    if (index >= words_.size()) return 0;
    uint16_t g = words_[index];
    return g == 0 ? 0 : static_cast<uint16_t>(g + delta);
  }
  return 0;
}

// False without a map, leaving present untouched so that the caller can fill in its own default.
// Byte 0 is reported absent whatever the font holds.
bool LW32GetGlyphIndices::GetPresence(uint8_t *present, int32_t n) const {
  if (!HasMap()) return false;
  for (int32_t b = 0; b < n && b < 256; ++b) {
    char16_t u = b == 0 ? 0 : plat::Cp1252ToUnicode(static_cast<uint8_t>(b));
    present[b] = u != 0 && GlyphOf(static_cast<uint16_t>(u)) != 0 ? 1 : 0;
  }
  return true;
}

// ---- Font choice ----

namespace {

struct FontFile {
  std::string path, family;
  int index = 0;
};

// Fontconfig answers with its nearest font even when the family is not installed, so a caller that
// needs that very family must compare out.family. A null family asks for the default font.
bool MatchFont(const char *family, FontFile &out) {
  if (!FcInit()) return false;
  FcPattern *pattern = FcPatternCreate();
  if (!pattern) return false;
  if (family) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, 16.0);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8 *file = nullptr, *matchedFamily = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch;
  if (ok) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The strings belong to match, so they are copied before it is destroyed.
    out.path = reinterpret_cast<const char *>(file);
    out.family = reinterpret_cast<const char *>(matchedFamily);
    out.index = index;
  }
  FcPatternDestroy(match);
  return ok;
}

// Draws a rendered glyph's coverage in `grey` over the atlas at the pen (top-left of the cell).
void Blit(const FT_Bitmap &bitmap, int32_t left, int32_t top, uint8_t grey, std::vector<uint8_t> &a,
          int32_t side) {
  for (uint32_t r = 0; r < bitmap.rows; ++r) {
    int32_t y = top + static_cast<int32_t>(r);
    if (y < 0 || y >= side) continue;
    const uint8_t *src = bitmap.buffer + static_cast<int64_t>(r) * bitmap.pitch;
    for (uint32_t c = 0; c < bitmap.width; ++c) {
      int32_t x = left + static_cast<int32_t>(c);
      if (x < 0 || x >= side || src[c] == 0) continue;
      uint8_t &d = a[static_cast<size_t>(y) * side + x];
      // Weighted by coverage: grey 255 at coverage 128 over an existing 64 gives (64 * 127 + 255 *
      // 128) / 255 = 159.
      d = static_cast<uint8_t>((d * (255 - src[c]) + grey * src[c]) / 255);
    }
  }
}

}  // namespace

std::string MatchedFamily(const char *family) {
  FontFile f;
  return MatchFont(family, f) ? f.family : std::string();
}

// ---- Atlas ----

bool LGlyphAtlas::Build() {
  static const char *const kFaces[] = {"Tahoma", "Arial", "Helvetica", "Courier", nullptr};
  FontFile chosen;
  bool found = false;
  for (const char *face : kFaces) {
    FontFile f;
    if (!MatchFont(face, f)) continue;
    // Rejects a substitute for a named face; the null entry at the end accepts whatever is
    // offered.
    if (face && strcasecmp(f.family.c_str(), face) != 0) continue;
    chosen = f;
    found = true;
    break;
  }
  if (!found) return false;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face ft = nullptr;
  if (FT_New_Face(lib, chosen.path.c_str(), chosen.index, &ft) != 0) {
    FT_Done_FreeType(lib);
    return false;
  }
  // Exits after this point go through here, because the face must be released before its library.
  auto done = [&](bool result) {
    FT_Done_Face(ft);
    FT_Done_FreeType(lib);
    return result;
  };
  FT_Set_Pixel_Sizes(ft, 0, 16);
  family = chosen.family;

  // Presence from the font's own character map.
  uint8_t present[256] = {};
  LW32GetGlyphIndices map;
  FT_ULong cmapLength = 0;
  // The first call, with no buffer, only obtains the table's length.
  if (FT_Load_Sfnt_Table(ft, TTAG_cmap, 0, nullptr, &cmapLength) == 0 && cmapLength > 0) {
    std::vector<uint8_t> cmap(cmapLength);
    if (FT_Load_Sfnt_Table(ft, TTAG_cmap, 0, cmap.data(), &cmapLength) == 0) {
      map.Load(cmap.data(), cmap.size());
    }
  }
  if (!map.GetPresence(present, 256)) {
    for (int32_t c = 0; c < 256; ++c) present[c] = c >= 32 ? 1 : 0;
  }

  // Measure: every glyph is one line high (ascender to descender), its advance wide.
  const int32_t ascender = static_cast<int32_t>((ft->size->metrics.ascender + 63) >> 6);
  // Metrics are in 1/64 pixel and rounded up; the descender is negative below the baseline. 992
  // and -208 give (1200 + 63) >> 6 = 19 rows.
  const int32_t cellHeight =
      static_cast<int32_t>((ft->size->metrics.ascender - ft->size->metrics.descender + 63) >> 6);
  lineHeight = 0;
  spacing = 1;
  int64_t area = 0;
  for (int32_t c = 0; c < 256; ++c) {
    glyphs[c] = LGlyphEntry();
    if (!present[c]) continue;
    char16_t u = plat::Cp1252ToUnicode(static_cast<uint8_t>(c));
    if (FT_Load_Char(ft, u, FT_LOAD_DEFAULT) != 0) continue;
    glyphs[c].present = 1;
    glyphs[c].width = static_cast<int32_t>((ft->glyph->advance.x + 63) >> 6);
    glyphs[c].height = cellHeight;
    // Four pixels of padding each way, doubled for the plain and the shadow copy.
    area += static_cast<int64_t>(glyphs[c].width + 4) * (cellHeight + 4) * 2;
    lineHeight = std::max(lineHeight, cellHeight);
  }
  // The smallest power of two whose square covers the area: 70000 needs 512. Space lost at row
  // ends is not counted, so the loop below may still have to double it.
  int32_t g = 1;
  while (static_cast<int64_t>(g) * g < area) g *= 2;

  for (;;) {
    try {
      alpha.assign(static_cast<size_t>(g) * g, 0);
    } catch (const std::bad_alloc &) {
      return done(false);
    }
    int32_t x = 0, y = 0, rowBottom = 0;
    // Wraps to a new row when the padded cell would cross the right edge: at g = 256, x = 240 and
    // width 13, 257 is too far. The caller advances x afterwards.
    auto place = [&](int32_t c) {
      rowBottom = std::max(rowBottom, y + glyphs[c].height + 4);
      if (x + glyphs[c].width + 4 > g) {
        x = 0;
        y = rowBottom;
        rowBottom = std::max(rowBottom, y + glyphs[c].height + 4);
      }
    };
    auto render = [&](int32_t c, int32_t penX, int32_t penY, uint8_t grey) {
      char16_t u = plat::Cp1252ToUnicode(static_cast<uint8_t>(c));
      if (FT_Load_Char(ft, u, FT_LOAD_RENDER) != 0) return;
      Blit(ft->glyph->bitmap, penX + ft->glyph->bitmap_left,
           penY + ascender - ft->glyph->bitmap_top, grey, alpha, g);
    };
    const float s = static_cast<float>(g);
    for (int32_t c = 0; c < 256; ++c) {
      LGlyphEntry &e = glyphs[c];
      if (!e.present) continue;
      place(c);
      // Once a row overflows, drawing stops but layout continues; the final rowBottom then forces
      // another pass.
      if (rowBottom <= g) render(c, x + 2, y + 2, 255);
      e.uLeft = (x + 2) / s;
      e.vTop = (y + 2) / s;
      e.uRight = (x + 2 + e.width) / s;
      e.vBottom = (y + 2 + e.height) / s;
      x += e.width + 4;
    }
    for (int32_t c = 0; c < 256; ++c) {
      LGlyphEntry &e = glyphs[c];
      if (!e.present) continue;
      place(c);
      int32_t px = x + 2, py = y + 2;
      if (rowBottom <= g) {
        render(c, px - 1, py - 1, 64);
        render(c, px, py - 1, 64);
        render(c, px - 1, py, 64);
        // Drawn after the dark copies so that the bright ones cover them where they overlap.
        render(c, px + 1, py + 1, 255);
        render(c, px + 1, py, 255);
        render(c, px, py + 1, 255);
      }
      // One pixel wider on each side than the plain cell, to take in the shifted copies; the
      // padding still leaves a pixel to the neighbour.
      e.suLeft = (px - 1) / s;
      e.svTop = (py - 1) / s;
      e.suRight = (px + e.width + 1) / s;
      e.svBottom = (py + e.height + 1) / s;
      x += e.width + 4;
    }
    if (rowBottom > g) {
      g *= 2;
      continue;
    }
    break;
  }
  side = g;
  return done(true);
}

}  // namespace sp
