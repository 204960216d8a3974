// The IMAP UID file of an account, ./data/userd/<id>/imapuid.dat: the UIDs the IMAP server gave the
// account's mails, so that they stay the same from one session to the next and a new mail always
// gets a higher one than every mail before it (mail indexes are reused, so they cannot serve).
// A head, then one entry per mail of the mailbox index in its order; little-endian, field by
// field (store/imap_uids.cpp reads and writes it). Written whole (temporary file, sync, rename)
// under the user lock by an IMAP login; a file that is missing or damaged is made anew under a
// new UIDVALIDITY.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t IMAP_UID_FILE_MAGIC = 0x3155494BU;  // "KIU1"

struct ImapUidFileHead {
  uint32_t magic;
  uint32_t validity;  // UIDVALIDITY of both folders
  uint32_t next;      // UIDNEXT: the UID the next new mail gets
  uint32_t count;     // entries that follow
};

struct ImapUidFileEntry {
  int32_t fnsector;  // the mail index
  int32_t recvTime;  // with the index, names one mail even when the index is reused
  uint32_t uid;
};

constexpr size_t IMAP_UID_HEAD_SIZE = 16;
constexpr size_t IMAP_UID_ENTRY_SIZE = 12;
static_assert(sizeof(ImapUidFileHead) == IMAP_UID_HEAD_SIZE, "ImapUidFileHead is 16 bytes");
static_assert(sizeof(ImapUidFileEntry) == IMAP_UID_ENTRY_SIZE, "ImapUidFileEntry is 12 bytes");
static_assert(offsetof(ImapUidFileEntry, uid) == 8, "the UID follows the mail's index and time");
