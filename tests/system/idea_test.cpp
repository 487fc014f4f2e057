/*
 * Checks the IDEA block cipher: key expansion, key inversion, the multiplication it rests on, and
 * runs of blocks. One routine serves both directions: given the expanded subkeys it enciphers,
 * given the inverted ones it deciphers. An inverted key is therefore derived from an expanded one,
 * never straight from the key words.
 */
#include "system/idea.h"

#include <gtest/gtest.h>

#include <cstring>

#include "system/random.h"

namespace {
namespace file_idea_test {

const uint16_t kStandardKey[kIdeaKeyWords] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(Idea, StandardVectorEnciphersAndDeciphers) {
  uint16_t ek[kIdeaSubkeys], dk[kIdeaSubkeys];
  IdeaExpandKey(kStandardKey, ek);
  IdeaInvertKey(ek, dk);
  // The published schedule: the key words, then the key rotated left by 25 bits.
  const uint16_t firstRotation[8] = {0x0400, 0x0600, 0x0800, 0x0a00,
                                     0x0c00, 0x0e00, 0x1000, 0x0200};
  // A rotation by 25 is one word plus 9 bits, so ek[8] comes from key words 1 and 2: (2 << 9) | (3
  // >> 7) = 0x0400.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ek[i], kStandardKey[i]);
    EXPECT_EQ(ek[8 + i], firstRotation[i]) << i;
  }
  const uint8_t plain[8] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03};
  const uint8_t cipher[8] = {0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5};
  uint8_t block[8];
  IdeaCipherBlock(plain, block, ek);
  EXPECT_EQ(0, std::memcmp(block, cipher, 8));
  // Input and output are the same buffer here, so the routine must allow in-place use.
  IdeaCipherBlock(block, block, dk);
  EXPECT_EQ(0, std::memcmp(block, plain, 8));
}

TEST(Idea, MultiplicationModulo65537) {
  // A word of 0 stands for 65536, which is -1 modulo 65537. The last case works out to 7371.
  struct Case {
    uint16_t a, b, product;
  } cases[] = {
      {0, 0, 1},      // 65536 * 65536 = (-1)(-1) = 1
      {0, 1, 0},      // 65536 * 1 = 65536
      {0, 2, 65535},  // -2
      {2, 0, 65535},
      {3, 5, 15},
      {256, 256, 0},      // 65536 exactly
      {65535, 65535, 4},  // (-2)(-2)
      {40000, 50000, static_cast<uint16_t>(uint64_t{40000} * 50000 % 65537)},
  };
  for (const Case &c : cases) EXPECT_EQ(IdeaMul(c.a, c.b), c.product) << c.a << " * " << c.b;
  // Every value has an inverse, 0 (65536) included.
  for (uint32_t x = 0; x < 65536; ++x) {
    uint16_t v = static_cast<uint16_t>(x);
    ASSERT_EQ(IdeaMul(v, IdeaMulInverse(v)), 1) << x;
  }
}

TEST(Idea, BlocksRoundTripIndependently) {
  const uint16_t key[kIdeaKeyWords] = {0x2bd6, 0x459f, 0x82c5, 0xb300,
                                       0x952c, 0x4910, 0x4881, 0xff48};
  uint16_t ek[kIdeaSubkeys], dk[kIdeaSubkeys];
  IdeaExpandKey(key, ek);
  IdeaInvertKey(ek, dk);
  uint8_t data[8 * 40], original[8 * 40];
  uint32_t x, counter;
  // A fixed seed gives the same data on each run.
  RandomSeed(7, x, counter);
  for (uint8_t &b : data) b = static_cast<uint8_t>(RandomBelowState(256, x, counter));
  std::memcpy(data + 8, data, 8);  // two equal blocks encipher alike (no chaining)
  std::memcpy(original, data, sizeof data);
  IdeaEncryptBlocks(data, 40, ek);
  EXPECT_NE(0, std::memcmp(data, original, sizeof data));
  EXPECT_EQ(0, std::memcmp(data, data + 8, 8));
  IdeaDecryptBlocks(data, 40, dk);
  EXPECT_EQ(0, std::memcmp(data, original, sizeof data));
  // Inverting in place gives the same subkeys.
  uint16_t inPlace[kIdeaSubkeys];
  std::memcpy(inPlace, ek, sizeof ek);
  // Source and target overlap fully, so no subkey may be overwritten before it has been read.
  IdeaInvertKey(inPlace, inPlace);
  EXPECT_EQ(0, std::memcmp(inPlace, dk, sizeof dk));
  IdeaWipeKeys(ek);
  for (uint16_t k : ek) EXPECT_EQ(k, 0);
}

}  // namespace file_idea_test
}  // namespace
