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

constexpr uint32_t kChunkDirectColours = 1;
constexpr uint32_t kChunkDeviceColours = 2;
constexpr uint32_t kChunkFrameProperties = 3;
constexpr int32_t kFramePropertyOutputPoints = 1;

constexpr int64_t kHeaderBytes = 5 * 2 + 4;
constexpr int64_t kPointBytes = 8;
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
    const int index = p.color.index;
    const unsigned word = (index & 0x3F) | (p.blank ? kDeviceStatusBlank : 0) |
                          (p.flag2 ? 0 : kDeviceStatusNotFlag2) |
                          ((p.repeatCount & 15) << kDeviceStatusRepeatShift) |
                          ((index & 0xC0) << 7);
    out[i] = DevicePoint{static_cast<uint16_t>(word), DeviceCoordinate(p.x, e),
                         DeviceCoordinate(p.y, e), DeviceCoordinate(p.z, e)};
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
      memory.WriteCount(kFramePropertyOutputPoints);
      memory.WriteU32(static_cast<uint32_t>(outputPoints));
      memory.WriteCount(0);
      properties = memory.GetContents();
      if (memory.IsError()) status.Merge(memory.GetError());
      withProperties = true;
    }
  }

  plat::SafeFileWriter writer;
  if (!writer.Begin(path ? path : "")) {
    status.SetLastSystemError();
    return status;
  }
  LArchiveFile file;
  if (!file.Attach(writer.Handle(), true, false)) {
    status.Merge(file.GetError());
    writer.Abort();
    return status;
  }

  file.WriteU16(20);
  file.WriteU16(0);
  file.WriteU16(0);
  file.WriteU16(static_cast<uint16_t>(n));
  file.WriteU16(1);
  uint32_t area = 0;
  if (colors) area += 4u * static_cast<uint32_t>(n) + kChunkHeaderBytes;
  if (withProperties) area += static_cast<uint32_t>(properties.Length()) + kChunkHeaderBytes;
  file.WriteU32(area);
  if (colors) {
    file.WriteU32(kChunkDeviceColours);
    file.WriteU32(4u * static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
      const uint8_t bytes[4] = {0, colors[i].hue, colors[i].saturation, colors[i].value};
      file.WriteBytes(bytes, 4);
    }
  }
  if (withProperties) {
    file.WriteU32(kChunkFrameProperties);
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
    if (in.IsError() || tag != kFramePropertyOutputPoints) break;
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

CError LPic::ReadPic(LArchiveBase &file, bool withColours) noexcept {
  CError &status = file.GetError();
  const int64_t start = file.GetPosition();

  const int w0 = static_cast<int16_t>(file.ReadU16());
  (void)file.ReadU16();  // w1 is not examined
  const unsigned w2 = file.ReadU16();
  const int w3 = static_cast<int16_t>(file.ReadU16());
  (void)file.ReadU16();  // nor w4
  uint32_t area = file.ReadU32();
  if (file.IsError()) return status;
  if (w0 < 4 || w2 != 0 || w3 < 0) {
    status.SetError("Invalid file format!", 0);
    return status;
  }
  // The declared chunk area and point records must be in the file before anything is allocated.
  const int64_t size = file.GetSize();
  if (file.IsError()) return status;
  if (kHeaderBytes + int64_t{area} + kPointBytes * w3 > size - start) {
    status.SetError("Invalid file format!", 0);
    return status;
  }

  if (!Reset(w3, 0)) {
    status.SetOutOfMemory();
    return status;
  }

  const uint32_t colourBytes = 4u * static_cast<uint32_t>(w3);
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
    if (id == kChunkDirectColours && withColours && length >= colourBytes) {
      for (int i = 0; i < w3; ++i) {
        (void)file.ReadU8();
        LPicColor &c = pointData[i].color;
        c.r = file.ReadU8();
        c.g = file.ReadU8();
        c.b = file.ReadU8();
      }
      coloursRead = true;
      length -= colourBytes;
      area -= colourBytes;
    } else if (id == kChunkDeviceColours && withColours && !coloursRead && length >= colourBytes) {
      for (int i = 0; i < w3; ++i) {
        (void)file.ReadU8();
        const int h = file.ReadU8(), s = file.ReadU8(), v = file.ReadU8();
        LRgbColor rgb{0, 0, 0, 0};
        rgb.SetHsv(h, s, v);
        LPicColor &c = pointData[i].color;
        c.r = rgb.red;
        c.g = rgb.green;
        c.b = rgb.blue;
      }
      coloursRead = true;
      length -= colourBytes;
      area -= colourBytes;
    } else if (id == kChunkFrameProperties) {
      const XAString payload = file.ReadStringOfSize(static_cast<int32_t>(length));
      if (!file.IsError()) ReadFrameProperties(payload, &outputPoints, status);
      area -= length;
      length = 0;
    }
    if (length > 0) {
      file.Skip(static_cast<int32_t>(length), static_cast<int32_t>(length));
      area -= length;
    }
  }

  for (int i = 0; i < w3; ++i) {
    const unsigned word = file.ReadU16();
    const int x = static_cast<int16_t>(file.ReadU16());
    const int y = static_cast<int16_t>(file.ReadU16());
    const int z = static_cast<int16_t>(file.ReadU16());
    LPicPoint &p = pointData[i];
    p.repeatCount = static_cast<int32_t>((word >> kDeviceStatusRepeatShift) & 15);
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
  return status;
}
