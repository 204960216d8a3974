// A rate limit per client address, shared by every process of every role: at most max uses of a
// kind in a window of seconds, counted in ./session/<address>.<kind> ("count window-start") under
// a file lock. A use past the limit is refused and not counted; the window starts over when it
// has passed.
//
// Error contract: nothing fails; an address that is no plain address text, or a count file that
// cannot be opened, is allowed (the caller's other limits still hold). Nothing is logged here.
#pragma once

#include <cstdint>

// 1 when the address may use the kind once more at now (seconds), the use counted; else 0.
[[nodiscard]] int TakeAddressRate(const char *ip, const char *kind, int32_t max, int64_t window, int64_t now);
