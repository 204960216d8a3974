// Which mails and list entries a request names (see mail_selection.h).
#include "mail_selection.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <unordered_set>

#include "cgi.h"
#include "wrappers.h"

namespace {

// A sign and at least one digit, and nothing else.
int IsNumberText(const char *s) {
  // The sign is optional but does not count as a digit: "12" and "-3" pass, while "", "-" and
  // "12a" fail.
  if (*s == '-' || *s == '+') {
    ++s;
  }
  if (!std::isdigit(static_cast<unsigned char>(*s))) {
    return 0;
  }
  while (std::isdigit(static_cast<unsigned char>(*s))) {
    ++s;
  }
  return *s == '\0';
}

}  // namespace

std::vector<int32_t> CheckedNumbers(CGI *cgi, const char *prefix) {
  std::vector<int32_t> out;
  const size_t plen = std::strlen(prefix);
  // Only even slots are asked for, and the first null name ends the list.
  for (int32_t slot = 0;; slot += 2) {
    const char *name = cgi->searchN(slot);
    if (name == nullptr) {
      break;
    }
    // The prefix must match before name + plen is looked at, which keeps that pointer inside the
    // name. With "Check", the field "check12" gives 12 and "CheckAll" is passed over.
    if (strncasecmp(name, prefix, plen) == 0 && IsNumberText(name + plen)) {
      out.push_back(ClampedDecimal(name + plen));
    }
  }
  return out;
}

std::vector<char> CheckedMarks(CGI *cgi, const char *prefix, int32_t count) {
  // A negative count gives an empty vector instead of a huge size after the cast.
  std::vector<char> marks(count > 0 ? static_cast<size_t>(count) : 0, 0);
  for (int32_t n : CheckedNumbers(cgi, prefix)) {
    // The numbers come from the request, so those outside the marks are dropped before they index
    // the vector.
    if (n >= 0 && n < count) {
      marks[static_cast<size_t>(n)] = 1;
    }
  }
  return marks;
}

std::vector<int32_t> SelectedMails(CGI *cgi, int all) {
  std::vector<int32_t> out;
  const USERDATA &ud = cgi->userdata;
  const int32_t n = ud.section800 != nullptr ? ud.section800head.AtomNum : 0;
  int32_t index = 0;
  // An "index" field wins over the check boxes even when it matches no record; the result is then
  // empty.
  if (FieldNumber(cgi, "index", &index)) {
    for (int32_t i = 0; i < n; ++i) {
      if (ud.section800[i].fnsector == index) {
        out.push_back(i);
        if (!all) {
          break;
        }
      }
    }
    return out;
  }
  const std::vector<int32_t> checked = CheckedNumbers(cgi, "Check");
  // The set makes a box named twice count once, and walking the index below gives index order
  // rather than request order.
  const std::unordered_set<int32_t> named(checked.begin(), checked.end());
  for (int32_t i = 0; i < n && !named.empty(); ++i) {
    if (named.count(ud.section800[i].fnsector) != 0) {
      out.push_back(i);
    }
  }
  return out;
}

int FieldNumber(CGI *cgi, const char *name, int32_t *value) {
  const char *v = cgi->search(name);
  // An absent field leaves *value untouched, so a default set by the caller survives, such as the
  // -1 in ProcessPopEdit.
  if (v == nullptr) {
    return 0;
  }
  *value = ClampedDecimal(v);
  return 1;
}
