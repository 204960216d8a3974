// Section files of many accounts with their syncs gathered (store/section_batch.h).
#include "section_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "durable_files.h"
#include "log.h"
#include "wrappers.h"

namespace {

// Must stay the rule ReplaceFileWhole uses, so that Stage's unlink also removes what that writer
// left behind.
std::string TempOf(const std::string &path) { return path + ".new"; }

std::string NameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing or unreadable file counts as different, so Stage writes it. Two empty contents match
// without a call to memcmp, whose pointers could be null at length 0.
bool HoldsBytes(const std::string &path, const uint8_t *data, size_t len) {
  std::vector<uint8_t> now;
  return ReadFileBytes(path.c_str(), &now) != 0 && now.size() == len &&
         (len == 0 || std::memcmp(now.data(), data, len) == 0);
}

}  // namespace

SectionBatch::~SectionBatch() { Abandon(); }

int32_t SectionBatch::Begin(const char *id) {
  // failed_ and ids_ grow together, and an account's number is its index in both. Numbers start at
  // 0 again after Commit, because Abandon empties them.
  failed_.push_back(0);
  ids_.emplace_back(id != nullptr ? id : "");
  return static_cast<int32_t>(failed_.size()) - 1;
}

bool SectionBatch::Staged(int32_t account) const {
  for (const File &f : files_) {
    if (f.account == account) {
      return true;
    }
  }
  return false;
}

void SectionBatch::Fail(int32_t account, const std::string &path) {
  failed_[static_cast<size_t>(account)] = 1;
  WriteLog(env_.errorlog, env_.trace, "System: Cannot write user data. (%s %s)\n",
           ids_[static_cast<size_t>(account)].c_str(), NameOf(path).c_str());
}

int SectionBatch::Stage(const std::string &path, const uint8_t *data, size_t len) {
  const int32_t account = static_cast<int32_t>(failed_.size()) - 1;
  if (account < 0) {
    return 0;
  }
  if (HoldsBytes(path, data, len)) {
    return 1;
  }
  const std::string temp = TempOf(path);
  (void)::unlink(temp.c_str());  // left by a writer that was killed: the caller holds the lock
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int ok = fd >= 0 && WriteAllFd(fd, data, len) ? 1 : 0;
  // A file that opened is recorded even when writing or closing it failed, so that Abandon finds
  // the partial temporary file. When open failed there is none to remove.
  if (fd >= 0) {
    if (::close(fd) != 0) {
      ok = 0;
    }
    files_.push_back({account, path});  // its temporary file goes at Commit when the account fails
  }
  if (!ok) {
    Fail(account, path);
  }
  return ok;
}

int SectionBatch::StageFile(const std::string &path, const std::string &bytes) {
  return Stage(path, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int SectionBatch::StageSections(const char *id, USERDATA *ud, const UserDirty &dirty) {
  const int32_t account = static_cast<int32_t>(failed_.size()) - 1;
  if (account < 0) {
    return 0;
  }
  if (!SectionWriteAllowed(id, 0, 0, *ud, env_)) {
    // Set directly and not through Fail, since there is no file to name; Commit still reports the
    // account as 0.
    failed_[static_cast<size_t>(account)] = 1;
    return 0;
  }
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/000.sec", id);
  struct stat st;
  // As the writer: a head file of the wrong size has every section written anew.
  const bool all = dirty.all || ::stat(path, &st) != 0 || st.st_size != static_cast<off_t>(USERDATAHEAD_SIZE);
  // Section100Image scrambles the password whatever the head says, and the loader picks the
  // password's form by the version in 000.sec, so the version has to be current before the images
  // are built.
  ud->userdatahead.version = USERDATA_VERSION;
  // This order puts 800.sec after 900.sec and RenameStaged keeps it, so the mail index is the last
  // section renamed.
  const int *order = SectionFileOrder();
  for (int k = 0; k < 10; ++k) {
    const int n = order[k];
    if (!all && !dirty.sec[n]) {
      continue;
    }
    std::snprintf(path, sizeof path, "./data/userd/%s/%d00.sec", id, n);
    std::vector<uint8_t> img;
    if (n == 8 && ud->section800 == nullptr) {
      // The records as the file holds them under the loaded head (the lock keeps them as read).
      if (!ReadFileBytes(path, &img) || img.size() < SECTIONHEAD_SIZE) {
        // An index that cannot be read or is too short for a head is left as it is and does not
        // fail the account.
        continue;
      }
      RecordToBytes(ud->section800head, img.data());
    } else {
      img = SectionFileImage(*ud, n);
    }
    if (!Stage(path, img.data(), img.size())) {
      return 0;
    }
  }
  return 1;
}

void SectionBatch::RenameStaged() {
  for (const File &f : files_) {
    const size_t account = static_cast<size_t>(f.account);
    // An account that failed before its first rename is skipped whole. Once one has begun, the
    // rest are still tried: with three files and the second rename failing, failed_ and renaming_
    // are both 1 and the third is renamed too.
    if (failed_[account] != 0 && renaming_[account] == 0) {
      continue;
    }
    renaming_[account] = 1;
    if (::rename(TempOf(f.path).c_str(), f.path.c_str()) != 0) {
      Fail(f.account, f.path);
    }
  }
}

void SectionBatch::SyncFolders() {
  // A rename is sure to outlast a machine stop only once its folder is synced. Grouping syncs a
  // folder once however many files moved in it, and a folder that fails takes down the accounts
  // with files there.
  std::map<std::string, std::vector<const File *>> folders;
  for (const File &f : files_) {
    if (failed_[static_cast<size_t>(f.account)] == 0) {
      folders[FolderOf(f.path.c_str())].push_back(&f);
    }
  }
  std::vector<std::string> paths;
  for (const auto &entry : folders) {
    paths.push_back(entry.first);
  }
  std::vector<char> synced;
  (void)SyncPathsTogether(paths, &synced);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (synced[i] == 0) {
      for (const File *f : folders[paths[i]]) {
        Fail(f->account, f->path);
      }
    }
  }
}

// Has to run before the renames, or a stopped machine could be left with the target's name over
// bytes that did not reach the disk. of[i] belongs to temps[i], so a failed sync fails that file's
// account.
void SectionBatch::SyncStaged() {
  std::vector<std::string> temps;
  std::vector<const File *> of;
  for (const File &f : files_) {
    if (failed_[static_cast<size_t>(f.account)] == 0) {
      temps.push_back(TempOf(f.path));
      of.push_back(&f);
    }
  }
  std::vector<char> synced;
  (void)SyncPathsTogether(temps, &synced);
  for (size_t i = 0; i < temps.size(); ++i) {
    if (synced[i] == 0) {
      Fail(of[i]->account, of[i]->path);
    }
  }
}

void SectionBatch::WriteRecords() {
  std::map<int32_t, std::vector<std::string>> targets;
  for (const File &f : files_) {
    if (failed_[static_cast<size_t>(f.account)] == 0) {
      targets[f.account].push_back(f.path);
    }
  }
  std::vector<std::string> paths;
  std::vector<int32_t> whose;
  for (const auto &entry : targets) {
    if (entry.second.size() < 2) {
      continue;  // one rename is all or none by itself
    }
    const std::string path = AccountRenameRecordPath(ids_[static_cast<size_t>(entry.first)].c_str());
    RenameSetRecord record;
    if (!record.Write(path, entry.second)) {
      Fail(entry.first, path);
      continue;
    }
    records_.emplace(entry.first, std::move(record));
    paths.push_back(path);
    paths.push_back(FolderOf(path.c_str()));
    // Two paths were added, the record and its folder, so the owner goes in twice: accounts 0 and
    // 3 give whose 0, 0, 3, 3, in step with paths.
    whose.insert(whose.end(), 2, entry.first);
  }
  std::vector<char> synced;
  (void)SyncPathsTogether(paths, &synced);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (synced[i] == 0 && failed_[static_cast<size_t>(whose[i])] == 0) {
      Fail(whose[i], paths[i]);
    }
  }
}

// The record of an account whose renames began and did not all succeed stays with the account's
// new files, and the account's next lock completes them.
void SectionBatch::RemoveRecords() {
  for (auto &entry : records_) {
    const size_t account = static_cast<size_t>(entry.first);
    if (failed_[account] != 0 && renaming_[account] != 0) {
      kept_[account] = 1;
    } else {
      // The account is finished, or none of its renames began. In the second case Abandon removes
      // its temporary files, so a record left behind would list renames that can no longer be
      // done.
      entry.second.Remove();
    }
  }
}

std::vector<char> SectionBatch::Commit() {
  renaming_.assign(failed_.size(), 0);
  kept_.assign(failed_.size(), 0);
  SyncStaged();
  WriteRecords();
  RenameStaged();
  SyncFolders();
  RemoveRecords();
  std::vector<char> done(failed_.size());
  for (size_t i = 0; i < failed_.size(); ++i) {
    done[i] = failed_[i] == 0 ? 1 : 0;
  }
  Abandon();
  return done;
}

void SectionBatch::Abandon() {
  for (const File &f : files_) {
    // Before Commit kept_ is empty, so the size test holds and the temporary files all go. After
    // it, those of kept accounts stay, because their record still needs them.
    if (static_cast<size_t>(f.account) >= kept_.size() || kept_[static_cast<size_t>(f.account)] == 0) {
      (void)::unlink(TempOf(f.path).c_str());  // gone already when it was renamed
    }
  }
  files_.clear();
  failed_.clear();
  ids_.clear();
  records_.clear();  // a kept record stays on the disk
  renaming_.clear();
  kept_.clear();
}
