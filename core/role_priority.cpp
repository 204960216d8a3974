// Priorities of the control roles (see role_priority.h).
#include "role_priority.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace {

int start_nice = 0;
bool start_known = false;

}  // namespace

void RaiseControlRolePriority() {
  // A nice value of -1 is a valid answer from getpriority, so errno, cleared beforehand, is what
  // tells a failure.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) {
    return;
  }
  start_nice = now;
  start_known = true;
  (void)setpriority(PRIO_PROCESS, 0, std::max(-20, now - kControlRoleBoost));
}

void RestoreStartPriority() {
  // A forked child inherits both variables, so it can undo its parent's raise.
  if (start_known) {
    (void)setpriority(PRIO_PROCESS, 0, start_nice);
  }
}
