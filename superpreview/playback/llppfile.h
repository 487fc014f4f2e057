// Lpv parameter files (".lpp"): the look of a preview show, the parameters of mask 1 (main values,
// scanner simulation and the background layers) with the background pictures themselves.
//   count 3, count 0          version pair (a file whose oldest readable version is above 3 is
//                             refused as newer; a pair that is no version at all as damaged)
//   parameter record          the members of mask 1 (LSuperPreviewPars::Write)
//   { count slot, bitmap }    per background slot 0..7 holding a picture, ascending; read until a
//                             slot below 0, a slot of 8 or more is read and dropped
//   count -1                  FF FF FF FF FF
//   bool  AVI block present   0 (read from version 1): float frame rate, compression options
//                             record, text, byte block (count n, n bytes)
//   bool  client size present 0 (read from version 2): u32 width, u32 height
//   bool  AVI flags present   0 (read from version 3): two bools
//   4 counts 0                reserved, not read
// A file without pictures therefore ends with FF FF FF FF FF 00 00 00 00 00 00 00.
#pragma once

#include <cstdint>

#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/recording/lavicompressoptions.h"
#include "superpreview/recording/lpreviewbitmap.h"
#include "system/defines/amem.h"
#include "system/defines/xastring.h"

class LArchiveBase;

inline constexpr int32_t kLppBitmapSlots = 8;
inline constexpr int32_t kLppVersion = 3;
inline constexpr uint32_t kLppMask = 1;
// A text of the AVI block longer than this is cut (the rest skipped).
inline constexpr int32_t kLppMaxText = 64 * 1024;
// A version pair above this is no version of the format (three in its life so far): bytes of any
// other kind that begin like a newer file's pair are told as what they are.
inline constexpr int32_t kLppLatestPlausibleVersion = 15;
// Why a file is not loaded: its bytes are no parameter file (damaged, cut short, or of another
// kind), or it was written in a newer format than this program reads.
inline constexpr char kLppNotAParameterFile[] =
    "The file is damaged or is not a super preview parameter file (.lpp)!";
inline constexpr char kLppNewerFormat[] = "Cannot handle incompatible (newer) format!";

// The preview's AVI settings: read from parameter files only, written by nothing.
struct LAviSettings {
  float frameRate = 25.0f;
  LAviCompressOptions options;
  XAString text;
  AMem<uint8_t> block;  // [blockSize] bytes
  int32_t blockSize = 0;
  uint8_t firstFlag = 0;
  uint8_t secondFlag = 0;

  // The AVI block of a parameter file (frame rate, options, text, byte block); false when the
  // archive is in error afterwards (what was read before the error stays).
  [[nodiscard]] bool ReadBlock(LArchiveBase &archive);
};

// What a parameter file holds once read.
struct LLppContents {
  LSuperPreviewPars pars;
  LLaserPreviewBitmap bitmaps[kLppBitmapSlots];
  int32_t width = 0, height = 0;  // both above 0: the client size the show was made at
};

void WriteLppFile(LArchiveBase &archive, const LSuperPreviewPars &pars,
                  const LLaserPreviewBitmap *slots /* [kLppBitmapSlots] */);
// Reads a whole file into out, whose parameters start as the current block's groups of mask 1 (a
// member the record does not list keeps its value). AVI settings go straight into avi. False
// when the archive is in error (its first error tells why: kLppNewerFormat, kLppNotAParameterFile
// for a version pair that is none, or the archive's own).
[[nodiscard]] bool ReadLppFile(LArchiveBase &archive, const LSuperPreviewPars &current,
                               LLppContents &out, LAviSettings &avi);

// What the operations need of the preview window.
class LLppFileHost {
 public:
  virtual ~LLppFileHost() = default;
  // The file-operation flag the window's file operations share (one at a time).
  virtual bool &FileOperationFlag() = 0;
  virtual const LSuperPreviewPars &CurrentParameters() = 0;
  virtual LLaserPreviewBitmap *BackgroundSlots() = 0;  // [kLppBitmapSlots]
  virtual LAviSettings &AviSettings() = 0;
  // The parameter file dialog; puts the chosen path into name; false on cancel.
  virtual bool RunParameterFileDialog(XAString &name, bool save) = 0;
  // A box owned by the preview with the error icon.
  virtual void ShowError(const char *caption, const XAString &text) = 0;
  // Cursor hiding stays off while a dialog or a box may be up.
  virtual void SuspendCursorHiding(bool suspend) { (void)suspend; }
  // The largest client area the screen offers; a client size from a file beyond it is ignored.
  virtual void AvailableClientArea(int32_t &width, int32_t &height) = 0;
  virtual void ResizeClient(int32_t width, int32_t height) = 0;
  // Sends the block to the parameter values with mask 1, in one modification scope.
  virtual void WriteParameters(const LSuperPreviewPars &pars) { pars.WriteToValues(kLppMask); }
  // Background textures rebuilt and the window repainted (while OpenGL is ready).
  virtual void RebuildBackgrounds() {}
};

// Both take the name by value; an empty name asks with the dialog first. True when the file was
// written (read and applied). A failed save keeps the file that was there.
[[nodiscard]] bool SaveLppParameters(LLppFileHost &host, XAString name);
[[nodiscard]] bool LoadLppParameters(LLppFileHost &host, XAString name);
