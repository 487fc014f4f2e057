/*
 * Rewrites laser recordings: one routine moves the index ahead of the records, another sorts,
 * thins and re-codes a recording. Both read the source through one stream and build the result
 * through a second one in a temporary work file, which takes the destination's place at the end.
 * The sorting routine first trims the index entries in memory, then gathers code statistics from
 * the remaining frames, writes frames and sound in time order, and hands its work file to the
 * first routine. Closing a recording runs the same chain on the finished file.
 */
#include "superpreview/recording/lpveditor.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "superpreview/recording/loggvorbisstream.h"
#include "superpreview/recording/lpvstatus.h"
#include "superpreview/recording/lpvstream.h"
#include "system/larchivefile.h"
#include "system/ltmpfile.h"
#include "system/sysclock.h"

namespace {

constexpr int32_t kCopyBuffer = 0x40000;

CError Failure(const char *text) {
  CError e;
  e.SetError(text);
  return e;
}

CError CreatingFailed(const char *destination) {
  return Failure(XAString::Format("Error while creating '%s'!", destination).Text());
}

// Puts the finished work file in place of the destination: a rename where both lie on one file
// system (the work file is then gone), else a copy that appears whole (the work file stays owned
// and is deleted).
bool ReplaceWith(LTmpFile &work, const char *destination) {
  if (plat::RenameFile(work.Text(), destination)) {
    work.Keep();
    return true;
  }
  return plat::CopyFile(work.Text(), destination, false);
}

bool NewWorkFile(LTmpFile &file) {
  return file.Create(true, XAString(), "tmp");
}

// Maps a fraction of this job onto the caller's range: base 0.75 and span 0.25 turn 0.5 into
// 0.875. A null callback means carry on.
class Job {
 public:
  Job(LLaserPreviewProgressCallback *progress, float base, float span)
      : progress_(progress), base_(base), span_(span) {}
  bool Report(const char *text, float fraction) {
    return !progress_ || progress_->Report(text, base_ + span_ * std::clamp(fraction, 0.0f, 1.0f));
  }

 private:
  LLaserPreviewProgressCallback *progress_;
  float base_, span_;
};

}  // namespace

// Result layout: header up to f, index from f to g, records from g to h. A null or empty
// destination means in place; source must not be null because it is compared as a string. A source
// whose index already lies ahead of the records is copied unchanged, or left alone when in place.
CError LpvMakeStreamable(LLaserPreviewProgressCallback *progress, float progressBase,
                         float progressSpan, const char *source, const char *destination) {
  LpvStatusLine("Making streamable...\r");
  if (!destination || !*destination) destination = source;
  const bool inPlace = std::string(destination) == source;
  Job job(progress, progressBase, progressSpan);
  auto in = std::make_unique<LLaserPreviewStream>();
  if (!in->Open(source)) return in->GetLastError();
  if (in->indexPosition <= in->dataStart) {
    // Already streamable: a different destination still receives the file.
    (void)in->Close(false);
    if (inPlace || plat::CopyFile(source, destination, false)) return CError();
    CError e;
    e.SetLastSystemError();
    return e;
  }
  if (in->dataEnd <= in->dataStart) return Failure("passM: Invalid data in Lpv file!");
  LTmpFile work;
  if (!NewWorkFile(work)) return Failure("Cannot create tmp file!");
  auto out = std::make_unique<LLaserPreviewStream>();
  if (!out->Create(work.Text())) return out->GetLastError();
  out->created = false;
  const int32_t f = out->headerEnd;
  // Positions are 32-bit, so the sums are made in 64 bits and refused when too large. With a
  // header end of 100, a 40-byte index and 1000 bytes of records, g is 140 and h is 1140.
  const int64_t g64 = static_cast<int64_t>(f) + (in->indexEnd - in->indexPosition);
  const int64_t h64 = g64 + (in->dataEnd - in->dataStart);
  if (g64 > INT32_MAX || h64 > INT32_MAX) return Failure("passM: Invalid data in Lpv file!");
  const int32_t g = static_cast<int32_t>(g64), h = static_cast<int32_t>(h64);
  out->SetLayout(f, g, g, h, h);
  // Index entries hold file positions, so they must be shifted before the index is written. With
  // records moving from 100 to 140 the shift is 40.
  if (!in->ShiftPositions(g - in->dataStart, g, h))
    return Failure("passM: Invalid data in Lpv file!");
  if (!in->WriteIndexTo(*out)) return out->GetLastError();
  // The index must fill its gap exactly; a longer one would be overwritten by the first records.
  if (out->indexEnd != g) return Failure("passM: Invalid data in Lpv file!");
  std::vector<uint8_t> buffer(kCopyBuffer);
  const int32_t total = in->dataEnd - in->dataStart;
  for (int32_t done = 0; done < total;) {
    if (!job.Report("Compressing (passM)...", static_cast<float>(done) / total))
      return Failure("Aborted by user!");
    const int32_t k = std::min(total - done, kCopyBuffer);
    if (!in->CopyRecordsTo(*out, in->dataStart + done, g + done, k, buffer.data(), kCopyBuffer)) {
      return in->GetLastError().IsError() ? in->GetLastError() : out->GetLastError();
    }
    done += k;
  }
  // The blocks again, now that the records are in place (the copy may have moved the end).
  out->SetLayout(f, g, g, h, h);
  if (!in->WriteIndexTo(*out)) return out->GetLastError();
  // Both streams are closed before the work file is renamed or copied, so what is put in place is
  // complete.
  if (!in->Close(false)) return in->GetLastError();
  if (!out->Close(false)) return out->GetLastError();
  if (!ReplaceWith(work, destination)) {
    CError e;
    e.SetLastSystemError();
    return e;
  }
  return CError();
}

CError LpvCompress(LLaserPreviewProgressCallback *progress, const char *source,
                   const char *destination, int quality, bool removeDuplicates, bool reduceFps,
                   float fpsLimit) {
  LpvSortOptions options;
  options.compress = true;
  options.quality = quality;
  options.removeDuplicates = removeDuplicates;
  options.reduceFps = reduceFps;
  options.fpsLimit = fpsLimit;
  return LpvSortFile(progress, source, destination, options);
}

// Close hands back the path of the finished file; without one there is nothing to process and the
// result is success. The 20 fps limit passed on below has no effect because reduceFps is false.
CError LpvCloseRecording(LLaserPreviewStream &stream) {
  XAString finished;
  if (!stream.Close(false, &finished)) return stream.GetLastError();
  if (finished.IsEmpty()) return CError();
  // Every finished recording ends coded and streamable.
  return LpvCompress(nullptr, finished.Text(), nullptr, 100, true, false, 20.0f);
}

namespace {

// The progress of the editor's passes: each pass takes an equal share of 0..1. Reports inside a
// pass go out at most every 6 ticks (and for its first item); without a callback the passes that
// have a status line write it instead.
class SortProgress {
 public:
  SortProgress(LLaserPreviewProgressCallback *progress, int passes)
      : progress_(progress), step_(1.0f / passes) {}
  bool HasCallback() const { return progress_ != nullptr; }
  // Call before the first Advance: base_ isn't rescaled, so a later change would make the shares
  // no longer add up to 1.
  void SetPasses(int passes) { step_ = 1.0f / passes; }
  float Base() const { return base_; }
  float Step() const { return step_; }
  // The next pass: its first item reports again.
  void Advance() {
    base_ += step_;
    first_ = true;
  }
  // false: the user asked to stop.
  bool Report(const char *text, float within) {
    return !progress_ || progress_->Report(text, std::clamp(base_ + step_ * within, 0.0f, 1.0f));
  }
  // A true answer also restarts the 6-tick wait, so ask once per item.
  bool Due() {
    const uint32_t now = GetSysTicks();
    if (!first_ && TickDiff(now, lastTick_) < 6) return false;
    first_ = false;
    lastTick_ = now;
    return true;
  }

 private:
  LLaserPreviewProgressCallback *progress_;
  float base_ = 0.0f;
  float step_;
  uint32_t lastTick_ = 0;
  bool first_ = true;
};

// One progress step of a pass over index entries: the callback's report, or the status line.
bool PassProgress(SortProgress &p, const char *text, float within, const char *lineFormat,
                  int count, int indexChannel, int64_t time) {
  if (!p.Due()) return true;
  if (p.HasCallback()) return p.Report(text, within);
  char timecode[12];
  LpvTimecode(time, timecode);
  // A negative count selects a format without the count: the format string must then take just the
  // channel and timecode, and otherwise the count first.
  const XAString line = count < 0 ? XAString::Format(lineFormat, indexChannel, timecode)
                                  : XAString::Format(lineFormat, count, indexChannel, timecode);
  LpvStatusLine(line.Text());
  return true;
}

}  // namespace

// The order of the passes matters: duplicates and surplus frames go first, so the code statistics
// cover the same frames that are written later. Up to ReplaceWith the destination keeps its old
// content.
CError LpvSortFile(LLaserPreviewProgressCallback *progress, const char *source,
                   const char *destination, const LpvSortOptions &o) {
  if (!destination || !*destination) destination = source;
  // Two passes run in any case: writing and making streamable. Each flag adds 0 or 1, and coding
  // adds another once the source is open. Removing duplicates plus compression makes 4 passes of
  // 0.25 each. Each counted pass must call Advance once.
  int passes = 2 + o.replaceSound + o.removeDuplicates + o.reduceFps;
  SortProgress p(progress, passes);
  const CError aborted = Failure("Aborted by user!");
  if (!p.Report("Compressing...", 0)) return aborted;
  LpvStatusLine("SortFile...\r");
  // A destination that cannot be written fails before the work, not after it. One that does not
  // exist yet is not created here: a failure must leave nothing behind.
  if (plat::PathExists(destination)) {
    LArchiveFile probe(destination, LArchiveFile::kModeAppend);
    if (probe.IsError()) return probe.GetError();
    (void)probe.Close(false);
  }

  auto in = std::make_unique<LLaserPreviewStream>();
  auto out = std::make_unique<LLaserPreviewStream>();
  if (!in->Open(source)) return in->GetLastError();
  int64_t total = 0;
  for (const LpvFrameIndex &i : in->index) total += i.Count();
  LTmpFile work;
  if (!NewWorkFile(work)) return Failure("Cannot create tmp file!");
  if (!out->Create(work.Text())) return out->GetLastError();
  out->created = false;
  out->SetTimeRange(in->firstTime, in->lastTime);
  const bool code = in->codec.IsPresent() || o.compress;
  if (code) p.SetPasses(++passes);

  // Channel records: the ones the frames use are marked while writing.
  for (int c = 0; c < LLaserPreviewStream::kChannels; ++c) {
    if (!in->channelParams[c] || !in->channelParamsPresent[c]) continue;
    constexpr int32_t kRecords = LLaserPreviewChannelParams::kRecords;
    if (!out->channelParams[c].AllocArray(kRecords) ||
        !out->channelParamsPresent[c].AllocArray(kRecords))
      return CreatingFailed(destination);
    std::copy_n(in->channelParams[c].Get(), kRecords, out->channelParams[c].Get());
    std::fill_n(out->channelParamsPresent[c].Get(), kRecords, uint8_t{0});
  }
  if (!o.dropBitmaps) {
    for (int b = 0; b < in->bitmapCount && b < 4; ++b) out->bitmaps[b] = in->bitmaps[b];
    out->bitmapCount = in->bitmapCount;
  }
  for (int b = 0; b < o.newBitmapCount; ++b) {
    const XAString text = XAString::Format("Adding bitmap '%s'...", o.newBitmaps[b].name.Text());
    if (!p.Report(text.Text(), 0)) return aborted;
    if (!out->AddBitmap(o.newBitmaps[b], -1)) return CreatingFailed(destination);
  }
  for (int slot = 0; slot < 4; ++slot) {
    const bool given = slot < o.userDataCount;
    // Per slot, new data wins unless that slot is dropped; otherwise the source's data is kept
    // unless dropUserData or the slot's own flag forbids it. Slot flags count only for slots below
    // userDataCount, and dropUserData does not stop new data.
    if (given && !o.userData[slot].IsEmpty() && !o.dropUserDataSlot[slot]) {
      (void)out->SetUserData(slot, o.userData[slot]);
    } else if (!in->userData[slot].IsEmpty() && !o.dropUserData &&
               !(given && o.dropUserDataSlot[slot])) {
      (void)out->SetUserData(slot, in->userData[slot]);
    }
  }
  // Borrowed pointer to in or to replacement, so that stream has to stay open until the sound is
  // written.
  LLaserPreviewStream *sound = in.get();
  std::unique_ptr<LLaserPreviewStream> replacement;
  LTmpFile soundWork;
  // The new sound is stored in a recording of its own, then closed and reopened, so the writing
  // pass reads it through the same calls as the source's sound. Without a sound file that
  // recording gets no sound.
  if (o.replaceSound) {
    if (!NewWorkFile(soundWork)) return Failure("Cannot create tmp file!");
    replacement = std::make_unique<LLaserPreviewStream>();
    if (!replacement->Create(soundWork.Text())) return replacement->GetLastError();
    replacement->created = false;
    if (o.soundFile && *o.soundFile) {
      if (!p.Report("Compressing (audio)...", 0)) return aborted;
      if (!replacement->SetSoundFile(o.soundFile)) return CreatingFailed(destination);
    }
    if (!replacement->Close(false)) return replacement->GetLastError();
    if (!replacement->Open(soundWork.Text())) return replacement->GetLastError();
    p.Advance();
    if (!p.Report("Compressing (audio)...", 0)) return aborted;
    sound = replacement.get();
  }
  auto image = std::make_unique<LLaserPreviewImage>();
  auto kept = std::make_unique<LLaserPreviewImage>();

  if (o.removeDuplicates) {
    int removed = 0;
    int64_t done = 0;
    for (int i = 0; i < LLaserPreviewStream::kChannels; ++i) {
      LpvFrameIndex &idx = in->index[i];
      // The last entry (the closing empty frame) always stays.
      for (int32_t e = 0; e + 1 < idx.Count();) {
        const LpvIndexEntry entry = idx.entries[e];
        if (!PassProgress(p, "Compressing (remdup)...", static_cast<float>(done) / total,
                          "Removing duplicates (%d) at Ch%d %s...\r", removed, i, entry.value))
          return aborted;
        if (!in->ReadImageAt(&entry, *image)) return CreatingFailed(destination);
        // Compares with the last kept frame. The e > 0 test matters because kept still holds the
        // previous channel's frame when a new channel starts.
        if (e > 0 && image->IsSameImage(*kept)) {
          (void)in->RemoveEntry(idx, e);
          --total;
          ++removed;
          continue;
        }
        // Swapping the pointers keeps this frame for comparison and frees the other buffer for the
        // next read, without copying an image.
        std::swap(image, kept);
        ++e;
        ++done;
      }
    }
    LpvClearStatusLine();
    p.Advance();
    if (!p.Report("Compressing (remdup)...", 0)) return aborted;
  }
  if (o.reduceFps) {
    // Microseconds: a limit of 20 fps gives 50000, and limits of 0.1 or less give 10 seconds.
    const int64_t span =
        o.fpsLimit > 0.1f ? static_cast<int64_t>(1000000.0 / o.fpsLimit) : 10000000;
    int removed = 0;
    int64_t done = 0;
    for (int i = 0; i < LLaserPreviewStream::kChannels; ++i) {
      LpvFrameIndex &idx = in->index[i];
      for (int32_t k = 0; k + 2 < idx.Count();) {
        if (!PassProgress(p, "Compressing (reduce fps)...", static_cast<float>(done) / total,
                          "Reducing fps (%d) at Ch%d %s...\r", removed, i, idx.entries[k].value))
          return aborted;
        // The middle one of three frames goes when its neighbours are at most span apart. Frames
        // at 0, 20, 40 and 60 ms with a span of 50 ms become 0, 40 and 60; the first and last
        // entries of a channel always stay.
        if (idx.entries[k + 2].value - idx.entries[k].value > span) {
          ++k;
          ++done;
        } else {
          (void)in->RemoveEntry(idx, k + 1);
          --total;
          ++removed;
        }
      }
    }
    LpvClearStatusLine();
    p.Advance();
    if (!p.Report("Compressing (reduce fps)...", 0)) return aborted;
  }
  if (code) {
    if (o.compress) {
      out->codec.SetQuality(o.quality);
    } else {
      out->codec.CopyWidths(in->codec);
    }
    if (!out->codec.InitFrequencyTables()) return CreatingFailed(destination);
    int64_t done = 0;
    for (int i = 0; i < LLaserPreviewStream::kChannels; ++i) {
      LpvFrameIndex &idx = in->index[i];
      for (int32_t e = 0; e < idx.Count(); ++e, ++done) {
        const LpvIndexEntry entry = idx.entries[e];
        if (!PassProgress(p, "Compressing (pass1)...", static_cast<float>(done) / total,
                          "Compression Pass 1 at Ch%d %s...\r", -1, i, entry.value))
          return aborted;
        if (!in->ReadImageAt(&entry, *image)) return CreatingFailed(destination);
        // No output is given here: the encoding only feeds the frequency tables that BuildTables
        // turns into codes for the writing pass.
        image->Encode(out->codec, nullptr);
      }
    }
    LpvClearStatusLine();
    if (!out->codec.BuildTables()) return CreatingFailed(destination);
    p.Advance();
    if (!p.Report("Compressing (pass1)...", 0)) return aborted;
  }

  // Writing pass: all frames in time order (equal times by file position), the sound about 5 s
  // of play time ahead of them.
  std::vector<LLaserPreviewSample> samples(65536);
  std::vector<LLaserPreviewCharacter> characters(1024);
  int32_t cursor[LLaserPreviewStream::kChannels] = {};
  const int32_t soundTotal = sound->soundLength;
  int32_t soundWritten = 0;
  LOggVorbisStream decoder;
  if (soundTotal > 0 && !decoder.Open(sound)) return CreatingFailed(destination);
  // The decoder's output is thrown away; it only shows how many stored sound bytes playback needs
  // up to a given time.
  bool decoding = decoder.IsOpen();
  std::vector<uint8_t> soundBuffer(LLaserPreviewStream::kSoundChunk);
  bool sorted = true;
  int64_t lastTime = 0;
  int32_t lastPosition = INT32_MIN;
  int64_t written = 0;
  for (;;) {
    if (p.Due()) {
      const float soundPart =
          soundWritten < soundTotal ? static_cast<float>(soundWritten) / soundTotal : 1.0f;
      const float framePart = static_cast<float>(written) / std::max<int64_t>(1, total);
      if (!p.Report("Compressing (pass2)...", std::min(soundPart, framePart))) return aborted;
    }
    // Merges the channels by taking the earliest entry under the cursors, which relies on each
    // channel's entries being in time order.
    int best = -1;
    for (int i = 0; i < LLaserPreviewStream::kChannels; ++i) {
      if (cursor[i] >= in->index[i].Count()) continue;
      const LpvIndexEntry &e = in->index[i].entries[cursor[i]];
      if (best < 0) {
        best = i;
        continue;
      }
      const LpvIndexEntry &b = in->index[best].entries[cursor[best]];
      if (e.value < b.value || (e.value == b.value && e.position < b.position)) best = i;
    }
    // The sound the decoder reads for play up to 5 s past the frame; all of it after the last.
    int64_t soundUntil = soundTotal;
    if (best >= 0) {
      // Times are in microseconds, so a frame at 2 s has the sound for play up to about 7 s
      // written ahead of it.
      const int64_t limit = in->index[best].entries[cursor[best]].value + 5000000;
      while (decoding) {
        const int64_t played = decoder.TellTime();
        // Stops on a negative time as well, which leaves the sound for a later round; the round
        // without a frame writes the rest.
        if (played < 0 || played + sound->StartTime() > limit) break;
        decoding = decoder.Read(soundBuffer.data(), LLaserPreviewStream::kSoundChunk, nullptr) > 0;
      }
      soundUntil = std::clamp<int64_t>(sound->SoundTell(), 0, soundTotal);
    }
    while (soundWritten < soundUntil) {
      const int32_t k =
          static_cast<int32_t>(std::min<int64_t>(soundUntil - soundWritten, soundBuffer.size()));
      if (sound->ReadSound(soundWritten, soundBuffer.data(), k, k) != k)
        return CreatingFailed(destination);
      if (!out->AddSound(soundWritten, soundBuffer.data(), k)) return CreatingFailed(destination);
      soundWritten += k;
    }
    // Tested after the sound loop so that the remaining sound is written before the pass ends.
    if (best < 0) break;
    const LpvIndexEntry entry = in->index[best].entries[cursor[best]++];
    // Out of order means that a later time lies earlier in the source file. Frames with the same
    // time don't count.
    if (entry.value != lastTime && entry.position < lastPosition) sorted = false;
    lastTime = entry.value;
    lastPosition = entry.position;
    if (!in->ReadImageAt(&entry, *image)) return CreatingFailed(destination);
    const int owner = std::max(0, in->indexChannelOwner[best]);
    if (!out->AddImage(owner, best, entry.value, image.get(), 0, 0))
      return CreatingFailed(destination);
    if (out->channelParamsPresent[owner]) {
      uint8_t *present = out->channelParamsPresent[owner].Get();
      // Only server and sub-channel of the samples matter here: the simulation is used to find
      // which channel records the frame touches. Characters are asked for separately because
      // Simulate emits no samples for them.
      const int32_t n = image->Simulate(samples.data(), static_cast<int32_t>(samples.size()),
                                        nullptr, LLaserPreviewSimulation(), nullptr);
      for (int32_t s = 0; s < n; ++s) {
        if (samples[s].server < 4 && samples[s].subChannel < 24)
          present[samples[s].server * 24 + samples[s].subChannel] = 1;
      }
      const int32_t m = image->GetCharacters(characters.data(), 1024);
      for (int32_t c = 0; c < m; ++c) {
        if (characters[c].server < 4 && characters[c].subChannel < 24)
          present[characters[c].server * 24 + characters[c].subChannel] = 1;
      }
    }
    ++written;
  }
  // The decoder reads from the sound stream, so it closes before that stream does.
  decoder.Close();
  p.Advance();
  if (!p.Report("Compressing (pass2)...", 0)) return aborted;
  LpvClearStatusLine();
  if (!in->Close(false)) return in->GetLastError();
  if (!out->Close(false)) return out->GetLastError();
  if (replacement) (void)replacement->Close(false);
  LpvStatusLine(sorted ? "Was sorted!\n"
                       : "Was not sorted! (should not happen unless just recorded...)\n");
  // Streamable in the work folder, then one replacement of the destination.
  const CError streamable = LpvMakeStreamable(progress, p.Base(), p.Step(), work.Text(), nullptr);
  if (streamable.IsError()) return streamable;
  if (!ReplaceWith(work, destination)) return CreatingFailed(destination);
  p.Advance();
  if (!p.Report("Compressing...", 0)) return aborted;
  return CError();
}
