// The collection from the user's external POP3 accounts (PopRead and the list role's PopReadCMD):
// logs in to each chosen account as a POP3 client, stores every message as a new mail of the
// mailbox (body, head file, mirror file and index record) in the account's folder, passes over
// duplicates, deletes a stored message on the server unless the account keeps them there, queues
// forward copies when the settings ask for it, and removes old mails afterwards.
//
// Each mail is appended to the index the way local delivery appends one, under the user lock for
// that moment only: the lock is not held while the other server talks, so the account's other
// requests and deliveries go on, and nothing they change is overwritten. A message is deleted on
// the server only after its body, head and index record are durable here. Passwords never reach a
// log line; replies of the other server are printed escaped.
//
// Error contract: RealProcessPopReadCore gives 1, or 0 when an account failed, a mail could not be
// stored or the mailbox is full; failures are printed (PRINTMAKE) and logged to the web log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "mailbox_list.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mail_dates.h"
#include "mail_wire_form.h"
#include "pop3_line_reader.h"
#include "pop3_target.h"
#include "rootsession.h"
#include "server_secret.h"
#include "store_paths.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

constexpr int32_t kPop3DefaultPort = 110;
constexpr int32_t kWaitSeconds = 10;
constexpr int32_t kListReplyMax = 256;

// Closes the connection when it goes out of scope.
struct Connection {
  int fd = -1;
  ~Connection() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

enum class Outcome { kDone, kAccountFailed, kStop };

std::string Text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// A reply line of the other server without its line end.
std::string ReplyText(const char *line, long len) {
  std::string t(line, static_cast<size_t>(len));
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) {
    t.pop_back();
  }
  return t;
}

}  // namespace

// Progress goes to the page while PRINTMAKE is set, never into a remote command's answer line.
void CGI::PopPrint(const char *text) {
  if (PRINTMAKE && !cmd_flag) {
    sock_putstring(text);
  }
}

// Language text n with one value put in its %s or %d, escaped for the page.
void CGI::PopPrintText(int32_t n, const char *value) {
  if (!PRINTMAKE || cmd_flag) {
    return;
  }
  std::string t = LPS(n);
  const size_t at = t.find('%');
  if (at != std::string::npos && at + 1 < t.size()) {
    PrintEscaped(t.substr(0, at).c_str());
    PrintEscaped(value != nullptr ? value : "");
    PrintEscaped(t.substr(at + 2).c_str());
  } else {
    PrintEscaped(t.c_str());
  }
}

void CGI::PopReason(int32_t n, const std::string &value) {
  PopPrintText(n, value.c_str());
  if (!popresults.empty()) {
    popresults.back().reason = n;
    popresults.back().value = value;
  }
}

// Connects without blocking, waiting up to 10 seconds; the descriptor, -1 refused, -2 timed out,
// -3 a target the collection may not reach.
static int ConnectPop3(const std::string &server, int32_t port) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (getaddrinfo(server.c_str(), nullptr, &hints, &res) == 0 && res != nullptr) {
    sa.sin_addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
  }
  if (res != nullptr) {
    freeaddrinfo(res);
  }
  if (!Pop3TargetAllowed(sa.sin_addr.s_addr, port, EXTPOP3PORTS, EXTPOP3PRIVATE)) {
    return -3;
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
  int err = 0;
  socklen_t len = sizeof err;
  if (ready <= 0) {
    ::close(fd);
    return -2;
  }
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

static int SendLine(int fd, const std::string &line) { return WriteAllFd(fd, line.data(), line.size()); }

// The LIST reply read a byte at a time up to its line feed or 256 bytes, each read waiting at
// most 10 seconds. 1 with the reply, 0 when the server sent nothing in time or closed.
static int ReadListReply(int fd, std::string *reply) {
  reply->clear();
  while (reply->size() < static_cast<size_t>(kListReplyMax)) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, kWaitSeconds * 1000) <= 0) {
      return 0;
    }
    char c;
    if (::read(fd, &c, 1) != 1) {
      return 0;
    }
    reply->push_back(c);
    if (c == '\n') {
      break;
    }
  }
  return 1;
}

// One message streamed from RETR into a new mail of the user: 1 stored and durable (rec filled),
// 2 a duplicate (nothing kept), 0 a transfer error, -1 a local failure or a limit (nothing kept,
// the collection stops).
int32_t CGI::PopFetchMessage(POPSTRUCT *p, const SECTION500 &acc, SECTION800 *rec) {
  int32_t index = -1;
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  for (int tries = 0; tries < 100; ++tries) {
    index = realcreateidx(-1);
    if (index < 0) {
      break;
    }
    if (MakeRealMailFolder(ID, nullptr, 0, 0, index, QUEUE_NONE, body, head, 1) == 1) {
      break;
    }
    index = -1;
  }
  if (index < 0) {
    PopPrint("<br>\n");
    PopReason(20);
    WriteLog(LOGFNe, 0, "System: Can not achieve new index.\n");
    return -1;
  }
  // Buffered: the body is written a line at a time and nothing reads it before its sync.
  FILE *bf = BufferedFopen(body, "wb");
  FILE *hf = bf != nullptr ? simplefopen(head, "wb") : nullptr;
  const auto drop = [&]() {
    (void)safefclose(bf);
    (void)safefclose(hf);
    (void)RemoveIfPresent(body);
    (void)RemoveIfPresent(head);
    (void)realremoveidx(index);
  };
  if (bf == nullptr || hf == nullptr) {
    drop();
    PopPrint("<br>\n");
    PopReason(20);
    WriteLog(LOGFNe, 0, "System: Can not create new file.\n");
    return -1;
  }
  PopPrint(".");
  if (ep.receivers == nullptr && !ep.GrowReceivers()) {
    drop();
    PopReason(20);
    return -1;
  }
  ep.Start(index, 0, 0);
  int32_t virus = 0;
  int64_t size = 0;
  int writeok = 1;
  std::string tail;  // the last bytes written, for the end-of-data line
  for (int64_t lines = 1;; ++lines) {
    const long len = ReadPop3Line(p);
    if (len < 0) {
      drop();
      return 0;
    }
    if (IsPop3EndLine(p, len)) {
      break;
    }
    if (simplefwrite(bf, p->s, static_cast<size_t>(len)) != static_cast<size_t>(len)) {
      writeok = 0;
    }
    size += len;
    tail.append(p->s, static_cast<size_t>(len));
    if (tail.size() > 5) {
      tail.erase(0, tail.size() - 5);
    }
    ep.Parse(p->s, static_cast<int32_t>(len), &virus);
    if (lines % 1800 == 0) {
      PopPrint(".");
    }
    if (lines % 90000 == 0) {
      PopPrint("<br>\n");
    }
  }
  // Stored like a mail received over SMTP: the body keeps its end-of-data line, on which every
  // reader and the sending of a forwarded copy rely.
  const char *end = StoredEndToAppend(size, tail.data(), tail.size());
  const size_t endlen = std::strlen(end);
  if (simplefwrite(bf, end, endlen) != endlen) {
    writeok = 0;
  }
  size += static_cast<int64_t>(endlen);
  // No parse cache: the record's time is known only now.
  EMAILPARSESTRUCT *parsed = ep.End(0, ID, 0);
  const std::string from = Text(parsed->From, sizeof parsed->From).substr(0, 127);
  const std::string subject = Text(parsed->Subject, sizeof parsed->Subject).substr(0, 63);
  const int32_t mailtime = MakeGMTFromMailTime(parsed->Date);
  // Without a date of its own a mail is dated when it came, not when the collection began.
  const int32_t recvtime =
      parsed->Date[0] != '\0' && mailtime > 0 ? mailtime : static_cast<int32_t>(std::time(nullptr));
  char name[kSenderNameSize];
  char address[kSenderAddressSize];
  AnalyzeSender(from.c_str(), name, sizeof name, address, sizeof address);
  const std::string sender = std::strchr(address, '@') != nullptr ? std::string(address) : std::string(63, ' ');
  const std::string headtext = std::to_string(recvtime) + "\r\n" + sender + "\r\n" + ID + "@" +
                               Text(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME) + "\r\n\r\n";
  if (simplefwrite(hf, headtext.data(), headtext.size()) != headtext.size()) {
    writeok = 0;
  }
  // The body and the head must last before the record that names them exists.
  if (!writeok || !SyncStream(bf) || !SyncStream(hf) || safefclose(bf) != 0 || safefclose(hf) != 0) {
    bf = hf = nullptr;
    drop();
    PopPrint("<br>\n");
    PopReason(20);
    WriteLog(LOGFNe, 0, "System: Can not create new file.\n");
    return -1;
  }
  bf = hf = nullptr;
  std::memset(rec, 0, sizeof *rec);
  rec->Directory = static_cast<int8_t>(acc.SaveDirectory);
  rec->AddFile = static_cast<int8_t>(std::min<int32_t>(ep.addfilenum, 127));
  rec->grade = static_cast<uint8_t>(virus & 0xff);
  rec->fnsector = index;
  rec->RecvTime = recvtime;
  rec->FileSize = static_cast<int32_t>(std::min<int64_t>(size, 0x7fffffff));
  std::snprintf(rec->Sender, sizeof rec->Sender, "%s", RecordSenderText(from, sizeof rec->Sender - 1).c_str());
  char safe[512];
  std::snprintf(rec->Subject, sizeof rec->Subject, "%s", convsafe(subject.c_str(), 2, safe, sizeof safe));
  return PopStoreRecord(acc, rec, body, head);
}

// Checks the limits and duplicates against the index as it is now and appends the record. The
// results of PopFetchMessage.
int32_t CGI::PopStoreRecord(const SECTION500 &acc, SECTION800 *rec, const char *body, const char *head) {
  const std::string server = Text(acc.Server, sizeof acc.Server);
  const std::string email = Text(acc.Email, sizeof acc.Email);
  const std::string popid = Text(acc.ID, sizeof acc.ID);
  const auto drop = [&]() {
    (void)RemoveIfPresent(body);
    (void)RemoveIfPresent(head);
    (void)realremoveidx(rec->fnsector);
  };
  char idcopy[32];
  safestrlcpy(idcopy, ID);
  // The index as it is now, read without the lock (an append in progress is read by its head).
  if (LoadUserDataWith(idcopy, 1, 1, 1) != 0 || session == nullptr) {
    drop();
    PopReason(20);
    return -1;
  }
  const int32_t kb = rec->FileSize / 1024;
  const int overquota = session->TotalDiskSize != 0 && session->UseDiskSize + kb > session->TotalDiskSize;
  const int oversize = rootsession.LimitSize != 0 && rootsession.LimitSize < rec->FileSize;
  if (overquota || oversize) {
    PopPrint("<br>\n");
    PopReason(22, std::to_string(overquota ? session->TotalDiskSize : rootsession.LimitSize));
    WriteLog(LOGFNw, 0, "ExtPOP3(%s): Mail transfered but %s limit (id:%s email:%s from:%.60s subj:%.56s size:%d fn:%d)\n",
             server.c_str(), overquota ? "capa" : "work", popid.c_str(), email.c_str(), rec->Sender, rec->Subject,
             rec->FileSize, rec->fnsector);
    drop();
    return -1;
  }
  if (PopIsDuplicate(*rec)) {
    WriteLog(LOGFNw, 0, "ExtPOP3(%s): Mail transfered but duplicated (id:%s email:%s from:%.60s subj:%.56s size:%d fn:%d)\n",
             server.c_str(), popid.c_str(), email.c_str(), rec->Sender, rec->Subject, rec->FileSize, rec->fnsector);
    drop();
    return 2;
  }
  MakeMailListFile(ID, rec);
  if (InsertMailIntoList(ID, "", rec, 0) != 1) {
    DelMailListFile(ID, rec->fnsector);
    drop();
    PopPrint("<br>\n");
    PopReason(20);
    WriteLog(LOGFNe, 0, "System: Can not create new file.\n");
    return -1;
  }
  return 1;
}

// A record of the loaded index with the same sender, subject, attachment count, time and size.
int CGI::PopIsDuplicate(const SECTION800 &rec) {
  for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
    const SECTION800 &r = userdata.section800[i];
    // A copy collected before bodies kept their end-of-data line is three bytes shorter.
    const int sized = r.FileSize == rec.FileSize || r.FileSize + 3 == rec.FileSize;
    if (r.AddFile == rec.AddFile && r.RecvTime == rec.RecvTime && sized &&
        std::strncmp(r.Sender, rec.Sender, sizeof r.Sender) == 0 &&
        std::strncmp(r.Subject, rec.Subject, sizeof r.Subject) == 0) {
      return 1;
    }
  }
  return 0;
}

// One external account: its login and its messages. kStop ends the whole collection.
int CGI::PopCollectAccount(int32_t i, const SECTION500 &acc, int32_t *mailboxfull) {
  const std::string server = Text(acc.Server, sizeof acc.Server);
  const std::string email = Text(acc.Email, sizeof acc.Email);
  const std::string popid = Text(acc.ID, sizeof acc.ID);
  const int32_t port = acc.Port >= 1 && acc.Port <= 65535 ? acc.Port : kPop3DefaultPort;
  PopPrintText(13, server.c_str());
  WriteLog(LOGFNw, 0, "ExtPOP3(%s:%d): Connect external POP3 server.\n", server.c_str(), port);
  Connection conn;
  conn.fd = ConnectPop3(server, port);
  if (conn.fd == -3) {
    conn.fd = -1;
    PopPrint(" - ");
    PopReason(453);
    WriteLog(LOGFNw, 0, "ExtPOP3(%s:%d): Connect refused: the address or port is closed to collection (EXTPOP3PORTS, "
             "EXTPOP3PRIVATE).\n", server.c_str(), port);
    return 0;
  }
  if (conn.fd == -1) {
    PopPrint(" - ");
    PopReason(14);
    WriteLog(LOGFNw, 0, "ExtPOP3(%s:%d): Connect fail.\n", server.c_str(), port);
    return 0;
  }
  if (conn.fd < 0) {
    conn.fd = -1;
    PopReason(15);
    WriteLog(LOGFNw, 0, "ExtPOP3(%s:%d): Socket fault.\n", server.c_str(), port);
    return 0;
  }
  PopPrint(" - ");
  POPSTRUCT p;
  p.pop = i;
  p.sock = conn.fd;
  p.sleeptime = kWaitSeconds;
  long len = ReadPop3Line(&p);
  if (len < 0 || !IsPop3Ok(&p, len)) {
    PopReason(len >= 0 ? 16 : 11, len >= 0 ? ReplyText(p.s, len) : std::string());
    WriteLog(LOGFNw, 0, "ExtPOP3(%s): First message error.\n", server.c_str());
    return 0;
  }
  if (!SendLine(conn.fd, "USER " + (popid.empty() ? email : popid) + "\r\n") || (len = ReadPop3Line(&p)) < 0 ||
      !IsPop3Ok(&p, len)) {
    PopReason(len >= 0 ? 17 : 11, len >= 0 ? ReplyText(p.s, len) : std::string());
    WriteLog(LOGFNw, 0, "ExtPOP3(%s): Invalid username error. (id:%s email:%s)\n", server.c_str(), popid.c_str(),
             email.c_str());
    return 0;
  }
  std::string password = Text(acc.Password, sizeof acc.Password);
  if (password.empty() && !OpenSealedText(acc.etc4, sizeof acc.etc4, &password)) {
    password.clear();
  }
  if (!SendLine(conn.fd, "PASS " + password + "\r\n") ||
      (len = ReadPop3Line(&p)) < 0 || !IsPop3Ok(&p, len)) {
    PopReason(len >= 0 ? 18 : 11, len >= 0 ? ReplyText(p.s, len) : std::string());
    // The password the account holds never reaches the log.
    WriteLog(LOGFNw, 0, "ExtPOP3(%s): Invalid password error. (id:%s email:%s)\n", server.c_str(), popid.c_str(),
             email.c_str());
    return 0;
  }
  PopPrintText(19, nullptr);
  PopPrint(" - ");
  int transfererror = 0;
  int32_t j = 1;
  int32_t stored = 0;
  for (; j <= rootsession.POP3Mails && !*mailboxfull; ++j) {
    std::string reply;
    if (!SendLine(conn.fd, "LIST " + std::to_string(j) + "\r\n") || !ReadListReply(conn.fd, &reply)) {
      transfererror = 1;
      break;
    }
    if (strncasecmp(reply.c_str(), "+OK", 3) != 0) {
      continue;
    }
    if (!SendLine(conn.fd, "RETR " + std::to_string(j) + "\r\n") || (len = ReadPop3Line(&p)) < 0) {
      transfererror = 1;
      break;
    }
    if (!IsPop3Ok(&p, len)) {
      break;
    }
    SECTION800 rec{};
    const int32_t r = PopFetchMessage(&p, acc, &rec);
    if (r == 0) {
      transfererror = 1;
      break;
    }
    if (r < 0) {
      popresults.back().stored = stored;
      return -1;
    }
    if (r == 1) {
      ++stored;
      popresults.back().stored = stored;
      if (i < 1000) {
        ExtPopResult[i] += 1;
      }
      WriteLog(LOGFNw, 0, "ExtPOP3(%s): Mail transfer success. (ID:%s IP:%s id:%s email:%s from:%.60s subj:%.56s fn:%d)\n",
               server.c_str(), ID, server.c_str(), popid.c_str(), email.c_str(), rec.Sender, rec.Subject,
               rec.fnsector);
    }
    if (!acc.Reserve) {
      if (!SendLine(conn.fd, "DELE " + std::to_string(j) + "\r\n") || ReadPop3Line(&p) < 0) {
        transfererror = 1;
        break;
      }
      WriteLog(LOGFNw, 0, "ExtPOP3(%s): Mail deleted. (ID:%s IP:%s id:%s email:%s from:%.60s subj:%.56s fn:%d)\n",
               server.c_str(), ID, server.c_str(), popid.c_str(), email.c_str(), rec.Sender, rec.Subject, rec.fnsector);
    }
    // The stored copy is what travels: the line says so only once a copy is queued.
    if (r == 1 && AUTOPOP3FORWARDING && rootsession.UseForward == 2 && RealForwardMail(ID, rec.fnsector, rec.RecvTime) > 0) {
      WriteLog(LOGFNw, 0, "ExtPOP3(%s): Mail forwarded. (id:%s email:%s from:%.60s subj:%.56s fn:%d)\n",
               server.c_str(), popid.c_str(), email.c_str(), rec.Sender, rec.Subject, rec.fnsector);
    }
    if (session != nullptr && userdata.section800head.MaxAtomNum > 0 &&
        userdata.section800head.AtomNum >= userdata.section800head.MaxAtomNum) {
      *mailboxfull = 1;
    }
  }
  if (transfererror) {
    PopReason(24);
    WriteLog(LOGFNw, 0, "ExtPOP3(%s): Mail transfer error. (ID:%s IP:%s id:%s email:%s)\n", server.c_str(), ID,
             server.c_str(), popid.c_str(), email.c_str());
    return 0;
  }
  (void)SendLine(conn.fd, "QUIT\r\n");
  (void)ReadPop3Line(&p);
  PopPrintText(23, std::to_string(stored).c_str());
  WriteLog(LOGFNw, 0, "ExtPOP3(%s): %d mails transfered. (ID:%s IP:%s id:%s email:%s)\n", server.c_str(), stored, ID,
           server.c_str(), popid.c_str(), email.c_str());
  return 1;
}

long CGI::RealProcessPopReadCore() {
  const char *pi = search("Popindex");
  const int32_t only = pi != nullptr ? ClampedDecimal(pi) : -1;
  const std::vector<SECTION500> accounts(userdata.section500, userdata.section500 + userdata.section500head.AtomNum);
  // The collection holds the user lock only while it appends a mail, never while the other server
  // talks; what the request loaded is read again at the end.
  if (userlock_flag == 1 && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  long result = 1;
  int32_t mailboxfull = 0;
  int32_t ran = 0;
  popresults.clear();
  for (int32_t i = 0; i < static_cast<int32_t>(accounts.size()) && !mailboxfull; ++i) {
    if (only >= 0 && i != only) {
      continue;
    }
    if (ran++ > 0) {
      PopPrint("<br>\n");
    }
    popresults.push_back(PopAccountResult());
    popresults.back().email = Text(accounts[static_cast<size_t>(i)].Email, sizeof accounts[static_cast<size_t>(i)].Email);
    char idcopy[32];
    safestrlcpy(idcopy, ID);
    if (LoadUserDataWith(idcopy, 1, 0, 1) == 0 && session != nullptr && userdata.section800head.MaxAtomNum > 0 &&
        userdata.section800head.AtomNum >= userdata.section800head.MaxAtomNum) {
      PopPrint("<br>\n");
      PopReason(12, std::to_string(userdata.section800head.MaxAtomNum));
      PopPrint("\n");
      result = 0;
      break;
    }
    const int r = PopCollectAccount(i, accounts[static_cast<size_t>(i)], &mailboxfull);
    if (r <= 0) {
      result = 0;
    }
    if (r < 0) {
      break;
    }
  }
  if (ran > 0) {
    PopPrint("<br>\n");
  }
  if (mailboxfull) {
    PopReason(25, std::to_string(userdata.section800head.MaxAtomNum));
    PopPrint("\n");
    result = 0;
  }
  // Back under the lock with the data as it is now, for the page and the clean-up below; what the
  // appends wrote is on disk already.
  cud = cud_ = cud1 = cud8 = 0;
  if (LockUser(ID, 60) > 0) {
    userlock_flag = 1;
  }
  char idcopy[32];
  safestrlcpy(idcopy, ID);
  if (userlock_flag == 1 && ReadUserData(idcopy, 0, 0) == 0 && session != nullptr) {
    PopSortByReceiveTime();
    PopAutoDelete();
  }
  return result;
}

// Collected mails were appended as they came; the index goes back to receive order, oldest first
// (records of one time keep their order), written back with the request.
void CGI::PopSortByReceiveTime() {
  SECTION800 *first = userdata.section800;
  const int32_t n = userdata.section800head.AtomNum;
  const auto earlier = [](const SECTION800 &a, const SECTION800 &b) { return a.RecvTime < b.RecvTime; };
  if (first == nullptr || n < 2 || std::is_sorted(first, first + n, earlier)) {
    return;
  }
  std::stable_sort(first, first + n, earlier);
  cud8 = cud = 1;
}

// Mails older than the account's AutoDeletePOP3 days leave the mailbox, when the configuration asks.
void CGI::PopAutoDelete() {
  const int32_t days = session->AutoDeletePOP3;
  if (!AUTOPOP3FORWARDING || !AUTODELETE || days < 1 || days > 30 || userdata.section800 == nullptr) {
    return;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < userdata.section800head.AtomNum; ++i) {
    const SECTION800 r = userdata.section800[i];
    if (r.fnsector >= 0 && r.RecvTime > 0 && static_cast<int64_t>(r.RecvTime) + days * 86400LL < gtime) {
      WriteLog(LOGFNw, 0, "ExtPOP3: Mail deleted by auto. (ID:%s folder:%d type:%d subj:%.56s fn:%d)\n", ID,
               r.Directory, r.ReadMail, r.Subject, r.fnsector);
      RealDeleteMail(DELETE_BY_POP3, r.fnsector, ID, r.ReadMail, r.RecvTime);
      const int32_t kb = r.FileSize > 0 ? r.FileSize / 1024 : 0;
      session->UseDiskSize = session->UseDiskSize > kb ? session->UseDiskSize - kb : 0;
      DelMailListFile(ID, r.fnsector);
      cud8 = cud1 = cud = 1;
      continue;
    }
    userdata.section800[kept++] = r;
  }
  userdata.section800head.AtomNum = kept;
}
