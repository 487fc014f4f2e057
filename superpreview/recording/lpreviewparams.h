// Per-output projection records of a recording: two beam records and the extent of one server and
// sub-channel. Stored forms (archive encoding):
//
// Beam record:
//   bool enabled
//   bool details          false when the record is disabled and written compact, or when it equals
//                         the default beam (enabled not compared); nothing follows then
//   version pair (0, 0)
//   bool graphics, float graphicsIntensity, graphicsSizeX, graphicsSizeY, graphicsPosX,
//   graphicsPosY bool fog, float fogIntensity, fogMinIntensity, scannerPosX, scannerPosY bool
//   beamDetect, float beamDetectIntensity, u32 beamDetectRepeat bool beamTab, float
//   beamTabIntensity, count charTable
//
// Channel record:
//   count n               beam records that follow (compact: the used beams 0..2, else 2)
//   version pair          (2, 2) + bool extentOn + count scannerSpeed when the extent is off;
//                         (1, 1) + count scannerSpeed when the speed is not 30; else (0, 0)
//   bool rectangle        compact: true + floats xMin, xMax, yMin, yMax; else false
//   n beam records        a reader keeps two and drops the rest; speeds read are clamped to 5..100
#pragma once

#include <cstdint>

class LArchiveBase;

struct LLaserPreviewBeamParams {
  uint8_t enabled = 0;
  uint8_t graphics = 1;
  float graphicsIntensity = 0.7f;
  float graphicsSizeX = 1.0f;
  float graphicsSizeY = 1.0f;
  float graphicsPosX = 0.0f;
  float graphicsPosY = 0.0f;
  uint8_t fog = 0;
  float fogIntensity = 0.7f;
  float fogMinIntensity = 0.7f;
  float scannerPosX = 0.02f;
  float scannerPosY = 0.02f;
  uint8_t beamDetect = 1;
  float beamDetectIntensity = 0.7f;
  int32_t beamDetectRepeat = 5;
  uint8_t beamTab = 1;
  float beamTabIntensity = 0.7f;
  int32_t charTable = 1;

  explicit LLaserPreviewBeamParams(bool on = false) noexcept : enabled(on ? 1 : 0) {}
  void SetDefaults(bool on) noexcept;
  // Every member but enabled equal.
  bool Equals(const LLaserPreviewBeamParams &o) const noexcept;
  void Write(LArchiveBase &archive, bool compact) const;
  // False when the archive is in error (the record then holds what was read).
  [[nodiscard]] bool Read(LArchiveBase &archive);
};

// The default beam (enabled, all defaults).
extern const LLaserPreviewBeamParams DefaultBeamParams;

struct LLaserPreviewChannelParams {
  static constexpr int32_t kServers = 4;
  static constexpr int32_t kSubChannels = 24;
  static constexpr int32_t kRecords = kServers * kSubChannels;  // records of a channel's block

  LLaserPreviewBeamParams beams[2];
  uint8_t extentOn = 1;
  int32_t scannerSpeed = 30;
  float extentXMin = -1.0f;
  float extentXMax = 1.0f;
  float extentYMin = -1.0f;
  float extentYMax = 1.0f;

  explicit LLaserPreviewChannelParams(bool firstBeamOn = true) noexcept {
    SetDefaults(firstBeamOn);
  }
  void SetDefaults(bool firstBeamOn) noexcept;
  int32_t UsedBeamCount() const noexcept;
  void Write(LArchiveBase &archive, bool compact) const;
  [[nodiscard]] bool Read(LArchiveBase &archive);
};

// Copies record into block[server * 24 + subChannel]; false for a server outside 0..3 or a
// sub-channel outside 0..23.
[[nodiscard]] bool SetRecord(LLaserPreviewChannelParams *block, int32_t server, int32_t subChannel,
                             const LLaserPreviewChannelParams &record) noexcept;

// The shapes drawn for Character instructions: vertices, and glyphs as lists of vertex indices.
// Variant 2 has 20 glyphs; any other variant keeps 8 of them (glyphs 4, 7, 10, 13, 6, 9, 12, 15 of
// variant 2).
struct CharacterShapeTable {
  static constexpr int32_t kMaxVertices = 64;
  static constexpr int32_t kMaxGlyphs = 64;
  static constexpr int32_t kGlyphEntries = 8;
  // An entry: the vertex index in the low byte, 0xFF in the high byte; low byte 0 ends the glyph.
  static constexpr uint16_t kGlyphEnd = 0xFF00;

  float vertices[kMaxVertices][2] = {};  // x, y
  int32_t vertexCount = 0;
  uint16_t glyphs[kMaxGlyphs][kGlyphEntries] = {};
  int32_t glyphCount = 0;

  explicit CharacterShapeTable(int32_t variant) noexcept { Build(variant); }
  void Build(int32_t variant) noexcept;
};

// The table a beam record's charTable selects: none for 0, the second for 2, else the first.
const CharacterShapeTable *SelectCharacterTable(int32_t charTable, const CharacterShapeTable &first,
                                                const CharacterShapeTable &second) noexcept;
