#include "app/clipboard_input.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kMaxAiText = 16777216;

void PutLe(std::string &s, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}
}  // namespace

std::vector<LClipFormat> ClipboardPreferenceOrder(int32_t setting) {
  using F = LClipFormat;
  switch (setting) {
    case 1:
      return {F::kWmf, F::kAi, F::kBmp};
    case 2:
      return {F::kEmf, F::kAi, F::kBmp};
    case 3:
      return {F::kAi, F::kEmf, F::kBmp};
    default:
      return {F::kBmp, F::kAi, F::kEmf};
  }
}

std::string WmfPlaceableHeader(int32_t xExt, int32_t yExt) {
  std::string h(22, '\0');
  PutLe(h, 0, kPlaceableKey, 4);
  PutLe(h, 10, static_cast<uint32_t>(xExt) & 0xFFFF, 2);
  PutLe(h, 12, static_cast<uint32_t>(yExt) & 0xFFFF, 2);
  PutLe(h, 14, 2540, 2);
  return h;
}

std::string ExtractClipboardAi(const std::string &block) {
  if (block.size() < 5) return std::string();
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
  for (LClipFormat f :
       {LClipFormat::kBmp, LClipFormat::kWmf, LClipFormat::kEmf, LClipFormat::kAi}) {
    any = any || clipboard.Has(f);
  }
  if (!any) return false;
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
        const bool placeable = data.size() >= 4 && static_cast<unsigned char>(data[0]) == 0xD7 &&
                               static_cast<unsigned char>(data[1]) == 0xCD &&
                               static_cast<unsigned char>(data[2]) == 0xC6 &&
                               static_cast<unsigned char>(data[3]) == 0x9A;
        if (!data.empty() && !placeable && clipboard.GetWmfExtent(x, y)) {
          data = WmfPlaceableHeader(x, y) + data;
        }
        break;
      }
      case LClipFormat::kBmp:
        break;
    }
    if (data.empty()) return false;
    AddClipboardJob(row, extension, data);
    return true;
  }
  return false;
}

void LClipboardInput::AddClipboardJob(const LConverterList::RowHandle &row, const char *extension,
                                      const std::string &data) {
  if (!row || data.empty()) return;
  char title[32];
  std::snprintf(title, sizeof title, "Clipboard-%04d", counter_);
  const XAString name = XAString(title).AppendExtension(extension);
  if (row->clipboardToDisk || row->clipboardToMemory) counter_ = (counter_ + 1) % 10000;
  // The bytes are binary: a text made with XAString (text, n) would end at the first zero byte.
  XAString bytes;
  if (char *p = bytes.NewBuffer(static_cast<int>(data.size()))) {
    std::memcpy(p, data.data(), data.size());
  }
  list_.SetClipboardJob(row, name, bytes);
}
