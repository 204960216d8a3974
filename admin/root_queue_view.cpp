// The console's queue viewer (RootSystemInfo with ViewLog 8 or more): the mails waiting in the
// send, list, tool and return queues with sender, receiver, category and subject, their tries, next
// try and last failure, a "try now" for a mail waiting for a later try, and their cancelling. A cancel is an empty marker file that the queue role finds at its next try of the
// mail, and drops the mail then; a marker is made only for a mail that is in its queue now (a
// ticked line: the very mail the page showed, by its queue time), so no marker waits for a later
// mail that reuses the index. Head fields come from outside senders and
// are shown escaped.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "httpserver.h"
#include "process.h"
#include "queue_heads.h"
#include "queue_try_state.h"
#include "retry_schedule.h"
#include "rootsession.h"
#include "root_system_info.h"
#include "store_paths.h"
#include "system_view.h"
#include "wrappers.h"

namespace {

// The questions before a cancel (language pack).
constexpr int32_t kLpsAskQueue = 368;
constexpr int32_t kLpsAskChecked = 369;
constexpr int32_t kLpsQueueCancelled = 554;

struct QueueRow {
  int32_t state;
  int32_t role;
  const char *folder;
  SystemTextId heading;
  SystemTextId endline;
};

const QueueRow kQueues[] = {
    {QUEUE_SEND, ROLE_SEND, "./data/send/", S_QSEND, S_QSEND_END},
    {QUEUE_LIST, ROLE_LIST, "./data/list/", S_QLIST, S_QLIST_END},
    {QUEUE_TOOL, ROLE_TOOL, "./data/tool/", S_QTOOL, S_QTOOL_END},
    {QUEUE_RETURN, ROLE_RETURN, "./data/return/", S_QRETURN, S_QRETURN_END},
};

bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string &folder, bool folders) {
  std::vector<std::string> names;
  FILESEARCH fs;
  for (int ok = fs.FindFirst(folder.c_str()); ok; ok = fs.FindNext()) {
    const char *name = fs.FindFileName();
    if (name == nullptr || name[0] == '.' || (fs.FindFileType() == 1) != folders) {
      continue;
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Html(const std::string &s) { return SystemHtml(s.c_str()); }

// Try now: a mail waiting for its next try is due at once and its queue role is woken for it.
void TryNow(const char *value) {
  int32_t index = -1;
  int32_t state = 0;
  if (value == nullptr || std::sscanf(value, "%d_%d", &state, &index) != 2 || index < 0 || index >= MAXINDEX) {
    return;
  }
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  int32_t role = -1;
  for (const QueueRow &r : kQueues) {
    role = r.state == state ? r.role : role;
  }
  if (role < 0 || MakeRealMailFolder(nullptr, nullptr, 0, 0, index, state, fn, fn_head, 0) != 1) {
    return;
  }
  (void)TryQueuedMailNow(role, index, fn);
}

// The queue time of a queued mail as the page names it: a ticked line carries it, since the mail
// it showed may have ended and its index gone to a later mail.
std::string QueuedAt(const QueueHead &h) { return std::to_string(h.queuetime); }

// Marks mail index of a queue for cancelling when its body is in the queue now and, when the
// page named one, its queue time is the shown mail's; 1 when marked.
long Cancel(int32_t state, int32_t index, const char *shownAt = nullptr) {
  if (index < 0 || index >= MAXINDEX) {
    return 0;
  }
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, index, state, fn, fn_head, 0) != 1 || !Exists(fn)) {
    return 0;
  }
  const bool named = shownAt != nullptr && std::isdigit(static_cast<unsigned char>(shownAt[0]));
  QueueHead head;
  if (named && (!ReadQueueHead(fn_head, &head) || QueuedAt(head) != shownAt)) {
    return 0;
  }
  return PlaceCancelMarker(state, index, fn) ? 1 : 0;
}

// The ticked mails cancelled; -1 when none was ticked.
long CancelChecked(CGI *cgi) {
  long cancelled = -1;
  for (int32_t n = 0;; n += 2) {
    const char *name = cgi->searchN(n);
    if (name == nullptr) {
      break;
    }
    int32_t index = 0;
    int32_t state = 0;
    if (QueueCancelCheck(name, &index, &state)) {
      cancelled = (cancelled < 0 ? 0 : cancelled) + Cancel(state, index, cgi->searchN(n + 1));
    }
  }
  return cancelled;
}

// Flush: every mail of one queue, found through its head files; how many were cancelled.
long CancelQueue(int32_t state) {
  const QueueRow *q = &kQueues[0];
  long cancelled = 0;
  for (const QueueRow &r : kQueues) {
    if (r.state == state) {
      q = &r;
    }
  }
  for (const std::string &bucket : Entries(q->folder, true)) {
    for (const std::string &name : Entries(std::string(q->folder) + bucket + "/", false)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pre") == 0) {
        cancelled += Cancel(q->state, std::atoi(name.substr(0, name.size() - 4).c_str()));
      }
    }
  }
  return cancelled;
}

std::string UpToComma(const std::string &s) { return s.substr(0, s.find(',')); }

// " label:" of a row's field, in the page's language.
std::string Label(SystemTextId id) { return " " + Html(ST(id)) + ":"; }

// The word for a head's kind letter.
SystemTextId KindText(char kind) {
  static const struct {
    char kind;
    SystemTextId text;
  } kKinds[] = {{'A', S_KIND_AUTO},    {'E', S_KIND_ERROR}, {'F', S_KIND_FORWARD}, {'R', S_KIND_RELAY},
                {'M', S_KIND_MAILING}, {'T', S_KIND_TOOL},  {'W', S_KIND_WEBMAIL}};
  for (const auto &k : kKinds) {
    if (k.kind == kind) {
      return k.text;
    }
  }
  return S_KIND_UNKNOWN;
}

std::string LocalTime(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm tmv {};
  char text[32] = "";
  if (localtime_r(&when, &tmv) != nullptr) {
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  }
  return text;
}

// A mail's tries, its next try and its last failure; a mail waiting for a later try gets the
// "try now" button.
std::string TryState(const QueueRow &q, const QueueHead &head, const std::string &body, int32_t index) {
  const int32_t trycount = q.state == QUEUE_LIST ? rootsession.SENDTRYCOUNTLIST : rootsession.SENDTRYCOUNT;
  const int64_t resend = q.state == QUEUE_LIST ? rootsession.RESENDDELAYLIST : 0;
  const QueueTryState s = ReadQueueTryState(head, body.c_str(), trycount, resend, QueueClockNow());
  std::string out = Label(S_QTRIES) + std::to_string(s.tries);
  out += Label(S_QNEXT) + (s.waiting ? LocalTime(s.due) : std::string(ST(S_QNOW)));
  if (!s.why.empty()) {
    out += Label(S_QLAST) + Html(WhyInPackWords(s.why));
  }
  if (s.waiting) {
    out += " <button type=\"submit\" name=\"TryNow\" value=\"" + std::to_string(q.state) + "_" +
           std::to_string(index) + "\">" + ST(S_TRYNOW) + "</button>";
  }
  return out;
}

// The details of one queued mail (read: its head, nullptr when unread), or "" when it is shown as
// being deleted.
std::string Details(const QueueRow &q, const std::string &bucket, const std::string &base, int32_t index,
                    const QueueHead *read) {
  if (Exists(HeadCancelFile(q.state, index)) || read == nullptr || read->recipients.empty()) {
    return "";
  }
  const QueueHead &head = *read;
  const std::string category = head.kind != 0 ? ST(KindText(head.kind)) : "";
  const std::string sender = " (" + Html(ST(S_QSENDER)) + ":" + Html(UpToComma(head.sender));
  const std::string receiver = Label(S_QRECEIVER) + Html(head.recipients[0].address);
  const std::string rest = Label(S_QCATEGORY) + Html(category) + Label(S_QSUBJECT) + Html(head.subject);
  const std::string state = TryState(q, head, std::string(q.folder) + bucket + "/" + base + ".eml", index);
  if (head.layout == HEAD_RECIPIENT_FIRST) {
    return sender + receiver + rest + ")" + state + "<br>\r\n";
  }
  return sender + rest + receiver + ")" + state + "<br>\r\n";
}

int32_t QueuedMails(const QueueRow &q) {
  int32_t n = 0;
  for (const std::string &bucket : Entries(q.folder, true)) {
    for (const std::string &name : Entries(std::string(q.folder) + bucket + "/", false)) {
      n += name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0 ? 1 : 0;
    }
  }
  return n;
}

void ListQueue(CGI *cgi, const QueueRow &q) {
  const std::string ask = AskQuestion(PackText(kLpsAskQueue, QueuedMails(q), ""));
  cgi->sock_printf("<h3>%s <button type=\"submit\" name=\"Flush\" value=\"%d\"%s>%s</button></h3>\r\n", ST(q.heading),
                   q.state, ask.c_str(), ST(S_FLUSH));
  int32_t count = 0;
  for (const std::string &bucket : Entries(q.folder, true)) {
    for (const std::string &name : Entries(std::string(q.folder) + bucket + "/", false)) {
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".eml") != 0) {
        continue;
      }
      const std::string base = name.substr(0, name.size() - 4);
      const std::string shown = Html(base);
      QueueHead head;
      const bool read = ReadQueueHead((std::string(q.folder) + bucket + "/" + base + ".pre").c_str(), &head);
      cgi->sock_printf("<input type=\"checkbox\" name=\"Check%s_%d\" value=\"%s\">%s", shown.c_str(), q.state,
                       read ? QueuedAt(head).c_str() : "", shown.c_str());
      const std::string details = Details(q, bucket, base, std::atoi(base.c_str()), read ? &head : nullptr);
      if (details.empty()) {
        cgi->sock_printf("%s<br>\r\n", Html(ST(S_QDELETING)).c_str());
      } else {
        cgi->sock_putstr(details.data(), static_cast<int32_t>(details.size()));
        ++count;
      }
    }
  }
  cgi->sock_printf(ST(q.endline), count);
}

}  // namespace

void PrintRootQueueView(CGI *cgi, int32_t code) {
  long cancelled = CancelChecked(cgi);
  if (const char *flush = cgi->search("Flush")) {
    cancelled = (cancelled < 0 ? 0 : cancelled) + CancelQueue(std::atoi(flush));
  }
  if (cancelled >= 0) {
    cgi->SetCountAnswer(kLpsQueueCancelled, cancelled);
    cgi->PrintSaveAnswer();
  }
  TryNow(cgi->search("TryNow"));
  cgi->sock_printf("<form name=\"Form14\" method=\"post\" action=\"/%s\">\r\n<input type=\"hidden\" name=\"Job\" "
                   "value=\"RootSystemInfo\"><input type=\"hidden\" name=\"ViewLog\" value=\"%d\"><input "
                   "type=\"hidden\" name=\"Delete\" value=\"1\">\r\n",
                   PGNAME, code);
  cgi->PrintConsoleTokenField();
  cgi->sock_printf("<label><input type=\"checkbox\" name=\"SelSend\" onclick=\"allchecklog()\"> %s</label> "
                   "<input type=\"submit\" id=\"cancelchecked\" value=\"%s\"%s><br>\r\n",
                   ST(S_SELECTALL), ST(S_CANCEL),
                   AskAttributes(kLpsAskChecked, "", "input[type=checkbox][name^=Check]", kLpsAskChecked + 1).c_str());
  for (const QueueRow &q : kQueues) {
    ListQueue(cgi, q);
  }
  cgi->sock_putstring("</form>\r\n");
}
