// The split of a mass mail (a relay mailing, or more receivers than LISTSEND) into PARSEND parts
// of the list queue ./data/list/, each under a new mail index, with branch files of PARBRANCHQTY
// receivers when asked; the part list <CheckSector>.lix of the sender's copy; for a relay mailing
// the continuation list TEMPDIR list/<RM>.cont, through which a later batch of the same mailing
// joins the parts already queued (./data/list/<part>.pl).
//
// Every new part is written durably under its mailing lock: branch files, the head, then the body
// last (the LIST role looks for bodies). The staged pair goes only when every part was written;
// otherwise the parts this call wrote are taken back and the pair stays for the clean-ups.
#include "list_split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "log.h"
#include "queue_heads.h"
#include "queue_wake.h"
#include "rootsession.h"
#include "send_check_actions.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

constexpr int32_t kHeadEmptyLines = 2;  // after the sender line, and at the end of the trailers
constexpr int32_t kIndexRounds = 10;
constexpr int32_t kIndexDraws = 64;
// Receivers at these two free-mail domains get parts of their own under MAXSPECRECVCH.
const char *const kSpecialDomains[] = {"@gmail.", "@hotmail."};

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

std::string StagedPath(int32_t n, const char *ext) {
  char name[48];
  std::snprintf(name, sizeof name, "send/%010d.%s", n, ext);
  return Lower(std::string(TEMPDIR) + name);
}

std::string Number(int32_t n) {
  char b[16];
  std::snprintf(b, sizeof b, "%010d\r\n", n);
  return b;
}

// The staged head: its seven head lines and its receiver lines (each with its line end).
bool ReadStagedHead(const std::string &path, std::vector<std::string> *head, std::vector<std::string> *receivers) {
  std::string bytes;
  if (!ReadWholeFile(path.c_str(), &bytes)) {
    return false;
  }
  // The head runs to its second empty line: the read-check line is there only for a mail with a
  // stored copy, so the count of head lines varies.
  int32_t empties = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(at, end - at);
    at = end;
    if (empties < kHeadEmptyLines) {
      head->push_back(line);
      empties += line.size() <= 2 ? 1 : 0;
    } else if (line.size() <= 2) {
      break;  // an empty line ends the receivers
    } else {
      receivers->push_back(line);
    }
  }
  return empties == kHeadEmptyLines && head->size() >= 4;
}

// A new index of the list queue whose files are all free, or -1.
int32_t NewPartIndex() {
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  for (int32_t round = 0; round < kIndexRounds; ++round) {
    for (int32_t draw = 0; draw < kIndexDraws; ++draw) {
      const int32_t n = compose_env.create_index(-5);
      if (n < 0) {
        break;
      }
      if (MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_LIST, fn, fn_head, 1) == 1) {
        return n;
      }
    }
  }
  return -1;
}

void RemoveBranches(int32_t p, const char *fn_head) {
  (void)unlink(HeadBranchFile(p).c_str());
  for (int32_t k = 0; k <= SPLIT_MAX_BRANCH; ++k) {
    (void)unlink(HeadBranchHead(fn_head, k).c_str());
  }
}

// Takes back a part written by this call: its files and its index.
void RemovePart(int32_t p) {
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, p, QUEUE_LIST, fn, fn_head, 0) == 1) {
    (void)unlink(fn);
    (void)unlink(fn_head);
    RemoveBranches(p, fn_head);
  }
  (void)compose_env.remove_index(p);
}

struct SplitRun {
  CGI *cgi = nullptr;
  SMTPMAILDATA *m = nullptr;
  const char *id = "";
  int32_t staged = -1;
  std::string stagedbody;
  std::string stackbody;  // the EML stack's source
  std::vector<std::string> head;
};

// Writes part p: branch files, the head, then the body, under the part's mailing lock. 1, or 0
// with nothing of it left.
int WritePart(SplitRun &run, int32_t p, const SplitPart &part) {
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, p, QUEUE_LIST, fn, fn_head, 1) == 0 && fn[0] == '\0') {
    return 0;
  }
  const int locked = LockListPart(p, 0) == 1;
  RemoveBranches(p, fn_head);
  (void)unlink(HeadListAppendFile(p).c_str());
  std::string headbytes;
  for (const std::string &l : run.head) {
    headbytes += l;
  }
  headbytes += part.files[0];
  int ok = 1;
  for (size_t k = 1; ok && k < part.files.size(); ++k) {
    const std::string path = HeadBranchHead(fn_head, static_cast<int32_t>(k));
    ok = WriteDurableFile(path.c_str(), part.files[k].data(), part.files[k].size(), 0);
  }
  if (ok && part.files.size() > 1) {
    ok = WriteDurableFile(HeadBranchFile(p).c_str(), "0", 1, 1);
  }
  if (ok) {
    ok = WriteDurableFile(fn_head, headbytes.data(), headbytes.size(), 0);
    WriteLog(LOGFNw, 0, ok ? "U: PRE copy success. (ID:%s idx:%d fn:%d)\n"
                           : "U: PRE copy but file creation fault. (ID:%s idx:%d fn:%d)\n",
             run.id, p, run.staged);
  }
  if (ok) {
    ok = CopyDurableFile(run.stagedbody.c_str(), fn) && SyncParentFolder(fn);
    WriteLog(LOGFNw, 0, ok ? "U: EML copy success. (ID:%s idx:%d fn:%d)\n"
                           : "U: EML copy but file creation fault. (ID:%s idx:%d fn:%d)\n",
             run.id, p, run.staged);
  }
  if (ok) {
    run.cgi->SendStackCopy(run.stackbody.c_str(), p);
  } else {
    (void)unlink(fn);
    (void)unlink(fn_head);
    RemoveBranches(p, fn_head);
  }
  if (locked) {
    (void)UnlockListPart(p);
  }
  return ok;
}

// New parts for every share; the part list and a relay mailing's continuation list. 1, or 0 with
// nothing written.
int WriteNewParts(SplitRun &run, const std::vector<SplitPart> &parts, const std::string &cont) {
  std::vector<int32_t> written;
  for (const SplitPart &part : parts) {
    const int32_t p = NewPartIndex();
    if (p < 0) {
      WriteLog(LOGFNw, 0, "U: PRE copy but new index achieve fault. (ID:%s fn:%d)\n", run.id, run.staged);
      WriteLog(LOGFNe, 0, "System: Can not achieve new index.\n");
    }
    if (p < 0 || !WritePart(run, p, part)) {
      if (p >= 0) {
        (void)compose_env.remove_index(p);
      }
      for (const int32_t w : written) {
        RemovePart(w);
      }
      return 0;
    }
    written.push_back(p);
  }
  std::string list = run.head[0];
  for (const int32_t p : written) {
    list += Number(p);
  }
  const SMTPMAILDATA &m = *run.m;
  if (run.id[0] != '\0') {
    MakeFolderIfMissing((std::string("./data/userd/") + run.id + "/temp").c_str(), 0755);
    if (!WriteDurableFile(MailingPartListPath(run.id, m.CheckSector).c_str(), list.data(), list.size(), 0)) {
      WriteLog(LOGFNe, 0, "System: Part list not written. (ID:%s fn:%d)\n", run.id, m.CheckSector);
    }
  }
  if (!cont.empty()) {
    std::string opening = (m.OrgMailTime < 0 && m.OrgMailIndex < 0)
                              ? run.head[0] + Number(m.ReadCheckSector)
                              : Number(m.OrgMailTime) + Number(m.OrgMailIndex);
    opening += list.substr(run.head[0].size());
    if (!WriteDurableFile(cont.c_str(), opening.data(), opening.size(), 0)) {
      WriteLog(LOGFNe, 0, "System: Relay mailing's continuation list not written. (%s)\n", cont.c_str());
    }
  }
  for (const int32_t p : written) {
    WakeQueueRole(ROLE_LIST, p, nullptr);
  }
  return 1;
}

// A LIST worker holds a part's lock for one delivery; a share waits this long for it before it
// becomes a part of its own.
constexpr int32_t kPartLockWaitMs = 10000;

// Adds a share to queued part p as its .pl file, under the part's lock: a LIST worker merges the
// file and ends a finished part only while it holds that lock, so no line is merged half-written,
// removed unread or left beside a part that is gone. 1 added; 0 when the part is gone or stays busy.
int AddToPart(const SplitRun &run, int32_t p, const std::string &lines) {
  if (LockListPart(p, kPartLockWaitMs) != 1) {
    return 0;
  }
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  struct stat st {};
  int ok = MakeRealMailFolder(nullptr, nullptr, 0, 0, p, QUEUE_LIST, fn, fn_head, 0) == 1 &&
           stat(fn, &st) == 0 && stat(fn_head, &st) == 0;
  if (ok) {
    const std::string pl = HeadListAppendFile(p);
    FILE *f = simplefopen(pl.c_str(), "ab");
    ok = f != nullptr && safefwrite(lines.data(), 1, lines.size(), f) == lines.size() && std::fflush(f) == 0 &&
         fsync(fileno(f)) == 0;
    if (f != nullptr) {
      safefclose(f);
    }
  }
  (void)UnlockListPart(p);
  WriteLog(LOGFNw, 0, ok ? "U: Prepare additional list success. (ID:%s idx:%d fn:%d)\n"
                         : "U: Prepare additional list fault. (ID:%s idx:%d fn:%d)\n",
           run.id, p, run.staged);
  if (ok) {
    WakeQueueRole(ROLE_LIST, p, nullptr);
  }
  return ok;
}

// A share no queued part can take (the part ended, stayed busy, or the batch has more shares than
// the mailing has parts) is queued as a new part of the mailing: the sender's part list names it,
// so its status and a cancel reach it.
int AddAsNewPart(SplitRun &run, const SplitPart &part) {
  const int32_t p = NewPartIndex();
  if (p < 0 || !WritePart(run, p, part)) {
    if (p >= 0) {
      (void)compose_env.remove_index(p);
    }
    WriteLog(LOGFNe, 0, "System: Relay mailing batch not queued. (ID:%s fn:%d)\n", run.id, run.staged);
    return 0;
  }
  if (run.id[0] != '\0') {
    if (!AppendHeadLines(MailingPartListPath(run.id, run.m->CheckSector).c_str(), Number(p))) {
      WriteLog(LOGFNe, 0, "System: Part list not written. (ID:%s fn:%d)\n", run.id, run.m->CheckSector);
    }
  }
  WakeQueueRole(ROLE_LIST, p, nullptr);
  return 1;
}

// A later batch of a relay mailing: each share is added to the part the continuation list names
// for it. 0 only when no share could be queued (the staged pair then stays for the clean-ups,
// which would send it whole: with some shares queued, that would send them twice).
int AppendToParts(SplitRun &run, const std::vector<SplitPart> &parts, const std::vector<int32_t> &indexes) {
  int queued = 0;
  int lost = 0;
  for (size_t t = 0; t < parts.size(); ++t) {
    std::string lines;
    for (const std::string &f : parts[t].files) {
      lines += f;
    }
    if (lines.empty()) {
      continue;
    }
    if ((t < indexes.size() && AddToPart(run, indexes[t], lines)) || AddAsNewPart(run, SplitPart{{lines}})) {
      ++queued;
    } else {
      ++lost;
    }
  }
  if (queued > 0 && lost > 0) {
    WriteLog(LOGFNe, 0, "System: Relay mailing batch queued only in part. (ID:%s fn:%d)\n", run.id, run.staged);
  }
  return queued > 0 || lost == 0;
}

// The part indexes of a continuation list (its lines after the two opening ones).
std::vector<int32_t> ContinuedParts(const std::string &bytes) {
  std::vector<int32_t> out;
  size_t at = 0;
  int32_t line = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    const std::string text = bytes.substr(at, end - at);
    at = end;
    if (++line > 2 && text.size() > 2) {
      out.push_back(ClampedDecimal(text.c_str()));
    }
  }
  return out;
}

}  // namespace

int32_t SplitPartOf(const std::string &line, size_t u, const SplitRules &r) {
  const int32_t parts = r.parts > 0 ? r.parts : 1;
  if (r.special <= 0) {
    return static_cast<int32_t>(u % static_cast<size_t>(parts));
  }
  const std::string lower = Lower(line);
  for (const char *d : kSpecialDomains) {
    if (lower.find(d) != std::string::npos) {
      return static_cast<int32_t>(u % static_cast<size_t>(r.special));
    }
  }
  return r.special + static_cast<int32_t>(u % static_cast<size_t>(parts - r.special));
}

std::vector<SplitPart> SplitReceivers(const std::vector<std::string> &lines, const SplitRules &r) {
  std::vector<SplitPart> out;
  const int32_t parts = r.parts > 0 ? (r.parts > SPLIT_MAX_PARTS ? SPLIT_MAX_PARTS : r.parts) : 1;
  const int32_t branchqty = r.relay ? 0 : r.branchqty;
  int32_t count = r.notiid ? -1 : 0;
  for (int32_t t = 0; t < parts; ++t) {
    SplitPart part;
    part.files.emplace_back();
    int32_t inbranch = 0;
    bool last = false;
    for (size_t u = 0; u < lines.size(); ++u) {
      if (branchqty > 0 && inbranch >= branchqty && static_cast<int32_t>(part.files.size()) <= SPLIT_MAX_BRANCH) {
        part.files.emplace_back();
        inbranch = 0;
      }
      if (SplitPartOf(lines[u], u, r) != t) {
        continue;
      }
      part.files.back() += lines[u];
      ++inbranch;
      ++count;
      last = last || (!r.relay && count >= r.receiverqty);
    }
    out.push_back(part);
    if (last) {
      break;
    }
  }
  return out;
}

SplitRules SplitRulesFor(const SMTPMAILDATA &m) {
  SplitRules r;
  r.parts = rootsession.PARSEND < 1 ? 1 : (rootsession.PARSEND > SPLIT_MAX_PARTS ? SPLIT_MAX_PARTS : rootsession.PARSEND);
  r.special = (MAXSPECRECVCH >= 1 && MAXSPECRECVCH < r.parts) ? MAXSPECRECVCH : 0;
  r.branchqty = PARBRANCHQTY > 0 ? PARBRANCHQTY : 0;
  r.relay = m.RelayMailing != 0;
  r.receiverqty = m.ReceiverQty;
  r.notiid = NOTIID[0] != '\0';
  return r;
}

void HandOverSplitMail(CGI *cgi, SMTPMAILDATA *m) {
  SplitRun run;
  run.cgi = cgi;
  run.m = m;
  run.id = cgi->ID != nullptr ? cgi->ID : "";
  run.staged = m->FnSector;
  run.stagedbody = StagedPath(run.staged, "eml");
  const std::string stagedhead = StagedPath(run.staged, "pre");
  std::vector<std::string> receivers;
  struct stat st {};
  if (stat(run.stagedbody.c_str(), &st) != 0 || !ReadStagedHead(stagedhead, &run.head, &receivers)) {
    WriteLog(LOGFNw, 0, "U: PRE copy but file open fault. (ID:%s idx:%d fn:%d)\n", run.id, run.staged, run.staged);
    return;
  }
  run.stackbody = run.stagedbody;
  const char *org = cgi->search("OrgFile");
  if (m->RelayMailing && org != nullptr && ATOI(org) >= 0) {
    char path[64];
    std::snprintf(path, sizeof path, "%ssend/%010d.eml", TEMPDIR, ATOI(org));
    run.stackbody = path;
  }
  // A relay mailing's continuation list: a young, non-empty one makes this batch a continuation.
  std::string cont;
  std::vector<int32_t> continued;
  bool continuation = false;
  if (m->RelayMailing && m->RM[0] != '\0') {
    cont = std::string(TEMPDIR) + "list/" + m->RM + ".cont";
    struct stat cs {};
    if (stat(cont.c_str(), &cs) == 0 && cs.st_mtime + rootsession.SENDTIMEOUTLIST > cgi->gtime && cs.st_size > 0) {
      std::string bytes;
      continuation = ReadWholeFile(cont.c_str(), &bytes) != 0;
      continued = ContinuedParts(bytes);
      FILE *f = simplefopen(cont.c_str(), "ab");  // a batch keeps the mailing young
      if (f != nullptr) {
        (void)safefwrite("\r\n", 1, 2, f);
        safefclose(f);
      }
    }
  }
  const std::vector<SplitPart> parts = SplitReceivers(receivers, SplitRulesFor(*m));
  if (continuation ? !AppendToParts(run, parts, continued) : !WriteNewParts(run, parts, cont)) {
    WriteLog(LOGFNe, 0, "System: Mass mail kept in the temporary folder. (ID:%s fn:%d)\n", run.id, run.staged);
    return;
  }
  (void)unlink(run.stagedbody.c_str());
  (void)unlink(stagedhead.c_str());
  (void)compose_env.remove_index(run.staged);
  WriteLog(LOGFNw, 0, "U: EML copy all. (ID:%s fn:%d)\n", run.id, run.staged);
}
