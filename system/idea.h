// The IDEA block cipher: 64-bit blocks, 128-bit key, 8 rounds and an output transform.
// Blocks are four big-endian 16-bit words; multiplication is modulo 65537 with 0 standing for
// 65536. Used in ECB form by the enciphered container; it gives obfuscation, not secrecy.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kIdeaKeyWords = 8;  // user key: 8 x 16 bits
inline constexpr int kIdeaSubkeys = 52;  // 6 per round for 8 rounds, 4 for the output transform
inline constexpr int kIdeaBlockBytes = 8;

// The 52 encryption subkeys of a 128-bit key given as eight 16-bit words (first word = most
// significant).
void IdeaExpandKey(const uint16_t (&key)[kIdeaKeyWords], uint16_t (&encryptKeys)[kIdeaSubkeys]);
// The 52 decryption subkeys for a set of encryption subkeys (both arrays may be the same).
void IdeaInvertKey(const uint16_t (&encryptKeys)[kIdeaSubkeys],
                   uint16_t (&decryptKeys)[kIdeaSubkeys]);
// a * b modulo 65537, with 0 standing for 65536 in the arguments and the result.
uint16_t IdeaMul(uint16_t a, uint16_t b);
// The multiplicative inverse modulo 65537 in the same representation (0 and 1 are their own).
uint16_t IdeaMulInverse(uint16_t x);
// One 8-byte block through the cipher with the given subkeys: encryption subkeys encipher,
// decryption subkeys decipher. in and out may be the same.
void IdeaCipherBlock(const uint8_t *in, uint8_t *out, const uint16_t (&subkeys)[kIdeaSubkeys]);
// blockCount consecutive 8-byte blocks enciphered or deciphered in place, each on its own (ECB).
void IdeaEncryptBlocks(uint8_t *blocks, size_t blockCount,
                       const uint16_t (&encryptKeys)[kIdeaSubkeys]);
void IdeaDecryptBlocks(uint8_t *blocks, size_t blockCount,
                       const uint16_t (&decryptKeys)[kIdeaSubkeys]);
// Overwrites subkeys with zeros in a way the compiler does not drop as a dead store.
void IdeaWipeKeys(uint16_t (&subkeys)[kIdeaSubkeys]);
