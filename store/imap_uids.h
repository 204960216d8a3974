// The UIDs of IMAP (store/imap_uids.cpp): each mail of an account keeps the UID it was first given,
// new mails get ascending ones in mailbox order, oldest first, and the assignment survives the
// session in the account's UID file (include/imap_uid_file.h).
// Error contract: the pure functions cannot fail (bytes that do not parse give an empty map);
// ImapUpdateUidFile gives 0 when the file could not be written, the UIDs being valid all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imap_uid_file.h"
#include "pop3data.h"
#include "userdata.h"

struct ImapUidMap {
  uint32_t validity = 0;  // 0: none yet
  uint32_t next = 1;
  std::vector<ImapUidFileEntry> entries;
};

// The file's bytes as a map; an empty map (validity 0) for bytes that are not a whole UID file.
[[nodiscard]] ImapUidMap ImapUidMapFromBytes(const std::string &bytes);
[[nodiscard]] std::string ImapUidMapToBytes(const ImapUidMap &map);

// The map of the mailbox records recs[0..count) in their order: a mail found in `old` by its index
// and receive time keeps its UID, every other one gets the next. Without an old map, or when the
// UIDs would run out, every mail is numbered afresh from 1 under a new UIDVALIDITY taken from now
// (above the old one).
[[nodiscard]] ImapUidMap ImapAssignUids(const ImapUidMap &old, const SECTION800 *recs, int32_t count, uint32_t now);

// The UID of each maildrop entry list[0..n) (found by mail index and receive time), 0 for one the
// map does not hold.
[[nodiscard]] std::vector<uint32_t> ImapUidsOf(const ImapUidMap &map, const POP3LIST *list, int32_t n);

// Reads the account's UID file, assigns (ImapAssignUids) and writes the file back when it changed.
// The caller holds the user lock. *out is the map in force; 0 when writing failed.
[[nodiscard]] int ImapUpdateUidFile(const char *id, const SECTION800 *recs, int32_t count, uint32_t now,
                                    ImapUidMap *out);
