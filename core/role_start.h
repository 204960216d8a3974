// The main role's preparation of the working tree and start of the other roles, and the entry of
// every process. The tree helpers log what they skip and never stop the start.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The whole process: role from the command line, start, loop, end. The exit status.
int RunProcess(int argc, char **argv);
// Empties ./session/ and creates the folder tree (mode 0700; existing folders are kept).
void PrepareTree();
// The folders PrepareTree makes, each ending in '/': the server's own, which no page removes.
std::vector<std::string> ServerFolders();
// Renames every file of ./data/user/ to its lower-case name; a name whose lower-case form exists
// already is kept and logged.
void LowerCaseAccountFiles();
// Empties TEMPDIR recv/ and removes the files of TEMPDIR send/ not ending in ".idx". After a
// restart only files older than a connection child's lifetime go, so mail that children of the
// previous generation accepted is kept.
// A composed mail waiting in TEMPDIR send/ stays for the daily clean-up (RegisterKeptMailHandover).
void CleanSpoolFolders(int32_t restart, int64_t now);
// 1 when the TEMPDIR send/ file `name` ("<index>.pre" or ".eml") belongs to a composed mail, which
// the registered hook keeps or, with `handover`, hands over (once per index: `asked` remembers the
// answers); 0 otherwise.
[[nodiscard]] int KeptComposedMail(const char *name, int handover, std::map<int32_t, int> *asked);
// 1 when a spool file may go: keepIdx keeps ".idx" names (any case); after a restart only files
// last changed more than CHILD_LIFETIME seconds before now.
[[nodiscard]] int SpoolFileRemovable(const char *name, int keepIdx, int32_t restart, int64_t mtime, int64_t now);
// Creates "start.ing", starts FREE, waits until it has built its map, then starts the other roles.
void StartRoles();
// Loads the language pack named with LANGUAGE.
void LoadLanguagePackForRole();
