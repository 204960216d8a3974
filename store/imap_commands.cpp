// Command lines, folders, message sets and header scans of the IMAP engine (see imap_commands.h).
#include "imap_commands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "defs.h"
#include "text_utils.h"

// The three pointers in *out point into line itself, so the buffer must be writable and must
// outlive them.
void ImapSplitLine(char *line, ImapCommandLine *out) {
  out->tag = line;
  out->command = NextToken(line);
  out->rest = nullptr;
  if (out->command == nullptr) {
    // No command: point at the tag's terminator, an empty text.
    out->command = line + std::strlen(line);
    return;
  }
  out->rest = NextToken(out->command);
}

namespace {

// A quoted string whose opening quote is at *p; *p ends after its closing quote. The escapes are
// \" and \\ alone (RFC 3501 quoted-specials).
bool TakeQuoted(const char **p, std::string *out) {
  // On a refusal *p stays where it was, but *out may already hold the text read up to the fault.
  out->clear();
  for (const char *q = *p + 1;; q++) {
    if (*q == '\0' || *q == '\r' || *q == '\n') {
      return false;
    }
    if (*q == '"') {
      *p = q + 1;
      return true;
    }
    // The backslash is skipped and the byte after it is appended unseen, so an escaped quote does
    // not end the string: "a\"b" gives a"b. Reading q[1] stays within the text, since at worst it
    // is the terminator.
    if (*q == '\\') {
      if (q[1] != '"' && q[1] != '\\') {
        return false;
      }
      q++;
    }
    *out += *q;
  }
}

// The length of a literal from the digits between '{' and '}'; -1 when they are none or not all
// digits. A length beyond 32 bits counts as INT64_MAX.
constexpr int64_t kBeyond32Bits = 0xFFFFFFFFLL;
int64_t LiteralLength(const char *digits, size_t len) {
  if (len == 0) {
    return -1;
  }
  int64_t n = 0;
  for (size_t i = 0; i < len; i++) {
    if (digits[i] < '0' || digits[i] > '9') {
      return -1;
    }
    // Once n passes 32 bits it stops growing, so a long run of digits cannot overflow it; the
    // digits left are still checked. 4294967295 is returned as it is, 4294967296 becomes INT64_MAX
    // and fails the callers' size limits.
    n = n > kBeyond32Bits ? n : n * 10 + (digits[i] - '0');
  }
  return n > kBeyond32Bits ? INT64_MAX : n;
}

}  // namespace

// *rest moves only on success; on 0 it is unchanged, while *out may hold part of a string. An
// empty quoted string or a {0} literal is a valid argument: 1 with an empty *out.
int ImapNextAString(char **rest, std::string *out) {
  out->clear();
  char *p = *rest;
  if (p == nullptr || *p == '\0') {
    return 0;
  }
  if (*p == '"') {
    const char *q = p;
    if (!TakeQuoted(&q, out)) {
      return 0;
    }
    p += q - p;
  } else if (*p == '{') {
    char *close = std::strchr(p, '}');
    // With no '}' n is -1, and the test below then stops before it uses close. The order of that
    // test also keeps the reads of close[1] and close[2] from passing the terminator. For "{3}",
    // CR LF, "abc next" n is 3, *out becomes "abc" and *rest ends at "next".
    const int64_t n = close != nullptr ? LiteralLength(p + 1, static_cast<size_t>(close - p - 1)) : -1;
    // A NUL inside ends the text early, so a literal holding one runs short: CHAR8 has none.
    if (n < 0 || n > IMAP_LINE_MAX || close[1] != '\r' || close[2] != '\n' ||
        strnlen(close + 3, static_cast<size_t>(n)) < static_cast<size_t>(n)) {
      return 0;
    }
    out->assign(close + 3, static_cast<size_t>(n));
    p = close + 3 + n;
  } else {
    const size_t len = std::strcspn(p, " \r\n");
    out->assign(p, len);
    p += len;
  }
  // An atom comes here too when it stopped at a CR or LF: a line end outside a literal is refused.
  if (*p != '\0' && *p != ' ') {
    return 0;  // text glued to a quoted string or literal
  }
  while (*p == ' ') {
    p++;
  }
  *rest = *p != '\0' ? p : nullptr;
  return 1;
}

int32_t ImapAddLine(std::string *command, const char *line, int32_t *literal) {
  *literal = 0;
  const size_t len = std::strlen(line);
  // Checked before the append, so a line that is too long leaves *command as it was. The later
  // refusal comes after the line and its CR LF were added.
  if (command->size() + len > static_cast<size_t>(IMAP_LINE_MAX)) {
    return IMAP_COMMAND_TOO_LONG;
  }
  command->append(line, len);
  const char *open =
      len > 2 && line[len - 1] == '}' ? static_cast<const char *>(memrchr(line, '{', len)) : nullptr;
  // The digits lie between the last '{' and the final '}'. For "A1 LOGIN {5}" len is 12 and the
  // brace is at 9, which leaves 12 - 1 - 9 - 1 = 1 digit. Braces around anything but digits, such
  // as "{5+}", give -1 and the line counts as a whole command.
  const int64_t n = open != nullptr ? LiteralLength(open + 1, static_cast<size_t>(line + len - 1 - open - 1)) : -1;
  if (n < 0) {
    return IMAP_COMMAND_WHOLE;
  }
  // ImapNextAString looks for this CR LF between the '}' and the literal's bytes.
  command->append("\r\n");
  // The size test comes first so the subtraction cannot go below zero. The literal is compared
  // with the room left instead of being added to the size, because n may be INT64_MAX and the sum
  // would overflow.
  if (command->size() > static_cast<size_t>(IMAP_LINE_MAX) ||
      n > IMAP_LINE_MAX - static_cast<int64_t>(command->size())) {
    return IMAP_COMMAND_TOO_LONG;
  }
  *literal = static_cast<int32_t>(n);
  return IMAP_COMMAND_LITERAL;
}

// Reads no further than len bytes, so the text need not be terminated.
std::string ImapTagOf(const char *text, size_t len) {
  size_t n = 0;
  while (n < len && text[n] != ' ' && text[n] != '\0' && text[n] != '\r' && text[n] != '\n') {
    n++;
  }
  return n > 0 ? std::string(text, n) : std::string("*");
}

char *ImapNextArg(char **rest) {
  char *arg = *rest;
  if (arg == nullptr || arg[0] == '\0') {
    *rest = nullptr;
    return nullptr;
  }
  *rest = NextToken(arg);
  return CatchString(arg);
}

int32_t ImapFolderByName(const char *name) {
  if (name == nullptr) {
    return IMAP_FOLDER_NONE;
  }
  if (strcasecmp(name, "Inbox") == 0) {
    return IMAP_FOLDER_INBOX;
  }
  if (strcasecmp(name, "Outbox") == 0) {
    return IMAP_FOLDER_OUTBOX;
  }
  return IMAP_FOLDER_NONE;
}

int ImapInFolder(int32_t readMail, int32_t folder) {
  // The two value lists share no number, so a mail lies in at most one folder; a value in neither
  // list lies in none. ImapFolderView numbers the mails by this answer, so a change here shifts
  // the mail numbers clients see.
  const bool received = readMail == 0 || readMail == 1 || readMail == 3 || readMail == 6;
  const bool sent = readMail == 2 || readMail == 4 || readMail == 5;
  return (folder == IMAP_FOLDER_INBOX && received) || (folder == IMAP_FOLDER_OUTBOX && sent) ? 1 : 0;
}

int ImapRecent(int32_t readMail, int32_t folder) { return folder == IMAP_FOLDER_INBOX && readMail == 0 ? 1 : 0; }

namespace {

// One end of a message set element: '*' is star; else a number of 1 to 2^32-1; -1 for anything
// else.
int64_t SetNumber(const char *text, size_t len, int64_t star, bool *isStar) {
  if (len == 1 && text[0] == '*') {
    *isStar = true;
    // Returned without the range check below: star is 0 for an empty folder, and '*' must still
    // parse there although a written 0 is refused.
    return star;
  }
  // The largest value allowed, 4294967295, has ten digits; this limit also keeps v far from
  // overflowing.
  if (len == 0 || len > 10) {
    return -1;
  }
  int64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    v = v * 10 + (text[i] - '0');
  }
  return v >= 1 && v <= UINT32_MAX ? v : -1;
}

}  // namespace

// With star 9, "2,4:*" gives the ranges 2..2 and 4..9, the second marked as star. On 0 *out may
// hold the elements before the bad one.
int ImapParseSequenceSet(const char *text, int64_t star, std::vector<ImapSetRange> *out) {
  out->clear();
  if (text == nullptr || text[0] == '\0') {
    return 0;
  }
  for (const char *at = text;;) {
    const size_t len = std::strcspn(at, ",");
    // The first colon splits the element; in "1:2:3" the second end is "2:3", which SetNumber
    // refuses.
    const char *colon = static_cast<const char *>(std::memchr(at, ':', len));
    bool isStar = false;
    const int64_t a = SetNumber(at, colon != nullptr ? static_cast<size_t>(colon - at) : len, star, &isStar);
    const int64_t b =
        colon != nullptr ? SetNumber(colon + 1, len - static_cast<size_t>(colon - at) - 1, star, &isStar) : a;
    if (a < 0 || b < 0) {
      return 0;
    }
    // Sorting the ends makes "7:3" the range 3..7. It also lets "12:*" with star 9 become 9..12,
    // which still matches the highest mail.
    out->push_back(ImapSetRange{std::min(a, b), std::max(a, b), isStar});
    if (at[len] == '\0') {
      return 1;
    }
    // After a trailing comma the next element is empty, so SetNumber refuses it and the loop ends.
    at += len + 1;
  }
}

bool ImapInSet(const std::vector<ImapSetRange> &set, int64_t n) {
  for (const ImapSetRange &r : set) {
    if (n >= r.lo && n <= r.hi) {
      return true;
    }
  }
  return false;
}

namespace {

// A cursor over the item list of FETCH or STATUS.
struct ItemCursor {
  // Must point into terminated text. Some callers step with *p++ while checking, so after a
  // refusal p may stand past the terminator and must not be read again.
  const char *p;
  void Blanks() {
    while (*p == ' ') {
      p++;
    }
  }
  // An atom of letters, digits and '.', upper-cased; empty when none starts here.
  std::string Word() {
    std::string w;
    // '-' and '_' are taken as well, so "UID-X" is one unknown name and not UID with something
    // after it.
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-' || *p == '_') {
      w += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    }
    return w;
  }
  // A header field name: an atom or a quoted string (with \\ and \" escapes).
  bool AString(std::string *out) {
    out->clear();
    if (*p == '"') {
      return TakeQuoted(&p, out) && !out->empty();
    }
    while (*p != '\0' && *p != ' ' && *p != '(' && *p != ')' && *p != '"' && *p != '[' && *p != ']') {
      *out += *p++;
    }
    return !out->empty();
  }
  bool Number(uint32_t *out) {
    uint64_t v = 0;
    const char *from = p;
    // The loop stops as soon as v passes 32 bits, before it could wrap; the return then refuses
    // the number.
    while (*p >= '0' && *p <= '9' && v <= UINT32_MAX) {
      v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    *out = static_cast<uint32_t>(v);
    return p != from && v <= UINT32_MAX;
  }
};

// The section of BODY[...] after its '['; the cursor ends after the ']'.
bool ParseSection(ItemCursor &c, ImapFetchItem *item) {
  const std::string name = c.Word();
  // An empty name means "[]", but any other character Word cannot read also leads here; the check
  // for ']' at the end refuses those.
  if (name.empty()) {
    item->section = IMAP_SECTION_WHOLE;
  } else if (name == "HEADER") {
    item->section = IMAP_SECTION_HEADER;
  } else if (name == "TEXT") {
    item->section = IMAP_SECTION_TEXT;
  } else if (name == "HEADER.FIELDS" || name == "HEADER.FIELDS.NOT") {
    item->section = name == "HEADER.FIELDS" ? IMAP_SECTION_FIELDS : IMAP_SECTION_FIELDS_NOT;
    if (*c.p++ != ' ' || *c.p++ != '(') {
      return false;
    }
    std::string field;
    // An unclosed list ends too: at the terminator AString finds no name and gives false.
    for (c.Blanks(); *c.p != ')'; c.Blanks()) {
      if (!c.AString(&field)) {
        return false;
      }
      item->fields.push_back(field);
    }
    c.p++;
    if (item->fields.empty()) {
      return false;
    }
  } else {
    return false;  // MIME part numbers are not built
  }
  return *c.p++ == ']';
}

bool ParseItem(ItemCursor &c, std::vector<ImapFetchItem> *out) {
  static const struct {
    const char *name;
    int32_t att;
  } kPlain[] = {{"UID", IMAP_ATT_UID},
                {"FLAGS", IMAP_ATT_FLAGS},
                {"INTERNALDATE", IMAP_ATT_INTERNALDATE},
                {"RFC822.SIZE", IMAP_ATT_RFC822_SIZE},
                {"RFC822", IMAP_ATT_RFC822},
                {"RFC822.HEADER", IMAP_ATT_RFC822_HEADER},
                {"RFC822.TEXT", IMAP_ATT_RFC822_TEXT}};
  const std::string name = c.Word();
  ImapFetchItem item;
  // BODY and BODY.PEEK become the same item, as a fetch sets no flag here. BODY without '['
  // matches nothing further down and is refused.
  if ((name == "BODY" || name == "BODY.PEEK") && *c.p == '[') {
    c.p++;
    item.att = IMAP_ATT_BODY;
    if (!ParseSection(c, &item)) {
      return false;
    }
    if (*c.p == '<') {
      c.p++;
      item.partial = true;
      // "<0.100>" gives start 0 and count 100. The tests run left to right and stop at the first
      // failure, so nothing is read after the text has ended.
      if (!c.Number(&item.start) || *c.p++ != '.' || !c.Number(&item.count) || item.count == 0 || *c.p++ != '>') {
        return false;
      }
    }
    out->push_back(item);
    return true;
  }
  for (const auto &k : kPlain) {
    if (name == k.name) {
      item.att = k.att;
      out->push_back(item);
      return true;
    }
  }
  if (name == "FAST") {
    for (int32_t att : {IMAP_ATT_FLAGS, IMAP_ATT_INTERNALDATE, IMAP_ATT_RFC822_SIZE}) {
      item.att = att;
      out->push_back(item);
    }
    return true;
  }
  return false;
}

// Without this check after an item, "(BODY[]UID)" would pass as two items.
bool ItemEnds(char ch) { return ch == ' ' || ch == ')' || ch == '\0'; }

}  // namespace

int ImapParseFetchItems(const char *text, std::vector<ImapFetchItem> *out) {
  out->clear();
  if (text == nullptr) {
    return 0;
  }
  ItemCursor c{text};
  c.Blanks();
  const bool list = *c.p == '(';
  if (list) {
    c.p++;
    for (c.Blanks(); *c.p != ')'; c.Blanks()) {
      if (!ParseItem(c, out) || !ItemEnds(*c.p)) {
        return 0;
      }
    }
    c.p++;
  } else if (!ParseItem(c, out)) {
    return 0;
  }
  c.Blanks();
  // Text left over is refused, so "FLAGS UID" without parentheses gives 0, as does "()". *out may
  // hold items even when the result is 0.
  return *c.p == '\0' && !out->empty() ? 1 : 0;
}

namespace {

// A header field name as a response writes it: as the client wrote it, quoted when it is no atom.
std::string FieldName(const std::string &name) {
  for (char ch : name) {
    const unsigned char u = static_cast<unsigned char>(ch);
    // The control byte test comes before strchr, which would otherwise find a NUL at the end of
    // its list.
    if (u <= ' ' || u >= 0x7F || std::strchr("(){%*\"\\]", ch) != nullptr) {
      std::string q = "\"";
      for (char x : name) {
        if (x == '"' || x == '\\') {
          q += '\\';
        }
        q += x;
      }
      return q + "\"";
    }
  }
  return name;
}

}  // namespace

std::string ImapFetchItemName(const ImapFetchItem &item) {
  // Indexed by the ImapFetchAtt value, so the order must follow the enum from IMAP_ATT_UID to
  // IMAP_ATT_RFC822_TEXT.
  static const char *const kNames[] = {"UID",    "FLAGS",         "INTERNALDATE", "RFC822.SIZE",
                                       "RFC822", "RFC822.HEADER", "RFC822.TEXT"};
  if (item.att != IMAP_ATT_BODY) {
    return kNames[item.att];
  }
  // BODY.PEEK[HEADER.FIELDS (From Date)]<0.50> comes out as BODY[HEADER.FIELDS (From Date)]<0>.
  std::string name = "BODY[";
  if (item.section == IMAP_SECTION_HEADER) {
    name += "HEADER";
  } else if (item.section == IMAP_SECTION_TEXT) {
    name += "TEXT";
  } else if (item.section == IMAP_SECTION_FIELDS || item.section == IMAP_SECTION_FIELDS_NOT) {
    name += item.section == IMAP_SECTION_FIELDS ? "HEADER.FIELDS (" : "HEADER.FIELDS.NOT (";
    for (size_t i = 0; i < item.fields.size(); i++) {
      name += (i > 0 ? " " : "") + FieldName(item.fields[i]);
    }
    name += ")";
  }
  name += "]";
  if (item.partial) {
    name += "<" + std::to_string(item.start) + ">";
  }
  return name;
}

// The order is that of ImapStatusItem: ImapParseStatusItems stores the index found here as the
// item's value.
const char *const kImapStatusNames[] = {"MESSAGES", "RECENT", "UIDNEXT", "UIDVALIDITY", "UNSEEN"};

int ImapParseStatusItems(const char *text, std::vector<int32_t> *out) {
  out->clear();
  if (text == nullptr) {
    return 0;
  }
  ItemCursor c{text};
  c.Blanks();
  if (*c.p++ != '(') {
    return 0;
  }
  for (c.Blanks(); *c.p != ')'; c.Blanks()) {
    const std::string name = c.Word();
    size_t k = 0;
    while (k < sizeof kImapStatusNames / sizeof kImapStatusNames[0] && name != kImapStatusNames[k]) {
      k++;
    }
    // A missing ')' ends here too, since the empty word at the terminator matches no name.
    if (k == sizeof kImapStatusNames / sizeof kImapStatusNames[0] || !ItemEnds(*c.p)) {
      return 0;
    }
    out->push_back(static_cast<int32_t>(k));
  }
  c.p++;
  c.Blanks();
  return *c.p == '\0' && !out->empty() ? 1 : 0;
}

int ImapSplitPlain(const std::string &decoded, std::string *authz, std::string *authc, std::string *password) {
  // Exactly two NULs are required; with any other number the outputs stay untouched. NUL "bob" NUL
  // "pw" has them at 0 and 4, giving an empty authz, "bob" and "pw".
  const size_t first = decoded.find('\0');
  const size_t second = first == std::string::npos ? std::string::npos : decoded.find('\0', first + 1);
  if (second == std::string::npos || decoded.find('\0', second + 1) != std::string::npos) {
    return 0;
  }
  *authz = decoded.substr(0, first);
  *authc = decoded.substr(first + 1, second - first - 1);
  *password = decoded.substr(second + 1);
  return authc->empty() ? 0 : 1;
}

bool ImapPlainIdentityAllowed(const std::string &authz, const std::string &authc) {
  return authz.empty() || strcasecmp(authz.c_str(), authc.c_str()) == 0;
}

// pos, end and lineStart carry over between calls, so an empty line split across two pieces is
// still found. Once end is set, later calls do nothing.
void ImapHeaderScan::Feed(const char *data, size_t len) {
  for (size_t i = 0; i < len && end < 0; i++) {
    pos++;
    const char c = data[i];
    if (c == '\n') {
      if (lineStart) {
        end = pos;
      }
      // A CR leaves lineStart alone, so CR LF on its own counts as an empty line. "A: b", CR LF,
      // CR LF sets end to 8.
      lineStart = true;
    } else if (c != '\r') {
      lineStart = false;
    }
  }
}

std::string ImapHeaderFieldLines(const char *header, size_t len, const std::vector<std::string> &names, bool exclude) {
  std::string out;
  bool keep = false;  // whether the field the current line belongs to goes out
  size_t at = 0;
  while (at < len) {
    const char *nl = static_cast<const char *>(std::memchr(header + at, '\n', len - at));
    const size_t end = nl != nullptr ? static_cast<size_t>(nl - header) + 1 : len;
    const char *line = header + at;
    const size_t n = end - at;
    at = end;
    size_t content = n;
    while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r')) {
      content--;
    }
    if (content == 0) {
      break;  // the empty line that ends the header
    }
    // A line that begins with a blank or tab continues the field above and keeps its keep value;
    // one before any field is dropped.
    if (line[0] != ' ' && line[0] != '\t') {
      const char *colon = static_cast<const char *>(std::memchr(line, ':', content));
      bool named = false;
      if (colon != nullptr) {
        size_t nameLen = static_cast<size_t>(colon - line);
        // Blanks between the name and the colon do not count: "Subject : x" matches Subject.
        while (nameLen > 0 && (line[nameLen - 1] == ' ' || line[nameLen - 1] == '\t')) {
          nameLen--;
        }
        for (size_t k = 0; k < names.size() && !named; k++) {
          // The equal length is tested first, so a name that is a mere prefix does not match and
          // the compare stays inside the line.
          named = names[k].size() == nameLen && strncasecmp(line, names[k].data(), nameLen) == 0;
        }
      }
      // A line without a colon goes out in neither mode, nor do its continuation lines.
      keep = colon != nullptr && named != exclude;
    }
    if (keep) {
      out.append(line, content);
      out += "\r\n";
    }
  }
  // Added even when no field matched, so the result is then just CR LF.
  out += "\r\n";
  return out;
}
