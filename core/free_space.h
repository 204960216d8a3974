// The free-space test in front of the writers of the settings record, the virtual-address table
// and the user data: while FREESPACE is set, writing is refused when the working directory's file
// system has less than 100 MB free.
#pragma once

#include <cstdint>

constexpr int64_t FREESPACE_MIN_BYTES = 100LL * 1024 * 1024;

// 1 when a write may go ahead; 0 after logging "System: freespace lack. (freespace %s MB)".
[[nodiscard]] int CheckFreeSpace();
