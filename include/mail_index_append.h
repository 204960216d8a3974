// Growing a mailbox index by one record without rewriting it: the record goes in place at
// 8 + AtomNum * 216 of ./data/userd/<id>/800.sec and is synced, and only then the head's AtomNum
// moves on (not synced: a head that a crash loses leaves a payload one record longer than the head
// says, which the loader rebuilds from the mirror, where the mail's own file was synced before).
// So every crash state is an index the loader takes as it is or rebuilds:
//   nothing written, or the record without the head   -> the old index, or a mismatch: rebuild;
//   a torn or unwritten record                        -> the head was not written yet: mismatch;
//   record and head                                    -> the new index.
// Only an account whose mirror can rebuild (800/800.max exists) is appended to; the others keep
// the whole rewrite. The caller holds the account's user lock.
//
// Error contract: nothing is logged; 1 on success, 0 on failure. A failed append cuts the file
// back to its old length, so the index on disk is the old one.
#pragma once

#include <cstdint>

#include "userdata.h"

// The head of section n of account id and the file's size; 1 when the file opened and held a head.
// The Fd form reads them from an open section file.
[[nodiscard]] int ReadSectionHeadFd(int fd, SECTIONHEAD *head, int64_t *filesize);
[[nodiscard]] int ReadSectionHead(const char *id, int n, SECTIONHEAD *head, int64_t *filesize);

// 1 when the account's mirror can rebuild its mailbox index (800/800.max exists).
bool MirrorCanRebuild(const char *id);

// Appends rec behind the `head.AtomNum` records of 800.sec (whose file must be exactly that long)
// and writes the head {AtomNum + 1, MaxAtomNum}.
[[nodiscard]] int AppendMailIndexRecord(const char *id, const SECTIONHEAD &head, const SECTION800 &rec);
