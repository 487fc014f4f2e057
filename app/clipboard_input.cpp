/*
 * Turns what the clipboard offers into the bytes of a file with a matching extension and hands
 * both to the converter list as its waiting clipboard job. TakeClipboard chooses a row under the
 * list's lock, walks the formats in the order the setting gives and queues the first one that
 * yields bytes. On the way, Illustrator blocks are cut down to their text and metafiles without a
 * placeable header get one put in front.
 */
#include "app/clipboard_input.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kMaxAiText = 16777216;

// Writes the lowest byte first: 2540 (0x09EC) in two bytes becomes EC 09. The string must already
// reach to at + bytes, as nothing here grows it.
void PutLe(std::string &s, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}
}  // namespace

// Settings outside 1 to 3 share the default order. kWmf is tried only for setting 1, and that
// order leaves out kEmf.
std::vector<LClipFormat> ClipboardPreferenceOrder(int32_t setting) {
  using F = LClipFormat;
  switch (setting) {
    case 1:
      return {F::kWmf, F::kAi, F::kPng, F::kBmp};
    case 2:
      return {F::kEmf, F::kAi, F::kPng, F::kBmp};
    case 3:
      return {F::kAi, F::kEmf, F::kPng, F::kBmp};
    default:
      return {F::kPng, F::kBmp, F::kAi, F::kEmf};
  }
}

std::string WmfPlaceableHeader(int32_t xExt, int32_t yExt) {
  std::string h(22, '\0');
  PutLe(h, 0, kPlaceableKey, 4);
  // Left and top stay zero from the fill, so the extents serve directly as right and bottom.
  PutLe(h, 10, static_cast<uint32_t>(xExt) & 0xFFFF, 2);
  PutLe(h, 12, static_cast<uint32_t>(yExt) & 0xFFFF, 2);
  PutLe(h, 14, 2540, 2);
  return h;
}

std::string ExtractClipboardAi(const std::string &block) {
  if (block.size() < 5) return std::string();
  // Without the cast an offset above 127 could turn negative where char is signed, and then into a
  // huge size_t.
  const size_t start = static_cast<unsigned char>(block[4]);
  if (start >= block.size()) return std::string();
  size_t end = block.find('\0', start);
  if (end == std::string::npos) end = block.size();
  return block.substr(start, std::min(end - start, kMaxAiText));
}

bool LClipboardInput::TakeClipboard(IClipboardSource &clipboard, int32_t preferred, bool watch) {
  usable_ = false;
  std::lock_guard guard(list_.Lock());
  LConverterList::RowHandle row;
  if (watch) {
    for (int32_t i = 0; i < list_.GetRowCount() && !row; ++i) {
      const auto r = list_.GetRow(i);
      if (r->enabled && r->clipboardWatch) row = r;
    }
  } else {
    const auto r = list_.GetRow(list_.GetSelectedIndex());
    if (r && r->enabled) row = r;
  }
  if (!row) return false;
  bool any = false;
  for (LClipFormat f : {LClipFormat::kPng, LClipFormat::kBmp, LClipFormat::kWmf, LClipFormat::kEmf,
                        LClipFormat::kAi}) {
    any = any || clipboard.Has(f);
  }
  if (!any) return false;
  // Set once a row is found and some format is offered, so IsUsable can be true although no format
  // gave bytes and nothing was queued.
  usable_ = true;
  for (LClipFormat f : ClipboardPreferenceOrder(preferred)) {
    if (!clipboard.Has(f)) continue;
    std::string data = clipboard.Get(f);
    const char *extension = "BMP";
    switch (f) {
      case LClipFormat::kAi:
        data = ExtractClipboardAi(data);
        extension = "AI";
        break;
      case LClipFormat::kEmf:
        extension = "EMF";
        break;
      case LClipFormat::kWmf: {
        extension = "WMF";
        int32_t x = 0, y = 0;
        // These are the bytes of kPlaceableKey in file order; data that already starts with them
        // must not get a second header.
        const bool placeable = data.size() >= 4 && static_cast<unsigned char>(data[0]) == 0xD7 &&
                               static_cast<unsigned char>(data[1]) == 0xCD &&
                               static_cast<unsigned char>(data[2]) == 0xC6 &&
                               static_cast<unsigned char>(data[3]) == 0x9A;
        // Empty data stays empty, so the loop goes on to the next format instead of queueing a
        // bare header.
        if (!data.empty() && !placeable && clipboard.GetWmfExtent(x, y)) {
          data = WmfPlaceableHeader(x, y) + data;
        }
        break;
      }
      case LClipFormat::kPng:
        extension = "PNG";
        break;
      case LClipFormat::kBmp:
        break;
    }
    // A format offered without usable bytes: the next one.
    if (data.empty()) continue;
    AddClipboardJob(row, extension, data);
    return true;
  }
  return false;
}

void LClipboardInput::AddClipboardJob(const LConverterList::RowHandle &row, const char *extension,
                                      const std::string &data) {
  if (!row || data.empty()) return;
  list_.SetClipboardJob(row, extension, XAStringFromBytes(data.data(), data.size()));
}
