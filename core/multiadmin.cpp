// The administrator address list ./data/multiadmin.dat: the addresses from which the
// administrator's session is also accepted. At most MULTIADMIN_ENTRIES entries of at most 63
// characters, one list-file line each with CR LF.
//   MultiAdminAdd / MultiAdminRemove: the list rules, pure.
//   EditMultiAdmin: reads the file, applies a rule and rewrites the file whole.
// Result 1 done, 0 refused (list full, already listed, nothing to delete) or failed (the file
// could not be written; the list stays as it was); a refusal names its language-pack text, which
// the console shows (CGI::WorkRootMultiAdmin) and the SMTP command KADM does not.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "multiadmin.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr const char *kMultiAdminFile = "./data/multiadmin.dat";

// Rewrites the list through a temporary file in the same folder; 0 when any step failed.
int SaveMultiAdmin(const std::vector<std::string> &entries) {
  std::string bytes;
  for (const auto &e : entries) {
    bytes += e + "\r\n";
  }
  const std::string temp = std::string(kMultiAdminFile) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return 0;
  }
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || rename(temp.c_str(), kMultiAdminFile) != 0) {
    unlink(temp.c_str());
    return 0;
  }
  return 1;
}

}  // namespace

std::vector<std::string> ReadMultiAdmin() {
  std::vector<std::string> entries;
  char path[64];
  safestrlcpy(path, kMultiAdminFile);
  FILE *f = safefopen(path, "rb");
  if (f == nullptr) {
    return entries;
  }
  char line[256];
  while (static_cast<int32_t>(entries.size()) < MULTIADMIN_ENTRIES && GetLineFromCFG(f, line, sizeof line) != nullptr) {
    entries.emplace_back(std::string(line).substr(0, MULTIADMIN_ENTRY_MAX));
  }
  safefclose(f);
  return entries;
}

int MultiAdminAdd(std::vector<std::string> *entries, const char *ip) {
  if (ip == nullptr || static_cast<int32_t>(entries->size()) >= MULTIADMIN_ENTRIES) {
    return 0;
  }
  const std::string add = std::string(ip).substr(0, MULTIADMIN_ENTRY_MAX);
  for (const auto &e : *entries) {
    if (e == ip) {
      return 0;
    }
  }
  entries->push_back(add);
  // Ascending byte order over zero-filled slots: plain byte comparison of the texts.
  std::sort(entries->begin(), entries->end(), [](const std::string &a, const std::string &b) {
    return std::memcmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()) + 1) < 0;
  });
  return 1;
}

int MultiAdminRemove(std::vector<std::string> *entries, int32_t num) {
  if (entries->empty()) {
    return 0;
  }
  if (num >= 0 && num < static_cast<int32_t>(entries->size())) {
    entries->erase(entries->begin() + num);
  }
  return 1;
}

int EditMultiAdmin(const char *ip, long num, int32_t *refusal) {
  *refusal = 0;
  std::vector<std::string> entries = ReadMultiAdmin();
  if (ip == nullptr && num >= 0) {
    const std::vector<std::string> before = entries;
    if (!MultiAdminRemove(&entries, static_cast<int32_t>(num))) {
      *refusal = 343;
      return 0;
    }
    if (entries != before) {
      return SaveMultiAdmin(entries);
    }
    return 1;
  }
  if (ip != nullptr && num < 0) {
    if (!MultiAdminAdd(&entries, ip)) {
      *refusal = static_cast<int32_t>(entries.size()) >= MULTIADMIN_ENTRIES ? 341 : 342;
      return 0;
    }
    return SaveMultiAdmin(entries);
  }
  return 1;
}
