// The queued copy's tries, next try and last failure on the delivery-status page
// (send_check_queue.h).
#include "send_check_queue.h"

#include <cstdio>
#include <cstring>
#include <ctime>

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

std::string Escaped(const std::string &s) {
  std::string out;
  AppendHtmlEscaped(&out, s.c_str(), s.size());
  return out;
}

}  // namespace

std::string SendCheckQueueLine(CGI *c, int32_t own, const char *head) {
  const int32_t n = c->userdata.section800[own].sendsector;
  char fn[MAILPATH_SIZE];
  char fh[MAILPATH_SIZE];
  if (n < 0 || MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_SEND, fn, fh, 0) != 1) {
    return "";
  }
  // The index may have gone to another mail since: only this copy's queued mail is shown.
  const std::string created = HeadFirstLine(head);
  QueueHead queued;
  if (created.empty() || HeadFirstLine(fh) != created || !ReadQueueHead(fh, &queued)) {
    return "";
  }
  if (c->search("TryNow") != nullptr && SendCheckMayChange(c) && TryQueuedMailNow(ROLE_SEND, n, fn)) {
    WriteLog(LOGFNw, 0, "U(%s): Queued mail tried now. (ID:%s fn:%d)\n", c->ipstr, c->ID, n);
  }
  const QueueTryState s = ReadQueueTryState(queued, fn, rootsession.SENDTRYCOUNT, QueueClockNow());
  std::string out = "<tr id='queuestate' bgcolor='#FFFFFF'><td colspan='4'><span id='tries'>";
  out += Escaped(LPS(386)) + ": " + std::to_string(s.tries) + "</span> &nbsp;<span id='nexttry'>";
  out += Escaped(LPS(387)) + ": " + (s.waiting ? TryTime(s.due) : Escaped(LPS(390))) + "</span>";
  if (!s.why.empty()) {
    out += " &nbsp;<span id='lastfailure'>" + Escaped(LPS(388)) + ": " + Escaped(s.why) + "</span>";
  }
  if (s.waiting) {
    out += " <button type='submit' name='TryNow' value='1' id='trynow'>" + Escaped(LPS(389)) + "</button>";
  }
  return out + "</td></tr>\r\n";
}
