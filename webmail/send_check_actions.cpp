// Cancel and retry of a sent mail (see send_check_actions.h).
//
// Cancel reaches every queue mail made from the sent mail (its first copy and each copy of Send
// again): one is removed under its mailing claim (a copy being delivered holds the claim: it gets
// the queue's cancel marker, which its delivery honours when it ends) and every waiting receiver
// ('?', '>') becomes '/'; list-queue parts named by the part list get their cancel markers; an
// unread copy delivered to a local account leaves that mailbox (under that account's lock, in a
// user-data object of its own, so the requester's own data is never replaced) and its line becomes
// '/'. Each line takes back one copy, the one it delivered: an account reached under two of its
// addresses keeps the other line's copy until that line is handled.
// Send again: the receivers of the chosen states that no queue mail of the sent mail still holds
// go out again as one send-queue mail, as list-queue parts (the part list rewritten) or as a
// relay-mailing list handed to the relay check once the connection has closed; their lines turn
// back to '?'. A receiver still waiting is left to its queue mail and counted in the answer. A queue
// entry appears only whole (body, then head, under the claim or by rename).
#include "send_check_actions.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "queue_heads.h"
#include "queue_wake.h"
#include "relay_mailing.h"
#include "retry_schedule.h"
#include "rootsession.h"
#include "send_check_queue.h"
#include "status_marks.h"
#include "store_paths.h"
#include "web_login.h"
#include "wrappers.h"

namespace {


int32_t Identity(int32_t v) { return v == 0 ? -1 : v; }

// A new index of queue `type` (3 send, 5 list) whose files are free; -1 when none.
int32_t NewQueueIndex(int32_t type, std::string *body, std::string *head) {
  for (int tries = 0; tries < 10; ++tries) {
    const int32_t n = realcreateidx(-type);
    if (n < 0) {
      return -1;
    }
    char fn[MAILPATH_SIZE];
    char fh[MAILPATH_SIZE];
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, n, type, fn, fh, 1) == 1) {
      *body = fn;
      *head = fh;
      return n;
    }
  }
  return -1;
}

}  // namespace

namespace {

constexpr int32_t kLpsCancelled = 459;
constexpr int32_t kLpsSentAgain = 95;
constexpr int32_t kLpsSentAgainBesideWaiting = 96;
constexpr int32_t kLpsNothingToSendAgain = 97;
constexpr int32_t kLpsAllStillWaiting = 98;
constexpr int32_t kLpsNotQueued = 617;

}  // namespace

bool SendCheckMayChange(CGI *c) {
  const char *method = c->http.REQUEST_METHOD != nullptr ? c->http.REQUEST_METHOD : "";
  return strcasecmp(method, "POST") == 0 && SecretEquals(c->search(WEB_FORMKEY_FIELD), c->formkey);
}

SendCheckActions::SendCheckActions(CGI *cgi, SendCheckForm form, const SendCheckRequest &req, int32_t own,
                                   const char *body, const char *head)
    : cgi_(cgi), form_(form), req_(req), own_(own), body_(body), head_(head) {
  const bool cancel = req.cancel && form != SENDCHECK_MAILING;
  const bool retry = req.retry && (form == SENDCHECK_PREPARE || form == SENDCHECK_NEW);
  if (!cancel && !retry) {
    return;
  }
  if (!SendCheckMayChange(cgi)) {
    WriteLog(LOGFNw, 0, "U(%s): Change refused without its form key. (ID:%s Job:SendCheck method:%s)\n", cgi->ipstr,
             cgi->ID, cgi->http.REQUEST_METHOD != nullptr ? cgi->http.REQUEST_METHOD : "");
    return;
  }
  cancel_ = cancel;
  retry_ = retry;
  record_ = cgi->userdata.section800[own];
  t_ = 10 - req.cycle;
}

SendCheckHooks SendCheckActions::Hooks(FILE *head) {
  head_file_ = head;
  SendCheckHooks h;
  // The receivers still waiting in a queue mail are known on every view: the page tells them apart.
  h.before = [this](const std::string &line1, const std::string &line2) { Before(line1, line2); };
  h.waiting = [this](const ReceiverLine &r) { return Waiting(r); };
  if (!cancel_ && !retry_) {
    return h;
  }
  h.trailer = [this](const std::string &trailer) { Trailer(trailer); };
  h.receiver = [this](const SendCheckLine &line) { return Receiver(line); };
  return h;
}

bool SendCheckActions::Waiting(const ReceiverLine &r) const {
  return !r.address.empty() && waiting_.Waits(r.address, r.mark);
}

// ---- cancel ----

void SendCheckActions::Before(const std::string &line1, const std::string &line2) {
  line1_ = line1;
  sender_ = line2.substr(0, line2.find(','));
  if (cancel_) {
    // Every queue mail made from this sent mail: its first copy and each copy of Send again.
    const long rt = std::atol(line1.c_str());
    for (const SentQueueMail &m : SentMailQueueMails(cgi_, own_, req_.mailindex, line1_)) {
      if (m.type == QUEUE_SEND) {
        CancelQueued(m.index, m.body.c_str(), m.head.c_str(), rt);
      } else if (m.type == QUEUE_LIST && form_ != SENDCHECK_SINGLE) {
        CancelPart(m.index, m.head.c_str(), rt);
      }
    }
    if ((RELAYCHECK == 0 && RELAYMAILING == 0) || form_ == SENDCHECK_SINGLE) {
      hosts_ = cgi_->ReadHostData() != 0;
      local_ = true;
    }
  }
  waiting_ = WaitingReceivers(SentMailQueueMails(cgi_, own_, req_.mailindex, line1_));
}

void SendCheckActions::CancelQueued(int32_t n, const char *fn, const char *fh, long rt) {
  const std::string marker = HeadCancelFile(QUEUE_SEND, n);
  bool marked = false;  // the marker is this cancel's own
  if (LockMailing(n) != 1) {
    // Being delivered right now: the cancel waits beside the mail, which goes when that delivery
    // ends (a receiver it delivered stays delivered); no receiver is tried again.
    const int placed = PlaceCancelMarker(QUEUE_SEND, n, fh);
    if (placed == 0) {
      WriteLog(LOGFNw, 0, "U(%s): Cancel could not be kept for a mail being delivered. (ID:%s fn:%d)\n", cgi_->ipstr,
               cgi_->ID, n);
      return;
    }
    marked = placed == 2;
    // The mail may have ended and its index gone to another mail (of any account) before the
    // marker was there: the marker would cancel that mail.
    if (!IsSentMailQueueHead(fh, line1_, req_.mailindex)) {
      if (marked) {
        (void)std::remove(marker.c_str());
      }
      return;
    }
    // The delivery may have ended before the marker was there: then the mail is taken here, or
    // it would wait for its next try.
    if (LockMailing(n) != 1) {
      WriteLog(LOGFNw, 0, "U(%s): Cancel kept for a mail being delivered. (ID:%s fn:%d)\n", cgi_->ipstr, cgi_->ID, n);
      SendingReport(1, req_.mailindex, rt, "", "", 10, 0, -1);
      return;
    }
  }
  // Still the same mail under the claim: its files go, then its index.
  if (IsSentMailQueueHead(fh, line1_, req_.mailindex)) {
    // Its companions go with it: a note left behind would be shown for a later mail of the index.
    for (const std::string &companion : QueueCompanionPaths(fn)) {
      (void)std::remove(companion.c_str());
    }
    (void)std::remove(fh);
    (void)std::remove(fn);
    (void)std::remove(marker.c_str());
    (void)UnlockMailing(n);
    (void)realremoveidx(n);
    WriteLog(LOGFNw, 0, "U(%s): Queued mail cancelled. (ID:%s fn:%d)\n", cgi_->ipstr, cgi_->ID, n);
    SendingReport(1, req_.mailindex, rt, "", "", 10, 0, -1);
    return;
  }
  // Another mail has the index by now: this cancel's marker would cancel it.
  if (marked) {
    (void)std::remove(marker.c_str());
  }
  (void)UnlockMailing(n);
}

std::string MailingPartListPath(const char *id, int32_t mailindex) {
  return std::string("./data/userd/") + id + "/temp/" + std::to_string(mailindex) + ".lix";
}

// A list part of this mail still queued (its head still starts with the mail's first line and
// names it as read-check index) gets its marker; a finished part's index may be another account's
// list mail by now, one of the same second too.
void SendCheckActions::CancelPart(int32_t n, const char *fh, long rt) {
  const int placed = PlaceCancelMarker(QUEUE_LIST, n, fh);
  if (placed == 0) {
    return;
  }
  // The part may have ended and its index gone to another mail before the marker was there.
  if (!IsSentMailQueueHead(fh, line1_, req_.mailindex)) {
    if (placed == 2) {
      (void)std::remove(HeadCancelFile(QUEUE_LIST, n).c_str());
    }
    return;
  }
  SendingReport(1, req_.mailindex, rt, "", "", 10, 0, -1);
}

bool SendCheckActions::TakeBackLocal(const SendCheckLine &line) {
  const ReceiverLine &r = *line.parsed;
  char receiver[32] = {};
  safestrcpy(receiver, sizeof receiver, r.address.c_str());
  const char *real = hosts_ ? cgi_->VaddrGet(receiver) : nullptr;
  std::string local = real != nullptr && real[0] != '\0' ? real : receiver;
  const size_t at = local.find('@');
  if (at == std::string::npos || at == 0) {
    return false;
  }
  char id[64] = {};
  safestrcpy(id, sizeof id, local.substr(0, at).c_str());
  if (!IsMyDomain(local.c_str() + at + 1) || strcasecmp(id, cgi_->ID) == 0 ||
      !IsSafePathName(id, std::strlen(id), PATHNAME_ID)) {
    return false;
  }
  if (LockUser(id, 60) != 1) {
    return false;
  }
  bool removed = false;
  {
    std::unique_ptr<CGI> other = std::make_unique<CGI>();
    other->ipstr = cgi_->ipstr;
    if (other->ReadUserData(id, 0, 0) == 0 && other->userdata.section800 != nullptr) {
      removed = DropUnread(other.get(), id, r.number);
      if (removed && !other->WriteUserData(id, 0)) {
        WriteLog(LOGFNe, 0, "System: Cancelled mail's receiver data not written. (ID:%s)\n", id);
      }
    }
  }
  (void)UnlockUser(id);
  return removed;
}

bool SendCheckActions::DropUnread(CGI *other, const char *id, int64_t number) {
  SECTION800 *recs = other->userdata.section800;
  int32_t &count = other->userdata.section800head.AtomNum;
  // The line's number is the time of the delivery; a line marked before marks carried their time
  // holds the receiver copy's index, never as late as the sender's copy.
  const int64_t copytime = std::atoll(line1_.c_str());
  const bool byindex = number < copytime;
  // One copy per line: an account reached under two addresses (its own and a virtual one) holds
  // two copies of one Message-ID, and each line takes back its own, the one received nearest the
  // time its line was marked.
  int32_t pick = -1;
  for (int32_t i = 0; i < count; ++i) {
    const SECTION800 &m = recs[i];
    const bool copy = byindex ? m.fnsector == number : m.RecvTime >= copytime && SameMailKnown(m);
    if (!copy || m.ReadMail != 0 || Identity(m.MessageIDTime) != Identity(record_.MessageIDTime) ||
        Identity(m.MessageIDRandom) != Identity(record_.MessageIDRandom)) {
      continue;
    }
    if (pick < 0 || std::llabs(static_cast<long long>(m.RecvTime) - number) <
                        std::llabs(static_cast<long long>(recs[pick].RecvTime) - number)) {
      pick = i;
    }
  }
  if (pick < 0) {
    return false;
  }
  const SECTION800 m = recs[pick];
  WriteLog(LOGFNw, 0,
           "U(%s): Mail deleted by cancel. (ID:%s sender:%s folder:%d type:%d subj:%.64s msgid:%d.%d fn:%d)\n",
           cgi_->ipstr, id, cgi_->ID, m.Directory, m.ReadMail, m.Subject, m.MessageIDTime, m.MessageIDRandom,
           m.fnsector);
  other->RealDeleteMail(1, m.fnsector, id, m.ReadMail, m.RecvTime);
  SECTION100 *s = other->session;
  if (s != nullptr) {
    s->UseDiskSize -= m.FileSize / 1024;
    if (s->UseDiskSize < 0) {
      s->UseDiskSize = 0;
    }
  }
  other->DelMailListFile(id, m.fnsector);
  other->cud8 = other->cud1 = other->cud = 1;
  for (int32_t i = pick; i + 1 < count; ++i) {
    recs[i] = recs[i + 1];
  }
  count--;
  return true;
}

// Without an index, only a Message-ID of the sender's copy tells the receiver's copy apart.
bool SendCheckActions::SameMailKnown(const SECTION800 &m) const {
  return record_.MessageIDTime != 0 && record_.MessageIDRandom != 0 && m.MessageIDTime == record_.MessageIDTime &&
         m.MessageIDRandom == record_.MessageIDRandom;
}

const SendCheckMark *SendCheckActions::Receiver(const SendCheckLine &line) {
  const SendCheckMark *m = line.mark;
  if (cancel_ && local_ && std::strcmp(m->icon, "sendmail.gif") == 0 && line.parsed->hasnumber &&
      line.parsed->number > 0 && TakeBackLocal(line)) {
    MarkLine(line, '/');
    m = &SendCheckMarkOf('/');
  }
  if (retry_ && req_.sel[m->selector]) {
    if (Waiting(*line.parsed)) {
      // Left to the queue mail it waits in: sent again it could arrive twice.
      left_++;
    } else if (AddRetry(*line.parsed)) {
      // Waiting again, in the new queue mail: a row that still said cancelled or failed would
      // keep the new try's result out.
      MarkLine(line, '?');
      m = &SendCheckMarkOf('?');
    }
  }
  return m;
}

// The mark in column 1 and the time in the last ten characters, in place, as the cancel of a
// queued mail marks its lines; the walk reads on from where it was.
void SendCheckActions::MarkLine(const SendCheckLine &line, char mark) {
  const long back = std::ftell(head_file_);
  if (line.length >= 11 && std::fseek(head_file_, line.offset, SEEK_SET) == 0) {
    char digits[16];
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(now));
    (void)std::fputc(mark, head_file_);
    if (std::fseek(head_file_, line.offset + static_cast<long>(line.length) - 10, SEEK_SET) == 0 &&
        std::fwrite(digits, 1, 10, head_file_) == 10 && line.rewritten != nullptr) {
      *line.rewritten = now;
    }
    (void)std::fflush(head_file_);
  }
  (void)std::fseek(head_file_, back, SEEK_SET);
}

// ---- retry ----

void SendCheckActions::Trailer(const std::string &trailer) {
  if (!retry_ || target_ != RETRY_NONE || trailer.compare(0, 5, "[Subj") != 0 || trailer.size() < 6) {
    return;
  }
  kind_ = trailer[5];
  subject_ = trailer.substr(6, 127);
  if (kind_ == 'M') {
    target_ = RETRY_RELAY;
    StartRelayList();
  } else if (req_.recvqty > rootsession.LISTSEND) {
    target_ = RETRY_LIST;
  } else {
    target_ = RETRY_SEND;
  }
}

bool SendCheckActions::AddRetry(const ReceiverLine &r) {
  if (target_ == RETRY_NONE || (target_ == RETRY_RELAY && relay_path_.empty()) || r.address.empty()) {
    return false;
  }
  HeadRecipient h;
  h.trydigit = static_cast<char>('0' + t_);
  h.address = HeadCleanText(r.address.c_str());
  h.name = HeadCleanText(r.bare.c_str());
  retried_.push_back(h);
  std::string lower = r.address;
  for (char &ch : lower) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  waiting_.waiting.insert(lower);
  return true;
}

QueueHead SendCheckActions::RetryHead() const {
  QueueHead h;
  h.layout = HEAD_TRAILER_FIRST;
  h.queuetime = std::atoll(line1_.c_str());
  h.sender = HeadCleanText(sender_.c_str());
  h.pass = t_;
  h.passtime = 0;
  h.kind = 'W';
  h.subject = HeadCleanText(subject_.c_str());
  h.checksector = req_.mailindex;
  return h;
}

// Body first, then the head, both whole: the queue runner sees the entry only once it can send it.
bool SendCheckActions::QueueOne(int32_t type, const std::vector<HeadRecipient> &receivers, int32_t *index) {
  std::string fn;
  std::string fh;
  const int32_t n = NewQueueIndex(type, &fn, &fh);
  if (n < 0) {
    WriteLog(LOGFNe, 0, "System: Retry of a sent mail found no free index. (ID:%s fn:%d)\n", cgi_->ID,
             req_.mailindex);
    return false;
  }
  QueueHead h = RetryHead();
  h.recipients = receivers;
  const bool claimed = type == QUEUE_SEND && LockMailing(n) == 1;
  if (type == QUEUE_SEND) {
    // Listed before its head exists: no moment in which a cancel could miss it.
    ListSentAgain(n);
  }
  // The receivers get the cycle's tries, counted from their own first digit.
  const std::string first = FirstDigitFilePath(fn.c_str());
  const bool ok = WriteFirstDigitFile(first.c_str(), static_cast<char>('0' + t_)) &&
                  CopyDurableFile(body_.c_str(), fn.c_str()) && WriteQueueHead(fh.c_str(), h);
  if (!ok) {
    (void)std::remove(fh.c_str());
    (void)std::remove(fn.c_str());
    (void)std::remove(first.c_str());
  }
  if (claimed) {
    (void)UnlockMailing(n);
  }
  if (!ok) {
    (void)realremoveidx(n);
    WriteLog(LOGFNe, 0, "System: Retry of a sent mail not queued. (ID:%s fn:%d)\n", cgi_->ID, req_.mailindex);
    return false;
  }
  *index = n;
  return true;
}

// The copy of Send again joins the sent mail's list of them, so that a cancel and a later Send
// again find it.
void SendCheckActions::ListSentAgain(int32_t n) {
  const std::string path = SentAgainListPath(cgi_->ID, req_.mailindex);
  char line[16];
  std::snprintf(line, sizeof line, "%010d\r\n", n);
  const std::string whole = line1_ + "\r\n" + line;
  const bool ok = QueueHeadFirstLine(path.c_str()) != line1_ ? WriteDurableFile(path.c_str(), whole.data(), whole.size(), 0)
                                                              : AppendHeadLines(path.c_str(), line) != 0;
  if (!ok) {
    WriteLog(LOGFNe, 0, "System: Send again list not written. (ID:%s fn:%d queue:%d)\n", cgi_->ID, req_.mailindex, n);
  }
}

void SendCheckActions::FinishSend() {
  int32_t n = -1;
  queued_ = QueueOne(QUEUE_SEND, retried_, &n);
  if (queued_) {
    WriteLog(LOGFNw, 0, "U(%s): Sent mail retried. (ID:%s fn:%d queue:%d receivers:%d)\n", cgi_->ipstr, cgi_->ID,
             req_.mailindex, n, static_cast<int>(retried_.size()));
    WakeQueueRole(ROLE_SEND, n, retried_[0].address.c_str());
  }
}

// A part list naming no part still queued has nothing left for a cancel to reach.
void SendCheckActions::DropPartListUnlessQueued() {
  for (const SentQueueMail &m : SentMailQueueMails(cgi_, own_, req_.mailindex, line1_)) {
    if (m.type == QUEUE_LIST) {
      return;
    }
  }
  (void)std::remove(MailingPartListPath(cgi_->ID, req_.mailindex).c_str());
}

void SendCheckActions::FinishList() {
  int32_t parts = rootsession.PARSEND;
  if (MAXSPECRECVCH > 0 && MAXSPECRECVCH < parts) {
    parts = MAXSPECRECVCH;
  }
  parts = parts < 1 ? 1 : (parts > 100 ? 100 : parts);
  std::vector<std::vector<HeadRecipient>> split(static_cast<size_t>(parts));
  for (size_t i = 0; i < retried_.size(); ++i) {
    split[i % split.size()].push_back(retried_[i]);
  }
  std::string list = line1_ + "\r\n";
  // Parts of earlier sends still queued stay on the list: a cancel has to reach them too.
  for (const SentQueueMail &m : SentMailQueueMails(cgi_, own_, req_.mailindex, line1_)) {
    if (m.type == QUEUE_LIST) {
      char line[16];
      std::snprintf(line, sizeof line, "%010d\r\n", m.index);
      list += line;
    }
  }
  std::vector<int32_t> queued;
  for (const auto &part : split) {
    int32_t n = -1;
    if (!part.empty() && QueueOne(QUEUE_LIST, part, &n)) {
      char line[16];
      std::snprintf(line, sizeof line, "%010d\r\n", n);
      list += line;
      queued.push_back(n);
    }
  }
  const std::string lix = MailingPartListPath(cgi_->ID, req_.mailindex);
  queued_ = !queued.empty();
  if (queued.empty()) {
    DropPartListUnlessQueued();
    return;
  }
  if (!WriteDurableFile(lix.c_str(), list.data(), list.size(), 0)) {
    WriteLog(LOGFNe, 0, "System: Part list not written. (ID:%s fn:%d)\n", cgi_->ID, req_.mailindex);
  }
  for (int32_t n : queued) {
    WakeQueueRole(ROLE_LIST, n, nullptr);
  }
  WriteLog(LOGFNw, 0, "U(%s): Sent list mailing retried. (ID:%s fn:%d parts:%d receivers:%d)\n", cgi_->ipstr,
           cgi_->ID, req_.mailindex, static_cast<int>(queued.size()), static_cast<int>(retried_.size()));
}

// The relay-mailing list of sender and subject, made by this retry unless it is there already
// (then no receiver is retried). Only a sender that is a safe address names a file.
void SendCheckActions::StartRelayList() {
  if (!IsSafePathName(sender_.c_str(), sender_.size(), PATHNAME_ADDRESS)) {
    WriteLog(LOGFNw, 0, "U(%s): Relay mailing not retried: its sender names no file. (ID:%s fn:%d)\n", cgi_->ipstr,
             cgi_->ID, req_.mailindex);
    return;
  }
  char subject[1024] = {};
  safestrcpy(subject, sizeof subject, subject_.c_str());
  (void)replaceinvalidchar(subject, 4, '_');
  relay_name_ = sender_ + "^" + subject;
  const std::string path = std::string(TEMPDIR) + "list/" + relay_name_ + ".list";
  struct stat st {};
  if (stat(RelayListToSend(relay_name_).c_str(), &st) == 0) {
    return;
  }
  const std::string header = line1_ + "\r\n-" + std::to_string(req_.mailindex) + "\r\n" + subject_ + "\r\n" +
                             sender_ + "\r\n";
  if (!WriteDurableFile(path.c_str(), header.data(), header.size(), 0)) {
    return;
  }
  relay_path_ = path;
}

void SendCheckActions::FinishRelay() {
  if (relay_path_.empty()) {
    return;
  }
  if (retried_.empty()) {
    (void)std::remove(relay_path_.c_str());
    return;
  }
  std::string lines;
  for (const HeadRecipient &r : retried_) {
    lines += r.address + "," + r.name + "\r\n";
  }
  FILE *f = simplefopen(relay_path_.c_str(), "ab");
  const bool ok = f != nullptr && safefwrite(lines.data(), 1, lines.size(), f) == lines.size();
  safefclose(f);
  if (!ok) {
    (void)std::remove(relay_path_.c_str());
    return;
  }
  queued_ = true;
  const std::string base = std::string(TEMPDIR) + "list/" + relay_name_;
  const std::string cycle = std::to_string(req_.cycle) + "\r\n";
  (void)WriteDurableFile((base + ".cycle").c_str(), cycle.data(), cycle.size(), 0);
  (void)WriteDurableFile((base + ".cont").c_str(), "", 0, 0);
  WriteLog(LOGFNw, 0, "U(%s): Relay mailing retried. (ID:%s fn:%d receivers:%d)\n", cgi_->ipstr, cgi_->ID,
           req_.mailindex, static_cast<int>(retried_.size()));
  if (RELAYCHECK != 0 && RELAYMAILING == 0) {
    // The check sends the list by a request of this account, which waits for the account's lock:
    // asked from here, it would wait for this request to end. It runs after the connection.
    cgi_->relaycheck_list = relay_name_;
    cgi_->mailwriting = 1;
  }
}

void CGI::StartPendingRelayCheck() {
  if (relaycheck_list.empty() || ID == nullptr) {
    return;
  }
  const std::string name = relaycheck_list;
  relaycheck_list.clear();
  WriteLog(LOGFNs, 0, "S: Relay check begin. (file:%s)\n", name.c_str());
  (void)StartRelayCheck(name, ID, -1);
  const std::string base = std::string(TEMPDIR) + "list/" + name;
  (void)std::remove((base + ".cont").c_str());
  (void)std::remove((base + ".cycle").c_str());
  WriteLog(LOGFNs, 0, "S: Relay check end. (file:%s)\n", name.c_str());
}

void SendCheckActions::Finish() {
  if (hosts_) {
    cgi_->ReleaseHostData();
    hosts_ = false;
  }
  if (cancel_) {
    // The page below shows it: the receivers not yet reached and the copies taken back as cancelled.
    cgi_->SetSaveAnswer(kLpsCancelled, std::string(record_.Subject, strnlen(record_.Subject, sizeof record_.Subject)));
  }
  if (!retry_) {
    return;
  }
  if (target_ == RETRY_RELAY) {
    FinishRelay();
  } else if (!retried_.empty() && target_ == RETRY_SEND) {
    FinishSend();
  } else if (target_ == RETRY_LIST) {
    if (retried_.empty()) {
      DropPartListUnlessQueued();
    } else {
      FinishList();
    }
  }
  AnswerSendAgain();
}

// The line the page shows: how many receivers go again and how many were left to the queue mail
// they wait in.
void SendCheckActions::AnswerSendAgain() {
  const std::string subject(record_.Subject, strnlen(record_.Subject, sizeof record_.Subject));
  const long counts[2] = {static_cast<long>(retried_.size()), static_cast<long>(left_)};
  int32_t text = kLpsSentAgain;
  if (retried_.empty()) {
    text = left_ > 0 ? kLpsAllStillWaiting : kLpsNothingToSendAgain;
  } else if (left_ > 0) {
    text = kLpsSentAgainBesideWaiting;
  }
  if (!retried_.empty() && !queued_) {
    cgi_->SetSaveAnswer(kLpsNotQueued, subject);
    return;
  }
  const long *numbers = retried_.empty() ? counts + 1 : counts;
  cgi_->savedline = FillLpsText(LPS(text), subject.c_str(), numbers, retried_.empty() ? (left_ > 0 ? 1 : 0) : 2);
  if (!retried_.empty() || left_ > 0) {
    WriteLog(LOGFNw, 0, "U(%s): Send again asked. (ID:%s fn:%d receivers:%d left waiting:%d)\n", cgi_->ipstr, cgi_->ID,
             req_.mailindex, static_cast<int>(retried_.size()), left_);
  }
}
