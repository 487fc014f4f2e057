// Clipboard input: the clipboard's content becomes the bytes of a file of the matching type and
// the one waiting clipboard job of a row ("Clipboard-0007.WMF").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/converter_list.h"

// kPng: a PNG file's bytes, taken before kBmp wherever the clipboard offers one: it keeps the
// picture's transparency, which the readers lay on paper as they do for a file.
enum class LClipFormat { kBmp, kWmf, kEmf, kAi, kPng };

// What the window layer's clipboard offers. Get gives the bytes of a format as a file would hold
// them: the Illustrator block as it lies on the clipboard, EMF and WMF bytes, a BMP file stream, a
// PNG file.
class IClipboardSource {
 public:
  virtual ~IClipboardSource() = default;
  virtual bool Has(LClipFormat format) = 0;
  virtual std::string Get(LClipFormat format) = 0;
  // The extents of a metafile picture (for the placeable header); false when unknown.
  virtual bool GetWmfExtent(int32_t &xExt, int32_t &yExt) = 0;
};

// The order of formats tried for the "Clipboard Format" setting (0 BMP, 1 WMF, 2 EMF, 3 AI); a
// bitmap is taken as PNG before BMP.
std::vector<LClipFormat> ClipboardPreferenceOrder(int32_t setting);
// The 22-byte placeable metafile header.
std::string WmfPlaceableHeader(int32_t xExt, int32_t yExt);
// The Illustrator text of a "ADOBE AI3" block: from the offset in its byte 4 up to the first zero
// byte, at most 16 MiB, never beyond the block.
std::string ExtractClipboardAi(const std::string &block);

class LClipboardInput {
 public:
  explicit LClipboardInput(LConverterList &list) : list_(list) {}

  // Queues the clipboard's content for the first enabled row watching the clipboard (watch), or
  // the selected enabled row (Ctrl+V). True when a job was queued.
  bool TakeClipboard(IClipboardSource &clipboard, int32_t preferred, bool watch);
  // Makes the waiting job; the list names it when the worker takes it (the number advances only
  // once a conversion kept its result on disk or in memory).
  void AddClipboardJob(const LConverterList::RowHandle &row, const char *extension,
                       const std::string &data);
  bool IsUsable() const { return usable_; }
  int32_t Counter() const { return list_.ClipboardCounter(); }

 private:
  LConverterList &list_;
  bool usable_ = false;
};
