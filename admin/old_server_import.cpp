// The mail import from an old POP3 server (CGI::ProcessRootPopRead), the account editor's POP
// operation and the bulk Job RootUserListPOP, with the settings file ./data/extpop.dat.
//
// The import runs without the account's lock while the old server talks. Each message is written
// to a new body and head file, both synced, and only then appended to the mailbox index under the
// lock, to the index as it is on disk at that moment (as local delivery appends): a mail delivered
// meanwhile stays, and the copy loaded at the editor's entry is never written back. A message is
// deleted on the old server only after that append. A message larger than the server's LimitSize
// or the account's room is read to its end but not written beyond the limit, and stays there.
// The password goes to the old server only: no page line or log line holds it.
#include "old_server_import.h"
#include "mailbox_list.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account_edit.h"
#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "chosen_account.h"
#include "control_client.h"
#include "config.h"
#include "durable_files.h"
#include "log.h"
#include "mail_dates.h"
#include "old_server_session.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kWaitSeconds = 10;

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string Field(const char *s, size_t size) { return std::string(s, strnlen(s, size)); }

// A form value up to its first control byte.
std::string OneLine(const char *v) {
  std::string s = Text(v);
  const size_t cut = std::find_if(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }) -
                     s.begin();
  return s.substr(0, cut);
}

std::string CutLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  return line.substr(0, 255);
}

}  // namespace

ExtPopSettings ParseExtPopSettings(const std::string &text) {
  ExtPopSettings s;
  size_t at = 0;
  for (int32_t n = 1; n <= 4 && at < text.size(); ++n) {
    const size_t lf = text.find('\n', at);
    const std::string line = CutLine(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
    const long v = std::strtol(line.c_str(), nullptr, 10);
    if (n == 1) {
      s.server = line.empty() ? "127.0.0.1" : line.substr(0, kExtPopServerMax);
    } else if (n == 2) {
      s.port = v >= 1 && v <= 65535 ? static_cast<int32_t>(v) : 110;
    } else if (n == 3) {
      s.keep = static_cast<int32_t>(v);
    } else {
      s.addrlogin = static_cast<int32_t>(v);
    }
  }
  return s;
}

ExtPopSettings ReadExtPopSettings(const char *path) {
  std::string text;
  if (std::FILE *f = std::fopen(path, "rb")) {
    char buf[1024];
    size_t got;
    while (text.size() < 4096 && (got = std::fread(buf, 1, sizeof buf, f)) > 0) {
      text.append(buf, got);
    }
    std::fclose(f);
  }
  return ParseExtPopSettings(text);
}

std::string ExtPopFileText(const char *server, const char *port, bool keep, bool addrlogin) {
  std::string s = OneLine(server).substr(0, kExtPopServerMax);
  std::string p = OneLine(port);
  const long v = p.empty() ? 0 : std::strtol(p.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) {
    p = "110";
  }
  return (s.empty() ? std::string("127.0.0.1") : s) + "\r\n" + p + "\r\n" + (keep ? "1" : "0") + "\r\n" +
         (addrlogin ? "1" : "0") + "\r\n";
}

int WriteExtPopSettings(const char *path, const std::string &text) {
  if (!WriteDurableFile(path, text.data(), text.size(), 1)) {
    return 0;
  }
  (void)::chmod(path, 0600);
  return 1;
}

std::string OldServerUser(const char *id, const char *domain, const char *maindomain, int32_t addrlogin) {
  const std::string d = Text(domain);
  if (addrlogin == 0) {
    return Text(id);
  }
  if (d.find('@') != std::string::npos) {
    return d;
  }
  return std::string(Text(id)) + "@" + (d.empty() ? Text(maindomain) : d);
}

namespace {

// The address of the old server; 0 when the name cannot be resolved (nothing is connected then).
int OldServerAddress(const std::string &server, struct in_addr *out) {
  if (inet_pton(AF_INET, server.c_str(), out) == 1) {
    return 1;
  }
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(server.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    return 0;
  }
  *out = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return 1;
}

// A connection within 10 seconds: the descriptor, -1 refused or unresolvable, -2 timed out.
int ConnectOldServer(const std::string &server, int32_t port) {
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (!OldServerAddress(server, &sa.sin_addr)) {
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  struct pollfd pfd = {fd, POLLOUT, 0};
  const int ready = ::poll(&pfd, 1, kWaitSeconds * 1000);
  if (ready <= 0) {
    ::close(fd);
    return -2;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// One import run: the account, its page mode and the message being received.
struct PopRun {
  CGI *cgi = nullptr;
  std::string id;
  std::string shownid;  // escaped for the page
  std::string email;    // the account's Domain, escaped for the page
  long mode = 0;
  int32_t index = -1;
  char body[MAILPATH_SIZE] = {};
  char head[MAILPATH_SIZE] = {};
  std::FILE *bf = nullptr;
  std::FILE *hf = nullptr;
  int64_t size = 0;
  int64_t cap = 0;  // bytes written at most
  bool writeok = true;
  int32_t virus = 0;
  std::string from;     // of the last message, escaped
  std::string subject;  // of the last message, escaped
};

void Say(PopRun *r, const char *fmt, const std::string &a, const std::string &b) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, a.c_str(), b.c_str());
  r->cgi->sock_putstring(line);
}

// "(ID:%s email:%s from:%s subj:%s size:%d fn:%d)" lines of one message.
void SayMessage(PopRun *r, const char *what, bool withsize) {
  std::string line = std::string(what) + " (ID:" + r->shownid + " email:" + r->email + " from:" + r->from +
                     " subj:" + r->subject;
  if (withsize) {
    line += " size:" + std::to_string(r->size);
  }
  line += " fn:" + std::to_string(r->index) + ")<br>\r\n";
  r->cgi->sock_putstring(line.c_str());
}

void Drop(PopRun *r) {
  (void)safefclose(r->bf);
  (void)safefclose(r->hf);
  r->bf = r->hf = nullptr;
  (void)RemoveIfPresent(r->body);
  (void)RemoveIfPresent(r->head);
  (void)realremoveidx(r->index);
}

// The bytes of the account's room still free, or -1 without a limit.
int64_t RoomOf(CGI *cgi) {
  if (cgi->session == nullptr || cgi->session->TotalDiskSize == 0) {
    return -1;
  }
  const int64_t kb = static_cast<int64_t>(cgi->session->TotalDiskSize) - cgi->session->UseDiskSize;
  return kb < 0 ? 0 : (kb + 1) * 1024;
}

int Begin(void *ctx, int32_t) {
  PopRun *r = static_cast<PopRun *>(ctx);
  CGI *cgi = r->cgi;
  const char *tail = r->mode == 0 ? "<br>\r\n" : "";
  r->index = -1;
  for (int tries = 0; tries < 100; ++tries) {
    const int32_t index = realcreateidx(-1);
    if (index < 0) {
      break;
    }
    if (MakeRealMailFolder(r->id.c_str(), nullptr, 0, 0, index, 0, r->body, r->head, 1) == 1) {
      r->index = index;
      break;
    }
  }
  if (r->index < 0) {
    Say(r, "can not achieve new index (ID:%s email:%s) ", r->shownid, r->email);
    cgi->sock_putstring(tail);
    return 0;
  }
  r->hf = simplefopen(r->head, "wb");
  r->bf = r->hf != nullptr ? BufferedFopen(r->body, "wb") : nullptr;
  if (r->bf == nullptr || (cgi->ep.receivers == nullptr && !cgi->ep.GrowReceivers())) {
    Drop(r);
    Say(r, "can not create new file (ID:%s email:%s) ", r->shownid, r->email);
    cgi->sock_putstring(tail);
    return 0;
  }
  r->size = 0;
  r->writeok = true;
  r->virus = 0;
  int64_t cap = rootsession.LimitSize > 0 ? static_cast<int64_t>(rootsession.LimitSize) : INT64_MAX;
  const int64_t room = RoomOf(cgi);
  if (room >= 0) {
    cap = std::min(cap, room);
  }
  r->cap = std::min<int64_t>(cap, INT32_MAX);
  cgi->ep.Start(r->index, 0, 0);
  return 1;
}

void Line(void *ctx, const char *s, long len) {
  PopRun *r = static_cast<PopRun *>(ctx);
  if (r->size + len <= r->cap) {
    if (simplefwrite(r->bf, s, static_cast<size_t>(len)) != static_cast<size_t>(len)) {
      r->writeok = false;
    }
    r->cgi->ep.Parse(s, static_cast<int32_t>(len), &r->virus);
  }
  r->size += len;
}

// The parsed From and subject (for the record and the page) and the mail's time.
int32_t TakeParsed(PopRun *r, SECTION800 *rec) {
  CGI *cgi = r->cgi;
  EMAILPARSESTRUCT *parsed = cgi->ep.End(0, r->id.c_str(), 0);
  std::string from, subject;
  int32_t recvtime = cgi->gtime;
  if (parsed != nullptr) {
    from = Field(parsed->From, sizeof parsed->From).substr(0, 127);
    subject = Field(parsed->Subject, sizeof parsed->Subject).substr(0, 63);
    const int32_t t = parsed->Date[0] != '\0' ? MakeGMTFromMailTime(parsed->Date) : 0;
    recvtime = t > 0 ? t : cgi->gtime;
  }
  from.erase(std::remove_if(from.begin(), from.end(), [](char c) { return c == '\r' || c == '\n'; }), from.end());
  char safe[512];
  std::snprintf(rec->Sender, sizeof rec->Sender, "%.115s", RecordSenderText(from, sizeof rec->Sender - 1).c_str());
  std::snprintf(rec->Subject, sizeof rec->Subject, "%.55s", convsafe(subject.c_str(), 2, safe, sizeof safe));
  r->from = HtmlEscape(from);
  r->subject = HtmlEscape(rec->Subject);
  return recvtime;
}

int WriteHead(PopRun *r, const SECTION800 &rec) {
  char name[kSenderNameSize];
  char address[kSenderAddressSize];
  AnalyzeSender(rec.Sender, name, sizeof name, address, sizeof address);
  const std::string sender = std::strchr(address, '@') != nullptr ? std::string(address) : std::string(63, ' ');
  const std::string text = std::to_string(rec.RecvTime) + "\r\n" + sender + "\r\n" + r->id + "@" +
                           Field(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME) + "\r\n\r\n";
  return simplefwrite(r->hf, text.data(), text.size()) == text.size();
}

OldServerVerdict End(void *ctx, int32_t, int broken) {
  PopRun *r = static_cast<PopRun *>(ctx);
  CGI *cgi = r->cgi;
  SECTION800 rec {};
  rec.RecvTime = TakeParsed(r, &rec);
  if (broken) {
    Drop(r);
    if (r->mode == 0) {
      SayMessage(r, "mail transfered but unknown error", true);
    }
    return OSV_STOP_QUIT;
  }
  const SECTIONHEAD &h = cgi->userdata.section800head;
  const bool full = cgi->session == nullptr || (h.MaxAtomNum != 0 && h.AtomNum >= h.MaxAtomNum);
  const bool capa = !full && cgi->session->TotalDiskSize != 0 &&
                    cgi->session->UseDiskSize + r->size / 1024 > cgi->session->TotalDiskSize;
  if (full || capa) {
    Drop(r);
    if (r->mode != 0) {
      return OSV_PASSED;
    }
    SayMessage(r, full ? "mail transfered but qty limit" : "mail transfered but capa limit", true);
    return OSV_STOP;
  }
  if (rootsession.LimitSize != 0 && r->size > rootsession.LimitSize) {
    Drop(r);
    if (r->mode == 0) {
      SayMessage(r, "mail transfered but work limit", true);
    }
    return OSV_PASSED;
  }
  rec.Directory = 4;
  rec.AddFile = static_cast<int8_t>(std::min<int32_t>(cgi->ep.addfilenum, 127));
  rec.grade = static_cast<uint8_t>(r->virus & 0xff);
  rec.fnsector = r->index;
  rec.FileSize = static_cast<int32_t>(r->size);
  // The body and the head must last before the record that names them exists.
  bool ok = r->writeok && WriteHead(r, rec) && SyncStream(r->bf) && SyncStream(r->hf);
  ok = safefclose(r->bf) == 0 && ok;
  ok = safefclose(r->hf) == 0 && ok;
  r->bf = r->hf = nullptr;
  if (ok) {
    cgi->MakeMailListFile(r->id.c_str(), &rec);
  }
  const int32_t in = ok ? cgi->InsertMailIntoList(r->id.c_str(), "", &rec, 0) : 0;
  if (in == 0) {
    cgi->DelMailListFile(r->id.c_str(), rec.fnsector);
    Drop(r);
    Say(r, "can not create new file (ID:%s email:%s) ", r->shownid, r->email);
    cgi->sock_putstring(r->mode == 0 ? "<br>\r\n" : "");
    return OSV_STOP;
  }
  if (r->mode == 0) {
    SayMessage(r, "mail transfer success", false);
  }
  // A record whose sync failed is in the index but may not last: the old server keeps the mail.
  return in == 1 ? OSV_STORED : OSV_STORED_KEEP;
}

void Deleted(void *ctx, int32_t) {
  PopRun *r = static_cast<PopRun *>(ctx);
  if (r->mode == 0) {
    SayMessage(r, "Mail delete success", false);
  }
}

}  // namespace

long CGI::ProcessRootPopRead(char *id, long mode) {
  PopRun run;
  run.cgi = this;
  run.id = id;
  run.mode = mode;
  run.shownid = HtmlEscape(id);
  run.email = session != nullptr ? HtmlEscape(Field(session->Domain, sizeof session->Domain)) : "";
  const char *tail = mode == 0 ? "<br>\r\n" : "";
  const SECTIONHEAD &h = userdata.section800head;
  if (session == nullptr || (h.MaxAtomNum != 0 && h.AtomNum >= h.MaxAtomNum)) {
    sock_printf("mail qty over %s", tail);
    return -1;
  }
  const ExtPopSettings set = ReadExtPopSettings(kExtPopPath);
  const std::string server = HtmlEscape(set.server);
  if (mode == 0) {
    sock_printf("connect external POP3 server (%s:%d)<br>\r\n", server.c_str(), set.port);
  }
  POPSTRUCT p;
  p.sock = ConnectOldServer(set.server, set.port);
  p.sleeptime = kWaitSeconds;
  if (p.sock < 0) {
    sock_printf(p.sock == -1 ? "connect fail (%s:%d) %s" : "socket fault (%s:%d) %s", server.c_str(), set.port, tail);
    return -1;
  }
  OldServerLogin login;
  login.user = OldServerUser(id, Field(session->Domain, sizeof session->Domain).c_str(),
                             Field(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME).c_str(), set.addrlogin);
  login.password = Field(session->Password, sizeof session->Password);
  login.maxmails = rootsession.POP3Mails;
  login.keep = set.keep;
  OldServerStore store;
  store.ctx = &run;
  store.begin = Begin;
  store.line = Line;
  store.end = End;
  store.deleted = Deleted;
  store.loggedin = mode == 0 ? +[](void *ctx) {
    PopRun *r = static_cast<PopRun *>(ctx);
    Say(r, "entering POP3 process (ID:%s email:%s)<br>\r\n", r->shownid, r->email);
  } : nullptr;
  const OldServerOutcome out = RunOldServerSession(&p, login, store);
  ::close(p.sock);
  std::fill(login.password.begin(), login.password.end(), '\0');
  switch (out.failure) {
    case OSF_GREETING:
      sock_printf("first message error (%s) %s", server.c_str(), tail);
      return -1;
    case OSF_USER:
      Say(&run, "invalid username error (ID:%s email:%s) ", run.shownid, run.email);
      sock_putstring(tail);
      return -1;
    case OSF_PASS:
      Say(&run, "invalid password error (ID:%s email:%s)", run.shownid, run.email);
      sock_putstring(tail);
      return -1;
    default:
      break;
  }
  if (mode == 0 && out.quit) {
    sock_printf("%d mails transfered. (ID:%s email:%s)<br>\r\n", out.count, run.shownid.c_str(), run.email.c_str());
  }
  return out.count;
}

long CGI::RootUserPop(char *id) {
  // The import appends each mail under the lock itself; the copy loaded here is not written back.
  if (userlock_flag != 0 && UnlockUser(id) == 0) {
    userlock_flag = 0;
  }
  PrintBriefHTMLHead();
  const long n = ProcessRootPopRead(id, 0);
  sock_printf("%s pop %ld mails END<br>\r\n", HtmlEscape(id).c_str(), n);
  return 1;
}

long CGI::ProcessRootUserListPOP() {
  PrintBriefHTMLHead();
  int32_t accounts = 0;
  for (const std::string &given : ChosenAccounts(this, false)) {
    char id[ACCOUNT_ID_MAX + 2] = {};
    if (!LoadChosenAccount(this, given, id, sizeof id)) {
      continue;
    }
    const long n = ProcessRootPopRead(id, 1);
    FreeUserData();
    sock_printf("%ld mails transfered<br>\r\n", n);
    accounts += 1;
  }
  sock_printf("List pop %d IDs END<br>\r\n", accounts);
  WriteLog(LOGFNw, 0, "R(%s): POP users.\n", Text(ipstr));
  return 1;
}
