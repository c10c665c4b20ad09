#include "engine/totals_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TotalsText, SizesRatesAndTheTotalsOfATransfer) {
  EXPECT_EQ("211.8 MB", MegabytesText(211800000));
  EXPECT_EQ("0.0 MB", MegabytesText(0));
  EXPECT_EQ("28.3 MB/s", RateText(28300000.0));
  EXPECT_EQ("Sent 211.8 MB in 7.5 s, 28.2 MB/s on average.", TotalsText(211800000, 7500));
  EXPECT_EQ("Sent 0.5 MB in 0.0 s, 540.7 MB/s on average.", TotalsText(540672, 1));
  // Within one tick of the clock there is no rate to tell.
  EXPECT_EQ("Sent 0.0 MB in 0.0 s.", TotalsText(0, 0));
}

}  // namespace
