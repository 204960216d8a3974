// Moving an account's files to a new ID, and moving a mailbox's files to a new mail storage,
// without ever leaving them half-moved.
//
// Rename: PlanAccountRename lists every path of the old ID that exists (mail storage outside the
// data folder, the mail stack, the data folder, the four backups, the web folder, the group-tree
// member file) with its new path, and refuses when any new path exists already. RunMoves makes
// the moves in order with a rename that never replaces what it meets; when one fails it puts the
// earlier ones back in reverse order. The account file itself is moved last by the caller, with
// MoveNoReplace, after the virtual-address table.
//
// Mail storage: MoveMailFolder copies every plain file of the old folder into the new one (each
// copy synced), and only when every copy is whole lets the caller switch the setting; then the
// originals are removed. A failed copy removes the copies made and leaves the old folder whole.
//
// Error contract: nothing is logged; the results say what happened. Callers hold the account's
// user lock and have checked both IDs with the path validator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PathMove {
  std::string from;
  std::string to;
};

// Renames from to to unless to exists (a folder, empty or not, counts); 1 moved, else 0.
[[nodiscard]] int MoveNoReplace(const std::string &from, const std::string &to);

// Where an account keeps files outside ./data/userd/<id>/.
struct RenameBases {
  std::string storage;   // the first line of mailstorage.dat, "" for the default storage
  std::string stack;     // the stack base while EMLSTACK is on ("./stack/userd/" by default), else ""
  std::string webdir;    // WEBDIR
  std::string group;     // the group path of the member file, "" when the account has none
};

// Reads the bases of account id (mailstorage.dat, mailstack.dat, group.dat); a group path with a
// ".." part is left out.
RenameBases ReadRenameBases(const char *id, int32_t emlstack, const char *webdir);

// The moves of a rename, in the order they are made; only paths that exist. 1, or 0 with the
// first new path that exists already in *conflict.
[[nodiscard]] int PlanAccountRename(const char *oldid, const char *newid, const RenameBases &bases,
                                    std::vector<PathMove> *moves, std::string *conflict);

// Makes the moves with move() (MoveNoReplace by default). 1 when all were made; else the made
// ones are put back in reverse order, *failed names the move that failed, and the result is 0.
using MoveFunction = int (*)(const std::string &from, const std::string &to);
[[nodiscard]] int RunMoves(const std::vector<PathMove> &moves, std::string *failed, MoveFunction move = nullptr);
// Puts made moves back in reverse order (the first `count` of moves).
void UndoMoves(const std::vector<PathMove> &moves, size_t count, MoveFunction move = nullptr);

// A file copy of the mail storage move: 1 when the copy is whole and synced.
using CopyFunction = int (*)(const char *from, const char *to);

// The result of a mail storage move.
struct MailMoveResult {
  int32_t found = 0;                 // plain files in the old folder
  std::vector<std::string> copied;   // names copied into the new folder
  std::string failed;                // the name whose copy failed ("" when none)
};

// Copies every plain file of folder `from` into `to` (both end with '/'). 1 when every copy is
// whole; 0 after removing the copies made (the old folder untouched).
[[nodiscard]] int CopyMailFolder(const std::string &from, const std::string &to, MailMoveResult *r,
                                 CopyFunction copy = nullptr);
// Removes the copied originals from `from`, then `from` itself when it is empty.
void RemoveMovedOriginals(const std::string &from, const MailMoveResult &r);
