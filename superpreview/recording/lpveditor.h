// Rewriting finished recordings: the editor (frames of all index channels in time order, sound
// ahead of them, optional duplicate removal, frame-rate limit and coding), the compressor (the
// editor with coding only) and the move of the index in front of the records (streamable).
// Work files live in the private temporary folder; the destination is replaced only at the end,
// by a rename of a complete file in its own folder (a copy that appears whole where the rename
// cannot be done), so a failure leaves it as it was.
#pragma once

#include "superpreview/recording/lpreviewbitmap.h"
#include "system/cerror.h"
#include "system/defines/xastring.h"

class LLaserPreviewStream;

class LLaserPreviewProgressCallback {
 public:
  virtual ~LLaserPreviewProgressCallback() = default;
  // fraction 0..1 over the whole job; false stops it.
  virtual bool Report(const char *text, float fraction) = 0;
};

struct LpvSortOptions {
  bool compress = false;
  int quality = 100;
  bool removeDuplicates = false;
  bool reduceFps = false;
  float fpsLimit = 20.0f;
  bool replaceSound = false;
  const char *soundFile = nullptr;  // null or empty: no sound
  bool dropBitmaps = false;
  const LLaserPreviewBitmap *newBitmaps = nullptr;
  int newBitmapCount = 0;
  bool dropUserData = false;
  const XAString *userData = nullptr;      // [userDataCount]
  const bool *dropUserDataSlot = nullptr;  // [userDataCount]
  int userDataCount = 0;
};

// destination null or empty: the source is rewritten. State 0 on success.
CError LpvSortFile(LLaserPreviewProgressCallback *progress, const char *source,
                   const char *destination, const LpvSortOptions &options);
CError LpvCompress(LLaserPreviewProgressCallback *progress, const char *source,
                   const char *destination, int quality, bool removeDuplicates, bool reduceFps,
                   float fpsLimit);
// Closes a stream (LLaserPreviewStream::Close, not abandoned); a new recording it finished is then
// coded and made streamable in place. State 0 on success.
CError LpvCloseRecording(LLaserPreviewStream &stream);
// A source that is already streamable is copied to a different destination, or left alone.
CError LpvMakeStreamable(LLaserPreviewProgressCallback *progress, float progressBase,
                         float progressSpan, const char *source, const char *destination);
