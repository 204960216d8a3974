// The group store: a numbered tree of address groups of accounts, one file data/<gid>.grp of
// GROUPSTRUCT records per group (include/group_records.h). Group 0 is the root ("root"); other
// groups are numbered by their creation time; -1 is no group and is refused by every operation but
// SRDeleteGroup. No lock guards a file: every record is read and written as one 36-byte unit.
//   SRInsert       one record into the first free slot, else at the end; creates the file
//   SRGetName      the first name record's name (out holds 32 bytes; unchanged on 0)
//   SRChange       overwrites the first record of the record's type
//   SRDelete       frees every record of that type whose first len data bytes match
//   SRCreateGroup  a name record (cut to 31); gid, or -1 when not inserted
//   SRAddGroup / SRRenameGroup / SRDeleteGroup / SRAddUser / SRDeleteUser
//   NewGroupNumber the number for a new group: now, or the next free one, its file made exclusively
//   ReadGroupRecords all whole records of a group's file
// Results 1 done, 0 not (nothing logged: a failed write leaves the file as it was up to the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "group_records.h"

[[nodiscard]] int SRInsert(int32_t gid, const GROUPSTRUCT &rec);
[[nodiscard]] int SRGetName(int32_t gid, char *name);
[[nodiscard]] int SRChange(int32_t gid, const GROUPSTRUCT &rec);
[[nodiscard]] int SRDelete(int32_t gid, const GROUPSTRUCT &rec, int32_t len);
int32_t SRCreateGroup(int32_t gid, const char *name);
[[nodiscard]] int SRAddGroup(int32_t gid, int32_t child);
[[nodiscard]] int SRRenameGroup(int32_t gid, const char *name);
int SRDeleteGroup(int32_t gid);
[[nodiscard]] int SRDeleteUser(int32_t gid, const char *id);
[[nodiscard]] int SRAddUser(int32_t gid, const char *id, const char *name);

// A free group number from now on whose file did not exist and is now created empty (O_EXCL), so
// two groups made in one second never share a file; -1 when none could be made.
int32_t NewGroupNumber(int64_t now);
// 1 and the records when the file could be opened (a missing file gives 0).
[[nodiscard]] int ReadGroupRecords(int32_t gid, std::vector<GROUPSTRUCT> *out);
// Frees record index of gid when it still is the child link to child (the printer's clean-up of a
// link to a group whose file has gone).
[[nodiscard]] int SRFreeChildLink(int32_t gid, size_t index, int32_t child);
// "data/<gid>.grp"
void GroupFilePath(int32_t gid, char out[32]);
