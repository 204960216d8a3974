// Header values both ways (see header_words.h), and the in-place forms of the decoder for fixed
// fields: conv_ks_c_5601 never grows the value; DecodeHeaderInPlace fits its result into the
// field, cutting at a whole character or reference.
#include "header_words.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "wrappers.h"

namespace {

constexpr size_t kMaxCharsetName = 31;
// The iconv area is four times the text; keep its size within the wrapper's 32-bit size.
constexpr size_t kMaxIconvInput = 0x1FFFFFFF;
constexpr size_t kLineMax = 76;
constexpr size_t kWordMax = 75;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// One encoded word found in a value: where it lies, its charset (language suffix dropped) and
// its decoded bytes; ok is false for a malformed one.
struct Word {
  size_t start = 0;
  size_t end = 0;
  std::string charset;
  std::string bytes;
  bool ok = false;
};

bool DecodeBase64Word(std::string text, std::string *out) {
  size_t pad = 0;
  for (const char c : text) {
    if (c == '=') {
      ++pad;
    } else if (!IsBase64Char(c) || pad > 0) {
      return false;
    }
  }
  if (text.empty() || text.size() % 4 != 0 || pad > 2) {
    return false;
  }
  const int32_t n = convBase64(&text[0]);
  out->assign(text.data(), static_cast<size_t>(n));
  return true;
}

bool DecodeQWord(std::string text, std::string *out) {
  for (char &c : text) {
    if (c == '_') {
      c = ' ';
    }
  }
  const int32_t n = convQuotedPrintable(&text[0]);
  out->assign(text.data(), static_cast<size_t>(n));
  return true;
}

// The encoded word that begins at value[i] ("=?"): its syntax is charset, encoding letter and
// text without blanks or '?'. False when none begins there.
bool WordAt(const std::string &value, size_t i, Word *w) {
  if (value.compare(i, 2, "=?") != 0) {
    return false;
  }
  const size_t q1 = value.find('?', i + 2);
  if (q1 == std::string::npos || q1 == i + 2 || q1 + 2 >= value.size() || value[q1 + 2] != '?') {
    return false;
  }
  const size_t q3 = value.find('?', q1 + 3);
  if (q3 == std::string::npos || q3 + 1 >= value.size() || value[q3 + 1] != '=') {
    return false;
  }
  for (size_t k = i + 2; k < q3; ++k) {
    if (IsBlank(value[k])) {
      return false;
    }
  }
  w->start = i;
  w->end = q3 + 2;
  w->charset = value.substr(i + 2, q1 - (i + 2));
  const size_t star = w->charset.find('*');
  if (star != std::string::npos) {
    w->charset.resize(star);
  }
  const char enc = value[q1 + 1];
  const std::string text = value.substr(q1 + 3, q3 - (q1 + 3));
  w->ok = w->charset.size() <= kMaxCharsetName && !w->charset.empty();
  if (enc == 'B' || enc == 'b') {
    w->ok = w->ok && DecodeBase64Word(text, &w->bytes);
  } else if (enc == 'Q' || enc == 'q') {
    w->ok = w->ok && DecodeQWord(text, &w->bytes);
  } else {
    w->ok = false;
  }
  return true;
}

bool IsAscii(const std::string &s) { return !HoldsNonAscii(s.data(), s.size()); }

// Bytes of a charset in the stored form; false when the charset is unknown or the bytes are not
// text of it.
bool StoredFrom(const std::string &charset, const std::string &bytes, std::string *out) {
  if (bytes.find('\0') != std::string::npos) {
    return false;
  }
  if (IsKoreanCharset(charset) ||
      ((safestricmp(charset.c_str(), "US-ASCII") == 0 || safestricmp(charset.c_str(), "ASCII") == 0) &&
       IsAscii(bytes))) {
    *out = bytes;
    return true;
  }
  if (IsUtf8Charset(charset)) {
    if (!IsValidUtf8(bytes.data(), bytes.size())) {
      return false;
    }
    *out = Utf8ToStoredText(bytes.data(), bytes.size());
    return true;
  }
  if (bytes.size() >= kMaxIconvInput) {
    return false;
  }
  std::vector<char> area(4 * bytes.size() + 16);
  const int32_t len = IconvString(charset.c_str(), "UTF-8", bytes.c_str(), area.data(), static_cast<int32_t>(area.size()));
  if (len < 0) {
    return false;
  }
  *out = Utf8ToStoredText(area.data(), static_cast<size_t>(len));
  return true;
}

// Plain text between encoded words. Raw 8-bit bytes are in the charset the mail declares when it
// declares one that holds them (EUC-KR bytes are often well-formed UTF-8 too: 황 is "\xc8\xb2");
// else UTF-8 is taken for what it says, anything else stays (EUC-KR).
std::string PlainPiece(const std::string &piece, bool beside_words, const std::string &declared) {
  if (!beside_words || !HoldsNonAscii(piece.data(), piece.size())) {
    return piece;
  }
  // An ASCII declaration says nothing of 8-bit bytes (iconv would make them '?').
  const bool ascii = safestricmp(declared.c_str(), "US-ASCII") == 0 || safestricmp(declared.c_str(), "ASCII") == 0;
  std::string text;
  if (!declared.empty() && !ascii && StoredFrom(declared, piece, &text)) {
    return text;
  }
  if (IsValidUtf8(piece.data(), piece.size())) {
    return Utf8ToStoredText(piece.data(), piece.size());
  }
  return piece;
}

// The encoded words of a value, in order; blanks alone between two of them are theirs to drop.
std::vector<Word> FindWords(const std::string &value, bool *named_charset) {
  std::vector<Word> words;
  for (size_t i = value.find("=?"); i != std::string::npos; i = value.find("=?", i)) {
    Word w;
    if (!WordAt(value, i, &w)) {
      // An unfinished word still says the text is in a charset.
      *named_charset = *named_charset || value.find('?', i + 2) != std::string::npos;
      i += 2;
      continue;
    }
    *named_charset = true;
    i = w.end;
    words.push_back(std::move(w));
  }
  return words;
}

// Plain text; right behind a decoded word, the line ends of a fold in its leading blanks go.
std::string AfterWord(const std::string &piece, bool after_word, bool beside_words, const std::string &declared) {
  std::string out;
  size_t k = 0;
  for (; after_word && k < piece.size() && IsBlank(piece[k]); ++k) {
    if (piece[k] != '\r' && piece[k] != '\n') {
      out.push_back(piece[k]);
    }
  }
  return out + PlainPiece(piece.substr(k), beside_words, declared);
}

bool OnlyBlanks(const std::string &value, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    if (!IsBlank(value[k])) {
      return false;
    }
  }
  return true;
}

// The decoder of both forms. Plain 8-bit bytes outside encoded words are read as UTF-8 when they
// are well-formed UTF-8 and either raw_utf8 is set or encoded words stand beside them, unless the
// mail declares a charset (declared) that holds them; anything else stays as it came (EUC-KR).
std::string Decoded(const std::string &value, bool raw_utf8, const std::string &declared) {
  bool named = raw_utf8;
  const std::vector<Word> words = FindWords(value, &named);
  std::string out;
  size_t at = 0;            // first byte of value not yet written
  bool last_decoded = false;  // the bytes written last were a decoded word ending at `at`
  for (size_t i = 0; i < words.size();) {
    const Word &first = words[i];
    // A run of well-formed words of one charset with only blanks between them is one text.
    size_t j = i + 1;
    std::string bytes = first.bytes;
    while (first.ok && j < words.size() && words[j].ok &&
           safestricmp(words[j].charset.c_str(), first.charset.c_str()) == 0 &&
           OnlyBlanks(value, words[j - 1].end, words[j].start)) {
      bytes += words[j].bytes;
      ++j;
    }
    std::string text;
    const bool decoded = first.ok && StoredFrom(first.charset, bytes, &text);
    const size_t run_end = decoded ? words[j - 1].end : first.end;
    // Blanks between two decoded words go.
    if (!(decoded && last_decoded && OnlyBlanks(value, at, first.start))) {
      out += AfterWord(value.substr(at, first.start - at), last_decoded, named, declared);
    }
    out += decoded ? text : value.substr(first.start, run_end - first.start);
    at = run_end;
    last_decoded = decoded;
    i = decoded ? j : i + 1;
  }
  out += AfterWord(value.substr(at), last_decoded, named, declared);
  return out;
}

}  // namespace

bool HoldsUnreadableWord(const std::string &value) {
  bool named = false;
  const std::vector<Word> words = FindWords(value, &named);
  for (size_t i = 0; i < words.size();) {
    // Read in the runs the decoder reads: a character may be split across adjacent words.
    size_t j = i + 1;
    std::string bytes = words[i].bytes;
    while (words[i].ok && j < words.size() && words[j].ok &&
           safestricmp(words[j].charset.c_str(), words[i].charset.c_str()) == 0 &&
           OnlyBlanks(value, words[j - 1].end, words[j].start)) {
      bytes += words[j].bytes;
      ++j;
    }
    std::string text;
    if (words[i].ok && !StoredFrom(words[i].charset, bytes, &text)) {
      return true;
    }
    i = j;
  }
  return false;
}

namespace {

// Decodes value in place into at most room bytes (never fewer than its own length).
void DecodeInPlace(char *value, bool raw_utf8, size_t room, const std::string &declared) {
  if (value == nullptr) {
    return;
  }
  const size_t original = std::strlen(value);
  room = room > original ? room : original;
  std::string text = Decoded(std::string(value, original), raw_utf8, declared);
  // Decoded bytes may hold a NUL; the value is a C string and ends there.
  text.resize(std::strlen(text.c_str()));
  const size_t keep = text.size() <= room ? text.size() : CutStoredText(text, room);
  std::memcpy(value, text.data(), keep);
  value[keep] = '\0';
  int32_t designator = 0;
  int32_t shift = 0;
  ISO2022KR(value, &designator, &shift);
}

}  // namespace

std::string DecodedHeaderText(const std::string &value, const std::string &declared) {
  return Decoded(value, true, declared);
}

void DecodeHeaderInPlace(char *value, size_t cap, const std::string &declared) {
  DecodeInPlace(value, true, cap > 0 ? cap - 1 : 0, declared);
}

void conv_ks_c_5601(char *value) { DecodeInPlace(value, false, 0, std::string()); }

// ---- the writer ----

HeaderText StoredHeaderText(const std::string &stored, const char *label, bool utf8) {
  if (utf8 || HoldsTextBeyondEucKr(stored)) {
    return HeaderText{StoredTextToUtf8(stored), "UTF-8"};
  }
  return HeaderText{stored, label != nullptr && *label != '\0' ? label : "UTF-8"};
}

namespace {

std::string OneLine(const std::string &s) {
  std::string out = s;
  for (char &c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return out;
}

// The length of the character at s[i] in the text's charset.
size_t CharLength(const HeaderText &t, size_t i) {
  const unsigned char c = static_cast<unsigned char>(t.bytes[i]);
  size_t n = 1;
  if (IsUtf8Charset(t.charset)) {
    n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  } else if (c >= 0x80 && IsKoreanCharset(t.charset)) {
    n = 2;
  }
  return i + n <= t.bytes.size() ? n : t.bytes.size() - i;
}

size_t B64Size(size_t n) { return (n + 2) / 3 * 4; }

// Printable ASCII that no reader takes for an encoded word.
bool IsPlainText(const std::string &s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7E) {
      return false;
    }
  }
  return s.find("=?") == std::string::npos;
}

bool IsAtomText(const std::string &s) {
  static const char kSpecials[] = "()<>[]:;@\\,.\"";
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.find("  ") != std::string::npos) {
    return false;
  }
  for (const char c : s) {
    if (std::strchr(kSpecials, c) != nullptr) {
      return false;
    }
  }
  return true;
}

std::string Quoted(const std::string &s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out + "\"";
}

// RFC 2231 value characters: attribute-char less '*', '\'' and '%'.
bool IsAttributeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

std::string PercentChar(const std::string &ch) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : ch) {
    if (IsAttributeChar(c)) {
      out.push_back(c);
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

}  // namespace

HeaderField::HeaderField(const char *name) {
  out_ = std::string(name) + ":";
  column_ = out_.size();
  head_ = out_.size();
}

void HeaderField::Fold() {
  out_ += "\r\n";
  column_ = 0;
}

void HeaderField::Put(const std::string &piece, bool glued) {
  const size_t width = piece.size() + (glued ? 0 : 1);
  // Never fold in front of the value's first piece, nor in front of an empty one, nor twice.
  if (!glued && !piece.empty() && out_.size() > head_ && column_ > 0 && column_ + width > kLineMax) {
    Fold();
  }
  if (!glued) {
    out_.push_back(' ');
  }
  out_ += piece;
  column_ += width;
}

void HeaderField::Words(const HeaderText &text) {
  const std::string frame = "=?" + text.charset + "?B?";
  const size_t overhead = frame.size() + 2;
  size_t i = 0;
  while (i < text.bytes.size()) {
    // The room on this line; a word too small to hold a character goes on the next one.
    size_t room = kLineMax > column_ + 1 ? kLineMax - column_ - 1 : 0;
    room = room < kWordMax ? room : kWordMax;
    const size_t first = CharLength(text, i);
    if (room < overhead + B64Size(first) && out_.size() > head_ && column_ > 0) {
      Fold();
      room = kWordMax;
    }
    size_t n = first;
    while (i + n < text.bytes.size()) {
      const size_t next = CharLength(text, i + n);
      if (overhead + B64Size(n + next) > room) {
        break;
      }
      n += next;
    }
    std::vector<char> b64(B64Size(n) + 1);
    (void)Text2Base64(text.bytes.data() + i, static_cast<int32_t>(n), b64.data(), b64.size());
    Put(frame + b64.data() + "?=", false);
    i += n;
  }
}

HeaderField &HeaderField::Text(const HeaderText &text) {
  const std::string line = OneLine(text.bytes);
  if (!IsPlainText(line)) {
    Words(HeaderText{line, text.charset});
    return *this;
  }
  // Folding goes at the text's own blanks; a run of blanks is kept as it is.
  size_t from = 0;
  while (from <= line.size()) {
    const size_t blank = line.find(' ', from);
    const size_t end = blank == std::string::npos ? line.size() : blank;
    Put(line.substr(from, end - from), false);
    if (blank == std::string::npos) {
      break;
    }
    from = blank + 1;
  }
  return *this;
}

HeaderField &HeaderField::Encoded(const HeaderText &text) {
  Words(HeaderText{OneLine(text.bytes), text.charset});
  return *this;
}

HeaderField &HeaderField::Phrase(const HeaderText &text) {
  const std::string line = OneLine(text.bytes);
  if (line.empty()) {
    return *this;
  }
  if (!IsPlainText(line)) {
    // A name that one word holds stays one word, on the next line when this one lacks the room:
    // some readers keep the blank between the words of a name.
    const size_t whole = text.charset.size() + 7 + B64Size(line.size());
    if (whole <= kWordMax && column_ + 1 + whole > kLineMax && out_.size() > head_ && column_ > 0) {
      Fold();
    }
    Words(HeaderText{line, text.charset});
  } else if (IsAtomText(line)) {
    return Text(HeaderText{line, text.charset});
  } else {
    Put(Quoted(line), false);
  }
  return *this;
}

HeaderField &HeaderField::Mailbox(const HeaderText &name, const std::string &address) {
  Phrase(name);
  Put("<" + OneLine(address) + ">", false);
  return *this;
}

HeaderField &HeaderField::Token(const std::string &piece, bool glued) {
  Put(OneLine(piece), glued);
  return *this;
}

HeaderField &HeaderField::Param(const char *name, const HeaderText &value) {
  const std::string v = OneLine(value.bytes);
  Put(";", true);
  if (IsPlainText(v)) {
    Fold();
    Put(std::string(name) + "=" + Quoted(v), false);
    return *this;
  }
  // Sections of whole characters, each on a line of its own within the line length.
  const HeaderText one{v, value.charset};
  std::vector<std::string> sections(1, value.charset + "''");
  for (size_t i = 0; i < v.size();) {
    const size_t n = CharLength(one, i);
    const std::string piece = PercentChar(v.substr(i, n));
    const size_t label = std::strlen(name) + 8 + std::to_string(sections.size()).size();
    if (sections.back().size() + piece.size() + label > kLineMax && sections.back().size() > value.charset.size() + 2) {
      sections.emplace_back();
    }
    sections.back() += piece;
    i += n;
  }
  for (size_t k = 0; k < sections.size(); ++k) {
    if (k > 0) {
      Put(";", true);
    }
    Fold();
    const std::string label = sections.size() == 1 ? std::string(name) + "*=" : std::string(name) + "*" + std::to_string(k) + "*=";
    Put(label + sections[k], false);
  }
  return *this;
}

std::string HeaderField::str() const { return out_ + "\r\n"; }

std::string EncodedWordsLine(const HeaderText &text) {
  if (text.bytes.empty()) {
    return std::string();
  }
  HeaderField f("X");
  std::string value = f.Encoded(text).str();
  value = value.substr(3, value.size() - 5);  // behind "X: ", without the line end
  for (size_t fold = value.find("\r\n"); fold != std::string::npos; fold = value.find("\r\n", fold)) {
    value.erase(fold, 2);
  }
  return value;
}

size_t HeaderCutLength(const std::string &value, size_t max) {
  if (value.size() <= max) {
    return value.size();
  }
  size_t cut = 0;
  for (size_t i = 0; i < value.size() && i <= max;) {
    Word w;
    if (value.compare(i, 2, "=?") == 0 && WordAt(value, i, &w)) {
      if (w.end > max) {
        break;
      }
      i = w.end;
      cut = i;
      continue;
    }
    const size_t step = static_cast<unsigned char>(value[i]) >= 0x80 && i + 1 < value.size() ? 2 : 1;
    if (i + step > max) {
      break;
    }
    i += step;
    cut = i;
  }
  return cut;
}
