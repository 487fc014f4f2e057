/*
 * Passes once the test program has linked and runs.
 */
#include <gtest/gtest.h>

TEST(ValuesLibrary, Links) { SUCCEED(); }
