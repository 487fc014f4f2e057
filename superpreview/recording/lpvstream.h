// Laser preview recordings (".lpv"): reading, seeking and writing.
//
// File bytes 0..63, plain:
//   0..3   'L' 'P' 'V' 0
//   4..5   version pair (2, 0) as two counts (a version 1 file has no block B)
//   6      reserved text, count 0        7   reserved block, count 0        8..63  zeros
// From byte 64 an enciphered container (system/larchivecrypt.h) with the project's default key;
// it hides nothing from anyone who has the program. Positions below are payload offsets (file
// byte 96 = position 0); numbers use the archive encoding (counts compact, u32/u64 big-endian).
//
// Block A, position 0 (20 bytes): u32 index position, u64 first time (us), u64 last time (us).
// Block B, position 20 (22 bytes): version pair (1, 1 when user data is present, else 0), u32
// header
//   end (42), u32 index end, u32 data start, u32 data end, u32 file end.
// Recorded layout: records from 42, then the index. Streamable layout: the index from 42, then the
//   records (data start >= index position).
//
// Records (at the positions the index names), count tag first:
//   1  sound chunk    count offset in the Ogg data, counted block (at most 8192 bytes written)
//   2  raw frame      count n, n x u32 words (the first 24576 kept, the rest skipped)
//   3  empty frame    (7 and unknown tags read as empty frames as well)
//   6  coded frame    bits of the codec of index section 5
// Index sections, count tag first, ended by count 0:
//   16 u32 flag word                  5  codec section
//   8  count slot 0..3, bitmap        4  count channel 0..31, server 0..3, sub-channel 0..23,
//                                        channel record
//   2/3 count channel, count index channel, count n, n x {u32 position, u64 time us}
//   6/7 the same with {u32 position, u32 time ms} (signed; times 1000)
//       2 and 6: the index channel ends with an empty frame; 3 and 7: it ends with a frame
//   1  count Ogg length, count n, n x {u32 record position, u32 chunk offset}
//   32 count slot 0..3, string        9  two counts, ignored
// Any other tag makes the file unreadable. Out-of-range numbers: the section is read and dropped.
// A reader checks every count against the bytes that remain before allocating, and refuses
// positions outside the payload. A writer refuses to grow the payload past 2 GiB ("Recording
// too large!") and still ends the file with a valid index.
#pragma once

#include <cstdint>
#include <memory>

#include "superpreview/recording/loggvorbisdata.h"
#include "superpreview/recording/lpreviewbitmap.h"
#include "superpreview/recording/lpreviewcodec.h"
#include "superpreview/recording/lpreviewimage.h"
#include "superpreview/recording/lpreviewparams.h"
#include "system/cerror.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "system/lmutex.h"

// A recording whose bytes inside the payload do not read (a version there that reads as newer
// than any written is damage, not a newer file: the file's version is its header's).
inline constexpr char kLpvDamagedText[] = "The recording is damaged: a part of it cannot be read!";

class LArchiveBase;
class LArchiveCrypt;
class LArchiveFile;
class LArchiveXString;

// The recorder's interface.
class LLaserPreviewClientCallback {
 public:
  virtual ~LLaserPreviewClientCallback() = default;
  virtual void ResetChannel(int channel) { (void)channel; }
  virtual void Unused(int) {}
  virtual bool SetChannelParams(int channel, int server, int subChannel,
                                const LLaserPreviewChannelParams &record) {
    (void)channel, (void)server, (void)subChannel, (void)record;
    return false;
  }
  virtual bool AddImage(int channel, int stream, LLaserPreviewImage **image, int sequenceA,
                        int sequenceB) {
    (void)channel, (void)stream, (void)image, (void)sequenceA, (void)sequenceB;
    return false;
  }
};

// Entries ascend by value: a time in microseconds for frames, a chunk offset for sound.
struct LpvIndexEntry {
  int32_t position = 0;
  int64_t value = 0;
};

class LpvFrameIndex {
 public:
  HArray<LpvIndexEntry> entries{0, 30000};

  int32_t Count() const noexcept { return entries.Count(); }
  // The last entry whose value (or position) is not above the key; -1 when none. Starts from
  // the entry found last.
  int32_t FindByValue(int64_t key) noexcept { return Find(key, false); }
  int32_t FindByPosition(int32_t key) noexcept { return Find(key, true); }
  [[nodiscard]] bool Append(int32_t position, int64_t value) noexcept;
  // Removes one entry; false when there is no such entry. The cursor goes to the last entry.
  [[nodiscard]] bool Remove(int32_t entry) noexcept;
  void Reset() noexcept {
    (void)entries.SetSize(0);
    cursor_ = -1;
  }

 private:
  int32_t Find(int64_t key, bool byPosition) noexcept;
  int32_t cursor_ = -1;
};

class LLaserPreviewStream : public LLaserPreviewClientCallback, public LOggVorbisDataInterface {
 public:
  static constexpr int32_t kChannels = 32;
  static constexpr int32_t kSoundChunk = 8192;
  static constexpr int64_t kStartTime = 3600000000LL;

  LLaserPreviewStream() noexcept;
  ~LLaserPreviewStream() override;
  LLaserPreviewStream(const LLaserPreviewStream &) = delete;
  LLaserPreviewStream &operator=(const LLaserPreviewStream &) = delete;

  // ---- Reading --------------------------------------------------------------------------------
  [[nodiscard]] bool Open(const char *name);
  // A false result with *neededBytes above 0 (and no error) asks for at least that many bytes.
  [[nodiscard]] bool OpenFromMemory(const XAString &data, int length, int *neededBytes,
                                    bool clampEnd);
  [[nodiscard]] bool GetImageAt(int indexChannel, int64_t time, LLaserPreviewImage &image);
  // The index entry GetImageAt would read for that channel and time; false when there is none.
  [[nodiscard]] bool FindImageAt(int indexChannel, int64_t time, LpvIndexEntry &entry);
  [[nodiscard]] bool ReadImageAt(const LpvIndexEntry *entry, LLaserPreviewImage &image);
  // Copies up to n bytes of the Ogg data from position p; -1 when nothing could be copied.
  int32_t ReadSound(int32_t p, void *buffer, int32_t m, int32_t n);
  CError GetLastError();
  // The payload position the reading stands at (bytes); 0 when nothing is open.
  int32_t ReadPosition();

  int SoundRead(void *buffer, size_t size, size_t count) override;
  int SoundSeek(int64_t offset, int whence) override;
  int SoundClose() override;
  long SoundTell() override;

  // ---- Writing --------------------------------------------------------------------------------
  [[nodiscard]] bool Create(const char *name);
  void ResetChannel(int channel) override;
  bool SetChannelParams(int channel, int server, int subChannel,
                        const LLaserPreviewChannelParams &record) override;
  bool AddImage(int channel, int stream, LLaserPreviewImage **image, int sequenceA,
                int sequenceB) override;
  [[nodiscard]] bool AddImage(int channel, int stream, int64_t time,
                              const LLaserPreviewImage *image, int sequenceA, int sequenceB);
  [[nodiscard]] bool AddImageEntry(int indexChannel, int64_t time, bool empty);
  [[nodiscard]] bool AddSound(int32_t offset, const void *bytes, int32_t length);
  [[nodiscard]] bool AddBitmap(const LLaserPreviewBitmap &bitmap, int slot);
  [[nodiscard]] bool SetUserData(int slot, const XAString &text);
  void SetTimeRange(int64_t first, int64_t last);
  [[nodiscard]] bool FinishRecording(bool verbose);
  [[nodiscard]] bool WriteIndex();
  // Writes this stream's index at d's index position through d's container, then d's blocks.
  [[nodiscard]] bool WriteIndexTo(LLaserPreviewStream &d);
  [[nodiscard]] bool SetSoundFile(const char *name);
  // Adds delta to every frame and sound position; false once one leaves min..max.
  [[nodiscard]] bool ShiftPositions(int32_t delta, int32_t min, int32_t max);
  [[nodiscard]] bool RemoveEntry(LpvFrameIndex &index, int32_t entry);
  // Copies n payload bytes from position from of this stream to position to of d's.
  [[nodiscard]] bool CopyRecordsTo(LLaserPreviewStream &d, int32_t from, int32_t to, int32_t n,
                                   uint8_t *buffer, int32_t bufferSize);
  void SetLayout(int32_t indexPosition, int32_t indexEnd, int32_t dataStart, int32_t dataEnd,
                 int32_t fileEnd);
  int64_t StartTime() const noexcept { return startTime_; }
  // Ends what is open; a new recording gets its closing frames and index unless abandoned. When a
  // new recording was finished, its file name goes to finishedRecording (LpvCloseRecording then
  // codes it and makes it streamable).
  [[nodiscard]] bool Close(bool abandon, XAString *finishedRecording = nullptr);
  // Test seam: the payload size a recording may reach (2^31 - 1 normally).
  void SetPayloadLimit(int64_t limit) noexcept { payloadLimit_ = limit; }

  // ---- State (read by playback and the editor) -------------------------------------------------
  XAString fileName;
  int64_t firstTime = 0, lastTime = 0;
  int32_t blockAPosition = 0, blockBPosition = 0, headerEnd = 0, indexPosition = 0, indexEnd = 0,
          dataStart = 0, dataEnd = 0, fileEnd = 0;
  int32_t availableBytes = 0;
  int64_t availableTime = 0;
  float availableFraction = 0.0f;
  AMem<LLaserPreviewChannelParams> channelParams[kChannels];  // [96] or none
  AMem<uint8_t> channelParamsPresent[kChannels];              // [96] or none
  LLaserPreviewCodec codec;
  LpvFrameIndex index[kChannels];
  bool endsEmpty[kChannels];
  int32_t indexChannelOwner[kChannels];
  int32_t indexChannelCount = 0;
  LpvFrameIndex soundIndex;
  int32_t soundLength = 0, soundReadPosition = 0, soundChunkOffset = 0;
  XAString soundChunk;
  LLaserPreviewBitmap bitmaps[4];
  int32_t bitmapCount = 0;
  uint32_t flagWord = 0;
  XAString userData[4];
  int32_t imageCount = 0;
  int32_t lostA = 0, lostB = 0;
  bool created = false;

 private:
  void ResetMembers() noexcept;
  [[nodiscard]] bool ReadHeaderAndIndex(LArchiveBase &raw, const char *name, int *neededBytes,
                                        bool clampEnd);
  [[nodiscard]] bool ReadHeaderAndIndexAs(LArchiveBase &raw, const char *name, int *neededBytes,
                                          bool clampEnd);
  [[nodiscard]] bool ReadImageAs(const LpvIndexEntry *entry, LLaserPreviewImage &image);
  [[nodiscard]] bool ReadIndexSection(int32_t tag);
  [[nodiscard]] bool ReadFrameIndex(LpvFrameIndex &into, bool milliseconds);
  void UpdateAvailableRange(bool clampEnd);
  int32_t SoundRecordEnd(int32_t entry) const noexcept;
  [[nodiscard]] bool WriteHeader(const char *name);
  void WriteBlocks();
  void WriteBlocks(int64_t first, int64_t last, bool user);
  bool HasUserData() const noexcept;
  bool Writing() const noexcept;
  // Room for a record of n bytes below the payload limit, with the index still to come.
  [[nodiscard]] bool RecordFits(int64_t n);
  int32_t Remaining();
  CError &Error() noexcept;

  LMutex lock_;  // unnamed: private to this stream
  std::unique_ptr<LArchiveFile> file_;
  std::unique_ptr<LArchiveXString> memory_;
  XAString memoryData_;
  std::unique_ptr<LArchiveCrypt> container_;
  CError error_;  // failures after the container is gone
  bool writing_ = false;
  bool tooLarge_ = false;
  int64_t payloadLimit_ = 0x7FFFFFFF;
  int64_t startTime_ = kStartTime;
  int64_t lastImageTime_ = 0;
  uint32_t lastProgressTick_ = 0;  // of the last progress line
  int64_t clockTime_ = 0;          // the end of the last frame, the time of a frame-less end
  bool timesFixed_ = false;
  int32_t indexChannelMap_[kChannels][kChannels];
  int32_t lastSequenceA_[kChannels][kChannels];
  int32_t lastSequenceB_[kChannels][kChannels];
};
