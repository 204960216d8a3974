// Several files replaced all or none across a crash. The writer puts each new file beside its
// target (target + ".new") and syncs them all; only then it writes a record naming the targets,
// syncs the record and its folder, renames every file, syncs their folders and removes the record.
// A writer stopped anywhere in between leaves either no record (no rename began: the targets are
// old) or a record whose every ".new" file is whole, which RollRenameSetForward completes (the
// targets become new). The record is written after the files were synced, so even a record that
// was never synced itself names only whole files.
//
// The record stays locked (flock) while its writer runs, so a roll-forward never acts beside a
// live writer. Error contract: nothing is logged; the caller logs.
#pragma once

#include <string>
#include <vector>

// The record of account id's files replaced together: ./data/userd/<id>/sections.commit.
std::string AccountRenameRecordPath(const char *id);

class RenameSetRecord {
 public:
  RenameSetRecord() = default;
  RenameSetRecord(RenameSetRecord &&other) noexcept;
  RenameSetRecord &operator=(RenameSetRecord &&other) noexcept;
  RenameSetRecord(const RenameSetRecord &) = delete;
  RenameSetRecord &operator=(const RenameSetRecord &) = delete;
  ~RenameSetRecord();  // lets the record go without removing it

  // Writes the record at path naming the targets (paths relative to the working directory), not
  // synced, and keeps it locked. 1, or 0 with no record left.
  [[nodiscard]] int Write(const std::string &path, const std::vector<std::string> &targets);
  // Removes the record (its renames are done and synced, or none will be made) and unlocks it.
  void Remove();
  const std::string &path() const { return path_; }

 private:
  void Close();
  int fd_ = -1;
  std::string path_;
};

// Completes the renames of the record at path when its writer stopped: each target whose ".new"
// file is still there gets it, their folders are synced and the record goes. 1 when renames were
// completed, 0 when there is no record, its writer still runs or nothing was left to rename, -1
// when a rename or sync failed (the record stays for the next try).
int RollRenameSetForward(const std::string &path);
