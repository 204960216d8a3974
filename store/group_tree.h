// The organisation group tree: every directory under ./data/group/ is a group; an account belongs
// to one group through its member file ./data/group/<MyGroup><id> (holding its RootGroup, no line
// end) and ./data/userd/<id>/group.dat (holding its MyGroup, no line end). Paths in files are
// relative to ./data/group/ and end with '/'. Also the console's clipboard of cut members
// (TEMPDIR "grouppaste") and the open-state markers of the tree display (TEMPDIR "a+b").
//
// Every name taken from a request or a file passes a rule here before it becomes part of a path:
// a group path must resolve to a real directory inside the tree (no "..", no symbolic link), a
// group name is one plain name, an ID passes the ID rule and names an existing account. Nothing
// outside ./data/group/, the accounts' group.dat and the clipboard and markers is touched, and no
// walker follows a link. Operations report nothing to the page: 1 done, 0 skipped.
#pragma once

#include <string>
#include <vector>

constexpr const char *GROUP_TREE_ROOT = "./data/group/";
constexpr size_t GROUP_TREE_ROOT_LEN = 13;

enum GroupPathRule { GROUPPATH_DENIED = 0, GROUPPATH_OK = 1, GROUPPATH_MISSING = -1 };
// The group path P of a request value (null: the root). DENIED when it does not begin with
// "./data/group/" or passes through a symbolic link; a "." or ".." part gives the root; MISSING
// when it names no directory. Backslashes count as '/', a missing final '/' is added.
int ResolveGroupPath(const char *value, std::string *path);
// The relative form of a resolved group path ("" for the root).
std::string RelativeGroupPath(const std::string &path);
// A group name from a request: blanks trimmed, inner blanks and tabs as '_', lower-cased; empty
// when the result is not one plain name (no '/', '\', control byte, ".", ".." or leading '.').
std::string GroupDirName(const char *value);
// An account ID from a request or the clipboard, lower-cased; empty unless it passes the ID rule
// and ./data/user/<id> exists.
std::string GroupMemberId(const char *value);

[[nodiscard]] int GroupTreeInsert(const std::string &path, const std::string &id);
[[nodiscard]] int GroupTreePack(const std::string &path, const std::string &id);
[[nodiscard]] int GroupTreeCut(const std::string &path, const std::vector<std::string> &ids);
// The number of the ids that were members of path and are released.
int GroupTreeRelease(const std::string &path, const std::vector<std::string> &ids);
// Moves the clipboard's members into path; 1 when the clipboard was a cut and is now gone.
// *moved (when given) gets the number of members moved.
int GroupTreePaste(const std::string &path, int *moved = nullptr);
void GroupTreeRemoveClip();
bool GroupClipboardExists();
// folderopen (open 1) / folderclose (open 0) of the group path dest.
[[nodiscard]] int GroupTreeMarker(const char *dest, int open);
// Whether the group (a resolved path) is opened in the tree display.
bool GroupTreeOpened(const std::string &path);
// Releases every member of the group path (its subgroups stay); the number released.
int GroupTreeFlush(const std::string &path);
[[nodiscard]] int GroupTreeDelete(const std::string &path, const char *dest);
[[nodiscard]] int GroupTreeCreate(const std::string &path, const char *name);
// Renames the child dest of path to name: the directory first (refused when name exists), then the
// group.dat of every member below it.
[[nodiscard]] int GroupTreeRename(const std::string &path, const char *dest, const char *name);

struct GroupEntry {
  std::string name;
  bool folder;
};
// The entries of a group directory sorted by name; links and special files are left out.
std::vector<GroupEntry> GroupEntries(const std::string &folder);
