// The read beacon (query field RM) and the mailing refusal (DM) that the server puts into mails.
// Both act only for the receiver whose key (K, server_secret.h) the link carries: a link without
// one is refused, a wrong one is a failure of the login slow-down (login_delay.h), both logged.
// The beacon answers a 1x1 image, marks the reader's line of the sender's stored copy once ('!'
// and the read time), logs the reading, queues the read-check notice of a relay mailing that asked
// for one, and marks the sender's mailbox record read (one try at the user lock). The refusal
// writes ./refuse/<address> when the address is a recipient of the stored copy (or no stored copy
// exists) and answers the accept or deny page.
//
// Error contract: the beacon answers its image whenever its fields are there, and a request value
// that would become an unsafe path changes nothing. A refusal that refuses nothing (a field
// missing, changed or unsafe, a wrong key, an address not among the copy's receivers, a refusal
// file that cannot be written) answers the deny page, logged.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "job_tables.h"
#include "log.h"
#include "login_delay.h"
#include "path_check.h"
#include "public_endpoints.h"
#include "server_secret.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

// A refusal file's name never holds a control byte.
bool HasControlByte(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
      return true;
    }
  }
  return false;
}

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string LocalStamp(int64_t t, const char *format) {
  const time_t tt = static_cast<time_t>(t);
  struct tm lt {};
  char out[32] = "";
  if (localtime_r(&tt, &lt) != nullptr) {
    std::snprintf(out, sizeof out, format, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                  lt.tm_sec);
  }
  return out;
}

std::string CompactStamp(int64_t t) { return LocalStamp(t, "%04d%02d%02d%02d%02d%02d"); }

// The head of stored copy fn of account id: 1 with its bytes and the open stream (for writing
// marks), 0 when it cannot be opened.
int OpenCopyHead(const char *id, int64_t fn, FILE **f, std::string *bytes) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(id, nullptr, 0, 0, static_cast<long>(fn), QUEUE_NONE, body, head, 0) == 0) {
    return 0;
  }
  *f = safefopen(head, "r+b");
  if (*f == nullptr) {
    return 0;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, *f)) > 0) {
    bytes->append(buf, n);
  }
  return 1;
}

bool WriteAt(FILE *f, size_t offset, const char *data, size_t len) {
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, len, f) == len;
}

// Marks the matched line read: '!' over its status, the time over its last ten digits.
void MarkRead(FILE *f, const std::string &bytes, const CopyRecipient &c, int64_t now) {
  (void)WriteAt(f, c.line_start, "!", 1);
  const size_t last = c.line_start + c.line_len;
  if (c.line_len >= 11 && std::strspn(bytes.c_str() + last - 10, "0123456789") >= 10) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(now));
    (void)WriteAt(f, last - 10, digits, 10);
  }
  (void)std::fflush(f);
}

// The sender's mailbox record of the copy goes from "sent, unread" (2) to "read" (4).
void MarkMailboxRecord(CGI *cgi, const char *owner, int64_t fn, int64_t rt) {
  if (LockUser(owner, 1) != 1) {
    return;
  }
  char id[32];
  std::snprintf(id, sizeof id, "%s", owner);
  if (cgi->ReadUserData(id, 0, 0) >= 0 && cgi->userdata.section800 != nullptr) {
    for (int32_t i = 0; i < cgi->userdata.section800head.AtomNum; ++i) {
      SECTION800 &m = cgi->userdata.section800[i];
      if (m.fnsector != fn) {
        continue;
      }
      if (m.RecvTime == rt && m.ReadMail == 2) {
        m.ReadMail = 4;
        m.CheckTime = cgi->gtime;
        cgi->cud8 = cgi->cud = 1;
        cgi->MakeMailListFile(id, &m);
        (void)cgi->WriteUserData(id, 0);
        cgi->cud8 = cgi->cud = 0;
      }
      break;
    }
  }
  cgi->FreeUserData();
  (void)UnlockUser(owner);
}

// ./refuse/<address> holding the local time of the refusal; 1 written.
int WriteRefusalFile(const char *address, int64_t now) {
  std::string path = std::string("./refuse/") + address;
  for (char &c : path) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string stamp = LocalStamp(now, "%04d.%02d.%02d %02d:%02d:%02d");
  return WriteDurableFile(path.c_str(), stamp.data(), stamp.size(), 0);
}

// IDX: 0..99 selects one of several sends to the same address, anything else none.
int32_t SendIndex(const char *text) {
  int64_t v = -1;
  return ParseRequestNumber(text, &v) && v >= 0 && v <= 99 ? static_cast<int32_t>(v) : -1;
}

// Whether the link's key K belongs to the receiver it names. A wrong key is a guess, slowed down
// and counted like a failed login; a link without one (made before links had keys) guesses
// nothing and counts no failure.
bool LinkKeyHolds(CGI *cgi, const char *what, int64_t fn, int64_t rt, const char *address) {
  const char *ip = Text(cgi->ipstr);
  const char *key = cgi->search("K");
  if (key == nullptr || key[0] == '\0') {
    WriteLog(LOGFNw, 0, "Read(%s): %s link without a key refused. (rcv:%.127s fn:%d)\n", ip, what, address,
             static_cast<int>(fn));
    return false;
  }
  if (LoginSlowedDown(ip)) {
    WriteLog(LOGFNw, 0, "Read(%s): %s link refused in the slow-down of the address. (rcv:%.127s fn:%d)\n", ip, what,
             address, static_cast<int>(fn));
    return false;
  }
  LoginAttempt attempt(ip);
  if (LinkKeyMatches(key, fn, rt, address) == 1) {
    return true;
  }
  WriteLog(LOGFNw, 0, "Read(%s): %s link key failed. (rcv:%.127s fn:%d)\n", ip, what, address, static_cast<int>(fn));
  PauseAfterFailedLogin(ip);
  return false;
}

}  // namespace

void CGI::ProcessReadNoti() {
  const char *rn = search("RN");
  const char *fnText = search("FN");
  const char *rtText = search("RT");
  const char *rm = search("RM");
  const char *sm = search("SM");
  if (rn == nullptr || fnText == nullptr || rtText == nullptr || rm == nullptr || sm == nullptr) {
    return;
  }
  const std::string head = "Pragma: no-cache\r\nContent-type: image/gif\r\n\r\n";
  sock_putstr(head.data(), static_cast<int32_t>(head.size()));
  sock_putstr(reinterpret_cast<const char *>(kReadBeaconGif), static_cast<int32_t>(READ_BEACON_GIF_SIZE));
  sock_flush();
  int64_t fn = 0;
  int64_t rt = 0;
  if (!CheckPathName(rn, PATHNAME_ID) || !ParseRequestNumber(fnText, &fn) || !ParseRequestNumber(rtText, &rt) ||
      !LinkKeyHolds(this, "Read", fn, rt, rm)) {
    return;
  }
  FILE *f = nullptr;
  std::string bytes;
  int matched = 0;
  int relay = 0;
  if (OpenCopyHead(rn, fn, &f, &bytes)) {
    CopyRecipient c;
    matched = FindCopyRecipient(bytes, rt, sm, rm, SendIndex(search("IDX")), &c);
    relay = c.relay;
    if (matched == 1 && c.status != '!') {
      MarkRead(f, bytes, c, gtime);
      if (LOGSENDHISTORY) {
        WriteLog(LOGFNch, 0, "|%s|%s|%s|%d|%s\n", sm, rm, CompactStamp(rt).c_str(), static_cast<int>(fn),
                 c.subject.c_str());
      }
      const size_t n = c.address.size();
      if (RELAYCHECK && !RELAYMAILING && relay && n > 2 && (c.address.compare(n - 2, 2, ".c") == 0 ||
                                                            c.address.compare(n - 2, 2, ".C") == 0)) {
        if (const ReadCheckNotice notice = RegisteredReadCheckNotice()) {
          notice(this, sm, c.address.substr(0, n - 2).c_str(), c.subject.c_str(), static_cast<int32_t>(fn));
        }
      }
      WriteLog(LOGFNw, 0, "Read(%s): Accept mail reading noti. (snd:%s rcv:%s orgtime:%s subj:%s fn:%d)\n", Text(ipstr),
               sm, rm, CompactStamp(rt).c_str(), c.subject.c_str(), static_cast<int>(fn));
    }
    safefclose(f);
    if (matched < 0) {
      return;
    }
  } else {
    matched = 1;  // without the head the reader cannot be checked; the record is marked as before
  }
  if (!relay && matched == 1) {
    MarkMailboxRecord(this, rn, fn, rt);
  }
}

namespace {

// A refusal link that refuses nothing answers the page saying so, whatever field was missing or
// changed: never an empty page.
void DenyRefusal(CGI *cgi, const char *why) {
  WriteLog(LOGFNw, 0, "Read(%s): Refusal link refused: %s.\n", Text(cgi->ipstr), why);
  cgi->SendCommonPage("midrefusingdenylink.html");
}

}  // namespace

void CGI::ProcessDenyNoti() {
  const char *rtText = search("RT");
  const char *dm = search("DM");
  const char *sm = search("SM");
  int64_t rt = 0;
  if (rtText == nullptr || dm == nullptr || sm == nullptr || !ParseRequestNumber(rtText, &rt)) {
    DenyRefusal(this, "a field is missing or not valid");
    return;
  }
  const char *rn = search("RN");
  const char *fnText = search("FN");
  if (rt > 0 && (rn == nullptr || fnText == nullptr)) {
    DenyRefusal(this, "a field is missing or not valid");
    return;
  }
  if (!CheckPathName(dm, PATHNAME_ADDRESS) || HasControlByte(dm)) {
    DenyRefusal(this, "a field is missing or not valid");
    return;
  }
  // A refusal file is written only for a receiver of the stored copy the link names: without
  // that copy (RT 0, no such head) nothing is written.
  if (rt > 0) {
    int64_t fn = 0;
    if (!ParseRequestNumber(fnText, &fn)) {
      DenyRefusal(this, "a field is missing or not valid");
      return;
    }
    if (!LinkKeyHolds(this, "Refusal", fn, rt, dm)) {
      SendCommonPage("midrefusingdenylink.html");
      return;
    }
    // The account of the copy: a virtual address stands for its real account's local part.
    std::string account = rn;
    if (ReadHostData()) {
      const char *real = VaddrGet(rn);
      account = real != nullptr && real[0] != '\0' ? real : rn;
    }
    account = account.substr(0, account.find('@'));
    if (!CheckPathName(account.c_str(), PATHNAME_ID)) {
      DenyRefusal(this, "a field is missing or not valid");
      return;
    }
    FILE *f = nullptr;
    std::string bytes;
    if (OpenCopyHead(account.c_str(), fn, &f, &bytes)) {
      safefclose(f);
      CopyRecipient c;
      const int r = FindCopyRecipient(bytes, rt, sm, dm, SendIndex(search("IDX")), &c);
      if (r <= 0) {
        DenyRefusal(this, r < 0 ? "the stored copy is another" : "not a receiver of the stored copy");
        return;
      }
      if (!WriteRefusalFile(dm, gtime)) {
        WriteLog(LOGFNe, 0, "System: Refusal file could not be written. (rcv:%.127s)\n", dm);
        SendCommonPage("midrefusingdenylink.html");
        return;
      }
      SendCommonPage("midrefusingacceptlink.html");
      WriteLog(LOGFNw, 0, "Read(%s): Accept mail refusing noti. (snd:%s rcv:%s orgtime:%s subj:%s fn:%d)\n", Text(ipstr),
               sm, dm, CompactStamp(rt).c_str(), c.subject.c_str(), static_cast<int>(fn));
      return;
    }
  }
  SendCommonPage("midrefusingdenylink.html");
}
