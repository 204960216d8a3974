// Retry pauses: short, growing, capped, jittered.
#include "retry_pause.h"

#include <gtest/gtest.h>

TEST(RetryPause, GrowsFromAMillisecondToFiftyWithJitter) {
  struct Case {
    int32_t attempt;
    uint32_t low, high;
  } cases[] = {{0, 500, 1000}, {1, 1000, 2000}, {3, 4000, 8000}, {5, 16000, 32000}, {6, 25000, 50000},
               {20, 25000, 50000}, {-1, 25000, 50000}};
  // The high bound is 1000 doubled once per attempt and held at 50000, the low bound half of it:
  // attempt 3 gives 8000, while attempt 6 would reach 64000. Attempt -1 lands in the capped range
  // too.
  for (const Case &c : cases) {
    for (uint32_t random : {0u, 1u, 777u, 4294967295u}) {
      const uint32_t us = RetryPauseMicros(c.attempt, random);
      EXPECT_GE(us, c.low) << c.attempt << " " << random;
      EXPECT_LE(us, c.high) << c.attempt << " " << random;
    }
  }
  EXPECT_NE(RetryPauseMicros(4, 1), RetryPauseMicros(4, 2));
}
