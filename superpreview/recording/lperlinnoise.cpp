/*
 * Makes a periodic three-dimensional noise volume, turns it into bytes and keeps it in a cache
 * file. ObtainFogNoise keeps a volume that fits, else tries the candidate files, and as a last
 * resort runs LPerlinNoiseFloat::Generate and converts the result with FromFloat. Generate sums
 * octaves of smoothed random lattices and stretches the sum to 0 .. 1. Within an octave the two
 * work buffers take turns as source and target, so the passes cannot be reordered. An abort,
 * tested between slices, ends the generation with an empty result.
 */
#include "superpreview/recording/lperlinnoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/posix/current_dir.h"
#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "platform/posix/os_path.h"
#include "system/larchive.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"
#include "system/random.h"

LPerlinNoiseUChar FogNoiseVolume;

namespace {

// A padded lattice of nx x ny x nz inner cells inside a float buffer: cell (x, y, z) of the
// padded lattice (0 .. n + 3 per axis; inner cells 2 .. n + 1) lies at x + sx (y + sy z).
struct Lattice {
  // Not owned: a work buffer that must hold Slice() x (nz + 4) floats.
  float *p;
  int32_t nx, ny, nz;

  // 64-bit, so the products in At do not overflow for large lattices.
  int64_t Row() const { return nx + 4; }
  int64_t Slice() const { return Row() * (ny + 4); }
  float *At(int32_t x, int32_t y, int32_t z) const { return p + x + Row() * y + Slice() * z; }
};

// Makes the lattice periodic with periods nx, ny, nz: x within the inner rows of the inner slices,
// then whole rows in the inner slices, then whole slices.
void Wrap(const Lattice &l) {
  for (int32_t z = 2; z <= l.nz + 1; ++z) {
    for (int32_t y = 2; y <= l.ny + 1; ++y) {
      // With nx = 4 the inner cells are 2 .. 5: cells 6 and 7 repeat 2 and 3, and cells 0 and 1
      // repeat 4 and 5.
      float *c = l.At(0, y, z);
      c[l.nx + 2] = c[2];
      c[l.nx + 3] = c[3];
      c[0] = c[l.nx];
      c[1] = c[l.nx + 1];
    }
  }
  // Rows are copied whole, so the x padding filled above goes with them; the slice copies below
  // take the y padding along in the same way. In another order the edges and corners would hold
  // stale values.
  const size_t row = static_cast<size_t>(l.Row()) * sizeof(float);
  for (int32_t z = 2; z <= l.nz + 1; ++z) {
    std::memcpy(l.At(0, l.ny + 2, z), l.At(0, 2, z), row);
    std::memcpy(l.At(0, l.ny + 3, z), l.At(0, 3, z), row);
    std::memcpy(l.At(0, 0, z), l.At(0, l.ny, z), row);
    std::memcpy(l.At(0, 1, z), l.At(0, l.ny + 1, z), row);
  }
  const size_t slice = static_cast<size_t>(l.Slice()) * sizeof(float);
  std::memcpy(l.At(0, 0, l.nz + 2), l.At(0, 0, 2), slice);
  std::memcpy(l.At(0, 0, l.nz + 3), l.At(0, 0, 3), slice);
  std::memcpy(l.At(0, 0, 0), l.At(0, 0, l.nz), slice);
  std::memcpy(l.At(0, 0, 1), l.At(0, 0, l.nz + 1), slice);
}

// Position e = n x k / size on a lattice of n cells: the inner cell i below it and the weight t
// of the cell after it.
void Interpolation(int32_t n, int32_t k, int32_t size, int32_t *i, float *t) {
  // With n = 4 and size = 16, k = 6 gives e = 1.5, so i = 1 and t = 0.5. Should rounding bring e
  // up to n, i stays at n - 1 and t becomes 1, which is the same place.
  const float e = static_cast<float>(n) * static_cast<float>(k) / static_cast<float>(size);
  *i = std::min(static_cast<int32_t>(e), n - 1);
  *t = e - static_cast<float>(*i);
}

}  // namespace

// ---- Generator --------------------------------------------------------------------------------

void LPerlinNoiseFloat::Clear() noexcept {
  workA_.Release();
  workB_.Release();
  result_.Release();
  width = height = depth = 0;
}

// Fills result_ with w x h x d samples in 0 .. 1. A refused size, lack of memory or an abort
// leaves the object empty.
bool LPerlinNoiseFloat::Generate(int32_t w, int32_t h, int32_t d, int32_t frequency,
                                 int32_t octaves, float persistence, uint32_t seed) {
  Clear();
  if (w < 1 || h < 1 || d < 1 || int64_t{w} * h * d > kMaxFogVolumeBytes) return false;
  // The buffers are made for the full-size lattice with its padding: 64 x 64 x 64 needs 68 x 68 x
  // 68 = 314,432 cells. Octaves use the same buffers, as their lattices have at most this many
  // cells per side.
  const int64_t padded = (int64_t{w} + 4) * (int64_t{h} + 4) * (int64_t{d} + 4);
  if (padded > INT32_MAX) return false;
  const int32_t n = static_cast<int32_t>(padded);
  width = w, height = h, depth = d;
  if (!workA_.AllocArray(n) || !workB_.AllocArray(n) || !result_.AllocArray(n)) {
    Clear();
    return false;
  }
  // Seeded once here; the octaves go on drawing from the same state, so each gets different
  // numbers.
  RandomSeed(seed, randomX_, randomCounter_);
  const int64_t slice = (int64_t{w} + 4) * (h + 4);
  // The octaves add to this buffer, so it must start at zero. Clearing by slices lets an abort
  // take effect in between.
  for (int32_t z = 0; z < d + 4; ++z) {
    std::fill_n(result_.Get() + slice * z, slice, 0.0f);
    if (Abort()) {
      Clear();
      return false;
    }
  }
  float amplitude = 1.0f;
  int32_t f = std::max(1, frequency);
  // With no octaves the sum stays zero, which Normalise accepts as a constant volume.
  for (int32_t o = 0; o < octaves; ++o) {
    if (!Octave(f, amplitude)) {
      Clear();
      return false;
    }
    // With frequency 4 and persistence 0.5 the octaves have 4, 8 and 16 cells per side and weights
    // 1, 0.5 and 0.25. The doubling below stops at INT32_MAX instead of overflowing.
    amplitude *= persistence;
    f = f <= INT32_MAX / 2 ? 2 * f : INT32_MAX;
  }
  if (!Normalise()) {
    Clear();
    return false;
  }
  return true;
}

// Computes one octave in the work buffers and adds it, times amplitude, to result_. On an abort it
// returns false before anything of this octave has been added.
bool LPerlinNoiseFloat::Octave(int32_t frequency, float amplitude) {
  const int32_t w = width, h = height, d = depth;
  // A side has at most one lattice cell per sample, which also keeps the lattice inside the
  // buffers: frequency 128 on a side of 64 gives 64 cells.
  const int32_t bx = std::min(w, frequency), by = std::min(h, frequency),
                bz = std::min(d, frequency);
  float *a = workA_.Get(), *b = workB_.Get();

  // Random lattice, z outermost.
  const Lattice la{a, bx, by, bz}, lb{b, bx, by, bz};
  float *cell = a;
  for (int32_t z = 0; z < bz + 4; ++z) {
    // Padding cells draw numbers too, although Wrap overwrites them. Skipping them would shift the
    // sequence and change the volume a seed gives.
    for (int64_t i = 0; i < la.Slice(); ++i) {
      *cell++ =
          static_cast<float>(RandomBelowState(16777216, randomX_, randomCounter_)) / 16777216.0f;
    }
  }
  // The smoothing reads one cell beyond the inner range, which must hold the opposite edge for the
  // result to repeat without a seam.
  Wrap(la);

  // Smoothing 1/4, 1/2, 1/4 along x (A to B), y (B to A), z (A to B); end cells pass unchanged
  // (the wrap below replaces them before they are read).
  for (int32_t z = 0; z < bz + 4; ++z) {
    for (int32_t y = 0; y < by + 4; ++y) {
      const float *in = la.At(0, y, z);
      float *out = lb.At(0, y, z);
      out[0] = in[0];
      out[bx + 3] = in[bx + 3];
      // The weights add up to 1, so the level is kept: a lone 1 between zeros becomes 0.5, with
      // 0.25 on either side.
      for (int32_t x = 1; x <= bx + 2; ++x)
        out[x] = 0.25f * in[x - 1] + 0.5f * in[x] + 0.25f * in[x + 1];
    }
    if (Abort()) return false;
  }
  for (int32_t z = 0; z < bz + 4; ++z) {
    for (int32_t y = 0; y < by + 4; ++y) {
      float *out = la.At(0, y, z);
      const float *in = lb.At(0, y, z);
      // The end rows have a neighbour on one side only.
      if (y == 0 || y == by + 3) {
        std::copy_n(in, la.Row(), out);
        continue;
      }
      const float *before = lb.At(0, y - 1, z), *after = lb.At(0, y + 1, z);
      for (int64_t x = 0; x < la.Row(); ++x)
        out[x] = 0.25f * before[x] + 0.5f * in[x] + 0.25f * after[x];
    }
    if (Abort()) return false;
  }
  // The two end slices of B keep their x-pass values.
  for (int32_t z = 1; z <= bz + 2; ++z) {
    const float *before = la.At(0, 0, z - 1), *in = la.At(0, 0, z), *after = la.At(0, 0, z + 1);
    float *out = lb.At(0, 0, z);
    for (int64_t i = 0; i < la.Slice(); ++i)
      out[i] = 0.25f * before[i] + 0.5f * in[i] + 0.25f * after[i];
    if (Abort()) return false;
  }

  // Up to full size, one axis at a time, re-wrapping before each pass.
  Wrap(lb);
  // The smoothed lattice is now in B, so A is free for the x pass. The new lattice has full width
  // but is still coarse in y and z.
  const Lattice ax{a, w, by, bz};
  for (int32_t z = 2; z <= bz + 1; ++z) {
    for (int32_t y = 2; y <= by + 1; ++y) {
      // The row starts at inner cell 2, so for the last cell row[i + 1] is the first padding cell,
      // a copy of the first inner one. This closes the period.
      const float *row = lb.At(2, y, z);
      float *out = ax.At(2, y, z);
      for (int32_t k = 0; k < w; ++k) {
        int32_t i;
        float t;
        Interpolation(bx, k, w, &i, &t);
        out[k] = t * row[i + 1] + (1.0f - t) * row[i];
      }
    }
    if (Abort()) return false;
  }
  // The y pass reads row i + 3, which can be a padding row, and carries the x padding along.
  Wrap(ax);
  const Lattice bxy{b, w, h, bz};
  for (int32_t z = 2; z <= bz + 1; ++z) {
    for (int32_t j = 0; j < h; ++j) {
      int32_t i;
      float t;
      Interpolation(by, j, h, &i, &t);
      // The index from Interpolation counts inner cells from 0; adding 2 steps over the padding.
      const float *row0 = ax.At(0, i + 2, z), *row1 = ax.At(0, i + 3, z);
      float *out = bxy.At(0, j + 2, z);
      // Both lattices have rows of w + 4 cells, so whole rows can be blended.
      for (int64_t x = 0; x < bxy.Row(); ++x) out[x] = t * row1[x] + (1.0f - t) * row0[x];
    }
    if (Abort()) return false;
  }
  // The z pass needs the padding slice behind the last inner one.
  Wrap(bxy);
  float *result = result_.Get();
  const int64_t plane = int64_t{w} * h;
  for (int32_t z = 0; z < d; ++z) {
    int32_t i;
    float t;
    Interpolation(bz, z, d, &i, &t);
    for (int32_t y = 0; y < h; ++y) {
      const float *s0 = bxy.At(2, y + 2, i + 2), *s1 = bxy.At(2, y + 2, i + 3);
      // The output is packed without padding: sample (x, y, z) goes to x + w (y + h z), the layout
      // result_ has as well.
      float *out = a + plane * z + int64_t{w} * y;
      for (int32_t x = 0; x < w; ++x) out[x] = t * s1[x] + (1.0f - t) * s0[x];
    }
    if (Abort()) return false;
  }
  const int64_t n = plane * d;
  for (int64_t i = 0; i < n; ++i) result[i] += amplitude * a[i];
  return true;
}

// Finds the lowest and highest sample, then maps that range to 0 .. 1: with low 0.5 and high 2.5,
// a sample of 1.0 becomes 0.25. An abort can leave the samples partly scaled; Generate then clears
// them.
bool LPerlinNoiseFloat::Normalise() {
  float *v = result_.Get();
  const int64_t plane = int64_t{width} * height;
  float low = 1000000.0f, high = -1000000.0f;
  for (int32_t z = 0; z < depth; ++z) {
    for (int64_t i = plane * z; i < plane * (z + 1); ++i) {
      low = std::min(low, v[i]);
      high = std::max(high, v[i]);
    }
    if (Abort()) return false;
  }
  // A constant volume has no range to divide by; it becomes all zero and counts as success.
  // Written as a negation, the test also takes a NaN difference this way.
  if (!(high - low > 0.0f)) {
    const int64_t slice = (int64_t{width} + 4) * (height + 4);
    for (int32_t z = 0; z < depth + 4; ++z) {
      std::fill_n(v + slice * z, slice, 0.0f);
      if (Abort()) return false;
    }
    return true;
  }
  const float scale = 1.0f / (high - low);
  for (int32_t z = 0; z < depth; ++z) {
    for (int64_t i = plane * z; i < plane * (z + 1); ++i) v[i] = (v[i] - low) * scale;
    if (Abort()) return false;
  }
  return true;
}

// ---- Bytes and the cache file -------------------------------------------------------------------

void LPerlinNoiseUChar::Clear() noexcept {
  bytes_.Release();
  width = height = depth = 0;
}

bool LPerlinNoiseUChar::FromFloat(const LPerlinNoiseFloat &noise) {
  Clear();
  const int64_t n = noise.VolumeSize();
  if (!noise.Result() || n < 1 || n > kMaxFogVolumeBytes) return false;
  if (!bytes_.AllocArray(static_cast<int32_t>(n))) return false;
  const float *v = noise.Result();
  uint8_t *out = bytes_.Get();
  for (int64_t i = 0; i < n; ++i) {
    // 0.5 gives 128. 1.0 gives 256, which no byte can hold, and becomes 255. A NaN fails the first
    // comparison and becomes 0.
    const float s = v[i] * 256.0f;
    out[i] = !(s > 0.0f) ? 0 : s >= 256.0f ? 255 : static_cast<uint8_t>(s);
  }
  // Set after the bytes are filled, so a failure above leaves the sizes at 0.
  width = noise.width, height = noise.height, depth = noise.depth;
  return true;
}

// Writes the fields in the order Read expects. An empty volume is written with count 0, which Read
// refuses.
void LPerlinNoiseUChar::Write(LArchiveBase &a) const {
  a.WriteVersion(0, 0);
  a.WriteCount(width);
  a.WriteCount(height);
  a.WriteCount(depth);
  const int32_t n = bytes_ ? static_cast<int32_t>(VolumeSize()) : 0;
  a.WriteCount(n);
  if (n > 0) a.WriteBytes(bytes_.Get(), n);
}

bool LPerlinNoiseUChar::Read(LArchiveBase &a) {
  Clear();
  if (!a.ReadVersion(0, 0)) return false;
  // Declarators are evaluated from left to right, so the sides are read in the order Write stored
  // them.
  const int32_t w = a.ReadCount(), h = a.ReadCount(), d = a.ReadCount();
  const int32_t n = a.ReadCount();
  if (a.IsError()) return false;
  // The size is checked before anything is allocated: sides and count come from the file.
  const int64_t size = int64_t{w} * h * d;
  if (w < 1 || h < 1 || d < 1 || size > kMaxFogVolumeBytes || n != size ||
      (a.IsSeekable() && n > a.GetSize() - a.GetPosition())) {
    a.GetError().SetError("Invalid fog data!");
    return false;
  }
  if (!bytes_.AllocArray(n)) {
    a.GetError().SetError("Out of memory!");
    return false;
  }
  // The members get their sizes after this check, so a short read leaves an empty volume.
  if (a.ReadBytes(bytes_.Get(), n, n) != n || a.IsError()) {
    Clear();
    return false;
  }
  width = w, height = h, depth = d;
  return true;
}

int32_t FogOctaves(int32_t frequency, int32_t w, int32_t h, int32_t d) {
  const int64_t side = std::max({w, h, d});
  // 64-bit, so doubling cannot overflow on the way to the longest side. From 4 to a side of 64 it
  // takes four doublings, giving 5 octaves.
  int64_t f = std::max(1, frequency);
  int32_t octaves = 1;
  while (f < side) f *= 2, ++octaves;
  return octaves;
}

std::string FogCacheFileName(int32_t w, int32_t h, int32_t d) {
  // The name holds the sizes alone: 64, 64, 32 gives F64x64x32.dat whatever the frequency.
  return "F" + std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d) + ".dat";
}

bool GetFogCacheFolder(std::string *folder) {
  std::string base;
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    base = cache;
  } else if (const char *home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    // Neither variable holds an absolute path; ObtainFogNoise then works without a cache folder.
    return false;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The program's form of the system's bytes: a home folder may be named in any language, and
  // the cache file's readers and writers take the program's form.
  return plat::FromOsPath(base + "/Dizaviza/SuperPreview", *folder);
}

bool ReadFogCacheFile(const std::string &path, LPerlinNoiseUChar &volume) {
  LArchiveFile file(path.c_str(), LArchiveFile::kModeRead);
  // A file that cannot be opened also empties the volume, so old contents are not taken for the
  // file's.
  if (file.IsError()) {
    volume.Clear();
    return false;
  }
  const bool ok = volume.Read(file);
  (void)file.Close(false);
  return ok;
}

CError WriteFogCacheFile(const std::string &path, const LPerlinNoiseUChar &volume) {
  CError e;
  LArchiveXString record(static_cast<int32_t>(std::min<int64_t>(volume.VolumeSize(), 1 << 26)) +
                         64);
  // The record is built in memory first, so an archive error is returned before the disk is
  // touched.
  volume.Write(record);
  const XAString bytes = record.GetContents();
  if (record.IsError()) return record.GetError();
  const size_t slash = path.find_last_of('/');
  // A path without a folder, or directly under the root, needs no folder made.
  if (slash != std::string::npos && slash > 0 &&
      !plat::CreateDirectoryTree(path.substr(0, slash))) {
    e.SetLastSystemError();
    return e;
  }
  if (!plat::WriteFileSafely(path, bytes.Text(), static_cast<size_t>(bytes.Length())))
    e.SetLastSystemError();
  return e;
}

bool ObtainFogNoise(LPerlinNoiseUChar &volume, int32_t w, int32_t h, int32_t d, int32_t baseFreqs,
                    LPerlinNoiseCallback *callback, bool *fromFile) {
  // Width and height must match exactly, but a deeper volume than asked for will do.
  auto fits = [&] {
    return volume.HasData() && volume.width == w && volume.height == h && volume.depth >= d;
  };
  if (volume.HasData() && !fits()) volume.Clear();
  // On this path *fromFile keeps the value the caller gave it.
  if (fits()) return true;
  const std::string name = FogCacheFileName(w, h, d);
  std::string cacheFolder, folder;
  const bool haveCache = GetFogCacheFolder(&cacheFolder);
  // Tried in order: the cache folder, the program's folder, the current folder. A folder that
  // cannot be found leaves its entry empty, and the loop skips it.
  std::string candidates[3];
  if (haveCache) candidates[0] = cacheFolder + "/" + name;
  if (plat::GetExecutableFolder(&folder)) candidates[1] = folder + "/" + name;
  char current[4096];
  if (plat::GetCurrentDirectoryName(current, sizeof current) > 0)
    candidates[2] = std::string(current) + "/" + name;
  for (const std::string &path : candidates) {
    if (path.empty() || !ReadFogCacheFile(path, volume)) continue;
    if (fits()) {
      if (fromFile) *fromFile = true;
      return true;
    }
    // The file was readable but holds other sizes than asked for; the next candidate is tried.
    volume.Clear();
  }
  if (fromFile) *fromFile = false;
  // baseFreqs is an exponent: 3 gives frequency 8. The limit of 30 keeps the shift within int32_t.
  const int32_t frequency = 1 << std::clamp(baseFreqs, 0, 30);
  LPerlinNoiseFloat noise(callback);
  if (!noise.Generate(w, h, d, frequency, FogOctaves(frequency, w, h, d), 0.5f, 0) ||
      !volume.FromFloat(noise)) {
    volume.Clear();
    return false;
  }
  // A volume of a single slice is not stored. A failed write is ignored, since the volume in
  // memory is complete either way.
  if (d > 1 && haveCache) (void)WriteFogCacheFile(candidates[0], volume);
  return true;
}
