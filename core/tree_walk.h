// One walk over a folder tree for every routine that sizes, ages out or empties one.
//
// Entries are listed before they are visited, so a visitor may remove what it is shown, and a
// link is never taken for a folder, so no walk leaves the tree it was given.
//
// Error contract: nothing is logged. An unreadable folder counts as an empty one; an entry that
// vanishes between the listing and its visit is passed over; failed removals are ignored.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

// What a walk does with the folders below the one it was given.
enum class SubFolders { kSkip, kWalk, kWalkAndRemove };

// Called for every entry below the folder that is not a folder itself (files, links, ...), with
// its path, its name and its lstat. 1 removes the entry, 0 keeps it.
using TreeVisitor = std::function<int(const std::string &path, const char *name, const struct stat &st)>;

// Visits the entries of `folder` (a path ending in '/'; "." and ".." left out). Sub-folders are
// skipped, walked the same way, or walked and then removed (rmdir, so only once they are empty).
// The folder itself always stays.
void PruneTree(const std::string &folder, SubFolders sub, const TreeVisitor &visit);
