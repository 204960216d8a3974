// The bound of a session before its login (prelogin_bound.h).
#include "prelogin_bound.h"

#include "config.h"

int PreLoginOver(int64_t start, int64_t now, int32_t commands) {
  return (PRELOGINCOMMANDS > 0 && commands > PRELOGINCOMMANDS) || PreLoginSecondsLeft(start, now) <= 0 ? 1 : 0;
}

int64_t PreLoginSecondsLeft(int64_t start, int64_t now) {
  const int64_t limit = PRELOGINTIME > 0 ? PRELOGINTIME : 1;
  const int64_t left = start + limit - now;
  return left > 0 ? left : 0;
}
