/*
 * Stores beam and channel settings in an archive, places channel records in a block and builds the
 * shape tables for characters. A channel record writes its own fields and then its beams; reading
 * first sets defaults, so whatever a record leaves out keeps its default value. Write and Read of
 * each type must keep the same field order, because the fields carry no names. Build fills a shape
 * table, and SelectCharacterTable picks between two of them.
 */
#include "superpreview/recording/lpreviewparams.h"

#include <algorithm>

#include "system/larchive.h"

// Write omits details equal to this object, while Read fills them in from
// LLaserPreviewBeamParams(false); the two must agree in every field except enabled, or omitted
// values would change on reading.
const LLaserPreviewBeamParams DefaultBeamParams(true);

void LLaserPreviewBeamParams::SetDefaults(bool on) noexcept {
  *this = LLaserPreviewBeamParams(on);
}

// Leaves out enabled, which Write stores separately ahead of the details.
bool LLaserPreviewBeamParams::Equals(const LLaserPreviewBeamParams &o) const noexcept {
  return graphics == o.graphics && graphicsIntensity == o.graphicsIntensity &&
         graphicsSizeX == o.graphicsSizeX && graphicsSizeY == o.graphicsSizeY &&
         graphicsPosX == o.graphicsPosX && graphicsPosY == o.graphicsPosY && fog == o.fog &&
         fogIntensity == o.fogIntensity && fogMinIntensity == o.fogMinIntensity &&
         scannerPosX == o.scannerPosX && scannerPosY == o.scannerPosY &&
         beamDetect == o.beamDetect && beamDetectIntensity == o.beamDetectIntensity &&
         beamDetectRepeat == o.beamDetectRepeat && beamTab == o.beamTab &&
         beamTabIntensity == o.beamTabIntensity && charTable == o.charTable;
}

void LLaserPreviewBeamParams::Write(LArchiveBase &a, bool compact) const {
  a.WriteBool(enabled != 0);
  // In compact form a disabled beam loses its details and reads back with the defaults.
  const bool details = !((!enabled && compact) || Equals(DefaultBeamParams));
  a.WriteBool(details);
  if (!details) return;
  a.WriteVersion(0, 0);
  a.WriteBool(graphics != 0);
  for (float f : {graphicsIntensity, graphicsSizeX, graphicsSizeY, graphicsPosX, graphicsPosY})
    a.WriteFloat(f);
  a.WriteBool(fog != 0);
  for (float f : {fogIntensity, fogMinIntensity, scannerPosX, scannerPosY}) a.WriteFloat(f);
  a.WriteBool(beamDetect != 0);
  a.WriteFloat(beamDetectIntensity);
  a.WriteU32(static_cast<uint32_t>(beamDetectRepeat));
  a.WriteBool(beamTab != 0);
  a.WriteFloat(beamTabIntensity);
  a.WriteCount(charTable);
}

bool LLaserPreviewBeamParams::Read(LArchiveBase &a) {
  SetDefaults(false);
  enabled = a.ReadBool() ? 1 : 0;
  if (!a.ReadBool()) return !a.IsError();
  if (!a.ReadVersion(0, 0)) return false;
  graphics = a.ReadBool() ? 1 : 0;
  for (float *f :
       {&graphicsIntensity, &graphicsSizeX, &graphicsSizeY, &graphicsPosX, &graphicsPosY})
    *f = a.ReadFloat();
  fog = a.ReadBool() ? 1 : 0;
  for (float *f : {&fogIntensity, &fogMinIntensity, &scannerPosX, &scannerPosY}) *f = a.ReadFloat();
  beamDetect = a.ReadBool() ? 1 : 0;
  beamDetectIntensity = a.ReadFloat();
  beamDetectRepeat = static_cast<int32_t>(a.ReadU32());
  beamTab = a.ReadBool() ? 1 : 0;
  beamTabIntensity = a.ReadFloat();
  charTable = a.ReadCount();
  return !a.IsError();
}

void LLaserPreviewChannelParams::SetDefaults(bool firstBeamOn) noexcept {
  beams[0].SetDefaults(firstBeamOn);
  beams[1].SetDefaults(false);
  extentOn = 1;
  scannerSpeed = 30;
  extentXMin = -1.0f, extentXMax = 1.0f, extentYMin = -1.0f, extentYMax = 1.0f;
}

int32_t LLaserPreviewChannelParams::UsedBeamCount() const noexcept {
  // Counts up to the last enabled beam: with just beams[1] on the result is 2, so beams[0] is
  // written too and positions hold.
  int32_t n = 2;
  while (n > 0 && !beams[n - 1].enabled) --n;
  return n;
}

void LLaserPreviewChannelParams::Write(LArchiveBase &a, bool compact) const {
  const int32_t n = compact ? UsedBeamCount() : 2;
  a.WriteCount(n);
  // The lowest version that can hold the values is chosen: extent on with speed 45 gives version
  // 1, speed 30 gives version 0, and extent off needs version 2, which always carries the speed.
  if (!extentOn) {
    a.WriteVersion(2, 2);
    a.WriteBool(false);
    a.WriteCount(scannerSpeed);
  } else if (scannerSpeed != 30) {
    a.WriteVersion(1, 1);
    a.WriteCount(scannerSpeed);
  } else {
    a.WriteVersion(0, 0);
  }
  a.WriteBool(compact);
  if (compact) {
    for (float f : {extentXMin, extentXMax, extentYMin, extentYMax}) a.WriteFloat(f);
  }
  for (int32_t i = 0; i < n; ++i) beams[i].Write(a, compact);
}

bool LLaserPreviewChannelParams::Read(LArchiveBase &a) {
  SetDefaults(false);
  const int32_t n = a.ReadCount();
  // A negative count without an archive error is accepted as a record of defaults.
  if (n < 0 || a.IsError()) return !a.IsError();
  int32_t version = 0;
  if (!a.ReadVersionEx(2, 0, version)) return false;
  extentOn = version < 2 ? 1 : (a.ReadBool() ? 1 : 0);
  scannerSpeed = version < 1 ? 30 : std::clamp(a.ReadCount(), 5, 100);
  if (a.ReadBool()) {
    for (float *f : {&extentXMin, &extentXMax, &extentYMin, &extentYMax}) *f = a.ReadFloat();
  }
  // Further beams are read and dropped; each takes at least two bytes.
  if (a.IsSeekable() && n > (a.GetSize() - a.GetPosition()) / 2) {
    // With 7 bytes left at most 3 beams can follow, so a count of 4 is refused before the loop; an
    // archive that cannot seek relies on the loop's error checks.
    a.GetError().SetError("Invalid channel record!");
    return false;
  }
  LLaserPreviewBeamParams scratch;
  for (int32_t i = 0; i < n && !a.IsError(); ++i) {
    if (!(i < 2 ? beams[i] : scratch).Read(a)) return false;
  }
  return !a.IsError();
}

bool SetRecord(LLaserPreviewChannelParams *block, int32_t server, int32_t subChannel,
               const LLaserPreviewChannelParams &record) noexcept {
  // The block must have room for kServers * kSubChannels records, as only the indices are checked.
  if (!block || server < 0 || server >= LLaserPreviewChannelParams::kServers || subChannel < 0 ||
      subChannel >= LLaserPreviewChannelParams::kSubChannels)
    return false;
  block[server * LLaserPreviewChannelParams::kSubChannels + subChannel] = record;
  return true;
}

void CharacterShapeTable::Build(int32_t variant) noexcept {
  for (auto &v : vertices) v[0] = v[1] = 0.0f;
  for (auto &g : glyphs) std::fill_n(g, kGlyphEntries, uint16_t{0});
  vertexCount = glyphCount = 0;
  auto vertex = [this](float x, float y) {
    vertices[vertexCount][0] = x;
    vertices[vertexCount][1] = y;
    ++vertexCount;
  };
  vertex(0.0f, 0.0f);
  vertex(0.0f, 0.5f);
  for (int i = 0; i < 8; ++i) {
    const float t = static_cast<float>(i) / 7.0f;
    vertex(t * 0.9f + (1.0f - t) * -0.9f, -1.0f);
  }
  vertex(-3.0f, 1.5f);
  vertex(3.0f, 1.5f);
  for (int i = 0; i < 20; ++i) {
    // Gives the steps 0, then 4, 5, 6, then 10, 11, 12 and so on up to 40: six groups of three
    // between two single end points, spread over x from -1.5 to 1.5.
    const float c = static_cast<float>((i + 2) / 3 * 6 + (i + 2) % 3 - 2) / 40.0f;
    vertex(c * 1.5f + (1.0f - c) * -1.5f, 1.5f);
  }
  static constexpr uint8_t kGlyphs[20][4] = {
      {1, 18, 2, 21}, {1, 28, 2, 12}, {1, 14, 3, 16}, {1, 22, 3, 10}, {1, 12, 4, 22},
      {1, 17, 4, 19}, {1, 24, 4, 12}, {1, 13, 5, 27}, {1, 20, 5, 22}, {1, 27, 5, 13},
      {1, 16, 6, 30}, {1, 23, 6, 21}, {1, 30, 6, 16}, {1, 19, 7, 31}, {1, 26, 7, 24},
      {1, 31, 7, 21}, {1, 21, 8, 11}, {1, 29, 8, 27}, {1, 15, 9, 31}, {1, 25, 9, 22}};
  for (const auto &g : kGlyphs) {
    uint16_t *entries = glyphs[glyphCount++];
    std::fill_n(entries, kGlyphEntries, kGlyphEnd);
    for (int k = 0; k < 4; ++k) entries[k] = static_cast<uint16_t>(0xFF00 | g[k]);
  }
  if (variant == 2) return;
  // Copying in place works because each source index is greater than its target n; a smaller one
  // would fetch a glyph already replaced. Glyphs from 8 on keep their data but fall outside
  // glyphCount.
  static constexpr int kKept[8] = {4, 7, 10, 13, 6, 9, 12, 15};
  for (int n = 0; n < 8; ++n) std::copy_n(glyphs[kKept[n]], kGlyphEntries, glyphs[n]);
  glyphCount = 8;
}

const CharacterShapeTable *SelectCharacterTable(int32_t charTable, const CharacterShapeTable &first,
                                                const CharacterShapeTable &second) noexcept {
  // Callers must expect null for 0; values other than 0 and 2 select the first table.
  if (charTable == 0) return nullptr;
  return charTable == 2 ? &second : &first;
}
