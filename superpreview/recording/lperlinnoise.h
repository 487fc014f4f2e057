// The fog's noise: a volume of smooth noise that tiles in every axis, made as a sum of octaves of
// blurred lattice noise (each octave's lattice periodic, smoothed 1/4, 1/2, 1/4 along each axis,
// then interpolated linearly up to the volume's size), normalised to 0..1 and kept as bytes.
//
// Cache file "F<width>x<height>x<depth>.dat" (archive encoding, counts compact):
//   count 0, count 0      version pair
//   count width, count height, count depth
//   count n               width x height x depth
//   n bytes               the volume, x fastest, then y, then z
// A 64 x 64 x 64 volume begins 00 00 40 40 40 FF 00 04 00 00; a 256-cube file is 16,777,232
// bytes. A reader accepts any size whose byte count matches and stays within kMaxFogVolumeBytes.
#pragma once

#include <cstdint>
#include <string>

#include "system/cerror.h"
#include "system/defines/amem.h"

class LArchiveBase;

// Bytes a volume may hold (a 512-cube); larger sizes are refused before anything is allocated.
inline constexpr int64_t kMaxFogVolumeBytes = int64_t{1} << 27;

// Texts of the box that shows a long generation and offers to stop it.
inline constexpr const char *kFogProgressCaption = "Super Preview";
inline constexpr const char *kFogProgressText = "Creating Fog data, please wait...";
inline constexpr const char *kFogProgressButton = "&Abort";

// Asked after every slice of every pass of a generation; true stops it.
class LPerlinNoiseCallback {
 public:
  virtual ~LPerlinNoiseCallback() = default;
  virtual bool ShouldAbort() = 0;
};

class LPerlinNoiseBase {
 public:
  virtual ~LPerlinNoiseBase() = default;
  int32_t width = 0, height = 0, depth = 0;  // x fastest

  int64_t VolumeSize() const noexcept { return int64_t{width} * height * depth; }
};

class LPerlinNoiseFloat : public LPerlinNoiseBase {
 public:
  explicit LPerlinNoiseFloat(LPerlinNoiseCallback *callback = nullptr) noexcept
      : callback_(callback) {}
  void SetCallback(LPerlinNoiseCallback *callback) noexcept { callback_ = callback; }

  // Octaves of frequency F, 2F, 4F ... with amplitudes 1, p, p^2 ...; the random state is seeded
  // with the seed, so equal arguments give equal volumes. False (and empty) for a size outside
  // 1..kMaxFogVolumeBytes, when a buffer cannot be allocated, or when the callback stopped it.
  [[nodiscard]] bool Generate(int32_t w, int32_t h, int32_t d, int32_t frequency, int32_t octaves,
                              float persistence, uint32_t seed);
  // [width x height x depth] values 0..1, x fastest; null when empty.
  const float *Result() const noexcept { return result_.Get(); }
  void Clear() noexcept;

 private:
  [[nodiscard]] bool Octave(int32_t frequency, float amplitude);
  [[nodiscard]] bool Normalise();
  [[nodiscard]] bool Abort() { return callback_ && callback_->ShouldAbort(); }

  LPerlinNoiseCallback *callback_;
  // Each [(width + 4) x (height + 4) x (depth + 4)]: a border of two cells holds periodic copies.
  AMem<float> workA_, workB_, result_;
  uint32_t randomX_ = 0, randomCounter_ = 0;
};

class LPerlinNoiseUChar : public LPerlinNoiseBase {
 public:
  // Each value v becomes trunc(v x 256) held to 0..255. False (and empty) when out of memory.
  [[nodiscard]] bool FromFloat(const LPerlinNoiseFloat &noise);
  void Clear() noexcept;
  bool HasData() const noexcept { return static_cast<bool>(bytes_); }
  // [width x height x depth], x fastest; null when empty.
  const uint8_t *Bytes() const noexcept { return bytes_.Get(); }

  // The cache file record.
  void Write(LArchiveBase &archive) const;
  // False (and empty) when the record is damaged, of a newer version, or its byte count does not
  // match its size.
  [[nodiscard]] bool Read(LArchiveBase &archive);

 private:
  AMem<uint8_t> bytes_;
};

// The process-wide volume every preview window makes its fog texture from.
extern LPerlinNoiseUChar FogNoiseVolume;

// The number of octaves from frequency F that reaches the volume's finest grid: F, 2F, 4F ... up
// to and including the first frequency not below any side.
int32_t FogOctaves(int32_t frequency, int32_t w, int32_t h, int32_t d);

// "F%dx%dx%d.dat".
std::string FogCacheFileName(int32_t w, int32_t h, int32_t d);
// $XDG_CACHE_HOME/Dizaviza/SuperPreview, else ~/.cache/Dizaviza/SuperPreview, in the program's
// form (plat::FromOsPath); false without a home folder.
[[nodiscard]] bool GetFogCacheFolder(std::string *folder);
// Reads the volume from a cache file; false (volume empty) when it cannot be read.
[[nodiscard]] bool ReadFogCacheFile(const std::string &path, LPerlinNoiseUChar &volume);
// Writes the cache file through a temporary file in its folder (created when missing), renamed
// over the old one only when complete.
[[nodiscard]] CError WriteFogCacheFile(const std::string &path, const LPerlinNoiseUChar &volume);

// The volume for a fog of w x h x d: kept when it holds that width and height and at least that
// depth; else read from the first cache file "F<w>x<h>x<d>.dat" that holds it (the cache folder,
// the program's folder, the working folder); else generated with 2^baseFreqs as start frequency,
// persistence 0.5 and seed 0, and for a 3-D size written to the cache folder (a failed write is
// ignored). False (volume empty) when generation failed or the callback stopped it. *fromFile
// tells whether the volume came from a cache file.
[[nodiscard]] bool ObtainFogNoise(LPerlinNoiseUChar &volume, int32_t w, int32_t h, int32_t d,
                                  int32_t baseFreqs, LPerlinNoiseCallback *callback,
                                  bool *fromFile);
