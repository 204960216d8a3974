// What the mid console's units share (see mid_admin.h).
#include "mid_admin.h"

#include <strings.h>

#include <cstring>

#include "cgi.h"
#include "config.h"
#include "process.h"
#include "rootsession.h"

namespace {

struct MidText {
  const char *en;
  const char *ko;
};

// Built from the same mid_texts.def as MidTextId, so each id indexes its own row.
const MidText kMidTexts[] = {
#define MID_TEXT(id, en, ko) {en, ko},
#include "mid_texts.def"
#undef MID_TEXT
};

}  // namespace

const char *MT(MidTextId id) { return SPECLANGUAGE ? kMidTexts[id].en : kMidTexts[id].ko; }

// Callers cut the last character to get a form's action, so the '?' must stay last.
std::string MidLink(const CGI *cgi) {
  return std::string("/") + PGNAME + std::string(cgi->sessionauth, strnlen(cgi->sessionauth, sizeof cgi->sessionauth)) +
         "?";
}

// A null id is refused before strcasecmp can read it; the mailbox name matches in any letter case.
bool MidMayManage(const char *id, int32_t boardgroup, int32_t group) {
  return boardgroup == group && id != nullptr && strcasecmp(id, rootsession.EMAILID) != 0;
}

std::string FillText(const char *text, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 'd' || p[1] == 's')) {
      // A marker with no value left prints nothing: "%s: %d" with only "a" gives "a: ".
      if (next != values.end()) {
        out += *next++;
      }
      ++p;
      continue;
    }
    out.push_back(*p);
  }
  return out;
}
