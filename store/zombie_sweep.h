// The sweep of unreferenced mail files, run by FREE at its start while the marker file
// "sweepzombi.ing" exists (the "/sweep" switch and the recover request leave it).
//
// Every mail index set in the map that no mailbox index (800.sec of each account of ./data/user/),
// no board index (./data/*.board) and no queue (./data/list/, return/, send/ and tool/ bodies)
// refers to loses the body and head of the unowned store (./data/mail/, ./data/head/) and its bit,
// and is listed in ./zombi.txt. First, a mailbox index record whose body file is missing is dropped
// from its index ("Mailserver: Removed %d index records without mail file (ID:%s)"), unless every
// record of that account lacks its body (its storage is then more likely missing). An account or board that cannot be read cancels the whole sweep:
// nothing is removed ("Mailserver: Canceled zombi files sweep").
//
// Result: 1 when the sweep ran or was cancelled, 0 when memory for its table could not be had.
#pragma once

#include <cstdint>

#include "mail_index_map.h"
#include "user_store.h"

struct SweepReport {
  int32_t cancelled = 0;  // 1 when a source could not be read and nothing was removed
  int32_t swept = 0;      // indexes removed
};

[[nodiscard]] int SweepZombieFiles(MailIndexMap &map, const UserStoreEnv &env, SweepReport *report);
// The sweep FREE runs (registered by app/main.cpp): SweepZombieFiles over the server's own store.
[[nodiscard]] int SweepServerZombieFiles(MailIndexMap &map);
