/*
 * Checks that Utf16Length counts the three units of u"abc" without the terminating zero.
 */
#include <gtest/gtest.h>
#include "engine/text16.h"
TEST(Smoke, Utf16Length) { EXPECT_EQ(3u, Utf16Length(u"abc")); }
