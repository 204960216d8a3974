// The sender lists of section 900 (see sender_lists.h).
#include "sender_lists.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The last byte of Email stays zero, so a stored entry is always terminated; the '*' of a pass
// entry counts toward this limit.
constexpr size_t kEntryChars = sizeof(SECTION900::Email) - 1;

bool IsPass(const SECTION900 &e) { return e.Email[0] == '*'; }

const char *Bare(const SECTION900 &e) { return IsPass(e) ? e.Email + 1 : e.Email; }

// Builds the whole text before clearing the field, then cuts what does not fit, so no bytes of a
// longer earlier entry remain behind the new one.
void SetEntry(SECTION900 *e, const char *text, int pass) {
  std::string v = pass ? std::string("*") + text : std::string(text);
  if (v.size() > kEntryChars) {
    v.resize(kEntryChars);
  }
  std::memset(e->Email, 0, sizeof e->Email);
  std::memcpy(e->Email, v.data(), v.size());
}

}  // namespace

// The array may move, so pointers and references into it from before the call are stale. With a
// count of 3, room for 5 is allocated, record 3 is returned and record 4 is the zeroed spare. A
// negative count is taken as 0; failed allocation aborts the process.
template <typename T>
T *AppendSectionRecord(T **array, int32_t *count) {
  const int32_t n = *count < 0 ? 0 : *count;
  // The loader leaves room for one record more than it holds; keep that room after appending.
  T *grown = static_cast<T *>(std::realloc(static_cast<void *>(*array), (static_cast<size_t>(n) + 2) * sizeof(T)));
  if (grown == nullptr) {
    std::abort();
  }
  std::memset(static_cast<void *>(&grown[n]), 0, 2 * sizeof(T));
  *array = grown;
  *count = n + 1;
  return &grown[n];
}

// The template's body is visible only here, so another record type needs its own line to link.
template SECTION200 *AppendSectionRecord(SECTION200 **, int32_t *);
template SECTION300 *AppendSectionRecord(SECTION300 **, int32_t *);
template SECTION500 *AppendSectionRecord(SECTION500 **, int32_t *);
template SECTION900 *AppendSectionRecord(SECTION900 **, int32_t *);

int32_t FindSenderEntry(const USERDATA &ud, const char *text, int pass) {
  for (int32_t i = 0; ud.section900 != nullptr && i < ud.section900head.AtomNum; ++i) {
    const SECTION900 &e = ud.section900[i];
    if (IsPass(e) == (pass != 0) && strcasecmp(Bare(e), text) == 0) {
      return i;
    }
  }
  return -1;
}

SenderListResult AddSenderEntry(USERDATA *ud, const char *text, int pass) {
  if (FindSenderEntry(*ud, text, pass) >= 0) {
    return SENDER_PRESENT;
  }
  // Looked up before the limit is checked: converting takes no new record, so it works in a full
  // table too.
  const int32_t other = FindSenderEntry(*ud, text, !pass);
  if (other >= 0) {
    SetEntry(&ud->section900[other], text, pass);
    return SENDER_CONVERTED;
  }
  SECTIONHEAD &h = ud->section900head;
  // A MaxAtomNum of 0 means no limit.
  if (h.MaxAtomNum != 0 && h.AtomNum >= h.MaxAtomNum) {
    return SENDER_FULL;
  }
  SetEntry(AppendSectionRecord(&ud->section900, &h.AtomNum), text, pass);
  return SENDER_ADDED;
}

// Closes the gaps in place: with marks 0,1,0,1 records 0 and 2 end up at 0 and 1, record 2 is
// zeroed and 2 is returned. Entries beyond the end of marks are kept.
int32_t RemoveSenderEntries(USERDATA *ud, const std::vector<char> &marks) {
  int32_t kept = 0;
  const int32_t n = ud->section900 != nullptr ? ud->section900head.AtomNum : 0;
  for (int32_t i = 0; i < n; ++i) {
    if (static_cast<size_t>(i) < marks.size() && marks[static_cast<size_t>(i)]) {
      continue;
    }
    ud->section900[kept++] = ud->section900[i];
  }
  if (n > kept) {
    std::memset(static_cast<void *>(&ud->section900[kept]), 0, sizeof(SECTION900));
  }
  ud->section900head.AtomNum = kept;
  return n - kept;
}

int32_t ConvertSenderEntries(USERDATA *ud, const std::vector<char> &marks, int pass) {
  int32_t done = 0;
  const int32_t n = ud->section900 != nullptr ? ud->section900head.AtomNum : 0;
  for (int32_t i = 0; i < n && static_cast<size_t>(i) < marks.size(); ++i) {
    SECTION900 &e = ud->section900[i];
    // Marked entries already of the wanted kind are left alone and not counted.
    if (marks[static_cast<size_t>(i)] && IsPass(e) != (pass != 0)) {
      const std::string bare = Bare(e);
      SetEntry(&e, bare.c_str(), pass);
      ++done;
    }
  }
  return done;
}
