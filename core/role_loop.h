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

// ---- the main role's watch over the roles it started ----

// Role numbers run from 0 to ROLE_TOOL.
constexpr int32_t ROLE_SLOTS = 17;
// A role that ends sooner than this after its start counts as a quick death (seconds).
constexpr int64_t ROLE_QUICK_DEATH_SECONDS = 10;
// The longest wait before a role that keeps dying is started again (seconds).
constexpr int32_t ROLE_RESTART_BACKOFF_MAX = 60;

struct RoleWatch {
  int32_t pid = 0;          // the running role's process (a child of the main role), 0 when none
  int64_t started = 0;      // when it was last started
  int64_t restartAt = 0;    // when a role that ended is started again; 0 when nothing is pending
  int32_t backoff = 0;      // the wait after the next quick death, seconds
};
extern RoleWatch role_watch[ROLE_SLOTS];

// A role ended at now: sets and gives w->restartAt. After a quick death the wait doubles from
// 1 s up to ROLE_RESTART_BACKOFF_MAX, so a role that cannot run is never restarted in a tight
// loop; after a longer life the role is started again at once and the wait starts over.
int64_t RoleRestartTime(RoleWatch *w, int64_t now);
