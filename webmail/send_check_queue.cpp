// The queued copy's tries, next try and last failure on the delivery-status page
// (send_check_queue.h).
#include "send_check_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "language_pack.h"
#include "log.h"
#include "queue_heads.h"
#include "queue_try_state.h"
#include "retry_schedule.h"
#include "rootsession.h"
#include "send_check_actions.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

std::string HeadFirstLine(const char *path) {
  FILE *f = simplefopen(path, "rb");
  if (f == nullptr) {
    return "";
  }
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  safefclose(f);
  if (!got) {
    return "";
  }
  buf[std::strcspn(buf, "\r\n")] = '\0';
  return buf;
}

std::string TryTime(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm tmv {};
  char text[64] = "";
  if (localtime_r(&when, &tmv) != nullptr) {
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  }
  return text;
}

std::string Escaped(const std::string &s) { return PageText(s); }

// The mailing's parts still in the list queue, from its part list: the list's first line must be
// the stored copy's, and so must each part's head, as an index may have gone to another mail.
std::vector<int32_t> QueuedParts(const CGI *c, int32_t mailindex, const std::string &created) {
  std::vector<int32_t> parts;
  FILE *f = simplefopen(MailingPartListPath(c->ID, mailindex).c_str(), "rb");
  if (f == nullptr) {
    return parts;
  }
  char line[256];
  bool first = true;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (first) {
      first = false;
      if (created != line) {
        break;
      }
      continue;
    }
    char *end = nullptr;
    const long part = std::strtol(line, &end, 10);
    char fn[MAILPATH_SIZE];
    char fh[MAILPATH_SIZE];
    if (end != line && part >= 0 && part <= INT32_MAX &&
        MakeRealMailFolder(nullptr, nullptr, 0, 0, static_cast<int32_t>(part), QUEUE_LIST, fn, fh, 0) == 1 &&
        HeadFirstLine(fh) == created) {
      parts.push_back(static_cast<int32_t>(part));
    }
  }
  safefclose(f);
  return parts;
}

// One queued mail's state into the mailing's: the most tries, the earliest wait, the first failure.
void Merge(const QueueTryState &one, QueueTryState *all) {
  all->tries = std::max(all->tries, one.tries);
  if (one.waiting && (!all->waiting || one.due < all->due)) {
    all->waiting = true;
    all->due = one.due;
  }
  if (all->why.empty()) {
    all->why = one.why;
  }
}

// Reads (and with "try now", makes due) the queued mail index of queue `type`; false when its
// head cannot be read or nothing of it waits.
bool ReadQueued(CGI *c, int32_t type, int32_t index, QueueTryState *all, bool *cancelled) {
  char fn[MAILPATH_SIZE];
  char fh[MAILPATH_SIZE];
  QueueHead queued;
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, index, type, fn, fh, 0) != 1 || !ReadQueueHead(fh, &queued)) {
    return false;
  }
  // Cancelled while it was being delivered: it goes when that delivery ends.
  const std::string marker = HeadCancelFile(type, index);
  struct stat st {};
  if (!marker.empty() && stat(marker.c_str(), &st) == 0) {
    *cancelled = true;
    return true;
  }
  // A mail whose receivers are all done only waits for its queue to remove it; a list part with
  // branches keeps its receivers in the branch heads.
  if (!queued.recipients.empty() && HeadWaitingCount(queued) == 0) {
    return false;
  }
  const int32_t role = type == QUEUE_LIST ? ROLE_LIST : ROLE_SEND;
  if (c->search("TryNow") != nullptr && SendCheckMayChange(c) && TryQueuedMailNow(role, index, fn)) {
    WriteLog(LOGFNw, 0, "U(%s): Queued mail tried now. (ID:%s fn:%d)\n", c->ipstr, c->ID, index);
  }
  const int32_t trycount = type == QUEUE_LIST ? rootsession.SENDTRYCOUNTLIST : rootsession.SENDTRYCOUNT;
  const int64_t resend = type == QUEUE_LIST ? rootsession.RESENDDELAYLIST : 0;
  Merge(ReadQueueTryState(queued, fn, trycount, resend, QueueClockNow()), all);
  return true;
}

}  // namespace

std::string SendCheckQueueLine(CGI *c, int32_t own, int32_t mailindex, const char *head) {
  const std::string created = HeadFirstLine(head);
  if (created.empty()) {
    return "";
  }
  QueueTryState s;
  bool queued = false;
  bool cancelled = false;
  const int32_t n = c->userdata.section800[own].sendsector;
  char fn[MAILPATH_SIZE];
  char fh[MAILPATH_SIZE];
  // The send queue's copy, when the index still holds this mail; else the mailing's list parts.
  if (n >= 0 && MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_SEND, fn, fh, 0) == 1 &&
      HeadFirstLine(fh) == created) {
    queued = ReadQueued(c, QUEUE_SEND, n, &s, &cancelled);
  } else {
    for (const int32_t part : QueuedParts(c, mailindex, created)) {
      queued = ReadQueued(c, QUEUE_LIST, part, &s, &cancelled) || queued;
    }
  }
  if (!queued) {
    return "";
  }
  if (cancelled) {
    return "<tr id='queuestate' bgcolor='#FFFFFF'><td colspan='4'><span id='cancelkept'>" + Escaped(LPS(154)) +
           "</span></td></tr>\r\n";
  }
  std::string out = "<tr id='queuestate' bgcolor='#FFFFFF'><td colspan='4'><span id='tries'>";
  out += Escaped(LPS(386)) + ": " + std::to_string(s.tries) + "</span> &nbsp;<span id='nexttry'>";
  out += Escaped(LPS(387)) + ": " + (s.waiting ? TryTime(s.due) : Escaped(LPS(390))) + "</span>";
  if (!s.why.empty()) {
    out += " &nbsp;<span id='lastfailure'>" + Escaped(LPS(388)) + ": " + Escaped(WhyInPackWords(s.why)) + "</span>";
  }
  if (s.waiting) {
    out += " <button type='submit' name='TryNow' value='1' id='trynow'>" + Escaped(LPS(389)) + "</button>";
  }
  return out + "</td></tr>\r\n";
}
