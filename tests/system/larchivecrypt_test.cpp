/*
 * Checks the encrypted container that LArchiveCrypt lays over another archive, from both inside
 * and outside. Payloads go through the class into a file or an in-memory string. They are then
 * read back through a fresh object, or their stored bytes are taken apart by Decoder, which uses
 * the IDEA primitives instead of the class under test. The stored form seen here is 64 leading
 * bytes, a 32-byte header and a payload padded to 8-byte blocks. The fixture helpers are done with
 * one object before the next opens the same file, so the checks see completed data.
 */
#include "system/larchivecrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/crc32.h"
#include "system/idea.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/temp_dir.h"

using vztest::Str;
using vztest::XStr;

namespace {
namespace file_larchivecrypt_test {

// All 16 bytes differ, so swapping words, or the bytes within a word, would give another key and
// show up in the tests.
const LArchiveCrypt::Key kTestKey = {0x0102, 0x0304, 0x0506, 0x0708,
                                     0x090A, 0x0B0C, 0x0D0E, 0x0F10};

// Big-endian: the first byte ends up most significant, so seven zeros followed by 3 give 3.
uint64_t GetU64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
// Fills from the last byte backwards so that GetU64 returns the same value: 0x0102 becomes six
// zeros, then 01 and 02.
void PutU64(uint8_t *p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Deciphers stored blocks the long way, from the published primitives: IDEA, then the whitening
// (nonce + block position) taken off.
struct Decoder {
  uint16_t keys[kIdeaSubkeys];
  explicit Decoder(const LArchiveCrypt::Key &key) {
    uint16_t words[kIdeaKeyWords];
    std::copy(key.begin(), key.end(), words);
    uint16_t enc[kIdeaSubkeys];
    IdeaExpandKey(words, enc);
    // IDEA runs the same rounds in both directions and only the subkeys differ. Keeping the
    // inverted set makes IdeaCipherBlock decipher in Block.
    IdeaInvertKey(enc, keys);
  }
  std::string Block(const std::string &raw, size_t offset, uint64_t nonce) const {
    uint8_t b[8];
    std::memcpy(b, raw.data() + offset, 8);
    IdeaCipherBlock(b, b, keys);
    // offset counts from the start of the stored data, so 64 comes off to get the position behind
    // the leading area: at offset 72 the amount subtracted is nonce + 8. Unsigned arithmetic
    // wraps, which also undoes an addition that overflowed 64 bits.
    PutU64(b, GetU64(b) - nonce - (offset - 64));
    return std::string(reinterpret_cast<char *>(b), 8);
  }
};

class LArchiveCryptTest : public ::testing::Test {
 protected:
  std::string Path(const char *name) const { return dir_.File(name); }
  std::string FileBytes(const char *name) const {
    return Str(ReadFileToString(Path(name).c_str()));
  }
  void PutFile(const char *name, const std::string &bytes) const {
    LArchiveFile f(Path(name).c_str(), LArchiveFile::kModeCreate);
    f.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(f.Close(false));
  }
  // Writes payload into a new container file.
  void WriteContainer(const char *name, const std::string &payload,
                      const LArchiveCrypt::Key &key = kTestKey) const {
    LArchiveFile raw(Path(name).c_str(), LArchiveFile::kModeCreate);
    // Declared after raw and therefore destroyed before it, so the archive that crypt writes into
    // outlives it.
    LArchiveCrypt crypt(key);
    // A failed ASSERT leaves only this helper; the calling test runs on and fails again at its own
    // checks.
    ASSERT_TRUE(crypt.Attach(&raw, false)) << Str(crypt.GetErrorText());
    crypt.WriteBytes(payload.data(), static_cast<int32_t>(payload.size()));
    EXPECT_TRUE(crypt.Close(false)) << Str(crypt.GetErrorText());
  }
  // The whole payload of a container file (as the container delivers it, padding excluded).
  std::string ReadContainer(const char *name, const LArchiveCrypt::Key &key = kTestKey) const {
    LArchiveFile raw(Path(name).c_str(), LArchiveFile::kModeRead);
    LArchiveCrypt crypt(key);
    EXPECT_TRUE(crypt.Attach(&raw, false)) << Str(crypt.GetErrorText());
    // GetSize is the payload length from the header, so the zeros that fill the last block stay
    // out of the result.
    std::string result = Str(crypt.ReadStringOfSize(crypt.GetSize()));
    EXPECT_FALSE(crypt.IsError()) << Str(crypt.GetErrorText());
    return result;
  }

  // The framework builds a new fixture for each test, so names such as c.bin can recur without one
  // test seeing another's files.
  vztest::TempDir dir_;
};

std::string Pattern(int n) {
  std::string s;
  // i * 131 alone would repeat its low byte every 256 positions. The XOR with i >> 8 makes
  // neighbouring runs of 256 differ, so data read from the wrong place is noticed: position 0
  // holds 0, position 256 holds 1.
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 131) ^ (i >> 8)));
  return s;
}

TEST_F(LArchiveCryptTest, LayoutOfASmallContainer) {
  WriteContainer("c.bin", "abc");
  const std::string raw = FileBytes("c.bin");
  ASSERT_EQ(raw.size(), 104u) << "64 + 32 header bytes + one payload block";
  EXPECT_EQ(raw.substr(0, 64), std::string(64, '\0'));

  // The header, deciphered from the primitives: block 0 is IDEA(nonce).
  Decoder decoder(kTestKey);
  // This block has to be deciphered first because the others need its value. With nonce 0 at
  // offset 64, Block subtracts nothing and returns the bare IDEA result.
  const uint64_t nonce =
      GetU64(reinterpret_cast<const uint8_t *>(decoder.Block(raw, 64, 0).data()));
  EXPECT_NE(nonce, 0u);
  // The nonce's own eight bytes stay zero here because the checksum is taken over the header in
  // that form. The three blocks at 72, 80 and 88 then fill bytes 8 to 31.
  std::string header = std::string(8, '\0');
  for (size_t offset = 72; offset < 96; offset += 8) header += decoder.Block(raw, offset, nonce);
  const auto *h = reinterpret_cast<const uint8_t *>(header.data());
  EXPECT_EQ(GetU64(h + 8), 3u) << "payload length";
  EXPECT_EQ(GetU64(h + 16), 0u) << "version and oldest version";
  EXPECT_EQ(h[24] | h[25] | h[26] | h[27], 0) << "reserved";
  const uint32_t crc =
      (uint32_t{h[28]} << 24) | (uint32_t{h[29]} << 16) | (uint32_t{h[30]} << 8) | h[31];
  // The checksum covers the 28 bytes in front of it and is stored big-endian in the last four.
  EXPECT_EQ(crc, Crc32(h, 28));
  EXPECT_EQ(decoder.Block(raw, 96, nonce), std::string("abc\0\0\0\0\0", 8));

  // Reading gives the three bytes, then the zeros that complete the block, then the end.
  LArchiveFile file(Path("c.bin").c_str(), LArchiveFile::kModeRead);
  LArchiveCrypt crypt(kTestKey);
  ASSERT_TRUE(crypt.Attach(&file, false));
  EXPECT_EQ(crypt.GetSize(), 3);
  char got[3];
  EXPECT_EQ(crypt.ReadBytes(got, 3, 3), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  // 3 payload bytes leave 5 of padding in the 8-byte block. They read as zeros without an error,
  // so a zero result alone does not mark the end; the next read does.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(crypt.ReadU8(), 0);
  EXPECT_FALSE(crypt.IsError());
  EXPECT_EQ(crypt.ReadU8(), 0);
  EXPECT_EQ(Str(crypt.GetErrorText()), "End of file!");
}

TEST_F(LArchiveCryptTest, EqualPayloadsDifferInEveryBlock) {
  WriteContainer("a.bin", Pattern(40));
  WriteContainer("b.bin", Pattern(40));
  const std::string a = FileBytes("a.bin");
  const std::string b = FileBytes("b.bin");
  ASSERT_EQ(a.size(), b.size());
  // Starts at 64, so the header blocks are compared too. Under one key IDEA maps different inputs
  // to different outputs, so equal plaintext at equal positions can only give equal blocks if both
  // containers drew the same nonce.
  for (size_t offset = 64; offset < a.size(); offset += 8)
    EXPECT_NE(a.substr(offset, 8), b.substr(offset, 8)) << offset;
  EXPECT_EQ(ReadContainer("a.bin"), ReadContainer("b.bin"));
}

TEST_F(LArchiveCryptTest, DamagedOrForeignContainersAreRefused) {
  WriteContainer("c.bin", Pattern(50));
  const std::string good = FileBytes("c.bin");
  // Flips one bit in each of the 32 header bytes in turn. Damage in the first eight changes the
  // nonce and with it the whitening of the remaining header; damage further on hits the length,
  // version, reserved or checksum fields.
  for (size_t offset = 64; offset < 96; ++offset) {
    std::string bad = good;
    bad[offset] = static_cast<char>(bad[offset] ^ 0x10);
    PutFile("bad.bin", bad);
    LArchiveFile raw(Path("bad.bin").c_str(), LArchiveFile::kModeRead);
    LArchiveCrypt crypt(kTestKey);
    EXPECT_FALSE(crypt.Attach(&raw, false)) << offset;
    EXPECT_EQ(Str(crypt.GetErrorText()), "Invalid format!") << offset;
    EXPECT_FALSE(crypt.IsAttached());
  }
  // Another key reads nothing but a format error.
  LArchiveFile raw(Path("c.bin").c_str(), LArchiveFile::kModeRead);
  LArchiveCrypt other;
  EXPECT_FALSE(other.Attach(&raw, false));
  EXPECT_EQ(Str(other.GetErrorText()), "Invalid format!");

  // A raw archive too short for a header: its own end of data is the reason.
  PutFile("short.bin", std::string(90, '\0'));
  // 90 bytes are 6 short of the 96 that the leading area and header take, so the error text is the
  // one for running out of data, not the one for a bad format.
  LArchiveFile shortRaw(Path("short.bin").c_str(), LArchiveFile::kModeRead);
  LArchiveCrypt crypt(kTestKey);
  EXPECT_FALSE(crypt.Attach(&shortRaw, false));
  EXPECT_EQ(Str(crypt.GetErrorText()), "End of file!");

  LArchiveCrypt none;
  EXPECT_FALSE(none.Attach(nullptr, false));
  EXPECT_EQ(Str(none.GetErrorText()), "RawArchive not valid!");
  LArchiveFile closed;
  EXPECT_FALSE(none.Attach(&closed, false));
  EXPECT_EQ(Str(none.GetErrorText()), "RawArchive not valid!");
}

TEST_F(LArchiveCryptTest, AppendingAndOverwriting) {
  WriteContainer("c.bin", "0123456789");
  {
    LArchiveFile raw(Path("c.bin").c_str(), LArchiveFile::kModeReadWrite);
    LArchiveCrypt crypt(kTestKey);
    ASSERT_TRUE(crypt.Attach(&raw, true)) << Str(crypt.GetErrorText());
    // The append position comes from the payload length, not from the padded size, which would
    // give 16.
    EXPECT_EQ(crypt.GetPosition(), 10);
    crypt.WriteBytes("abcde", 5);  // completes the stored block 8..15
    EXPECT_TRUE(crypt.Close(false));
  }
  EXPECT_EQ(ReadContainer("c.bin"), "0123456789abcde");
  // 15 bytes still fit in the two blocks that 10 bytes needed, so the file does not grow.
  EXPECT_EQ(FileBytes("c.bin").size(), 96u + 16u);
  {
    // Without append the writer starts at 0 and keeps what lies behind its last byte.
    LArchiveFile raw(Path("c.bin").c_str(), LArchiveFile::kModeReadWrite);
    LArchiveCrypt crypt(kTestKey);
    ASSERT_TRUE(crypt.Attach(&raw, false));
    EXPECT_EQ(crypt.GetPosition(), 0);
    crypt.WriteBytes("XYZ", 3);
    // Index 11 holds the 'b' of the appended text. Both writes change only part of a block, so the
    // neighbouring bytes have to be deciphered and stored again with them.
    EXPECT_EQ(crypt.Seek(11), 11);
    crypt.WriteU8('!');
    EXPECT_TRUE(crypt.Close(false));
  }
  EXPECT_EQ(ReadContainer("c.bin"), "XYZ3456789a!cde");
}

TEST_F(LArchiveCryptTest, LongPayloadsSkipAndSeek) {
  // 20000 is a multiple of 8, so no padding is added and the file is exactly 96 bytes longer than
  // the payload.
  const std::string payload = Pattern(20000);
  WriteContainer("long.bin", payload);
  EXPECT_EQ(FileBytes("long.bin").size(), 96u + 20000u);
  EXPECT_TRUE(ReadContainer("long.bin") == payload);

  LArchiveFile raw(Path("long.bin").c_str(), LArchiveFile::kModeRead);
  LArchiveCrypt crypt(kTestKey);
  ASSERT_TRUE(crypt.Attach(&raw, false));
  EXPECT_EQ(crypt.ReadU8(), static_cast<uint8_t>(payload[0]));
  // One byte is already read, so the skip lands on 5001, in the middle of a block. The read there
  // moves to 5002, and 12000 more give 17002.
  EXPECT_EQ(crypt.Skip(5000, 5000), 5000);
  EXPECT_EQ(crypt.GetPosition(), 5001);
  EXPECT_EQ(crypt.ReadU8(), static_cast<uint8_t>(payload[5001]));
  EXPECT_EQ(crypt.Skip(12000, 12000), 12000);
  EXPECT_EQ(crypt.ReadU8(), static_cast<uint8_t>(payload[17002]));
  EXPECT_EQ(crypt.Seek(100), 100);
  // Seeks backwards to 100, halfway into the block 96..103, and expects the four bytes in
  // big-endian order.
  EXPECT_EQ(crypt.ReadU32(), (uint32_t{static_cast<uint8_t>(payload[100])} << 24) |
                                 (uint32_t{static_cast<uint8_t>(payload[101])} << 16) |
                                 (uint32_t{static_cast<uint8_t>(payload[102])} << 8) |
                                 static_cast<uint8_t>(payload[103]));
  EXPECT_EQ(crypt.Seek(19999), 19999);
  EXPECT_EQ(crypt.ReadU8(), static_cast<uint8_t>(payload[19999]));
  EXPECT_FALSE(crypt.IsError()) << Str(crypt.GetErrorText());
  // The position is 20000, the end, so nothing can be skipped and the shortfall is reported as an
  // error.
  EXPECT_EQ(crypt.Skip(10, 10), 0);
  EXPECT_EQ(Str(crypt.GetErrorText()), "End of file!");

  // A second reader starts without the error left by the skip, so the text checked below can only
  // come from its own seek.
  LArchiveFile raw2(Path("long.bin").c_str(), LArchiveFile::kModeRead);
  LArchiveCrypt crypt2(kTestKey);
  ASSERT_TRUE(crypt2.Attach(&raw2, false));
  EXPECT_EQ(crypt2.Seek(30000), 20000);
  EXPECT_EQ(Str(crypt2.GetErrorText()), "LArchiveCrypt::Invalid seek position!");
}

TEST_F(LArchiveCryptTest, InsideAStringBehindAPlainHeader) {
  // The enclosing format writes its own 64 bytes first; the container leaves them alone.
  LArchiveXString raw(0);
  for (int i = 0; i < 16; ++i) raw.WriteU32(0xA0A0A000u + static_cast<uint32_t>(i));
  XAString stored;
  {
    LArchiveCrypt crypt(kTestKey);
    ASSERT_TRUE(crypt.Attach(&raw, false));
    crypt.WriteVersion(2, 1);
    crypt.WriteAString(XAString("inner text"));
    crypt.WriteDouble(0.25);
    // The contents are copied while crypt is still attached, so buffered payload has to reach raw
    // first.
    ASSERT_TRUE(crypt.Flush());
    stored = raw.GetContents();
    EXPECT_TRUE(crypt.Close(false));
  }
  // 64 plain bytes, 32 of header and 24 of payload: the version, the counted text and the 8-byte
  // double, rounded up to whole blocks.
  ASSERT_EQ(stored.Length(), 96 + 24);
  LArchiveXString plain(stored);
  EXPECT_EQ(plain.ReadU32(), 0xA0A0A000u);
  EXPECT_TRUE(plain.Seek(60) == 60 && plain.ReadU32() == 0xA0A0A00Fu);
  LArchiveCrypt crypt(kTestKey);
  ASSERT_TRUE(crypt.Attach(&plain, false)) << Str(crypt.GetErrorText());
  EXPECT_TRUE(crypt.ReadVersion2(2, 1));
  XAString text;
  crypt.ReadAString(text, kArchiveNoLengthLimit);
  EXPECT_EQ(Str(text), "inner text");
  EXPECT_EQ(crypt.ReadDouble(), 0.25);
  EXPECT_FALSE(crypt.IsError());
}

TEST_F(LArchiveCryptTest, KeyIsASetting) {
  WriteContainer("default.bin", "payload", kTestKey);
  // The default key is static and outlives this test. The checks up to the reset are EXPECTs,
  // which let the test run on after a failure, so the reset is reached and later tests keep the
  // usual default.
  LArchiveCrypt::SetDefaultKey(kTestKey);
  EXPECT_EQ(ReadContainer("default.bin", kTestKey), "payload");
  {
    LArchiveFile raw(Path("default.bin").c_str(), LArchiveFile::kModeRead);
    LArchiveCrypt crypt;  // takes the setting
    EXPECT_TRUE(crypt.Attach(&raw, false));
  }
  LArchiveCrypt::ResetDefaultKey();
  LArchiveFile raw(Path("default.bin").c_str(), LArchiveFile::kModeRead);
  LArchiveCrypt crypt;
  EXPECT_FALSE(crypt.Attach(&raw, false));
}

}  // namespace file_larchivecrypt_test
}  // namespace
