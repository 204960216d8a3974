// The account store: loading, repairing and writing one account's section files
// ./data/userd/<id>/NNN.sec, its account file ./data/user/<id> and the board group's common
// address book ./data/comaddr_<group>.600/.700; the mailbox index mirror ./data/userd/<id>/800/.
// Paths are relative to the working directory (the installation folder).
//
// The session object (CGI::ReadUserData, CGI::WriteUserData) and the queue roles (MAILSERVER::...)
// wrap these functions; the sweep and the fixture tool call them directly. What they need from the
// rest of the process (limits, the board-group lock, the login copies) comes in a UserStoreEnv, so
// tests can run them without a server.
//
// Error contract: LoadUserSections gives 0, -2 (no id, unusable id, 100.sec unreadable even from
// its login copy) or -3 (no 000.sec). WriteUserSections gives 1, or 0 when a guard refuses or a
// file could not be created or fully written (logged to the error log). An id that fails the path
// validator is refused and logged by the validator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rootsession.h"
#include "userdata.h"

// What the store needs from the running process.
struct UserStoreEnv {
  int32_t maxaccmail = 1000000;  // limit of section 800 (start-up key MAXACCMAIL)
  int32_t maxindex = 2000000000; // size of the mail-index space (MAXINDEX)
  int32_t freespace = 0;         // FREESPACE: refuse writes below 100 MB free
  const char *errorlog = "error.log"; // LOGFNe
  int32_t trace = 0;             // trace number of the log lines
  // Free megabytes of the working directory's file system; -1 when it cannot be asked.
  int64_t (*free_megabytes)() = nullptr;
  // Opens section n (0..9) of account id with the retries of the login-copy opener and reads the
  // whole file; 1 when it opened.
  int (*open_section)(const char *id, int n, std::vector<uint8_t> *data) = nullptr;
  // Optional: opens section n with the same retries and gives its descriptor (-1 when it cannot
  // be opened), so that a large mailbox index is read piece by piece instead of as one image
  // beside its records, or only its head for a load without mail records. Without it every
  // section is read whole.
  int (*open_section_fd)(const char *id, int n) = nullptr;
  // Puts the login copy of section n back over the file (nothing when there is no copy).
  void (*restore_section)(const char *id, int n) = nullptr;
  // The board-group lock: above 0 granted.
  int (*lock_group)(int32_t group) = nullptr;
  int (*unlock_group)(int32_t group) = nullptr;
};

// The environment of a server process: start-up keys, the login-copy opener and the control
// service's board-group lock.
UserStoreEnv ServerUserStoreEnv();

// Which files a write must produce; `any` is the session's cud, `all` its cud_.
struct UserDirty {
  int32_t any = 0;
  int32_t all = 0;
  int32_t sec[10] = {};  // 000.sec .. 900.sec
  int32_t com6 = 0;      // common .600
  int32_t com7 = 0;      // common .700
  int32_t nosync = 0;    // section files replaced without their sync: the caller syncs them
  void Mark(int n) {
    any = 1;
    sec[n] = 1;
  }
  void Clear() { *this = UserDirty(); }
};

struct UserLoadOptions {
  int32_t common = 1;     // read the board group's common address book (its board-group lock)
  int32_t write_back = 1; // write repaired data back at once (the loader's mode 0)
  // 0: of 800.sec only its head when the file matches it; section800 then stays null and the
  // writer leaves 800.sec as it is (mail_index_append.h appends to it).
  int32_t mail_records = 1;
  // 1: read without the user lock and write nothing back. An index one record longer than its
  // head counts is then a delivery's append in progress, read by its head.
  int32_t unlocked = 0;
  // 1 (with unlocked): the mailbox index is mapped privately instead of read, so a page touches
  // only the records it looks at (MapsMailIndex below). A file that does not match its head is
  // read as without it.
  int32_t mapped = 0;
};

// Reads board group `group`'s common address book into ud's common sections, under the
// board-group lock (empty when the lock is refused or a file does not match its head).
void LoadCommonBookOnly(const UserStoreEnv &env, int32_t group, USERDATA *ud);

// Releases every array of ud (and the mapping of its mailbox index) and zeroes it.
void FreeUserSections(USERDATA *ud);

// ---- a mailbox index mapped for a view (UserLoadOptions::mapped) ----
// The records are the file's bytes as they are, read when first touched: nothing is decoded, the
// text fields are closed and the receive time clamped per record by SettleMailRecord, and a write
// into a record copies only its page. What the view changes reaches the file through
// WriteMappedMailChanges, which writes back the records noted by NoteMailRecordChange before they
// were changed. With an index read whole these calls do what the whole read already did.

// Whether ud's mailbox index is a mapping.
bool MapsMailIndex(const USERDATA &ud);
// What the loader does to every record it reads (text fields closed, no negative receive time),
// done here for record i of a mapped index; it writes only when something is to change.
void SettleMailRecord(USERDATA *ud, int32_t i);
// Keeps record i as it is before the caller changes it (the first time only); records
// [first, end) for a change of many, such as a sort.
void NoteMailRecordChange(USERDATA *ud, int32_t i);
void NoteMailRecordChanges(USERDATA *ud, int32_t first, int32_t end);
// Clears the search mark of every record: at once in an index read whole; in a mapped one the
// marks count as cleared (no page is copied) and WriteMappedMailChanges writes the clearing into
// every record it changes, and into each record marked on disk when it writes at all.
void ClearSearchFlags(USERDATA *ud);
// The folder byte of each record of a mapped index, as the file holds them (kept per process for
// an index unchanged lately: mail_folder_column.h); null when the index is not mapped or the view
// changed a record, whose own bytes then count.
const int8_t *MailFolderBytes(const USERDATA &ud);
// The position of the first record of mail index fnsector, -1 when none.
int32_t FindMailPosition(const USERDATA &ud, int32_t fnsector);
// The records of folder `folder` (every record for 0), by their folder bytes alone.
int32_t CountFolderMails(const USERDATA &ud, int32_t folder);
// Writes what a view changed in its mapped index over the file as it is now, record by record
// (WriteChangedMailRecords). 1 when written or nothing changed, 0 when a write failed.
[[nodiscard]] int WriteMappedMailChanges(const char *id, USERDATA *ud);

// Loads every section of account `id` (already lower-cased) into ud, repairing as it goes; on
// success ud holds the data and *dirty is clear. Repairs are written back with
// WriteUserSections(id, 0, ...) when options.write_back is set.
[[nodiscard]] int LoadUserSections(const char *id, USERDATA *ud, UserDirty *dirty, const UserLoadOptions &options,
                                   const UserStoreEnv &env);

// Writes the changed files of ud (every file when dirty.all). mode 1 allows an account without
// its account file; newacc writes the account file too. 1, or 0 when refused or not fully written.
[[nodiscard]] int WriteUserSections(const char *id, int mode, int newacc, USERDATA *ud, UserDirty *dirty,
                                    const UserStoreEnv &env);

// The guards of WriteUserSections (free space, a usable id, the account file unless mode 1, every
// array loaded and a non-empty account record): 1 when a write of ud may go on.
[[nodiscard]] int SectionWriteAllowed(const char *id, int mode, int newacc, const USERDATA &ud,
                                      const UserStoreEnv &env);
// The bytes WriteUserSections puts into section file n (0..9) of ud (800.sec only with its records).
std::vector<uint8_t> SectionFileImage(const USERDATA &ud, int n);
// The ten section numbers in the order the writer writes them (800.sec last).
const int *SectionFileOrder();

// Writes into 100.sec of account id, in place, the bytes in which ud's profile differs from
// `before`, provided the file holds exactly the profile `before` (same head, same size): counters
// changed under the user lock need no new file. 1 when the file holds ud's profile afterwards
// (unsynced), 0 when it was left as it was (the caller replaces it whole).
[[nodiscard]] int WriteProfileChanges(const char *id, const USERDATA &ud, const SECTION100 &before);

// For a page view that read the account without the user lock; the caller holds the lock now.
// MergeProfileChanges writes into 100.sec, in place, each run of bytes in which ud's profile
// differs from `before`, over the file as it is now (others' changes elsewhere stay); 1 when
// written or nothing changed, 0 when the file could not be read or written.
[[nodiscard]] int MergeProfileChanges(const char *id, const USERDATA &ud, const SECTION100 &before);
// Writes each record of now[0..count) that differs from before[i] over the record of the same
// mail (its number and receive time) in 800.sec, found at position i or else by a search of the
// index; a mail no longer in the index is skipped. The rest of the file is not touched. sync: the
// file's data is synced after. 1 when written, 0 when the index could not be read or written.
[[nodiscard]] int WriteChangedMailRecords(const char *id, const SECTION800 *before, const SECTION800 *now,
                                          int32_t count, int sync);
// The same for records that stood at positions[i] of the loaded index (ascending).
[[nodiscard]] int WriteChangedMailRecordsAt(const char *id, const int32_t *positions, const SECTION800 *before,
                                            const SECTION800 *now, int32_t count, int sync);

// The writers' free-space rule over env (FREESPACE): 1 when they may write, else 0 after the
// "freespace lack" line in the error log.
int FreeSpaceGuard(const UserStoreEnv &env);

// Fills ud with the data of a new account as registration builds it: the five default folders,
// the section limits of the settings record, and the profile defaults (registration time `now`,
// quota, state, the junk blocks, MultiCookie, UseTrash and SaveOption 1, four page sizes of 10).
// The caller sets the password, names and the rest, then writes with cud_ and newacc_flag.
[[nodiscard]] int InitNewUserData(USERDATA *ud, const ROOTSESSION &rs, int32_t now);
// The folders and files of a new account: ./data/userd/<id>/ with 800/ and 800.max (`maxmail`),
// eml/ with its layout marker kelv2_eml_ver.txt (`version`), temp/, and ./import/userd/<id>/.
// A folder that exists or cannot be made is passed over.
void MakeNewAccountFolders(const char *id, int32_t maxmail, const char *version);

// What a registration writes for account id (MakeNewAccountFolders with a version, then
// WriteUserSections with newacc), for a caller that syncs it itself: its files, and the folders
// that hold their names. The names of ./data/userd/<id> and ./import/userd/<id> themselves lie in
// ./data/userd and ./import/userd, and that of the account file in ./data/user.
void NewAccountPaths(const char *id, std::vector<std::string> *files, std::vector<std::string> *folders);

// The free-space rule of the writers: 1 when writing may go on. The nine-digit text of the free
// megabytes is written into text (10 bytes) for the log line.
int FreeSpaceAllows(int64_t free_megabytes, char text[10]);

// ---- the mailbox index mirror ./data/userd/<id>/800/%010d.800 and 800.max ----

// Writes one record to its mirror file; 0 when not written (null id, negative index, I/O).
int WriteMailListFile(const char *id, const SECTION800 &r);
// Removes a record's mirror file.
void RemoveMailListFile(const char *id, int32_t sector);
// Reads a mirror file; 1 when the whole record was read.
[[nodiscard]] int ReadMailListFile(const char *id, int32_t sector, SECTION800 *r);
// A record the mirror keeps: 0 <= fnsector < maxindex and folder 0..100.
bool MirrorRecordValid(const SECTION800 &r, int32_t maxindex);
// Rebuilds a mailbox index from the mirror: -1 without 800.max, else the count of records put
// into *out (sorted by receive time) and the limit read from 800.max into *maxatom.
// Each taken record is reported to `report` when it is given.
int32_t RebuildFromMirror(const char *id, int32_t maxindex, std::vector<SECTION800> *out, int32_t *maxatom,
                          void (*report)(void *ctx, const SECTION800 &r) = nullptr, void *ctx = nullptr);
// Creates the mirror of a whole index once: -1 when 800.max exists, else the count written.
int32_t CreateMirror(const char *id, const SECTION800 *recs, int32_t count, int32_t maxatom, int32_t maxindex,
                     void (*report)(void *ctx, const SECTION800 &r) = nullptr, void *ctx = nullptr);
// Writes 800.max with the limit; 1 when written.
int WriteMailMax(const char *id, int32_t maxatom);

// ---- whole-file helpers of the store ----

// 1 when id is present and passes the path validator; a refusal is logged.
bool IdUsable(const char *id, const UserStoreEnv &env);
// 1 when the account file ./data/user/<id> exists.
[[nodiscard]] bool AccountFileExists(const char *id);
// Creates the user's data folder ./data/userd/<id> when it is missing.
void MakeUserDataFolder(const char *id);

// Reads a whole file; 1 when it opened and was read to its end.
[[nodiscard]] int ReadFileBytes(const char *path, std::vector<uint8_t> *data);
// Creates or truncates path (mode 0600 when created) and writes len bytes in place; 1 when all
// were written.
[[nodiscard]] int WriteFileInPlace(const char *path, const uint8_t *data, size_t len);
// Writes len bytes under a temporary name beside path (mode 0600), syncs them and renames the file
// over path: a reader, or a process killed at any instant, sees the old file or the new one whole.
// The caller holds the file's lock, so a temporary file left by a killed writer is simply replaced.
// With sync 0 the temporary file is renamed unsynced (the caller syncs path before it relies on it).
[[nodiscard]] int ReplaceFileWhole(const char *path, const uint8_t *data, size_t len, int sync = 1);

// Whether a deleted mail's body stays (DELETE_BY_WEB: the settings' KEEPEML 1, or 2 with the
// user's flag; DELETE_BY_POP3: the same with KEEPEMLPOP3; any other category never).
bool KeepMailBody(int32_t category, int32_t settings_keep, int32_t settings_keep_pop3, int32_t user_keep,
                  int32_t user_keep_pop3);
