// The account list of the group tree pages (see group_user_list.h).
#include "group_user_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sockets.h"
#include "wrappers.h"

namespace {

// Stops at the first zero byte or at width, so an array filled to its last byte without a
// terminator is not read past its end.
std::string Field(const char *text, size_t width) { return std::string(text, strnlen(text, width)); }

bool Contains(const char *field, size_t width, const std::string &s) {
  return Field(field, width).find(s) != std::string::npos;
}

struct Key {
  size_t offset;
  size_t width;  // 4: an integer
};

// Only list type 2 has other keys than ID. Both codes of a pair give the same key: 5 and 6 both
// compare MyGroup.
Key KeyOf(int32_t code, int32_t listtype) {
  if (listtype != 2 || code <= 2) {
    return {offsetof(GROUPUSERLIST, ID), 32};
  }
  switch (code) {
    case 3:
    case 4:
      return {offsetof(GROUPUSERLIST, Name), 40};
    case 5:
    case 6:
      return {offsetof(GROUPUSERLIST, MyGroup), 64};
    case 7:
    case 8:
      return {offsetof(GROUPUSERLIST, RootGroup), 64};
    case 9:
    case 10:
      return {offsetof(GROUPUSERLIST, State), 4};
    case 11:
    case 12:
      // The key starts at the fourth byte of Domain; 3 + 61 = 64 keeps the comparison inside the
      // array.
      return {offsetof(GROUPUSERLIST, Domain) + 3, 61};
    case 13:
    case 14:
      return {offsetof(GROUPUSERLIST, BoardGroup), 4};
    default:
      return {offsetof(GROUPUSERLIST, ID), 32};
  }
}

}  // namespace

GroupSearch MakeGroupSearch(int32_t target, const char *text) {
  GroupSearch s;
  s.target = target;
  // Without a usable text the target is still stored, so readers must test active before target.
  if (target >= 1 && text != nullptr && text[0] != '\0') {
    s.active = true;
    s.text = text;
  }
  return s;
}

bool GroupRowMatches(const GROUPUSERLIST &row, const GroupSearch &s, const char *statetext) {
  // A row whose account could not be read passes, since its columns hold nothing to compare.
  if (!s.active || !row.HasData) {
    return true;
  }
  switch (s.target) {
    case 2:
      return Contains(row.Domain, sizeof row.Domain, s.text);
    case 3:
      return Contains(row.Name, sizeof row.Name, s.text);
    case 4:
      return Contains(row.MyGroup, sizeof row.MyGroup, s.text);
    case 5:
      return Contains(row.RootGroup, sizeof row.RootGroup, s.text);
    case 6:
      return std::string(statetext != nullptr ? statetext : "").find(s.text) != std::string::npos;
    case 7:
      // The text counts as a leading decimal number: "12x" selects group 12, and a text without
      // digits selects 0.
      return row.BoardGroup == static_cast<int32_t>(std::atol(s.text.c_str()));
    default:
      return true;
  }
}

void SortGroupRows(std::vector<GROUPUSERLIST> *rows, int32_t code, int32_t listtype) {
  const Key k = KeyOf(code, listtype);
  // Rows with equal keys keep their earlier order.
  std::stable_sort(rows->begin(), rows->end(), [&k](const GROUPUSERLIST &a, const GROUPUSERLIST &b) {
    const char *pa = reinterpret_cast<const char *>(&a) + k.offset;
    const char *pb = reinterpret_cast<const char *>(&b) + k.offset;
    if (k.width == 4) {
      int32_t x;
      int32_t y;
      std::memcpy(&x, pa, 4);
      std::memcpy(&y, pb, 4);
      return x > y;
    }
    // Bytes after a terminator count too, so equal texts tie only when their padding matches; the
    // scan zeroes each row for this.
    return std::memcmp(pa, pb, k.width) > 0;
  });
}

// mygt is read only when found is set, and rootgt only when rootfound is set as well.
void FillGroupCells(GROUPUSERLIST *row, int found, const char *mygt, const char *rootgt, int rootfound) {
  if (!found) {
    row->MyGroup[0] = '\0';
    row->RootGroup[0] = '\0';
    return;
  }
  safestrlcpy(row->MyGroup, mygt[0] != '\0' ? mygt : "/");
  safestrlcpy(row->RootGroup, rootfound && rootgt[0] != '\0' ? rootgt : "/");
}

void GroupAccountScan(int32_t listtype, const GroupSearch &s, GroupRowLoader load, void *ctx,
                      const char *(*statetext)(int32_t state), std::vector<GROUPUSERLIST> *rows) {
  FILESEARCH fs;
  if (!fs.FindFirst("./data/user/")) {
    return;
  }
  rows->reserve(100);
  do {
    const char *name = fs.FindFileName();
    // In this do-while, continue goes on to FindNext, so a skipped entry cannot stall the scan.
    if (name == nullptr || name[0] == '.' || fs.FindFileType() == 1) {
      continue;
    }
    // Target 1 needs only the file name, so it is tested before the account is loaded.
    if (s.active && s.target == 1 && std::strstr(name, s.text.c_str()) == nullptr) {
      continue;
    }
    GROUPUSERLIST row;
    std::memset(&row, 0, sizeof row);
    safestrlcpy(row.ID, name);
    if (listtype == 2 && load(ctx, row.ID, &row)) {
      row.HasData = 1;
      // statetext is called for each loaded row, even with no active search, so list type 2 needs
      // a valid function.
      if (!GroupRowMatches(row, s, statetext(row.State))) {
        continue;
      }
    }
    rows->push_back(row);
  } while (fs.FindNext());
}
