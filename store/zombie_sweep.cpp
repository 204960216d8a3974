// The sweep of unreferenced mail files (zombie_sweep.h).
//
// The table of referenced indexes holds one byte per index up to the highest referenced one and
// grows geometrically; memory for it is the only failure (result 0). Every source is read before
// anything is removed, so a source that cannot be read cancels the sweep as a whole.
#include "zombie_sweep.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config.h"
#include "defs.h"
#include "log.h"
#include "sockets.h"
#include "store_paths.h"
#include "text_utils.h"

namespace {

class RefTable {
 public:
  ~RefTable() { std::free(bytes_); }
  // 0 when memory for the table could not be had.
  int Mark(int64_t n, int32_t maxindex) {
    if (n < 0 || n >= maxindex) {
      return 1;
    }
    if (n >= size_) {
      int64_t want = size_ == 0 ? 1000 : size_;
      while (want <= n) {
        want *= 2;
      }
      if (want > maxindex) {
        want = maxindex;
      }
      void *p = std::realloc(bytes_, static_cast<size_t>(want));
      if (p == nullptr) {
        return 0;
      }
      bytes_ = static_cast<uint8_t *>(p);
      std::memset(bytes_ + size_, 0, static_cast<size_t>(want - size_));
      size_ = want;
    }
    bytes_[n] = 1;
    return 1;
  }
  bool Marked(int64_t n) const { return n >= 0 && n < size_ && bytes_[n] != 0; }

 private:
  uint8_t *bytes_ = nullptr;
  int64_t size_ = 0;
};

// 1 when the record names a mail of the account's own store whose body file is missing. Records
// of queued copies (negative ReadMail) and of the flat layout (negative index) are left alone.
bool BodyMissing(const char *id, const SECTION800 &r) {
  if (r.fnsector < 0 || static_cast<int8_t>(r.ReadMail) < 0) {
    return false;
  }
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  struct stat st;
  return MakeRealMailFolder(id, nullptr, 0, r.RecvTime, r.fnsector, QUEUE_NONE, body, head, 0) == 1 &&
         stat(body, &st) != 0;
}

// Drops the records of ud whose body file is gone (a session killed between the removal of a body
// and the rewrite of its index) and writes the index back; the count dropped. An account whose
// records all lack their bodies is left alone: its storage folder is more likely missing than
// every one of its mails.
int32_t DropRecordsWithoutBody(const char *id, USERDATA *ud, const UserStoreEnv &env) {
  int32_t kept = 0;
  int32_t checked = 0;
  int32_t missing = 0;
  for (int32_t i = 0; i < ud->section800head.AtomNum; i++) {
    const SECTION800 &r = ud->section800[i];
    if (r.fnsector >= 0 && static_cast<int8_t>(r.ReadMail) >= 0) {
      ++checked;
      missing += BodyMissing(id, r) ? 1 : 0;
    }
  }
  if (missing == 0 || missing == checked) {
    return 0;
  }
  for (int32_t i = 0; i < ud->section800head.AtomNum; i++) {
    if (!BodyMissing(id, ud->section800[i])) {
      ud->section800[kept++] = ud->section800[i];
    } else {
      RemoveMailListFile(id, ud->section800[i].fnsector);
    }
  }
  ud->section800head.AtomNum = kept;
  UserDirty dirty;
  dirty.Mark(8);
  if (!WriteUserSections(id, 0, 0, ud, &dirty, env)) {
    return 0;
  }
  WriteLog(LOGFNw, 0, "Mailserver: Removed %d index records without mail file (ID:%s)\n", missing, id);
  return missing;
}

// Mailboxes: the mail index of every record of each account's mailbox index.
int MarkMailboxes(RefTable *t, const UserStoreEnv &env, bool *skipped) {
  FILESEARCH fs;
  if (!fs.FindFirst("./data/user/")) {
    return 1;
  }
  USERDATA ud{};
  UserDirty dirty;
  UserLoadOptions options;
  options.common = 0;      // the mailbox index is all the sweep needs
  options.write_back = 0;  // and it changes no account
  int ok = 1;
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || fs.FindFileType() == 1) {
      continue;
    }
    if (LoadUserSections(name, &ud, &dirty, options, env) != 0) {
      WriteLog(LOGFNw, 0, "Mailserver: Skip user %s\n", name);
      *skipped = true;
      continue;
    }
    (void)DropRecordsWithoutBody(name, &ud, env);
    for (int32_t i = 0; i < ud.section800head.AtomNum && ok; i++) {
      ok = t->Mark(ud.section800[i].fnsector, env.maxindex);
    }
  } while (ok && fs.FindNext());
  FreeUserSections(&ud);
  return ok;
}

// Boards: the mail index of every record of each ./data/*.board.
int MarkBoards(RefTable *t, int32_t maxindex, bool *skipped) {
  FILESEARCH fs;
  if (!fs.FindFirst("./data/")) {
    return 1;
  }
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || fs.FindFileType() == 1 || !extcheck(name, ".board")) {
      continue;
    }
    const int64_t size = static_cast<int64_t>(fs.ff_buf.st_size);
    const int64_t records = (size - BOARD_FILE_HEAD_SIZE) / BOARD_RECORD_SIZE;
    const size_t namelen = std::strlen(name) - std::strlen(".board");
    if (records <= 0 || namelen == 0) {
      continue;
    }
    char path[600];
    std::snprintf(path, sizeof path, "./data/%s", name);
    std::vector<uint8_t> f;
    if (!ReadFileBytes(path, &f)) {
      WriteLog(LOGFNw, 0, "Mailserver: Skip board %.*s\n", static_cast<int>(namelen), name);
      *skipped = true;
      continue;
    }
    for (int64_t r = 0; r < records; r++) {
      const size_t off = BOARD_FILE_HEAD_SIZE + static_cast<size_t>(r) * BOARD_RECORD_SIZE + BOARD_RECORD_INDEX_OFFSET;
      if (off + 4 > f.size()) {
        break;  // the file shrank since its size was taken
      }
      const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(f[off]) | (static_cast<uint32_t>(f[off + 1]) << 8) |
                                             (static_cast<uint32_t>(f[off + 2]) << 16) |
                                             (static_cast<uint32_t>(f[off + 3]) << 24));
      if (!t->Mark(n, maxindex)) {
        return 0;
      }
    }
  } while (fs.FindNext());
  return 1;
}

// Queues: every "<n>.eml" in the folders of a queue.
int MarkQueue(RefTable *t, int32_t maxindex, const char *top) {
  FILESEARCH outer;
  if (!outer.FindFirst(top)) {
    return 1;
  }
  do {
    const char *bucket = outer.FindFileName();
    if (bucket == nullptr || std::strcmp(bucket, ".") == 0 || std::strcmp(bucket, "..") == 0 ||
        outer.FindFileType() != 1) {
      continue;
    }
    char folder[600];
    std::snprintf(folder, sizeof folder, "%s%s/", top, bucket);
    FILESEARCH inner;
    if (!inner.FindFirst(folder)) {
      continue;
    }
    do {
      const char *name = inner.FindFileName();
      if (name == nullptr || !extcheck(name, ".eml") || inner.FindFileType() == 1) {
        continue;
      }
      if (!t->Mark(NameLeadingNumber(name), maxindex)) {
        return 0;
      }
    } while (inner.FindNext());
  } while (outer.FindNext());
  return 1;
}

}  // namespace

int SweepZombieFiles(MailIndexMap &map, const UserStoreEnv &env, SweepReport *report) {
  *report = SweepReport();
  RefTable table;
  bool skipped = false;
  // The tool queue is read with the others: the map holds its indexes too.
  if (!MarkMailboxes(&table, env, &skipped) || !MarkBoards(&table, env.maxindex, &skipped) ||
      !MarkQueue(&table, env.maxindex, "./data/list/") || !MarkQueue(&table, env.maxindex, "./data/return/") ||
      !MarkQueue(&table, env.maxindex, "./data/send/") || !MarkQueue(&table, env.maxindex, "./data/tool/")) {
    WriteLog(LOGFNe, 0, "System: Memory allocation fault.\n");
    return 0;
  }
  if (skipped) {
    WriteLog(LOGFNw, 0, "Mailserver: Canceled zombi files sweep\n");
    report->cancelled = 1;
    return 1;
  }
  FILE *list = std::fopen("zombi.txt", "wb");
  for (int32_t n = 0; n < map.freemapsize; n++) {
    if ((n & 7) == 0 && map.freemap[n >> 3] == 0) {
      n += 7;  // a whole byte of free indexes
      continue;
    }
    if (map.Get(n) == 0 || table.Marked(n)) {
      continue;
    }
    char body[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, n, QUEUE_NONE, body, head, 0) == 1) {
      (void)std::remove(body);
      (void)std::remove(head);
    }
    map.Clear(n);
    if (list != nullptr) {
      std::fprintf(list, "%010d\r\n", n);
    }
    report->swept++;
  }
  WriteLog(LOGFNw, 0, "Mailserver: Swept %d zombi files\n", report->swept);
  if (list != nullptr) {
    std::fclose(list);
  }
  return 1;
}

int SweepServerZombieFiles(MailIndexMap &map) {
  SweepReport report;
  return SweepZombieFiles(map, ServerUserStoreEnv(), &report);
}
