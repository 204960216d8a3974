// The path jail and the single-name rule (core/path_jail.h).
#include "path_jail.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// Decides whether a path stays inside given root folders and hands back a form with '/' only.
// JailPath replaces a climbing path by the fallback, finds the root by prefix and has
// StepsAreNames put each remaining piece through IsStepName; JailFolder builds on its result.
// PathBelow makes its own walk with no fallback. NoLinkOnPath complements these text checks by
// asking the disk about each step.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Every step of p from `at` on is a name; the last may be empty (a folder path ending in '/').
bool StepsAreNames(const std::string &p, size_t at) {
  while (at < p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) {
      end = p.size();
    }
    if (!IsStepName(p.c_str() + at, end - at)) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

bool HasClimb(const std::string &p) {
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) {
      end = p.size();
    }
    // Only a whole step of two dots counts: "a/../b" and "a/.." climb, "a..b" and "..." do not.
    if (end - at == 2 && p.compare(at, 2, "..") == 0) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

int IsStepName(const char *name, size_t len) {
  if (name == nullptr || len == 0 || len > JAIL_NAME_MAX) {
    return 0;
  }
  if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
    return 0;
  }
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || IsControl(c)) {
      return 0;
    }
  }
  return 1;
}

int IsStepName(const char *name) { return name != nullptr ? IsStepName(name, std::strlen(name)) : 0; }

int JailPath(const char *path, const std::string *roots, size_t count, const std::string &fallback,
             std::string *clean, size_t *which) {
  if (path == nullptr || roots == nullptr) {
    return 0;
  }
  const size_t len = std::strlen(path);
  if (len == 0 || len > JAIL_PATH_MAX) {
    return 0;
  }
  std::string p(path, len);
  // This must come before HasClimb, which splits at '/' alone and would miss the climb in
  // "a\..\b".
  for (char &c : p) {
    c = c == '\\' ? '/' : c;
  }
  if (HasClimb(p)) {
    p = fallback;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string &r = roots[i];
    // The closing '/' keeps root "/web/" from matching "/website/x". The first root that matches
    // decides: a bad step after it refuses the path without trying later roots.
    if (r.empty() || r.back() != '/' || p.compare(0, r.size(), r) != 0) {
      continue;
    }
    if (!StepsAreNames(p, r.size())) {
      return 0;
    }
    *clean = p;
    if (which != nullptr) {
      *which = i;
    }
    return 1;
  }
  return 0;
}

int JailFolder(const char *path, const std::string *roots, size_t count, const std::string &fallback,
               std::string *clean, size_t *which) {
  std::string p;
  if (!JailPath(path, roots, count, fallback, &p, which)) {
    return 0;
  }
  if (p.back() != '/') {
    // Room is needed for the added '/': 1022 bytes still fit, 1023 without a closing '/' are
    // refused.
    if (p.size() + 1 > JAIL_PATH_MAX) {
      return 0;
    }
    p += '/';
  }
  *clean = p;
  return 1;
}

int PathBelow(const std::string &path, const std::string &root, std::string *clean) {
  std::string p = path;
  for (char &c : p) {
    c = c == '\\' ? '/' : c;
  }
  if (root.empty() || p.size() <= root.size() || strncasecmp(p.c_str(), root.c_str(), root.size()) != 0) {
    return 0;
  }
  size_t at = root.size();
  // With <=, a path ending in '/' yields a last empty step and is refused, unlike in
  // StepsAreNames.
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) {
      end = p.size();
    }
    const std::string step = p.substr(at, end - at);
    if (step.empty() || step == "." || step == "..") {
      return 0;
    }
    at = end + 1;
  }
  if (clean != nullptr) {
    *clean = p;
  }
  return 1;
}

int NoLinkOnPath(const std::string &path, size_t rootlen) {
  size_t at = rootlen;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) {
      end = path.size();
    }
    struct stat st {};
    // lstat reports the link itself, where stat would follow it. With rootlen 5, "/web/a/b" is
    // tested as "/web/a", then "/web/a/b"; a step that lstat cannot find does not count as a link.
    if (lstat(path.substr(0, end).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return 0;
    }
    at = end + 1;
  }
  return 1;
}
