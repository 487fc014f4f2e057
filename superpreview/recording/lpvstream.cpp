/*
 * Reads and writes a recording: a plain header, then a container with two header blocks, the image
 * and sound records and an index of where they lie. Opening reads the header blocks and the whole
 * index, and a record is fetched when a caller asks for a time or a sound offset. Writing appends
 * records while the index grows in memory; finishing puts the index behind them and goes back to
 * fill in the header blocks. Both directions share the container's one position, so the calls that
 * move it hold the stream's lock, which has to nest because locked methods call one another.
 */
#include "superpreview/recording/lpvstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "superpreview/recording/lpvstatus.h"
#include "system/larchivecrypt.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"
#include "system/lbitarchive.h"
#include "system/sysclock.h"

namespace {

// Block A holds the index position in 4 bytes and the first and last time in 8 bytes each: 4 + 8 +
// 8 = 20.
constexpr int32_t kBlockASize = 20;
constexpr int32_t kMaxUserData = 16 * 1024 * 1024;

}  // namespace

// ---- Frame index --------------------------------------------------------------------------------

bool LpvFrameIndex::Remove(int32_t entry) noexcept {
  const int32_t n = entries.Count();
  if (entry < 0 || entry >= n) return false;
  // Shifting the later entries down keeps their order, which the bisection in Find depends on.
  for (int32_t i = entry; i + 1 < n; ++i) entries[i] = entries[i + 1];
  (void)entries.SetSize(n - 1);
  // The cursor goes to the new last entry. When the only entry was removed this is -1, which Find
  // takes as having no cursor.
  cursor_ = n - 2;
  return true;
}

bool LpvFrameIndex::Append(int32_t position, int64_t value) noexcept {
  const int32_t n = entries.Count();
  if (!entries.SetSize(n + 1)) return false;
  entries[n] = LpvIndexEntry{position, value};
  return true;
}

// Gives the last entry whose key is not above the wanted one, or -1 when the list is empty or
// starts later. With values 0, 40 and 80, a key of 79 gives entry 1 and a key of 80 entry 2. The
// keys must not fall along the list. The answer stays in cursor_ as the starting point of the next
// search, so even a lookup changes the object.
int32_t LpvFrameIndex::Find(int64_t key, bool byPosition) noexcept {
  const int32_t n = entries.Count();
  if (n == 0) return -1;
  auto keyOf = [&](int32_t i) { return byPosition ? entries[i].position : entries[i].value; };
  if (cursor_ >= 0 && cursor_ < n) {
    // Playback moves slowly: a few steps from the last answer usually find the next one.
    if (keyOf(cursor_) <= key) {
      for (int step = 0; step < 4; ++step) {
        if (cursor_ == n - 1 || keyOf(cursor_ + 1) > key) return cursor_;
        ++cursor_;
      }
    } else {
      for (int step = 0; step < 4; ++step) {
        // The key lies before the first entry, so there is nothing to give.
        if (cursor_ == 0) return -1;
        --cursor_;
        if (keyOf(cursor_) <= key) return cursor_;
      }
    }
  }
  // The nearby steps found nothing, or there was no usable cursor: bisect the whole list. An entry
  // is the answer when its key fits and the next one's does not.
  int32_t low = 0, high = n - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    if (keyOf(mid) <= key) {
      if (mid == n - 1 || keyOf(mid + 1) > key) return cursor_ = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

// ---- Life cycle ---------------------------------------------------------------------------------

LLaserPreviewStream::LLaserPreviewStream() noexcept {
  ResetMembers();
}

// Closing without abandoning gives a recording that is still being written its index, even if
// nobody called Close.
LLaserPreviewStream::~LLaserPreviewStream() {
  (void)Close(false);
}

// Returns the members to the state of a new stream. error_ is left alone on purpose, so that the
// reason for a failure can still be asked for after Close has run.
void LLaserPreviewStream::ResetMembers() noexcept {
  fileName = XAString();
  firstTime = lastTime = 0;
  blockAPosition = blockBPosition = headerEnd = indexPosition = indexEnd = 0;
  dataStart = dataEnd = fileEnd = 0;
  availableBytes = 0;
  availableTime = 0;
  availableFraction = 0.0f;
  for (int32_t c = 0; c < kChannels; ++c) {
    channelParams[c].Reset();
    channelParamsPresent[c].Reset();
    index[c].Reset();
    endsEmpty[c] = true;
    // -1 means that no index channel has been assigned; AddImage assigns one with the first image
    // that has words.
    indexChannelOwner[c] = -1;
    for (int32_t s = 0; s < kChannels; ++s) {
      indexChannelMap_[c][s] = -1;
      lastSequenceA_[c][s] = lastSequenceB_[c][s] = 0;
    }
  }
  codec.Reset();
  indexChannelCount = 0;
  soundIndex.Reset();
  soundLength = soundReadPosition = soundChunkOffset = 0;
  soundChunk = XAString();
  for (LLaserPreviewBitmap &b : bitmaps) b.Reset();
  bitmapCount = 0;
  flagWord = 0;
  for (XAString &u : userData) u = XAString();
  imageCount = 0;
  lostA = lostB = 0;
  created = false;
  writing_ = false;
  tooLarge_ = false;
  startTime_ = kStartTime;
  lastImageTime_ = 0;
  lastProgressTick_ = 0;
  clockTime_ = 0;
  timesFixed_ = false;
}

// While a container exists its error is the stream's error. Once Close has dropped the container,
// error_ holds the copy taken there.
CError &LLaserPreviewStream::Error() noexcept {
  return container_ ? container_->GetError() : error_;
}

CError LLaserPreviewStream::GetLastError() {
  LMutexGuard guard(lock_);
  return Error();
}

int32_t LLaserPreviewStream::ReadPosition() {
  LMutexGuard guard(lock_);
  return container_ ? container_->GetPosition() : 0;
}

bool LLaserPreviewStream::Writing() const noexcept {
  return container_ && writing_;
}

// Bytes between the container's position and its end. Counts read from the file are held against
// this before they are believed.
int32_t LLaserPreviewStream::Remaining() {
  return container_ ? std::max(0, container_->GetSize() - container_->GetPosition()) : 0;
}

// Completes a recording being written unless it is abandoned, then releases the container and its
// source and resets the stream. The result is false when finishing or closing failed or an error
// was pending, and finishedRecording is filled only on success, for a file made by Create.
bool LLaserPreviewStream::Close(bool abandon, XAString *finishedRecording) {
  LMutexGuard guard(lock_);
  bool ok = true;
  // Taken now, together with the name, because ResetMembers clears the members they come from.
  const bool finished = !abandon && Writing() && created && !fileName.IsEmpty();
  const XAString name = fileName;
  if (container_) {
    // indexPosition stays 0 from WriteHeader until the recording is finished, so a recording that
    // already has its index does not get a second one.
    if (!abandon && Writing() && indexPosition == 0) ok = FinishRecording(finished);
    if (container_->IsAttached() && !container_->Close(false)) ok = false;
    // The error is copied before the container goes. The size message is added only when nothing
    // else went wrong; it makes Close return false although the index of the records that did fit
    // has been written.
    error_ = container_->GetError();
    if (tooLarge_ && !error_.IsError()) error_.SetError("Recording too large!");
  }
  // Released from the user to the used: the container works on the file or memory archive, and the
  // memory archive reads from memoryData_.
  container_.reset();
  file_.reset();
  memory_.reset();
  memoryData_ = XAString();
  ResetMembers();
  if (!ok || error_.IsError()) return false;
  if (finished && finishedRecording) *finishedRecording = name;
  return true;
}

// ---- Reading ------------------------------------------------------------------------------------

bool LLaserPreviewStream::Open(const char *name) {
  LMutexGuard guard(lock_);
  (void)Close(false);
  // Closing the previous stream may have left its error here.
  error_.Clear();
  file_ = std::make_unique<LArchiveFile>();
  if (!file_->Open(name, LArchiveFile::kModeRead)) {
    error_ = file_->GetError();
    file_.reset();
    return false;
  }
  // The file stays open after this, since records are read on demand. On failure Close carries the
  // container's error over to error_ before the container is dropped.
  if (!ReadHeaderAndIndex(*file_, name, nullptr, true)) {
    (void)Close(false);
    return false;
  }
  return true;
}

// Opens a recording from bytes that may be just its first part. A false result without an error,
// and with neededBytes above 0, asks the caller to try again with that many bytes. A negative
// length stands for the whole string, and a length beyond its end is cut to it.
bool LLaserPreviewStream::OpenFromMemory(const XAString &data, int length, int *neededBytes,
                                         bool clampEnd) {
  LMutexGuard guard(lock_);
  (void)Close(false);
  error_.Clear();
  const int n = length < 0 ? data.Length() : std::min(length, data.Length());
  memoryData_ = data;  // the archive reads from this copy, which lives as long as the stream
  memory_ = std::make_unique<LArchiveXString>(memoryData_.Text(), n, false);
  if (ReadHeaderAndIndex(*memory_, nullptr, neededBytes, clampEnd)) return true;
  (void)Close(false);
  // With fewer than 256 bytes even the header may be incomplete, so the error is dropped and the
  // caller is asked for 256 bytes, unless the header could be read and already gave a number.
  if (neededBytes && n < 256) {
    error_.Clear();
    if (*neededBytes == 0) *neededBytes = 256;
  }
  return false;
}

namespace {

// The file's version is the plain header's (and the container's, which its checksum guards): a
// version inside the payload that reads as newer than ours is damage, and saying "newer" would
// send the user looking for an update that does not exist.
void CallNewerPayloadDamaged(CError &error) {
  if (error.IsError() && error.Text().EqualsText("Cannot handle incompatible (newer) format!")) {
    error.Clear();
    error.SetError(kLpvDamagedText);
  }
}

}  // namespace

bool LLaserPreviewStream::ReadHeaderAndIndex(LArchiveBase &raw, const char *name, int *neededBytes,
                                             bool clampEnd) {
  const bool read = ReadHeaderAndIndexAs(raw, name, neededBytes, clampEnd);
  // An attached container means that the plain header was accepted, so a message about a newer
  // format now comes from the payload. Before that point the message stands as it is.
  if (!read && container_ && container_->IsAttached()) CallNewerPayloadDamaged(Error());
  return read;
}

// Checks the plain header, attaches the container behind it, reads blocks A and B, then jumps to
// the index and reads its sections until tag 0. With neededBytes set, data that ends too early is
// answered with a byte count and no error.
bool LLaserPreviewStream::ReadHeaderAndIndexAs(LArchiveBase &raw, const char *name,
                                               int *neededBytes, bool clampEnd) {
  if (neededBytes) *neededBytes = 0;
  // Made before the first byte is read, because failures in the plain header are reported through
  // its error too: Error() looks there as soon as a container exists.
  container_ = std::make_unique<LArchiveCrypt>();
  CError &error = container_->GetError();
  static const uint8_t kMagic[4] = {'L', 'P', 'V', 0};
  for (uint8_t m : kMagic) {
    if (raw.ReadU8() != m) {
      error.SetError("Invalid Lpv file!");
      return false;
    }
  }
  int32_t plainVersion = 0;
  if (!raw.ReadVersionEx(2, 0, plainVersion)) {
    error = raw.GetError();
    return false;
  }
  XAString reserved;
  raw.ReadAString(reserved, 1024);
  (void)raw.SkipCountedBlock();
  if (raw.IsError()) {
    error = raw.GetError();
    return false;
  }
  if (!container_->Attach(&raw, false)) return false;
  fileName = name ? name : "";
  LArchiveCrypt &c = *container_;
  blockAPosition = c.GetPosition();
  indexPosition = static_cast<int32_t>(c.ReadU32());
  firstTime = static_cast<int64_t>(c.ReadU64());
  lastTime = static_cast<int64_t>(c.ReadU64());
  // A plain version below 2 has block A alone. The layout members then keep the 0 from
  // ResetMembers, so the size checks against fileEnd pass and the recording counts as fully
  // present.
  if (plainVersion >= 2) {
    if (!c.ReadVersion(1, 0)) return false;
    blockBPosition = c.GetPosition();
    for (int32_t *p : {&headerEnd, &indexEnd, &dataStart, &dataEnd, &fileEnd})
      *p = static_cast<int32_t>(c.ReadU32());
  }
  if (c.IsError()) return false;
  const int32_t size = c.GetSize();
  // Positions are stored as unsigned 32-bit numbers; one of 2 GiB or more turns negative in the
  // conversion and is refused here.
  for (int32_t p : {indexPosition, headerEnd, indexEnd, dataStart, dataEnd, fileEnd}) {
    if (p < 0) {
      error.SetError("Invalid Lpv file!");
      return false;
    }
  }
  // A file is the whole recording: one shorter than its header gives was cut short (a copy or a
  // download that stopped), and would play its first part as if it were all. Bytes in memory may
  // still be arriving: what is there plays.
  if (name && size < fileEnd) {
    // The payload follows the container's header and ends with a whole block of 8 bytes.
    const int64_t declared = LArchiveCrypt::kRawPayloadOffset + (int64_t{fileEnd} + 7) / 8 * 8;
    // The stored payload is rounded up to whole blocks: a fileEnd of 100 gives (100 + 7) / 8 * 8 =
    // 104 bytes behind the container's header. The sum is made in 64 bits and capped for the
    // message.
    error.SetError(XAString::Format("The recording is cut short: the file holds %K of the %K "
                                    "bytes its header gives!",
                                    static_cast<int>(raw.GetSize()),
                                    static_cast<int>(std::min<int64_t>(declared, INT32_MAX)))
                       .Text());
    return false;
  }
  // Nothing can play before the index is complete, so a caller with partial data is asked for the
  // index end plus 256 bytes, capped where the sum would overflow. With the index in front of the
  // records this is a small part of the recording; with the index behind them it is nearly all of
  // it.
  if (size < fileEnd && size < indexEnd) {
    if (neededBytes) {
      *neededBytes = indexEnd > INT32_MAX - 256 ? INT32_MAX : indexEnd + 256;
      error.Clear();
      return false;
    }
    error.SetError("File too short!");
    return false;
  }
  if (indexPosition > size) {
    error.SetError("File too short!");
    return false;
  }
  (void)c.Seek(indexPosition);
  if (c.IsError()) return false;
  for (;;) {
    const int32_t tag = c.ReadCount();
    if (c.IsError()) return false;
    if (tag == 0) break;
    if (!ReadIndexSection(tag) || c.IsError()) return false;
    // The end tag 0 must still follow, so a section that uses up the last byte shows that the
    // index is cut off.
    if (Remaining() <= 0) {
      error.SetError("File too short!");
      return false;
    }
  }
  // Taken from where reading stopped, which also supplies the value for files without block B.
  indexEnd = c.GetPosition();
  UpdateAvailableRange(clampEnd);
  // With partial data, sound can start only when its first record is there whole. Otherwise the
  // caller is asked for the end of that record plus 256 bytes.
  if (soundLength > 0 && availableBytes > 0 && neededBytes && soundIndex.Count() > 0) {
    const int64_t end = SoundRecordEnd(0);
    if (availableBytes < end) {
      *neededBytes = static_cast<int>(std::min<int64_t>(end + 256, INT32_MAX));
      error.Clear();
      return false;
    }
  }
  return !c.IsError();
}

// Reads a count and that many entries: a 4-byte position, then either 4 bytes of milliseconds,
// scaled to microseconds, or 8 bytes of microseconds. On failure the list may be partly filled.
bool LLaserPreviewStream::ReadFrameIndex(LpvFrameIndex &into, bool milliseconds) {
  LArchiveCrypt &c = *container_;
  into.Reset();
  const int32_t n = c.ReadCount();
  const int32_t entryBytes = milliseconds ? 8 : 12;
  // The count is checked before memory is taken for it: with 1200 bytes left, 12-byte entries
  // allow a count of 100 at most, so a damaged count cannot ask for a huge block.
  if (n < 0 || n > Remaining() / entryBytes) {
    c.GetError().SetError("Invalid Lpv index!");
    return false;
  }
  if (!into.entries.SetSize(n)) {
    c.GetError().SetError("HArray: Out of memory!");
    return false;
  }
  const int32_t size = c.GetSize();
  // While data is still arriving, a position may lie beyond the bytes present, but not beyond the
  // end the header gives.
  const int32_t limit = std::max(size, fileEnd);
  for (int32_t i = 0; i < n; ++i) {
    LpvIndexEntry &e = into.entries[i];
    e.position = static_cast<int32_t>(c.ReadU32());
    e.value = milliseconds ? static_cast<int64_t>(static_cast<int32_t>(c.ReadU32())) * 1000
                           : static_cast<int64_t>(c.ReadU64());
    if (e.position < 0 || e.position > limit) {
      c.GetError().SetError("Invalid Lpv index!");
      return false;
    }
  }
  return !c.IsError();
}

// Reads the body of one index section, as WriteIndexTo lays it out. Sections carry no length, so
// one with a channel or slot out of range must still be read to its end before it is dropped;
// otherwise the next tag could not be found.
bool LLaserPreviewStream::ReadIndexSection(int32_t tag) {
  LArchiveCrypt &c = *container_;
  switch (tag) {
    case 1: {
      const int32_t length = c.ReadCount();
      if (length < 0) {
        c.GetError().SetError("Invalid Lpv index!");
        return false;
      }
      // The sound list shares the layout with 4-byte values, so it is read as if it were
      // milliseconds: an offset of 8192 arrives as 8192000 and is divided back below.
      if (!ReadFrameIndex(soundIndex, true)) return false;
      // Sound entries hold offsets, not milliseconds.
      for (LpvIndexEntry &e : soundIndex.entries) e.value = static_cast<int32_t>(e.value / 1000);
      soundLength = length;
      soundReadPosition = soundChunkOffset = 0;
      soundChunk = XAString();
      return true;
    }
    case 2:
    case 3:
    case 6:
    case 7: {
      const int32_t channel = c.ReadCount();
      const int32_t i = c.ReadCount();
      const bool ms = tag >= 6;
      if (channel < 0 || channel >= kChannels || i < 0 || i >= kChannels) {
        // Read into a throwaway list, just to move past it.
        LpvFrameIndex scratch;
        return ReadFrameIndex(scratch, ms);
      }
      if (!ReadFrameIndex(index[i], ms)) return false;
      // Tags 2 and 6 say that the channel's last entry is an empty frame, 3 and 7 that it is an
      // image. FinishRecording uses this to decide whether a closing frame is needed.
      endsEmpty[i] = tag == 2 || tag == 6;
      indexChannelOwner[i] = channel;
      indexChannelCount = std::max(indexChannelCount, i + 1);
      return true;
    }
    case 4: {
      const int32_t channel = c.ReadCount();
      const int32_t server = c.ReadCount();
      const int32_t sub = c.ReadCount();
      LLaserPreviewChannelParams record(false);
      if (!record.Read(c)) return false;
      if (channel < 0 || channel >= kChannels || server < 0 ||
          server >= LLaserPreviewChannelParams::kServers || sub < 0 ||
          sub >= LLaserPreviewChannelParams::kSubChannels)
        return true;
      // The channel's block is allocated with its first record and filled with defaults. If memory
      // runs out, the section has already been read, so the parameters are dropped and the rest of
      // the index still loads.
      if (!channelParams[channel]) {
        LLaserPreviewChannelParams *block =
            channelParams[channel].AllocArray(LLaserPreviewChannelParams::kRecords);
        if (!block) return true;
        for (int32_t k = 0; k < LLaserPreviewChannelParams::kRecords; ++k)
          block[k].SetDefaults(true);
      }
      if (!channelParamsPresent[channel]) {
        uint8_t *present =
            channelParamsPresent[channel].AllocArray(LLaserPreviewChannelParams::kRecords);
        if (!present) {
          channelParams[channel].Reset();
          return true;
        }
        std::memset(present, 0, LLaserPreviewChannelParams::kRecords);
      }
      (void)SetRecord(channelParams[channel].Get(), server, sub, record);
      // Only records found in the file are flagged, at server * kSubChannels + sub. WriteIndexTo
      // writes flagged records and turns the number back into the pair.
      channelParamsPresent[channel].Get()[server * LLaserPreviewChannelParams::kSubChannels + sub] =
          1;
      return true;
    }
    case 5:
      return codec.Read(c);
    case 8: {
      const int32_t slot = c.ReadCount();
      LLaserPreviewBitmap bitmap;
      if (!bitmap.Read(c)) return false;
      if (slot >= 0 && slot < 4) {
        bitmaps[slot] = bitmap;
        bitmapCount = std::max(bitmapCount, slot + 1);
      }
      return true;
    }
    case 9:
      (void)c.ReadCount();
      (void)c.ReadCount();
      return true;
    case 16:
      flagWord = c.ReadU32();
      return true;
    case 32: {
      const int32_t slot = c.ReadCount();
      XAString text;
      c.ReadAString(text, kMaxUserData);
      if (slot >= 0 && slot < 4) userData[slot] = text;
      return true;
    }
    default:
      // A section this release does not know, in a file whose header gives our version: what
      // follows cannot be found, and the file says why it is refused.
      c.GetError().SetError(kLpvDamagedText);
      return false;
  }
}

// Works out how much can play when only the first part of the data is present. For each image
// channel it takes the time of the last frame that starts within the data, and the earliest of
// these becomes the limit. If one channel reaches 8 seconds and another 5, availableTime is 5
// seconds, so both can be shown up to there.
void LLaserPreviewStream::UpdateAvailableRange(bool clampEnd) {
  const int32_t size = container_->GetSize();
  if (size >= fileEnd) {
    // Zero stands for no limit here: FindImageAt and ReadSound apply theirs only to values above
    // 0.
    availableBytes = 0;
    availableTime = 0;
    availableFraction = 1.0f;
    return;
  }
  int64_t t = std::numeric_limits<int64_t>::max();
  for (LpvFrameIndex &idx : index) {
    if (idx.Count() == 0) continue;
    int32_t e = idx.FindByPosition(size);
    // None of this channel's frames has arrived, so the limit is the time of its first one.
    if (e < 0) e = 0;
    t = std::min(t, idx.entries[e].value);
  }
  availableBytes = size;
  availableTime = t;
  if (t <= firstTime) {
    availableFraction = 0.0f;
  } else if (t >= lastTime) {
    availableFraction = 1.0f;
  } else {
    // Times come from the file: their differences are taken where they cannot overflow.
    availableFraction =
        static_cast<float>((static_cast<double>(t) - static_cast<double>(firstTime)) /
                           (static_cast<double>(lastTime) - static_cast<double>(firstTime)));
  }
  // On request the recording is presented as ending where the data does.
  if (clampEnd && lastTime > t) lastTime = t;
}

// Reckons the end of sound record e from the distance to the next offset, or to soundLength for
// the last record, plus 64 bytes of allowance for the record's tag and counts. Position 1000,
// offset 0 and a next offset of 8192 give 8192 + 1000 + 64 = 9256.
int32_t LLaserPreviewStream::SoundRecordEnd(int32_t e) const noexcept {
  const HArray<LpvIndexEntry> &s = soundIndex.entries;
  const int64_t next = e + 1 < s.Count() ? s[e + 1].value : soundLength;
  int64_t length = 0;
  int64_t end = 0;
  if (__builtin_sub_overflow(next, s[e].value, &length) ||
      __builtin_add_overflow(length, int64_t{s[e].position} + 64, &end)) {
    return length < 0 ? 0 : INT32_MAX;  // times from the file that no record can span
  }
  return static_cast<int32_t>(std::clamp<int64_t>(end, 0, INT32_MAX));
}

bool LLaserPreviewStream::GetImageAt(int i, int64_t time, LLaserPreviewImage &image) {
  LMutexGuard guard(lock_);
  LpvIndexEntry entry;
  // The lock is held over both steps, and the entry is a copy, so the index cannot change between
  // finding the frame and reading it.
  return FindImageAt(i, time, entry) && ReadImageAt(&entry, image);
}

// Finds the entry in force at a time, the last one at or before it, in index channel i. Times from
// availableTime on are refused, because the frame that starts there may not have arrived whole.
bool LLaserPreviewStream::FindImageAt(int i, int64_t time, LpvIndexEntry &entry) {
  LMutexGuard guard(lock_);
  if (i < 0 || i >= kChannels) return false;
  if (availableTime > 0 && time >= availableTime) return false;
  const int32_t e = index[i].FindByValue(time);
  if (e < 0) return false;
  entry = index[i].entries[e];
  return true;
}

bool LLaserPreviewStream::ReadImageAt(const LpvIndexEntry *entry, LLaserPreviewImage &image) {
  LMutexGuard guard(lock_);
  const bool read = ReadImageAs(entry, image);
  if (!read && container_) CallNewerPayloadDamaged(container_->GetError());
  return read;
}

// Reads the record an entry points to. Tag 2 holds plain words and tag 6 a coded image; another
// tag, such as 3 for an empty frame, leaves the count at 0 and still succeeds, so the caller gets
// an image with nothing in it.
bool LLaserPreviewStream::ReadImageAs(const LpvIndexEntry *entry, LLaserPreviewImage &image) {
  if (!entry || !container_) return false;
  LArchiveCrypt &c = *container_;
  if (entry->position < 0 || entry->position >= c.GetSize()) return false;
  (void)c.Seek(entry->position);
  if (c.IsError()) return false;
  image.count = 0;
  const int32_t tag = c.ReadCount();
  if (tag == 2) {
    const int32_t n = c.ReadCount();
    const int32_t keep = std::clamp(n, 0, LLaserPreviewImage::kMaxWords);
    if (n > 0 && n / 4 > Remaining()) {
      c.GetError().SetError("Invalid Lpv frame!");
      return false;
    }
    // Only the low 24 bits of a word are kept, the same ones AddImage writes.
    for (int32_t k = 0; k < keep; ++k) image.words[k] = c.ReadU32() & 0xFFFFFF;
    image.count = keep;
    if (n > keep) (void)c.Skip(4 * (n - keep), 4 * (n - keep));
  } else if (tag == 6) {
    LBitLArchive bits(&c);
    image.Decode(codec, bits);
  }
  return !c.IsError();
}

// Copies up to n bytes of sound from offset p and returns once the smaller of n and m has been
// copied. The last record read stays in soundChunk, so short reads in sequence do not fetch it
// again. With m = 1 and 3000 bytes left in that chunk, a request for 20000 returns 3000. The end
// of the sound gives what was copied, possibly 0; -1 means that a read failed before anything was
// copied.
int32_t LLaserPreviewStream::ReadSound(int32_t p, void *buffer, int32_t m, int32_t n) {
  LMutexGuard guard(lock_);
  auto *out = static_cast<uint8_t *>(buffer);
  int32_t copied = 0;
  for (;;) {
    const int32_t chunkLength = soundChunk.Length();
    if (chunkLength > 0 && p >= soundChunkOffset && p - soundChunkOffset < chunkLength) {
      const int32_t k = std::min(n - copied, chunkLength - (p - soundChunkOffset));
      std::memcpy(out + copied, soundChunk.Text() + (p - soundChunkOffset), static_cast<size_t>(k));
      p += k;
      copied += k;
      if (copied >= std::min(n, m)) return copied;
    }
    if (p >= soundLength || !container_) return copied;
    const int32_t e = soundIndex.FindByValue(p);
    if (e < 0) break;
    // A record that has not arrived whole is not an error; the caller gets what was copied so far.
    if (availableBytes > 0 && SoundRecordEnd(e) > availableBytes) return copied;
    LArchiveCrypt &c = *container_;
    const int32_t position = soundIndex.entries[e].position;
    if (position < 0 || position >= c.GetSize()) break;
    (void)c.Seek(position);
    const int32_t tag = c.ReadCount();
    const int32_t offset = c.ReadCount();
    const int32_t length = c.ReadCount();
    // The length comes from the file, so it is bounded by the bytes left and by 16 chunks before
    // it is used. AddSound writes at most one chunk per record.
    if (c.IsError() || tag != 1 || length < 0 || length > Remaining() ||
        length > 16 * kSoundChunk) {
      soundChunk = XAString();
      break;
    }
    soundChunkOffset = offset;
    soundChunk = c.ReadStringOfSize(length);
    // The record must really contain p. Without this test, a record whose offset disagrees with
    // the index would be read again and again in this loop.
    if (c.IsError() || p < offset || p - offset >= soundChunk.Length()) {
      if (c.IsError()) soundChunk = XAString();
      break;
    }
  }
  return copied > 0 ? copied : -1;
}

// Follows the manner of fread: the result counts items, while the read position moves by bytes.
// With a size of 4, 3000 bytes read give 750. A minimum of 1 is passed on, so a call may return
// fewer items than asked for before the end; 0 and -1 from ReadSound pass through.
int LLaserPreviewStream::SoundRead(void *buffer, size_t size, size_t count) {
  LMutexGuard guard(lock_);
  const uint64_t bytes = static_cast<uint64_t>(size) * count;
  if (bytes == 0) return 0;
  int32_t n = ReadSound(soundReadPosition, buffer, 1,
                        static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
  if (n > 0) {
    soundReadPosition += n;
    if (size > 1) n = static_cast<int32_t>(static_cast<size_t>(n) / size);
  }
  return n;
}

// Takes 0, 1 and 2 for start, current position and end, as fseek does. A target outside the sound
// moves to the nearer end but still returns -1.
int LLaserPreviewStream::SoundSeek(int64_t offset, int whence) {
  LMutexGuard guard(lock_);
  // Only the low 32 bits count, read as signed: a caller that widened -1 as unsigned to 4294967295
  // still gets -1.
  const int64_t o = static_cast<int32_t>(static_cast<uint32_t>(offset));
  int64_t p = 0;
  switch (whence) {
    case 0:
      p = o;
      break;
    case 1:
      p = soundReadPosition + o;
      break;
    case 2:
      p = soundLength + o;
      break;
    default:
      return -1;
  }
  if (p >= 0 && p <= soundLength) {
    soundReadPosition = static_cast<int32_t>(p);
    return 0;
  }
  soundReadPosition = p < 0 ? 0 : soundLength;
  return -1;
}

// The sound is part of the stream and has nothing of its own to release, so closing just rewinds
// it.
int LLaserPreviewStream::SoundClose() {
  LMutexGuard guard(lock_);
  soundReadPosition = 0;
  return 0;
}

long LLaserPreviewStream::SoundTell() {
  LMutexGuard guard(lock_);
  return soundReadPosition;
}

// ---- Writing ------------------------------------------------------------------------------------

bool LLaserPreviewStream::Create(const char *name) {
  LMutexGuard guard(lock_);
  (void)Close(false);
  error_.Clear();
  file_ = std::make_unique<LArchiveFile>();
  if (!file_->Open(name, LArchiveFile::kModeCreate)) {
    error_ = file_->GetError();
    file_.reset();
    return false;
  }
  // Closed as abandoned, so that no index is written behind a header that failed.
  if (!WriteHeader(name)) {
    (void)Close(true);
    return false;
  }
  return true;
}

// Writes the plain header that ReadHeaderAndIndexAs expects, with the reserved text and block left
// empty, then attaches the container and reserves the place of blocks A and B.
bool LLaserPreviewStream::WriteHeader(const char *name) {
  LArchiveFile &raw = *file_;
  for (int m : {0x4C, 0x50, 0x56, 0x00}) raw.WriteU8(static_cast<uint8_t>(m));
  raw.WriteVersion(2, 0);
  raw.WriteCString("");
  raw.WriteCount(0);
  raw.FlushWriteBuffer();
  // Made ahead of the error check so that a failure of the plain header has a container error to
  // go into.
  container_ = std::make_unique<LArchiveCrypt>();
  if (raw.IsError()) {
    container_->GetError() = raw.GetError();
    return false;
  }
  if (!container_->Attach(&raw, false)) return false;
  writing_ = true;
  fileName = name;
  created = true;
  firstTime = lastTime = startTime_;
  // The blocks are first written with zero positions to hold their place, and the records start
  // right behind them. WriteIndexTo overwrites them once the real values are known; they keep
  // their size, so nothing behind them moves.
  headerEnd = indexPosition = indexEnd = dataStart = dataEnd = fileEnd = 0;
  blockAPosition = container_->GetPosition();
  WriteBlocks();
  headerEnd = dataStart = container_->GetPosition();
  return !container_->IsError();
}

bool LLaserPreviewStream::HasUserData() const noexcept {
  for (const XAString &u : userData) {
    if (!u.IsEmpty()) return true;
  }
  return false;
}

// Blocks A and B at their places; the position is kept.
void LLaserPreviewStream::WriteBlocks() {
  WriteBlocks(firstTime, lastTime, HasUserData());
}

// The times and the user flag are parameters because WriteIndexTo fills in the header of a
// destination with the values of the source.
void LLaserPreviewStream::WriteBlocks(int64_t first, int64_t last, bool user) {
  LArchiveCrypt &c = *container_;
  const int32_t back = c.GetPosition();
  (void)c.Seek(blockAPosition);
  c.WriteU32(static_cast<uint32_t>(indexPosition));
  c.WriteU64(static_cast<uint64_t>(first));
  c.WriteU64(static_cast<uint64_t>(last));
  blockBPosition = blockAPosition + kBlockASize;
  c.WriteVersion(1, user ? 1 : 0);
  for (int32_t p : {headerEnd, indexEnd, dataStart, dataEnd, fileEnd})
    c.WriteU32(static_cast<uint32_t>(p));
  // On the first call the old position is block A itself, so writing goes on behind the blocks.
  // Later calls return to where they came from.
  if (back > c.GetPosition()) (void)c.Seek(back);
}

// Tells whether n more bytes, and the index needed to describe everything, stay within
// payloadLimit_. After one refusal tooLarge_ refuses all that follows, so the recording stops at
// one point instead of losing single records, and room remains for Close to write the index.
bool LLaserPreviewStream::RecordFits(int64_t n) {
  if (tooLarge_) return false;
  // What the index will need, generously: entries (and a closing frame per index channel),
  // channel records, bitmaps, user data, codec tables.
  int64_t indexBytes = 64 + 16 * static_cast<int64_t>(soundIndex.Count());
  // A channel with 1000 entries is reckoned at 32 + 12 * 1001 = 12044 bytes.
  for (const LpvFrameIndex &i : index) indexBytes += 32 + 12 * static_cast<int64_t>(i.Count() + 1);
  for (const AMem<uint8_t> &present : channelParamsPresent)
    indexBytes += present ? 200 * LLaserPreviewChannelParams::kRecords : 0;
  for (const LLaserPreviewBitmap &b : bitmaps) indexBytes += 64 + b.data.Length() + b.name.Length();
  for (const XAString &u : userData) indexBytes += 8 + u.Length();
  if (codec.IsPresent()) indexBytes += 1 << 20;
  if (static_cast<int64_t>(container_->GetPosition()) + n + indexBytes > payloadLimit_) {
    tooLarge_ = true;
    return false;
  }
  return true;
}

// Zero means that no sequence number is known, so the next image of the channel starts the count
// afresh and the gap before it is not taken as loss.
void LLaserPreviewStream::ResetChannel(int channel) {
  LMutexGuard guard(lock_);
  if (channel < 0 || channel >= kChannels) return;
  for (int32_t s = 0; s < kChannels; ++s)
    lastSequenceA_[channel][s] = lastSequenceB_[channel][s] = 0;
}

bool LLaserPreviewStream::SetChannelParams(int channel, int server, int subChannel,
                                           const LLaserPreviewChannelParams &record) {
  LMutexGuard guard(lock_);
  if (channel < 0 || channel >= kChannels || !Writing()) return false;
  constexpr int32_t kRecords = LLaserPreviewChannelParams::kRecords;
  if (!channelParams[channel]) {
    LLaserPreviewChannelParams *block = channelParams[channel].AllocArray(kRecords);
    if (!block) return false;
    for (int32_t k = 0; k < kRecords; ++k) block[k].SetDefaults(true);
  }
  if (!channelParamsPresent[channel]) {
    uint8_t *present = channelParamsPresent[channel].AllocArray(kRecords);
    // Records and flags are only of use together, so the records are released too and a later call
    // starts from nothing.
    if (!present) {
      channelParams[channel].Reset();
      return false;
    }
    std::memset(present, 1, kRecords);  // a newly described channel is written whole
  }
  if (!SetRecord(channelParams[channel].Get(), server, subChannel, record)) return false;
  char timecode[12];
  const XAString line = XAString::Format("%s, Params Srv: %d, Ch: %d, SubCh: %d   \r",
                                         LpvTimecode(0, timecode), channel, server, subChannel);
  LpvStatusLine(line.Text());
  return true;
}

// Takes the time from the image itself. A null image, or a null pointer to one, adds an empty
// frame at the end time of the last image, kept in clockTime_, since it has no time of its own.
bool LLaserPreviewStream::AddImage(int channel, int stream, LLaserPreviewImage **image,
                                   int sequenceA, int sequenceB) {
  LMutexGuard guard(lock_);
  if (!Writing()) return false;
  const LLaserPreviewImage *frame = image ? *image : nullptr;
  if (frame) {
    LLaserPreviewImageInfo info;
    frame->GetInfo(info);
    if (info.start < 0 || info.end < info.start) return false;
    if (!timesFixed_) {
      // The first image replaces the start time set by WriteHeader; otherwise the minimum below
      // could keep that earlier value as the beginning of the recording.
      if (imageCount == 0) firstTime = info.start, lastTime = info.end;
      firstTime = std::min(firstTime, info.start);
      lastTime = std::max(lastTime, info.start);
    }
    clockTime_ = info.end;
    return AddImage(channel, stream, info.start, frame, sequenceA, sequenceB);
  }
  if (!timesFixed_) lastTime = std::max(lastTime, clockTime_);
  return AddImage(channel, stream, clockTime_, nullptr, sequenceA, sequenceB);
}

namespace {

// Adds the numbers skipped since the last one: 14 after 10 adds 3. The cast to 16 bits keeps this
// right when the number wraps, so 3 after 65535 also adds 3. A repeated number adds nothing, and 0
// forgets the last one.
void CountLoss(int32_t sequence, int32_t &last, int32_t &lost) {
  if (sequence == 0) {
    last = 0;
  } else if (last == 0) {
    last = sequence;
  } else if (sequence != last) {
    lost += static_cast<uint16_t>(sequence - last - 1);
    last = sequence;
  }
}

}  // namespace

// Writes one image or empty frame for channel c and stream s, and enters it in the index channel
// assigned to that pair. An image without words counts as an empty frame.
bool LLaserPreviewStream::AddImage(int c, int s, int64_t t, const LLaserPreviewImage *image,
                                   int sequenceA, int sequenceB) {
  LMutexGuard guard(lock_);
  if (c < 0 || c >= kChannels || s < 0 || s >= kChannels || !Writing()) return false;
  LArchiveCrypt &a = *container_;
  const bool words = image && image->count > 0;
  if (words) {
    // A jump back of more than 2 seconds clears the assignments, so the pairs that follow get new
    // index channels and the old lists stay as they are. After a smaller step back the pair keeps
    // its channel, and AddImageEntry settles the order there.
    if (t < lastImageTime_ - 2000000) {
      for (auto &row : indexChannelMap_) std::fill(row, row + kChannels, -1);
    }
    lastImageTime_ = t;
  }
  CountLoss(sequenceA, lastSequenceA_[c][s], lostA);
  CountLoss(sequenceB, lastSequenceB_[c][s], lostB);
  int32_t i = indexChannelMap_[c][s];
  if (words) {
    if (i < 0) {
      // Index channels are not given back while writing, so once kChannels are in use a new pair
      // is refused.
      if (indexChannelCount == kChannels) return false;
      i = indexChannelCount++;
      indexChannelMap_[c][s] = i;
      indexChannelOwner[i] = c;
    }
    const int32_t n = std::min(image->count, LLaserPreviewImage::kMaxWords);
    // Reckoned at the plain size whether the image will be coded or not: 100 words count as 410
    // bytes.
    if (!RecordFits(10 + 4 * static_cast<int64_t>(n))) return false;
    // The entry comes before the record, because it notes the container's current position as the
    // place where the record begins.
    if (AddImageEntry(i, t, false)) {
      if (codec.IsPresent()) {
        a.WriteCount(6);
        LBitLArchive bits(&a);
        image->Encode(codec, &bits);
        bits.Flush();
      } else {
        a.WriteCount(2);
        a.WriteCount(n);
        for (int32_t k = 0; k < n; ++k) a.WriteU32(image->words[k] & 0xFFFFFF);
      }
      dataEnd = std::max(dataEnd, a.GetPosition());
    }
  } else {
    // A pair that has shown nothing yet has nothing to clear, so this succeeds without writing a
    // record.
    if (i < 0 || index[i].Count() == 0) return true;
    if (!RecordFits(8)) return false;
    if (AddImageEntry(i, t, true)) {
      a.WriteCount(3);
      dataEnd = std::max(dataEnd, a.GetPosition());
    }
  }
  ++imageCount;
  // A progress line at most every 33 ticks.
  const uint32_t now = GetSysTicks();
  if (std::abs(int64_t{TickDiff(now, lastProgressTick_)}) > 33) {
    lastProgressTick_ = now;
    char timecode[12];
    LpvTimecode(t, timecode);
    const int32_t kilobytes = a.GetPosition() / 1024;
    const XAString line =
        words ? XAString::Format("%s D%i Srv%d Ch%d ICh%d, Images: %k (%k), A: %kK, F: %kK \r",
                                 timecode, std::min(image->count, LLaserPreviewImage::kMaxWords), 5,
                                 c, s, i, imageCount, lostB, soundLength / 1024, kilobytes)
              : XAString::Format("%s NIL (srv%d, ch%d, ich%d), Images: %k (%k), File: %k   \r",
                                 timecode, c, s, i, imageCount, lostB, kilobytes);
    LpvStatusLine(line.Text());
  }
  return !a.IsError();
}

// Enters a record that is about to start at the container's position. If the channel's last entry
// is not earlier than t, an image takes that entry over, and the record it pointed to stays in the
// file without an entry. An empty frame gets false instead, which tells the caller to write no
// record.
bool LLaserPreviewStream::AddImageEntry(int i, int64_t t, bool empty) {
  LMutexGuard guard(lock_);
  if (i < 0 || i >= indexChannelCount || !container_) return false;
  LpvFrameIndex &idx = index[i];
  const int32_t position = container_->GetPosition();
  const int32_t n = idx.Count();
  if (n > 0 && idx.entries[n - 1].value >= t) {
    if (empty) return false;
    idx.entries[n - 1].position = position;
    idx.entries[n - 1].value = t;
    endsEmpty[i] = false;
    return true;
  }
  // Running out of memory is left in the container's error, which AddImage tests at its end.
  if (!idx.Append(position, t)) container_->GetError().SetError("Out of memory!");
  endsEmpty[i] = empty;
  return true;
}

// Splits the sound into records of at most kSoundChunk bytes, each with its own offset and index
// entry, so that ReadSound can start near a wanted place. Two and a half chunks become three
// records.
bool LLaserPreviewStream::AddSound(int32_t offset, const void *bytes, int32_t length) {
  LMutexGuard guard(lock_);
  if (!Writing() || offset < 0 || length < 0 || (length > 0 && !bytes)) return false;
  LArchiveCrypt &a = *container_;
  if (static_cast<int64_t>(offset) + length > INT32_MAX) return false;
  soundLength = std::max(soundLength, offset + length);
  const auto *p = static_cast<const uint8_t *>(bytes);
  while (length > 0) {
    const int32_t k = std::min(length, kSoundChunk);
    // The 16 bytes beyond the sound itself leave room for the record's tag, offset and length.
    if (!RecordFits(k + 16)) return false;
    if (!soundIndex.Append(a.GetPosition(), offset)) a.GetError().SetError("Out of memory!");
    a.WriteCount(1);
    a.WriteCount(offset);
    a.WriteCountedBlock(p, k);
    dataEnd = std::max(dataEnd, a.GetPosition());
    offset += k;
    p += k;
    length -= k;
  }
  return !a.IsError();
}

bool LLaserPreviewStream::AddBitmap(const LLaserPreviewBitmap &bitmap, int slot) {
  LMutexGuard guard(lock_);
  // A negative slot asks for the first free one. When all four are taken the loop ends at 4, which
  // is refused below.
  if (slot < 0) {
    for (slot = 0; slot < 4 && bitmaps[slot].HasData(); ++slot) {
    }
  }
  if (slot >= 4) return false;
  bitmaps[slot].Assign(bitmap);
  bitmapCount = std::max(bitmapCount, slot + 1);
  return true;
}

bool LLaserPreviewStream::SetUserData(int slot, const XAString &text) {
  LMutexGuard guard(lock_);
  if (slot < 0 || slot >= 4) return false;
  userData[slot] = text;
  return true;
}

void LLaserPreviewStream::SetTimeRange(int64_t first, int64_t last) {
  LMutexGuard guard(lock_);
  firstTime = first;
  lastTime = last;
  // From here on AddImage leaves both times alone, so later images no longer widen the range.
  timesFixed_ = true;
}

// Ends each channel that still shows an image with an empty frame, then writes the index behind
// the last record. Without the empty frame, a lookup for a later time would go on finding that
// image.
bool LLaserPreviewStream::FinishRecording(bool verbose) {
  (void)verbose;
  LMutexGuard guard(lock_);
  if (!Writing()) return false;
  LArchiveCrypt &a = *container_;
  const bool wasTooLarge = tooLarge_;
  tooLarge_ = false;  // the closing frames are small and were reserved for
  for (int32_t i = 0; i < kChannels; ++i) {
    const int32_t n = index[i].Count();
    if (n == 0 || endsEmpty[i]) continue;
    // The closing frame comes 100000 microseconds, a tenth of a second, after the last image:
    // 5000000 gives 5100000.
    if (AddImageEntry(i, index[i].entries[n - 1].value + 100000, true)) {
      a.WriteCount(3);
      ++imageCount;
    }
  }
  tooLarge_ = wasTooLarge;
  const int32_t p = a.GetPosition();
  dataEnd = std::max(dataEnd, p);
  // Being no longer 0, this also tells Close that the recording has been finished.
  indexPosition = p;
  return WriteIndex();
}

bool LLaserPreviewStream::WriteIndex() {
  return WriteIndexTo(*this);
}

// Writes this stream's index and times into d at d.indexPosition, which must be set beforehand.
// Positions are written as they stand, so if the records lie elsewhere in d, ShiftPositions has to
// correct them first. WriteIndex passes the stream itself as d, and the same lock is then taken
// twice.
bool LLaserPreviewStream::WriteIndexTo(LLaserPreviewStream &d) {
  LMutexGuard guard(lock_);
  LMutexGuard guardDestination(d.lock_);
  if (!d.Writing()) return false;
  LArchiveCrypt &a = *d.container_;
  (void)a.Seek(d.indexPosition);
  if (flagWord != 0) {
    a.WriteCount(16);
    a.WriteU32(flagWord);
  }
  if (codec.IsPresent()) {
    a.WriteCount(5);
    codec.Write(a);
  }
  // Bitmaps are numbered anew without gaps: those in slots 0 and 2 are stored as 0 and 1.
  int32_t written = 0;
  for (const LLaserPreviewBitmap &b : bitmaps) {
    if (!b.HasData()) continue;
    a.WriteCount(8);
    a.WriteCount(written++);
    b.Write(a);
  }
  for (int32_t c = 0; c < kChannels; ++c) {
    if (!channelParams[c] || !channelParamsPresent[c]) continue;
    for (int32_t r = 0; r < LLaserPreviewChannelParams::kRecords; ++r) {
      if (!channelParamsPresent[c].Get()[r]) continue;
      a.WriteCount(4);
      a.WriteCount(c);
      a.WriteCount(r / LLaserPreviewChannelParams::kSubChannels);
      a.WriteCount(r % LLaserPreviewChannelParams::kSubChannels);
      channelParams[c].Get()[r].Write(a, true);
    }
  }
  // Coded recordings store times as milliseconds, 8 bytes per entry instead of 12. The rest of the
  // division is lost: 1234567 microseconds are read back as 1234000.
  const bool ms = codec.IsPresent();
  for (int32_t i = 0; i < kChannels; ++i) {
    const int32_t n = index[i].Count();
    if (n == 0) continue;
    a.WriteCount(ms ? (endsEmpty[i] ? 6 : 7) : (endsEmpty[i] ? 2 : 3));
    a.WriteCount(indexChannelOwner[i]);
    a.WriteCount(i);
    a.WriteCount(n);
    for (const LpvIndexEntry &e : index[i].entries) {
      a.WriteU32(static_cast<uint32_t>(e.position));
      if (ms) {
        a.WriteU32(static_cast<uint32_t>(e.value / 1000));
      } else {
        a.WriteU64(static_cast<uint64_t>(e.value));
      }
    }
  }
  if (soundLength > 0) {
    a.WriteCount(1);
    a.WriteCount(soundLength);
    a.WriteCount(soundIndex.Count());
    for (const LpvIndexEntry &e : soundIndex.entries) {
      a.WriteU32(static_cast<uint32_t>(e.position));
      a.WriteU32(static_cast<uint32_t>(e.value));
    }
  }
  for (int32_t slot = 0; slot < 4; ++slot) {
    if (userData[slot].IsEmpty()) continue;
    a.WriteCount(32);
    a.WriteCount(slot);
    a.WriteAString(userData[slot]);
  }
  a.WriteCount(0);
  d.indexEnd = a.GetPosition();
  // The index may stand in front of the records or behind them, so the end of the file is the
  // larger of the two ends, and never less than a value set earlier.
  d.fileEnd = std::max({d.fileEnd, d.indexEnd, d.dataEnd});
  // The blocks come last because they hold the positions settled just above.
  d.WriteBlocks(firstTime, lastTime, HasUserData());
  (void)a.Seek(d.indexEnd);
  return !a.IsError();
}

// Moves the positions of all image and sound entries by delta, for records that will lie
// elsewhere. The sum is made in 64 bits so it cannot overflow. The first result outside min to max
// gives false; entries before it have already moved, so the index must not be used after that.
bool LLaserPreviewStream::ShiftPositions(int32_t delta, int32_t min, int32_t max) {
  LMutexGuard guard(lock_);
  auto shift = [&](LpvFrameIndex &idx) {
    for (LpvIndexEntry &e : idx.entries) {
      const int64_t p = static_cast<int64_t>(e.position) + delta;
      if (p < min || p > max) return false;
      e.position = static_cast<int32_t>(p);
    }
    return true;
  };
  for (LpvFrameIndex &idx : index) {
    if (!shift(idx)) return false;
  }
  return shift(soundIndex);
}

bool LLaserPreviewStream::RemoveEntry(LpvFrameIndex &idx, int32_t entry) {
  LMutexGuard guard(lock_);
  return idx.Remove(entry);
}

// Copies n payload bytes unchanged, without looking at the records in them; the index has to be
// adjusted separately. bufferSize must be above 0, or the loop would make no progress.
bool LLaserPreviewStream::CopyRecordsTo(LLaserPreviewStream &d, int32_t from, int32_t to, int32_t n,
                                        uint8_t *buffer, int32_t bufferSize) {
  LMutexGuard guard(lock_);
  LMutexGuard guardDestination(d.lock_);
  // The range is tested by subtraction, since from + n could overflow.
  if (!container_ || !d.Writing() || n < 0 || from < 0 || n > container_->GetSize() - from)
    return false;
  LArchiveCrypt &in = *container_;
  LArchiveCrypt &out = *d.container_;
  (void)in.Seek(from);
  (void)out.Seek(to);
  while (n > 0 && !in.IsError() && !out.IsError()) {
    const int32_t k = std::min(n, bufferSize);
    if (in.ReadBytes(buffer, k, k) != k) {
      in.GetError().SetError("File too short!");
      break;
    }
    out.WriteBytes(buffer, k);
    n -= k;
  }
  d.dataEnd = std::max(d.dataEnd, out.GetPosition());
  return !in.IsError() && !out.IsError();
}

// Changes the members only; the file gets them when WriteIndexTo next writes the blocks, after
// setting indexEnd anew and raising fileEnd where needed.
void LLaserPreviewStream::SetLayout(int32_t newIndexPosition, int32_t newIndexEnd,
                                    int32_t newDataStart, int32_t newDataEnd, int32_t newFileEnd) {
  LMutexGuard guard(lock_);
  indexPosition = newIndexPosition;
  indexEnd = newIndexEnd;
  dataStart = newDataStart;
  dataEnd = newDataEnd;
  fileEnd = newFileEnd;
}

// Reads the whole file into memory and adds it from offset 0, which is why it is refused once the
// recording has sound. A file that is empty or cannot be read gives false and adds nothing.
bool LLaserPreviewStream::SetSoundFile(const char *name) {
  LMutexGuard guard(lock_);
  if (!Writing() || soundLength != 0) return false;
  LArchiveFile file;
  if (!file.Open(name, LArchiveFile::kModeRead)) return false;
  const XAString data = file.ReadAllToString();
  if (file.IsError() || data.IsEmpty()) return false;
  soundReadPosition = 0;
  return AddSound(0, data.Text(), data.Length());
}
