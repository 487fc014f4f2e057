/*
 * Plays recordings from a playlist, one open at a time, keeping picture and sound on a common time
 * and reporting changes to a status panel. PlaybackTick feeds the sound output, takes the sound
 * clock over into the picture clock while playback runs, and steps to another file at either end.
 * It has to run before DrawPlayback, which draws at the time the tick left in pictureClock. A
 * recording that is still arriving can put playback into waiting, where the picture clock stands
 * until enough data lies ahead. Status changes gather as bits in pendingStatus until FlushStatus
 * sends them.
 */
#include "superpreview/playback/lpreviewplayback.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "superpreview/playback/ldroppedfiles.h"
#include "system/sysclock.h"

std::unique_ptr<plat::SoundDevice> LPlaybackHost::MakeSoundDevice() {
  return plat::MakeSdlSoundDevice();
}

void LPlaybackHost::SleepTick() {
  SleepTicks(1);
}

LPreviewPlayback::LPreviewPlayback(LPlaybackHost &host) noexcept : host_(host) {}

LPreviewPlayback::~LPreviewPlayback() {
  // The decoder reads from the stream, so the sound ends before the stream is closed.
  StopAudio();
  (void)stream.Close(true);
}

// ---- Playlist and files
// ---------------------------------------------------------------------------

LPreviewPlayback::OpenResult LPreviewPlayback::OpenOnce(int32_t index, bool fromEnd,
                                                        int32_t *bytesNeeded, bool complete) {
  const int32_t count = playlist.Count();
  if (count <= 0) return OpenResult::kQuiet;
  // The index wraps at both ends: with 3 entries, -1 opens entry 2 and 3 opens entry 0.
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  // Set before the open is tried, because ReportOpenFailure takes the entry to remove and its name
  // from here.
  currentIndex = index;
  currentName = playlist[index].name;
  currentData = playlist[index].data;
  currentTag = playlist[index].tag;
  opened = true;
  // The picture cache compares index entries only, and an equal entry in another file can stand
  // for another picture.
  ForgetShownPictures();
  if (!currentData.IsEmpty()) {
    if (!stream.OpenFromMemory(currentData, currentTag, bytesNeeded, complete)) {
      // Too little data so far is no failure: the entry stays in the playlist and nothing is
      // reported.
      if (!complete || (bytesNeeded && *bytesNeeded > 0)) return OpenResult::kQuiet;
      return OpenResult::kBroken;
    }
  } else if (!stream.Open(currentName.Text())) {
    return OpenResult::kBroken;
  }
  openComplete_ = complete;
  availableFraction = stream.availableFraction;
  RequestStatus(0x08);
  RequestStatus(0x04);
  int64_t start = stream.firstTime;
  // Coming from the following file, playback starts one second before the end, or at the first
  // time if the recording is shorter than that.
  if (fromEnd) start = std::max(stream.lastTime - 1000000, stream.firstTime);
  // Playback of an arriving recording starts out waiting; PlaybackTick lets the clock run once
  // enough data is there.
  if (!complete) {
    waiting = true;
    waitingPosition = start;
  }
  pictureClock.Set(start, Running() ? 0x10000 : 0, Now());
  if (stream.soundLength > 0) {
    if (!StartAudio(start, paused, complete)) StopAudio();
  } else {
    StopAudio();
  }
  host_.ReloadRecordingBitmaps();
  // Set a second time so that the time spent starting the sound and loading the bitmaps does not
  // count as played.
  pictureClock.Set(start, Running() ? 0x10000 : 0, Now());
  host_.UpdateTitle();
  host_.RedrawNow();
  host_.ApplyRecordingParameters(stream.userData[0]);
  FlushStatus();
  return OpenResult::kOpened;
}

// False means that the requested entry did not open. After a broken one, ReportOpenFailure may
// still have opened another entry, so callers that need to know look at HasRecording.
bool LPreviewPlayback::OpenLpv(int32_t index, bool fromEnd, bool report, int32_t *bytesNeeded,
                               bool complete) {
  switch (OpenOnce(index, fromEnd, bytesNeeded, complete)) {
    case OpenResult::kOpened:
      return true;
    case OpenResult::kQuiet:
      return false;
    case OpenResult::kBroken:
      ReportOpenFailure(fromEnd, report);
      return false;
  }
  return false;
}

void LPreviewPlayback::ReportOpenFailure(bool backward, bool report) {
  // A loop, not a recursion: a long chain of broken recordings is removed one by one with at most
  // one message, until one opens or the playlist is empty.
  for (;;) {
    // Error, index and name are copied first because ClosePlayback closes the stream and resets
    // the other two.
    const CError error = stream.GetLastError();
    const int32_t index = currentIndex;
    const XAString name = currentName;
    ClosePlayback();
    if (index >= 0 && index < playlist.Count()) (void)playlist.RemoveAt(playlist.ItorAt(index), 1);
    if (report) {
      XAString text = name;
      text.AppendText("\n\n");
      text.Append(error.GetErrorText());
      host_.ShowError("Cannot open the recording", text);
      report = false;
    }
    if (index < 0) return;
    // After the removal the following entry has moved to index, so going forward tries index again
    // and going backward index - 1. If entry 1 of 3 is broken, forward opens the former entry 2
    // and backward entry 0.
    if (OpenOnce(backward ? index - 1 : index, backward, nullptr, true) != OpenResult::kBroken)
      return;
  }
}

// Returns to the state without a recording but leaves the playlist alone. Callers that still need
// currentIndex must copy it before the call.
void LPreviewPlayback::ClosePlayback() {
  StopAudio();
  host_.DeleteRecordingBitmaps();
  (void)stream.Close(true);
  ForgetShownPictures();
  pictureClock.Reset();
  waiting = false;
  opened = false;
  currentIndex = -1;
  currentName = XAString();
  currentData = XAString();
  currentTag = -1;
  positionFraction = 0.0f;
  availableFraction = 0.0f;
  host_.ApplyRecordingParameters(XAString());
  host_.UpdateTitle();
  RequestStatus(0x08);
  RequestStatus(0x04);
}

void LPreviewPlayback::ClearPlaylist() {
  ClosePlayback();
  (void)playlist.SetSize(0);
  // Requested again because ClosePlayback's request may already have been sent with the old file
  // count.
  RequestStatus(0x08);
}

// Removes the current entry and opens the one that moves into its place, or entry 0 when the last
// was removed. With an empty playlist nothing opens.
void LPreviewPlayback::CloseCurrentFile() {
  const int32_t index = currentIndex;
  ClosePlayback();
  if (index >= 0 && index < playlist.Count()) {
    (void)playlist.RemoveAt(playlist.ItorAt(index), 1);
    (void)OpenLpv(index, false, true, nullptr, true);
  }
  host_.Invalidate();
}

// An entry with data plays from memory and its name is only a label; without data the name is the
// path to open, with a desktop link replaced by its target.
bool LPreviewPlayback::AppendToPlaylist(const XAString &name, const XAString &data, int32_t tag) {
  if (!host_.WindowExists()) return false;
  LPlaylistEntry entry{name, data, tag};
  if (data.IsEmpty()) {
    XAString target;
    if (ResolveDesktopLink(name, target)) entry.name = target;
  } else if (name.IsEmpty()) {
    entry.name = "<lpv>";
  }
  return !entry.name.IsEmpty() && playlist.Add(entry);
}

bool LPreviewPlayback::AddToPlaylist(const XAString &name, const XAString &data, int32_t tag,
                                     int32_t *bytesNeeded, bool complete) {
  if (!AppendToPlaylist(name, data, tag)) return false;
  // With nothing current, entry 0 is opened, which is the new one only if the playlist was empty.
  // Otherwise the current recording plays on, and bytesNeeded and complete are not used.
  if (currentIndex < 0) return OpenLpv(0, false, true, bytesNeeded, complete);
  host_.UpdateTitle();
  return true;
}

// The wrap in OpenOnce makes a playlist with one entry open that same entry again.
bool LPreviewPlayback::StepFile(bool forward, bool fromEnd) {
  return OpenLpv(currentIndex + (forward ? 1 : -1), fromEnd, true, nullptr, true);
}

// With nothing open currentIndex is -1, so this asks for -2, which wraps to the last entry;
// NextFile asks for 0, the first.
bool LPreviewPlayback::PreviousFile() {
  (void)OpenLpv(currentIndex - 1, false, true, nullptr, true);
  return Play();
}

bool LPreviewPlayback::NextFile() {
  (void)OpenLpv(currentIndex + 1, false, true, nullptr, true);
  return Play();
}

// ---- Transport
// ------------------------------------------------------------------------------------

bool LPreviewPlayback::Pause() {
  if (!HasRecording()) return false;
  if (paused) return true;
  // The picture stops at the time the sound had reached. While waiting, the picture clock keeps
  // its own standing position.
  if (!waiting && soundClock.position >= 0) pictureClock = soundClock;
  const uint32_t now = Now();
  // Advance brings the position up to now while the old speed still holds; only then is the speed
  // set to 0.
  pictureClock.Advance(now);
  pictureClock.Set(pictureClock.position, 0, now);
  paused = true;
  (void)PauseAudio(pictureClock.position);
  return true;
}

bool LPreviewPlayback::Play() {
  if (!HasRecording()) return false;
  if (!paused) return true;
  paused = false;
  // While waiting the clock stays at speed 0, and PlaybackTick starts it when the data has
  // arrived.
  if (!waiting) pictureClock.Set(pictureClock.position, 0x10000, Now());
  (void)ResumeAudio(pictureClock.position);
  return true;
}

bool LPreviewPlayback::Stop() {
  if (!HasRecording()) return false;
  // Standing paused at the first time is what State reports as stopped.
  pictureClock.Set(stream.firstTime, 0, Now());
  paused = true;
  (void)PauseAudio(stream.firstTime);
  return true;
}

bool LPreviewPlayback::TogglePlayPause() {
  return paused ? Play() : Pause();
}

// Moves to a time, or by an offset from the current one. Without clamp the target may lie beyond
// either end, and CheckEnds then changes the file instead.
bool LPreviewPlayback::Seek(int64_t time, bool absolute, bool clamp) {
  if (!HasRecording() || !opened) return false;
  // Taken over before the target is computed, so that a relative step counts from the sound's
  // time.
  if (Running() && soundClock.position >= 0) pictureClock = soundClock;
  int64_t target = absolute ? time : pictureClock.Get(Now()) + time;
  if (clamp) {
    // In a recording that is still arriving, the last reachable time is one microsecond before
    // availableTime.
    if (stream.availableBytes > 0) target = std::min(target, stream.availableTime - 1);
    target = std::min(std::max(target, stream.firstTime), stream.lastTime);
  }
  // PlaybackTick resumes from waitingPosition, so without this the end of the wait would undo the
  // seek.
  if (waiting) waitingPosition = target;
  // Another file has been opened at its own start position, so the target no longer applies.
  if (CheckEnds(target)) return true;
  pictureClock.Set(target, Running() ? 0x10000 : 0, Now());
  (void)SeekAudio(target, false, false);
  host_.RedrawNow();
  FlushStatus();
  return true;
}

bool LPreviewPlayback::SeekToFraction(float x) {
  const int64_t span = stream.lastTime - stream.firstTime;
  return SeekAbsolute(stream.firstTime + static_cast<int64_t>(static_cast<double>(span) * x));
}

bool LPreviewPlayback::Step(int flags) {
  const int64_t first = stream.firstTime, last = stream.lastTime;
  if (flags & 0x01) return SeekAbsolute(0);
  // The later of 5 s before the end and three quarters of the way: a 60 s recording goes to 55 s,
  // one of 8 s to 6 s rather than 3 s.
  if (flags & 0x02) return SeekAbsolute(std::max(last - 5000000, first + (last - first) * 3 / 4));
  // Steps are 2 s with 0x20, 10 ms with 0x40 and half a second otherwise; 0x20 wins if both are
  // set, and 0x08 turns the direction round.
  int64_t step = (flags & 0x20) ? 2000000 : (flags & 0x40) ? 10000 : 500000;
  if (flags & 0x08) step = -step;
  // Not clamped, so that stepping past an end leads to the neighbouring file.
  return Seek(step, false, false);
}

// Opens the neighbouring file when the position lies beyond an end by more than the margin. True
// means that a change was tried, not that a file opened, so callers must check for a recording
// again.
bool LPreviewPlayback::CheckEnds(int64_t position) {
  if (!HasRecording()) return false;
  int64_t margin = SoundOpen() ? 100000 : 10000;
  if (position < stream.firstTime - margin) {
    (void)StepFile(false, true);
    return true;
  }
  // The wider margin holds for the end only, since the start has been checked by now. With two
  // files and a last time of 60 s, the change comes at 61 s.
  if (playlist.Count() > 1) margin = 1000000;
  if (position >= stream.lastTime + margin) {
    // Set before StepFile, because opening the next file sends the status and has to carry the
    // switched-at-end mark with it.
    pendingStatus |= 0x10;
    (void)StepFile(true, false);
    return true;
  }
  return false;
}

// ---- Every paint
// ------------------------------------------------------------------------------------

void LPreviewPlayback::PlaybackTick() {
  if (!HasRecording()) {
    RequestStatus(0x04);
    return;
  }
  int64_t position = 0;
  // If the first pass changes the file, the second works out the position in the new one. It does
  // not check the ends again, so one tick changes the file at most once.
  for (int pass = 0; pass < 2; ++pass) {
    // The change may have ended with no recording open.
    if (pass == 1 && !HasRecording()) {
      RequestStatus(0x04);
      return;
    }
    // Pumping comes first because it also refreshes soundClock, which the next line takes over.
    PumpAudio();
    if (Running() && soundClock.position >= 0) pictureClock = soundClock;
    pictureClock.Advance(Now());
    position = pictureClock.position;
    // A recording opened as still arriving waits for its data. One whose data turned out to be
    // all there (nothing missing) plays as a complete one, so it can never stand still at -1.
    if (!openComplete_ && stream.availableBytes > 0) {
      const int64_t limit = stream.availableTime - 1;
      // Playback has caught up with the arriving data: the clock stands at the last available time
      // and the sound is moved there.
      if (position > limit) {
        waiting = true;
        waitingPosition = limit;
        pictureClock.Set(limit, 0, Now());
        (void)SeekAudio(limit, true, false);
      } else if (waiting) {
        // Waiting goes on until 10 s lie ahead, so that playback does not halt again at once:
        // waiting at 20 s ends when the limit reaches 30 s.
        if (limit - waitingPosition < 10000000) {
          pictureClock.Set(waitingPosition, 0, Now());
        } else {
          waiting = false;
          if (!paused) pictureClock.Set(waitingPosition, 0x10000, Now());
          (void)SeekAudio(waitingPosition, true, false);
        }
      }
    } else if (waiting) {
      waiting = false;
      // A paused recording leaves the wait with its clock still standing; Play starts it later.
      if (!paused) pictureClock.Set(waitingPosition, 0x10000, Now());
      (void)SeekAudio(waitingPosition, false, false);
    }
    if (pass == 0 && CheckEnds(position)) {
      positionFraction = 0.0f;
      continue;
    }
    break;
  }
  const int64_t first = stream.firstTime, last = stream.lastTime;
  if (position <= first) {
    positionFraction = 0.0f;
  } else if (position >= last) {
    positionFraction = 1.0f;
  } else {
    // Reached only with first < position < last, so the divisor is above 0 even though a recording
    // may have equal first and last times.
    positionFraction = static_cast<float>(static_cast<double>(position - first) /
                                          static_cast<double>(last - first));
  }
  RequestStatus(0x04);
}

void LPreviewPlayback::DrawPlayback() {
  if (!HasRecording()) return;
  host_.DrawRecordingBitmaps();
  // Read once, so that the pictures of all channels belong to the same time.
  const int64_t t = pictureClock.position;
  for (int32_t i = 0; i < stream.indexChannelCount; ++i) {
    const LLaserPreviewImage *picture = PictureAt(i, t);
    if (!picture) continue;
    const int32_t owner = stream.indexChannelOwner[i];
    const LLaserPreviewChannelParams *block = nullptr;
    // An owner outside the channel range leaves block null, and the picture is drawn without
    // parameters.
    if (owner >= 0 && owner < LLaserPreviewStream::kChannels)
      block = stream.channelParams[owner].Get();
    host_.RenderFrame(*picture, block);
  }
  // Checked after the loop because this closes the stream that the loop reads from; the broken
  // entry is then removed and another one tried.
  if (stream.GetLastError().IsError()) ReportOpenFailure(false, true);
}

// Gives the channel's picture at a time, or null if there is none, it cannot be read or memory
// runs out. The picture belongs to the cache and changes with the channel's next read.
const LLaserPreviewImage *LPreviewPlayback::PictureAt(int32_t channel, int64_t time) {
  if (channel < 0 || channel >= LLaserPreviewStream::kChannels) return nullptr;
  LpvIndexEntry entry;
  if (!stream.FindImageAt(channel, time, entry)) return nullptr;
  if (!shown_) shown_.reset(new (std::nothrow) ShownPicture[LLaserPreviewStream::kChannels]);
  if (!shown_) return nullptr;
  ShownPicture &shown = shown_[channel];
  if (!shown.image) shown.image.reset(new (std::nothrow) LLaserPreviewImage());
  if (!shown.image) return nullptr;
  // The same index entry as last time means the picture read before still holds, so repeated
  // paints do not read it again.
  if (shown.valid && shown.entry.position == entry.position && shown.entry.value == entry.value)
    return shown.image.get();
  shown.valid = stream.ReadImageAt(&entry, *shown.image);
  // Stored after a failed read too, but valid is then false, so the next call tries again.
  shown.entry = entry;
  return shown.valid ? shown.image.get() : nullptr;
}

// Only the marks are cleared; the image objects stay for the next file.
void LPreviewPlayback::ForgetShownPictures() noexcept {
  if (!shown_) return;
  for (int32_t i = 0; i < LLaserPreviewStream::kChannels; ++i) shown_[i].valid = false;
}

void LPreviewPlayback::AppendInfoLines(XAString &text, bool timecode) {
  const int64_t t = pictureClock.position;
  if (timecode) {
    if (!text.IsEmpty()) text.AppendText("\r");
    const XAString title = currentName.GetFileTitle();
    // One count is 40000 microseconds, 25 to the second, so 2 s gives 50.
    text.Append(XAString::Format("%l %s", FormatTimecode(static_cast<int32_t>(t / 40000)), 11,
                                 title.Text()));
    if (playlist.Count() > 1)
      text.Append(XAString::Format(" (%d of %d)", currentIndex + 1, playlist.Count()));
  }
  if (paused) {
    text.AppendText(" PAUSED");
  } else if (muted) {
    text.AppendText(" MUTED");
  }
  if (showSoundInfo && decoder.IsOpen()) {
    if (!text.IsEmpty()) text.AppendText("\r");
    text.Append(XAString::Format("%d %s %d Kbit", decoder.rate,
                                 decoder.channels < 2 ? "Mono" : "Stereo",
                                 decoder.averageBitrate / 1000));
  }
  if (showDataStatistics) {
    text.Append(XAString::Format("  %k", stream.ReadPosition()));
    if (SoundOpen()) {
      // What the output has accepted but not yet played.
      const int64_t buffered = output_->WrittenTotal() - output_->PlayedTotal();
      text.Append(XAString::Format(" %k", static_cast<int>(static_cast<uint32_t>(buffered))));
    }
  }
}

// Waiting for data still counts as playing, since only paused is asked.
int LPreviewPlayback::State() const noexcept {
  if (!HasRecording()) return kPlaybackNone;
  if (!paused) return kPlaybackPlaying;
  return pictureClock.position <= stream.firstTime ? kPlaybackStopped : kPlaybackPaused;
}

void LPreviewPlayback::RequestStatus(int32_t bits) {
  pendingStatus |= bits;
  // While the timer runs the bits stay collected for a later FlushStatus; without it they are sent
  // at once.
  if (pendingStatus != 0 && !host_.TimerRunning()) FlushStatus();
}

void LPreviewPlayback::FlushStatus() {
  const int32_t bits = pendingStatus;
  // Cleared before the calls, so that a request made by the panel during them is not lost. Without
  // a panel the bits are dropped.
  pendingStatus = 0;
  if (!status_) return;
  if (bits & 0x01) status_->SetTitle(host_.Title());
  if (bits & 0x02) status_->SetMuteState(muted);
  if (bits & 0x18) status_->SetFileIndex(currentIndex, playlist.Count(), (bits & 0x10) != 0);
  if (bits & 0x04) {
    status_->SetState(State(), playlist.Count() > 1, opened);
    if (HasRecording()) status_->SetPosition(positionFraction, availableFraction);
  }
}

// ---- Sound
// ----------------------------------------------------------------------------------------

int64_t LPreviewPlayback::FrameOfTime(int64_t time) const noexcept {
  const int64_t rate = output_ ? output_->Rate() : 0;
  // Multiplies before dividing to keep the fraction: half a second after audioBase at 44100 Hz is
  // frame 22050.
  return (time - audioBase) * rate / 1000000;
}

int64_t LPreviewPlayback::TimeOfFrame(int64_t frame) const noexcept {
  // The rate of 1 avoids a division by zero when there is no output.
  const int64_t rate = output_ && output_->Rate() > 0 ? output_->Rate() : 1;
  // The division truncates, so a frame may not survive the way there and back: frame 1 at 44100 Hz
  // is 22 microseconds, which FrameOfTime turns into 0.
  return audioBase + frame * 1000000 / rate;
}

bool LPreviewPlayback::StartAudio(int64_t start, bool pausedAtStart, bool complete) {
  StopAudio();
  // Has to follow StopAudio, which sets it back to true.
  clampToLength = complete;
  if (!decoder.Reopen(&stream)) return false;
  output_.reset(new (std::nothrow) LW32DSnd(host_.MakeSoundDevice()));
  if (!output_ || !output_->Open(decoder.rate, decoder.channels, 16) ||
      !output_->CreateBuffer(decoder.rate, decoder.channels, 16, 0) || !output_->Start(true)) {
    StopAudio();
    return false;
  }
  // Set before the seek below, which leaves the sound clock standing or running according to it.
  audioPaused = pausedAtStart;
  // A chunk holds a fifth of a second, 8820 blocks at 44100 Hz, but no more than kChunkBytes.
  chunkSize = static_cast<int32_t>(
      std::min<int64_t>(int64_t{decoder.rate / 5} * output_->BlockSize(), kChunkBytes));
  if (start >= 0) (void)SeekAudio(start, false, false);
  return true;
}

void LPreviewPlayback::StopAudio() {
  if (output_) output_->Close();
  output_.reset();
  decoder.Close();
  decoderPosition = 0;
  clampToLength = true;
  chunkFill_ = chunkUsed_ = chunkSize = 0;
  soundClock.Reset();
  audioBase = kAudioBase;
  audioPaused = false;
}

// Fills the buffer with sound or silence and returns the bytes provided, which may be fewer than
// length. decoderPosition counts frames and is negative during silence before the sound's start.
int32_t LPreviewPlayback::DecodeInto(uint8_t *buffer, int32_t length) {
  const int32_t bytesPerFrame = std::max(1, decoder.bytesPerFrame);
  if (decoderPosition < 0) {
    // At -100 with 4 bytes per frame, this gives 400 zero bytes and reaches position 0; the next
    // call decodes.
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>(length, -decoderPosition * bytesPerFrame));
    std::memset(buffer, 0, static_cast<size_t>(n));
    decoderPosition += n / bytesPerFrame;
    return n;
  }
  int32_t n = decoder.Read(buffer, length, nullptr);
  if (n <= 0) {  // the sound's end (or a read failure) plays silence
    std::memset(buffer, 0, static_cast<size_t>(length));
    n = length;
  }
  decoderPosition += n / bytesPerFrame;
  return n;
}

// Offers chunks to the output until it takes no more or about one chunk has gone out, then reads
// the sound clock from what was played.
void LPreviewPlayback::PumpAudio() {
  if (!SoundOpen()) return;
  int64_t total = 0;
  for (;;) {
    if (chunkFill_ == 0) {
      chunkUsed_ = 0;
      int32_t n = 0;
      // Silence is sent without moving the decoder, so whoever ends a pause, a wait or mute has to
      // call SeekAudio to put it back in step.
      if (!audioPaused && !waiting && !muted) n = DecodeInto(chunk_, chunkSize);
      if (n <= 0) {
        std::memset(chunk_, 0, static_cast<size_t>(chunkSize));
        n = chunkSize;
      }
      chunkFill_ = n;
    }
    const int32_t offered = chunkFill_ - chunkUsed_;
    const int32_t w = output_->Write(chunk_ + chunkUsed_, offered);
    if (w <= 0) break;
    chunkUsed_ += w;
    if (chunkUsed_ >= chunkFill_) chunkFill_ = 0;
    total += w;
    // A short write means the output is full; chunkUsed_ keeps the rest for the next call.
    if (w < offered || total >= chunkSize) break;
  }
  int64_t played = 0;
  // While paused the sound clock keeps the value that PauseAudio or SeekAudio gave it.
  if (!audioPaused && output_->GetPositions(&played, nullptr))
    soundClock.Set(TimeOfFrame(played / output_->FrameSize()), 0x10000, Now());
}

// Moves the decoder to frame; target is the frame the output expects, and differs from it when
// silence has to come first.
bool LPreviewPlayback::DecoderSeekFrom(int64_t frame, int64_t target) {
  if (clampToLength) frame = std::min(frame, decoder.pcmLength);
  if (decoder.SeekPcm(frame)) {
    decoderPosition = frame;
    return true;
  }
  // After a failed seek the decoder is opened anew, which puts it at frame 0, and the seek is
  // tried once more.
  decoderPosition = 0;
  if (!decoder.Reopen(&stream)) return false;
  frame = std::min(frame, decoder.pcmLength);
  if (frame == 0) return true;
  // If this fails too, the decoder stays at 0: for target 1000 at 4 bytes per frame, the output is
  // offset by -4000.
  if (decoder.SeekPcm(frame)) {
    decoderPosition = frame;
    return true;
  }
  // The output's totals follow where the decoder really is.
  if (output_) output_->AddOffset((decoderPosition - target) * decoder.bytesPerFrame);
  return false;
}

// A negative frame puts the decoder at 0 and lets DecodeInto send silence first: -4410 at 44100 Hz
// is a tenth of a second.
bool LPreviewPlayback::DecoderSeek(int64_t frame) {
  if (frame >= 0) return DecoderSeekFrom(frame, frame);
  if (!DecoderSeekFrom(0, frame)) return false;
  decoderPosition = frame;  // silence comes first
  return true;
}

bool LPreviewPlayback::SeekAudio(int64_t time, bool hard, bool clear) {
  if (!SoundOpen()) return false;
  const int32_t frameSize = output_->FrameSize();
  // A negative time means the place being played now, which is how SetMute refills the output
  // without moving.
  const int64_t s = time >= 0 ? FrameOfTime(time) : output_->PlayedTotal() / frameSize;
  // Computed back from the frame, so that the loop below compares two times rounded alike.
  const int64_t t = TimeOfFrame(s);
  if (!output_->Seek(s * frameSize, hard, clear)) return false;
  (void)DecoderSeek(output_->WrittenTotal() / frameSize);
  // The rest of the old chunk belongs to the position before the seek.
  chunkFill_ = chunkUsed_ = 0;
  // Waits until the output reports the target, but for at most 100 ticks, so an output that stands
  // still cannot hold the caller forever.
  for (int i = 0; s >= 0 && i < 100; ++i) {
    int64_t played = 0;
    if (!output_->GetPositions(&played, nullptr) || TimeOfFrame(played / frameSize) >= t) break;
    host_.SleepTick();
  }
  if (!muted && !hard) {
    // PumpAudio sends silence while audioPaused is set, so the flag is lifted for one call to fill
    // the output with decoded sound.
    const bool saved = audioPaused;
    audioPaused = false;
    PumpAudio();
    audioPaused = saved;
  }
  // Comes last because the pump above may have set the clock running.
  if (audioPaused) soundClock.Set(t, 0, Now());
  return true;
}

// Does nothing if already paused, even for another time; ResumeAudio brings the position to
// continue from.
bool LPreviewPlayback::PauseAudio(int64_t time) {
  if (!SoundOpen()) return false;
  if (!audioPaused) {
    soundClock.Set(time, 0, Now());
    // Set before the seek, so that SeekAudio leaves the sound clock standing.
    audioPaused = true;
    (void)SeekAudio(time, true, false);
  }
  return true;
}

bool LPreviewPlayback::ResumeAudio(int64_t time) {
  if (!SoundOpen()) return false;
  if (audioPaused) {
    // Cleared before the seek, or SeekAudio would set the sound clock to speed 0 again.
    audioPaused = false;
    (void)SeekAudio(time, false, false);
  }
  return true;
}

// The decoder stands still during mute. Turning it off seeks to the place being played, so the
// sound returns in step with the picture.
bool LPreviewPlayback::SetMute(bool on) {
  if (on != muted) {
    muted = on;
    RequestStatus(0x02);
    (void)SeekAudio(-1, on, false);
  }
  return true;
}
