// The shared folder-tree walk (see tree_walk.h for the contract).
#include "tree_walk.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Reads the whole listing and closes the folder before returning, so PruneTree holds no folder
// open while it descends, and its removals cannot disturb a running readdir.
std::vector<std::string> EntryNames(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) {
    return names;
  }
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  closedir(d);
  return names;
}

}  // namespace

void PruneTree(const std::string &folder, SubFolders sub, const TreeVisitor &visit) {
  for (const std::string &name : EntryNames(folder)) {
    const std::string path = folder + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      continue;
    }
    // The mode comes from lstat, so a link to a folder fails this test and goes to the visitor;
    // unlink then removes the link, not its target.
    if (S_ISDIR(st.st_mode)) {
      if (sub != SubFolders::kSkip) {
        PruneTree(path + "/", sub, visit);
      }
      // Runs after the recursion has emptied the folder; if the visitor kept a file inside, rmdir
      // fails and the folder stays.
      if (sub == SubFolders::kWalkAndRemove) {
        (void)rmdir(path.c_str());
      }
      continue;
    }
    if (visit(path, name.c_str(), st)) {
      (void)unlink(path.c_str());
    }
  }
}
