// RFC 5322 mailbox-list reading (see mailbox_list.h).
#include "mailbox_list.h"

#include <strings.h>

#include <cctype>
#include <algorithm>
#include <cstring>

#include "charset.h"
#include "header_words.h"
#include "text_utils.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// atext of RFC 5322; a display name also takes 8-bit bytes (names written in a legacy charset).
bool Atext(char c, bool eightbit) {
  const auto u = static_cast<unsigned char>(c);
  if (u == 0) {
    return false;  // strchr would find the terminator
  }
  if (u >= 0x80) {
    return eightbit;
  }
  return std::isalnum(u) != 0 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

class Reader {
 public:
  explicit Reader(const std::string &s) : s_(s) {}

  bool AtEnd() const { return i_ >= s_.size(); }

  // mailbox *("," mailbox), the whole text.
  bool List(std::vector<Mailbox> *out) {
    for (;;) {
      Mailbox m;
      if (!OneMailbox(&m)) {
        return false;
      }
      out->push_back(m);
      if (AtEnd()) {
        return true;
      }
      if (s_[i_] != ',') {
        return false;
      }
      ++i_;
    }
  }

  // The whole text is one bare address (blanks and comments around it allowed).
  bool WholeAddrSpec(std::string *out) {
    return SkipCfws() && AddrSpec(out) && SkipCfws() && AtEnd();
  }

  // The whole text is one mailbox; *start: where its address begins in the text.
  bool WholeMailbox(Mailbox *m, size_t *start) {
    if (!OneMailbox(m) || !AtEnd()) {
      return false;
    }
    *start = addr_start_;
    return true;
  }

 private:
  const std::string &s_;
  size_t i_ = 0;
  size_t addr_start_ = 0;  // where the last address read begins

  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // Blanks and (nested) comments; false for a comment left open.
  bool SkipCfws() {
    while (!AtEnd()) {
      if (Blank(s_[i_])) {
        ++i_;
      } else if (s_[i_] == '(') {
        int depth = 0;
        do {
          if (AtEnd()) {
            return false;
          }
          const char c = s_[i_++];
          if (c == '\\') {
            if (AtEnd()) {
              return false;
            }
            ++i_;
          } else {
            depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
          }
        } while (depth > 0);
      } else {
        break;
      }
    }
    return true;
  }

  // At a '"': the content with its quoted pairs undone.
  bool QuotedString(std::string *out) {
    ++i_;
    while (!AtEnd()) {
      const char c = s_[i_++];
      if (c == '"') {
        return true;
      }
      if (c == '\\') {
        if (AtEnd()) {
          return false;
        }
        out->push_back(s_[i_++]);
      } else {
        out->push_back(c);
      }
    }
    return false;
  }

  bool DotAtom() {
    const size_t start = i_;
    while (Atext(Peek(), false) || (Peek() == '.' && i_ > start && s_[i_ - 1] != '.')) {
      ++i_;
    }
    return i_ > start && s_[i_ - 1] != '.';
  }

  // local-part "@" domain, nothing between them; out: the text as written.
  bool AddrSpec(std::string *out) {
    const size_t start = i_;
    if (Peek() == '"') {
      std::string ignored;
      if (!QuotedString(&ignored)) {
        return false;
      }
    } else if (!DotAtom()) {
      return false;
    }
    if (Peek() != '@') {
      return false;
    }
    ++i_;
    if (Peek() == '[') {
      ++i_;
      while (!AtEnd() && s_[i_] != ']' && s_[i_] != '[' && s_[i_] != '\\' && !Blank(s_[i_])) {
        ++i_;
      }
      if (Peek() != ']') {
        return false;
      }
      ++i_;
    } else if (!DotAtom()) {
      return false;
    }
    *out = s_.substr(start, i_ - start);
    addr_start_ = start;
    return true;
  }

  // A display name: words (atoms with dots and quoted pairs, quoted strings), joined by one blank.
  bool Phrase(std::string *name) {
    for (;;) {
      if (!SkipCfws()) {
        return false;
      }
      std::string word;
      if (Peek() == '"') {
        if (!QuotedString(&word)) {
          return false;
        }
      } else if (Atext(Peek(), true) || Peek() == '.' || Peek() == '\\') {
        while (Atext(Peek(), true) || Peek() == '.' || Peek() == '\\') {
          if (s_[i_] == '\\') {
            if (i_ + 1 >= s_.size()) {
              return false;
            }
            ++i_;
          }
          word.push_back(s_[i_++]);
        }
      } else {
        return true;
      }
      if (!word.empty()) {
        *name += (name->empty() ? "" : " ") + word;
      }
    }
  }

  bool OneMailbox(Mailbox *m) {
    if (!SkipCfws()) {
      return false;
    }
    const size_t start = i_;
    if (AddrSpec(&m->address) && SkipCfws() && (AtEnd() || Peek() == ',')) {
      return true;
    }
    i_ = start;
    m->address.clear();
    if (!Phrase(&m->name) || Peek() != '<') {
      return false;
    }
    ++i_;
    if (!SkipCfws() || !AddrSpec(&m->address) || !SkipCfws() || Peek() != '>') {
      return false;
    }
    ++i_;
    return SkipCfws();
  }
};

bool IsAddrSpec(const std::string &text, std::string *address) {
  Reader r(text);
  return r.WholeAddrSpec(address);
}

// The top-level entries of a text that is not a list: split at commas outside quotes, comments
// and angle brackets.
std::vector<std::string> Entries(const std::string &value) {
  std::vector<std::string> out(1);
  bool quoted = false;
  bool angle = false;
  int comment = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && (quoted || comment > 0) && i + 1 < value.size()) {
      out.back() += value.substr(i++, 2);
      continue;
    }
    if (quoted) {
      quoted = c != '"';
    } else if (comment > 0) {
      comment += c == '(' ? 1 : (c == ')' ? -1 : 0);
    } else if (angle) {
      angle = c != '>';
    } else if (c == ',') {
      out.emplace_back();
      continue;
    } else {
      quoted = c == '"';
      comment = c == '(' ? 1 : 0;
      angle = c == '<';
    }
    out.back().push_back(c);
  }
  return out;
}

std::string Trimmed(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  const size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One entry of a text that is not a list: its first angle bracket that holds an address (the
// words before it its name), else the first address outside quotes and comments.
bool PickFromEntry(const std::string &entry, Mailbox *m) {
  std::string outside;  // the entry with quoted strings and comments blanked
  std::string before;   // the name words before the bracket under way, quotes removed
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if ((quoted || comment > 0) && c == '\\' && i + 1 < entry.size()) {
      if (quoted) {
        before.push_back(entry[i + 1]);
      }
      ++i;
      outside += "  ";
      continue;
    }
    if (quoted) {
      quoted = c != '"';
      before += quoted ? std::string(1, c) : "";
      outside.push_back(' ');
    } else if (comment > 0) {
      comment += c == '(' ? 1 : (c == ')' ? -1 : 0);
      outside.push_back(' ');
    } else if (c == '"' || c == '(') {
      quoted = c == '"';
      comment = c == '(' ? 1 : 0;
      outside.push_back(' ');
    } else if (c == '<') {
      const size_t close = entry.find('>', i + 1);
      std::string address;
      if (close != std::string::npos && IsAddrSpec(entry.substr(i + 1, close - i - 1), &address)) {
        m->name = Trimmed(before);
        m->address = address;
        return true;
      }
      outside.push_back(' ');
    } else {
      before.push_back(c);
      outside.push_back(c);
    }
  }
  std::vector<char> work(outside.begin(), outside.end());
  work.push_back('\0');
  const char *found = GetEmail(work.data());
  if (found == nullptr) {
    return false;
  }
  m->name.clear();
  m->address = found;
  return true;
}

// What an address must be besides an addr-spec to be taken: a domain that names a host (a dotted
// name of letters, digits, '-' and '_', or an address literal), printable ASCII only (a quoted local part included), and no longer
// than a path may carry.
bool TakenAddress(const std::string &address) {
  if (address.empty() || address.size() > kMailAddressMax) {
    return false;
  }
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      return false;
    }
  }
  const std::string domain = address.substr(address.rfind('@') + 1);
  if (domain[0] == '[') {
    return true;
  }
  // A host name: the atext that a local part may hold ('&', '=', '+', ...) names no host.
  for (char c : domain) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && std::strchr("-._", c) == nullptr) {
      return false;
    }
  }
  return domain.find('.') != std::string::npos;
}

// A free text's words: the runs between blanks and the characters that cannot stand in a bare
// address; a sentence's full stop after an address is not part of it.
bool FirstAddressWord(const std::string &text, size_t *start, size_t *len) {
  static const char kBreaks[] = " \t\r\n<>()\",;:";
  size_t i = 0;
  while (i < text.size()) {
    const size_t b = text.find_first_not_of(kBreaks, i, sizeof kBreaks - 1);
    if (b == std::string::npos) {
      break;
    }
    size_t e = text.find_first_of(kBreaks, b, sizeof kBreaks - 1);
    e = e == std::string::npos ? text.size() : e;
    size_t end = e;
    while (end > b && text[end - 1] == '.') {
      --end;
    }
    std::string address;
    if (text.find('@', b) < end && IsAddrSpec(text.substr(b, end - b), &address) && TakenAddress(address)) {
      *start = b;
      *len = end - b;
      return true;
    }
    i = e;
  }
  return false;
}

// The first angle bracket of text that holds an address and nothing else.
bool FirstBracketAddress(const std::string &text, size_t *start, size_t *len) {
  for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
    const size_t close = text.find('>', open + 1);
    if (close == std::string::npos) {
      return false;
    }
    const std::string inside = text.substr(open + 1, close - open - 1);
    std::string address;
    Reader r(inside);
    if (r.WholeAddrSpec(&address) && TakenAddress(address)) {
      *start = open + 1 + inside.find(address);
      *len = address.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ReadAddress(const std::string &text) {
  Reader r(text);
  Mailbox m;
  size_t start = 0;
  return r.WholeMailbox(&m, &start) && TakenAddress(m.address) ? m.address : std::string();
}

bool FindAddressIn(const std::string &text, size_t *start, size_t *len) {
  Reader r(text);
  Mailbox m;
  if (r.WholeMailbox(&m, start)) {
    *len = m.address.size();
    return TakenAddress(m.address);
  }
  return FirstBracketAddress(text, start, len) || FirstAddressWord(text, start, len);
}

MailboxList ReadMailboxList(const std::string &value) {
  MailboxList out;
  Reader r(value);
  out.readable = r.List(&out.boxes);
  if (!out.readable) {
    out.boxes.clear();
    for (const std::string &entry : Entries(value)) {
      Mailbox m;
      if (PickFromEntry(entry, &m)) {
        out.boxes.push_back(m);
      }
    }
  }
  return out;
}

std::string FromAddress(const std::string &value) {
  const MailboxList list = ReadMailboxList(value);
  return list.boxes.empty() ? std::string() : list.boxes.front().address;
}

std::string ShownName(const std::string &name, const std::string &declared) {
  // The header decoder every page uses: raw 8-bit names read as subjects are.
  std::string out = DecodedHeaderText(name, declared);
  out.resize(std::strlen(out.c_str()));
  for (char &c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      c = ' ';
    }
  }
  return Trimmed(out);
}

namespace {

// A name as a phrase of the stored From: as it is, or quoted when it holds a special or is empty.
std::string PhraseOf(const std::string &name) {
  if (!name.empty() && name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) {
    return name;
  }
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out + "\"";
}

// StoredFromText of a list already read.
std::string StoredFromTextOf(const MailboxList &list, size_t max, const std::string &declared) {
  if (list.boxes.empty() || list.boxes.front().address.size() > max) {
    return std::string();
  }
  const std::string &address = list.boxes.front().address;
  std::string name = ShownName(list.boxes.front().name, declared);
  const size_t overhead = address.size() + 3;  // " <" and ">"
  if (name.empty() || name == address || overhead + 3 > max) {
    return address;
  }
  size_t room = max - overhead;
  auto phrase_within = [&name](size_t n) { return PhraseOf(Trimmed(name.substr(0, CutStoredText(name, n)))); };
  std::string phrase = phrase_within(room);
  while (phrase.size() > max - overhead && room > 0) {
    room -= std::min(room, phrase.size() - (max - overhead));
    phrase = phrase_within(room);
  }
  return phrase == "\"\"" ? address : phrase + " <" + address + ">";
}

// The parse result's From is already the stored form: its raw bytes are EUC-KR, never read again
// as UTF-8 (황, "\xc8\xb2", is UTF-8 too).
const char kStoredCharset[] = "EUC-KR";

constexpr char kResentMark[] = " (resent by ";

// The stored text of a list with the resender behind it, within max bytes: the From shortened
// first (its name, then itself), the resender's address never.
std::string WithResender(const MailboxList &list, const std::string &resender, size_t max, const std::string &declared) {
  const std::string mark = kResentMark + resender + ")";
  if (resender.empty() || (!list.boxes.empty() && strcasecmp(list.boxes.front().address.c_str(), resender.c_str()) == 0)) {
    return StoredFromTextOf(list, max, declared);
  }
  const std::string from = mark.size() < max ? StoredFromTextOf(list, max - mark.size(), declared) : std::string();
  // Without room for both, the one who sent it stands alone.
  return from.empty() ? (resender.size() <= max ? resender : std::string()) : from + mark;
}

}  // namespace

std::string StoredFromText(const std::string &value, size_t max, const std::string &declared) {
  return StoredFromTextOf(ReadMailboxList(value), max, declared);
}

std::string StoredFromText(const std::string &value, const std::string &resent, size_t max, const std::string &declared) {
  return WithResender(ReadMailboxList(value), FromAddress(resent), max, declared);
}

std::string ResentByOf(const std::string &stored, std::string *from_text) {
  const size_t mark = stored.rfind(kResentMark);
  if (mark == std::string::npos || mark == 0 || stored.back() != ')') {
    return std::string();
  }
  const size_t start = mark + std::strlen(kResentMark);
  const std::string resender = stored.substr(start, stored.size() - 1 - start);
  std::string whole;
  const MailboxList from = ReadMailboxList(stored.substr(0, mark));
  if (!Reader(resender).WholeAddrSpec(&whole) || whole != resender || !from.readable || from.boxes.size() != 1) {
    return std::string();
  }
  if (from_text != nullptr) {
    *from_text = stored.substr(0, mark);
  }
  return resender;
}

std::string RecordSenderText(const std::string &from, size_t max) {
  const MailboxList list = ReadMailboxList(from);
  if (list.boxes.empty() || list.boxes.front().address.empty()) {
    return from;
  }
  return WithResender(list, ResentByOf(from), max, kStoredCharset);
}
