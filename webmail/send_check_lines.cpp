// The status marks of the receiver lines and the parser of one line (see send_check_lines.h).
#include "send_check_lines.h"

#include <cstdlib>
#include <cstring>

namespace {

// Korean texts in EUC-KR.
#define KO_NEW "\xbd\xc5\xb1\xd4\xb9\xdf\xbc\xdb\xb4\xeb\xb1\xe2"
#define KO_RETRY "\xc0\xe7\xb9\xdf\xbc\xdb\xb4\xeb\xb1\xe2"
#define KO_SUCCESS "\xb9\xdf\xbc\xdb\xbc\xba\xb0\xf8"
#define KO_FAIL "\xb9\xdf\xbc\xdb\xbd\xc7\xc6\xd0"
#define KO_READ "\xbc\xf6\xbd\xc5\xc8\xae\xc0\xce"
#define KO_CANCEL "\xb9\xdf\xbc\xdb\xc3\xeb\xbc\xd2"
#define KO_UNKNOWN "\xbb\xf3\xc5\xc2\xbf\xc0\xb7\xf9"

// Lookup goes by the mark character, which is unique here, so row order is free. In the fail rows
// the selector is the fail class plus one: class 1 goes with SEL_DNS (2), class 7 with SEL_POL
// (8). Marks '-' and '#' share class 2 and differ only in their remark.
const SendCheckMark kMarks[] = {
    {'?', 1, 0, "newletteroff.gif", KO_NEW, "New", "", "", SEL_NEW},
    {'>', 6, 0, "icon_ingmail.gif", KO_RETRY, "Retry", "", "", SEL_NEW},
    {'*', 2, 0, "sendmail.gif", KO_SUCCESS, "Success", "", "", SEL_OLD},
    {'.', 3, 1, "warnmail.gif", KO_FAIL, "Fail", "DNS \xc0\xc0\xb4\xe4 \xb9\xae\xc1\xa6", "DNS problem", SEL_DNS},
    {'-', 3, 2, "warnmail.gif", KO_FAIL, "Fail", "\xc1\xa2\xbc\xd3 \xb9\xae\xc1\xa6", "Connection problem", SEL_NET},
    {'#', 3, 2, "warnmail.gif", KO_FAIL, "Fail", "\xc5\xeb\xbd\xc5 \xb9\xae\xc1\xa6", "Communication problem", SEL_NET},
    {'~', 3, 3, "warnmail.gif", KO_FAIL, "Fail", "\xb9\xdf\xbc\xdb\xbc\xad\xb9\xf6 IP \xb0\xc5\xba\xce", "IP block",
     SEL_SITE},
    {'$', 3, 3, "warnmail.gif", KO_FAIL, "Fail",
     "\xb9\xdf\xbc\xdb\xbc\xad\xb9\xf6 \xb4\xeb\xc7\xa5\xb5\xb5\xb8\xde\xc0\xce \xb0\xc5\xba\xce", "Domain deny", SEL_SITE},
    {'&', 3, 4, "warnmail.gif", KO_FAIL, "Fail", "\xb9\xdf\xbc\xdb\xc0\xda \xb0\xc5\xba\xce", "Sender deny", SEL_SEND},
    {'+', 3, 5, "warnmail.gif", KO_FAIL, "Fail", "\xbd\xba\xc6\xd4\xb0\xc5\xba\xce / \xc0\xcf\xbd\xc3\xbf\xc0\xb7\xf9",
     "Spam deny / Temporary error", SEL_SPAM},
    {':', 3, 6, "warnmail.gif", KO_FAIL, "Fail", "\xbc\xf6\xbd\xc5\xc0\xda \xc0\xcc\xbb\xf3", "Receiver problem", SEL_RECV},
    {'=', 3, 7, "warnmail.gif", KO_FAIL, "Fail", "\xc0\xda\xc3\xbc \xb9\xdf\xbc\xdb\xc1\xa4\xc3\xa5\xbf\xa1 \xc0\xc7\xc7\xd4",
     "Sending policy", SEL_POL},
    {'!', 4, 0, "okmail.gif", KO_READ, "Check", "", "", SEL_OLD},
    {'/', 5, 0, "cancelmail.gif", KO_CANCEL, "Cancel", "", "", SEL_NEW},
};
// Its category 0 lies outside 1..6, so SendCheckCategoryIcon gives no icon for it although the row
// itself names one.
const SendCheckMark kUnknown = {0, 0, 0, "sendmail.gif", KO_UNKNOWN, "Unknown", "", "", SEL_OLD};

// Indexed by category number, not by the row order of kMarks: retry is 6 and so comes last. Each
// entry has to match the icon of that category's rows above.
const char *const kCategoryIcons[] = {"", "newletteroff.gif", "sendmail.gif", "warnmail.gif",
                                      "okmail.gif", "cancelmail.gif", "icon_ingmail.gif"};
// Indexed by SendCheckSelector. The assertion below checks only the count, so a reordered enum
// needs the same reordering here.
const char *const kSelectorNames[] = {"selold", "selnew", "seldns", "selnet", "selsite",
                                      "selsend", "selspam", "selrecv", "selpol"};
static_assert(sizeof kSelectorNames / sizeof kSelectorNames[0] == SEL_COUNT, "one name per selector");

}  // namespace

// The result refers to a static table row, so callers may keep the reference.
const SendCheckMark &SendCheckMarkOf(char c) {
  for (const SendCheckMark &m : kMarks) {
    if (m.mark == c) {
      return m;
    }
  }
  return kUnknown;
}

// The bound 6 is written out, so a new category needs it raised along with the icon array.
const char *SendCheckCategoryIcon(int32_t category) {
  return category >= 1 && category <= 6 ? kCategoryIcons[category] : "";
}

const char *SendCheckSelectorName(int32_t selector) {
  return selector >= 0 && selector < SEL_COUNT ? kSelectorNames[selector] : "";
}

void ParseReceiverLine(const char *line, ReceiverLine *out) {
  *out = ReceiverLine();
  if (line == nullptr || line[0] == '\0') {
    return;
  }
  out->mark = line[0];
  const char *p = line + 1;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  // The digit field is the text after the last blank: a name may hold blanks of its own.
  const char *blank = std::strrchr(p, ' ');
  if (blank == nullptr) {
    // No blank: no receiver field and neither time nor index.
    return;
  }
  const char *digits = blank + 1;
  const size_t run = std::strspn(digits, "0123456789");
  // The digits must reach the end of the line; "12x" or a trailing blank leaves hasnumber false.
  if (run == 0 || digits[run] != '\0') {
    // Not a digit field: the receiver is the whole rest.
    out->field.assign(p);
  } else {
    out->field.assign(p, static_cast<size_t>(blank - p));
    out->hasnumber = true;
    // Longer runs are dropped before conversion. Ten digits fit 64 bits but can exceed 31, hence
    // the next check; hasnumber stays true even when the value becomes 0.
    out->number = run > 10 ? 0 : std::strtoll(digits, nullptr, 10);
    if (out->number > 0x7fffffff) {
      out->number = 0;
    }
  }
  const size_t open = out->field.find('(');
  if (open == std::string::npos) {
    out->address = out->field;
    return;
  }
  out->address = out->field.substr(0, open);
  out->name = out->field.substr(open);
  const size_t close = out->field.find(')', open + 1);
  // The first ')' ends the text; without one it runs to the end of the field.
  out->bare = out->field.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  if (out->bare.size() > 127) {
    out->bare.resize(127);
  }
}

int32_t CutCopySuffix(std::string *address) {
  const size_t n = address->size();
  // The length test comes first because n is unsigned and n - 3 would wrap on a shorter address.
  if (n < 3 || (*address)[n - 3] != '_') {
    return -1;
  }
  const char a = (*address)[n - 2];
  const char b = (*address)[n - 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') {
    return -1;
  }
  address->resize(n - 3);
  return (a - '0') * 10 + (b - '0');
}
