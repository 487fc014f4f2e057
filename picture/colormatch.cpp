/*
 * Reduces picture colours to palette indices, point by point. The LPic methods walk the points and
 * hand each colour to its LPicColor method, which rounds it to a grid cell and reads the index
 * from a table of bytes; hue indexing is the exception and computes the index directly. A table is
 * filled by running the weighted distance search once per cell, so a first match pays for the
 * whole grid and later ones cost a lookup. Fill and lookup must agree on the grid, its rounding
 * and the order of the components.
 */
#include "picture/colormatch.h"

#include <atomic>
#include <cstdint>

#include "picture/lpic.h"
#include "picture/palette.h"
#include "system/defines/amem.h"
#include "system/lmutex.h"

namespace {

int Clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

LRgbColor Rgb(int r, int g, int b) {
  return LRgbColor{0, static_cast<uint8_t>(Clamp255(r)), static_cast<uint8_t>(Clamp255(g)),
                   static_cast<uint8_t>(Clamp255(b))};
}

// What the distance needs of the colour to match: its integer hue in degrees and the weights of its
// saturation and value.
struct MatchColour {
  // The hue is cut to whole degrees here and in EntryHue alike, so a palette entry compared with
  // its own colour gets a hue difference of 0.
  int r, g, b;
  int hue;
  float ws, wv;
};

MatchColour PrepareMatch(int r, int g, int b) {
  float h, s, v;
  Rgb(r, g, b).GetHsv360(&h, &s, &v);
  const float ws = 8.0f * s;
  const float wv = 8.0f * v;
  return MatchColour{r, g, b, static_cast<int>(h), ws, wv};
}

int EntryHue(int r, int g, int b) {
  float h, s, v;
  Rgb(r, g, b).GetHsv360(&h, &s, &v);
  return static_cast<int>(h);
}

// The hue difference goes the short way round the circle: for hues 350 and 10, hi - lo is 340 and
// lo + 360 - hi is 20, so 20 counts. The product of the weights is 0 for a colour without
// saturation or value, which leaves the squared RGB distance alone. The hue term is cut to an
// integer before it is multiplied by 4.
int Distance(const MatchColour &c, int er, int eg, int eb, int entryHue) {
  const int dr = er - c.r, dg = eg - c.g, db = eb - c.b;
  const int d = dr * dr + dg * dg + db * db;
  const int lo = c.hue < entryHue ? c.hue : entryHue;
  const int hi = c.hue < entryHue ? entryHue : c.hue;
  int dh = hi - lo;
  if (lo + 360 - hi < dh) dh = lo + 360 - hi;
  const float term = static_cast<float>(dh * dh) * c.ws * c.wv;
  return d + 4 * static_cast<int>(term);
}

// The position, among entries [0, n), of the smallest distance from c; the lower position wins
// ties.
template <size_t N>
int Nearest(const MatchColour &c, const std::array<LPaletteEntry, N> &palette, const int *hues,
            int n) {
  // The i == 0 test makes the first entry the starting best, so bestDistance needs no large
  // initial value. With n of 0 the result is position 0.
  int best = 0, bestDistance = 0;
  for (int i = 0; i < n; ++i) {
    const LPaletteEntry &e = palette[i];
    const int d = Distance(c, e.red, e.green, e.blue, hues[i]);
    if (i == 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// Entry hues do not depend on the cell, so a table fill works them out once instead of once per
// cell and entry. The hues array must have room for N values, even where fewer entries are
// searched.
template <size_t N>
void EntryHues(const std::array<LPaletteEntry, N> &palette, int *hues) {
  for (size_t i = 0; i < N; ++i)
    hues[i] = EntryHue(palette[i].red, palette[i].green, palette[i].blue);
}

// ---- The tables ---------------------------------------------------------------------------------

// One published table: an AMem block of bytes whose reference the slot holds until exit.
class MatchTableSlot {
 public:
  // Being constexpr, it lets the slots at namespace scope start out null before any dynamic
  // initialisation runs.
  constexpr MatchTableSlot() = default;
  ~MatchTableSlot() { AMemReleaseBlock(table_.exchange(nullptr, std::memory_order_acq_rel)); }
  MatchTableSlot(const MatchTableSlot &) = delete;
  MatchTableSlot &operator=(const MatchTableSlot &) = delete;

  // The acquire load pairs with the release store in GetOrBuild: a thread that sees the pointer
  // also sees the filled bytes behind it.
  const uint8_t *Get() const { return table_.load(std::memory_order_acquire); }

  // The slot's table, built by fill into a new block of size bytes when there is none yet; null
  // when memory runs out.
  template <class Fill>
  const uint8_t *GetOrBuild(int32_t size, Fill fill) {
    if (const uint8_t *t = Get()) return t;
    AMem<uint8_t> fresh;
    // The block is filled before the lock is taken, so a long build does not hold up other users
    // of BigLock. A failed allocation leaves the slot empty, and the next match tries again.
    uint8_t *t = fresh.AllocPlain(size);
    if (!t) return nullptr;
    fill(t);
    {
      LMutexGuard lock(&BigLock);
      // Another thread may have published since the first look. Its table then stays, this block
      // goes with `fresh`, and the Get below returns the published one, so callers must not assume
      // that they got the block they filled.
      if (!table_.load(std::memory_order_acquire)) {
        AMemAddRef(t);  // the slot's own reference; `fresh` drops the builder's
        table_.store(t, std::memory_order_release);
      }
    }
    return Get();
  }

 private:
  std::atomic<uint8_t *> table_{nullptr};
};

// One byte per cell: 16 x 16 x 16 and 32 x 32 x 32. The sizes have to follow the grid loops and
// the index formulas in the match functions.
constexpr int32_t kDspTableSize = 4096;
constexpr int32_t kFineTableSize = 32768;

struct DspColorCacheSlots {
  MatchTableSlot full;
  MatchTableSlot colour16;
};
DspColorCacheSlots DspColorCache;
MatchTableSlot IldaColorCache;
MatchTableSlot PangolinColorCache;

void FillDspTable(uint8_t *table, bool colour16) {
  int hues[kDspPaletteSize];
  EntryHues(DspPalette, hues);
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 16; ++k) {
        // A level stands for 17 times itself, so that 0 gives 0 and 15 gives 255 exactly.
        const int q[3] = {17 * i, 17 * j, 17 * k};
        int m = q[0];
        if (q[1] > m) m = q[1];
        if (q[2] > m) m = q[2];
        // The hue is chosen on the cell's colour brought to full brightness.
        int n[3];
        // Scales the largest component to 255 and keeps the ratios: (136, 68, 0) becomes (255,
        // 127, 0). Black has no ratio to keep and is matched as white, which also avoids dividing
        // by 0.
        for (int c = 0; c < 3; ++c) n[c] = m == 0 ? 255 : (m < 255 ? q[c] * 255 / m : q[c]);
        const int position = Nearest(PrepareMatch(n[0], n[1], n[2]), DspPalette, hues, 16);
        int chosen = position;
        if (!colour16) {
          // The brightness level by the plain distance to the cell's own colour.
          int bestDistance = 0;
          for (int level = 0; level < 4; ++level) {
            // The palette is read as four brightness levels of 16 entries, with the same colour at
            // the same place in each level. On equal distances the lower level stays.
            const LPaletteEntry &e = DspPalette[16 * level + position];
            const int dr = e.red - q[0], dg = e.green - q[1], db = e.blue - q[2];
            const int d = dr * dr + dg * dg + db * db;
            if (level == 0 || d < bestDistance) {
              chosen = 16 * level + position;
              bestDistance = d;
            }
          }
        }
        table[256 * i + 16 * j + k] = static_cast<uint8_t>(DspPalette[chosen].index);
      }
    }
  }
}

// The 32-level grids of the ILDA and Pangolin palettes: level l stands for (33 x l) >> 2.
template <size_t N>
void FillFineTable(uint8_t *table, const std::array<LPaletteEntry, N> &palette, int entries,
                   bool greyToPangolin) {
  int hues[N];
  EntryHues(palette, hues);
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      for (int k = 0; k < 32; ++k) {
        // Spreads 0..31 over 0..255: level 1 gives 8, 16 gives 132 and 31 gives 255.
        const int qr = (33 * i) >> 2, qg = (33 * j) >> 2, qb = (33 * k) >> 2;
        int index;
        // Adjacent levels differ by 8 or 9 and levels two apart by 16 or 17, so near means at most
        // one level apart. All three pairs are tested because levels 10, 11 and 12 are near in
        // sequence while 10 and 12 are not. Black passes the test too and gets the grey index.
        auto near = [](int a, int b) { return (a > b ? a - b : b - a) < 16; };
        if (greyToPangolin && near(qr, qg) && near(qr, qb) && near(qg, qb)) {
          index = kPangolinGreyIndex;
        } else {
          index = palette[Nearest(PrepareMatch(qr, qg, qb), palette, hues, entries)].index;
        }
        table[1024 * i + 32 * j + k] = static_cast<uint8_t>(index);
      }
    }
  }
}

// Rounds to the nearest of the 16 levels: 7 gives 0, 8 gives 1. From 248 up the shift yields 16,
// one past the table, hence the limit.
int DspLevel(int v) {
  const int l = (Clamp255(v) + 8) >> 4;
  return l > 15 ? 15 : l;
}

// The same rounding in steps of 8: 3 gives 0, 4 gives 1, and values from 252 up would give 32
// without the limit.
int FineLevel(int v) {
  const int l = (Clamp255(v) + 4) >> 3;
  return l > 31 ? 31 : l;
}

}  // namespace

// Uses the helpers of the table fill but no table, so it is exact for the given colour where the
// match functions first round to a cell.
int ColorDistance(int cr, int cg, int cb, int er, int eg, int eb) noexcept {
  return Distance(PrepareMatch(cr, cg, cb), er, eg, eb, EntryHue(er, eg, eb));
}

// The two modes have separate tables, each built when its mode is first asked for. (255, 128, 0)
// has the levels 15, 8 and 0 and reads byte 3840 + 128 + 0 = 3968.
int MatchDspColor(int red, int green, int blue, bool colour16) noexcept {
  MatchTableSlot &slot = colour16 ? DspColorCache.colour16 : DspColorCache.full;
  const uint8_t *table =
      slot.GetOrBuild(kDspTableSize, [colour16](uint8_t *t) { FillDspTable(t, colour16); });
  if (!table) return 0;
  return table[256 * DspLevel(red) + 16 * DspLevel(green) + DspLevel(blue)];
}

int MatchIldaColor(int red, int green, int blue) noexcept {
  const uint8_t *table = IldaColorCache.GetOrBuild(
      kFineTableSize, [](uint8_t *t) { FillFineTable(t, IldaPalette, kIldaPaletteSize, false); });
  if (!table) return 0;
  return table[1024 * FineLevel(red) + 32 * FineLevel(green) + FineLevel(blue)];
}

// Searches the first kPangolinMatchEntries entries; near-grey cells skip the search and take the
// grey index.
int MatchPangolinColor(int red, int green, int blue) noexcept {
  const uint8_t *table = PangolinColorCache.GetOrBuild(kFineTableSize, [](uint8_t *t) {
    FillFineTable(t, PangolinPalette, kPangolinMatchEntries, true);
  });
  if (!table) return 0;
  return table[1024 * FineLevel(red) + 32 * FineLevel(green) + FineLevel(blue)];
}

// Looks at the slot without starting a build.
bool IsDspColorTableBuilt(bool colour16) noexcept {
  return (colour16 ? DspColorCache.colour16 : DspColorCache.full).Get() != nullptr;
}

// ---- LPicColor ----------------------------------------------------------------------------------

namespace {

// Callers pass a colour index as the position, so the palettes must store each entry at the place
// its index names. A position outside the palette takes entry 0.
template <size_t N>
void TakeEntry(LPicColor &c, const std::array<LPaletteEntry, N> &palette, int position) {
  if (position < 0 || position >= static_cast<int>(N)) position = 0;
  c.r = palette[position].red;
  c.g = palette[position].green;
  c.b = palette[position].blue;
}

// Matching by hue against a palette: the colour at full value (and full saturation with
// fullSaturation) is matched; the replacing colour mixed towards white by the saturation and
// darkened by the value on request.
template <size_t N, class Match>
void MatchByHue(LPicColor &c, const std::array<LPaletteEntry, N> &palette, int greyIndex,
                Match match, bool replace, bool scaleByValue, bool fullSaturation) {
  int h, s, v;
  Rgb(c.r, c.g, c.b).GetHsv(&h, &s, &v);
  int index = greyIndex;
  // Without saturation or value there is no usable hue, so the colour keeps greyIndex and no match
  // is made.
  if (s > 0 && v > 0) {
    LRgbColor u;
    u.SetHsv(h, fullSaturation ? 255 : s, 255);
    index = match(u.red, u.green, u.blue);
  }
  c.index = index;
  if (!replace) return;
  TakeEntry(c, palette, index);
  int *components[3] = {&c.r, &c.g, &c.b};
  // Full saturation dropped the whiteness from the match, so it is mixed back here: with s of 128
  // a component of 0 becomes 126 and one of 255 becomes 254. This must precede the darkening, so
  // that the added white is darkened as well.
  if (fullSaturation && s < 255) {
    for (int *p : components) *p = (*p * s + (255 - s) * 255) / 256;
  }
  // The match was made at full value, so the brightness returns here: 255 at v of 128 becomes 127.
  // A v of 255 is skipped because dividing by 256 would lower the components slightly.
  if (scaleByValue && v < 255) {
    for (int *p : components) *p = *p * v / 256;
  }
}

}  // namespace

bool LPicColor::IsBlack(int t) const noexcept {
  return r <= t && g <= t && b <= t;
}

// Changes the components and leaves the index alone, so it has to run before the matching.
void LPicColor::MapBlackToWhite(int t) noexcept {
  if (IsBlack(t)) r = g = b = 255;
}

void LPicColor::MatchDspPalette(bool colour16, bool replace) noexcept {
  index = MatchDspColor(r, g, b, colour16);
  if (replace) TakeEntry(*this, DspPalette, index);
}

void LPicColor::MatchIldaPalette(bool replace) noexcept {
  index = MatchIldaColor(r, g, b);
  if (replace) TakeEntry(*this, IldaPalette, index);
}

void LPicColor::MatchPangolinPalette(bool replace) noexcept {
  index = MatchPangolinColor(r, g, b);
  if (replace) TakeEntry(*this, PangolinPalette, index);
}

// Matches against the 16 full-brightness colours, since the colour is raised to full value first.
// The index therefore carries no brightness; it survives in the components when scaleByValue is
// set.
void LPicColor::MatchDspPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept {
  MatchByHue(
      *this, DspPalette, 0, [](int cr, int cg, int cb) { return MatchDspColor(cr, cg, cb, true); },
      replace, scaleByValue, fullSaturation);
}

void LPicColor::MatchPangolinPaletteHsv(bool replace, bool scaleByValue,
                                        bool fullSaturation) noexcept {
  MatchByHue(
      *this, PangolinPalette, kPangolinGreyIndex,
      [](int cr, int cg, int cb) { return MatchPangolinColor(cr, cg, cb); }, replace, scaleByValue,
      fullSaturation);
}

// Needs no table: five hue steps share an index, so h of 0 to 4 gives 16 and 120 gives 40, while
// greys and black get 0. Replacing swaps in the hue of the index and keeps the colour's own
// saturation and value.
void LPicColor::MatchHueIndex(bool replace) noexcept {
  int h, s, v;
  Rgb(r, g, b).GetHsv(&h, &s, &v);
  index = (s == 0 || v == 0) ? 0 : h * 48 / 240 + 16;
  if (!replace) return;
  LRgbColor c;
  c.SetHsv(HueFromIndex(index), s, v);
  r = c.red;
  g = c.green;
  b = c.blue;
}

// ---- LPic ---------------------------------------------------------------------------------------

void LPic::SetAllColors(const LPicColor &c) noexcept {
  for (int i = 0; i < pointCount; ++i) pointData[i].color = c;
}

void LPic::SetAllWhite() noexcept {
  LPicColor white;
  white.Set(255, 255, 255);
  SetAllColors(white);
}

void LPic::MapBlackToWhite(int threshold) noexcept {
  for (int i = 0; i < pointCount; ++i) pointData[i].color.MapBlackToWhite(threshold);
}

// Points already blanked keep their blank value, and the colour of a newly blanked point stays as
// it was.
void LPic::BlankBlackPoints(int threshold) noexcept {
  for (int i = 0; i < pointCount; ++i) {
    LPicPoint &p = pointData[i];
    if (p.blank == 0 && p.color.IsBlack(threshold)) p.blank = 1;
  }
}

void LPic::MatchDspPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept {
  for (int i = 0; i < pointCount; ++i)
    pointData[i].color.MatchDspPaletteHsv(replace, scaleByValue, fullSaturation);
}

void LPic::MatchHueIndex(bool replace) noexcept {
  for (int i = 0; i < pointCount; ++i) pointData[i].color.MatchHueIndex(replace);
}

void LPic::MatchDspPalette(bool colour16, bool replace) noexcept {
  for (int i = 0; i < pointCount; ++i) pointData[i].color.MatchDspPalette(colour16, replace);
}

void LPic::MatchIldaPalette(bool replace) noexcept {
  for (int i = 0; i < pointCount; ++i) pointData[i].color.MatchIldaPalette(replace);
}

void LPic::MatchPangolinPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept {
  for (int i = 0; i < pointCount; ++i)
    pointData[i].color.MatchPangolinPaletteHsv(replace, scaleByValue, fullSaturation);
}

void LPic::MatchPangolinPalette(bool replace) noexcept {
  for (int i = 0; i < pointCount; ++i) pointData[i].color.MatchPangolinPalette(replace);
}
