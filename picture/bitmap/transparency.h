// Transparent pixels laid on paper for tracing. The tracer sees grey levels only, so the paper
// under transparent pixels must contrast with what the image shows: white under dark content (as
// every reader did before), black under content too light to stand out on white. Content is light
// when its alpha-weighted mean luminance reaches the tracer's default threshold (170): content
// darker than that was traced on white before and stays so, bit for bit.
#pragma once

#include <cstdint>

class LHBitmap;

inline constexpr int kLightContentLevel = 170;

// The alpha-weighted luminance of the pixels an image shows.
class ContentTone {
 public:
  void Add(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha) {
    const uint64_t luminance = 299u * red + 587u * green + 114u * blue;  // 0 .. 255000
    sum_ += luminance * alpha;
    weight_ += alpha;
  }
  // A pixel whose colours are premultiplied by its alpha.
  void AddPremultiplied(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha) {
    sum_ += (299u * red + 587u * green + 114u * blue) * uint64_t{255};
    weight_ += alpha;
  }
  // Blue, green, red, alpha pixels, `count` of them.
  void AddPixels(const uint8_t *bgra, int64_t count) {
    for (int64_t i = 0; i < count; ++i, bgra += 4) Add(bgra[0], bgra[1], bgra[2], bgra[3]);
  }
  // False when nothing is opaque: an image of nothing stays on white.
  bool Light() const {
    return weight_ > 0 && sum_ >= uint64_t{kLightContentLevel} * 1000 * weight_;
  }
  bool Empty() const { return weight_ == 0; }

 private:
  uint64_t sum_ = 0;
  uint64_t weight_ = 0;
};

// The transparent pixels (alpha 0) of width x height blue, green, red, alpha pixels as a reader
// finds them before laying them on paper: the first of the picture's border (its outermost rows
// and columns; -1 when none is transparent) and their count.
struct TransparentPixels {
  int64_t borderAt = -1;
  int64_t count = 0;
};
TransparentPixels FindTransparentPixels(const uint8_t *bgra, int width, int height);
// Notes them in the bitmap made of the pixels as laid on paper (bgr: its first pixel, width x
// height blue, green, red, fourth byte): the paper's grey where the border is transparent
// (borderPaper) and their count (paperPixels). Nothing when no border pixel is transparent.
void NoteBorderPaper(LHBitmap &bitmap, const TransparentPixels &found, const uint8_t *bgr);

// How a reader's blue, green, red, alpha pixels hold their colours.
enum class AlphaColours {
  kStraight,       // as they are: the fourth byte is cleared once they lie on paper
  kPremultiplied,  // multiplied by alpha, lying on black: the fourth byte stays the alpha
};
// For tracing, the transparent pixels of a 32-bit bitmap a reader has just made (its fourth byte
// the alpha) laid on the paper that contrasts with what the bitmap shows, and the paper of a
// transparent border noted in it (NoteBorderPaper), so that the same pixels give the same bitmap
// and the same picture whatever the file. Straight colours lie on black under light content and
// on white otherwise; alpha 0 in every pixel is no alpha (a mask writers fill with nothing), so
// only the fourth byte is cleared then. Premultiplied colours stay on black under light content
// and are laid on white under dark content. Without a transparent pixel the colours stay.
void LayOnContrastingPaper(LHBitmap &bitmap, AlphaColours colours);

// Blue, green, red, alpha pixels (colours not premultiplied) laid on the grey `paper`; the
// fourth byte becomes 0.
void LayOnPaper(uint8_t *bgra, int64_t count, uint8_t paper);
// The same for colours premultiplied by alpha (lying on black already); the fourth byte stays.
void LayPremultipliedOnPaper(uint8_t *bgra, int64_t count, uint8_t paper);
