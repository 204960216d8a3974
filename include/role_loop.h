// Pieces of the role loop that are pure, so they are tested with an injected clock.
#pragma once

#include <cstddef>
#include <cstdint>

// A board search-result file (".ser") whose first 4 bytes hold its write time (little-endian):
// 1 when it is older than an hour at now. A file too short to hold the time counts as new.
[[nodiscard]] int SearchResultExpired(const uint8_t *head, size_t len, int64_t now);

// The periodic restart: state carried between passes of the main role's loop.
struct RelieveState {
  int64_t counter = -999999;  // seconds since the loop began, at the previous pass
  int firstPass = 1;
};
// 1 when the server must restart at this pass (a whole AUTORELIEVE period has been crossed,
// never on the first pass). minutes 0 never restarts.
[[nodiscard]] int RelieveDue(RelieveState *s, int64_t sinceStart, int32_t minutes);

// The seconds between supervision passes (the SELFCHECKTIME start-up key, 120 by default).
int32_t SupervisionPeriod();
