/*
 * Compresses preview frames with Huffman tables and rebuilds them. Encode turns each instruction
 * of a frame into a mask of what changed plus one symbol per changed value, and Decode applies
 * those changes to its own running state and writes instructions again. Encoding takes two passes:
 * after the widths are set and InitFrequencyTables has run, Encode without a bit archive counts
 * symbols, BuildTables makes the codes, and Encode with an archive writes them. The bit widths fix
 * the rounding and the symbol ranges, so they must stay the same through all of this; Write and
 * Read carry them along with the tables.
 */
#include "superpreview/recording/lpreviewcodec.h"

#include <algorithm>

#include "superpreview/recording/lpreviewimage.h"
#include "system/larchive.h"
#include "system/lbitarchive.h"

// ---- The codec ----------------------------------------------------------------------------------

void LLaserPreviewCodec::SetQuality(int quality) noexcept {
  if (quality <= 60) {
    coordinateBits = 8, colourBits = 4, rateBits = 12;
  } else if (quality <= 70) {
    coordinateBits = 9, colourBits = 4, rateBits = 12;
  } else if (quality <= 80) {
    coordinateBits = 10, colourBits = 5, rateBits = 16;
  } else if (quality <= 90) {
    coordinateBits = 12, colourBits = 6, rateBits = 16;
  } else {
    coordinateBits = 16, colourBits = 8, rateBits = 16;
  }
  UpdateQuanta();
}

void LLaserPreviewCodec::CopyWidths(const LLaserPreviewCodec &other) noexcept {
  coordinateBits = other.coordinateBits;
  colourBits = other.colourBits;
  rateBits = other.rateBits;
  UpdateQuanta();
}

// Must follow every change of the widths. With 10 coordinate bits the quantum is 64 and
// coordinates run from -512 to 511; 12 rate bits give a rate quantum of 4096.
void LLaserPreviewCodec::UpdateQuanta() noexcept {
  coordinateQuantum = 1 << (16 - coordinateBits);
  rateQuantum = 1 << (24 - rateBits);
  residualMin = -32768 / coordinateQuantum;
  residualMax = 32767 / coordinateQuantum;
}

// Gives the symbols a table may hold; the numbers are those used by Encode and Decode. The range
// depends on the widths, so counts set up under one quality do not suit another.
void LLaserPreviewCodec::TableRange(int32_t t, int32_t &first, int32_t &last) const noexcept {
  first = 0;
  switch (t) {
    case 1:
    case 8:
      last = 255;
      break;
    case 2:
      last = 63;
      break;
    case 3:
      // Three channels lose 8 - colourBits bits each: 4 bits leave 0xFFF.
      last = 0xFFFFFF >> (3 * (8 - colourBits));
      break;
    case 4:
      // A residual is the difference of two values within residualMin..residualMax, so it needs
      // twice the span: -1023..1023 for 10 bits.
      first = residualMin - residualMax;
      last = residualMax - residualMin;
      break;
    case 7:
      last = 0xFFFFFF / rateQuantum;
      break;
    default:
      last = 0xFFFF;
      break;
  }
}

bool LLaserPreviewCodec::InitFrequencyTables() noexcept {
  for (int32_t t = 0; t < kTables; ++t) {
    int32_t first = 0, last = 0;
    TableRange(t, first, last);
    if (!counts[t].Init(first, last)) return false;
  }
  return true;
}

void LLaserPreviewCodec::ResetFrequencyTables() noexcept {
  for (LHuffFrequencyTable &c : counts) c.Reset();
}

void LLaserPreviewCodec::Reset() noexcept {
  ResetFrequencyTables();
  for (LHuffTable &t : tables) t.Reset();
  present_ = false;
  SetQuality(100);
}

// Failure resets everything, including the widths, which return to those of quality 100. Success
// clears the counts but keeps their ranges out of the tables' way, ready for the next counting
// pass.
bool LLaserPreviewCodec::BuildTables() noexcept {
  for (int32_t t = 0; t < kTables; ++t) {
    if (!tables[t].Build(counts[t]) || !tables[t].PrepareEncoding()) {
      Reset();
      return false;
    }
  }
  ResetFrequencyTables();
  present_ = true;
  return true;
}

void LLaserPreviewCodec::Write(LArchiveBase &archive) {
  archive.WriteBool(present_);
  if (!present_) return;
  archive.WriteVersion(0, 0);
  // The widths go ahead of the tables because Read needs them to check each table's symbol range.
  archive.WriteCount(coordinateBits);
  archive.WriteCount(colourBits);
  archive.WriteCount(rateBits);
  // Read takes this count back and ignores its value, but both sides must keep it or the tables
  // would start at the wrong place.
  archive.WriteCount(1);
  LBitLArchive bits(&archive);
  for (LHuffTable &t : tables) {
    if (!t.Write(bits)) break;
  }
  bits.Flush();
}

bool LLaserPreviewCodec::Read(LArchiveBase &archive) {
  Reset();
  const bool present = archive.ReadBool();
  if (archive.IsError()) return false;
  // An absent codec is a valid record: the result is true, with empty tables and present_ false.
  if (!present) return true;
  if (!archive.ReadVersion(0, 0)) return false;
  const int32_t cb = archive.ReadCount();
  const int32_t colb = archive.ReadCount();
  const int32_t rb = archive.ReadCount();
  (void)archive.ReadCount();
  if (archive.IsError()) return false;
  // Only widths that SetQuality can set are accepted, in any combination. Another value could
  // break UpdateQuanta: 20 coordinate bits would shift by -4.
  const bool widthsKnown = (cb == 8 || cb == 9 || cb == 10 || cb == 12 || cb == 16) &&
                           (colb == 4 || colb == 5 || colb == 6 || colb == 8) &&
                           (rb == 12 || rb == 16);
  if (!widthsKnown) {
    archive.GetError().SetError("Invalid preview codec!");
    return false;
  }
  coordinateBits = cb, colourBits = colb, rateBits = rb;
  UpdateQuanta();
  LBitLArchive bits(&archive);
  for (int32_t t = 0; t < kTables; ++t) {
    if (!tables[t].Read(bits)) break;
    int32_t first = 0, last = 0;
    TableRange(t, first, last);
    // Decode adds residuals without a range check of its own, so a table with symbols outside its
    // range must be stopped here.
    if (!tables[t].IsEmpty() &&
        (tables[t].FirstSymbol() < first || tables[t].LastSymbol() > last)) {
      archive.GetError().SetError("Invalid Huffman table!");
      break;
    }
  }
  bits.Flush();
  if (archive.IsError()) {
    Reset();
    return false;
  }
  present_ = true;
  return true;
}

// ---- Coding frames ------------------------------------------------------------------------------

namespace {

// Most bits announce that a symbol follows. kMaskBlank and kMaskRampOn instead carry the value
// itself, and count only beside kMaskBlankChanged and kMaskSoftRamp. A mask of 0 is reserved for
// the end of a frame.
enum : int32_t {
  kMaskPoints = 0x0001,
  kMaskBlankChanged = 0x0002,
  kMaskBlank = 0x0004,
  kMaskPalette = 0x0008,
  kMaskColour = 0x0010,
  kMaskX = 0x0020,
  kMaskY = 0x0040,
  kMaskSoftRamp = 0x0080,
  kMaskRampOn = 0x0100,
  kMaskRates = 0x0200,
  kMaskChannel = 0x0400,
  kMaskRate = 0x0800,
  kMaskDelay = 0x1000,
  kMaskCharacter = 0x2000,
  kMaskCharTime = 0x4000,
};

// Keeps the top bits of each channel, packed together: with 4 bits 0xFF8040 becomes 0xF84, which
// ExpandColour turns into 0xF08040, the dropped bits coming back as zero.
int32_t ReduceColour(uint32_t colour, int32_t bits) noexcept {
  colour &= 0xFFFFFF;
  if (bits >= 8) return static_cast<int32_t>(colour);
  const int32_t drop = 8 - bits;
  const uint32_t r = (colour >> 16) >> drop, g = ((colour >> 8) & 0xFF) >> drop,
                 b = (colour & 0xFF) >> drop;
  return static_cast<int32_t>((r << (2 * bits)) | (g << bits) | b);
}

uint32_t ExpandColour(int32_t symbol, int32_t bits) noexcept {
  const uint32_t s = static_cast<uint32_t>(symbol);
  if (bits >= 8) return s & 0xFFFFFF;
  const uint32_t m = (1u << bits) - 1, drop = 8 - static_cast<uint32_t>(bits);
  const uint32_t r = (s >> (2 * bits)) & m, g = (s >> bits) & m, b = s & m;
  return (r << (16 + drop)) | (g << (8 + drop)) | (b << drop);
}

// The coordinate sits in bits 8..23 and is signed: a word of 0xFFFF00 gives -1.
int32_t Coordinate16(uint32_t word) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(word >> 8));
}

// One coordinate's prediction state.
struct Axis {
  int32_t value = 0;
  int32_t step = 0;
  int32_t Predict(const LLaserPreviewCodec &c) const noexcept {
    // The clamp keeps residuals inside table 4's range: at 10 bits, 500 + 40 predicts 511.
    return std::clamp(value + step, c.residualMin, c.residualMax);
  }
};

// Codes (or counts) the symbols of a frame.
class SymbolSink {
 public:
  SymbolSink(LLaserPreviewCodec &codec, LBitArchive *bits) noexcept : codec_(codec), bits_(bits) {}
  // Without a bit archive the symbol is counted, otherwise coded. Both passes must see the same
  // words and widths, so that each symbol coded has been counted.
  void Put(int32_t table, int32_t symbol) noexcept {
    if (bits_) {
      (void)codec_.tables[table].EncodeSymbol(symbol, *bits_);
    } else {
      (void)codec_.counts[table].Add(symbol, 1);
    }
  }

 private:
  LLaserPreviewCodec &codec_;
  LBitArchive *bits_;
};

}  // namespace

bool LLaserPreviewImage::Encode(LLaserPreviewCodec &codec, LBitArchive *bits) const noexcept {
  SymbolSink sink(codec, bits);
  const int32_t n = std::clamp(count, 0, kMaxWords);
  // An instruction cut off by the end of the frame reads its missing words as 0.
  auto w = [&](int32_t i) -> uint32_t { return i < n ? words[i] & 0xFFFFFF : 0; };

  // Decode starts from the same blank, palette, colour, rates, channel, delay and character time;
  // a change to one of these must be made on both sides.
  bool prevBlank = true;
  int32_t prevPalette = 0, prevColour = 0, prevRates = 0xFFFF, prevChannel = 0;
  int32_t prevRate = (0xFFFFFF / codec.rateQuantum) & 0xF0000, prevDelay = 0, prevCharTime = 0;
  bool blank = prevBlank;
  int32_t palette = prevPalette, colour = prevColour, rates = prevRates, channel = prevChannel;
  int32_t rate = prevRate, delay = prevDelay, charTime = prevCharTime;
  Axis ax, ay;
  int32_t x = 0, y = 0;

  for (int32_t i = 0, remaining = n; remaining > 0;) {
    const uint32_t w0 = w(i);
    int32_t points = 0, character = -1, ramp = -1;
    bool hasPosition = false;
    switch (w0 & 0xFF) {
      case kLpvOpRepeat:
        points = static_cast<int32_t>((w0 >> 8) & 0xFF);
        break;
      case kLpvOpRepeatColor:
        points = static_cast<int32_t>((w0 >> 8) & 0xFF);
        palette = static_cast<int32_t>((w0 >> 16) & 0x3F);
        blank = (w0 >> 22) & 1;
        colour = ReduceColour(w(i + 1), codec.colourBits);
        break;
      case kLpvOpMove:
      case kLpvOpMoveColor:
        points = 1;
        hasPosition = true;
        // Division rounds toward zero: at a quantum of 64, 1000 becomes 15 and comes back as 960,
        // and -100 becomes -1.
        x = Coordinate16(w0) / codec.coordinateQuantum;
        y = Coordinate16(w(i + 1)) / codec.coordinateQuantum;
        if ((w0 & 0xFF) == kLpvOpMoveColor) {
          palette = static_cast<int32_t>(w(i + 1) & 0x3F);
          blank = (w(i + 1) >> 6) & 1;
          colour = ReduceColour(w(i + 2), codec.colourBits);
        }
        break;
      case kLpvOpSoftRamp:
        points = 1;
        ramp = static_cast<int32_t>((w0 >> 8) & 1);
        break;
      // Both forms code the same fields, and Decode writes either back as kLpvOpScanSettings.
      case kLpvOpScanSettings:
      case kLpvOpScanSettingsTimed:
        rates = static_cast<int32_t>((w0 >> 8) & 0xFFFF);
        rate = static_cast<int32_t>(w(i + 1)) / codec.rateQuantum;
        delay = static_cast<int32_t>((w(i + 2) >> 16) & 0xFF);
        channel = static_cast<int32_t>(w(i + 2) & 0xFFFF);
        break;
      case kLpvOpSelectChannel:
        channel = static_cast<int32_t>((w0 >> 8) & 0xFFFF);
        break;
      // A character sets no points, so Decode places it without a move, yet its position goes
      // through the same prediction as the moves.
      case kLpvOpCharacter:
        character = static_cast<int32_t>((w0 >> 8) & 0xFFFF);
        hasPosition = true;
        x = Coordinate16(w(i + 1)) / codec.coordinateQuantum;
        y = Coordinate16(w(i + 2)) / codec.coordinateQuantum;
        colour = ReduceColour(w(i + 3), codec.colourBits);
        // Held to 0xFFFF, the last symbol of table 10.
        charTime = static_cast<int32_t>(std::min<uint32_t>(w(i + 4), 0xFFFF));
        break;
      default:
        break;
    }
    const int32_t length = LpvInstructionLength(w0);
    i += length;
    remaining -= length;

    int32_t mask = 0;
    if (points != 0) mask |= kMaskPoints;
    if (blank != prevBlank) mask |= kMaskBlankChanged | (blank ? kMaskBlank : 0);
    if (palette != prevPalette) mask |= kMaskPalette;
    if (colour != prevColour) mask |= kMaskColour;
    if (ramp >= 0) mask |= kMaskSoftRamp | (ramp ? kMaskRampOn : 0);
    if (rates != prevRates) mask |= kMaskRates;
    if (channel != prevChannel) mask |= kMaskChannel;
    if (rate != prevRate) mask |= kMaskRate;
    if (delay != prevDelay) mask |= kMaskDelay;
    if (character >= 0) mask |= kMaskCharacter;
    if (charTime != prevCharTime) mask |= kMaskCharTime;
    prevBlank = blank, prevPalette = palette, prevColour = colour, prevRates = rates;
    prevChannel = channel, prevRate = rate, prevDelay = delay, prevCharTime = charTime;
    int32_t rx = 0, ry = 0;
    // An unchanged axis sends nothing and keeps its step. A move to the current position therefore
    // has a point but neither axis bit, and Decode turns it into a repeat of one point.
    if (hasPosition && x != ax.value) {
      mask |= kMaskX;
      rx = x - ax.Predict(codec);
      ax.step = x - ax.value;
      ax.value = x;
    }
    if (hasPosition && y != ay.value) {
      mask |= kMaskY;
      ry = y - ay.Predict(codec);
      ay.step = y - ay.value;
      ay.value = y;
    }
    // An instruction that changes nothing must be skipped, since Decode would take its mask of 0
    // as the end of the frame.
    if (mask == 0) continue;
    sink.Put(0, mask);
    // Decode reads the symbols in exactly this order; x and y share table 4, so only the order
    // tells them apart.
    if (mask & kMaskPoints) sink.Put(1, points);
    if (mask & kMaskPalette) sink.Put(2, palette);
    if (mask & kMaskColour) sink.Put(3, colour);
    if (mask & kMaskX) sink.Put(4, rx);
    if (mask & kMaskY) sink.Put(4, ry);
    if (mask & kMaskRates) sink.Put(5, rates);
    if (mask & kMaskChannel) sink.Put(6, channel);
    if (mask & kMaskRate) sink.Put(7, rate);
    if (mask & kMaskDelay) sink.Put(8, delay);
    if (mask & kMaskCharacter) sink.Put(9, character);
    if (mask & kMaskCharTime) sink.Put(10, charTime);
  }
  // The end mark is put in the counting pass too, so that it has a code.
  sink.Put(0, 0);
  return true;
}

// Rebuilds the frame from the running state, so the words can differ from those encoded while
// describing the same changes at the coded precision. A symbol that cannot be decoded ends the
// frame, and the instructions finished before it stay.
bool LLaserPreviewImage::Decode(LLaserPreviewCodec &codec, LBitArchive &bits) noexcept {
  bool blank = true;
  int32_t palette = 0, character = 0;
  uint32_t colour = 0, rates = 0xFFFF, channel = 0, rateWord = 0xF0000, delay = 0, charTime = 0;
  Axis ax, ay;
  uint32_t x16 = 0, y16 = 0;
  int32_t n = 0;
  auto decode = [&](int32_t table, int32_t &symbol) {
    return codec.tables[table].DecodeSymbol(symbol, bits) && !bits.IsError();
  };
  auto axis = [&](Axis &a, int32_t residual) {
    const int64_t value = static_cast<int64_t>(a.Predict(codec)) + residual;
    // Tables are checked against their ranges, so value stays near the coordinate range.
    a.step = static_cast<int32_t>(value - a.value);
    a.value = static_cast<int32_t>(value);
    // The low 16 bits hold the signed coordinate: -1 at a quantum of 64 gives 0xFFC0, which
    // Coordinate16 reads back as -64.
    return static_cast<uint32_t>(value * codec.coordinateQuantum) & 0xFFFF;
  };
  // A coder writes at most one mask per frame word; more (a code of no bits that repeats
  // forever, say) is not a frame.
  for (int32_t instructions = 0; instructions < kMaxWords; ++instructions) {
    int32_t mask = 0;
    // One pass writes at most 16 words: 3 for the frame start, 1 ramp, 3 move with colour, 1
    // repeat, 3 scan settings and 5 character.
    if (!decode(0, mask) || mask == 0 || n + 16 > kMaxWords) break;
    // The frame start is written with the first mask, so a frame holding only the end mark decodes
    // to a count of 0.
    if (n == 0) {
      words[n++] = kLpvOpFrameStart;
      words[n++] = 0;
      words[n++] = 0;
    }
    int32_t points = 0, symbol = 0;
    bool ok = true;
    if (mask & kMaskPoints) ok = ok && decode(1, points);
    if (mask & kMaskBlankChanged) blank = (mask & kMaskBlank) != 0;
    // Once a decode fails, ok stays false and the short circuit keeps the later symbols from being
    // read.
    if ((mask & kMaskPalette) && (ok = ok && decode(2, symbol))) palette = symbol & 0x3F;
    if ((mask & kMaskColour) && (ok = ok && decode(3, symbol)))
      colour = ExpandColour(symbol, codec.colourBits);
    if ((mask & kMaskX) && (ok = ok && decode(4, symbol))) x16 = axis(ax, symbol);
    if ((mask & kMaskY) && (ok = ok && decode(4, symbol))) y16 = axis(ay, symbol);
    if ((mask & kMaskRates) && (ok = ok && decode(5, symbol)))
      rates = static_cast<uint32_t>(symbol) & 0xFFFF;
    if ((mask & kMaskChannel) && (ok = ok && decode(6, symbol)))
      channel = static_cast<uint32_t>(symbol) & 0xFFFF;
    if ((mask & kMaskRate) && (ok = ok && decode(7, symbol)))
      rateWord =
          (static_cast<uint32_t>(symbol) * static_cast<uint32_t>(codec.rateQuantum)) & 0xFFFFFF;
    if ((mask & kMaskDelay) && (ok = ok && decode(8, symbol)))
      delay = static_cast<uint32_t>(symbol) & 0xFF;
    if ((mask & kMaskCharacter) && (ok = ok && decode(9, symbol))) character = symbol & 0xFFFF;
    if ((mask & kMaskCharTime) && (ok = ok && decode(10, symbol)))
      charTime = static_cast<uint32_t>(symbol) & 0xFFFF;
    if (!ok) break;
    points &= 0xFF;

    const bool coloured = (mask & (kMaskBlankChanged | kMaskPalette | kMaskColour)) != 0;
    // Blank at bit 6 above a 6-bit palette index, the layout Encode takes from the second word of
    // a coloured move and from bits 16..22 of a coloured repeat.
    const uint32_t flags = (blank ? 0x40u : 0u) | static_cast<uint32_t>(palette);
    if (points > 0 && (mask & kMaskSoftRamp)) {
      words[n++] = (mask & kMaskRampOn) ? 0x120u : 0x20u;
      // The ramp instruction stands for one point itself, so it uses one up.
      --points;
    }
    if (points > 0 && (mask & (kMaskX | kMaskY))) {
      if (coloured) {
        words[n++] = (x16 << 8) | kLpvOpMoveColor;
        words[n++] = (y16 << 8) | flags;
        words[n++] = colour;
      } else {
        words[n++] = (x16 << 8) | kLpvOpMove;
        words[n++] = y16 << 8;
      }
      // The move covers the first point and a repeat the rest: 5 points give a move and a repeat
      // of 4.
      if (--points > 0) words[n++] = (static_cast<uint32_t>(points) << 8) | kLpvOpRepeat;
    } else if (points > 0) {
      const uint32_t p = static_cast<uint32_t>(points) << 8;
      if (coloured) {
        words[n++] = (flags << 16) | p | kLpvOpRepeatColor;
        words[n++] = colour;
      } else {
        words[n++] = p | kLpvOpRepeat;
      }
    }
    // A change of any of the three writes the whole instruction, with the unchanged values filled
    // in from the running state. It carries the channel as well, so the shorter channel
    // instruction serves only when the channel alone changed.
    if (mask & (kMaskRates | kMaskRate | kMaskDelay)) {
      words[n++] = (rates << 8) | kLpvOpScanSettings;
      words[n++] = rateWord;
      words[n++] = (delay << 16) | channel;
    } else if (mask & kMaskChannel) {
      words[n++] = (channel << 8) | kLpvOpSelectChannel;
    }
    if (mask & kMaskCharacter) {
      words[n++] = (static_cast<uint32_t>(character) << 8) | kLpvOpCharacter;
      words[n++] = x16 << 8;
      words[n++] = y16 << 8;
      words[n++] = colour;
      words[n++] = charTime;
    }
  }
  count = n;
  return true;
}
