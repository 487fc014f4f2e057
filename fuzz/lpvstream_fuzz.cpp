// The ".lpv" reader over arbitrary files: open from memory (whole and cut short), then read every
// indexed frame and the sound, raw and through the Ogg Vorbis decoder. The input is taken as a
// payload and wrapped in a container, so the fuzzer reaches the index and records rather than the
// cipher's header check.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "superpreview/recording/loggvorbisstream.h"
#include "superpreview/recording/lpvstream.h"
#include "system/larchivecrypt.h"
#include "system/larchivexstring.h"

namespace {

XAString FileOf(const uint8_t *data, size_t size) {
  LArchiveXString raw(0);
  for (int b : {0x4C, 0x50, 0x56, 0x00, 0x02, 0x00, 0x00, 0x00})
    raw.WriteU8(static_cast<uint8_t>(b));
  LArchiveCrypt container;
  if (!container.Attach(&raw, false)) return XAString();
  container.WriteBytes(data, static_cast<int32_t>(size));
  if (!container.Flush()) return XAString();
  return raw.GetContents();
}

}  // namespace

// libvorbisfile 1.3.7 loses 8 bytes inside itself for each damaged stream it cannot open.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libvorbisfile.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  const XAString file = FileOf(data, size);
  LLaserPreviewStream stream;
  int needed = 0;
  (void)stream.OpenFromMemory(file, file.Length() / 2, &needed, true);
  if (!stream.OpenFromMemory(file, -1, nullptr, false)) return 0;
  auto image = std::make_unique<LLaserPreviewImage>();
  for (int i = 0; i < stream.indexChannelCount; ++i) {
    const int32_t n = stream.index[i].Count();
    for (int32_t e = 0; e < n && e < 64; ++e) {
      const LpvIndexEntry entry = stream.index[i].entries[e];
      (void)stream.ReadImageAt(&entry, *image);
      if (image->count < 0 || image->count > LLaserPreviewImage::kMaxWords) std::abort();
      (void)stream.GetImageAt(i, entry.value, *image);
    }
  }
  char buffer[512];
  for (int k = 0; k < 64 && stream.SoundRead(buffer, 1, sizeof buffer) > 0; ++k) {
  }
  (void)stream.SoundSeek(0, 0);
  LOggVorbisStream sound;
  if (sound.Open(&stream)) {
    for (int k = 0; k < 64 && sound.Read(buffer, sizeof buffer, nullptr) > 0; ++k) {
    }
    (void)sound.SeekPcm(sound.pcmLength / 2);
  }
  return 0;
}
