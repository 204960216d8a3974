// The path jail of the web folders and of every file tree a request may name: one check for each
// full path that arrives from a request or a stored file, and one rule for each single name that
// is joined to a folder.
//   JailPath: '\' reads as '/'; a ".." step anywhere makes the path the fallback root (the way the
//     manager answers a climb out of the tree); then the path must begin, byte for byte, with one
//     of the roots, and every step after that root must be a name (no empty or "." step, no
//     control byte). At most JAIL_PATH_MAX bytes: a longer path is refused, never cut.
//   JailFolder: JailPath for a folder; the result ends in '/'.
//   IsStepName: one name of a folder entry: not empty, not "." or "..", no '/', '\', NUL or
//     control byte, at most JAIL_NAME_MAX bytes.
//   PathBelow: the older test of the download endpoints: strictly below one root, compared
//     without regard to case, no ".." step at all (no fallback).
// Error contract: pure functions over their arguments (NoLinkOnPath alone looks at the disk);
// nothing is logged or opened. 1 accepted (outputs filled), 0 refused (outputs untouched).
#pragma once

#include <cstddef>
#include <string>

constexpr size_t JAIL_PATH_MAX = 1023;
constexpr size_t JAIL_NAME_MAX = 255;  // a file name of the file systems' own limit

[[nodiscard]] int IsStepName(const char *name, size_t len);
[[nodiscard]] int IsStepName(const char *name);

// 1 when no step of path after its first rootlen bytes is a symbolic link (looked at with lstat:
// this one reads the disk).
[[nodiscard]] int NoLinkOnPath(const std::string &path, size_t rootlen);

// roots: count roots, each ending in '/'; fallback: the root a ".." step falls back to (it must be
// one of the roots). *clean receives the accepted path, *which (when not null) the index of the
// root it lies in.
[[nodiscard]] int JailPath(const char *path, const std::string *roots, size_t count, const std::string &fallback,
                           std::string *clean, size_t *which);
[[nodiscard]] int JailFolder(const char *path, const std::string *roots, size_t count, const std::string &fallback,
                             std::string *clean, size_t *which);

// 1 when path, read with '\' as '/', lies below root (compared without regard to case, since
// files are opened lower-cased) and has no empty, "." or ".." step after it; *clean receives the
// path with '/' only.
[[nodiscard]] int PathBelow(const std::string &path, const std::string &root, std::string *clean);
