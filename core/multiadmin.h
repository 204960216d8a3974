// The administrator address list ./data/multiadmin.dat (core/multiadmin.cpp), edited by the
// console's CGI::WorkRootMultiAdmin and by the SMTP command KADM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "defs.h"

// The first MULTIADMIN_ENTRIES list lines of the file (empty when it is missing).
std::vector<std::string> ReadMultiAdmin();
// Adds ip and sorts in ascending byte order: 1, or 0 when the list is full or holds ip exactly.
[[nodiscard]] int MultiAdminAdd(std::vector<std::string> *entries, const char *ip);
// Takes entry num out (a position outside the list changes nothing): 1, or 0 for an empty list.
[[nodiscard]] int MultiAdminRemove(std::vector<std::string> *entries, int32_t num);
// Adds ip (num < 0) or removes entry num (ip null) and rewrites the file: 1 done or nothing to do;
// 0 refused or not written. *refusal is the language-pack text that tells a refusal (0 otherwise).
[[nodiscard]] int EditMultiAdmin(const char *ip, long num, int32_t *refusal);
