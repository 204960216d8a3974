// What the queue viewer and the delivery-status page show of a queued mail: the tries made, when it
// is tried next and the last refusal or failure; and "try now" for a mail waiting for a later try.
//
//   TriesMade          pure: the tries made so far, from the recipients' try digits (the most
//                      tried waiting recipient's)
//   ReadQueueTryState  the state of a queued mail from its head, its due and its note files
//   TryQueuedMailNow   makes a waiting mail due now and wakes its queue role
//
// Error contract: nothing logs; a file that cannot be read counts as absent.
#pragma once

#include <cstdint>
#include <string>

#include "queue_heads.h"

struct QueueTryState {
  int32_t tries = 0;
  int64_t due = 0;       // next try time; not above now when it is due
  bool waiting = false;  // due later than now: "try now" applies
  std::string why;       // "<receiver>: <reply or failure>", "" before any failure
};

// Tries made by recipients that started at try digit `first` (QueueFirstDigit).
int32_t TriesMade(const QueueHead &head, char first);
// body_path: the queued body ("....eml"); sendtrycount: SENDTRYCOUNT, or SENDTRYCOUNTLIST in the
// list queue; resenddelay: RESENDDELAYLIST in the list queue (a pass waits that long after the
// last), else 0; now: QueueClockNow().
QueueTryState ReadQueueTryState(const QueueHead &head, const char *body_path, int32_t sendtrycount,
                                int64_t resenddelay, int64_t now);
// 1 when the mail's body is in its queue and its queue role was woken for it, else 0.
int TryQueuedMailNow(int32_t role, int32_t index, const char *body_path);
