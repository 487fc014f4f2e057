/*
 * Pins the checksum to known CRC-32 results and shows that an earlier result, passed as third
 * argument, continues over the following bytes.
 */
#include "system/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc32, CheckValueAndContinuation) {
  const char *check = "123456789";
  EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(check + 4, 5, Crc32(check, 4)), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  const uint8_t zeros[4] = {};
  EXPECT_EQ(Crc32(zeros, 4), 0x2144DF1Cu);
  const char *fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Crc32(fox, std::strlen(fox)), 0x414FA339u);
}
