#include "picture/picfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "picture/lpic.h"
#include "system/larchivexstring.h"
#include "tests/support/picture_test_support.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_picfile_test {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string &path) {
  const std::string bytes = vztest::FileBytes(path);
  return Bytes(bytes.begin(), bytes.end());
}

void WriteAll(const std::string &path, const Bytes &bytes) {
  vztest::PutFile(path, std::string(bytes.begin(), bytes.end()));
}

void Put16(Bytes &b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes &b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

void Append(Bytes &b, const Bytes &more) {
  b.insert(b.end(), more.begin(), more.end());
}

// A ".PIC" file: header with the given version, reserved word and count, the chunk area, points.
Bytes PicFile(int version, int reserved, int n, const Bytes &chunks, const Bytes &points) {
  Bytes b;
  Put16(b, static_cast<unsigned>(version));
  Put16(b, kPicSpare);
  Put16(b, static_cast<unsigned>(reserved));
  Put16(b, static_cast<unsigned>(n));
  Put16(b, kPicTail);
  Put32(b, static_cast<uint32_t>(chunks.size()));
  Append(b, chunks);
  Append(b, points);
  return b;
}

Bytes Chunk(uint32_t id, const Bytes &payload) {
  Bytes b;
  Put32(b, id);
  Put32(b, static_cast<uint32_t>(payload.size()));
  Append(b, payload);
  return b;
}

Bytes Record(unsigned status, int x, int y, int z) {
  Bytes b;
  Put16(b, status);
  Put16(b, static_cast<uint16_t>(x));
  Put16(b, static_cast<uint16_t>(y));
  Put16(b, static_cast<uint16_t>(z));
  return b;
}

using vztest::Colour;

class PicFileTest : public ::testing::Test {
 protected:
  std::string Path(const char *name) const { return dir_.File(name); }
  vztest::TempDir dir_;
};

TEST(PicDevice, PointRecords) {
  LPic pic;
  LPicPoint p(0.5, -0.5, 0.0, LPicColor(), 0, 2, 0);
  p.color.index = 3;
  pic.AddPoint(p);
  LPicPoint q(1.01, -1.01, 0.0, LPicColor(), 1, 17, 1);
  q.color.index = 70;
  pic.AddPoint(q);
  CError status;
  AMem<DevicePoint> records;
  AMem<DeviceColor> colours;
  ASSERT_EQ(pic.ToDevicePoints(status, records, &colours), 2);
  EXPECT_EQ(status.State(), CError::kStateOk);  // 1.01 itself needs no reduction
  EXPECT_EQ(records[0].status, 3 | kDeviceStatusNotFlag2 | (2 << kDeviceStatusRepeatShift));
  EXPECT_EQ(records[0].x, 0x3FFF);
  EXPECT_EQ(static_cast<uint16_t>(records[0].y), 0xC001);
  EXPECT_EQ(records[0].z, 0);
  // Index 70: bits 0..5 hold 6, bit 13 its bit 6; dark; flag2 set; repeat 17 & 15 = 1.
  EXPECT_EQ(records[1].status, 6 | kDeviceStatusBlank | (0x40 << kDeviceStatusIndexHighShift) |
                                   (1 << kDeviceStatusRepeatShift));
  EXPECT_EQ(records[1].x, 32767);
  EXPECT_EQ(records[1].y, -32768);
  // White is hue 0, saturation 0, value 255.
  EXPECT_EQ(colours[0].spare, 0);
  EXPECT_EQ(colours[0].hue, 0);
  EXPECT_EQ(colours[0].saturation, 0);
  EXPECT_EQ(colours[0].value, 255);
}

TEST(PicDevice, DeviceColoursAreHueSaturationValue) {
  LPic pic;
  pic.AddPoint(LPicPoint(0, 0, 0, Colour(0, 0, 255)));
  pic.AddPoint(LPicPoint(0, 0, 0, Colour(200, 100, 50)));
  CError status;
  AMem<DevicePoint> records;
  AMem<DeviceColor> colours;
  ASSERT_EQ(pic.ToDevicePoints(status, records, &colours), 2);
  EXPECT_EQ(colours[0].hue, 160);
  EXPECT_EQ(colours[0].saturation, 255);
  EXPECT_EQ(colours[0].value, 255);
  EXPECT_EQ(colours[1].hue, 13);
  EXPECT_EQ(colours[1].saturation, 191);
  EXPECT_EQ(colours[1].value, 200);
}

TEST(PicDevice, ReductionByPowersOfTen) {
  LPic pic;
  pic.AddPoint(LPicPoint(12.5, 0.5, -1.0, LPicColor()));
  CError status;
  AMem<DevicePoint> records;
  ASSERT_EQ(pic.ToDevicePoints(status, records, nullptr), 1);
  EXPECT_EQ(records[0].x, 4095);
  EXPECT_EQ(records[0].y, 163);  // 0.5 x 0.01 x 32767 = 163.8
  EXPECT_EQ(status.State(), CError::kStateInfo);
  EXPECT_STREQ(status.Text().Text(), "Image scaled down by 100.0.\n");  // 1 / e, general form
  EXPECT_EQ(pic.pointData[0].x, 12.5);  // the picture itself is not changed

  // A status that already holds something keeps it.
  CError failed = CError::MakeError("earlier");
  ASSERT_EQ(pic.ToDevicePoints(failed, records, nullptr), 1);
  EXPECT_STREQ(failed.Text().Text(), "earlier");
}

TEST(PicDevice, CoordinatesThatAreNotFiniteNeitherHangNorReduce) {
  LPic pic;
  pic.AddPoint(LPicPoint(std::numeric_limits<double>::infinity(), 0.5, 0, LPicColor()));
  pic.AddPoint(
      LPicPoint(std::nan(""), -std::numeric_limits<double>::infinity(), 1e300, LPicColor()));
  CError status;
  AMem<DevicePoint> records;
  ASSERT_EQ(pic.ToDevicePoints(status, records, nullptr), 2);
  EXPECT_EQ(records[0].x, 32767);
  EXPECT_EQ(records[1].x, 0);
  EXPECT_EQ(records[1].y, -32768);
  EXPECT_NEAR(records[1].z, 32767, 1);  // 1e300 brought into range by the reduction
  EXPECT_EQ(records[0].y, 0);           // ...which shrinks everything else to nothing
}

TEST(PicDevice, EmptyPictureAndOutOfMemory) {
  LPic pic;
  CError status;
  AMem<DevicePoint> records;
  AMem<DeviceColor> colours;
  ASSERT_EQ(pic.ToDevicePoints(status, records, &colours), 1);
  EXPECT_EQ(records[0].status, kDeviceStatusBlank | kDeviceStatusNotFlag2);
  EXPECT_EQ(records[0].x + records[0].y + records[0].z, 0);
  EXPECT_EQ(colours[0].value, 0);

  pic.AddPoint(LPicPoint());
  AMemAllocFailureScope fail(1, 1);  // the colour block fails
  EXPECT_EQ(pic.ToDevicePoints(status, records, &colours), 0);
  EXPECT_STREQ(status.Text().Text(), "Out of memory!");
  EXPECT_FALSE(records);
  EXPECT_FALSE(colours);
}

TEST_F(PicFileTest, EmptyPictureIsTwentyTwoBytes) {
  const std::string path = Path("empty.pic");
  EXPECT_FALSE(LPic().SavePic(path.c_str(), false).IsError());
  const Bytes expected = {0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(ReadAll(path), expected);

  LPic back;
  back.AddPoint(LPicPoint(0.3, 0, 0, LPicColor()));
  EXPECT_FALSE(back.LoadPic(path.c_str(), true).IsError());
  ASSERT_EQ(back.pointCount, 1);  // the dark record at the origin
  EXPECT_EQ(back.pointData[0].blank, 1);
  EXPECT_EQ(back.pointData[0].x, 0.0);
}

TEST_F(PicFileTest, ColourChunkBeforeFrameProperties) {
  LPic pic;
  pic.AddPoint(LPicPoint());
  pic.outputPoints = 250;
  const std::string path = Path("white.pic");
  EXPECT_FALSE(pic.SavePic(path.c_str(), true).IsError());
  Bytes expected = {0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                    0x1A,  // area 26
                    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00,
                    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00, 0x00, 0xFA,
                    0x00,  // tag 0
                    0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(ReadAll(path), expected);

  LPic back;
  EXPECT_FALSE(back.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(back.outputPoints, 250);
  ASSERT_EQ(back.pointCount, 1);
  EXPECT_EQ(back.pointData[0].color.r, 255);
  EXPECT_EQ(back.pointData[0].color.b, 255);
}

TEST_F(PicFileTest, RoundTripShowsTheStatedDifferences) {
  LPic pic;
  LPicPoint a(0.5, -0.25, 1.0, Colour(255, 0, 0), 0, 3, 1);
  a.color.index = 70;
  LPicPoint b(-1.0, 0.75, 0.0, Colour(0, 0, 200), 1, 0, 0);
  b.color.index = 12;
  pic.AddPoint(a);
  pic.AddPoint(b);
  pic.outputPoints = -5;
  const std::string path = Path("round.pic");
  ASSERT_FALSE(pic.SavePic(path.c_str(), true).IsError());

  LPic back;
  ASSERT_FALSE(back.LoadPic(path.c_str(), true).IsError());
  ASSERT_EQ(back.pointCount, 2);
  EXPECT_EQ(back.outputPoints, -5);
  EXPECT_EQ(back.pointData[0].x, 16383.0 / 32768.0);  // smaller by 32767/32768 and truncated
  EXPECT_EQ(back.pointData[0].z, 32767.0 / 32768.0);
  EXPECT_EQ(back.pointData[0].repeatCount, 3);
  EXPECT_EQ(back.pointData[0].flag2, 1);
  EXPECT_EQ(back.pointData[0].blank, 0);
  EXPECT_EQ(back.pointData[0].color.index, 6);  // only bits 0..5 come back
  EXPECT_EQ(back.pointData[0].color.r, 255);    // from the hue, saturation and value
  EXPECT_EQ(back.pointData[0].color.g, 0);
  EXPECT_EQ(back.pointData[1].blank, 1);
  EXPECT_EQ(back.pointData[1].flag2, 0);
  EXPECT_EQ(back.pointData[1].color.b, 200);
  EXPECT_EQ(back.pointData[1].color.index, 12);

  // Without colours the palette gives them.
  ASSERT_FALSE(back.LoadPic(path.c_str(), false).IsError());
  EXPECT_EQ(back.pointData[1].color.b, 255);
  EXPECT_EQ(back.pointData[1].color.r, 0);
  EXPECT_EQ(back.pointData[0].color.g, 255);  // index 6 is the controller's yellow
}

TEST_F(PicFileTest, OnlyTheFirst32767PointsAreWritten) {
  LPic pic;
  ASSERT_TRUE(pic.Reset(40000, 0));
  const std::string path = Path("big.pic");
  ASSERT_FALSE(pic.SavePic(path.c_str(), false).IsError());
  const Bytes bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 14u + 8u * kPicMaxPoints);
  EXPECT_EQ(bytes[6], 0x7F);
  EXPECT_EQ(bytes[7], 0xFF);
}

TEST_F(PicFileTest, RefusedHeadersLeaveThePicture) {
  LPic pic;
  pic.AddPoint(LPicPoint(0.5, 0, 0, LPicColor()));
  const Bytes point = Record(0, 0, 0, 0);
  struct Case {
    int version, reserved, n;
  } cases[] = {{kPicMinVersion - 1, kPicReserved, 1},
               {kPicVersion, 1, 1},
               {kPicVersion, kPicReserved, -1},
               {0, kPicReserved, 1},
               {-kPicVersion, kPicReserved, 1}};
  for (const Case &c : cases) {
    const std::string path = Path("bad.pic");
    WriteAll(path, PicFile(c.version, c.reserved, c.n, {}, point));
    const CError status = pic.LoadPic(path.c_str(), true);
    EXPECT_TRUE(status.IsError());
    EXPECT_STREQ(status.Text().Text(), "Invalid file format!") << c.version << " " << c.reserved;
    ASSERT_EQ(pic.pointCount, 1);
    EXPECT_EQ(pic.pointData[0].x, 0.5);
  }
  // The lowest version is enough; the spare word and the tail are not looked at; no points, no
  // chunks: an empty picture.
  const std::string path = Path("zero.pic");
  WriteAll(path, PicFile(kPicMinVersion, kPicReserved, 0, {}, {}));
  EXPECT_FALSE(pic.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(pic.pointCount, 0);
}

TEST_F(PicFileTest, DamagedCountsAndLengthsAreRefusedBeforeAllocating) {
  const std::string path = Path("short.pic");
  LPic pic;
  // Points declared but missing.
  WriteAll(path, PicFile(kPicVersion, kPicReserved, kPicMaxPoints, {}, Record(0, 0, 0, 0)));
  EXPECT_STREQ(pic.LoadPic(path.c_str(), true).Text().Text(), "Invalid file format!");
  // A chunk area longer than the file.
  Bytes file = PicFile(kPicVersion, kPicReserved, 1, {}, Record(0, 0, 0, 0));
  file[13] = 0x40;
  WriteAll(path, file);
  EXPECT_STREQ(pic.LoadPic(path.c_str(), true).Text().Text(), "Invalid file format!");
  file[10] = 0xFF;  // area length above 2 GiB
  WriteAll(path, file);
  EXPECT_STREQ(pic.LoadPic(path.c_str(), true).Text().Text(), "Invalid file format!");
  // A header cut short gives the archive's end-of-file error.
  WriteAll(path, Bytes{0x00, 0x14, 0x00});
  EXPECT_TRUE(pic.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(pic.pointCount, 0);
  // A missing file or path.
  EXPECT_TRUE(pic.LoadPic(Path("missing.pic").c_str(), true).IsError());
  EXPECT_TRUE(pic.LoadPic(nullptr, true).IsError());
}

TEST_F(PicFileTest, ChunkRules) {
  const std::string path = Path("chunks.pic");
  const Bytes points = Record(4, 0, 0, 0);  // index 4: the palette's red
  LPic pic;

  // Direct colours override earlier device colours, later device colours are ignored, unknown
  // chunks are skipped.
  Bytes chunks = Chunk(kPicChunkDeviceColours, {0, 160, 255, 255});  // blue
  Append(chunks, Chunk(77, {1, 2, 3}));
  Append(chunks, Chunk(kPicChunkDirectColours, {9, 0, 255, 0}));  // green
  Append(chunks, Chunk(kPicChunkDeviceColours, {0, 0, 0, 0}));
  WriteAll(path, PicFile(kPicVersion, kPicReserved, 1, chunks, points));
  ASSERT_FALSE(pic.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(pic.pointData[0].color.g, 255);
  EXPECT_EQ(pic.pointData[0].color.b, 0);
  EXPECT_EQ(pic.pointData[0].color.index, 4);

  // Without colours requested the chunks are passed over.
  ASSERT_FALSE(pic.LoadPic(path.c_str(), false).IsError());
  EXPECT_EQ(pic.pointData[0].color.r, 255);
  EXPECT_EQ(pic.pointData[0].color.g, 0);

  // A colour chunk shorter than four bytes per point is skipped: palette colours.
  WriteAll(path, PicFile(kPicVersion, kPicReserved, 1, Chunk(kPicChunkDeviceColours, {0, 160, 255}),
                         points));
  ASSERT_FALSE(pic.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(pic.pointData[0].color.r, 255);

  // A chunk longer than the area left is skipped to the end of the area.
  Bytes longChunk = Chunk(kPicChunkDeviceColours, {0, 160, 255, 255});
  longChunk[7] = 9;
  WriteAll(path, PicFile(kPicVersion, kPicReserved, 1, longChunk, points));
  ASSERT_FALSE(pic.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(pic.pointData[0].color.r, 255);
  EXPECT_EQ(pic.pointData[0].x, 0.0);

  // Frame properties: the last of several tag-1 values; a tail of fewer than 8 bytes is skipped.
  Bytes properties = Chunk(kPicChunkFrameProperties, {1, 0, 0, 0, 7, 1, 0, 0, 1, 0, 0});
  Append(properties, Bytes{0xEE, 0xEE, 0xEE});
  WriteAll(path, PicFile(kPicVersion, kPicReserved, 1, properties, points));
  ASSERT_FALSE(pic.LoadPic(path.c_str(), true).IsError());
  EXPECT_EQ(pic.outputPoints, 256);
  EXPECT_EQ(pic.pointData[0].color.r, 255);

  // Frame properties that end inside a value pass their error on.
  WriteAll(path, PicFile(kPicVersion, kPicReserved, 1, Chunk(kPicChunkFrameProperties, {1, 0, 0}),
                         points));
  EXPECT_TRUE(pic.LoadPic(path.c_str(), true).IsError());
}

TEST_F(PicFileTest, FailedSaveKeepsTheOldFile) {
  const std::string path = Path("keep.pic");
  WriteAll(path, Bytes{1, 2, 3});
  // A target in a folder that does not exist cannot be written.
  const CError failed = LPic().SavePic(Path("no/such/folder/x.pic").c_str(), false);
  EXPECT_TRUE(failed.IsError());
  // A folder in the way of the target: the save fails and nothing is left behind.
  const CError blocked = LPic().SavePic(dir_.Path().c_str(), false);
  EXPECT_TRUE(blocked.IsError());
  EXPECT_EQ(ReadAll(path), (Bytes{1, 2, 3}));
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir_.Path()))
    entries += !e.is_directory();
  EXPECT_EQ(entries, 1);  // no temporary file left behind
  // A good save replaces the file whole.
  EXPECT_FALSE(LPic().SavePic(path.c_str(), false).IsError());
  EXPECT_EQ(ReadAll(path).size(), 22u);
}

TEST(PicRead, FromMemoryAtAnyPosition) {
  Bytes bytes = {0xEE, 0xEE, 0xEE};
  Append(bytes,
         PicFile(kPicVersion, kPicReserved, 1, Chunk(kPicChunkFrameProperties, {1, 0, 0, 0, 9, 0}),
                 Record(kDeviceStatusBlank, 16384, 0, 0)));
  LArchiveXString archive(bytes.data(), static_cast<int32_t>(bytes.size()), false);
  archive.Skip(3, 3);
  LPic pic;
  ASSERT_FALSE(pic.ReadPic(archive, true).IsError());
  ASSERT_EQ(pic.pointCount, 1);
  EXPECT_EQ(pic.pointData[0].x, 0.5);
  EXPECT_EQ(pic.pointData[0].blank, 1);
  EXPECT_EQ(pic.outputPoints, 9);
  // One byte short of the point record: refused before anything is read into the picture.
  LArchiveXString cut(bytes.data() + 3, static_cast<int32_t>(bytes.size()) - 4, false);
  EXPECT_STREQ(pic.ReadPic(cut, true).Text().Text(), "Invalid file format!");
  EXPECT_EQ(pic.pointCount, 1);
}

}  // namespace file_picfile_test
}  // namespace
