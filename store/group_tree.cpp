// The organisation group tree's files (see group_tree.h).
#include "group_tree.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "durable_files.h"
#include "path_check.h"
#include "sockets.h"
#include "wrappers.h"

namespace {

// Keeps a tree of account groups as directories. An account's place is held twice: as a member
// file named by its id in the group's directory, and as the group's relative path in the account's
// group.dat. The operations join path and id as they are, so they need a path ending with '/', as
// ResolveGroupPath builds it, and an id as GroupMemberId returns it. Cut and paste are linked only
// by a clipboard file in TEMPDIR.
constexpr size_t GROUP_ID_KEEP = 31;

// lstat does not follow a link in the last part, so a link to a directory fails here, provided
// path has no closing slash.
bool IsRealDirectory(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string GroupDat(const std::string &id) { return "./data/userd/" + id + "/group.dat"; }

std::string TempPath(const std::string &name) { return std::string(TEMPDIR) + name; }

std::string Clipboard() { return TempPath("grouppaste"); }

// Creates (or empties) a file with exactly text in it; 1 when written.
int WriteWhole(const std::string &path, const std::string &text) {
  return WriteDurableFile(path.c_str(), text.data(), text.size(), 0);
}

int CreateEmpty(const std::string &path) {
  // Opening with "wb" through a link would empty the file it points to.
  if (IsLink(path)) {
    return 0;
  }
  FILE *f = OpenLowerCased(path.c_str(), "wb");
  if (f == nullptr) {
    return 0;
  }
  return safefclose(f) == 0;
}

// The first line of a small file, or false when it cannot be read.
bool FirstLine(const std::string &path, std::string *line) {
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  char buf[512];
  // One byte is kept for the terminator, so a line is cut at 511 bytes. An empty file gives an
  // empty line and true, which MyGroupOf takes as the root.
  const size_t n = safefread(buf, 1, sizeof buf - 1, f);
  safefclose(f);
  buf[n] = '\0';
  line->assign(buf, std::strcspn(buf, "\r\n"));
  return true;
}

// The account's MyGroup when it is a path inside the tree (relative, ending with '/', or empty).
bool MyGroupOf(const std::string &id, std::string *rel) {
  std::string line;
  if (!FirstLine(GroupDat(id), &line)) {
    return false;
  }
  std::string resolved;
  if (ResolveGroupPath((GROUP_TREE_ROOT + line).c_str(), &resolved) != GROUPPATH_OK) {
    return false;
  }
  *rel = RelativeGroupPath(resolved);
  return true;
}

// Puts id into the group path (the account's old member file goes, its RootGroup is reset).
int MoveMember(const std::string &path, const std::string &id) {
  std::string old;
  // The old place is known only from group.dat, so it is read before that file goes. Removal comes
  // before creation because both may name the same path; the other order would delete the new
  // member file.
  if (MyGroupOf(id, &old)) {
    (void)RemoveIfPresent((GROUP_TREE_ROOT + old + id).c_str());
  }
  (void)RemoveIfPresent(GroupDat(id).c_str());
  if (!CreateEmpty(path + id)) {
    return 0;
  }
  return WriteWhole(GroupDat(id), RelativeGroupPath(path));
}

// Members below folder move to the tree's root; subgroups go.
void DeleteDeep(const std::string &folder) {
  for (const GroupEntry &e : GroupEntries(folder)) {
    if (e.folder) {
      // The rmdir after this removes only an empty directory, so a file skipped further down keeps
      // every folder above it.
      DeleteDeep(folder + e.name + "/");
      (void)::rmdir((folder + e.name).c_str());
      continue;
    }
    if (!IsSafePathName(Lower(e.name).c_str(), PATHNAME_ID)) {
      continue;  // not a member file of ours: the group stays
    }
    (void)RemoveIfPresent((folder + e.name).c_str());
    const std::string id = GroupMemberId(e.name.c_str());
    // Only an existing account gets a member file in the root, with an empty group.dat, which
    // stands for the root. A file without an account just goes.
    if (!id.empty() && CreateEmpty(GROUP_TREE_ROOT + id)) {
      (void)WriteWhole(GroupDat(id), "");
    }
  }
}

// Every member below folder gets its place as MyGroup and an empty RootGroup.
void RewriteDeep(const std::string &folder) {
  for (const GroupEntry &e : GroupEntries(folder)) {
    if (e.folder) {
      RewriteDeep(folder + e.name + "/");
      continue;
    }
    const std::string id = GroupMemberId(e.name.c_str());
    // CreateEmpty also truncates a member file that is already there, which clears the text
    // GroupTreePack may have written into it.
    if (!id.empty() && CreateEmpty(folder + id)) {
      (void)WriteWhole(GroupDat(id), RelativeGroupPath(folder));
    }
  }
}

}  // namespace

// A null value means the root, and backslashes count as slashes: "./data/group\sales" gives
// "./data/group/sales/" when that directory exists. *path is set only together with GROUPPATH_OK.
int ResolveGroupPath(const char *value, std::string *path) {
  std::string p = value != nullptr ? value : GROUP_TREE_ROOT;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.compare(0, GROUP_TREE_ROOT_LEN, GROUP_TREE_ROOT) != 0) {
    return GROUPPATH_DENIED;
  }
  std::string rest = p.substr(GROUP_TREE_ROOT_LEN);
  // With a closing slash the find below cannot fail: "sales/east/" is cut at 5 and 10, and at then
  // equals the length, 11.
  if (!rest.empty() && rest.back() != '/') {
    rest += '/';
  }
  std::string built = GROUP_TREE_ROOT;
  size_t at = 0;
  while (at < rest.size()) {
    const size_t slash = rest.find('/', at);
    const std::string part = rest.substr(at, slash - at);
    at = slash + 1;
    // Such a part does not refuse the value but sends all of it back to the root: with sales
    // present, "sales/../east" gives the root, not east.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                           "\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f") != std::string::npos) {
      *path = GROUP_TREE_ROOT;
      return GROUPPATH_OK;
    }
    built += part;
    // Tested before the slash is added, since lstat follows a link when the path ends with a
    // slash.
    if (IsLink(built)) {
      return GROUPPATH_DENIED;
    }
    if (!IsRealDirectory(built)) {
      return GROUPPATH_MISSING;
    }
    built += '/';
  }
  // For the same reason the root is tested for a link by its name without the slash.
  if (IsLink("./data/group") || !IsRealDirectory(GROUP_TREE_ROOT)) {
    return GROUPPATH_MISSING;
  }
  *path = built;
  return GROUPPATH_OK;
}

// Cuts by length without comparing, so path must begin with the root.
std::string RelativeGroupPath(const std::string &path) {
  return path.size() > GROUP_TREE_ROOT_LEN ? path.substr(GROUP_TREE_ROOT_LEN) : std::string();
}

// " Sales East " becomes "sales_east". The result is a single directory name to append to a path:
// slashes of both kinds are refused, and so is a leading dot, which covers "." and "..". Empty
// means refused.
std::string GroupDirName(const char *value) {
  if (value == nullptr) {
    return "";
  }
  std::string n = value;
  const size_t first = n.find_first_not_of(" \t");
  const size_t last = n.find_last_not_of(" \t");
  n = first == std::string::npos ? "" : n.substr(first, last - first + 1);
  for (char &c : n) {
    if (c == ' ' || c == '\t') {
      c = '_';
    }
  }
  n = Lower(n);
  if (n.empty() || n.size() > PATHNAME_MAX || n[0] == '.' || n.find_first_of("/\\") != std::string::npos) {
    return "";
  }
  for (const char c : n) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "";
    }
  }
  return n;
}

// The text is cut to 31 bytes and lowered before the tests, so what is checked is what is
// returned. Only a regular file under ./data/user counts as an account; empty means none.
std::string GroupMemberId(const char *value) {
  if (value == nullptr) {
    return "";
  }
  std::string id = Lower(std::string(value).substr(0, GROUP_ID_KEEP));
  if (!IsSafePathName(id.c_str(), PATHNAME_ID)) {
    return "";
  }
  struct stat st;
  const std::string account = "./data/user/" + id;
  if (::lstat(account.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return "";
  }
  return id;
}

std::vector<GroupEntry> GroupEntries(const std::string &folder) {
  std::vector<GroupEntry> out;
  FILESEARCH fs;
  if (!fs.FindFirst(folder.c_str())) {
    return out;
  }
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    // The entry's type from the directory itself; only a file system that does not give it
    // costs an lstat per entry.
    unsigned char type = fs.ff_entry != nullptr ? fs.ff_entry->d_type : DT_UNKNOWN;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::lstat((folder + name).c_str(), &st) != 0) {
        continue;
      }
      // DT_LNK stands here for whatever is neither directory nor regular file; such entries are
      // left out below.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      out.push_back({name, true});
    } else if (type == DT_REG) {
      out.push_back({name, false});
    }
  } while (fs.FindNext());
  std::sort(out.begin(), out.end(), [](const GroupEntry &a, const GroupEntry &b) { return a.name < b.name; });
  return out;
}

int GroupTreeInsert(const std::string &path, const std::string &id) {
  return id.empty() ? 0 : MoveMember(path, id);
}

// Does not move the account: its member file is found through group.dat and gets the new relative
// path as its text, while group.dat stays as it is.
int GroupTreePack(const std::string &path, const std::string &id) {
  std::string my;
  if (id.empty() || !MyGroupOf(id, &my)) {
    return 0;
  }
  const std::string member = GROUP_TREE_ROOT + my + id;
  if (IsLink(member)) {
    return 0;
  }
  return WriteWhole(member, RelativeGroupPath(path));
}

// Nothing moves yet. GroupTreePaste reads these lines back by position: the word, the source
// folder, then the ids. A later cut replaces an earlier one.
int GroupTreeCut(const std::string &path, const std::vector<std::string> &ids) {
  std::string text = "cut\r\n" + path + "\r\n";
  for (const std::string &id : ids) {
    text += id + "\r\n";
  }
  return WriteWhole(Clipboard(), text);
}

int GroupTreeRelease(const std::string &path, const std::vector<std::string> &ids) {
  int released = 0;
  for (const std::string &id : ids) {
    struct stat st;
    // Looked up before the removal, so that only an id with a file here is counted. Its group.dat
    // goes either way.
    const bool member = ::lstat((path + id).c_str(), &st) == 0;
    if (RemoveIfPresent((path + id).c_str()) == 0 && member) {
      ++released;
    }
    (void)RemoveIfPresent(GroupDat(id).c_str());
  }
  return released;
}

// The result tells whether the clipboard began with "cut"; the number of members goes to *moved,
// which is left untouched when the clipboard cannot be opened.
int GroupTreePaste(const std::string &path, int *moved) {
  int count = 0;
  FILE *f = OpenLowerCased(Clipboard().c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = safefread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  safefclose(f);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  const bool cut = !lines.empty() && strcasecmp(lines[0].c_str(), "cut") == 0;
  std::string source = GROUP_TREE_ROOT;
  if (lines.size() > 1 && ResolveGroupPath(lines[1].c_str(), &source) != GROUPPATH_OK) {
    source.clear();  // a planted clipboard naming a place outside the tree moves nobody
  }
  // Ids start at the third line and end at the first empty one.
  for (size_t i = 2; i < lines.size() && !lines[i].empty() && !source.empty(); ++i) {
    const std::string id = GroupMemberId(lines[i].c_str());
    if (id.empty()) {
      continue;
    }
    (void)RemoveIfPresent((source + id).c_str());
    (void)RemoveIfPresent(GroupDat(id).c_str());
    // The source file has gone by now, so pasting into the folder it came from makes it anew
    // instead of losing it.
    if (CreateEmpty(path + id)) {
      (void)WriteWhole(GroupDat(id), RelativeGroupPath(path));
      ++count;
    }
  }
  if (moved != nullptr) {
    *moved = count;
  }
  if (cut) {
    (void)RemoveIfPresent(Clipboard().c_str());
    return 1;
  }
  return 0;
}

void GroupTreeRemoveClip() { (void)RemoveIfPresent(Clipboard().c_str()); }

bool GroupClipboardExists() { return access(Clipboard().c_str(), F_OK) == 0; }

namespace {

// "sales+east" for ./data/group/sales/east/; empty for the root.
std::string MarkerName(const std::string &path) {
  std::string n = RelativeGroupPath(path);
  std::replace(n.begin(), n.end(), '/', '+');
  if (!n.empty()) {
    n.pop_back();
  }
  return n;
}

}  // namespace

int GroupTreeMarker(const char *dest, int open) {
  std::string path;
  if (dest == nullptr || ResolveGroupPath(dest, &path) != GROUPPATH_OK) {
    return 0;
  }
  const std::string name = MarkerName(path);
  if (name.empty()) {
    // The root has no marker, so it can be neither opened nor closed.
    return 0;
  }
  if (open) {
    return CreateEmpty(TempPath(name));
  }
  return RemoveIfPresent(TempPath(name).c_str()) == 0;
}

bool GroupTreeOpened(const std::string &path) {
  const std::string name = MarkerName(path);
  return !name.empty() && access(TempPath(name).c_str(), F_OK) == 0;
}

// Only files directly in the folder go; subgroups and the accounts' group.dat files stay.
int GroupTreeFlush(const std::string &path) {
  int released = 0;
  for (const GroupEntry &e : GroupEntries(path)) {
    if (!e.folder && RemoveIfPresent((path + e.name).c_str()) == 0) {
      ++released;
    }
  }
  return released;
}

int GroupTreeDelete(const std::string &path, const char *dest) {
  const std::string name = GroupDirName(dest);
  if (name.empty() || !IsRealDirectory(path + name)) {
    return 0;
  }
  const std::string folder = path + name + "/";
  DeleteDeep(folder);
  // Gives 0 while something DeleteDeep left alone is still inside; members already moved to the
  // root stay there.
  return ::rmdir(folder.c_str()) == 0;
}

int GroupTreeCreate(const std::string &path, const char *name) {
  const std::string n = GroupDirName(name);
  if (n.empty()) {
    return 0;
  }
  // A directory that already exists counts as created; a file or link of that name does not.
  return ::mkdir((path + n).c_str(), 0777) == 0 || IsRealDirectory(path + n);
}

int GroupTreeRename(const std::string &path, const char *dest, const char *name) {
  const std::string from = GroupDirName(dest);
  const std::string to = GroupDirName(name);
  if (from.empty() || to.empty() || !IsRealDirectory(path + from)) {
    return 0;
  }
  struct stat st;
  // rename can replace an empty directory without an error, so a taken name is refused beforehand.
  if (from == to || ::lstat((path + to).c_str(), &st) == 0) {
    return 0;  // the new name is taken: nothing moves
  }
  if (std::rename((path + from).c_str(), (path + to).c_str()) != 0) {
    return 0;
  }
  // After sales became trade, a member's group.dat still says "sales/"; this brings it in line
  // with the new name.
  RewriteDeep(path + to + "/");
  return 1;
}
