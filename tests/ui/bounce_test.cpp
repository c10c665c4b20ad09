/*
 * Steps BounceStep tick by tick and checks that the position travels between 0 and a maximum and
 * back.
 */
#include "ui/bounce.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Bounce, CrossesInTwentyTicksAndComesBackInTwenty) {
  uint32_t position = 0;
  bool rising = true;
  std::vector<uint32_t> shown;
  // Two round trips of 40 ticks and one more, which shows the position rising again.
  for (int tick = 0; tick < 81; ++tick) {
    BounceStep(1000, position, rising);
    shown.push_back(position);
  }
  for (int tick = 1; tick <= 81; ++tick) {
    // Tick 20 expects 1000, tick 21 has phase 21 and expects 950, and tick 41 is phase 1 again and
    // expects 50.
    int phase = (tick - 1) % 40 + 1;  // 1..40 within one round trip
    uint32_t expected = phase <= 20 ? 50u * phase : 1000u - 50u * (phase - 20);
    EXPECT_EQ(shown[tick - 1], expected) << "tick " << tick;
  }
  EXPECT_EQ(shown[19], 1000u);
  EXPECT_EQ(shown[39], 0u);
  EXPECT_EQ(shown[40], 50u);
}

// The page uses 1000; any other maximum must neither pass it nor wrap below 0.
TEST(Bounce, StaysWithinTheRangeForAnyMaximum) {
  for (uint32_t maximum : {0u, 1u, 49u, 50u, 51u, 999u, 1025u}) {
    uint32_t position = 0;
    bool rising = true;
    bool reachedTop = false, cameBack = false;
    for (int tick = 0; tick < 100; ++tick) {
      BounceStep(maximum, position, rising);
      ASSERT_LE(position, maximum) << "maximum " << maximum;
      reachedTop = reachedTop || position == maximum;
      // A position of 0 counts only once the top was reached. With a maximum of 0 both hold at the
      // first tick.
      cameBack = cameBack || (reachedTop && position == 0);
    }
    EXPECT_TRUE(reachedTop) << maximum;
    EXPECT_TRUE(cameBack) << maximum;
  }
}

}  // namespace
