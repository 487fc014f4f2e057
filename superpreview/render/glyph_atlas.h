// The overlay's glyph atlas: 256 characters (Windows-1252 codes) of a 16-pixel font rasterised
// once into an 8-bit square, each character twice: plain and with a one-pixel embossed outline
// that serves as its shadow.
//
// The font is found with fontconfig: "Tahoma", "Arial", "Helvetica", "Courier" in turn, each
// taken only when the face fontconfig matches really has that family; else the default face.
// FreeType rasterises it and hands over the font's 'cmap' table, from whose format-4 subtable
// (LW32GetGlyphIndices) the present characters are found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sp {

// The format-4 subtable of a TrueType 'cmap' table (Unicode BMP, platform 3).
class LW32GetGlyphIndices {
 public:
  LW32GetGlyphIndices() noexcept = default;
  virtual ~LW32GetGlyphIndices() = default;
  // Reads the table's bytes (big-endian, as stored in the font). A table without a usable
  // subtable, or whose arrays would reach outside it, leaves no map.
  void Load(const uint8_t *cmap, size_t length);
  bool HasMap() const noexcept { return segCount_ > 0; }
  // The glyph of a UTF-16 code, 0 for none.
  uint16_t GlyphOf(uint16_t code) const noexcept;
  // present[c] for c = 0..n-1 (byte codes through Windows-1252); false without a map.
  [[nodiscard]] bool GetPresence(uint8_t *present, int32_t n) const;

 private:
  std::vector<uint16_t> words_;  // the subtable in host order
  int32_t segCount_ = 0;
  int32_t endCodes_ = 0, startCodes_ = 0, idDeltas_ = 0, idRangeOffsets_ = 0;
};

struct LGlyphEntry {
  uint8_t present = 0;
  int32_t width = 0, height = 0;  // pixels
  float uLeft = 0, vTop = 0, uRight = 0, vBottom = 0;
  float suLeft = 0, svTop = 0, suRight = 0, svBottom = 0;
};

struct LGlyphAtlas {
  LGlyphEntry glyphs[256];
  int32_t lineHeight = 0;
  int32_t spacing = 1;
  int32_t side = 0;            // the square's side in texels
  std::vector<uint8_t> alpha;  // [side x side], top row first
  std::string family;          // the face used

  bool IsBuilt() const noexcept { return side > 0; }
  // Builds everything; false when no font can be opened or memory runs out.
  [[nodiscard]] bool Build();
};

// The family fontconfig would give for the name (null: the default), or empty.
std::string MatchedFamily(const char *family);

}  // namespace sp
