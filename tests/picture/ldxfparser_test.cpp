// The engine's declaration is shared by code built in several places; this checks that it stands
// on its own and that its plain parts start as the importers expect.
#include "picture/ldxfparser.h"

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_base_of_v<LSimpleParser, LDxfParser>);
static_assert(std::is_base_of_v<LTimerCallbackInterface, LDxfParser>);
static_assert(!std::is_copy_constructible_v<LDxfParser>);

TEST(DxfParserDeclaration, RecordsStartEmpty) {
  const LEmfObject object;
  EXPECT_EQ(object.kind, 0);
  EXPECT_EQ(object.color.r + object.color.g + object.color.b, 0);
  EXPECT_EQ(object.color.index, -1);
  const LDxfHeldTriangle triangle;
  EXPECT_FALSE(triangle.held);
  EXPECT_EQ(triangle.points[3].attributes, kPicAttrDefault);
}
