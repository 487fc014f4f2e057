// The largest image any reader accepts. Sizes come from the files, so every reader checks them in
// 64-bit arithmetic against these limits before it allocates anything, and refuses a larger image
// with its own failure text: the 32-bit arithmetic of the bitmap operations (16.16 scaling, word
// counts of pixel blocks) then never overflows.
#pragma once

#include <cstdint>

inline constexpr int64_t kMaxImageSide = 32767;
// 2^28 pixels: a 32-bit image of at most 1 GiB.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// Width and height are both at least 1 and within the limits.
[[nodiscard]] constexpr bool ImageSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// The readers' failure for a file or buffer that holds no byte at all.
inline constexpr const char *kReadErrorEmptyFile = "Read error: the file is empty!";
