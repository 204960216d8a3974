// Text that EUC-KR cannot hold: kept in EUC-KR records as numeric character references
// ("&#8211;"), the form in which a browser posts such characters from an EUC-KR page, and turned
// back into the characters themselves (UTF-8) wherever the text leaves as a header or file name.
#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "charset.h"

namespace {

// Zero fails here, so "&#0;" is never taken for a reference; the surrogates 0xD800 to 0xDFFF fail
// because they are halves of a UTF-16 pair, not characters.
bool IsCodePoint(uint32_t cp) { return cp > 0 && cp < 0x110000 && (cp < 0xD800 || cp > 0xDFFF); }

// Does no checking of its own: callers pass a value that has been through IsCodePoint. U+2013, for
// instance, takes the three-byte branch and gives E2 80 93.
void AppendUtf8(std::string *out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// The caller must keep i below n, since s[i] is read before any length test. When 0 is returned
// *cp is left untouched.
size_t Utf8At(const unsigned char *s, size_t n, size_t i, uint32_t *cp) {
  const unsigned char c = s[i];
  size_t len = 0;
  uint32_t v = 0;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // C0 and C1 could only begin overlong forms of ASCII, and F5 and above would lie beyond
  // 0x10FFFF, so none of them counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop so that a sequence cut off by the end of the text is refused without
  // reading past n.
  if (i + len > n) {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      return 0;
    }
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by the sequence length and holds the smallest value that needs that length. E0
  // 80 80 has well-formed continuation bytes but yields 0, below 0x800, and is refused; ED A0 80
  // yields the surrogate 0xD800 and fails IsCodePoint.
  if (v < kMin[len] || !IsCodePoint(v)) {
    return 0;
  }
  *cp = v;
  return len;
}

namespace {

// "&#N;" or "&#xH;" at text[i]: the code point and the reference's length, or 0.
size_t CharRefAt(const std::string &text, size_t i, uint32_t *cp) {
  if (text.compare(i, 2, "&#") != 0) {
    return 0;
  }
  size_t k = i + 2;
  const bool hex = k < text.size() && (text[k] == 'x' || text[k] == 'X');
  k += hex ? 1 : 0;
  uint32_t v = 0;
  const size_t digits = k;
  // Seven digits at most, so v cannot overflow: seven hexadecimal digits reach only 0xFFFFFFF.
  // Leading zeros count too, so a number of eight digits stops the loop before its last digit,
  // finds no ';' there and is no reference.
  while (k < text.size() && k - digits < 7) {
    const char c = text[k];
    int d = -1;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    }
    if (d < 0) {
      break;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    ++k;
  }
  if (k == digits || k >= text.size() || text[k] != ';' || !IsCodePoint(v)) {
    return 0;
  }
  *cp = v;
  // k stands on the ';', so for "&#8211;" at i = 0 it is 6 and the length is 7.
  return k + 1 - i;
}

// EUC-KR (and the browsers' wider CP949) bytes as UTF-8; a byte that does not convert becomes '?'.
void AppendEucKrAsUtf8(std::string *out, const char *s, size_t n) {
  if (n == 0) {
    return;
  }
  iconv_t cd = iconv_open("UTF-8", "CP949");
  // Without a converter the bytes go out unconverted rather than being lost.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    out->append(s, n);
    return;
  }
  char *in = const_cast<char *>(s);
  size_t inleft = n;
  // A byte that fails gives one '?' and a two-byte character at most three bytes of UTF-8, so four
  // bytes for each input byte is ample.
  std::string buf(4 * n + 4, '\0');
  char *op = &buf[0];
  size_t outleft = buf.size();
  // On a bad byte iconv stops with in and op already moved past what it converted. The body then
  // writes '?', steps over that single byte and the loop resumes after it. A lead byte with
  // nothing behind it at the end is handled the same way.
  while (inleft > 0 && iconv(cd, &in, &inleft, &op, &outleft) == static_cast<size_t>(-1)) {
    if (errno == E2BIG || outleft == 0) {
      break;
    }
    *op++ = '?';
    --outleft;
    ++in;
    --inleft;
  }
  iconv_close(cd);
  out->append(buf.data(), static_cast<size_t>(op - buf.data()));
}

}  // namespace

bool IsValidUtf8(const char *text, size_t len) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  uint32_t cp = 0;
  for (size_t i = 0; i < len;) {
    const size_t n = Utf8At(s, len, i, &cp);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

bool HoldsNonAscii(const char *text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// Malformed input costs one '?' per byte, and the scan tries again at the very next byte. The
// string handed to run is reused afterwards, so a callback that wants to keep the text must copy
// it.
void EachStoredPiece(const char *text, size_t len, const std::function<void(const std::string &)> &run,
                     const std::function<void(uint32_t)> &lacking) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  std::string piece;
  piece.reserve(len);
  for (size_t i = 0; i < len;) {
    uint32_t cp = 0;
    const size_t n = Utf8At(s, len, i, &cp);
    if (n == 0) {
      piece.push_back('?');  // not UTF-8 at all
      ++i;
      continue;
    }
    i += n;
    if (cp < 0x80) {
      piece.push_back(static_cast<char>(cp));
      continue;
    }
    char euc[3] = {};
    const uint16_t unit = static_cast<uint16_t>(cp);
    // The range test comes first because unit holds only the low 16 bits: U+1F600 would otherwise
    // be looked up as 0xF600. Any result other than two bytes means the table has no EUC-KR pair
    // for the character.
    if (cp < 0x10000 && UniToAscBuf(&unit, 1, euc, sizeof euc) == 2) {
      piece.append(euc, 2);
      continue;
    }
    // The pending run is delivered before the lacking character, which keeps the callbacks in text
    // order; the emptiness test spares run an empty call between two lacking characters.
    if (!piece.empty()) {
      run(piece);
      piece.clear();
    }
    lacking(cp);
  }
  if (!piece.empty()) {
    run(piece);
  }
}

std::string CharRefText(uint32_t cp) {
  // Room for any 32-bit value: ten digits, the three fixed characters and the terminator make 14
  // bytes.
  char ref[16];
  std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(cp));
  return ref;
}

std::string Utf8ToStoredText(const char *text, size_t len) {
  std::string out;
  out.reserve(len);
  EachStoredPiece(
      text, len, [&](const std::string &piece) { out += piece; }, [&](uint32_t cp) { out += CharRefText(cp); });
  return out;
}

// Searching byte by byte for '&' cannot hit the middle of a Korean character, as the trail bytes
// of CP949 start at 0x41 and '&' is 0x26. References to ASCII characters are resolved here as
// well, so "&#38;" becomes "&", unlike in the functions built on CharRefLength.
std::string StoredTextToUtf8(const std::string &text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  size_t run = 0;  // start of the EUC-KR run not yet converted
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = text[i] == '&' ? CharRefAt(text, i, &cp) : 0;
    if (n == 0) {
      ++i;
      continue;
    }
    // The bytes before the reference are converted as one run, so that no two-byte character is
    // split between iconv calls.
    AppendEucKrAsUtf8(&out, text.data() + run, i - run);
    AppendUtf8(&out, cp);
    i += n;
    run = i;
  }
  AppendEucKrAsUtf8(&out, text.data() + run, text.size() - run);
  return out;
}

// The number is searched for anywhere in the name, which covers spellings such as KS_C_5601-1987.
bool IsKoreanCharset(const std::string &charset) {
  const char *cs = charset.c_str();
  return strcasecmp(cs, "EUC-KR") == 0 || strcasecmp(cs, "CP949") == 0 || strcasecmp(cs, "UHC") == 0 ||
         charset.find("5601") != std::string::npos;
}

bool IsUtf8Charset(const std::string &charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

std::string Utf8OfCodePoint(uint32_t cp) {
  std::string out;
  // AppendUtf8 would encode any number, so the check has to be made here.
  if (IsCodePoint(cp)) {
    AppendUtf8(&out, cp);
  }
  return out;
}

std::string StoredTextInCharset(const std::string &text, const std::string &charset) {
  const char *cs = charset.c_str();
  // Plain ASCII without references also returns here, whatever charset is named, and no converter
  // is opened for it.
  if (charset.empty() || IsKoreanCharset(charset) || (!HoldsNonAscii(text.data(), text.size()) && !HoldsCharRef(text))) {
    return text;
  }
  const std::string utf8 = StoredTextToUtf8(text);
  if (IsUtf8Charset(charset)) {
    return utf8;
  }
  iconv_t cd = iconv_open(cs, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A charset name iconv does not know leaves the text in its stored form.
    return text;
  }
  // Character by character, so that one the charset lacks is one '?'.
  std::string out;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8At(u, utf8.size(), i, &cp);
    const size_t len = n > 0 ? n : 1;
    char buf[16];
    char *in = const_cast<char *>(utf8.data() + i);
    size_t inleft = len;
    char *op = buf;
    size_t outleft = sizeof buf;
    // After a failure the call with null buffers puts the converter back into its initial state,
    // so the next character starts afresh.
    if (n == 0 || iconv(cd, &in, &inleft, &op, &outleft) == static_cast<size_t>(-1)) {
      (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out.push_back('?');
    } else {
      out.append(buf, static_cast<size_t>(op - buf));
    }
    i += len;
  }
  iconv_close(cd);
  return out;
}

size_t CharRefLength(const std::string &text, size_t at) {
  uint32_t cp = 0;
  const size_t n = at < text.size() && text[at] == '&' ? CharRefAt(text, at, &cp) : 0;
  // A reference to an ASCII character gives 0, so callers treat its '&' as an ordinary character.
  return n != 0 && cp >= 0x80 ? n : 0;
}

size_t PostedCharRefLength(const std::string &text, size_t at) {
  const size_t n = CharRefLength(text, at);
  // A non-zero n guarantees that text[at + 2] exists.
  if (n == 0 || text[at + 2] < '1' || text[at + 2] > '9') {
    return 0;  // hexadecimal, or a leading zero
  }
  uint32_t cp = 0;
  (void)CharRefAt(text, at, &cp);
  char euc[3] = {};
  const uint16_t unit = static_cast<uint16_t>(cp);
  // A character with an EUC-KR pair would be posted as its two bytes, not as a reference. So
  // "&#44032;" (가) gives 0, while a character the table lacks gives the full length.
  return cp < 0x10000 && UniToAscBuf(&unit, 1, euc, sizeof euc) == 2 ? 0 : n;
}

size_t AppendScriptCharRef(std::string *out, const char *text) {
  uint32_t cp = 0;
  // The longest reference CharRefAt accepts has 11 bytes ("&#x", seven digits, ';'), so 12 bytes
  // are enough and the rest of a long text is not copied.
  const std::string ref(text, text[0] == '&' ? strnlen(text, 12) : 0);
  const size_t n = ref.empty() ? 0 : CharRefAt(ref, 0, &cp);
  if (n == 0 || cp < 0x80) {
    return 0;
  }
  auto unit = [out](uint32_t u) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(u));
    out->append(esc);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200
    // give DE00.
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  return n;
}

bool HoldsCharRef(const std::string &text) {
  uint32_t cp = 0;
  // The search resumes one byte after a failed match, so in "&#&#8211;" the second "&#" is still
  // found.
  for (size_t i = text.find("&#"); i != std::string::npos; i = text.find("&#", i + 1)) {
    if (CharRefAt(text, i, &cp) != 0 && cp >= 0x80) {
      return true;
    }
  }
  return false;
}

std::string StoredTextAsHtml(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t ref = text[i] == '&' ? CharRefLength(text, i) : 0;
    if (ref > 0) {
      out.append(text, i, ref);
      // The loop's own increment supplies the last step past the reference.
      i += ref - 1;
    } else if (text[i] == '&') {
      // Escaping also covers references to ASCII characters: "&#60;" becomes "&amp;#60;" and is
      // shown as those characters, not as '<'.
      out += "&amp;";
    } else if (text[i] == '<') {
      out += "&lt;";
    } else if (text[i] == '>') {
      out += "&gt;";
    } else if (text[i] == '"') {
      out += "&quot;";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool HoldsTextBeyondEucKr(const std::string &text) {
  if (HoldsCharRef(text)) {
    return true;
  }
  // A browser posts from an EUC-KR page in CP949, whose extra Hangul (such as 똠 or 햏) are pairs
  // outside the EUC-KR rows and columns 0xA1 to 0xFE.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      continue;
    }
    const auto trail = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // A lead byte at the very end has trail 0 and so counts as beyond EUC-KR.
    if (lead < 0xa1 || lead == 0xff || trail < 0xa1 || trail == 0xff) {
      return true;
    }
    // Skips the trail byte, so that it is not tested as a lead byte in the next round.
    ++i;
  }
  return false;
}

size_t CutStoredText(const std::string &text, size_t max) {
  static const char *const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;"};
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    // Each step is one unit that must stay whole. With "ab&#8211;" and max 5, i reaches 2, the
    // reference needs 7 more bytes, and the result is 2.
    size_t step = text[i] == '&' ? CharRefAt(text, i, &cp) : 0;
    for (const char *e : kEntities) {
      // A text already made safe for a page (a mail list's sender name) is cut outside these too.
      const size_t n = std::strlen(e);
      if (step == 0 && text[i] == '&' && text.compare(i, n, e) == 0) {
        step = n;
      }
    }
    if (step == 0) {
      step = static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    }
    if (i + step > max) {
      break;
    }
    i += step;
  }
  // A lone high byte at the end is counted as two bytes and can carry i one past the end, hence
  // the clamp.
  return i < text.size() ? i : text.size();
}

std::string CutStoredTextMarked(const std::string &text, size_t max) {
  if (text.size() <= max) {
    return text;
  }
  // The mark takes two bytes: ten ASCII letters with max 6 keep four letters and end in the
  // ellipsis. Below 2 there is no room even for the mark.
  return max < 2 ? std::string() : text.substr(0, CutStoredText(text, max - 2)) + "\xa1\xa6";
}

std::string CleanStoredText(const std::string &text, size_t max, const char *refused, char by) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = text[i] == '&' ? CharRefAt(text, i, &cp) : 0;
    if (n != 0 && cp >= 0x80) {
      out.append(text, i, n);  // a character EUC-KR lacks, not markup
      i += n;
      continue;
    }
    const char c = text[i++];
    if (c != '\r' && c != '\n') {
      // strchr also finds the terminator of refused, so a NUL byte in the text is replaced by `by`
      // too.
      out.push_back(std::strchr(refused, c) != nullptr ? by : c);
    }
  }
  // The cut comes last, so that dropped line ends do not use up any of max.
  out.resize(CutStoredText(out, max));
  return out;
}

std::string UploadedTextStored(const std::string &bytes, bool *was_utf8) {
  static const char kBom[] = "\xEF\xBB\xBF";
  const bool bom = bytes.compare(0, 3, kBom) == 0;
  const char *text = bytes.data() + (bom ? 3 : 0);
  const size_t len = bytes.size() - (bom ? 3 : 0);
  // EUC-KR text is rarely valid UTF-8 as a whole; a file that is and holds anything beyond ASCII
  // was written in UTF-8.
  const bool utf8 = bom || (HoldsNonAscii(text, len) && IsValidUtf8(text, len));
  if (was_utf8 != nullptr) {
    *was_utf8 = utf8;
  }
  return utf8 ? Utf8ToStoredText(text, len) : std::string(text, len);
}

// Empty text passes. Unlike HoldsTextBeyondEucKr, the pair test here accepts the extra CP949 pairs
// as ordinary Korean text.
bool IsEucKrText(const char *text, size_t len) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  if (std::memchr(text, '\0', len) != nullptr) {
    return false;
  }
  if (!HoldsNonAscii(text, len)) {
    return true;
  }
  // Korean text in UTF-8 may pass the pair test below by chance; a whole valid UTF-8 text is UTF-8.
  if (IsValidUtf8(text, len)) {
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    if (s[i] < 0x80) {
      continue;
    }
    // A lead byte of EUC-KR or its wider CP949 form and a trail byte after it.
    const unsigned char t = i + 1 < len ? s[i + 1] : 0;
    const bool trail = (t >= 0x41 && t <= 0x5A) || (t >= 0x61 && t <= 0x7A) || (t >= 0x81 && t <= 0xFE);
    // A lead byte that ends the text has t = 0, which is in none of the trail ranges, so a text
    // cut inside a character is refused.
    if (s[i] < 0x81 || s[i] == 0xFF || !trail) {
      return false;
    }
    ++i;
  }
  return true;
}
