// Growing a mailbox index by one record without rewriting it: the record goes in place at
// 8 + AtomNum * 216 of ./data/userd/<id>/800.sec, then the head's AtomNum moves on. Neither is
// synced here: the caller holds the account's user lock for the writes only and syncs the file
// after releasing it, before it acknowledges the mail, so deliveries to one account do not wait
// on each other's syncs. The mail's own mirror file is synced before the append, so every state
// a crash can leave is an index the loader takes as it is or rebuilds from the mirror:
//   nothing written                                         -> the old index;
//   the record or the head without the other, a torn record -> a mismatch: rebuilt;
//   head and size without the record's bytes (zeros; a file system without a journal may
//   write a file's size before its data)                    -> an unwritten record: rebuilt;
//   record and head                                         -> the new index.
// Only an account whose mirror can rebuild (800/800.max exists) is appended to; the others keep
// the whole rewrite.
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
