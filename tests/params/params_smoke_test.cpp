/*
 * Succeeds as soon as the test program links and runs.
 */
#include <gtest/gtest.h>

TEST(ParamsLibrary, Links) { SUCCEED(); }
