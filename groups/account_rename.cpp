// Moves of an account's files to a new ID and of a mailbox to a new mail storage, each undone
// as a whole when one step fails (see account_rename.h).
#include "account_rename.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "durable_files.h"
#include "text_utils.h"

namespace {

// Uses lstat, so a symbolic link whose target is gone still counts as an occupied name.
bool Exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The first line of a small file, without its line end; "" when it cannot be read.
std::string FirstLine(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return "";
  }
  // A line longer than 255 bytes is cut to its first 255, and an empty file counts as unreadable.
  char buf[256] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!got) {
    return "";
  }
  buf[std::strcspn(buf, "\r\n")] = '\0';
  return buf;
}

std::string NoSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') {
    p.pop_back();
  }
  return p;
}

void Add(std::vector<PathMove> *moves, const std::string &from, const std::string &to) {
  // The trailing slash goes before the test because lstat on "name/" would follow a link to a
  // folder instead of seeing the link itself.
  if (Exists(NoSlash(from))) {
    moves->push_back(PathMove{NoSlash(from), NoSlash(to)});
  }
}

// The plain files directly inside a folder, sorted (so the order is the same on every run).
std::vector<std::string> PlainFiles(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = ::opendir(folder.c_str());
  if (d == nullptr) {
    return names;
  }
  while (struct dirent *e = ::readdir(d)) {
    struct stat st {};
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) {
      continue;
    }
    // Sub-folders, links and special files are left out. The name is appended directly, so folder
    // must end with '/'.
    if (::lstat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int DefaultCopy(const char *from, const char *to) { return CopyDurableFile(from, to); }

}  // namespace

int MoveNoReplace(const std::string &from, const std::string &to) {
  // The kernel tests and renames in one step, so nothing can appear at the new path in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 1;
  }
  // Only these two errors lead to the fallback; others, such as EEXIST for an occupied target, end
  // here with 0.
  if (errno != EINVAL && errno != ENOSYS) {
    return 0;
  }
  // A file system without the no-replace flag: test first (the caller holds the account's lock).
  if (Exists(to)) {
    return 0;
  }
  // Plain rename would replace an existing file or an empty folder, hence the test before it.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

RenameBases ReadRenameBases(const char *id, int32_t emlstack, const char *webdir) {
  RenameBases b;
  const std::string data = std::string("./data/userd/") + id + "/";
  b.storage = FirstLine(data + "mailstorage.dat");
  // The default storage lies in the data folder, whose move is planned anyway. Kept here, the same
  // path would be planned twice, and the second move would find its source gone and undo the whole
  // rename.
  if (strcasecmp(b.storage.c_str(), "./data/userd/") == 0) {
    b.storage.clear();
  }
  if (emlstack != 0) {
    b.stack = FirstLine(data + "mailstack.dat");
    if (b.stack.empty()) {
      b.stack = "./stack/userd/";
    }
  }
  b.webdir = webdir != nullptr ? webdir : "";
  char code[256] = {};
  char tree[256] = {};
  if (GetGroupTreeInfo(id, code, sizeof code, tree, sizeof tree) == 1 && std::strstr(code, "..") == nullptr) {
    b.group = code;
  }
  return b;
}

int PlanAccountRename(const char *oldid, const char *newid, const RenameBases &b, std::vector<PathMove> *moves,
                      std::string *conflict) {
  const std::string o = oldid;
  const std::string n = newid;
  moves->clear();
  // Bases and IDs are joined without a separator, so each base must end with '/': "/mail/" and
  // "kim" give "/mail/kim".
  if (!b.storage.empty()) {
    Add(moves, b.storage + o, b.storage + n);
  }
  if (!b.stack.empty()) {
    Add(moves, b.stack + o, b.stack + n);
  }
  Add(moves, "./data/userd/" + o, "./data/userd/" + n);
  Add(moves, "./data/backup/user/" + o, "./data/backup/user/" + n);
  Add(moves, "./data/backup/userd/" + o, "./data/backup/userd/" + n);
  Add(moves, "./backup/user/" + o, "./backup/user/" + n);
  Add(moves, "./backup/userd/" + o, "./backup/userd/" + n);
  if (!b.webdir.empty()) {
    Add(moves, b.webdir + o, b.webdir + n);
  }
  if (!b.group.empty()) {
    Add(moves, "./data/group/" + b.group + o, "./data/group/" + b.group + n);
  }
  // Every target is tested before the first move, so a conflict found here leaves the disk
  // untouched. MoveNoReplace still guards against a target that appears later.
  for (const PathMove &m : *moves) {
    if (Exists(m.to)) {
      *conflict = m.to;
      return 0;
    }
  }
  return 1;
}

void UndoMoves(const std::vector<PathMove> &moves, size_t count, MoveFunction move) {
  const MoveFunction mv = move != nullptr ? move : MoveNoReplace;
  // Counts down to 1 and uses i - 1 because an unsigned index cannot pass below zero: count 2
  // undoes moves[1], then moves[0]. A move that cannot be put back does not stop the others.
  for (size_t i = count; i > 0; --i) {
    (void)mv(moves[i - 1].to, moves[i - 1].from);
  }
}

int RunMoves(const std::vector<PathMove> &moves, std::string *failed, MoveFunction move) {
  const MoveFunction mv = move != nullptr ? move : MoveNoReplace;
  for (size_t i = 0; i < moves.size(); ++i) {
    if (!mv(moves[i].from, moves[i].to)) {
      *failed = moves[i].from;
      // Passing i leaves out the failed move: a failure at index 3 puts back 2, 1 and 0.
      UndoMoves(moves, i, move);
      return 0;
    }
  }
  return 1;
}

int CopyMailFolder(const std::string &from, const std::string &to, MailMoveResult *r, CopyFunction copy) {
  const CopyFunction cp = copy != nullptr ? copy : DefaultCopy;
  const std::vector<std::string> names = PlainFiles(from);
  r->found = static_cast<int32_t>(names.size());
  r->copied.clear();
  r->failed.clear();
  for (const std::string &name : names) {
    // A name already in the new folder counts as a failure and is not overwritten. It never enters
    // copied, so the clean-up below leaves it alone.
    if (Exists(to + name) || !cp((from + name).c_str(), (to + name).c_str())) {
      r->failed = name;
      for (const std::string &made : r->copied) {
        (void)::unlink((to + made).c_str());
      }
      // Emptied so that RemoveMovedOriginals, given this result, would delete no original.
      r->copied.clear();
      return 0;
    }
    r->copied.push_back(name);
  }
  (void)SyncParentFolder((to + "x").c_str());
  return 1;
}

// Deletes by the list of copied names, not by reading the folder again, so a mail that arrived
// after the copy stays. The final rmdir then fails on the non-empty folder and leaves it in place.
void RemoveMovedOriginals(const std::string &from, const MailMoveResult &r) {
  for (const std::string &name : r.copied) {
    (void)::unlink((from + name).c_str());
  }
  (void)::rmdir(NoSlash(from).c_str());
}
