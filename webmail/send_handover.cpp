// The hand-over of a mail composed on the web (TEMPDIR send/<n>.pre/.eml, written by
// RealCreateMail) to the send queue ./data/send/ under the same index: CGI::MakeRealSendFile. It
// runs in the HTTP child after the connection has closed (registered by app/main.cpp).
//
// The queue entry is written durably under the mailing lock of its index: head then body, each
// under a temporary name, synced and renamed, the folder synced; the SEND role looks for bodies,
// so it never finds a body without its head. Only then does the staged pair go. A copy that fails
// removes what it wrote and keeps the staged pair (logged), so nothing is lost.
//
// A mass mail (relay mailing, or more receivers than LISTSEND) goes to parts of the list queue
// (list_split.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "cgi.h"
#include "compose_mail.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "file_copy.h"
#include "list_split.h"
#include "log.h"
#include "queue_heads.h"
#include "queue_wake.h"
#include "rootsession.h"
#include "send_handover.h"
#include "settings_record.h"
#include "store_paths.h"
#include "userdata.h"
#include "wrappers.h"

namespace {

std::string StagedPath(int32_t n, const char *ext) {
  char name[48];
  std::snprintf(name, sizeof name, "send/%010d.%s", n, ext);
  // The same path RealCreateMail wrote: lower-cased whole.
  std::string path = std::string(TEMPDIR) + name;
  for (char &c : path) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return path;
}

// Head first, body last, each durable; 1, or 0 with neither queue file left behind.
int WriteSendEntry(const std::string &head, const std::string &body, const char *fn, const char *fn_head) {
  if (!CopyDurableFile(head.c_str(), fn_head)) {
    return 0;
  }
  if (!CopyDurableFile(body.c_str(), fn) || !SyncParentFolder(fn)) {
    (void)unlink(fn);
    (void)unlink(fn_head);
    return 0;
  }
  return 1;
}

}  // namespace

bool ComposedMailIsSplit(const SMTPMAILDATA &m) {
  if (RELAYCHECK && !RELAYMAILING) {
    return false;
  }
  return m.RelayMailing != 0 || m.ReceiverQty > rootsession.LISTSEND;
}

// The EML-stack copy of a handed-over body: <stack>send/<time>_<index>.eml. A mail without an
// account has no stack folder. Failures are silent.
void CGI::SendStackCopy(const char *body, int32_t queueindex) {
  if (!(EMLSTACK == 1 || (EMLSTACK == 2 && session != nullptr && session->StackEML != 0))) {
    return;
  }
  char stack[MAILPATH_SIZE];
  if (ID == nullptr || ID[0] == '\0' || !GetRealMailStackFolder(ID, 1, stack) || stack[0] == '\0') {
    return;
  }
  const std::string folder = std::string(stack) + "send/";
  MakeFolderIfMissing(stack, 0700);
  MakeFolderIfMissing(folder.c_str(), 0700);
  gtime = static_cast<int32_t>(std::time(nullptr));
  char file[32];
  std::snprintf(file, sizeof file, "%010d_%010d.eml", gtime, queueindex);
  (void)CopyFileInPlace(body, (folder + file).c_str());
}

void CGI::MakeRealSendFile(SMTPMAILDATA *m) {
  if (m == nullptr || m->MailType != MAILTYPE_OUTGOING || m->FnSector < 0) {
    return;
  }
  const int32_t n = m->FnSector;
  const char *id = ID != nullptr ? ID : "";
  if (ComposedMailIsSplit(*m)) {
    HandOverSplitMail(this, m);
    return;
  }
  const std::string head = StagedPath(n, "pre");
  const std::string body = StagedPath(n, "eml");
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  struct stat st;
  if (stat(head.c_str(), &st) != 0 || stat(body.c_str(), &st) != 0) {
    WriteLog(LOGFNw, logtracetag, "U: PRE copy but file open fault. (ID:%s idx:%d fn:%d)\n", id, n, n);
    return;
  }
  // The queue body must not exist yet: an entry of that number is another mail's.
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_SEND, fn, fn_head, 2) != 1) {
    WriteLog(LOGFNw, logtracetag, "U: PRE copy but file creation fault. (ID:%s idx:%d fn:%d)\n", id, n, n);
    WriteLog(LOGFNe, logtracetag, "System: Composed mail kept; its queue entry is in use. (ID:%s fn:%d)\n", id, n);
    return;
  }
  const int locked = LockMailing(n) == 1;
  const int ok = WriteSendEntry(head, body, fn, fn_head);
  if (ok) {
    SendStackCopy(body.c_str(), n);
  }
  if (locked) {
    (void)UnlockMailing(n);
  }
  if (!ok) {
    WriteLog(LOGFNw, logtracetag, "U: EML copy but file creation fault. (ID:%s idx:%d fn:%d)\n", id, n, n);
    WriteLog(LOGFNe, logtracetag, "System: Composed mail kept in the temporary folder. (ID:%s fn:%d)\n", id, n);
    return;
  }
  WriteLog(LOGFNw, logtracetag, "U: PRE copy success. (ID:%s idx:%d fn:%d)\n", id, n, n);
  WriteLog(LOGFNw, logtracetag, "U: EML copy success. (ID:%s idx:%d fn:%d)\n", id, n, n);
  (void)unlink(body.c_str());
  (void)unlink(head.c_str());
  WakeQueueRole(ROLE_SEND, n, nullptr);
  WriteLog(LOGFNw, logtracetag, "U: EML copy all. (ID:%s fn:%d)\n", id, n);
}

int HandOverKeptMail(int32_t index, int handover) {
  QueueHead h;
  if (!ReadQueueHead(StagedPath(index, "pre").c_str(), &h) || h.layout != HEAD_TRAILER_FIRST ||
      (h.kind != 'W' && h.kind != 'M')) {
    return 0;
  }
  if (!handover) {
    return 1;
  }
  // The clean-ups may run before this process has read the settings (LISTSEND).
  (void)RefreshRootSession();
  std::unique_ptr<CGI> cgi = std::make_unique<CGI>();
  SMTPMAILDATA &m = cgi->smd;
  m = SMTPMAILDATA{};
  m.MailType = MAILTYPE_OUTGOING;
  m.FnSector = index;
  m.RelayMailing = h.kind == 'M' ? 1 : 0;
  m.ReceiverQty = static_cast<int32_t>(h.recipients.size()) - (NOTIID[0] != '\0' ? 1 : 0);
  m.CheckSector = m.ReadCheckSector = h.checksector;
  m.OrgMailTime = m.OrgMailIndex = -1;
  cgi->MakeRealSendFile(&m);
  return 1;
}
