// The pure rules of the endpoints outside the login: stored-copy head walk, link records and
// download places (see public_endpoints.h).
#include "public_endpoints.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "path_check.h"
#include "server_secret.h"
#include "text_utils.h"

// Parses request fields, stored-copy heads and link records, and answers with verdicts; the caller
// reads the bytes and writes back what changed. SplitLines is the common base: it keeps each
// line's offset beside its text, so FindCopyRecipient can report where a match lies and
// ConsumeLinkRecord can replace one line inside the caller's bytes. Path and name questions go on
// to PathBelow and IsSafePathName. The functions keep no state between calls, so a result depends
// on the arguments alone.
const uint8_t kReadBeaconGif[READ_BEACON_GIF_SIZE] = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x01, 0x00, 0x01,
                                                      0x00, 0x88, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                                      0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                                      0x00, 0x40, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

namespace {

struct Line {
  size_t start;      // offset in the bytes
  size_t len;        // text length without CR and LF
  std::string text;  // the text
};

// Empty lines stay in the result because FindCopyRecipient uses them as section borders, while a
// final newline adds no extra line. "a\r\n\r\nb" gives starts 0, 3, 5 and lengths 1, 0, 1; empty
// input gives no lines.
std::vector<Line> SplitLines(const std::string &bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    const size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) {
      end = bytes.size();
    }
    size_t len = end - at;
    while (len > 0 && bytes[at + len - 1] == '\r') {
      --len;
    }
    lines.push_back({at, len, bytes.substr(at, len)});
    at = next;
  }
  return lines;
}

bool EqualNoCase(const std::string &a, const char *b) {
  return b != nullptr && a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

bool EndsWithNoCase(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The text of a line read as a number (leading blanks allowed, stops at the first non-digit).
int64_t LeadingNumber(const std::string &text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Compares one recipient line with rm; 1 with the address and its NN (-1 none) on a match.
int RecipientMatches(const std::string &text, const char *rm, int32_t idx, std::string *address) {
  const size_t open = text.find('(');
  if (text.size() < 2 || open == std::string::npos || open < 2) {
    return 0;
  }
  std::string rest = text.substr(1, open - 1);
  int32_t nn = -1;
  const size_t n = rest.size();
  if (n >= 3 && rest[n - 3] == '_' && std::isdigit(static_cast<unsigned char>(rest[n - 2])) &&
      std::isdigit(static_cast<unsigned char>(rest[n - 1]))) {
    nn = (rest[n - 2] - '0') * 10 + (rest[n - 1] - '0');
    rest.erase(n - 3);
  }
  // A line without a number keeps nn at -1, so it fails whenever the caller asks for an index from
  // 0 to 99.
  if (idx >= 0 && idx <= 99 && nn != idx) {
    return 0;
  }
  const bool check = EndsWithNoCase(rest, ".c");
  if (!EqualNoCase(rest, rm) && !(check && EqualNoCase(rest.substr(0, rest.size() - 2), rm))) {
    return 0;
  }
  *address = rest;
  return 1;
}

}  // namespace

int FindCopyRecipient(const std::string &head, int64_t rt, const char *sm, const char *rm, int32_t idx,
                      CopyRecipient *out) {
  *out = CopyRecipient();
  const std::vector<Line> lines = SplitLines(head);
  if (lines.size() < 2 || lines[0].text.empty() || LeadingNumber(lines[0].text) != rt) {
    return -1;
  }
  const std::string sender = lines[1].text.substr(0, lines[1].text.find(','));
  if (sm == nullptr || !EqualNoCase(sender, sm)) {
    return -1;
  }
  // Skips the rest of the first section. With no empty line, i ends at lines.size(), the ++i below
  // passes it and the result is 0.
  size_t i = 2;
  while (i < lines.size() && !lines[i].text.empty()) {
    ++i;
  }
  int found = 0;
  for (++i; i < lines.size() && !lines[i].text.empty(); ++i) {
    const Line &line = lines[i];
    if (line.text[0] == '[') {
      // Position 5 holds the relay mark and the subject starts at 6: "[1234MHello" sets relay and
      // gives "Hello". A later trailer line replaces the subject, but relay stays 1 once set.
      out->relay = line.text.size() > 5 && line.text[5] == 'M' ? 1 : out->relay;
      out->subject = line.text.size() > 6 ? line.text.substr(6, COPY_SUBJECT_MAX) : std::string();
      continue;
    }
    std::string address;
    // The walk goes on after a match, since trailer lines may follow the recipient; found keeps
    // the first match from being overwritten.
    if (!found && rm != nullptr && RecipientMatches(line.text, rm, idx, &address)) {
      found = 1;
      out->line_start = line.start;
      out->line_len = line.len;
      out->status = line.text[0];
      out->address = address;
    }
  }
  return found;
}

int ParseRequestNumber(const char *text, int64_t *value) {
  if (text == nullptr) {
    return 0;
  }
  const char *p = text[0] == '-' ? text + 1 : text;
  const size_t digits = std::strspn(p, "0123456789");
  // At most ten digits keeps strtoll far from overflow; the range check below still refuses
  // ten-digit values such as 2147483648. *value is written only on success.
  if (digits == 0 || digits > 10 || p[digits] != '\0') {
    return 0;
  }
  const int64_t v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX || v < INT32_MIN) {
    return 0;
  }
  *value = v;
  return 1;
}

namespace {

// Exactly one address, as GetEmail finds it, with nothing around it.
bool IsOneAddress(const char *text) {
  // The limit of 127 lets the text and its terminator fit in copy, so the comparison below never
  // sees a shortened address.
  if (text == nullptr || text[0] == '\0' || std::strlen(text) > 127) {
    return false;
  }
  char copy[128];
  std::snprintf(copy, sizeof copy, "%s", text);
  const char *found = GetEmail(copy);
  // found == copy rules out text before the address, and strcmp rules out text after it.
  return found == copy && std::strcmp(found, text) == 0 && IsSafePathName(text, PATHNAME_ADDRESS) != 0;
}

// A link key's form: LINK_KEY_DIGITS lower-case hexadecimal digits (whether it holds is the
// endpoint's check).
bool IsLinkKeyForm(const char *k) {
  return k != nullptr && std::strlen(k) == LINK_KEY_DIGITS && std::strspn(k, "0123456789abcdef") == LINK_KEY_DIGITS;
}

}  // namespace

int RefusalLinkValid(const char *rn, const char *fn, const char *rt, const char *dn, const char *sm, const char *idx,
                     const char *k) {
  int64_t index = 0;
  int64_t time = 0;
  int64_t nn = 0;
  if (rn == nullptr || !IsSafePathName(rn, PATHNAME_ID) || !ParseRequestNumber(fn, &index) || index < 0 ||
      !ParseRequestNumber(rt, &time) || time <= 0 || !IsOneAddress(dn) || !IsOneAddress(sm) || !IsLinkKeyForm(k)) {
    return 0;
  }
  return idx == nullptr || (ParseRequestNumber(idx, &nn) && nn >= 0 && nn <= 99) ? 1 : 0;
}

int ConsumeLinkRecord(std::string *bytes, const char *rm, int64_t rt, int64_t now, std::string *path) {
  const std::vector<Line> lines = SplitLines(*bytes);
  if (lines.empty() || lines[0].text.empty() || rm == nullptr) {
    return 0;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string &text = lines[i].text;
    const size_t blank = text.find(' ');
    if (blank == std::string::npos || !EqualNoCase(text.substr(0, blank), rm)) {
      continue;
    }
    char *end = nullptr;
    const long long validity = std::strtoll(text.c_str() + blank + 1, &end, 10);
    // Reading resumes where validity ended; a missing count reads as 0 and is refused below.
    const long long left = std::strtoll(end, nullptr, 10);
    // The end is exclusive: with rt 1000 and validity 600, 1599 passes and 1600 is refused. The
    // first line with the address decides, so a later duplicate is not tried.
    if (now >= rt + validity || left <= 0 || left > INT32_MAX || validity > INT32_MAX) {
      return 0;
    }
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s %03lld %03lld", text.substr(0, blank).c_str(), validity,
                                left - 1);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
      return 0;
    }
    bytes->replace(lines[i].start, lines[i].len, line);
    *path = lines[0].text;
    return 1;
  }
  return 0;
}

int LinkRecordExpired(const char *name, const std::string &bytes, int64_t now) {
  const size_t digits = name != nullptr ? std::strspn(name, "0123456789") : 0;
  if (digits == 0 || digits > 10 || name[digits] != '_') {
    return 1;
  }
  const int64_t created = std::strtoll(name, nullptr, 10);
  int64_t validity = 0;
  const std::vector<Line> lines = SplitLines(bytes);
  // The first recipient line speaks for the whole record. Without a validity there, it stays 0 and
  // the record expires at its creation time.
  if (lines.size() >= 2) {
    const size_t blank = lines[1].text.find(' ');
    if (blank != std::string::npos) {
      validity = std::strtoll(lines[1].text.c_str() + blank + 1, nullptr, 10);
    }
  }
  return created + validity <= now ? 1 : 0;
}

int LinkFileRemovable(const std::string &path, const std::string &root, std::string *clean) {
  std::string p;
  if (!PathBelow(path, root, &p)) {
    return 0;
  }
  for (char &c : p) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Only the last path component is tested, so a marker in a folder name does not count;
  // lower-casing first makes the test ignore case.
  const std::string name = p.substr(p.rfind('/') + 1);
  if (name.find("_atc_") == std::string::npos && name.find("_wfa_") == std::string::npos) {
    return 0;
  }
  *clean = p;
  return 1;
}

int IsWebImageName(const char *name) {
  if (name == nullptr) {
    return 0;
  }
  const std::string s = name;
  for (const char *ext : {".bmp", ".gif", ".jpg", ".jpeg", ".png"}) {
    if (EndsWithNoCase(s, ext)) {
      return 1;
    }
  }
  return 0;
}
