// UIDs of IMAP kept per account (see imap_uids.h).
#include "imap_uids.h"

#include <cstdio>
#include <map>
#include <utility>

#include "durable_files.h"
#include "le_bytes.h"
#include "wrappers.h"

namespace {

// Loads, extends and saves the UID numbering of an account, matching mails by the pair of mail
// index and receive time. ImapUpdateUidFile passes the old bytes through ImapUidMapFromBytes and
// ImapAssignUids, then writes only if ImapUidMapToBytes gives different bytes. Validity 0 is the
// shared sign for no usable map and makes the assignment start a new numbering.
uint32_t Get32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(GetLe32(reinterpret_cast<const uint8_t *>(b.data()) + at));
}

void Put32(std::string *b, uint32_t v) {
  uint8_t p[4];
  PutLe32(p, static_cast<int32_t>(v));
  b->append(reinterpret_cast<const char *>(p), sizeof p);
}

using MailKey = std::pair<int32_t, int32_t>;  // mail index, receive time

}  // namespace

ImapUidMap ImapUidMapFromBytes(const std::string &bytes) {
  ImapUidMap map;
  if (bytes.size() < IMAP_UID_HEAD_SIZE || Get32(bytes, 0) != IMAP_UID_FILE_MAGIC) {
    return ImapUidMap{};
  }
  const uint32_t count = Get32(bytes, 12);
  // The count is tested by dividing the real size, so no product can overflow, and before reserve,
  // so a wrong count cannot ask for huge memory.
  if ((bytes.size() - IMAP_UID_HEAD_SIZE) / IMAP_UID_ENTRY_SIZE != count ||
      (bytes.size() - IMAP_UID_HEAD_SIZE) % IMAP_UID_ENTRY_SIZE != 0) {
    return ImapUidMap{};
  }
  map.validity = Get32(bytes, 4);
  map.next = Get32(bytes, 8);
  map.entries.reserve(count);
  for (size_t at = IMAP_UID_HEAD_SIZE; at < bytes.size(); at += IMAP_UID_ENTRY_SIZE) {
    const ImapUidFileEntry e{static_cast<int32_t>(Get32(bytes, at)), static_cast<int32_t>(Get32(bytes, at + 4)),
                             Get32(bytes, at + 8)};
    // A UID at or above UIDNEXT would be handed out twice: the file is not to be trusted.
    if (e.uid == 0 || e.uid >= map.next) {
      return ImapUidMap{};
    }
    map.entries.push_back(e);
  }
  if (map.validity == 0) {
    return ImapUidMap{};
  }
  return map;
}

std::string ImapUidMapToBytes(const ImapUidMap &map) {
  std::string b;
  b.reserve(IMAP_UID_HEAD_SIZE + map.entries.size() * IMAP_UID_ENTRY_SIZE);
  Put32(&b, IMAP_UID_FILE_MAGIC);
  Put32(&b, map.validity);
  Put32(&b, map.next);
  Put32(&b, static_cast<uint32_t>(map.entries.size()));
  for (const ImapUidFileEntry &e : map.entries) {
    Put32(&b, static_cast<uint32_t>(e.fnsector));
    Put32(&b, static_cast<uint32_t>(e.recvTime));
    Put32(&b, e.uid);
  }
  return b;
}

ImapUidMap ImapAssignUids(const ImapUidMap &old, const SECTION800 *recs, int32_t count, uint32_t now) {
  ImapUidMap map;
  std::map<MailKey, uint32_t> kept;
  // Counts as if every record were new, in 64 bits so the sum cannot wrap: next 4294967290 with 10
  // records gives 4294967300, over the limit, and leads to a fresh numbering.
  const uint64_t needed = static_cast<uint64_t>(old.next) + static_cast<uint64_t>(count > 0 ? count : 0);
  if (old.validity != 0 && needed < UINT32_MAX) {
    map.validity = old.validity;
    map.next = old.next;
    for (const ImapUidFileEntry &e : old.entries) {
      kept.emplace(MailKey(e.fnsector, e.recvTime), e.uid);
    }
  } else {
    // A new numbering must not repeat the old UIDVALIDITY, or clients would keep stale UIDs.
    map.validity = now > old.validity ? now : old.validity + 1;
    // At the top of the range old.validity + 1 wraps to 0, which would mean no map.
    if (map.validity == 0) {
      map.validity = 1;
    }
    map.next = 1;
  }
  for (int32_t i = 0; i < count; i++) {
    const SECTION800 &r = recs[i];
    const auto found = kept.find(MailKey(r.fnsector, r.RecvTime));
    uint32_t uid = 0;
    if (found != kept.end()) {
      uid = found->second;
      kept.erase(found);  // a second record of the same mail gets a UID of its own
    } else {
      // With next at 5, two unknown mails get 5 and 6 and next ends at 7. Since next never goes
      // back under one validity, the UID of a removed mail is not given again.
      uid = map.next++;
    }
    map.entries.push_back(ImapUidFileEntry{r.fnsector, r.RecvTime, uid});
  }
  return map;
}

std::vector<uint32_t> ImapUidsOf(const ImapUidMap &map, const POP3LIST *list, int32_t n) {
  std::map<MailKey, uint32_t> uids;
  for (const ImapUidFileEntry &e : map.entries) {
    uids.emplace(MailKey(e.fnsector, e.recvTime), e.uid);
  }
  std::vector<uint32_t> out;
  for (int32_t i = 0; list != nullptr && i < n; i++) {
    const auto found = uids.find(MailKey(list[i].fnsector, list[i].RecvTime));
    // 0 can stand for not found because numbering starts at 1 and the parser refuses a stored 0.
    out.push_back(found != uids.end() ? found->second : 0);
  }
  return out;
}

int ImapUpdateUidFile(const char *id, const SECTION800 *recs, int32_t count, uint32_t now, ImapUidMap *out) {
  char path[256];
  const int n = std::snprintf(path, sizeof path, "./data/userd/%s/imapuid.dat", id);
  std::string bytes;
  if (n > 0 && static_cast<size_t>(n) < sizeof path && !ReadWholeFile(path, &bytes)) {
    // A failed read counts as an empty file, so every mail is numbered afresh.
    bytes.clear();
  }
  const ImapUidMap old = ImapUidMapFromBytes(bytes);
  *out = ImapAssignUids(old, recs, count, now);
  const std::string fresh = ImapUidMapToBytes(*out);
  // Entries are written in record order, so removed or reordered mails also show up as a
  // difference.
  if (fresh == bytes) {
    return 1;
  }
  return n > 0 && static_cast<size_t>(n) < sizeof path && WriteDurableFile(path, fresh.data(), fresh.size(), 1) ? 1 : 0;
}
