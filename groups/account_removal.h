// Account state and deletion helpers shared by the console's and the mid console's account pages
// (the CGI methods WorkRootUserState, WorkRootUserDelete and RemoveAccount live in
// groups/account_removal.cpp).
//
// Every ID passes AccountIdAcceptable before any file of it is touched. The removal of an
// account's folders never leaves them: a symbolic link is removed as a link, never followed.
// Nothing here logs.
#pragma once

#include <cstdint>
#include <string>

// Account IDs are at most 31 characters: lock table, control datagrams and list rows hold 32 bytes.
constexpr size_t ACCOUNT_ID_MAX = 31;

// 1 when id is a plain account name: the path validator's ID rule and at most ACCOUNT_ID_MAX
// characters. A refusal of the validator is logged by it.
bool AccountIdAcceptable(const char *id);

// Tries of the account lock (once a second) before a state change or a deletion gives up; tests
// lower it to run without the wait.
extern int32_t g_account_lock_tries;

// Results of CGI::RemoveAccount.
enum AccountRemoval : int32_t {
  ACCOUNT_REMOVED = 1,
  ACCOUNT_LOCKED = 0,      // the lock was not granted: nothing was removed
  ACCOUNT_UNREADABLE = -1, // the account could not be loaded: nothing was removed
  ACCOUNT_REFUSED = -2,    // the ID is not acceptable: nothing was looked at
};

// The new name of a mail stack folder ("<base>/<id>/") at deletion: the final '/' replaced by
// '_', the registration time in local time as YYYYMMDDhhmmss ("00000000000000" when it cannot be
// converted) and '/'. An empty folder gives "".
std::string StackFolderRetired(const std::string &folder, int32_t registertime);

// Removes path whatever it is: a folder (not a link) is emptied recursively and removed, anything
// else (a link included) is unlinked. Missing paths are passed over.
void RemoveWholeTree(const std::string &path);
// Removes the plain entries directly inside folder (sub-folders stay), then the folder.
void RemoveFlatFolder(const std::string &path);
