// Text helpers of the MIME parser (see mime_text.h).
#include "mime_text.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "charset.h"
#include "config.h"
#include "header_words.h"
#include "text_utils.h"
#include "wrappers.h"

// Guards the shared text utilities against null arguments and unpacks RFC 2231 parameters. The
// functions keep no state between calls. For an extended value, the token test comes first, then
// the %XX decoding, and the charset conversion last, because it works on the raw bytes.
char *FindAddress(char *s) {
  return GetEmail(s);
}

void StorableFileName(const char *name, char *out) {
  ShownFileName(name != nullptr ? name : "", out);
}

void DecodeHeaderText(char *s, size_t cap, const char *declared) {
  if (s != nullptr && cap > 0) {
    DecodeHeaderInPlace(s, cap, declared != nullptr ? declared : "");
  }
}

int32_t VirusNumber(const char *name) {
  return name != nullptr ? FindVirus(name, safestrlen(name)) : 0;
}

void *MimeRealloc(void *old, size_t oldsize, size_t newsize) {
  // A null block has no old contents to carry over, so oldsize is ignored for it.
  return old == nullptr ? SafeMalloc(newsize) : SafeRealloc(old, oldsize, newsize);
}

const char *MimeErrorLog() {
  return LOGFNe;
}

int Rfc2231Parameter(const char *tok, int32_t *section, bool *extended) {
  const char *eq = std::strchr(tok, '=');
  const char *star = std::strchr(tok, '*');
  // A star after the equals sign belongs to the value: "name=a*b" is a plain parameter, and both
  // outputs stay untouched.
  if (star == nullptr || (eq != nullptr && star > eq)) {
    return 0;
  }
  const char *p = star + 1;
  *section = -1;
  if (*p >= '0' && *p <= '9') {
    *section = 0;
    // The bound keeps the number from overflowing: it stops at four significant digits, 9999 at
    // most.
    while (*p >= '0' && *p <= '9' && *section < 1000) {
      *section = *section * 10 + (*p++ - '0');
    }
    *extended = *p == '*';
  } else {
    *extended = true;  // "name*=" alone
  }
  return 1;
}

std::string PercentDecoded(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A % without two hex digits after it, as in "50%" or "%4", is copied literally.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex2dec(text[i + 1], text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string StoredFromCharset(const std::string &charset, const std::string &bytes) {
  if (charset.empty() || IsKoreanCharset(charset)) {
    return bytes;
  }
  if (IsUtf8Charset(charset)) {
    return Utf8ToStoredText(bytes.data(), bytes.size());
  }
  std::string utf8(4 * bytes.size() + 4, '\0');
  const int32_t n = IconvString(charset.c_str(), "UTF-8", bytes.c_str(), &utf8[0], static_cast<int32_t>(utf8.size()));
  // A failed conversion keeps the original bytes rather than losing the text.
  return n < 0 ? bytes : Utf8ToStoredText(utf8.data(), static_cast<size_t>(n));
}
