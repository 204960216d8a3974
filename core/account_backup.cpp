// Account login copies, user backups and the section-file opener; see account_backup.h.
#include "account_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "defs.h"
#include "file_copy.h"
#include "path_check.h"
#include "retry_pause.h"
#include "sockets.h"
#include "wrappers.h"

namespace {

constexpr int kSections = 10;

void PauseBriefly(uint32_t attempt) { RetryPause(static_cast<int32_t>(attempt)); }

std::string SectionName(const std::string &folder, int n) {
  return folder + std::to_string(n) + "00.sec";
}

// Size of a plain file, -1 when it is missing or not a plain file.
int64_t PlainFileSize(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

// 1 when both files hold the same bytes.
bool SameContent(const std::string &a, const std::string &b) {
  FILE *fa = std::fopen(a.c_str(), "rb");
  FILE *fb = fa != nullptr ? std::fopen(b.c_str(), "rb") : nullptr;
  bool same = fa != nullptr && fb != nullptr;
  char ba[8192];
  char bb[8192];
  while (same) {
    const size_t na = std::fread(ba, 1, sizeof ba, fa);
    const size_t nb = std::fread(bb, 1, sizeof bb, fb);
    same = na == nb && std::memcmp(ba, bb, na) == 0;
    if (na < sizeof ba) {
      break;
    }
  }
  if (fa != nullptr) {
    std::fclose(fa);
  }
  if (fb != nullptr) {
    std::fclose(fb);
  }
  return same;
}

bool Before(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Backups keep the earlier copy when a new one cannot be written whole, and an unchanged file
// keeps its copy as it is (a login of an account that did not change writes nothing). A copy
// written after the source's last change (its change time strictly before the copy's
// modification time, both from the same file-system clock) holds the source's bytes: every
// writer of an account works under its user lock, as the copy does. Only where that cannot be
// told are the contents compared; a copy found equal then gets the current time, so that the
// next look at it is again by the two times alone.
void BackupStat(const std::string &from, const struct stat &source, const std::string &to) {
  struct stat copy;
  if (lstat(to.c_str(), &copy) == 0 && S_ISREG(copy.st_mode) && copy.st_size == source.st_size) {
    if (Before(source.st_ctim, copy.st_mtim)) {
      return;
    }
    if (SameContent(from, to)) {
      (void)utimensat(AT_FDCWD, to.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
      return;
    }
  }
  (void)CopyFileReplace(from.c_str(), to.c_str());
}

// The status of a plain file of at least one byte, false for anything else.
bool NonEmptyPlainFile(const std::string &path, struct stat *st) {
  return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) && st->st_size > 0;
}

void Backup(const std::string &from, const std::string &to) {
  struct stat source;
  if (lstat(from.c_str(), &source) == 0 && S_ISREG(source.st_mode)) {
    BackupStat(from, source, to);
  }
}

// Restores go over the live file in place, as every writer of account files does.
void Restore(const std::string &from, const std::string &to) {
  (void)CopyFileInPlace(from.c_str(), to.c_str());
}

// Copies section n into the login copy under the size rules.
void BackupSection(const std::string &id, int n) {
  const std::string from = SectionName("./data/userd/" + id + "/", n);
  struct stat source;
  if (!NonEmptyPlainFile(from, &source) || (n == 1 && source.st_size != SECTION100_FILE_SIZE)) {
    return;
  }
  BackupStat(from, source, SectionName("./data/backup/userd/" + id + "/", n));
}

// The plain files of a folder (links and subfolders left out).
std::vector<std::string> PlainFiles(const std::string &folder) {
  std::vector<std::string> names;
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str()) == 0) {
    return names;
  }
  do {
    const std::string name = fs.FindFileName();
    if (PlainFileSize(folder + name) >= 0) {
      names.push_back(name);
    }
  } while (fs.FindNext() != 0);
  fs.FindClose();
  return names;
}

FILE *OpenForReading(const std::string &path) { return OpenLowerCased(path.c_str(), "rb"); }

bool UsableId(const char *name) {
  return IsSafePathName(name, PATHNAME_ID) != 0;
}

// The session-token files (web.ses, mobile.ses) stay out of a user backup: the backup set is
// packed into the archive a user downloads, and a restore must not revive an ended session.
bool SecretFile(const std::string &name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".ses") == 0;
}

}  // namespace

BackupHooks g_backup_hooks = {PauseBriefly};

void MakeTempAcc(const char *name, long mode) {
  if (!UsableId(name)) {
    return;
  }
  const std::string id = name;
  const std::string account = "./data/user/" + id;
  if (mode == ACC_USER_BACKUP) {
    if (PlainFileSize(account) > 0) {
      Backup(account, "./backup/user/" + id);
    }
    const std::string to = "./backup/userd/" + id + "/";
    (void)mkdir(to.c_str(), 0777);
    const std::string from = "./data/userd/" + id + "/";
    for (const std::string &file : PlainFiles(to)) {
      if (SecretFile(file)) {
        (void)unlink((to + file).c_str());
      }
    }
    for (const std::string &file : PlainFiles(from)) {
      if (!SecretFile(file) && PlainFileSize(from + file) > 0) {
        Backup(from + file, to + file);
      }
    }
    return;
  }
  if (mode == ACC_LOGIN_COPY) {
    struct stat source;
    if (NonEmptyPlainFile(account, &source)) {
      BackupStat(account, source, "./data/backup/user/" + id);
    }
    (void)mkdir(("./data/backup/userd/" + id + "/").c_str(), 0777);
    for (int n = 0; n < kSections; n++) {
      BackupSection(id, n);
    }
    return;
  }
  if (mode >= 0 && mode < kSections) {
    (void)mkdir(("./data/backup/userd/" + id + "/").c_str(), 0777);
    BackupSection(id, static_cast<int>(mode));
  }
}

void TakeTempAcc(const char *name, long mode) {
  if (!UsableId(name)) {
    return;
  }
  const std::string id = name;
  if (mode == ACC_USER_BACKUP) {
    if (PlainFileSize("./backup/user/" + id) >= 0) {
      Restore("./backup/user/" + id, "./data/user/" + id);
    }
    const std::string from = "./backup/userd/" + id + "/";
    const std::string to = "./data/userd/" + id + "/";
    for (const std::string &file : PlainFiles(from)) {
      if (!SecretFile(file)) {
        Restore(from + file, to + file);
      }
    }
    return;
  }
  if (mode == ACC_LOGIN_COPY) {
    if (PlainFileSize("./data/backup/user/" + id) >= 0) {
      Restore("./data/backup/user/" + id, "./data/user/" + id);
    }
    return;
  }
  if (mode >= 0 && mode < kSections) {
    const int n = static_cast<int>(mode);
    const std::string copy = SectionName("./data/backup/userd/" + id + "/", n);
    if (PlainFileSize(copy) < 0) {
      return;
    }
    (void)mkdir(("./data/userd/" + id + "/").c_str(), 0777);
    Restore(copy, SectionName("./data/userd/" + id + "/", n));
  }
}

FILE *SafeOpenFiled(const char *fn, long section) {
  if (!UsableId(fn) || section < 0 || section >= kSections) {
    return nullptr;
  }
  const std::string path = SectionName("./data/userd/" + std::string(fn) + "/", static_cast<int>(section));
  FILE *f = OpenForReading(path);
  if (f != nullptr) {
    return f;
  }
  if (section != 0) {
    g_backup_hooks.pause(0);
    f = OpenForReading(path);
    if (f != nullptr) {
      return f;
    }
    g_backup_hooks.pause(1);
  } else {
    // The account's head section is put back from the login copy at once.
    TakeTempAcc(fn, 0);
  }
  return OpenForReading(path);
}

FILE *SafeOpenFile(const char *fn) {
  if (!UsableId(fn)) {
    return nullptr;
  }
  const std::string path = "./data/user/" + std::string(fn);
  FILE *f = OpenForReading(path);
  if (f != nullptr) {
    return f;
  }
  g_backup_hooks.pause(1);
  f = OpenForReading(path);
  if (f != nullptr) {
    return f;
  }
  TakeTempAcc(fn, ACC_LOGIN_COPY);
  return OpenForReading(path);
}

FILE *OpenFile(const char *fn) {
  if (fn == nullptr) {
    return nullptr;
  }
  FILE *f = OpenForReading(fn);
  if (f != nullptr) {
    return f;
  }
  g_backup_hooks.pause(1);
  return OpenForReading(fn);
}
