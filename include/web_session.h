// Records of the web session that live only in memory: the template loop state (one slot per loop
// kind, saved on a stack while loops and conditions nest) and its sizes.
#pragma once

#include <cstdint>

constexpr int32_t LOOP_SLOTS = 21;        // loop kinds, the condition slot among them
constexpr int32_t LOOP_STACK_SLOTS = 21;  // saved states held by the session
constexpr int32_t LOOP_STACK_MAX = 16;    // states stacked at most

struct LOOPSTRUCT {
  int32_t index[LOOP_SLOTS];      // current element of each slot; -1 none
  int32_t max[LOOP_SLOTS];        // bound of each slot
  int32_t backpoint[LOOP_SLOTS];  // template offset just after the slot's loop token
  int32_t activeloop;             // innermost open slot, 11 for a condition, -1 nothing open
  char str[128];                  // current entry name of the file-based loops
  int32_t valid;
  int32_t count;
};
