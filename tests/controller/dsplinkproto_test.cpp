// The wire format of the controller link: requests byte for byte, and the reply reader's answers
// to good and hostile replies.
#include "controller/dsplinkproto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/dspaddress.h"
#include "picture/picfile.h"
#include "system/larchivexstring.h"
#include "tools/dspsim/dspsim.h"

namespace {
namespace file_dsplinkproto_test {

// Pins the requests of the controller link, as whole byte vectors where they are short and through
// the simulator's decoder where they are long, and checks what the reply reader and the address
// parser make of good and bad input. A writer fills an archive first, and its contents are then
// copied out for comparison. The vectors share one number format: small values take one byte, FE
// is followed by two bytes and FF by four, high byte first.
std::vector<uint8_t> Bytes(LArchiveXString &archive) {
  const XAString s = archive.GetContents();
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(s.Text()),
                              reinterpret_cast<const uint8_t *>(s.Text()) + s.Length());
}

// Four different bytes, so the expected vector also shows their order.
constexpr uint32_t kValue = 0x11223344;

TEST(DspLinkProto, FrameOfOnePointWithExtraValueByteForByte) {
  const DevicePoint point{0x0483, 0x3FFF, static_cast<int16_t>(0xC001), 0};
  DspFrameRequest request;
  request.value = kValue;
  request.points = &point;
  request.count = 1;
  request.extra = 250;
  LArchiveXString archive(256);
  // 3000 is 0x0BB8, written FE 0B B8 after the command byte. The extra value makes the mode 2.
  // Behind the eight bytes of the point come four zeros, though no colours were given, and then
  // 250 as the single byte FA.
  WriteDspFrameRequest(archive, 3000, 1, request);
  const std::vector<uint8_t> expected = {0x0C, 0xFE, 0x0B, 0xB8, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44,
                                         0x01, 0x04, 0x83, 0x3F, 0xFF, 0xC0, 0x01, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(archive), expected);
}

TEST(DspLinkProto, ModeFollowsColoursExtraValueAndPeerVersion) {
  const DeviceColor color{0, 1, 2, 3};
  struct Case {
    bool colors;
    int32_t extra;
    int32_t peerVersion;
    int32_t mode;
  } cases[] = {{false, 0, 1, 0}, {true, 0, 1, 1}, {false, 5, 1, 2},
               {true, 5, 1, 2},  {true, 5, 0, 1}, {false, 5, 0, 0}};
  // An extra value gives mode 2 with or without colours, but only for peer version 1. For version
  // 0 it has no effect, and colours alone decide between 1 and 0.
  for (const Case &c : cases) {
    DspFrameRequest request;
    request.colors = c.colors ? &color : nullptr;
    request.extra = c.extra;
    EXPECT_EQ(DspFrameMode(request, c.peerVersion), c.mode)
        << c.colors << " " << c.extra << " " << c.peerVersion;
  }
}

TEST(DspLinkProto, ThreeHundredPointsWithColoursDecodeAsSent) {
  std::vector<DevicePoint> points(300);
  std::vector<DeviceColor> colors(300);
  // Negative x and the lowest 16-bit z catch a decoder that loses the sign. The first varying
  // colour byte wraps, so index 256 has 0 again.
  for (int i = 0; i < 300; ++i) {
    points[i] = DevicePoint{static_cast<uint16_t>(i), static_cast<int16_t>(-i),
                            static_cast<int16_t>(i * 3), static_cast<int16_t>(-32768)};
    colors[i] = DeviceColor{0, static_cast<uint8_t>(i), 200, static_cast<uint8_t>(255 - i % 256)};
  }
  DspFrameRequest request;
  request.points = points.data();
  request.colors = colors.data();
  request.count = 300;
  request.display = true;
  request.catalog = "CAT";
  request.picture = "PIC";
  LArchiveXString archive(8192);
  WriteDspFrameRequest(archive, 1000, 1, request);
  const std::vector<uint8_t> bytes = Bytes(archive);
  // command, FE 03 E8, mode 1, zero, value, then the count in three bytes
  ASSERT_GT(bytes.size(), 14u);
  EXPECT_EQ(bytes[4], 1);
  // One command byte, three for 1000, the mode, a zero and four bytes of value put the count at
  // offset 10. 300 is 0x012C, hence 254, 1, 44.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 13),
            (std::vector<uint8_t>{254, 1, 44}));
  dspsim::Request decoded;
  // The decoder returns the number of bytes it used, so equality also means that none were left
  // over.
  ASSERT_EQ(dspsim::DecodeRequest(bytes.data(), bytes.size(), decoded),
            static_cast<int>(bytes.size()));
  EXPECT_EQ(decoded.mode, 1);
  ASSERT_EQ(decoded.points.size(), 300u);
  EXPECT_EQ(decoded.points[299].x, -299);
  EXPECT_EQ(decoded.points[299].y, 897);
  EXPECT_EQ(decoded.points[7].z, -32768);
  ASSERT_EQ(decoded.colors.size(), 300u);
  // The last three bytes of each colour record: hue, saturation, value.
  EXPECT_EQ(decoded.colors[5], (std::array<uint8_t, 3>{5, 200, 250}));
  EXPECT_TRUE(decoded.display);
  EXPECT_EQ(decoded.catalog, "CAT");
  EXPECT_EQ(decoded.picture, "PIC");
  // Every shorter prefix asks for more bytes.
  for (size_t n = 0; n < bytes.size(); n += 97)
    EXPECT_EQ(dspsim::DecodeRequest(bytes.data(), n, decoded), 0) << n;
}

TEST(DspLinkProto, FileListByteForByte) {
  HArray<XAString> names;
  ASSERT_TRUE(names.Add(XAString("Intro01")));
  ASSERT_TRUE(names.Add(XAString("Intro02")));
  LArchiveXString archive(256);
  WriteDspFileListRequest(archive, 1000, "Intro", "CAT", names);
  // Each text is its length and its characters, with no terminator: 05 Intro, 03 CAT, then the
  // count 02 and two names of 07. Two zero bytes close the request.
  const std::vector<uint8_t> expected = {0x11, 0xFE, 0x03, 0xE8, 0x00, 0x05, 0x49, 0x6E, 0x74,
                                         0x72, 0x6F, 0x03, 0x43, 0x41, 0x54, 0x02, 0x07, 0x49,
                                         0x6E, 0x74, 0x72, 0x6F, 0x30, 0x31, 0x07, 0x49, 0x6E,
                                         0x74, 0x72, 0x6F, 0x30, 0x32, 0x00, 0x00};
  EXPECT_EQ(Bytes(archive), expected);

  LArchiveXString empty(64);
  WriteDspFileListRequest(empty, 1000, "S", "C", HArray<XAString>());
  const std::vector<uint8_t> bytes = Bytes(empty);
  dspsim::Request decoded;
  ASSERT_EQ(dspsim::DecodeRequest(bytes.data(), bytes.size(), decoded),
            static_cast<int>(bytes.size()));
  EXPECT_TRUE(decoded.names.empty());
  // The two closing zeros follow the count, which puts it third from the end when there are no
  // names.
  EXPECT_EQ(bytes[bytes.size() - 3], 0);  // names count 0
}

TEST(DspLinkProto, ReplyRecords) {
  struct Case {
    const char *label;
    std::vector<uint8_t> bytes;
    int32_t state;
    int32_t code;
    const char *text;
    bool archiveFailed;
  } cases[] = {
      {"ok", {0x00}, 0, 0, "", false},
      {"info", {0x01, 0x05, 0x02, 'h', 'i'}, 1, 5, "hi", false},
      {"error", {0x02, 0x00, 0x07, 'R', 'e', 'f', 'u', 's', 'e', 'd'}, 2, 0, "Refused", false},
      {"file system", {0x03, 0x09, 0x00}, 3, 9, "", false},
      {"state 7", {0x07}, 2, 0, "CError::Read () invalid!", true},
      {"negative state", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 0, "CError::Read () invalid!", true},
      {"huge text",
       {0x02, 0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
       2,
       0,
       "CError::Read () invalid!",
       true},
      {"text one over the cap",
       {0x02, 0x00, 0xFE, 0x10, 0x01},
       2,
       0,
       "CError::Read () invalid!",
       true},
  };
  // State 0 stands alone; states 1 to 3 go on with a code and a counted text. A state outside that
  // range, or a text length over 4096 (FE 10 01 is 4097), becomes state 2 with code 0 and a fixed
  // text, and the archive fails as well.
  for (const Case &c : cases) {
    LArchiveXString archive(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), true);
    CError reply;
    ReadDspReply(archive, reply);
    EXPECT_EQ(reply.State(), c.state) << c.label;
    EXPECT_EQ(reply.Code(), c.code) << c.label;
    EXPECT_STREQ(reply.Text().Text(), c.text) << c.label;
    EXPECT_EQ(archive.IsError(), c.archiveFailed) << c.label;
  }
  // A cut reply is the archive's failure.
  const uint8_t cut[] = {0x02, 0x00, 0x07, 'R'};
  // The text claims seven bytes and only one is there; both the reply and the archive must report
  // it.
  LArchiveXString archive(cut, sizeof cut, true);
  CError reply;
  ReadDspReply(archive, reply);
  EXPECT_TRUE(reply.IsError());
  EXPECT_TRUE(archive.IsError());
}

TEST(DspAddress, FormatAndParse) {
  EXPECT_STREQ(FormatIPv4Address(0xC0A80114).Text(), "192.168.1.20");
  EXPECT_STREQ(FormatIPv4Address(0x7F000001).Text(), "127.0.0.1");
  struct Case {
    const char *text;
    uint32_t address;
  } cases[] = {{"192.168.1.20", 0xC0A80114},
               {"1..2.3", 0x01000203},
               {"192.168.1.256", 0},
               {"1.2.3", 0},
               {"1.2.3.4.5", 0},
               {"1.2.3.4 ", 0},
               {"a.b.c.d", 0},
               {"0.0.0.0", 0},
               {"", 0},
               {"255.255.255.255", 0xFFFFFFFF},
               {"10.0.0.300", 0}};
  for (const Case &c : cases) EXPECT_EQ(ParseIPv4Address(c.text), c.address) << c.text;
  EXPECT_EQ(ParseIPv4Address(nullptr), 0u);
}

}  // namespace file_dsplinkproto_test
}  // namespace
