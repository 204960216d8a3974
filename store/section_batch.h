// Section files of many accounts replaced with their syncs gathered, for the console's Jobs that
// change thousands of accounts: a few rounds of syncs per batch of accounts instead of several
// syncs per account, and still nothing reported done before it is on the disk.
//
// Begin opens an account's entry; StageSections then writes each section of the loaded account
// whose image differs from the file's bytes under a temporary name beside the file (NNN.sec.new,
// the name the store's own writer uses), unsynced, and StageFile does the same for another small
// file of the account (800/800.max). A file whose bytes are those on the disk is not written.
// Commit syncs every temporary file together, writes the rename record of each account with two
// or more files staged (core/rename_set.h) and syncs the records, renames each file over its
// target in the order staged and syncs the folders of the renamed files together, then removes
// the records: a process or machine that stops at any moment leaves each file as it was or as
// staged, never torn, and an account with a record left is completed by its next lock (LockUser),
// so that all of its files are old or all new. An account one of whose temporary files or whose
// record could not be written or synced has none of its files renamed.
//
// The caller holds the user lock of every staged account from its load until Commit returns.
// Failures are logged to the store's error log ("System: Cannot write user data. (...)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rename_set.h"
#include "user_store.h"

class SectionBatch {
 public:
  explicit SectionBatch(const UserStoreEnv &env) : env_(env) {}
  SectionBatch(const SectionBatch &) = delete;
  SectionBatch &operator=(const SectionBatch &) = delete;
  ~SectionBatch();  // removes the temporary files of what was not committed

  // The next account of the batch; the staging calls that follow belong to it. Its number.
  int32_t Begin(const char *id);
  // Stages the sections of ud marked in dirty (every one when dirty.all) under the writer's guards
  // (SectionWriteAllowed with mode 0). 800.sec whose records were not loaded gets the loaded head
  // over the records the file holds. 1 when staged or nothing differs; 0 when refused or a file
  // could not be written, and the account then fails at Commit.
  [[nodiscard]] int StageSections(const char *id, USERDATA *ud, const UserDirty &dirty);
  // Stages the whole file path with bytes; 1, or 0 as above.
  [[nodiscard]] int StageFile(const std::string &path, const std::string &bytes);
  // Whether the account numbered `account` has a file staged.
  bool Staged(int32_t account) const;
  // Accounts begun since the last Commit.
  size_t Accounts() const { return failed_.size(); }

  // Syncs, renames and syncs as above; for each account begun (by number) whether all of its
  // staged files are on the disk under their names (an account with nothing staged is). The
  // batch is empty afterwards.
  std::vector<char> Commit();

 private:
  struct File {
    int32_t account;
    std::string path;
  };
  int Stage(const std::string &path, const uint8_t *data, size_t len);
  void Fail(int32_t account, const std::string &path);
  void SyncStaged();
  void WriteRecords();
  void RenameStaged();
  void SyncFolders();
  void RemoveRecords();
  void Abandon();

  UserStoreEnv env_;
  std::vector<File> files_;
  std::vector<char> failed_;  // per account
  std::vector<std::string> ids_;
  std::map<int32_t, RenameSetRecord> records_;  // by account
  std::vector<char> renaming_;  // per account: its renames began
  std::vector<char> kept_;      // per account: its record and new files stay for the roll-forward
};
