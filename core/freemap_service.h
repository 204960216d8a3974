// FREE's use of the mail-index map: building it at start, answering allocation and release
// requests, saving it at a clean stop. Works on the working directory and the start-up keys
// MAXINDEX and FREEMAP; logs to LOGFNw (start) and LOGFNe (full map, index beyond the map).
#pragma once

#include <cstdint>

#include "mail_index_map.h"

// The map of the FREE role.
extern MailIndexMap mailindexmap;

// Builds the map between the marker "makefreemap.ing" and the removal of "makefreemap.ing",
// "sweepzombi.ing" and "start.ing" (removed also on failure). 0 when the map cannot be allocated.
[[nodiscard]] int FreemapStart(MailIndexMap &map);
// An allocation code (below 0) gives a new index or -1; an index n >= 0 is released, answer 0.
int32_t FreemapServe(MailIndexMap &map, int32_t index);
// Marks mail index n in use: 1 newly, 0 already; -1 (logged) for an index outside the map.
int32_t FreemapTake(MailIndexMap &map, int32_t n);
// Saves the map to ./data/freemap.dat (FREEMAP set), frees it and removes "stop.ing".
void FreemapEnd(MailIndexMap &map);
