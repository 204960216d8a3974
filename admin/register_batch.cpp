// The registrations of one account import with their syncs gathered (admin/register_batch.h).
#include "register_batch.h"

#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "hostsession.h"
#include "log.h"
#include "user_store.h"
#include "wrappers.h"

RegisterBatch *g_register_batch = nullptr;

namespace {

const char kHostsFile[] = "./data/hosts.data";

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Removes the entries {vaddr, real} of the table (both without regard to case).
void RemoveEntry(CGI *cgi, const std::string &vaddr, const std::string &real) {
  int32_t kept = 0;
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    const HOSTSESSION &h = cgi->hostsession[i];
    if (strcasecmp(h.virtualemail, vaddr.c_str()) != 0 || strcasecmp(h.realemail, real.c_str()) != 0) {
      cgi->hostsession[kept++] = h;
    }
  }
  cgi->hostsessionnum = kept;
}

bool AddEntry(CGI *cgi, const BatchAccount &a) {
  HOSTSESSION h;
  std::memset(&h, 0, sizeof h);
  (void)safestrlcpy(h.virtualemail, a.vaddr.c_str());
  (void)safestrlcpy(h.realemail, a.real.c_str());
  return AppendHostEntry(cgi, h) != 0;
}

// Whether every path of [first, end) was synced.
bool AllSynced(const std::vector<char> &synced, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    if (synced[i] == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int AppendHostEntry(CGI *cgi, const HOSTSESSION &h) {
  const size_t count = cgi->hostsessionnum > 0 ? static_cast<size_t>(cgi->hostsessionnum) : 0;
  const size_t need = (count + 2) * sizeof(HOSTSESSION);  // the entry and the spare behind it
  const size_t have = cgi->hostsession != nullptr ? malloc_usable_size(cgi->hostsession) : 0;
  if (have < need) {
    // Grown by half again: an import appends thousands one after the other.
    void *grown = SafeRealloc(cgi->hostsession, have, need + need / 2);
    if (grown == nullptr) {
      return 0;
    }
    cgi->hostsession = static_cast<HOSTSESSION *>(grown);
  }
  cgi->hostsession[count] = h;
  std::memset(static_cast<void *>(&cgi->hostsession[count + 1]), 0, sizeof(HOSTSESSION));
  cgi->hostsessionnum = static_cast<int32_t>(count + 1);
  return 1;
}

void UndoRegistration(const char *id) {
  (void)::unlink((std::string("./data/user/") + id).c_str());
  RemoveWholeTree(std::string("./data/userd/") + id);
  RemoveWholeTree(std::string("./import/userd/") + id);
}

RegisterBatch::Stamp RegisterBatch::StampOfTable() {
  Stamp s;
  struct stat st;
  if (::stat(kHostsFile, &st) == 0) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
  }
  return s;
}

bool RegisterBatch::Same(const Stamp &a, const Stamp &b) {
  return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

int RegisterBatch::CurrentHostTable(CGI *cgi) {
  const Stamp now = StampOfTable();
  if (read_ && cgi->hostsession != nullptr && Same(now, seen_)) {
    return 1;
  }
  read_ = false;
  if (!cgi->ReadHostData()) {
    return 0;
  }
  seen_ = now;  // taken before the read: a change meanwhile only reads the file once more
  read_ = true;
  for (const BatchAccount &a : unsaved_) {
    if (cgi->VaddrGet(a.vaddr.c_str()) == nullptr && !AddEntry(cgi, a)) {
      return 0;
    }
  }
  return 1;
}

void RegisterBatch::Registered(const char *id, const char *vaddr, const char *real) {
  BatchAccount a;
  a.line = line;
  a.id = Text(id);
  a.vaddr = Text(vaddr);
  a.real = Text(real);
  if (!a.vaddr.empty()) {
    unsaved_.push_back(a);
  }
  accounts_.push_back(a);
}

void RegisterBatch::WriteTable(CGI *cgi) {
  const bool current = CurrentHostTable(cgi) != 0;
  if (!current || !cgi->WriteHostData()) {
    for (const BatchAccount &a : unsaved_) {
      WriteLog(LOGFNw, 0, "R(%s): Register user but the virtual address was not saved. (ID:%s)\n",
               Text(cgi->ipstr), a.id.c_str());
    }
    read_ = false;  // read afresh for the next line
  } else {
    seen_ = StampOfTable();
  }
  unsaved_.clear();
}

std::vector<BatchAccount> RegisterBatch::Finish(CGI *cgi) {
  // The folders that hold the names of the new account files and folders, then each account's.
  std::vector<std::string> paths = {"./data/user", "./data/userd", "./import/userd"};
  std::vector<size_t> first;
  for (const BatchAccount &a : accounts_) {
    first.push_back(paths.size());
    NewAccountPaths(a.id.c_str(), &paths, &paths);
  }
  first.push_back(paths.size());
  std::vector<char> synced;
  (void)SyncPathsTogether(paths, &synced);
  const bool shared = AllSynced(synced, 0, 3);
  std::vector<BatchAccount> failed;
  for (size_t i = 0; i < accounts_.size(); ++i) {
    if (shared && AllSynced(synced, first[i], first[i + 1])) {
      continue;
    }
    const BatchAccount &a = accounts_[i];
    WriteLog(LOGFNw, 0, "R(%s): Register user but cannot write. (ID:%s)\n", Text(cgi->ipstr), a.id.c_str());
    UndoRegistration(a.id.c_str());
    // Its login copy goes too: a later registration of the name must not find it restored.
    (void)::unlink((std::string("./data/backup/user/") + a.id).c_str());
    RemoveWholeTree(std::string("./data/backup/userd/") + a.id);
    if (!a.vaddr.empty()) {
      RemoveEntry(cgi, a.vaddr, a.real);
      for (size_t k = 0; k < unsaved_.size(); ++k) {
        if (unsaved_[k].id == a.id) {
          unsaved_.erase(unsaved_.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
      }
    }
    failed.push_back(a);
  }
  if (!unsaved_.empty()) {
    WriteTable(cgi);
  }
  accounts_.clear();
  return failed;
}
