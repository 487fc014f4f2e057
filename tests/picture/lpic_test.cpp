#include "picture/lpic.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "tests/support/picture_test_support.h"

namespace {
namespace file_lpic_test {

using vztest::Colour;

LPicPoint Point(double x, int blank = 0, const LPicColor &c = LPicColor()) {
  return LPicPoint(x, 0.0, 0.0, c, blank);
}

// A picture of points at x = 0, 1, 2, ... with the given blank flags.
LPic Line(std::initializer_list<int> blanks) {
  LPic pic;
  int i = 0;
  for (int b : blanks) pic.AddPoint(Point(i++, b));
  return pic;
}

void ExpectCacheReset(const LPic &pic) {
  EXPECT_EQ(pic.contourCache.first, -1);
  EXPECT_EQ(pic.contourCache.last, -1);
  EXPECT_EQ(pic.contourCache.length, 0);
  EXPECT_EQ(pic.contourCache.closed, 0);
  EXPECT_EQ(pic.contourCache.toleranceSq, -1.0);
}

TEST(PicColor, SetClampsAndOperations) {
  LPicColor c = Colour(300, -5, 128);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.b, 128);
  EXPECT_EQ(c.index, 0);

  LPicColor a = Colour(10, 20, 30), b = Colour(5, 25, 30);
  a.index = 7;
  b.index = 9;
  LPicColor m = a.Max(b);
  EXPECT_EQ(m.r, 10);
  EXPECT_EQ(m.g, 25);
  EXPECT_EQ(m.b, 30);
  EXPECT_EQ(m.index, 0);
  LPicColor lower = Colour(1, 2, 3);
  EXPECT_EQ(a.Max(lower).index, 7);
  EXPECT_EQ(lower.Max(a).index, 7);  // the other colour wins whole

  EXPECT_EQ(a.DistanceSquared(b), 25 + 25);
  EXPECT_TRUE(a.IsNear(b, 50));
  EXPECT_FALSE(a.IsNear(b, 49));
}

TEST(PicColor, Blend) {
  LPicColor black = Colour(0, 0, 0), white = Colour(255, 255, 255);
  black.index = 3;
  white.index = 5;
  LPicColor mid = black.Blend(white, 0.5f);
  EXPECT_EQ(mid.r, 128);
  EXPECT_EQ(mid.g, 128);
  EXPECT_EQ(mid.b, 128);
  EXPECT_EQ(mid.index, 0);
  EXPECT_EQ(black.Blend(white, 0.0f).index, 3);
  EXPECT_EQ(black.Blend(white, -1.0f).r, 0);
  EXPECT_EQ(black.Blend(white, 1.0f).index, 5);
  EXPECT_EQ(black.Blend(white, 0.25f).r, 64);  // 63.75 + 0.5 truncated
}

TEST(PicColor, FromIndex) {
  LPicColor c;
  c.SetFromIndex(-3);
  EXPECT_EQ(c.r + c.g + c.b, 0);
  EXPECT_EQ(c.index, -3);
  for (int i : {64, 1000}) {
    c.SetFromIndex(i);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 255);
    EXPECT_EQ(c.b, 255);
    EXPECT_EQ(c.index, 0);
  }
  c.SetFromIndex(0);
  EXPECT_EQ(c.r + c.g + c.b, 3 * 255);
  c.SetFromIndex(36);
  EXPECT_EQ(c.r, 127);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.index, 36);
  EXPECT_EQ(c.ToColorRef(false), 0x0000007Fu);
  c.r = 0x1FF;  // a copied record: only the low byte counts
  EXPECT_EQ(c.ToColorRef(false), 0x000000FFu);
  EXPECT_EQ(c.ToColorRef(true), 0x0000007Fu);  // index 36 through the palette
}

TEST(PicPoint, DefaultAndSet) {
  const LPicPoint p;
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_EQ(p.color.r + p.color.g + p.color.b, 3 * 255);
  EXPECT_EQ(p.color.index, 0);
  EXPECT_EQ(p.blank, 0);
  EXPECT_EQ(p.repeatCount, 0);
  EXPECT_EQ(p.flag2, 0);
  EXPECT_EQ(p.attributes, 0xF00);
  EXPECT_EQ(p.mark + p.mark2 + p.link + p.link2 + p.link3, 0);
  EXPECT_EQ(p.value + p.value2, 0.0);

  LPicPoint q;
  q.group = 4;
  q.pathId = 9;
  q.moveFlags = 1;
  q.attributes = kPicAttrNormal;
  q.normal = LPicVector{0.0, 0.0, 1.0};
  q.owner = 12;
  q.Set(1, 2, 3, Colour(1, 2, 3), 1, 5, 1);
  EXPECT_EQ(q.group + q.pathId + q.moveFlags + q.link3, 0);
  EXPECT_EQ(q.attributes, 0xF00);
  EXPECT_EQ(q.normal.z, 1.0);  // Set never touches the normal
  EXPECT_EQ(q.repeatCount, 5);
  EXPECT_EQ(q.blank, 1);
  EXPECT_EQ(q.flag2, 1);
}

TEST(PicPoint, ScratchAliasesShareStorage) {
  LPicPoint p;
  p.softRampOff = 1;
  p.softRampOn = 2;
  p.runNext = 3;
  p.runPrev = 4;
  p.owner = 5;
  p.splitT = 0.25;
  EXPECT_EQ(p.mark, 1);
  EXPECT_EQ(p.drawn, 1);
  EXPECT_EQ(p.mark2, 2);
  EXPECT_EQ(p.link, 3);
  EXPECT_EQ(p.splitSegment, 3);
  EXPECT_EQ(p.link2, 4);
  EXPECT_EQ(p.splitOther, 4);
  EXPECT_EQ(p.link3, 5);
  EXPECT_EQ(p.value, 0.25);
}

TEST(Pic, StorageKeepsCountAndDataInStep) {
  LPic pic;
  EXPECT_EQ(pic.pointCount, 0);
  EXPECT_EQ(pic.pointData, nullptr);
  EXPECT_EQ(pic.GrowBy(), 4096);
  pic.AddPoint(Point(1));
  EXPECT_EQ(pic.points.Capacity(), 4096);
  for (int i = 0; i < 4096; ++i) pic.AddPoint(Point(i));
  EXPECT_EQ(pic.pointCount, 4097);
  EXPECT_EQ(pic.points.Capacity(), 4097 + 2048);
  EXPECT_EQ(pic.pointData, pic.points.Data());

  pic.outputPoints = 77;
  pic.contourCache.first = 3;
  ASSERT_TRUE(pic.SetSize(10, 0));
  EXPECT_EQ(pic.pointCount, 10);
  EXPECT_EQ(pic.outputPoints, 0);
  ExpectCacheReset(pic);
  EXPECT_EQ(pic.pointData[9].x, 8.0);  // kept points keep their values

  pic.outputPoints = 5;
  pic.SetGrowBy(0);
  EXPECT_EQ(pic.points.Capacity(), 10);
  EXPECT_EQ(pic.outputPoints, 5);

  ASSERT_TRUE(pic.Reset(3, 0));
  EXPECT_EQ(pic.pointCount, 3);
  EXPECT_EQ(pic.pointData[2].x, 0.0);
  EXPECT_EQ(pic.pointData[2].attributes, 0xF00);
  EXPECT_EQ(pic.outputPoints, 0);
}

TEST(Pic, OutOfMemoryLeavesThePictureAlone) {
  LPic pic = Line({0, 0, 0});
  {
    AMemAllocFailureScope fail(0, -1);
    ASSERT_FALSE(pic.SetSize(5000, 4096));
    EXPECT_EQ(pic.pointCount, 3);
    LPic copy(pic);
    EXPECT_EQ(copy.pointCount, 0);
    const LPic part = pic.Extract(0, 1);
    EXPECT_EQ(part.pointCount, 0);
    const LPic cut = pic.Cut(0, 0);
    EXPECT_EQ(cut.pointCount, 0);
  }
  EXPECT_EQ(pic.pointCount, 2);  // the cut range is gone all the same
  EXPECT_EQ(pic.pointData, pic.points.Data());
}

TEST(Pic, AssignCopiesAttributesAndPoints) {
  LPic a = Line({0, 1, 0});
  a.outputPoints = 42;
  a.contourCache.closed = 1;
  LPic b(a, 0);
  EXPECT_EQ(b.pointCount, 3);
  EXPECT_EQ(b.GrowBy(), 0);
  EXPECT_EQ(b.outputPoints, 42);
  EXPECT_EQ(b.contourCache.closed, 1);
  EXPECT_NE(b.pointData, a.pointData);  // no two pictures share points
  b.pointData[0].x = 9;
  EXPECT_EQ(a.pointData[0].x, 0.0);

  LPic &self = a;
  a.Assign(self);
  EXPECT_EQ(a.pointCount, 3);
  EXPECT_EQ(a.outputPoints, 42);

  AMem<LPic> held;
  ASSERT_NE(held.New(), nullptr);
  held->Assign(a);
  EXPECT_EQ(held->pointCount, 3);
}

TEST(Pic, AppendRemoveExtractCut) {
  LPic pic = Line({0, 0, 0, 0, 0});
  pic.outputPoints = 8;
  pic.AppendPoints(pic.pointData + 1, 2);  // from its own points, across a reallocation too
  ASSERT_EQ(pic.pointCount, 7);
  EXPECT_EQ(pic.pointData[5].x, 1.0);
  EXPECT_EQ(pic.pointData[6].x, 2.0);

  pic.RemoveRange(3, 2);
  EXPECT_EQ(pic.pointCount, 7);
  pic.RemoveRange(5, 6);
  EXPECT_EQ(pic.pointCount, 5);
  EXPECT_EQ(pic.outputPoints, 8);

  const LPic whole = pic.Extract(0, 4);
  EXPECT_EQ(whole.outputPoints, 8);
  EXPECT_EQ(whole.GrowBy(), 0);
  const LPic tail = pic.Extract(1, 4);
  EXPECT_EQ(tail.outputPoints, 0);
  EXPECT_EQ(tail.pointCount, 4);
  EXPECT_EQ(tail.pointData[0].x, 1.0);

  LPic cut = pic.Cut(1, 2);
  EXPECT_EQ(cut.GrowBy(), 4096);
  EXPECT_EQ(cut.pointCount, 2);
  EXPECT_EQ(cut.pointData[1].x, 2.0);
  ASSERT_EQ(pic.pointCount, 3);
  EXPECT_EQ(pic.pointData[1].x, 3.0);
}

TEST(Pic, ReversalShiftsMoveAttributes) {
  // A (lit, red), B (dark, green), C (lit, blue).
  LPic pic;
  pic.AddPoint(Point(0, 0, Colour(255, 0, 0)));
  pic.AddPoint(Point(1, 1, Colour(0, 255, 0)));
  pic.AddPoint(Point(2, 0, Colour(0, 0, 255)));
  pic.pointData[1].moveFlags = 0x30;
  pic.pointData[0].repeatCount = 7;
  pic.outputPoints = 11;

  const LPic r = pic.Reversed();
  ASSERT_EQ(r.pointCount, 3);
  EXPECT_EQ(r.GrowBy(), 0);
  EXPECT_EQ(r.outputPoints, 11);
  // C with B's move (dark, green), B with A's move (lit, red), A with C's move (lit, blue).
  EXPECT_EQ(r.pointData[0].x, 2.0);
  EXPECT_EQ(r.pointData[0].blank, 1);
  EXPECT_EQ(r.pointData[0].color.g, 255);
  EXPECT_EQ(r.pointData[0].moveFlags, 0x30);
  EXPECT_EQ(r.pointData[1].x, 1.0);
  EXPECT_EQ(r.pointData[1].blank, 0);
  EXPECT_EQ(r.pointData[1].color.r, 255);
  EXPECT_EQ(r.pointData[2].x, 0.0);
  EXPECT_EQ(r.pointData[2].blank, 0);
  EXPECT_EQ(r.pointData[2].color.b, 255);
  EXPECT_EQ(r.pointData[2].repeatCount, 7);  // other fields travel with their point

  // Reversing in place gives the same, and twice gives the original back.
  LPic twice = pic;
  twice.ReverseRange(0, 2);
  EXPECT_EQ(twice.pointData[0].color.g, 255);
  twice.ReverseRange(0, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(twice.pointData[i].x, pic.pointData[i].x);
    EXPECT_EQ(twice.pointData[i].blank, pic.pointData[i].blank);
    EXPECT_EQ(twice.pointData[i].color.r, pic.pointData[i].color.r);
  }
  twice.ReverseRange(3, 2);  // empty range
  EXPECT_EQ(twice.pointData[0].x, 0.0);

  LPic appended;
  appended.AppendReversed(pic.pointData, 3);
  EXPECT_EQ(appended.pointData[0].color.g, 255);
  EXPECT_EQ(appended.pointData[2].color.b, 255);
}

TEST(Pic, ReversingInPlaceWritesWhatTheCopyWould) {
  // Every pattern of dark and gradient moves over five points, reversed whole and in parts: in
  // place the bytes come out as WriteReversed writes them from a copy of the range.
  for (int pattern = 0; pattern < 1024; ++pattern) {
    LPic pic;
    for (int i = 0; i < 5; ++i) {
      pic.AddPoint(Point(i, (pattern >> (2 * i)) & 1, Colour(40 * i, 255 - 40 * i, 7 * i)));
      if ((pattern >> (2 * i + 1)) & 1) pic.pointData[i].moveFlags = kPicMoveGradient | 0x40;
    }
    for (const auto &[first, last] :
         {std::pair{0, 4}, std::pair{1, 3}, std::pair{2, 4}, std::pair{0, 1}, std::pair{3, 3}}) {
      LPic expected = pic;
      const LPic part = pic.Extract(first, last);
      expected.WriteReversed(part.pointData, part.pointCount, first);
      LPic got = pic;
      got.ReverseRange(first, last);
      ASSERT_EQ(std::memcmp(got.pointData, expected.pointData, sizeof(LPicPoint) * 5), 0)
          << "pattern " << pattern << " range " << first << ".." << last;
    }
  }
}

TEST(Pic, ALargePictureGrowsByHalfItsSize) {
  // Built point by point (as the clip and the steps' writers build pictures) or run by run: the
  // block is replaced a few times, not every few thousand points.
  for (const bool runs : {false, true}) {
    LPic pic;
    int blocks = 0;
    const LPicPoint *last = nullptr;
    const LPicPoint run[10] = {};
    while (pic.pointCount < 300000) {
      if (runs) {
        pic.AppendPoints(run, 10);
      } else {
        pic.AddPoint(Point(pic.pointCount));
      }
      if (pic.pointData != last) ++blocks;
      last = pic.pointData;
    }
    EXPECT_LE(blocks, 16) << (runs ? "runs" : "points");
    EXPECT_LE(pic.points.Capacity(), 300000 + 300000 / 2 + 10);
    if (!runs) {
      EXPECT_EQ(pic.pointData[299999].x, 299999.0);
    }
  }
  // A point of the picture's own full block, appended as the block moves: read before the old
  // block goes (the sanitizer build sees a read after it).
  LPic own;
  auto fill = [&own] {
    while (own.pointCount <= kPicGrowBy || own.pointCount < own.points.Capacity()) {
      own.AddPoint(Point(own.pointCount));
    }
  };
  fill();
  const LPicPoint *full = own.pointData;
  int n = own.pointCount;
  own.AddPoint(own.pointData[7]);
  ASSERT_EQ(own.pointCount, n + 1);
  EXPECT_NE(own.pointData, full);
  EXPECT_EQ(own.pointData[n].x, 7.0);
  fill();
  n = own.pointCount;
  own.AppendPoints(own.pointData + 3, 2);
  ASSERT_EQ(own.pointCount, n + 2);
  EXPECT_EQ(own.pointData[n + 1].x, 4.0);
}

// The pages of a large block that hold no point yet: those past one write window (2 MiB, and a
// large page for the kernel's rounding) beyond the points written may not be made, else a picture
// left short of its block would hold more memory than the points it has.
TEST(Pic, ABlockWrittenInPartMakesNoPagesFarBeyondItsPoints) {
  constexpr size_t kBeyond = size_t{4} << 20;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const bool runs : {false, true}) {
    LPic pic;
    ASSERT_TRUE(pic.Reserve(600000));  // about 60 MiB or more: a mapping of its own
    const LPicPoint run[100] = {};
    while (pic.pointCount < 50000) {
      if (runs) {
        pic.AppendPoints(run, 100);
      } else {
        pic.AddPoint(Point(pic.pointCount));
      }
    }
    ASSERT_EQ(pic.points.Capacity(), 600000);
    if (!runs) {
      EXPECT_EQ(pic.pointData[49999].x, 49999.0);
    }
    const uintptr_t from =
        (reinterpret_cast<uintptr_t>(pic.pointData + pic.pointCount) + kBeyond + page - 1) &
        ~(page - 1);
    const uintptr_t to =
        reinterpret_cast<uintptr_t>(pic.pointData + pic.points.Capacity()) & ~(page - 1);
    ASSERT_LT(from, to);
    std::vector<unsigned char> resident((to - from) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void *>(from), to - from, resident.data()), 0);
    size_t made = 0;
    for (unsigned char r : resident) made += r & 1;
    EXPECT_EQ(made, 0u) << (runs ? "runs" : "points");
  }
}

TEST(Pic, GrowingInPlaceKeepsTheBlockAndItsPoints) {
  // Room in the block: the count grows there, the attributes stay.
  LPic pic = Line({0, 0, 1});
  ASSERT_TRUE(pic.Reserve(100));
  pic.outputPoints = 9;
  pic.contourCache.first = 1;
  const LPicPoint *block = pic.pointData;
  ASSERT_TRUE(pic.GrowInPlace(60));
  EXPECT_EQ(pic.pointCount, 60);
  EXPECT_EQ(pic.pointData, block);
  EXPECT_EQ(pic.pointData[2].x, 2.0);
  EXPECT_EQ(pic.pointData[2].blank, 1);
  EXPECT_EQ(pic.outputPoints, 9);
  EXPECT_EQ(pic.contourCache.first, 1);
  // Refused, nothing changed: a small block without the room, a block a view holds, no points.
  EXPECT_FALSE(pic.GrowInPlace(200));
  {
    HArrayView<LPicPoint> view(pic.points);
    EXPECT_FALSE(pic.GrowInPlace(61));
  }
  EXPECT_EQ(pic.pointCount, 60);
  EXPECT_EQ(pic.pointData, block);
  LPic empty;
  EXPECT_FALSE(empty.GrowInPlace(5));

  // A large block (32 MiB and more) grows where it lies, by Reserve too; without memory it stays.
  LPic large;
  ASSERT_TRUE(large.Reserve(300000));
  for (int i = 0; i < 300000; ++i) large.AddPoint(Point(i, i % 7 == 0));
  ASSERT_EQ(large.pointCount, 300000);
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(large.GrowInPlace(400000));
    EXPECT_EQ(large.pointCount, 300000);
  }
  ASSERT_TRUE(large.GrowInPlace(400000));
  EXPECT_EQ(large.pointCount, 400000);
  ASSERT_TRUE(large.Reserve(450000));
  EXPECT_EQ(large.points.Capacity(), 450000);
  EXPECT_EQ(large.pointCount, 400000);
  for (int i : {0, 1, 7, 123456, 299999}) {
    EXPECT_EQ(large.pointData[i].x, i);
    EXPECT_EQ(large.pointData[i].blank, i % 7 == 0);
  }

  // A block asked for a picture of kPicMappedPoints or more is a large one at once, so that the
  // picture grows in place past its request; one below stays as asked.
  LPic mapped, small;
  ASSERT_TRUE(mapped.Reserve(kPicMappedPoints));
  ASSERT_TRUE(small.Reserve(kPicMappedPoints - 1));
  EXPECT_EQ(small.points.Capacity(), kPicMappedPoints - 1);
  for (int i = 0; i < kPicMappedPoints; ++i) mapped.AddPoint(Point(i, i % 5 == 0));
  ASSERT_TRUE(mapped.GrowInPlace(3 * kPicMappedPoints));
  EXPECT_EQ(mapped.pointCount, 3 * kPicMappedPoints);
  EXPECT_EQ(mapped.pointData[kPicMappedPoints - 1].x, kPicMappedPoints - 1);
  EXPECT_EQ(mapped.pointData[kPicMappedPoints - 1].blank, (kPicMappedPoints - 1) % 5 == 0);
  EXPECT_EQ(mapped.pointData[kPicMappedPoints - 2].blank, (kPicMappedPoints - 2) % 5 == 0);
}

// The mapping of this process that holds addr: [start, end) and its permissions ("rw-p");
// perms empty when none does.
struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  std::string perms;
};
Mapping MappingAt(uintptr_t addr) {
  Mapping found;
  FILE *maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return found;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) == 3 && start <= addr && addr < end) {
      found = {start, end, perms};
      break;
    }
  }
  std::fclose(maps);
  return found;
}

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

// A large block made by Reserve lies in a reservation of its own that starts on a large page and
// holds room for a picture's most points: it grows and shrinks there without moving (a remap to
// another address would split its large pages), only its usable part can be touched, the pages
// it gives back leave at once, and freeing it returns the whole reservation.
TEST(Pic, ALargeBlockGrowsAndShrinksWithinItsReservation) {
  const int64_t liveBefore = AMemLiveBlockCount();
  {
    LPic pic;
    ASSERT_TRUE(pic.Reserve(kPicMappedPoints));
    const LPicPoint *block = pic.points.Data();
    ASSERT_TRUE(AMemIsMappedBlock(block));
    EXPECT_EQ(pic.points.Capacity(), kPicLargeBlockPoints);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);  // a point spans two cache lines
    const Mapping usable = MappingAt(reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(usable.start % kLargePage, 0u);
    // Usable up to the page past the block (no large page over its end holds memory beyond it).
    EXPECT_LT(usable.end - reinterpret_cast<uintptr_t>(block + kPicLargeBlockPoints), 4096u);
    EXPECT_EQ(usable.perms.substr(0, 2), "rw");
    const Mapping room = MappingAt(usable.end);
    EXPECT_EQ(room.start, usable.end);
    EXPECT_EQ(room.perms.substr(0, 3), "---");
    EXPECT_GE(room.end - usable.start, sizeof(LPicPoint) * size_t{kPicReservedPoints});

    for (int i = 0; i < kPicLargeBlockPoints; ++i) pic.AddPoint(Point(i, i % 3 == 0));
    // Growth by adding, in place, and to the whole reservation: never a move.
    pic.AddPoint(Point(kPicLargeBlockPoints));
    EXPECT_EQ(pic.points.Data(), block);
    ASSERT_TRUE(pic.GrowInPlace(2 * kPicLargeBlockPoints));
    EXPECT_EQ(pic.points.Data(), block);
    ASSERT_TRUE(pic.Reserve(kPicReservedPoints));
    EXPECT_EQ(pic.points.Data(), block);
    LPicPoint *last = pic.points.Data() + kPicReservedPoints - 1;
    *last = Point(-1.0);  // the whole room is usable

    // Shrinking gives back the pages past the block: no access to them, none in memory.
    ASSERT_TRUE(pic.Reserve(2 * kPicLargeBlockPoints));
    EXPECT_EQ(pic.points.Data(), block);
    const Mapping shrunk = MappingAt(reinterpret_cast<uintptr_t>(block));
    EXPECT_LT(shrunk.end - reinterpret_cast<uintptr_t>(block + 2 * kPicLargeBlockPoints), 4096u);
    const uintptr_t lastPage = reinterpret_cast<uintptr_t>(last) & ~uintptr_t{4095};
    EXPECT_EQ(MappingAt(lastPage).perms.substr(0, 3), "---");
    unsigned char resident = 1;
    ASSERT_EQ(mincore(reinterpret_cast<void *>(lastPage), 4096, &resident), 0);
    EXPECT_EQ(resident & 1, 0);
    for (int i : {0, 1, 3, kPicLargeBlockPoints - 1, kPicLargeBlockPoints}) {
      EXPECT_EQ(pic.pointData[i].x, i);
      EXPECT_EQ(pic.pointData[i].blank, i % 3 == 0);
    }

    // Past the reservation the block moves (remapped) to a reservation of its own, its points
    // kept.
    ASSERT_TRUE(pic.Reserve(int64_t{kPicReservedPoints} + kPicLargeBlockPoints));
    EXPECT_NE(pic.points.Data(), block);
    EXPECT_TRUE(AMemIsMappedBlock(pic.points.Data()));
    EXPECT_EQ(MappingAt(reinterpret_cast<uintptr_t>(pic.points.Data())).start % kLargePage, 0u);
    EXPECT_EQ(pic.pointCount, 2 * kPicLargeBlockPoints);
    EXPECT_EQ(pic.pointData[kPicLargeBlockPoints - 1].x, kPicLargeBlockPoints - 1);
  }
  EXPECT_EQ(AMemLiveBlockCount(), liveBefore);
}

// Where the system refuses the reservation, the picture takes the allocator's block and grows as
// it did before (by remapping), its points kept.
TEST(Pic, ARefusedReservationFallsBackToTheAllocatorsBlock) {
  LPic pic;
  {
    AMemAllocFailureScope fail(0, 1);  // the reservation only
    ASSERT_TRUE(pic.Reserve(kPicLargeBlockPoints));
  }
  EXPECT_FALSE(AMemIsMappedBlock(pic.points.Data()));
  EXPECT_EQ(pic.points.Capacity(), kPicLargeBlockPoints);
  for (int i = 0; i < kPicLargeBlockPoints; ++i) pic.AddPoint(Point(i, i % 3 == 0));
  ASSERT_TRUE(pic.GrowInPlace(2 * kPicLargeBlockPoints));
  EXPECT_FALSE(AMemIsMappedBlock(pic.points.Data()));  // resized, not moved into a reservation
  for (int i : {0, 1, 3, kPicLargeBlockPoints - 1}) {
    EXPECT_EQ(pic.pointData[i].x, i);
    EXPECT_EQ(pic.pointData[i].blank, i % 3 == 0);
  }
  // Both refused: nothing changes.
  LPic none;
  {
    AMemAllocFailureScope fail(0, 2);
    EXPECT_FALSE(none.Reserve(kPicLargeBlockPoints));
  }
  EXPECT_EQ(none.points.Capacity(), 0);
}

TEST(Pic, ReversalKeepsGradientColours) {
  // A lit gradient move A -> B: after reversal B -> A must still blend between the two colours,
  // so both points keep their own colours.
  LPic pic;
  pic.AddPoint(Point(0, 0, Colour(255, 0, 0)));
  pic.AddPoint(Point(1, 0, Colour(0, 0, 255)));
  pic.AddPoint(Point(2, 1, Colour(0, 255, 0)));
  pic.pointData[0].moveFlags = kPicMoveGradient;
  const LPic r = pic.Reversed();
  EXPECT_EQ(r.pointData[0].color.b, 255);  // C takes B's lit move with B's colour
  EXPECT_EQ(r.pointData[0].blank, 0);
  EXPECT_EQ(r.pointData[1].color.b, 255);  // B keeps its own colour on the gradient
  EXPECT_EQ(r.pointData[1].moveFlags, kPicMoveGradient);
  EXPECT_EQ(r.pointData[2].color.r, 255);  // A keeps its own colour too, with C's dark move
  EXPECT_EQ(r.pointData[2].blank, 1);
}

TEST(Pic, ContourCache) {
  LPic pic = Line({0, 0, 0, 0});
  pic.pointData[3].x = 0.0;  // the run ends where it starts
  pic.FindContour(2);
  EXPECT_EQ(pic.contourCache.first, 0);
  EXPECT_EQ(pic.contourCache.last, 3);
  EXPECT_EQ(pic.contourCache.length, 3);
  EXPECT_EQ(pic.contourCache.closed, 0);  // tolerance unset: never closed

  LCvtCtx ctx;
  ctx.o_closed_contour_epsilon = 0.5;
  pic.ResetContourCache(ctx);
  EXPECT_EQ(pic.contourCache.toleranceSq, 0.25);
  pic.FindContour(1);
  EXPECT_EQ(pic.contourCache.closed, 1);
  EXPECT_EQ(pic.WrapContourIndex(3), 0);
  EXPECT_EQ(pic.WrapContourIndex(-1), 2);

  // Runs are split at dark moves; a lone point is a run of length 0.
  LPic runs = Line({0, 0, 1, 1, 0, 0});
  runs.FindContour(1);
  EXPECT_EQ(runs.contourCache.first, 0);
  EXPECT_EQ(runs.contourCache.last, 2);
  runs.FindContour(3);
  EXPECT_EQ(runs.contourCache.first, 3);
  EXPECT_EQ(runs.contourCache.last, 3);
  EXPECT_EQ(runs.contourCache.length, 0);
  runs.FindContour(5);
  EXPECT_EQ(runs.contourCache.first, 4);
  EXPECT_EQ(runs.contourCache.last, 5);

  LPicContourCache ring{10, 14, 4, 1, 1.0};
  pic.contourCache = ring;
  EXPECT_EQ(pic.WrapContourIndex(14), 10);
  EXPECT_EQ(pic.WrapContourIndex(15), 11);
  EXPECT_EQ(pic.WrapContourIndex(9), 13);
  pic.contourCache.closed = 0;
  EXPECT_EQ(pic.WrapContourIndex(15), -1);
  EXPECT_EQ(pic.WrapContourIndex(9), -1);
  EXPECT_EQ(pic.WrapContourIndex(12), 12);
}

}  // namespace file_lpic_test
}  // namespace
