// The sequence writer of a converter row: it collects the frames of a run of numbered files
// (Intro01, Intro02, ...) as the engine reports the ".PIC" files it wrote, and when the run ends
// writes an "ani" file that lists them and tells the controller about the sequence (command 17).
//
// The "ani" file (archive encoding, big-endian):
//   version pair  (0, 0)
//   text          title of the sequence (its file name without folder and extension)
//   u16           0
//   u16           local date: (year - 1990) << 9 | month << 5 | day
//   u16           local time of day in seconds, halved
//   count n, then n pairs of texts: the catalog name (the catalog folder's name without its
//                 extension) and the picture name (the frame's file title), in sequence order
//   count         0
// It lies one folder above the catalog folder (a folder with the extension "CATL") that holds the
// frames. The frames are reported with the catalog folder as it was configured; when that name
// lacks the "CATL" the output added, the folder actually written is the one with it.
//
// Without keep-name, "(2)", "(3)", ... is put between the title and the extension while an "ani"
// file of that name exists, so no existing file is replaced; the title in the file and the name
// sent to the controller are the final one.
#pragma once

#include <cstdint>

#include "controller/lqzdspdll.h"
#include "picture/engine/lcvtctx.h"
#include "system/cerror.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "system/lmutex.h"

class LWriteSequenceBase {
 public:
  virtual ~LWriteSequenceBase() = default;
};

class LWriteSequenceAni : public LWriteSequenceBase, public LCvtCtxWrittenInterface {
 public:
  static constexpr int32_t kFramesGrowBy = 1024;

  LWriteSequenceAni();
  // Flushes (its failure is dropped).
  ~LWriteSequenceAni() override;
  LWriteSequenceAni(const LWriteSequenceAni &) = delete;
  LWriteSequenceAni &operator=(const LWriteSequenceAni &) = delete;

  // Announces the path the engine will report for the next frame; a path that does not continue
  // the collected run ends it first. The result of that flush, or ok.
  CError ExpectFile(const char *path, int32_t minimumFrames, bool writeAni, bool keepName,
                    const char *controller);
  // The announced frame is the last of its run.
  void EndAfterExpected();
  // The engine's report of a written frame; failures into the context's error record.
  void WriteAni(const char *fileName, LCvtCtx &context) override;
  // Ends the current sequence: the "ani" file and command 17. With keepOnError a failed flush
  // keeps the frames for another try.
  CError Flush(bool keepOnError);
  void Reset();
  int GetPendingCount();

 private:
  void ClearState();
  CError FlushLocked(bool keepOnError);

  LMutex lock_;
  LQZDspDllOneDsp link_;
  HArray<XAString> frames_;
  XAString expected_;
  bool endAfterExpected_ = false;
  bool failed_ = false;
  bool writeAni_ = false;
  bool keepName_ = false;
  XAString controller_;
  int32_t minimumFrames_ = 1;
};

// True when next continues prev: the same folder, name part and extension (any letter case), and
// a number one higher.
bool IsConsecutiveFileName(const XAString &prev, const XAString &next);
