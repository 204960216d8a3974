// The queued copy's tries, next try and last failure on the delivery-status page
// (send_check_queue.h).
#include "send_check_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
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

std::string QueueHeadFirstLine(const char *path) {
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

bool IsSentMailQueueHead(const char *fh, const std::string &created, int32_t mailindex) {
  QueueHead h;
  return !created.empty() && QueueHeadFirstLine(fh) == created && ReadQueueHead(fh, &h) && h.checksector == mailindex;
}

std::string SentAgainListPath(const char *id, int32_t mailindex) {
  return std::string("./data/userd/") + id + "/temp/" + std::to_string(mailindex) + ".again";
}

namespace {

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

// The queue mails of type `type` a list file names (its first line must be the stored copy's),
// each while its head still starts with that line and names the stored copy as its read-check
// index: a number given back and taken by another account's mail of the same second is not ours.
void ListedMails(const std::string &list, int32_t type, const std::string &created, int32_t mailindex,
                 std::vector<SentQueueMail> *out) {
  FILE *f = simplefopen(list.c_str(), "rb");
  if (f == nullptr) {
    return;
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
    const long n = std::strtol(line, &end, 10);
    SentQueueMail m;
    char fn[MAILPATH_SIZE];
    char fh[MAILPATH_SIZE];
    if (end == line || n < 0 || n > INT32_MAX ||
        MakeRealMailFolder(nullptr, nullptr, 0, 0, static_cast<int32_t>(n), type, fn, fh, 0) != 1 ||
        !IsSentMailQueueHead(fh, created, mailindex)) {
      continue;
    }
    m.type = type;
    m.index = static_cast<int32_t>(n);
    m.body = fn;
    m.head = fh;
    out->push_back(m);
  }
  safefclose(f);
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
  const std::string created = QueueHeadFirstLine(head);
  if (created.empty()) {
    return "";
  }
  QueueTryState s;
  bool queued = false;
  bool cancelled = false;
  for (const SentQueueMail &m : SentMailQueueMails(c, own, mailindex, created)) {
    queued = ReadQueued(c, m.type, m.index, &s, &cancelled) || queued;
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

std::vector<SentQueueMail> SentMailQueueMails(const CGI *c, int32_t own, int32_t mailindex, const std::string &created) {
  std::vector<SentQueueMail> out;
  if (created.empty()) {
    return out;
  }
  const int32_t n = c->userdata.section800[own].sendsector;
  char fn[MAILPATH_SIZE];
  char fh[MAILPATH_SIZE];
  if (n >= 0 && MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_SEND, fn, fh, 0) == 1 &&
      IsSentMailQueueHead(fh, created, mailindex)) {
    SentQueueMail m;
    m.type = QUEUE_SEND;
    m.index = n;
    m.body = fn;
    m.head = fh;
    out.push_back(m);
  }
  ListedMails(SentAgainListPath(c->ID, mailindex), QUEUE_SEND, created, mailindex, &out);
  ListedMails(MailingPartListPath(c->ID, mailindex), QUEUE_LIST, created, mailindex, &out);
  // An index taken back and given to a later copy of the same mail is one mail.
  std::vector<SentQueueMail> once;
  for (const SentQueueMail &m : out) {
    if (std::none_of(once.begin(), once.end(),
                     [&m](const SentQueueMail &o) { return o.type == m.type && o.index == m.index; })) {
      once.push_back(m);
    }
  }
  return once;
}

namespace {

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

void AddReceivers(const std::vector<HeadRecipient> &recipients, bool cancelled, QueuedReceivers *out) {
  for (const HeadRecipient &r : recipients) {
    const bool open = r.trydigit >= '0' && r.trydigit <= '9';
    (open || cancelled ? out->waiting : out->settling).insert(Lowered(r.address));
  }
}

// A branch head holds recipient lines only.
void AddBranch(const std::string &path, bool cancelled, QueuedReceivers *out) {
  FILE *f = simplefopen(path.c_str(), "rb");
  if (f == nullptr) {
    return;
  }
  std::string bytes;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.append(chunk, got);
  }
  safefclose(f);
  std::vector<HeadRecipient> recipients;
  ParseHeadRecipients(bytes.data(), bytes.size(), &recipients);
  AddReceivers(recipients, cancelled, out);
}

}  // namespace

bool QueuedReceivers::Waits(const std::string &address, char mark) const {
  const std::string a = Lowered(address);
  return waiting.count(a) != 0 || (settling.count(a) != 0 && (mark == '?' || mark == '>'));
}

QueuedReceivers WaitingReceivers(const std::vector<SentQueueMail> &mails) {
  QueuedReceivers out;
  for (const SentQueueMail &m : mails) {
    QueueHead h;
    if (!ReadQueueHead(m.head.c_str(), &h)) {
      continue;
    }
    struct stat st {};
    const std::string marker = HeadCancelFile(m.type, m.index);
    const bool cancelled = !marker.empty() && stat(marker.c_str(), &st) == 0;
    AddReceivers(h.recipients, cancelled, &out);
    const int32_t branches = m.type == QUEUE_LIST ? ReadHeadBranch(HeadBranchFile(m.index).c_str()) : 0;
    for (int32_t b = 1; b <= branches; ++b) {
      AddBranch(HeadBranchHead(m.head.c_str(), b), cancelled, &out);
    }
  }
  return out;
}
