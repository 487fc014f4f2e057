// The codec section reader over arbitrary bytes, then frame decoding with whatever it accepted:
// a decoded frame stays within its word limit and walks cleanly.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "superpreview/recording/lpreviewcodec.h"
#include "superpreview/recording/lpreviewimage.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LArchiveXString archive(data, static_cast<int32_t>(size), false);
  LLaserPreviewCodec codec;
  if (!codec.Read(archive) || !codec.IsPresent()) return 0;
  auto image = std::make_unique<LLaserPreviewImage>();
  LBitLArchive bits(&archive);
  for (int frame = 0; frame < 4 && !archive.IsError(); ++frame) {
    image->Decode(codec, bits);
    if (image->count < 0 || image->count > LLaserPreviewImage::kMaxWords) std::abort();
    LLaserPreviewImageInfo info;
    image->GetInfo(info);
  }
  return 0;
}
