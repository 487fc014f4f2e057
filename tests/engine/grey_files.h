// Grey pictures written as the raster files the engine reads (BMP, PNG, JPEG, GIF, TIFF), with the
// common libraries' own writers, so that a generated family of pictures reaches every reader.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vztest {

// A w x h picture of 8-bit greys, rows from the top.
struct GreyPicture {
  // The writers take greys as w * h bytes with no padding between rows and do not check its size,
  // so the three fields have to be set together.
  int w = 0, h = 0;
  std::vector<uint8_t> greys;
  // The cast makes the product a size_t, so a large picture does not overflow int. y is not
  // range-checked.
  const uint8_t *Row(int y) const { return greys.data() + static_cast<size_t>(y) * w; }
};

// A new format needs a case in both ExtensionOf and WriteGrey; without one they fall through to ""
// and false.
enum class GreyFormat { kBmp, kPng, kJpeg, kGif, kTiff };

inline const char *ExtensionOf(GreyFormat f) {
  switch (f) {
    case GreyFormat::kBmp:
      return "bmp";
    case GreyFormat::kPng:
      return "png";
    case GreyFormat::kJpeg:
      return "jpg";
    case GreyFormat::kGif:
      return "gif";
    case GreyFormat::kTiff:
      return "tif";
  }
  return "";
}

// A 24-bit BMP (bottom-up rows padded to four bytes).
inline bool WriteGreyBmp(const std::string &path, const GreyPicture &p) {
  // Rounds the row's byte count up to a multiple of four: w = 5 gives 15 pixel bytes and a stride
  // of 16, w = 4 gives 12 and stays 12.
  const int stride = (3 * p.w + 3) / 4 * 4;
  std::string f;
  // Appends the low bytes of v, least significant first, whatever the host's byte order: le(54, 4)
  // adds 54, 0, 0, 0.
  auto le = [&f](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  f += "BM";
  // 54 is the 14-byte file header plus the 40-byte info header, so it is also the offset of the
  // pixels written below.
  le(54 + stride * p.h, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(p.w, 4);
  le(p.h, 4);
  le(1, 2);
  le(24, 2);
  // Zero in the first of these fields, compression, means plain uncompressed pixels.
  for (int i = 0; i < 6; ++i) le(0, 4);
  // A positive height in the header means the bottom row is stored first.
  for (int y = p.h - 1; y >= 0; --y) {
    // Blue, green and red get the same value, so the channel order does not matter.
    for (int x = 0; x < p.w; ++x) f.append(3, static_cast<char>(p.Row(y)[x]));
    f.append(stride - 3 * p.w, '\0');
  }
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  // The close comes first in the expression so that it also runs after a short write; it can fail
  // itself when buffered bytes are flushed.
  return std::fclose(out) == 0 && ok;
}

inline bool WriteGreyPng(const std::string &path, const GreyPicture &p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.w);
  image.height = static_cast<png_uint_32>(p.h);
  image.format = PNG_FORMAT_GRAY;
  // A row stride of 0 tells libpng that the rows are tightly packed, as they are in GreyPicture.
  return png_image_write_to_file(&image, path.c_str(), 0, p.greys.data(), 0, nullptr) != 0;
}

// Quality 95, one grey component.
inline bool WriteGreyJpeg(const std::string &path, const GreyPicture &p) {
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  // The error manager has to be attached before jpeg_create_compress, which may already report
  // through it.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(p.w);
  c.image_height = static_cast<JDIMENSION>(p.h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that is set earlier; they also reset the quality, so
  // jpeg_set_quality comes after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < p.h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(p.Row(y));
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Writes out what the compressor still buffers, so it must precede fclose.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0;
}

// A palette of the 256 greys, one frame.
inline bool WriteGreyGif(const std::string &path, const GreyPicture &p) {
  int error = 0;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  ColorMapObject *map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) {
    // Entry i is grey i, which lets the picture's bytes serve directly as palette indices.
    const auto v = static_cast<GifByteType>(i);
    map->Colors[i] = GifColorType{v, v, v};
  }
  // The map goes in as the global palette; the null local map makes the frame use it.
  bool ok = EGifPutScreenDesc(gif, p.w, p.h, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, p.w, p.h, false, nullptr) == GIF_OK;
  for (int y = 0; y < p.h && ok; ++y)
    ok = EGifPutLine(gif, const_cast<GifPixelType *>(p.Row(y)), p.w) == GIF_OK;
  // EGifCloseFile stands left of && so that the handle is released even when an earlier step
  // failed.
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  return ok;
}

// 8-bit grey (min-is-black) in strips of rowsPerStrip rows (0: one strip).
inline bool WriteGreyTiff(const std::string &path, const GreyPicture &p, int rowsPerStrip = 0) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // With h = 10, a rowsPerStrip of 4 gives strips of 4, 4 and 2 rows, while 0 gives one strip of
  // 10.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               static_cast<uint32_t>(rowsPerStrip > 0 ? rowsPerStrip : p.h));
  bool ok = true;
  for (int y = 0; y < p.h && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t *>(p.Row(y)), static_cast<uint32_t>(y), 0) == 1;
  TIFFClose(tif);
  return ok;
}

// TIFFs written through here have a single strip; call WriteGreyTiff directly for more. JPEG is
// lossy, so its greys may read back slightly changed.
inline bool WriteGrey(GreyFormat f, const std::string &path, const GreyPicture &p) {
  switch (f) {
    case GreyFormat::kBmp:
      return WriteGreyBmp(path, p);
    case GreyFormat::kPng:
      return WriteGreyPng(path, p);
    case GreyFormat::kJpeg:
      return WriteGreyJpeg(path, p);
    case GreyFormat::kGif:
      return WriteGreyGif(path, p);
    case GreyFormat::kTiff:
      return WriteGreyTiff(path, p);
  }
  return false;
}

}  // namespace vztest
