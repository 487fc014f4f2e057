// Small files that ask for the largest image the readers take (2^28 pixels, 16384 x 16384), one
// per raster format and coding, for measuring the whole conversion of each with
// `vz_drawings_bench --one FILE 1` under /usr/bin/time -v (bench/figures.md, "The largest bitmap
// from a small file"). The pictures are flat or simple (a black disc and a bar on white), so that
// the codings squeeze them below 1 MB; each is written a row at a time with the format's own
// library (the BMP by hand).
//
//   vz_make_big_rasters FOLDER
// First: jpeglib.h needs FILE.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 16384;

// Row y of the simple picture, 8-bit grey: white with a black disc and a black bar.
void SimpleRow(int y, uint8_t *row, int w, int h) {
  std::memset(row, 255, static_cast<size_t>(w));
  const int64_t cx = w / 2, cy = h / 2, r = w / 3;
  const int64_t dy = y - cy;
  if (dy * dy <= r * r) {
    const auto half = static_cast<int64_t>(std::sqrt(static_cast<double>(r * r - dy * dy)));
    std::memset(row + cx - half, 0, static_cast<size_t>(2 * half + 1));
  }
  if (y >= h / 10 && y < h / 10 + h / 50) std::memset(row + w / 10, 0, static_cast<size_t>(w / 2));
}

// simple: the disc and bar; alpha: grey and alpha, the picture's black opaque on transparent
// white (dark content, which the reader composes over white in a second decode).
bool Png(const std::string &path, bool simple, bool alpha = false) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, kSide, kSide, 8, alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(kSide, 255);
  std::vector<uint8_t> withAlpha(size_t{2} * kSide);
  for (int y = 0; y < kSide; ++y) {
    if (simple) SimpleRow(y, row.data(), kSide, kSide);
    for (int x = 0; alpha && x < kSide; ++x) {
      withAlpha[2 * x] = row[x];
      withAlpha[2 * x + 1] = row[x] ? 0 : 255;
    }
    png_write_row(png, alpha ? withAlpha.data() : row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// bits 8 grey (samples 1) or RGB (samples 3), or 1-bit bilevel; rowsPerStrip 0: one strip, -1:
// one tile of the whole picture.
bool Tiff(const std::string &path, uint16_t compression, int samples, int bits, int rowsPerStrip,
          bool simple, int w = kSide, int h = kSide) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               samples == 3 ? PHOTOMETRIC_RGB
                            : (bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
  const bool tile = rowsPerStrip < 0;
  if (tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, w);
    TIFFSetField(t, TIFFTAG_TILELENGTH, h);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip > 0 ? rowsPerStrip : h);
  }
  std::vector<uint8_t> whole(tile ? static_cast<size_t>(w) * h * samples : 0);
  std::vector<uint8_t> grey(w);
  std::vector<uint8_t> row(static_cast<size_t>(w) * samples);
  for (int y = 0; y < h; ++y) {
    std::memset(grey.data(), 255, grey.size());
    if (simple) SimpleRow(y, grey.data(), w, h);
    if (bits == 1) {
      // White 0: a set bit is black.
      std::memset(row.data(), 0, (w + 7) / 8);
      for (int x = 0; x < w; ++x)
        if (grey[x] == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    } else {
      for (int x = 0; x < w; ++x)
        for (int s = 0; s < samples; ++s)
          row[size_t{static_cast<size_t>(x)} * samples + s] = grey[x];
    }
    if (tile) {
      std::memcpy(whole.data() + row.size() * y, row.data(), row.size());
    } else if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) {
      TIFFClose(t);
      return false;
    }
  }
  const bool ok = !tile || TIFFWriteTile(t, whole.data(), 0, 0, 0, 0) >= 0;
  TIFFClose(t);
  return ok;
}

bool Gif(const std::string &path, bool simple) {
  int error = 0;
  GifFileType *g = EGifOpenFileName(path.c_str(), false, &error);
  if (!g) return false;
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject *map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(g, true);
  bool ok = EGifPutScreenDesc(g, kSide, kSide, 1, 1, map) == GIF_OK &&
            EGifPutImageDesc(g, 0, 0, kSide, kSide, false, nullptr) == GIF_OK;
  std::vector<uint8_t> grey(kSide);
  std::vector<GifPixelType> row(kSide, 1);
  for (int y = 0; ok && y < kSide; ++y) {
    if (simple) {
      SimpleRow(y, grey.data(), kSide, kSide);
      for (int x = 0; x < kSide; ++x) row[x] = grey[x] ? 1 : 0;
    }
    ok = EGifPutLine(g, row.data(), kSide) == GIF_OK;
  }
  GifFreeMapObject(map);
  return EGifCloseFile(g, &error) == GIF_OK && ok;
}

void Put(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// RLE8 (bits 8) or RLE4 (bits 4), index 0 white, 1 black: a black disc at the left edge. A row is
// runs of at most 255 pixels up to the disc's right side, then its end code (the rest of the row
// is skipped, that is index 0).
bool BmpRle(const std::string &path, int bits) {
  std::string data;
  const int64_t r = 2000, cx = r + 100, cy = kSide / 2;
  // Bottom row first.
  for (int y = kSide - 1; y >= 0; --y) {
    const int64_t dy = y - cy;
    if (dy * dy <= r * r) {
      const auto half = static_cast<int64_t>(std::sqrt(static_cast<double>(r * r - dy * dy)));
      const struct {
        int64_t n;
        uint8_t index;
      } runs[] = {{cx - half, 0}, {2 * half + 1, 1}};
      for (const auto &run : runs) {
        for (int64_t left = run.n; left > 0; left -= 255) {
          data.push_back(static_cast<char>(std::min<int64_t>(left, 255)));
          data.push_back(static_cast<char>(bits == 8 ? run.index : run.index * 0x11));
        }
      }
    }
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(1);
  const uint32_t paletteBytes = 4u << bits;
  const uint32_t offset = 14 + 40 + paletteBytes;
  std::string out = "BM";
  Put(out, offset + static_cast<uint32_t>(data.size()), 4);
  Put(out, 0, 4);
  Put(out, offset, 4);
  Put(out, 40, 4);
  Put(out, kSide, 4);
  Put(out, kSide, 4);
  Put(out, 1, 2);
  Put(out, static_cast<uint32_t>(bits), 2);
  Put(out, bits == 8 ? 1 : 2, 4);
  Put(out, static_cast<uint32_t>(data.size()), 4);
  Put(out, 2835, 4);
  Put(out, 2835, 4);
  Put(out, 1u << bits, 4);
  Put(out, 0, 4);
  for (uint32_t i = 0; i < (1u << bits); ++i) Put(out, i == 0 ? 0xFFFFFF : 0, 4);
  out += data;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

// A grey JPEG of w x h into memory (flat, or the simple picture), baseline or progressive.
std::vector<uint8_t> EncodeJpeg(int w, int h, bool progressive, bool simple) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &bytes, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  c.optimize_coding = TRUE;
  // One DC scan and one scan of all AC coefficients: a flat picture's blocks cost a bit each in
  // the first and runs of empty blocks in the second.
  static const jpeg_scan_info kScans[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  if (progressive) {
    c.scan_info = kScans;
    c.num_scans = 2;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w), 255);
  for (int y = 0; y < h; ++y) {
    if (simple) SimpleRow(y, row.data(), w, h);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool Jpeg(const std::string &path, bool progressive, bool simple) {
  const std::vector<uint8_t> jpeg = EncodeJpeg(kSide, kSide, progressive, simple);
  return WriteFile(path, std::string(jpeg.begin(), jpeg.end()));
}

// A RIFF chunk: four characters, the size, the data padded to an even size.
std::string Chunk(const char *fourcc, const std::string &data) {
  std::string out(fourcc, 4);
  Put(out, static_cast<uint32_t>(data.size()), 4);
  out += data;
  if (data.size() % 2) out.push_back(0);
  return out;
}

std::string List(const char *kind, const std::string &data) {
  std::string out = "LIST";
  Put(out, static_cast<uint32_t>(data.size() + 4), 4);
  return out + std::string(kind, 4) + data;
}

// An AVI of one Motion JPEG frame: the simple picture, grey, at 14000 x 14000 (the decoder takes
// frames whose sides plus 128 multiply to less than 2^28).
bool Avi(const std::string &path) {
  constexpr int kFrame = 14000;
  const std::vector<uint8_t> jpeg = EncodeJpeg(kFrame, kFrame, false, true);
  const auto size = static_cast<uint32_t>(jpeg.size());
  std::string avih;
  for (uint32_t v : {50000u, 0u, 0u, 0x10u, 1u, 0u, 1u, size + 8, uint32_t{kFrame},
                     uint32_t{kFrame}, 0u, 0u, 0u, 0u})
    Put(avih, v, 4);
  std::string strh = "vidsMJPG";
  Put(strh, 0, 4);  // flags
  Put(strh, 0, 4);  // priority, language
  // Initial frames, scale, rate (20 a second), start, length, buffer size, quality, sample size.
  for (uint32_t v : {0u, 1u, 20u, 0u, 1u, size + 8, 0xFFFFFFFFu, 0u}) Put(strh, v, 4);
  for (uint32_t v : {0u, 0u, uint32_t{kFrame}, uint32_t{kFrame}}) Put(strh, v, 2);
  std::string strf;
  Put(strf, 40, 4);
  Put(strf, kFrame, 4);
  Put(strf, kFrame, 4);
  Put(strf, 1, 2);
  Put(strf, 24, 2);
  strf += "MJPG";
  Put(strf, uint32_t{kFrame} * kFrame * 3, 4);
  for (int i = 0; i < 4; ++i) Put(strf, 0, 4);
  const std::string header =
      List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));
  const std::string movi = List("movi", Chunk("00dc", std::string(jpeg.begin(), jpeg.end())));
  std::string index = "00dc";
  for (uint32_t v : {0x10u, 4u, size}) Put(index, v, 4);
  const std::string body = "AVI " + header + movi + Chunk("idx1", index);
  std::string out = "RIFF";
  Put(out, static_cast<uint32_t>(body.size()), 4);
  return WriteFile(path, out + body);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vz_make_big_rasters FOLDER\n");
    return 2;
  }
  const std::string d = std::string(argv[1]) + "/";
  const struct {
    const char *name;
    bool (*make)(const std::string &);
  } files[] = {
      {"flat.png", [](const std::string &p) { return Png(p, false); }},
      {"simple.png", [](const std::string &p) { return Png(p, true); }},
      {"simple.grey-alpha.png", [](const std::string &p) { return Png(p, true, true); }},
      {"simple.grey-deflate-1strip.tif",
       [](const std::string &p) { return Tiff(p, COMPRESSION_ADOBE_DEFLATE, 1, 8, 0, true); }},
      {"simple.grey-deflate-strips.tif",
       [](const std::string &p) { return Tiff(p, COMPRESSION_ADOBE_DEFLATE, 1, 8, 512, true); }},
      {"simple.rgb-deflate-1strip.tif",
       [](const std::string &p) { return Tiff(p, COMPRESSION_ADOBE_DEFLATE, 3, 8, 0, true); }},
      {"simple.rgb-deflate-1tile.tif",
       [](const std::string &p) { return Tiff(p, COMPRESSION_ADOBE_DEFLATE, 3, 8, -1, true); }},
      {"simple.grey-lzw-1strip.tif",
       [](const std::string &p) { return Tiff(p, COMPRESSION_LZW, 1, 8, 0, true); }},
      {"simple.bilevel-packbits.tif",
       [](const std::string &p) { return Tiff(p, COMPRESSION_PACKBITS, 1, 1, 64, true); }},
      // A real scan's size: 20,000 x 10,000 RGB in one strip.
      {"scan.rgb-deflate-1strip.tif",
       [](const std::string &p) {
         return Tiff(p, COMPRESSION_ADOBE_DEFLATE, 3, 8, 0, true, 20000, 10000);
       }},
      {"flat.gif", [](const std::string &p) { return Gif(p, false); }},
      {"simple.gif", [](const std::string &p) { return Gif(p, true); }},
      {"simple.rle8.bmp", [](const std::string &p) { return BmpRle(p, 8); }},
      {"simple.rle4.bmp", [](const std::string &p) { return BmpRle(p, 4); }},
      {"flat.jpg", [](const std::string &p) { return Jpeg(p, false, false); }},
      {"flat.progressive.jpg", [](const std::string &p) { return Jpeg(p, true, false); }},
      {"simple.progressive.jpg", [](const std::string &p) { return Jpeg(p, true, true); }},
      {"frame.mjpeg.avi", Avi},
  };
  int failed = 0;
  for (const auto &file : files) {
    const std::string path = d + file.name;
    const bool ok = file.make(path);
    FILE *f = std::fopen(path.c_str(), "rb");
    long size = -1;
    if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (f) std::fclose(f);
    std::printf("%s %s %ld bytes\n", file.name, ok ? "made" : "FAILED", size);
    failed += ok ? 0 : 1;
  }
  return failed ? 1 : 0;
}
