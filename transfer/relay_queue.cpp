// The hand-over of an SMTP transaction's relay spool (TEMPDIR send/<n>.pre/.eml) to the send queue
// ./data/send/: MakeRealRelayFile of the session object.
//
// A queue entry is written durably before the client hears 250: head and body under temporary
// names (or, when the entry takes the spool's index, the spool's own files), synced together and
// renamed, the folder synced, while the entry's mailing lock keeps the SEND role away. The head is renamed first and the body last, so the runner, which looks for bodies, never
// finds a body without its head. A copy that fails removes the entry and gives its index back
// (nothing half written is ever released to SEND); the session then answers 451 and the client
// keeps the mail. After a hand-over, the relay spool goes and its index is given back.
// Logs the "R(%s): Relay ..." lines to LOGFNr; failures also to LOGFNe.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <string>

#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "file_copy.h"
#include "generated_mails.h"
#include "log.h"
#include "queue_heads.h"
#include "queue_wake.h"
#include "rootsession.h"
#include "smtp_session.h"
#include "store_paths.h"
#include "userdata.h"
#include "wrappers.h"

namespace {

constexpr int kIndexTries = 100;
// Where the sessions of all SMTP workers meet to share the sync of a queue folder.
constexpr const char *kQueueSyncMeeting = "./session/queue.sync";

// A fresh send-queue index whose files do not exist yet; -1 when none was granted.
int32_t NewQueueIndex(char *fn, char *fn_head) {
  for (int tries = 0; tries < kIndexTries; ++tries) {
    const int32_t n = smtp_env.create_index(CTRL_IDX_SPOOL);
    if (n < 0) {
      return -1;
    }
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_SEND, fn, fn_head, 1) == 1) {
      return n;
    }
  }
  return -1;
}

// Head then body, each durable before it has its name; 1, or 0 with neither file left behind.
// Both are written under temporary names and synced together (one wait on the disk for the two),
// then renamed, the head first since the runner looks for bodies, and the folder is synced.
int WriteQueueEntry(const char *spool_head, const char *spool_body, const std::string &trailer, const char *fn,
                    const char *fn_head) {
  std::string head;
  if (!ReadWholeFile(spool_head, &head)) {
    return 0;
  }
  head += trailer;
  const std::string head_tmp = std::string(fn_head) + ".tmp";
  const std::string body_tmp = std::string(fn) + ".tmp";
  int named = 0;  // 1 the head has its name, 2 both have
  int ok = WriteNewFileUnsynced(head_tmp.c_str(), head.data(), head.size()) &&
           CopyNewFileUnsynced(spool_body, body_tmp.c_str()) && SyncFilePaths({head_tmp, body_tmp}) < 0;
  if (ok && rename(head_tmp.c_str(), fn_head) == 0) {
    named = 1;
    if (rename(body_tmp.c_str(), fn) == 0) {
      named = 2;
    }
  }
  ok = ok && named == 2 && SyncParentFolderShared(fn, kQueueSyncMeeting);
  if (!ok) {
    (void)unlink(head_tmp.c_str());
    (void)unlink(body_tmp.c_str());
    if (named >= 1) {
      (void)unlink(fn_head);
    }
    if (named == 2) {
      (void)unlink(fn);
    }
  }
  return ok ? 1 : 0;
}

// Appends text to an existing file; 1 or 0 (nothing to append is 1).
int AppendToFile(const char *path, const std::string &text) {
  if (text.empty()) {
    return 1;
  }
  FILE *f = std::fopen(path, "ab");
  if (f == nullptr) {
    return 0;
  }
  const int wrote = simplefwrite(f, text.data(), text.size()) == text.size();
  return std::fclose(f) == 0 && wrote ? 1 : 0;
}

// The spool's own files become the queue entry when its index is the entry's: the trailer goes on
// the end of its head, both are written out to the disk and renamed into the queue (head first),
// then synced there with the queue folder: no copy, no new files, and one journal commit rather
// than one for the files and one for the names. A crash before the syncs may leave the entry
// whole under its name (its bytes went out before the renames) but unacknowledged; the client
// then sends it again, as after a crash between the syncs and the answer. 1, or 0 with the spool
// as it was.
int MoveSpoolToQueue(const char *spool_head, const char *spool_body, const std::string &trailer, const char *fn,
                     const char *fn_head) {
  struct stat st;
  if (stat(spool_head, &st) != 0) {
    return 0;
  }
  const mode_t mask = umask(0);
  umask(mask);
  int ok = AppendToFile(spool_head, trailer) && chmod(spool_head, 0640 & ~mask) == 0 &&
           chmod(spool_body, 0640 & ~mask) == 0 && WriteOutFilePaths({spool_head, spool_body});
  int named = 0;  // 1 the head has its queue name, 2 both have
  if (ok && rename(spool_head, fn_head) == 0) {
    named = 1;
    if (rename(spool_body, fn) == 0) {
      named = 2;
    }
  }
  ok = ok && named == 2 && SyncFilesAndFolder({fn, fn_head}, kQueueSyncMeeting);
  if (!ok) {
    if (named == 2) {
      (void)rename(fn, spool_body);
    }
    if (named >= 1) {
      (void)rename(fn_head, spool_head);
    }
    (void)truncate(spool_head, st.st_size);
  }
  return ok ? 1 : 0;
}

// The spool's files; its index is released too unless the body stays or the queue entry took it.
void RemoveRelaySpool(int32_t n, int keepbody, int keepindex = 0) {
  // Looked for before they are removed: the queue entry took the spool's files, and most mails
  // have no parse cache (a removal of a missing name still locks the folder all sessions share).
  char path[MAILPATH_SIZE];
  for (const char *ext : {"pre", "eml"}) {
    if ((!keepbody || ext[0] == 'p') && SmtpSpoolPath(path, sizeof path, 1, n, ext)) {
      (void)RemoveIfPresent(path);
    }
  }
  std::string cache = std::string(TEMPDIR) + std::to_string(n);
  for (const char *ext : {".xed", ".rcv"}) {
    (void)RemoveIfPresent((cache + ext).c_str());
  }
  // A kept body still holds the number: handing it out again would let another session's spool
  // be removed along with it.
  if (!keepbody && !keepindex) {
    smtp_env.remove_index(n);
  }
}

// The queue entry's index: the spool's own when its body goes with it (no index to ask FREE for
// and none to give back), else a fresh one; -1 when none was granted.
int32_t QueueIndexFor(int32_t spool, int keepbody, char *fn, char *fn_head) {
  // The spool's own files are under the index in temp/: only the queue's names must be free.
  if (!keepbody && MakeRealMailFolder(nullptr, nullptr, 0, 0, spool, QUEUE_SEND, fn, fn_head, 2) == 1 &&
      access(fn_head, F_OK) != 0) {
    return spool;
  }
  return NewQueueIndex(fn, fn_head);
}

}  // namespace

// The relayed mail's copy in the authenticated account's stack folder, relay/<time>_<index>.eml,
// when EMLSTACK asks for it and the account does not keep a copy of its own already. A session
// without an account has no stack folder. Failures are silent.
void CGI::RelayStackCopy(CLIENTDATA *cd, const char *spool_body, int32_t queueindex) {
  const bool authed = cd->authstep == SMTP_AUTH_DONE && cd->username[0] != '\0';
  if (!authed || !(EMLSTACK == 1 || (EMLSTACK == 2 && session != nullptr && session->StackEML != 0))) {
    return;
  }
  if ((RELAYCHECK || RELAYMAILING) && rootsession.StoreSelfRelay != 0 &&
      (rootsession.StoreSelfRelay != 2 || SmtpAccountStoresSelf(cd))) {
    return;
  }
  char stack[MAILPATH_SIZE];
  if (!GetRealMailStackFolder(cd->username, 1, stack) || stack[0] == '\0') {
    return;
  }
  const std::string folder = std::string(stack) + "relay/";
  (void)mkdir(folder.c_str(), 0700);
  char file[32];
  std::snprintf(file, sizeof file, "%010d_%010d.eml", static_cast<int32_t>(std::time(nullptr)), queueindex);
  (void)CopyFileInPlace(spool_body, (folder + file).c_str());
}

long CGI::MakeRealRelayFile(CLIENTDATA *cd, long mode) {
  long result = 1;
  orgsendfileindex = -1;
  int first = 1;
  const int32_t from = POSTCOPY ? 0 : cd->multicount;
  const int32_t to = POSTCOPY ? SMTP_SLOTS - 1 : cd->multicount;
  for (int32_t t = from; t <= to; ++t) {
    if (t < 0 || t >= SMTP_SLOTS || cd->outnum[t] < 1) {
      continue;
    }
    const int32_t n = cd->fnoutsector[t];
    char spool_head[MAILPATH_SIZE];
    char spool_body[MAILPATH_SIZE];
    if (!SmtpSpoolPath(spool_head, sizeof spool_head, 1, n, "pre") ||
        !SmtpSpoolPath(spool_body, sizeof spool_body, 1, n, "eml")) {
      return 0;
    }
    // Relay mailing (mode 0) leaves the first body for the caller; a queued mail needs it no more.
    const int keepbody = TESTRESERVE || (mode == 0 && first) ? 1 : 0;
    if (first && keepbody) {
      orgsendfileindex = n;  // the caller removes this body once it is done with it
    }
    if (mode == 1) {
      char fn[MAILPATH_SIZE];
      char fn_head[MAILPATH_SIZE];
      const int32_t q = QueueIndexFor(n, keepbody, fn, fn_head);
      if (q < 0) {
        WriteLog(LOGFNr, logtracetag, "R(%s): Relay copy but no queue index. (fn:%d)\n", cd->ip, n);
        WriteLog(LOGFNe, logtracetag, "System: No queue index for a relay spool. (fn:%d)\n", n);
        return 0;
      }
      const int locked = LockMailing(q) == 1;
      std::string trailer;
      if (cd->checksector > 0) {
        trailer = HeadNumberLine(cd->checksector) + "\r\n";
      }
      const int ok = q == n ? MoveSpoolToQueue(spool_head, spool_body, trailer, fn, fn_head)
                            : WriteQueueEntry(spool_head, spool_body, trailer, fn, fn_head);
      if (ok) {
        RelayStackCopy(cd, q == n ? fn : spool_body, q);
        if (q == n) {
          // Gone before the lock is: once the mail is delivered, its index may name a new spool.
          RemoveRelaySpool(n, 0, 1);
        }
      }
      if (locked) {
        (void)UnlockMailing(q);
      }
      if (!ok) {
        WriteLog(LOGFNr, logtracetag, "R(%s): Relay EML copy but file creation fault. (idx:%d fn:%d)\n", cd->ip, q, n);
        WriteLog(LOGFNe, logtracetag, "System: Relay queue entry not written. (idx:%d fn:%d)\n", q, n);
        if (q != n) {
          smtp_env.remove_index(q);
        }
        if (POSTCOPY) {
          // The client has gone: the sender learns of the failure by a bounce.
          PostErrorMail(cd->sender, "unknown", "all", 450, "450 Error. Temporary filesystem create error. Try again.\r\n",
                        spool_head, spool_body);
          result = 0;
          RemoveRelaySpool(n, 0);
          cd->outnum[t] = 0;
          first = 0;
          continue;
        }
        RemoveRelaySpool(n, 0);
        cd->outnum[t] = 0;
        return 0;
      }
      WriteLog(LOGFNr, logtracetag, "R(%s): Relay PRE copy success. (idx:%d fn:%d)\n", cd->ip, q, n);
      WriteLog(LOGFNr, logtracetag, "R(%s): Relay EML copy success. (idx:%d fn:%d)\n", cd->ip, q, n);
      WriteLog(LOGFNr, logtracetag, "R(%s): Relaymail sending prepared. (idx:%d fn:%d)\n", cd->ip, q, n);
      WakeQueueRole(ROLE_SEND, q, nullptr);
      cd->fnoutsector[t] = q;
    }
    if (mode != 1 || cd->fnoutsector[t] != n) {
      RemoveRelaySpool(n, keepbody);
    }
    cd->outnum[t] = 0;
    WriteLog(LOGFNr, logtracetag, mode == 1 ? "R(%s): Relay EML copy all. (fn:%d)\n" : "R(%s): Relay EML store all. (fn:%d)\n",
             cd->ip, n);
    first = 0;
  }
  return result;
}

