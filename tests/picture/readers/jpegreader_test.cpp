#include "picture/readers/jpegreader.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/larchivexstring.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_jpegreader_test {

using vztest::Bmp;
using vztest::PixelAt;

std::string Corpus(const char *name) {
  return vztest::CorpusPath(std::string("jpeg/libjpeg-turbo/") + name);
}

TEST(LJPegReader, ScaleHalvesUntilTheImageFits) {
  struct Case {
    int w, h, denominator;
  };
  for (const Case c : {Case{4000, 3000, 2}, Case{2046, 2047, 2}, Case{20000, 1000, 8},
                       Case{2046, 2046, 1}, Case{100000, 10, 8}}) {
    EXPECT_EQ(JpegScaleDenominator(c.w, c.h, 2046, 2046), c.denominator) << c.w << "x" << c.h;
  }
  // Asked to keep 64 pixels a side, a thin picture is halved only while its narrow side keeps them.
  for (const Case c :
       {Case{4000, 3000, 2}, Case{20000, 1000, 8}, Case{100000, 10, 1}, Case{16, 4096, 1},
        Case{128, 30000, 2}, Case{255, 30000, 2}, Case{256, 30000, 4}}) {
    EXPECT_EQ(JpegScaleDenominator(c.w, c.h, 2046, 2046, 64), c.denominator) << c.w << "x" << c.h;
  }
  // The decoder counts fractions up: 227 x 149 at 1/4 is 57 x 38.
  LHMemPtr bitmap;
  LJPegReader reader;
  ASSERT_FALSE(reader.ReadFile(bitmap, Corpus("testorig.jpg").c_str(), 100, 100).IsError());
  EXPECT_EQ(Bmp(bitmap).width, 57);
  EXPECT_EQ(Bmp(bitmap).height, 38);
}

// The original pixels (PPM) against the decoded baseline and progressive images.
TEST(LJPegReaderCorpus, DecodesCloseToTheOriginalPixels) {
  const std::string ppm = vztest::FileBytes(Corpus("reference/testorig.ppm"));
  ASSERT_FALSE(ppm.empty());
  // "P6\n227 149\n255\n"
  size_t at = 0;
  int fields = 0;
  while (fields < 4 && at < ppm.size()) {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    ++fields;
  }
  ++at;
  for (const char *name : {"testimgint.jpg", "testimgp.jpg", "testorig.jpg"}) {
    LHMemPtr bitmap;
    LJPegReader reader;
    const CError e = reader.ReadFile(bitmap, Corpus(name).c_str(), 2046, 2046);
    ASSERT_FALSE(e.IsError()) << name << vztest::Str(e.GetErrorText());
    ASSERT_EQ(Bmp(bitmap).width, 227);
    ASSERT_EQ(Bmp(bitmap).height, 149);
    int64_t sum = 0;
    for (int y = 0; y < 149; ++y) {
      for (int x = 0; x < 227; ++x) {
        const std::vector<uint8_t> p = PixelAt(bitmap, x, y);
        const auto *q = reinterpret_cast<const uint8_t *>(ppm.data() + at + (y * 227 + x) * 3);
        sum += std::abs(p[2] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[0] - q[2]);
        EXPECT_EQ(p[3], 0);
      }
    }
    EXPECT_LT(static_cast<double>(sum) / (227 * 149 * 3), 4.0) << name;
  }
}

TEST(LJPegReaderCorpus, GreyAndUnsupportedFiles) {
  LHMemPtr bitmap;
  ASSERT_FALSE(
      LJPegReader().ReadFile(bitmap, Corpus("testimggray.jpg").c_str(), 2046, 2046).IsError());
  const std::vector<uint8_t> p = PixelAt(bitmap, 100, 70);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  // Twelve-bit samples: the library's own message.
  const CError twelve =
      LJPegReader().ReadFile(bitmap, Corpus("testorig12.jpg").c_str(), 2046, 2046);
  EXPECT_EQ(vztest::Str(twelve.GetErrorText()).rfind("Read error!\nJPEG: ", 0), 0u);
  EXPECT_TRUE(bitmap.IsNone());
  // Arithmetic coding decodes or fails cleanly.
  const CError ari = LJPegReader().ReadFile(bitmap, Corpus("testimgari.jpg").c_str(), 2046, 2046);
  EXPECT_EQ(ari.IsError(), bitmap.IsNone());
  EXPECT_FALSE(LJPegReader()
                   .ReadFile(bitmap,
                             vztest::CorpusPath("jpeg/mathiasbynens-small/jpeg.jpg").c_str(), 2046,
                             2046)
                   .IsError());
}

TEST(LJPegReader, ReadFailures) {
  LHMemPtr bitmap;
  vztest::TempDir dir;
  EXPECT_EQ(vztest::Str(
                LJPegReader().ReadFile(bitmap, dir.File("none.jpg").c_str(), 9, 9).GetErrorText()),
            "Read error (jpg1)!");
  LArchiveXString empty(XAString(), 0);
  EXPECT_EQ(vztest::Str(LJPegReader().ReadMemory(bitmap, empty, 2046, 2046).GetErrorText()),
            "Read error: the file is empty!");
  // Cut in the middle of the scan: the archive runs dry; and cut with an end of image after it:
  // the decoder would make the rest up as grey.
  std::string cut = vztest::FileBytes(Corpus("testorig.jpg"));
  cut.resize(cut.size() / 2);
  for (const std::string &bytes : {cut, cut + "\xff\xd9"}) {
    LArchiveXString half(vztest::XStr(bytes));
    EXPECT_EQ(vztest::Str(LJPegReader().ReadMemory(bitmap, half, 2046, 2046).GetErrorText()),
              "Read error: the JPEG data ends early!");
    EXPECT_TRUE(bitmap.IsNone());
  }
  // Another format's bytes are named by their first two.
  LArchiveXString png(XAString("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(vztest::Str(LJPegReader().ReadMemory(bitmap, png, 2046, 2046).GetErrorText()),
            "Read error: the data is not a JPEG image (it starts with 0x89 0x50)!");
  // The whole file from memory reads as from the file.
  LArchiveXString whole(vztest::XStr(vztest::FileBytes(Corpus("testorig.jpg"))));
  EXPECT_FALSE(LJPegReader().ReadMemory(bitmap, whole, 2046, 2046).IsError());
  EXPECT_EQ(Bmp(bitmap).width, 227);
}

// testorig.jpg with the frame header's size replaced, cut a few bytes into the scan data and
// ended with an end of image: a file of some hundred bytes that declares a huge picture.
std::string DeclaringSize(uint16_t width, uint16_t height, const char *file = "testorig.jpg",
                          const char *frameMarker = "\xff\xc0") {
  std::string bytes = vztest::FileBytes(Corpus(file));
  const size_t frame = bytes.find(frameMarker);
  const size_t scan = bytes.find("\xff\xda");
  EXPECT_NE(frame, std::string::npos);
  EXPECT_NE(scan, std::string::npos);
  if (frame == std::string::npos || scan == std::string::npos) return bytes;
  bytes[frame + 5] = static_cast<char>(height >> 8);
  bytes[frame + 6] = static_cast<char>(height & 0xFF);
  bytes[frame + 7] = static_cast<char>(width >> 8);
  bytes[frame + 8] = static_cast<char>(width & 0xFF);
  const size_t scanHeader =
      (static_cast<uint8_t>(bytes[scan + 2]) << 8) | static_cast<uint8_t>(bytes[scan + 3]);
  bytes.resize(scan + 2 + scanHeader + 40);
  return bytes + "\xff\xd9";
}

// A side over 32,767 is refused before anything is decoded; a size within the limit over data
// that ends long before the image does fails as soon as the data ends.
TEST(LJPegReader, DeclaredSizesBeyondTheDataOrTheLimit) {
  LHMemPtr bitmap;
  LArchiveXString huge(vztest::XStr(DeclaringSize(60000, 60000)));
  EXPECT_EQ(vztest::Str(LJPegReader().ReadMemory(bitmap, huge, 2046, 2046).GetErrorText()),
            "Read error: the JPEG image is too large (60000 x 60000 pixels; at most 32767 on a "
            "side)!");
  EXPECT_TRUE(bitmap.IsNone());
  LArchiveXString wide(vztest::XStr(DeclaringSize(32768, 8)));
  EXPECT_TRUE(LJPegReader().ReadMemory(bitmap, wide, 2046, 2046).IsError());
  // The Huffman decoder warns where the data ends; the arithmetic one goes on with zeros.
  for (const std::string &bytes :
       {DeclaringSize(32000, 32000), DeclaringSize(32000, 32000, "testimgari.jpg", "\xff\xc9")}) {
    LArchiveXString large(vztest::XStr(bytes));
    EXPECT_EQ(vztest::Str(LJPegReader().ReadMemory(bitmap, large, 2046, 2046).GetErrorText()),
              "Read error: the JPEG data ends early!");
    EXPECT_TRUE(bitmap.IsNone());
  }
}

// The segments of a JPEG file: each marker's offset and length (a scan with its entropy-coded
// data), the end of image last.
struct Segment {
  uint8_t marker;
  size_t at, length;
};
std::vector<Segment> Segments(const std::string &bytes) {
  std::vector<Segment> out;
  size_t i = 2;
  while (i + 4 <= bytes.size() && static_cast<uint8_t>(bytes[i]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(bytes[i + 1]);
    if (marker == 0xD9) {
      out.push_back({marker, i, 2});
      break;
    }
    size_t end =
        i + 2 + ((static_cast<uint8_t>(bytes[i + 2]) << 8) | static_cast<uint8_t>(bytes[i + 3]));
    if (marker == 0xDA) {
      while (end + 1 < bytes.size() &&
             !(static_cast<uint8_t>(bytes[end]) == 0xFF && bytes[end + 1] != 0 &&
               (static_cast<uint8_t>(bytes[end + 1]) & 0xF8) != 0xD0))
        ++end;
    }
    out.push_back({marker, i, end - i});
    i = end;
  }
  return out;
}

// A progressive file with its smallest scan repeated: each repeat walks every block of its
// component again, so that a megabyte of them cost half a minute. A few repeats read (the scans go
// over the image 5.3 times, each repeat adds at most one); past 16 times the file is refused in
// words, before the scan that would pass the bound is decoded. The same holds for the first scan,
// which walks every component.
TEST(LJPegReader, ScansThatGoOverTheImageTooOftenAreRefused) {
  const std::string original = vztest::FileBytes(Corpus("testimgp.jpg"));
  const std::vector<Segment> segments = Segments(original);
  const Segment *first = nullptr;
  const Segment *smallest = nullptr;
  for (const Segment &g : segments) {
    if (g.marker == 0xDA && !first) first = &g;
    if (g.marker == 0xDA && (!smallest || g.length < smallest->length)) smallest = &g;
  }
  ASSERT_TRUE(first && smallest);
  for (const Segment *chosen : {smallest, first}) {
    const char *name = chosen == first ? "first" : "smallest";
    const std::string scan = original.substr(chosen->at, chosen->length);
    const auto repeated = [&](int copies) {
      std::string bytes = original.substr(0, chosen->at + chosen->length);
      for (int i = 0; i < copies; ++i) bytes += scan;
      return bytes + original.substr(chosen->at + chosen->length);
    };
    LHMemPtr bitmap;
    LArchiveXString within(vztest::XStr(repeated(5)));
    EXPECT_FALSE(LJPegReader().ReadMemory(bitmap, within, 2046, 2046).IsError()) << name;
    LArchiveXString bomb(vztest::XStr(repeated(20000)));
    const std::string text =
        vztest::Str(LJPegReader().ReadMemory(bitmap, bomb, 2046, 2046).GetErrorText());
    EXPECT_EQ(text.rfind("Read error: the JPEG image's first ", 0), 0u) << name << ": " << text;
    EXPECT_NE(text.find(" scans go over it more than 16 times (real files' scans do so 5 or 6 "
                        "times)!"),
              std::string::npos)
        << name << ": " << text;
    EXPECT_TRUE(bitmap.IsNone());
  }
}

// Data that is not what the headers say is refused, not drawn as noise: a scan whose decoder
// finished with more than 16 of its bytes unread (the decoder's read-ahead takes a few). Bytes a
// writer leaves between segments before the first scan, or a few after one, stay harmless.
TEST(LJPegReader, DamagedScanDataIsRefused) {
  const std::string original = vztest::FileBytes(Corpus("testorig.jpg"));
  const std::vector<Segment> segments = Segments(original);
  size_t frame = 0, scan = 0, scanLength = 0;
  for (const Segment &g : segments) {
    if (g.marker == 0xC0) frame = g.at;
    if (g.marker == 0xDA) scan = g.at, scanLength = g.length;
  }
  ASSERT_GT(frame, 0u);
  ASSERT_GT(scan, 0u);
  const size_t scanEnd = scan + scanLength;
  // Huffman data under an arithmetic-coding frame header: the decoder reads a few bytes of it.
  std::string arithmetic = original;
  arithmetic[frame + 1] = '\xc9';
  // Random bytes in the middle of the entropy-coded data, with no marker among them: the decoder
  // loses step and runs into the end of the image (a bad code, met first, says so too).
  std::string noise = original;
  uint32_t seed = 7;
  for (size_t i = scan + scanLength / 2; i < scan + scanLength / 2 + 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise[i] = static_cast<char>((seed >> 16) % 255);
  }
  const std::string headerGap =
      original.substr(0, frame) + std::string(40, '\0') + original.substr(frame);
  const auto afterScan = [&](size_t n) {
    return original.substr(0, scanEnd) + std::string(n, '\0') + original.substr(scanEnd);
  };
  struct Case {
    const char *name;
    std::string bytes;
    const char *text;  // how the text starts; empty: the image reads
  };
  for (const Case &c : {Case{"arithmetic", arithmetic,
                             "Read error: the JPEG data is damaged!\nJPEG: Corrupt JPEG data: 4"},
                        Case{"noise", noise, "Read error: the JPEG data ends early!"},
                        Case{"bytes before the frame", headerGap, ""},
                        Case{"2 bytes after the scan", afterScan(2), ""},
                        Case{"16 bytes after the scan", afterScan(16), ""},
                        Case{"40 bytes after the scan", afterScan(40),
                             "Read error: the JPEG data is damaged!\nJPEG: Corrupt JPEG data: "}}) {
    LHMemPtr bitmap;
    LArchiveXString archive(vztest::XStr(c.bytes));
    const std::string text =
        vztest::Str(LJPegReader().ReadMemory(bitmap, archive, 2046, 2046).GetErrorText());
    EXPECT_EQ(text.substr(0, std::string(c.text).size()), c.text) << c.name << ": " << text;
    EXPECT_EQ(bitmap.IsNone(), *c.text != 0) << c.name;
  }
}

// A JPEG of w x h pixels of `samples` (`components` a pixel, in the space `in`), stored in the
// space `stored`, every component at full resolution and quality 100; Adobe's marker as asked.
std::string EncodeJpeg(int w, int h, const std::vector<uint8_t> &samples, J_COLOR_SPACE in,
                       int components, J_COLOR_SPACE stored, bool adobeMarker) {
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = in;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, stored);
  for (int i = 0; i < c.num_components; ++i)
    c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + size_t{1} * y * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char *>(out), size);
  std::free(out);
  return bytes;
}

// Red, green and blue of pixel (x, y) of a 48 x 32 picture: ramps, a black square, white and
// the pure colours of print and screen.
std::vector<uint8_t> TwinRgb(int x, int y) {
  if (x >= 4 && x < 12 && y >= 4 && y < 12) return {0, 0, 0};
  if (y >= 24) {
    static const uint8_t kPure[6][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                        {0, 0, 255},     {0, 255, 255}, {255, 255, 0}};
    const uint8_t *p = kPure[x / 8];
    return {p[0], p[1], p[2]};
  }
  return {static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 10),
          static_cast<uint8_t>(255 - (x + y) * 3)};
}

// A CMYK JPEG (as print workflows write them, with Adobe's marker and the samples inverted, or
// without the marker and plain) and a YCCK one read as their RGB twin: the same colours within
// what JPEG's rounding moves. The separation is the usual one: black is what the brightest of
// the three leaves, each ink what its colour leaves of the rest.
TEST(LJPegReader, CmykImagesReadAsTheirRgbTwin) {
  constexpr int kW = 48, kH = 32;
  std::vector<uint8_t> cmyk;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::vector<uint8_t> rgb = TwinRgb(x, y);
      const int k = 255 - std::max({rgb[0], rgb[1], rgb[2]});
      for (int i = 0; i < 3; ++i)
        cmyk.push_back(k == 255 ? 0
                                : static_cast<uint8_t>(((255 - rgb[i] - k) * 255 + (255 - k) / 2) /
                                                       (255 - k)));
      cmyk.push_back(static_cast<uint8_t>(k));
    }
  std::vector<uint8_t> inverted = cmyk;
  for (uint8_t &v : inverted) v = static_cast<uint8_t>(255 - v);
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"CMYK, Adobe, inverted", EncodeJpeg(kW, kH, inverted, JCS_CMYK, 4, JCS_CMYK, true)},
      {"CMYK, plain", EncodeJpeg(kW, kH, cmyk, JCS_CMYK, 4, JCS_CMYK, false)},
      {"YCCK, Adobe, inverted", EncodeJpeg(kW, kH, inverted, JCS_CMYK, 4, JCS_YCCK, true)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LHMemPtr bitmap;
    LArchiveXString archive(vztest::XStr(c.bytes));
    const CError e = LJPegReader().ReadMemory(bitmap, archive, 2046, 2046);
    ASSERT_FALSE(e.IsError()) << vztest::Str(e.GetErrorText());
    ASSERT_EQ(Bmp(bitmap).width, kW);
    ASSERT_EQ(Bmp(bitmap).height, kH);
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::vector<uint8_t> want = TwinRgb(x, y);
        const std::vector<uint8_t> got = PixelAt(bitmap, x, y);  // blue, green, red, 0
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(got[2 - i] - want[i]));
        EXPECT_EQ(got[3], 0);
      }
    EXPECT_LE(worst, 6);
  }
}

// Frame headers of JPEG processes the library does not decode are refused in words.
TEST(LJPegReader, UndecodedProcessesAreNamed) {
  std::vector<uint8_t> grey(16 * 8);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 2);
  const std::string baseline = EncodeJpeg(16, 8, grey, JCS_GRAYSCALE, 1, JCS_GRAYSCALE, false);
  const size_t frame = baseline.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  const struct {
    uint8_t marker;
    const char *text;
  } cases[] = {
      {0xC3,
       "Read error: the JPEG image is lossless (SOF type 0xc3), which the converter does not "
       "read!"},
      {0xCB,
       "Read error: the JPEG image is lossless (SOF type 0xcb), which the converter does not "
       "read!"},
      {0xC5,
       "Read error: the JPEG image is hierarchical (SOF type 0xc5), which the converter does "
       "not read!"},
      {0xC7,
       "Read error: the JPEG image is hierarchical and lossless (SOF type 0xc7), which the "
       "converter does not read!"},
  };
  for (const auto &c : cases) {
    std::string bytes = baseline;
    bytes[frame + 1] = static_cast<char>(c.marker);
    LHMemPtr bitmap;
    LArchiveXString archive(vztest::XStr(bytes));
    EXPECT_EQ(vztest::Str(LJPegReader().ReadMemory(bitmap, archive, 2046, 2046).GetErrorText()),
              c.text);
    EXPECT_TRUE(bitmap.IsNone());
  }
}

}  // namespace file_jpegreader_test
}  // namespace
