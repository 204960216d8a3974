// Account login copies and user backups, and the opening of section files with retries.
//
//   login copy:  ./data/backup/user/<id>  and ./data/backup/userd/<id>/000.sec .. 900.sec
//   user backup: ./backup/user/<id>       and ./backup/userd/<id>/<every file of ./data/userd/<id>/
//                but the session-token files *.ses>
//
// Copies are byte for byte; empty sources are never copied, and 100.sec goes into the login copy
// only at exactly SECTION100_FILE_SIZE bytes, so a damaged or older record never replaces a good
// copy. A copy replaces its target only when written whole, and a copy that already holds the
// same bytes is left as it is.
//
// Error contract: nothing is logged or reported; a missing copy leaves the target as it was and
// callers learn of a failure by the open that follows. An id that the path validator refuses is
// ignored. No lock is taken: callers hold the user lock.
#pragma once

#include <cstdint>
#include <cstdio>

// Account backup modes of MakeTempAcc and TakeTempAcc; 0..9 name one section file (mode * 100).
constexpr long ACC_USER_BACKUP = -2;
constexpr long ACC_LOGIN_COPY = -1;

// The pause before an open's retry `attempt` (a few milliseconds, retry_pause.h); tests replace
// it to run without waiting.
struct BackupHooks {
  void (*pause)(uint32_t attempt);
};
extern BackupHooks g_backup_hooks;

// Makes copies of account `name`: ACC_USER_BACKUP the user backup, ACC_LOGIN_COPY the login copy,
// 0..9 the login copy of one section file.
void MakeTempAcc(const char *name, long mode);
// Puts copies back: ACC_USER_BACKUP the whole user backup, ACC_LOGIN_COPY only the account file
// of the login copy, 0..9 one section file from the login copy.
void TakeTempAcc(const char *name, long mode);
// Opens "./data/userd/<fn>/<section>00.sec" for reading. A missing 000.sec is restored from the
// login copy and opened again at once; any other section is tried twice more, a short pause apart.
FILE *SafeOpenFiled(const char *fn, long section);
// Opens the account file ./data/user/<fn>; a second try after a short pause, then a third after the
// account file was restored from the login copy.
FILE *SafeOpenFile(const char *fn);
// Opens a path for reading, once more after a short pause when the first attempt fails.
FILE *OpenFile(const char *fn);
