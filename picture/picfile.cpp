#include "picture/picfile.h"

#include <cmath>

#include "picture/lpic.h"
#include "picture/palette.h"
#include "platform/posix/file.h"
#include "system/defines/amem.h"
#include "system/defines/xastring.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"

namespace {

constexpr double kDeviceRange = 1.01;
constexpr double kDeviceScale = 32767.0;
constexpr double kFileScale = 1.0 / 32768.0;  // 2^-15

constexpr int64_t kHeaderBytes = 5 * 2 + 4;
constexpr int64_t kPointBytes = 8;
constexpr uint32_t kColourBytes = 4;  // one colour record
constexpr int64_t kChunkHeaderBytes = 8;

// c times e times 32767, truncated toward zero and clamped to 16 bits (an undefined value gives 0).
int16_t DeviceCoordinate(double c, double e) {
  const double v = c * e * kDeviceScale;
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int>(v));
}

// The largest power of ten not above 1 that brings every coordinate of the first n points into
// -1.01..1.01. Values that are not finite cannot be brought in and are left out.
double ReductionFactor(const LPicPoint *points, int n) {
  double e = 1.0;
  for (int i = 0; i < n; ++i) {
    for (double c : {points[i].x, points[i].y, points[i].z}) {
      if (!std::isfinite(c)) continue;
      while (c * e > kDeviceRange || c * e < -kDeviceRange) e *= 0.1;
    }
  }
  return e;
}

// The status word of a point: colour index, dark move, flag2 and repeat count.
uint16_t StatusWord(const LPicPoint &p) {
  const int index = p.color.index;
  const unsigned word = (index & kDeviceStatusIndexLow) | (p.blank ? kDeviceStatusBlank : 0) |
                        (p.flag2 ? 0 : kDeviceStatusNotFlag2) |
                        ((p.repeatCount & kDeviceStatusRepeatMask) << kDeviceStatusRepeatShift) |
                        ((index & kDeviceIndexHigh) << kDeviceStatusIndexHighShift);
  return static_cast<uint16_t>(word);
}

DeviceColor ToDeviceColor(const LPicColor &c) {
  LRgbColor rgb{0, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
  int h, s, v;
  rgb.GetHsv(&h, &s, &v);
  return DeviceColor{0, static_cast<uint8_t>(h), static_cast<uint8_t>(s), static_cast<uint8_t>(v)};
}

}  // namespace

// ---- Device records -----------------------------------------------------------------------------

int LPic::ToDevicePoints(CError &status, AMem<DevicePoint> &records,
                         AMem<DeviceColor> *colors) const noexcept {
  int n = pointCount < kPicMaxPoints ? pointCount : kPicMaxPoints;
  double e = 1.0;
  if (n > 0) {
    e = ReductionFactor(pointData, n);
    if (e != 1.0) status.SetInfo(XAString::Format("Image scaled down by %^u.\n", 1.0 / e).Text());
  } else {
    n = 1;
  }
  DevicePoint *out = records.AllocArray(n);
  DeviceColor *outColours = nullptr;
  if (out && colors) outColours = colors->AllocArray(n);
  if (!out || (colors && !outColours)) {
    records.Reset();
    if (colors) colors->Reset();
    status.SetOutOfMemory();
    return 0;
  }
  if (pointCount == 0) {
    out[0] = DevicePoint{kDeviceStatusBlank | kDeviceStatusNotFlag2, 0, 0, 0};
    if (outColours) outColours[0] = DeviceColor{0, 0, 0, 0};
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    const LPicPoint &p = pointData[i];
    out[i] = DevicePoint{StatusWord(p), DeviceCoordinate(p.x, e), DeviceCoordinate(p.y, e),
                         DeviceCoordinate(p.z, e)};
    if (outColours) outColours[i] = ToDeviceColor(p.color);
  }
  return n;
}

// ---- Writing ------------------------------------------------------------------------------------

CError WritePicFile(const DevicePoint *records, const DeviceColor *colors, int n, int outputPoints,
                    const char *path) noexcept {
  if (n < 0 || !records) n = 0;
  if (n > kPicMaxPoints) n = kPicMaxPoints;
  CError status;

  // The frame properties are prepared first: their length goes into the area length.
  XAString properties;
  bool withProperties = false;
  if (outputPoints != 0) {
    LArchiveXString memory;
    if (memory.OpenWrite(65536)) {
      memory.WriteCount(kPicPropertyOutputPoints);
      memory.WriteU32(static_cast<uint32_t>(outputPoints));
      memory.WriteCount(0);
      properties = memory.GetContents();
      if (memory.IsError()) status.Merge(memory.GetError());
      withProperties = true;
    }
  }

  plat::SafeFileWriter writer;
  // A link in the picture's place is replaced, never written through: the file it names may be
  // anywhere and anything.
  if (!writer.Begin(path ? path : "", plat::SafeFileWriter::LinkAtTarget::kReplace)) {
    status.SetLastSystemError();
    return status;
  }
  LArchiveFile file;
  if (!file.Attach(writer.Handle(), true, false)) {
    status.Merge(file.GetError());
    writer.Abort();
    return status;
  }

  file.WriteU16(kPicVersion);
  file.WriteU16(kPicSpare);
  file.WriteU16(kPicReserved);
  file.WriteU16(static_cast<uint16_t>(n));
  file.WriteU16(kPicTail);
  uint32_t area = 0;
  if (colors) area += kColourBytes * static_cast<uint32_t>(n) + kChunkHeaderBytes;
  if (withProperties) area += static_cast<uint32_t>(properties.Length()) + kChunkHeaderBytes;
  file.WriteU32(area);
  if (colors) {
    file.WriteU32(kPicChunkDeviceColours);
    file.WriteU32(kColourBytes * static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
      const uint8_t bytes[kColourBytes] = {0, colors[i].hue, colors[i].saturation, colors[i].value};
      file.WriteBytes(bytes, kColourBytes);
    }
  }
  if (withProperties) {
    file.WriteU32(kPicChunkFrameProperties);
    file.WriteU32(static_cast<uint32_t>(properties.Length()));
    file.WriteBytes(properties.Text(), properties.Length());
  }
  for (int i = 0; i < n; ++i) {
    file.WriteU16(records[i].status);
    file.WriteU16(static_cast<uint16_t>(records[i].x));
    file.WriteU16(static_cast<uint16_t>(records[i].y));
    file.WriteU16(static_cast<uint16_t>(records[i].z));
  }
  (void)file.Close(false);  // a failed close is in the archive's error, merged next
  status.Merge(file.GetError());
  if (status.IsError()) {
    writer.Abort();
    return status;
  }
  if (!writer.Commit()) status.SetLastSystemError();
  return status;
}

CError LPic::SavePic(const char *path, bool withColours) const noexcept {
  CError conversion;
  AMem<DevicePoint> records;
  AMem<DeviceColor> colours;
  const int n = ToDevicePoints(conversion, records, withColours ? &colours : nullptr);
  if (n == 0) return conversion;
  return WritePicFile(records.Get(), withColours ? colours.Get() : nullptr, n, outputPoints, path);
}

// ---- Reading ------------------------------------------------------------------------------------

namespace {

// The frame properties: tag 1 and its value as often as they come, until another tag or an error.
void ReadFrameProperties(const XAString &payload, int32_t *outputPoints, CError &status) {
  LArchiveXString in(payload);
  for (;;) {
    const int32_t tag = in.ReadCount();
    if (in.IsError() || tag != kPicPropertyOutputPoints) break;
    const int32_t value = static_cast<int32_t>(in.ReadU32());
    if (in.IsError()) break;
    *outputPoints = value;
  }
  if (in.IsError()) status.Merge(in.GetError());
}

}  // namespace

CError LPic::LoadPic(const char *path, bool withColours) noexcept {
  LArchiveFile file(path ? path : "", LArchiveFile::kModeRead);
  if (file.IsError()) return file.GetError();
  return ReadPic(file, withColours);
}

namespace {

// The header words a reader examines, and the length of the chunk area that follows them.
struct PicHeader {
  int16_t version;
  uint16_t reserved;
  int16_t pointCount;
  uint32_t area;
};

// Reads the header from the archive's position; false when it cannot be read (the archive's
// error) or is refused with "Invalid file format!", also when the chunk area and point records it
// declares run past the end of the file.
bool ReadHeader(LArchiveBase &file, PicHeader *header) {
  CError &status = file.GetError();
  const int64_t start = file.GetPosition();
  header->version = static_cast<int16_t>(file.ReadU16());
  (void)file.ReadU16();  // spare
  header->reserved = file.ReadU16();
  header->pointCount = static_cast<int16_t>(file.ReadU16());
  (void)file.ReadU16();  // tail
  header->area = file.ReadU32();
  if (file.IsError()) return false;
  if (header->version < kPicMinVersion || header->reserved != kPicReserved ||
      header->pointCount < 0) {
    status.SetError("Invalid file format!", 0);
    return false;
  }
  // The declared chunk area and point records must be in the file before anything is allocated.
  const int64_t size = file.GetSize();
  if (file.IsError()) return false;
  if (kHeaderBytes + int64_t{header->area} + kPointBytes * header->pointCount > size - start) {
    status.SetError("Invalid file format!", 0);
    return false;
  }
  return true;
}

// Reads n records {spare, red, green, blue} into the colours of points[n].
void ReadDirectColours(LArchiveBase &file, LPicPoint *points, int n) {
  for (int i = 0; i < n; ++i) {
    (void)file.ReadU8();
    LPicColor &c = points[i].color;
    c.r = file.ReadU8();
    c.g = file.ReadU8();
    c.b = file.ReadU8();
  }
}

// Reads n records {spare, hue, saturation, value} into the colours of points[n] as red, green and
// blue.
void ReadDeviceColours(LArchiveBase &file, LPicPoint *points, int n) {
  for (int i = 0; i < n; ++i) {
    (void)file.ReadU8();
    const int h = file.ReadU8(), s = file.ReadU8(), v = file.ReadU8();
    LRgbColor rgb{0, 0, 0, 0};
    rgb.SetHsv(h, s, v);
    LPicColor &c = points[i].color;
    c.r = rgb.red;
    c.g = rgb.green;
    c.b = rgb.blue;
  }
}

// Reads the chunk area of `area` bytes: with withColours the colours of points[n] from the colour
// chunks (a direct colour chunk also after a device colour chunk, a device colour chunk only
// before any other), the frame properties into *outputPoints; skips every other chunk, and a
// chunk or colour chunk too short for its contents. Returns whether colours were read; errors
// stay in the archive.
bool ReadChunks(LArchiveBase &file, uint32_t area, bool withColours, LPicPoint *points, int n,
                int32_t *outputPoints) {
  const uint32_t colourBytes = kColourBytes * static_cast<uint32_t>(n);
  bool coloursRead = false;
  while (area > 0 && !file.IsError()) {
    if (area < kChunkHeaderBytes) {
      file.Skip(static_cast<int32_t>(area), static_cast<int32_t>(area));
      break;
    }
    const uint32_t id = file.ReadU32();
    uint32_t length = file.ReadU32();
    area -= kChunkHeaderBytes;
    if (length > area) {
      file.Skip(static_cast<int32_t>(area), static_cast<int32_t>(area));
      area = 0;
      continue;
    }
    if (id == kPicChunkDirectColours && withColours && length >= colourBytes) {
      ReadDirectColours(file, points, n);
      coloursRead = true;
      length -= colourBytes;
      area -= colourBytes;
    } else if (id == kPicChunkDeviceColours && withColours && !coloursRead &&
               length >= colourBytes) {
      ReadDeviceColours(file, points, n);
      coloursRead = true;
      length -= colourBytes;
      area -= colourBytes;
    } else if (id == kPicChunkFrameProperties) {
      const XAString payload = file.ReadStringOfSize(static_cast<int32_t>(length));
      if (!file.IsError()) ReadFrameProperties(payload, outputPoints, file.GetError());
      area -= length;
      length = 0;
    }
    if (length > 0) {
      file.Skip(static_cast<int32_t>(length), static_cast<int32_t>(length));
      area -= length;
    }
  }
  return coloursRead;
}

// Reads n point records into points[n]: the status bits and the coordinates; the colour from the
// palette index unless coloursRead, when only the index is taken.
void ReadPoints(LArchiveBase &file, bool coloursRead, LPicPoint *points, int n) {
  for (int i = 0; i < n; ++i) {
    const unsigned word = file.ReadU16();
    const int x = static_cast<int16_t>(file.ReadU16());
    const int y = static_cast<int16_t>(file.ReadU16());
    const int z = static_cast<int16_t>(file.ReadU16());
    LPicPoint &p = points[i];
    p.repeatCount =
        static_cast<int32_t>((word >> kDeviceStatusRepeatShift) & kDeviceStatusRepeatMask);
    p.flag2 = (word & kDeviceStatusNotFlag2) ? 0 : 1;
    p.blank = (word & kDeviceStatusBlank) ? 1 : 0;
    if (coloursRead) {
      p.color.index = static_cast<int32_t>(word & kDeviceStatusIndexLow);
    } else {
      p.color.SetFromIndex(static_cast<int>(word & kDeviceStatusIndexLow));
    }
    p.x = x * kFileScale;
    p.y = y * kFileScale;
    p.z = z * kFileScale;
  }
}

}  // namespace

CError LPic::ReadPic(LArchiveBase &file, bool withColours) noexcept {
  CError &status = file.GetError();
  PicHeader header{};
  if (!ReadHeader(file, &header)) return status;
  if (!Reset(header.pointCount, 0)) {
    status.SetOutOfMemory();
    return status;
  }
  const bool coloursRead =
      ReadChunks(file, header.area, withColours, pointData, header.pointCount, &outputPoints);
  ReadPoints(file, coloursRead, pointData, header.pointCount);
  return status;
}
