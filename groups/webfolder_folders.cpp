// The folder verbs, archives and publishing of a tree (groups/webfolder_verbs.h).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "cgi.h"
#include "config.h"
#include "folder_archive.h"
#include "path_check.h"
#include "path_jail.h"
#include "rootsession.h"
#include "store_paths.h"
#include "webfolder_verbs.h"
#include "wrappers.h"

namespace {

// For a path without a closing slash, a link to a folder is no folder. The rename and delete verbs
// ask it that way, so they leave such links alone.
bool IsFolder(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One fixed folder for each owner, relative to the working directory.
std::string StagingFolder(const FolderWork &w) { return "./backup/userd/" + w.owner + "/webfolder/"; }

// Copies the checked files of the current folder into an empty staging folder; 0 when it cannot
// be made. refuse: the rule is asked before each file, and a refusal ends the walk. `copied`
// counts the files staged; a name ticked again is copied and counted once.
int Stage(FolderWork *w, const std::vector<std::string> &names, bool refuse, long *copied = nullptr) {
  const std::string staging = StagingFolder(*w);
  (void)mkdir(("./backup/userd/" + w->owner + "/").c_str(), 0777);
  (void)mkdir(staging.c_str(), 0777);
  // The mkdir results are ignored because the folders may already exist; this test decides.
  if (!IsFolder(staging)) {
    return 0;
  }
  (void)deldeeppath(staging.c_str());
  // Staged copies go under a rule of their own, so they are not charged to the tree.
  QuotaRule free_rule = FreeRule();
  std::set<std::string> staged;
  for (const std::string &n : names) {
    if (refuse && QuotaRefuses(w->rules[w->tree])) {
      break;
    }
    // The insert stands last, so only names that passed the other tests are remembered, and a
    // repeated one gives false.
    const bool copy = IsStepName(n.c_str()) && IsRegular(w->folder + n) && staged.insert(n).second;
    // The copy must stand before the null test: VerbDownloadList passes no counter, and in the
    // other order nothing would be staged for it.
    if (copy && CopyIntoPlace(w->folder + n, staging + n, &free_rule) > 0 && copied != nullptr) {
      ++*copied;
    }
  }
  return 1;
}

// rmdir takes only an empty folder, so the content goes first.
void Unstage(const FolderWork &w) {
  const std::string staging = StagingFolder(w);
  (void)deldeeppath(staging.c_str());
  (void)rmdir(staging.c_str());
}

// Packs folder into a temporary archive beside archive and places it under the rule.
int PackInto(FolderWork *w, const std::string &folder, const std::string &archive) {
  const std::string tmp = TempNameIn(w->folder);
  if (tmp.empty()) {
    return 0;
  }
  // A result of 0 or less is a failure only when no archive file was written.
  if (ZipFolderInUtf8(folder.c_str(), tmp.c_str()) <= 0 && !IsRegular(tmp)) {
    (void)unlink(tmp.c_str());
    return 0;
  }
  return PlaceNewFile(tmp, archive, &w->rules[w->tree]);
}

}  // namespace

// mkdir fails on an existing entry, so a name already in use gives 0.
int VerbFolderCreate(FolderWork *w, const char *name) {
  const std::string n = NewEntryName(name);
  return !n.empty() && mkdir((w->folder + n + "/").c_str(), 0777) == 0 ? 1 : 0;
}

// dest is a bare name in the current folder, while VerbRename takes a full path. An existing
// target is refused by RENAME_NOREPLACE, not merged or replaced.
int VerbFolderRename(FolderWork *w, const char *dest, const char *newname) {
  const std::string to = NewEntryName(newname);
  if (dest == nullptr || !IsStepName(dest) || to.empty() || !IsFolder(w->folder + dest) ||
      IsProtected(*w, w->folder + dest + "/") || IsProtected(*w, w->folder + to + "/")) {
    return 0;
  }
  return renameat2(AT_FDCWD, (w->folder + dest).c_str(), AT_FDCWD, (w->folder + to).c_str(), RENAME_NOREPLACE) == 0
             ? 1
             : 0;
}

int VerbFolderDelete(FolderWork *w, const char *dest) {
  if (dest == nullptr || !IsStepName(dest) || !IsFolder(w->folder + dest)) {
    return 0;
  }
  const std::string folder = w->folder + dest + "/";
  if (IsProtected(*w, folder)) {
    return 0;
  }
  // With empty_folders_only set nothing is emptied, and rmdir below then refuses a folder that
  // still has content.
  if (!w->empty_folders_only) {
    // deldeeppath returns the space it freed, so its negative lowers the use. This is booked even
    // if the rmdir after it fails.
    QuotaAdd(&w->rules[w->tree], -deldeeppath(folder.c_str()));
  }
  return rmdir(folder.c_str()) == 0 ? 1 : 0;
}

// Removes the files directly in the current folder; subfolders stay. The names are gathered first
// and removed after the search is closed, so the listing is not changed while it is read.
int VerbFolderFlush(FolderWork *w) {
  FILESEARCH fs;
  std::vector<std::string> files;
  if (fs.FindFirst(w->folder.c_str())) {
    do {
      const char *n = fs.FindFileName();
      if (n != nullptr && IsStepName(n) && IsRegular(w->folder + n) && !IsProtected(*w, w->folder + n)) {
        files.emplace_back(n);
      }
    } while (fs.FindNext());
    fs.FindClose();
  }
  int done = 0;
  for (const std::string &f : files) {
    done += RemoveCounted(w->folder + f, &w->rules[w->tree]);
  }
  return done;
}

int VerbRootFlush(FolderWork *w) {
  const long removed = deldeeppath(w->roots[w->tree].c_str());
  if (removed > 0) {
    QuotaAdd(&w->rules[w->tree], -removed);
  }
  // The current folder may have been below the root and gone now, so the page goes back to the
  // root. The clipboard goes too, since its files may have been removed.
  w->folder = w->roots[w->tree];
  (void)VerbRemoveClip(w);
  return 1;
}

// A folder is unfolded in the page's tree while its marker file exists; the content of that file
// does not matter. Here dest is a full path, checked by WorkPath, and may lie in another tree than
// the current one.
int VerbFolderMarker(FolderWork *w, const char *dest, int open) {
  std::string folder;
  size_t tree = 0;
  if (dest == nullptr || dest[0] == '\0' || !WorkPath(*w, dest, 1, &folder, &tree)) {
    return 0;
  }
  const std::string marker = MarkerName(folder, w->roots[tree]);
  if (marker.empty() || !IsStepName(marker.c_str())) {
    return 0;
  }
  const std::string file = w->markers.empty() ? MarkerFile(w->owner.c_str(), marker) : w->markers + marker;
  if (!open) {
    return unlink(file.c_str()) == 0 ? 1 : 0;
  }
  // The :: is needed because the parameter open hides the function. Without O_EXCL an existing
  // marker is fine, so opening twice still gives 1; O_NOFOLLOW refuses a link in its place.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) {
    return 0;
  }
  close(fd);
  return 1;
}

std::string TimeStamp(int64_t now) {
  const time_t t = static_cast<time_t>(now);
  struct tm lt {};
  localtime_r(&t, &lt);
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0. The fixed widths make names with this stamp sort
  // by time.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

// The archive lands beside the folder: docs becomes docs_, the stamp and .zip. The quota is asked
// first to spare the packing.
int VerbFolderZip(FolderWork *w, const char *dest) {
  if (dest == nullptr || !IsStepName(dest) || !IsFolder(w->folder + dest) || QuotaRefuses(w->rules[w->tree])) {
    return 0;
  }
  return PackInto(w, w->folder + dest + "/", w->folder + dest + "_" + TimeStamp(w->now) + ".zip");
}

// Returns the number of files packed, not just 1. Once Stage has succeeded, Unstage must run
// whether or not the packing worked.
long VerbZipList(FolderWork *w, const std::vector<std::string> &names) {
  long copied = 0;
  if (QuotaRefuses(w->rules[w->tree]) || !Stage(w, names, true, &copied)) {
    return 0;
  }
  // Nothing ticked (or nothing left to copy) makes no empty archive.
  const int done = copied > 0 ? PackInto(w, StagingFolder(*w), ZipListArchive(*w)) : 0;
  Unstage(*w);
  return done > 0 ? copied : 0;
}

// Built from w.now and not the clock, so a second call with the same w names the same archive.
std::string ZipListArchive(const FolderWork &w) { return w.folder + "_" + TimeStamp(w.now) + ".zip"; }

int VerbDownloadList(FolderWork *w, CGI *cgi, const std::vector<std::string> &names) {
  // The quota is not asked, as a download adds nothing to the tree; the archive is built under
  // ZIPDIR.
  if (!Stage(w, names, false)) {
    return 0;
  }
  const std::string archive = std::string(ZIPDIR) + "user/wf_" + w->owner + ".zip";
  const long packed = ZipFolderInUtf8(StagingFolder(*w).c_str(), archive.c_str());
  Unstage(*w);
  FILE *f = packed >= 0 ? std::fopen(archive.c_str(), "rb") : nullptr;
  // Open first, remove at once: the name is free again and nothing stays behind.
  (void)unlink(archive.c_str());
  if (f == nullptr) {
    return 0;
  }
  const std::string name = "wf_" + w->owner + "_" + TimeStamp(w->now) + ".zip";
  cgi->SendDownloadFile(f, name.c_str(), 0, 1);
  return 1;
}

// Writes a record under the owner and the name; the file itself stays where it is. The name
// becomes part of the record's file name, hence the second name test. A null password is stored as
// an empty one, which the page shows as free.
int VerbPublish(FolderWork *w, const char *fn, const char *password) {
  if (fn == nullptr || !IsStepName(fn) || !IsSafePathName(fn, PATHNAME_SHARED) || !IsRegular(w->folder + fn)) {
    return 0;
  }
  const std::string path = w->folder + fn;
  // A published file's path is refused by line beyond this (the page says so).
  if (path.size() > OPEN_RECORD_PATH_MAX) {
    return 0;
  }
  return WriteOpenRecord(w->owner.c_str(), fn, path, password != nullptr ? password : "");
}

// Does not ask whether the file still exists, so a record that outlived its file can be withdrawn.
int VerbUnpublish(FolderWork *w, const char *fn) {
  if (fn == nullptr || !IsStepName(fn) || !IsSafePathName(fn, PATHNAME_SHARED)) {
    return 0;
  }
  return unlink(OpenRecordFile(w->owner.c_str(), fn).c_str()) == 0 ? 1 : 0;
}
