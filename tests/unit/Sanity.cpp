#include <gtest/gtest.h>
TEST(Sanity, Builds) { SUCCEED(); }
