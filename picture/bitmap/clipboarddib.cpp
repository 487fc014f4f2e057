/*
 * Carries bitmaps to and from a clipboard as packed DIBs: writing goes through an in-memory BMP
 * stream that is read back as a block, while reading hands the block straight to DibFromHdib.
 */
#include "picture/bitmap/clipboarddib.h"

#include "picture/bitmap/bmpcodec.h"
#include "system/larchivexstring.h"

namespace {
constexpr int32_t kDibCapacity = 65536;  // the string archive grows beyond it as needed
}  // namespace

CError ClipboardDibFromBitmap(const LHBitmap &bitmap, XAString &dib) {
  LArchiveXString writer;
  if (!writer.OpenWrite(kDibCapacity)) return writer.GetError();
  if (!bitmap.WriteBmp(writer)) return writer.GetError();
  // Must precede GetContents, so that bytes still buffered reach the stream read back.
  writer.FlushWriteBuffer();
  LArchiveXString reader(writer.GetContents());
  XAString block;
  if (!ReadBmpToGlobal(reader, block)) return reader.GetError();
  // Assigned only after success; a failure above leaves the caller's block unchanged.
  dib = block;
  return CError();
}

CError GetClipboardBitmap(LHMemPtr &out, const char *name, IDibClipboard &clipboard) {
  out.Release();
  if (!clipboard.Open()) return CError::MakeError("Cannot open Clipboard!");
  XAString dib;
  CError result;
  if (!clipboard.GetDib(dib) || dib.IsEmpty()) {
    result = CError::MakeError("No bitmap on Clipboard!");
  } else {
    result = DibFromHdib(dib, out, name);
  }
  // Both branches arrive here, so a failed read also closes the clipboard.
  clipboard.Close();
  if (result.IsError()) out.Release();
  return result;
}

CError PutClipboardBitmap(const LHBitmap &bitmap, IDibClipboard &clipboard) {
  XAString dib;
  // Built before opening, so a failed build leaves the clipboard untouched.
  const CError built = ClipboardDibFromBitmap(bitmap, dib);
  if (built.IsError()) return built;
  if (!clipboard.Open()) return CError::MakeError("Cannot open Clipboard!");
  const bool set = clipboard.SetDib(dib);
  clipboard.Close();
  if (!set) return CError::MakeError("Cannot put bitmap to Clipboard!");
  return CError();
}
