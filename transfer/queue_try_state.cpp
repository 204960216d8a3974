// A queued mail's tries, next try and last failure, and its "try now" (queue_try_state.h).
#include "queue_try_state.h"

#include <sys/stat.h>

#include <cstdio>

#include "queue_wake.h"
#include "retry_schedule.h"

int32_t TriesMade(const QueueHead &head, char first) {
  // Both layouts count a recipient's tries in its try digit, from the first digit up (a
  // trailer-first head's pass digit only says which recipients a run takes). The mail has had as
  // many tries as its most tried waiting recipient: in a list mailing's first pass the recipients
  // not reached yet must not hide the one whose try just failed.
  char high = 0;
  for (const HeadRecipient &r : head.recipients) {
    if (r.trydigit >= '0' && r.trydigit <= '9' && r.trydigit > high) {
      high = r.trydigit;
    }
  }
  const int32_t made = high == 0 ? 0 : high - first;
  return made > 0 ? made : 0;
}

QueueTryState ReadQueueTryState(const QueueHead &head, const char *body_path, int32_t sendtrycount,
                                int64_t resenddelay, int64_t now) {
  QueueTryState s;
  s.tries = TriesMade(head, QueueFirstDigit(body_path, sendtrycount));
  s.due = ReadDueFile(DueFilePath(body_path).c_str());
  // A pass of a list mailing starts only its resend delay after the one before.
  if (resenddelay > 0 && head.layout == HEAD_TRAILER_FIRST && head.passtime > 0 &&
      head.passtime + resenddelay > s.due) {
    s.due = head.passtime + resenddelay;
  }
  s.waiting = s.due > now;
  s.why = ReadWhyFile(WhyFilePath(body_path).c_str());
  return s;
}

int TryQueuedMailNow(int32_t role, int32_t index, const char *body_path) {
  struct stat st;
  const std::string due = DueFilePath(body_path);
  if (due.empty() || ::stat(body_path, &st) != 0) {
    return 0;
  }
  (void)std::remove(due.c_str());
  WakeQueueRole(role, index, nullptr);
  return 1;
}
