// Shared text routines (see text_utils.h for the contract).
#include "text_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "mailbox_list.h"
#include "path_check.h"
#include "wrappers.h"

namespace {

// The characters that safefilename keeps.
bool FileNameChar(char c) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and fail
  // the last comparison. '/' is not in the set, so a filtered name cannot add a folder level.
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == ' ' || c == '-' ||
         c == '_' || c == '.' || c == '(' || c == ')' || u >= 0x80;
}

// Cuts the trailing characters of s that appear in set.
void CutTrailing(char *s, const char *set) {
  size_t n = std::strlen(s);
  // n comes from strlen, so the byte tested is not the terminator, which strchr would find in any
  // set.
  while (n > 0 && std::strchr(set, s[n - 1]) != nullptr) {
    s[--n] = '\0';
  }
}

// Up to max bytes of one line into buf (not terminated): CR dropped, LF ends it and is not
// stored. Whether any byte was read, the LF included.
bool ReadBareLine(FILE *f, char *buf, int32_t max, int32_t *stored) {
  int32_t n = 0;
  bool any = false;
  // A dropped CR does not count towards max. A line of exactly max bytes leaves its LF unread:
  // with max 3, "abc" comes first and the next call reads just the LF, giving an empty line that
  // still counts as read.
  while (n < max) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      break;
    }
    any = true;
    if (c == '\n') {
      break;
    }
    if (c != '\r') {
      buf[n++] = static_cast<char>(c);
    }
  }
  *stored = n;
  return any;
}

// Up to max bytes into buf (not terminated), through the first LF; the count stored.
int32_t ReadThroughLF(FILE *f, char *buf, int32_t max) {
  int32_t n = 0;
  while (n < max) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      break;
    }
    buf[n++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  return n;
}

}  // namespace

// ---- list files and line readers ----

char *GetLineFromCFG(FILE *f, char *buf, int32_t size) {
  // With size 1 there would be room for the terminator alone and no entry could ever be returned.
  if (f == nullptr || buf == nullptr || size <= 1) {
    return nullptr;
  }
  while (safefgets(buf, size, f) != nullptr) {
    const char c = buf[0];
    // The first byte is judged before trimming, so an indented entry counts as a comment. An empty
    // line still begins with its CR or LF here, passes this test and is dropped once trimming
    // leaves nothing.
    if (c == ';' || c == '#' || c == ' ' || c == '\t' || c == '\0') {
      continue;
    }
    CutTrailing(buf, " \t\r\n");
    if (buf[0] != '\0') {
      return buf;
    }
  }
  return nullptr;
}

int ReadLineFromFile(FILE *f, char *buf, int32_t size) {
  // The buffer is emptied before the other arguments are checked, so a null f still leaves a valid
  // empty string.
  if (buf != nullptr && size > 0) {
    buf[0] = '\0';
  }
  if (f == nullptr || buf == nullptr || size <= 0) {
    return 0;
  }
  int32_t n = 0;
  const bool any = ReadBareLine(f, buf, size - 1, &n);
  buf[n] = '\0';
  // Trimming does not change the result: a line of blanks gives "" and 1, so callers must tell the
  // end of the file by the result and not by an empty buffer.
  CutTrailing(buf, " \t");
  return any ? 1 : 0;
}

int32_t ReadLineFromFileCRLF(FILE *f, char *buf, int32_t size) {
  if (buf != nullptr && size > 0) {
    buf[0] = '\0';
  }
  // Size 1 is refused because no byte could be stored, and the 0 returned would look like the end
  // of the file anyway.
  if (f == nullptr || buf == nullptr || size <= 1) {
    return 0;
  }
  const int32_t n = ReadThroughLF(f, buf, size - 1);
  buf[n] = '\0';
  return n;
}

int ReadLineFromStdin(char *buf, int32_t size) {
  if (buf == nullptr || size <= 0) {
    return 0;
  }
  int32_t n = 0;
  const bool any = ReadBareLine(stdin, buf, size - 1, &n);
  buf[n] = '\0';
  return any ? 1 : 0;
}

int32_t ReadLineFromStdinCRLF(char *buf, int32_t size) {
  if (buf == nullptr || size <= 0) {
    return 0;
  }
  // The whole buffer may be filled and nothing is terminated, so the count is the caller's sole
  // guide to where the data ends.
  return ReadThroughLF(stdin, buf, size);
}

// ---- text ----

std::string HexOfBytes(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string TrimmedText(const char *text, size_t len) {
  // strnlen stops at len, so text need not be terminated within that range; a null text takes the
  // length 0 and gives an empty result.
  const std::string t(text, text != nullptr ? strnlen(text, len) : 0);
  const size_t b = t.find_first_not_of(" \t");
  const size_t e = t.find_last_not_of(" \t");
  // When there is nothing but blanks both positions are npos, so this case is decided before the
  // subtraction. For " ab " b is 1 and e is 2, which makes substr(1, 2).
  return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

std::string WithLineEndsOf(const std::string &posted, const std::string &original) {
  if (original.find('\n') == std::string::npos) {
    return posted;
  }
  // Line n keeps the end line n of the file had; lines beyond take the end most lines had.
  std::vector<bool> ends;
  size_t crlfs = 0;
  for (size_t i = original.find('\n'); i != std::string::npos; i = original.find('\n', i + 1)) {
    // One entry per LF of the original, true for CR LF. The i > 0 test keeps an LF at the very
    // start from looking at the byte before the text.
    ends.push_back(i > 0 && original[i - 1] == '\r');
    crlfs += ends.back() ? 1 : 0;
  }
  // A tie counts as CR LF: one such line of two gives 1 * 2 >= 2.
  const bool most = crlfs * 2 >= ends.size();
  std::string out;
  out.reserve(posted.size() + posted.size() / 16);
  size_t line = 0;
  for (const char c : posted) {
    // Every posted CR goes, and one is put back below where the line needs it. With the original
    // "a\r\nb\n", the posted "x\r\ny\r\nz\r\n" becomes "x\r\ny\nz\r\n": the first two lines follow
    // their entries and the third follows the tie rule above.
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      if (line < ends.size() ? ends[line] : most) {
        out.push_back('\r');
      }
      ++line;
    }
    out.push_back(c);
  }
  return out;
}

char *delr(char *s) {
  if (s == nullptr) {
    return nullptr;
  }
  // The write position never passes the read position, so the text can be compacted in its own
  // buffer.
  char *w = s;
  for (const char *r = s; *r; ++r) {
    if (*r != '\r') {
      *w++ = *r;
    }
  }
  *w = '\0';
  return s;
}

char *convsafe(const char *text, int mode, char *out, int32_t size) {
  if (out == nullptr || size <= 0) {
    return out;
  }
  if (text == nullptr) {
    out[0] = '\0';
    return out;
  }
  // The longest piece written in one step is 6 bytes ("&nbsp;", "&quot;"), and a step starts only
  // while o is below size - 6. With size 20 the last step starts at 13 at the latest and ends at
  // 19, leaving the final byte for the terminator. A longer replacement would need a larger margin
  // here. A size of 6 or less gives an empty text.
  const size_t stop = size > 6 ? static_cast<size_t>(size - 6) : 0;
  size_t o = 0;
  // True at the start and after a plain blank. The next blank is then written as "&nbsp;", because
  // HTML would collapse or drop it: "a  b" becomes "a &nbsp;b". Writing "&nbsp;" resets the flag,
  // so a long run alternates between the two forms and lines can still wrap.
  bool blank = true;
  auto put = [&](const char *s) {
    const size_t n = std::strlen(s);
    std::memcpy(out + o, s, n);
    o += n;
  };
  for (size_t i = 0;; ++i) {
    if (o >= stop) {
      out[o < static_cast<size_t>(size) ? o : static_cast<size_t>(size) - 1] = '\0';
      return out;
    }
    const char c = text[i];
    if (c == '\0') {
      out[o] = '\0';
      return out;
    }
    if (mode < 0) {
      // Only the letters right after '<' are compared, without regard to case, so longer tag names
      // that begin with one of these words are escaped as well.
      if (c == '<' && (strncasecmp(text + i + 1, "script", 6) == 0 || strncasecmp(text + i + 1, "link", 4) == 0 ||
                       strncasecmp(text + i + 1, "frame", 5) == 0 || strncasecmp(text + i + 1, "iframe", 6) == 0)) {
        put("&lt;");
      } else {
        out[o++] = c;
      }
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      if (mode == 0) {
        put("<br>\n");
        blank = false;
      } else if (!blank) {
        // Outside mode 0 the result stays on one line: a line end becomes a blank, and none is
        // added after a blank or at the start.
        out[o++] = ' ';
        blank = true;
      }
    } else if (c == '\r') {
      // dropped
    } else if (c == ' ' || c == '\t') {
      if (blank) {
        put("&nbsp;");
        blank = false;
      } else {
        out[o++] = c;
        blank = true;
      }
    } else if (c == '<') {
      put("&lt;");
      blank = false;
    } else if (c == '>') {
      put("&gt;");
      blank = false;
    } else if (c == '"') {
      put("&quot;");
      blank = false;
    } else if (c == '&') {
      const char *rest = text + i + 1;
      if ((mode == 0 || mode == 2) && *rest == '#') {
        put("&#");
        // Skips the '#' just written; the next round would otherwise turn it into "&#35;" and
        // break the reference.
        ++i;
      } else if ((mode == 0 || mode == 2) &&
                 (strncasecmp(rest, "lt", 2) == 0 || strncasecmp(rest, "gt", 2) == 0 ||
                  strncasecmp(rest, "amp", 3) == 0 || strncasecmp(rest, "nbsp", 4) == 0 ||
                  strncasecmp(rest, "quot", 4) == 0)) {
        // Only the '&' is copied here; the letters of the entity and its ';' follow as ordinary
        // characters in the next rounds.
        out[o++] = '&';
      } else {
        put("&amp;");
      }
      blank = false;
    } else if ((u >= 1 && u <= 31) || c == '#' || c == '$' || c == '%' || c == '\'') {
      char ref[8];
      // The number is the byte value with at least two digits: '#' gives "&#35;" and byte 1 gives
      // "&#01;". Tab, LF and CR were handled by the earlier branches.
      std::snprintf(ref, sizeof ref, "&#%02d;", u);
      put(ref);
      blank = false;
    } else {
      out[o++] = c;
      blank = false;
    }
  }
}

char *MakeShortString(const char *text, int32_t limit, char *out) {
  if (out == nullptr) {
    return nullptr;
  }
  if (text == nullptr) {
    out[0] = '\0';
    return out;
  }
  const size_t len = std::strlen(text);
  // The sign is tested first, because a negative limit cast to size_t would become huge and let
  // every text through whole.
  if (limit >= 0 && len <= static_cast<size_t>(limit)) {
    std::memcpy(out, text, len + 1);
    return out;
  }
  // Here limit - 4 would leave nothing to keep or go below zero, so up to 4 bytes are copied
  // without dots. This happens even for a smaller limit, which is why out needs 5 bytes at least.
  if (limit <= 4) {
    const size_t n = len < 4 ? len : 4;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
  }
  // Neither a Korean character nor a reference to a character EUC-KR lacks is split.
  const size_t keep = CutStoredText(std::string(text, len), static_cast<size_t>(limit) - 4);
  std::memcpy(out, text, keep);
  std::memcpy(out + keep, "...", 4);
  return out;
}

namespace {

// How a file name is filtered: a stored name, a name shown (blanks kept) or a link file's name;
// the last two keep references to characters beyond ASCII whole.
enum class NameForm { kStored, kShown, kLink };

// max counts bytes of the result, not of the name, so dropped characters do not use up room.
std::string FilteredFileName(const std::string &name, NameForm form, size_t max) {
  const bool shown = form == NameForm::kShown;
  const bool refs = form != NameForm::kStored;
  std::string out;
  for (size_t i = 0; i < name.size() && out.size() < max;) {
    // '&', '#' and ';' are not characters FileNameChar keeps, so without this step a reference
    // such as "&#9749;" would shrink to its digits "9749".
    const size_t ref = refs ? CharRefLength(name, i) : 0;
    if (ref != 0) {
      if (out.size() + ref > max) {
        // A reference that does not fit ends the name; going on would join later characters to it
        // with a gap between.
        break;
      }
      out.append(name, i, ref);
      i += ref;
      continue;
    }
    const char c = name[i++];
    if (FileNameChar(c)) {
      out.push_back(c == ' ' && !shown ? '_' : c);
    }
  }
  if (refs) {
    out.resize(CutStoredText(out, max));  // a Korean character cut in two at the end goes
  }
  return out;
}

char *FileNameInto(const char *name, char *out, NameForm shown) {
  if (out == nullptr) {
    return nullptr;
  }
  out[0] = '\0';
  if (name == nullptr) {
    return out;
  }
  const std::string filtered = FilteredFileName(name, shown, 63);
  // The length of the original name decides, not that of the filtered one. In the short case the
  // filtered text has at most 63 bytes and fits with its terminator.
  if (std::strlen(name) < 64) {
    std::memcpy(out, filtered.c_str(), filtered.size() + 1);
    return out;
  }
  // The limit 54 leaves room for the extension: a cut name has 50 bytes and "...", an uncut one at
  // most 54, and 8 more make at most 62 of the 64 bytes.
  MakeShortString(filtered.c_str(), 54, out);
  // The dot is looked up in the original name, because the filtered text ends after 63 bytes and
  // may have lost the extension.
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) {
    return out;
  }
  // The extension comes from the original name, so it goes through the same filter: a '/' in it
  // must never lead the stored file out of its folder.
  const std::string ext = std::strlen(dot) <= 8 ? FilteredFileName(dot, shown, 8) : std::string(".unknown");
  safestrlcat(out, 64, ext.c_str());
  return out;
}

}  // namespace

// The three forms differ in blanks and references: "a b&#9749;.txt" is stored as "a_b9749.txt",
// shown as "a b&#9749;.txt" and linked as "a_b&#9749;.txt".
char *safefilename(const char *name, char *out) { return FileNameInto(name, out, NameForm::kStored); }

char *ShownFileName(const char *name, char *out) { return FileNameInto(name, out, NameForm::kShown); }

char *LinkFileName(const char *name, char *out) { return FileNameInto(name, out, NameForm::kLink); }

int32_t findChar(const char *s, int c) {
  const char *p = safestrchr(s, c);
  // Looking for NUL would find the terminator, so it is reported as absent.
  return (p == nullptr || c == '\0') ? -1 : static_cast<int32_t>(p - s);
}

char *CatchString(char *s) {
  if (s == nullptr) {
    return nullptr;
  }
  // The order counts: the ';' is seen only once the blanks after it are gone, and the closing
  // quote only once the ';' is gone. The result may be s + 1, so callers must use the returned
  // pointer and keep s for releasing the buffer.
  CutTrailing(s, " \t");
  size_t n = std::strlen(s);
  if (n > 0 && s[n - 1] == ';') {
    s[--n] = '\0';
  }
  if (n > 0 && s[0] == '"' && s[n - 1] == '"') {
    s[n - 1] = '\0';
    return s + 1;  // a lone quote leaves the empty text at s + 1
  }
  return s;
}

namespace {
// Cuts one entry off in place and returns the start of the next. Null means that nothing follows,
// not that pos held no entry, so a loop must handle pos before it stops. For receivers, "A; B" x;y
// (quotes included) ends at the second ';' and returns y, as the first one is quoted. Parentheses
// do not nest: the first ')' closes them.
char *EndEntry(char *pos, const char *separators, bool parentheses) {
  if (pos == nullptr) {
    return nullptr;
  }
  bool quoted = false;
  bool inparen = false;
  char *p = pos;
  for (; *p; ++p) {
    // Only the next 12 bytes are copied for the check, which keeps the cost small for a long list
    // with many '&'.
    const size_t ref = *p == '&' ? CharRefLength(std::string(p, strnlen(p, 12)), 0) : 0;
    if (ref != 0) {
      p += ref - 1;  // a character, whatever its ';'
    } else if (*p == '"' && !inparen) {
      quoted = !quoted;
    } else if (parentheses && !quoted && *p == '(') {
      inparen = true;
    } else if (parentheses && !quoted && *p == ')') {
      inparen = false;
    } else if (!quoted && !inparen && std::strchr(separators, *p) != nullptr) {
      break;
    }
  }
  if (*p == '\0') {
    return nullptr;
  }
  // The NUL test must come first: strchr also finds the terminator of separators, so the loop
  // would otherwise run past the end of the text.
  while (*p != '\0' && std::strchr(separators, *p) != nullptr) {
    *p++ = '\0';
  }
  return *p == '\0' ? nullptr : p;
}
}  // namespace

// Blanks and ':' are both separators and a whole run is cut, so "To: x" gives "To" and returns
// "x".
char *NextToken(char *pos) { return EndEntry(pos, " \t:<>;\r\n", false); }

char *NextTokenForReceivers(char *pos) { return EndEntry(pos, ";\r\n", true); }

char *GetEmail(char *text) {
  if (text == nullptr) {
    return nullptr;
  }
  size_t start = 0;
  size_t len = 0;
  if (!FindAddressIn(text, &start, &len)) {
    return nullptr;
  }
  // The byte after the address is overwritten, so text must be writable and what follows the
  // address is no longer reachable through it.
  text[start + len] = '\0';
  return text + start;
}

void AnalyzeSender(const char *sender, char *name, size_t namesize, char *address, size_t addresssize) {
  const MailboxList list = ReadMailboxList(sender == nullptr ? "" : sender);
  std::string addr = list.boxes.empty() ? "none" : list.boxes.front().address;
  char nm[kSenderNameSize] = "";
  if (!list.boxes.empty()) {
    std::string work = list.boxes.front().name;
    work.push_back('\0');
    char *cleaned = CatchString(&work[0]);
    if (cleaned[0] != '\0') {
      // No character grows beyond 6 bytes in convsafe, and the 8 extra bytes keep its early stop
      // out of reach, so the name is escaped in full before it is copied into nm.
      std::vector<char> escaped(std::strlen(cleaned) * 6 + 8);
      convsafe(cleaned, 2, escaped.data(), static_cast<int32_t>(escaped.size()));
      safestrlcpy(nm, escaped.data());
    }
  }
  // Covers a mailbox without a name, a name that is empty after cleaning, and no mailbox at all,
  // where addr is "none".
  if (nm[0] == '\0') {
    safestrlcpy(nm, addr.c_str());
  }
  if (name != nullptr) {
    safestrlcpy(name, namesize, nm);
  }
  if (address != nullptr) {
    safestrlcpy(address, addresssize, addr.c_str());
  }
}

void AnalyzeSender(const char *sender, char *name, char *address) {
  AnalyzeSender(sender, name, kSenderNameSize, address, kSenderAddressSize);
}

int extcheck(const char *fn, const char *ext) {
  if (fn == nullptr || ext == nullptr) {
    return 0;
  }
  const size_t n = std::strlen(fn);
  const size_t e = std::strlen(ext);
  // The length test comes first, so the pointer never lands before fn. An empty ext matches every
  // name.
  return (e <= n && strcasecmp(fn + n - e, ext) == 0) ? 1 : 0;
}

int64_t NameLeadingNumber(const char *name) {
  int64_t v = 0;
  for (const char *p = name; p != nullptr && *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v stays far below the 64-bit range however many digits follow.
    // "0000000012.eml" gives 12 and "2147483648.eml" gives -1.
    if (v > INT32_MAX) {
      return -1;
    }
  }
  return v;
}

// ---- per-user records ----

void AppendPercentEncoded(std::string *out, const char *text, const char *keep) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // '%' is encoded too unless keep holds it, so text that is already encoded is encoded again:
    // "%20" becomes "%2520". Passing "/" as keep leaves the folders of a path readable.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keep != nullptr && std::strchr(keep, c) != nullptr)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

int GetGroupTreeInfo(const char *id, char *code, size_t codesize, char *tree, size_t treesize) {
  if (!IsSafePathName(id, PATHNAME_ID)) {
    return 0;
  }
  std::string path = std::string("./data/userd/") + id + "/group.dat";
  FILE *f = safefopen(&path[0], "r");
  if (f == nullptr) {
    return 0;
  }
  char line[1024];
  const char *first = GetLineFromCFG(f, line, sizeof line);
  safefclose(f);
  // first points into line, which the group tree file reuses below, so the code is copied before
  // that read.
  const std::string groupcode = first != nullptr ? first : "";
  if (code != nullptr) {
    safestrlcpy(code, codesize, groupcode.c_str());
  }
  // The group code is a relative path of group folders ("sales/east/"): each folder and the
  // member file's name (what follows the last '/', then the ID) must be a safe name.
  size_t at = 0;
  // For "sales/east/" the loop checks "sales" and then "east"; at ends at 11, behind the last '/',
  // and the remaining name is the ID alone. A refused part still gives 1 with the code set, but
  // tree stays as the caller left it, so callers should set it beforehand.
  for (size_t slash; (slash = groupcode.find('/', at)) != std::string::npos; at = slash + 1) {
    if (!IsSafePathName(groupcode.substr(at, slash - at).c_str(), PATHNAME_ADDRESS)) {
      return 1;
    }
  }
  if (!IsSafePathName((groupcode.substr(at) + id).c_str(), PATHNAME_ADDRESS)) {
    return 1;
  }
  std::string treepath = "./data/group/" + groupcode + id;
  f = safefopen(&treepath[0], "r");
  if (f != nullptr) {
    first = GetLineFromCFG(f, line, sizeof line);
    safefclose(f);
    if (first != nullptr && tree != nullptr) {
      safestrlcpy(tree, treesize, first);
    }
  }
  return 1;
}

namespace {
// Opens ./wf/open/<id>/<fn> and reads its first three lines (owner, path, stored code), each whole:
// a line is never cut, so the rest of a long path is never read as the next line.
int ReadOpenRecord(const char *id, const char *fn, std::string lines[3]) {
  for (int i = 0; i < 3; ++i) {
    lines[i].clear();
  }
  // Both names become parts of the path, so they are checked before any file is touched.
  if (id == nullptr || id[0] == '\0' || !IsSafePathName(id, PATHNAME_ID) || !IsSafePathName(fn, PATHNAME_SHARED)) {
    return 0;
  }
  std::string text;
  if (!ReadWholeFile((std::string("./wf/open/") + id + "/" + fn).c_str(), &text)) {
    return 0;
  }
  int count = 0;
  for (size_t at = 0; count < 3 && at < text.size();) {
    const size_t end = text.find('\n', at);
    // A line counts as soon as it begins, so a last line without LF is included, while an LF at
    // the end of the file adds no empty line.
    std::string &line = lines[count++];
    for (size_t i = at; i < (end == std::string::npos ? text.size() : end); ++i) {
      if (text[i] != '\r') {
        line += text[i];
      }
    }
    // For a line of blanks the search gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(" \t") + 1);
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  return count;
}
}  // namespace

int IsOpen(const char *id, const char *fn, const char *folder) {
  std::string lines[3];
  if (ReadOpenRecord(id, fn, lines) < 2 || safestricmp(lines[0].c_str(), id) != 0) {
    return 0;
  }
  // Folder and name are joined without a separator, so folder must bring its own trailing '/' to
  // match the recorded path.
  const std::string full = std::string(folder != nullptr ? folder : "") + fn;
  return safestricmp(lines[1].c_str(), full.c_str()) == 0 ? 1 : 0;
}

int GetOpenFileInfo(const char *id, const char *fn, std::string *path, std::string *code) {
  std::string lines[3];
  const int count = ReadOpenRecord(id, fn, lines);
  // Two lines are enough: without a third one lines[2] is still empty and the code comes out as
  // "".
  const bool owned = count >= 2 && safestricmp(lines[0].c_str(), id) == 0;
  *path = owned ? lines[1] : "";
  *code = owned ? lines[2] : "";
  return owned ? 1 : 0;
}

// ---- network and checksums ----

void DownloadWebFile(const char *host, int port, const char *path, const char *fn) {
  // The upper bound on port keeps the cast to 16 bits from changing the number.
  if (host == nullptr || path == nullptr || fn == nullptr || port <= 0 || port > 65535) {
    return;
  }
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes numeric IPv4 addresses only; a host name is not looked up and the function
  // returns without touching fn.
  if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
    return;
  }
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    return;
  }
  if (connect(sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(sock);
    return;
  }
  const std::string request = std::string("GET ") + path + "\r\n";
  // MSG_NOSIGNAL turns a connection closed by the peer into an error result; the default SIGPIPE
  // would end the process. A partial send counts as a failure too.
  if (send(sock, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(sock);
    return;
  }
  std::string name = fn;
  // Opened only after the request went out, so a failed connection leaves an existing file as it
  // was. The reply is stored as received, with any header lines the peer sends.
  FILE *f = safefopen(&name[0], "wb");
  if (f != nullptr) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(sock, buf, sizeof buf, 0)) > 0) {
      simplefwrite(f, buf, static_cast<size_t>(n));
    }
    safefclose(f);
  }
  close(sock);
}

uint16_t crc16(const uint8_t *data, size_t len, uint16_t start) {
  static uint16_t table[256];
  static bool ready = false;
  // The table is built on the first call and kept. Entry 1 starts as 0x0001, becomes 0xA001 after
  // the first of its 8 steps and ends as 0xC0C1.
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
      }
      table[i] = c;
    }
    ready = true;
  }
  uint16_t crc = start;
  // No final step is applied, so data can be fed in pieces by passing each result as the next
  // start. Null data or length 0 gives start back.
  for (size_t i = 0; data != nullptr && i < len; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

void AppendHtmlEscaped(std::string *out, const char *text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    switch (text[i]) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append("&quot;");
        break;
      case '\'':
        out->append("&#39;");
        break;
      default:
        out->push_back(text[i]);
        break;
    }
  }
}

void AppendHtmlEscapedKeepingRefs(std::string *out, const char *text) {
  if (text != nullptr) {
    AppendHtmlEscapedKeepingRefs(out, text, std::strlen(text));
  }
}

void AppendHtmlEscapedKeepingRefs(std::string *out, const char *text, size_t len) {
  const std::string t(text, len);
  size_t run = 0;
  // run marks the start of the text not yet written, and an '&' that opens no reference simply
  // stays in it. In "A&B&#9749;" the first '&' is passed over; at the second, "A&amp;B" is
  // written, the 7 bytes of the reference are copied, and run moves to 10.
  for (size_t i = t.find('&'); i != std::string::npos; i = t.find('&', i + 1)) {
    const size_t n = PostedCharRefLength(t, i);
    if (n != 0) {
      AppendHtmlEscaped(out, t.data() + run, i - run);
      out->append(t, i, n);
      run = i + n;
      i += n - 1;
    }
  }
  // Writes what follows the last reference, or the whole text when there was none.
  AppendHtmlEscaped(out, t.data() + run, t.size() - run);
}

std::string PageText(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 16);
  AppendHtmlEscapedKeepingRefs(&out, text.data(), text.size());
  return out;
}

std::string PageText(const char *text) { return PageText(std::string(text != nullptr ? text : "")); }

void AppendHtmlEscaped(std::string *out, const char *text) {
  if (text != nullptr) {
    AppendHtmlEscaped(out, text, std::strlen(text));
  }
}
