#include "system/idea.h"

namespace {

uint16_t Add(uint16_t a, uint16_t b) {
  return static_cast<uint16_t>(a + b);
}
uint16_t Neg(uint16_t a) {
  return static_cast<uint16_t>(0u - a);
}

void Wipe(uint16_t *p, size_t n) {
  volatile uint16_t *v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

uint16_t IdeaMul(uint16_t a, uint16_t b) {
  // 65536 == -1 (mod 65537), so a product with it is the negation 65537 - x.
  if (a == 0) return static_cast<uint16_t>(1u - b);
  if (b == 0) return static_cast<uint16_t>(1u - a);
  uint32_t p = uint32_t{a} * b;
  uint16_t lo = static_cast<uint16_t>(p);
  uint16_t hi = static_cast<uint16_t>(p >> 16);
  // p = hi * 65536 + lo == lo - hi (mod 65537); the result cannot be 65536 since 65537 is prime.
  return static_cast<uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

uint16_t IdeaMulInverse(uint16_t x) {
  if (x <= 1) return x;  // 1 and 65536 (0) are their own inverses
  // Extended Euclid on (65537, x), tracking the coefficient of x only.
  int32_t r0 = 65537, r1 = x;
  int32_t t0 = 0, t1 = 1;
  while (r1 != 0) {
    int32_t q = r0 / r1;
    int32_t r2 = r0 - q * r1;
    r0 = r1;
    r1 = r2;
    int32_t t2 = t0 - q * t1;
    t0 = t1;
    t1 = t2;
  }
  if (t0 < 0) t0 += 65537;
  return static_cast<uint16_t>(t0);
}

void IdeaExpandKey(const uint16_t (&key)[kIdeaKeyWords], uint16_t (&encryptKeys)[kIdeaSubkeys]) {
  // The subkeys are the key's words, then the words of the key rotated left by 25 bits, again
  // and again, until 52 are taken.
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 4; ++i) hi = hi << 16 | key[i];
  for (int i = 4; i < 8; ++i) lo = lo << 16 | key[i];
  for (int k = 0; k < kIdeaSubkeys; k += 8) {
    for (int i = 0; i < 8 && k + i < kIdeaSubkeys; ++i) {
      uint64_t half = i < 4 ? hi : lo;
      encryptKeys[k + i] = static_cast<uint16_t>(half >> (48 - 16 * (i % 4)));
    }
    uint64_t nhi = hi << 25 | lo >> 39;
    uint64_t nlo = lo << 25 | hi >> 39;
    hi = nhi;
    lo = nlo;
  }
}

void IdeaInvertKey(const uint16_t (&encryptKeys)[kIdeaSubkeys],
                   uint16_t (&decryptKeys)[kIdeaSubkeys]) {
  const uint16_t *ek = encryptKeys;
  uint16_t dk[kIdeaSubkeys];
  // Decryption round r uses the inverses of encryption round 8 - r; the additive keys of the
  // inner rounds swap places because the rounds end with the middle words swapped.
  for (int r = 0; r <= 8; ++r) {
    int e = 48 - 6 * r;  // first key of the mirrored encryption step
    bool outer = r == 0 || r == 8;
    dk[6 * r + 0] = IdeaMulInverse(ek[e + 0]);
    dk[6 * r + 1] = Neg(ek[e + (outer ? 1 : 2)]);
    dk[6 * r + 2] = Neg(ek[e + (outer ? 2 : 1)]);
    dk[6 * r + 3] = IdeaMulInverse(ek[e + 3]);
    if (r < 8) {
      dk[6 * r + 4] = ek[e - 2];
      dk[6 * r + 5] = ek[e - 1];
    }
  }
  for (int i = 0; i < kIdeaSubkeys; ++i) decryptKeys[i] = dk[i];
  Wipe(dk, kIdeaSubkeys);
}

void IdeaCipherBlock(const uint8_t *in, uint8_t *out, const uint16_t (&subkeys)[kIdeaSubkeys]) {
  const uint16_t *k = subkeys;
  uint16_t x1 = static_cast<uint16_t>(in[0] << 8 | in[1]);
  uint16_t x2 = static_cast<uint16_t>(in[2] << 8 | in[3]);
  uint16_t x3 = static_cast<uint16_t>(in[4] << 8 | in[5]);
  uint16_t x4 = static_cast<uint16_t>(in[6] << 8 | in[7]);
  for (int round = 0; round < 8; ++round, k += 6) {
    x1 = IdeaMul(x1, k[0]);
    x2 = Add(x2, k[1]);
    x3 = Add(x3, k[2]);
    x4 = IdeaMul(x4, k[3]);
    uint16_t t0 = IdeaMul(static_cast<uint16_t>(x1 ^ x3), k[4]);
    uint16_t t1 = IdeaMul(Add(t0, static_cast<uint16_t>(x2 ^ x4)), k[5]);
    t0 = Add(t0, t1);
    x1 ^= t1;
    x4 ^= t0;
    uint16_t swap = static_cast<uint16_t>(x2 ^ t0);
    x2 = static_cast<uint16_t>(x3 ^ t1);
    x3 = swap;
  }
  // The output transform undoes the last round's swap of the middle words.
  uint16_t y1 = IdeaMul(x1, k[0]);
  uint16_t y2 = Add(x3, k[1]);
  uint16_t y3 = Add(x2, k[2]);
  uint16_t y4 = IdeaMul(x4, k[3]);
  const uint16_t y[4] = {y1, y2, y3, y4};
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = static_cast<uint8_t>(y[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(y[i]);
  }
}

void IdeaEncryptBlocks(uint8_t *blocks, size_t blockCount,
                       const uint16_t (&encryptKeys)[kIdeaSubkeys]) {
  for (size_t i = 0; i < blockCount; ++i) {
    uint8_t *b = blocks + i * kIdeaBlockBytes;
    IdeaCipherBlock(b, b, encryptKeys);
  }
}

void IdeaDecryptBlocks(uint8_t *blocks, size_t blockCount,
                       const uint16_t (&decryptKeys)[kIdeaSubkeys]) {
  for (size_t i = 0; i < blockCount; ++i) {
    uint8_t *b = blocks + i * kIdeaBlockBytes;
    IdeaCipherBlock(b, b, decryptKeys);
  }
}

void IdeaWipeKeys(uint16_t (&subkeys)[kIdeaSubkeys]) {
  Wipe(subkeys, kIdeaSubkeys);
}
