// Byte-for-byte file copies in 1,024-byte chunks, used by the account and board backups.
// Both paths are lower-cased in copies of their own (as safefopen does); the caller's text stays.
// The copies are of account and settings files: a target is always left readable by its owner only.
// Error contract: nothing is logged; 0 when the source cannot be opened, the target cannot be
// written or a read or write fails, else 1.
#pragma once

// Creates or truncates the target and copies into it (for files the system rewrites in place).
[[nodiscard]] int CopyFileInPlace(const char *from, const char *to);
// Copies into a temporary file beside the target and renames it over the target only when the
// whole copy succeeded, so a failed copy leaves an earlier target as it was.
[[nodiscard]] int CopyFileReplace(const char *from, const char *to);
