// conv_ks_c_5601: decodes the encoded words of a header value and brings the value into EUC-KR.
// The value is rewritten in place and never grows beyond its original length: conversions that
// could widen it are cut at a whole EUC-KR character or reference. A character that EUC-KR lacks
// is kept as a numeric character reference ("&#8211;"), so every page shows it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset.h"
#include "wrappers.h"

namespace {

constexpr size_t kMaxCharsetName = 31;
// The iconv area is four times the value; keep its size within the wrapper's 32-bit size.
constexpr size_t kMaxIconvInput = 0x1FFFFFFF;

bool IsFoldingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends the decoded encoded words and plain text of value to out; sets charset to the last
// usable charset name met (empty when none).
void DecodeWords(const char *value, size_t n, std::string *out, std::string *charset) {
  size_t i = 0;
  while (i < n) {
    if (value[i] != '=' || i + 1 >= n || value[i + 1] != '?') {
      out->push_back(value[i++]);
      continue;
    }
    // The charset runs to the first '?' that has another '?' two characters later.
    size_t q = i + 2;
    while (q + 2 < n && !(value[q] == '?' && value[q + 2] == '?')) {
      ++q;
    }
    if (q + 2 >= n) {
      out->append("=?");
      i += 2;
      continue;
    }
    const size_t cs_len = q - (i + 2);
    if (cs_len <= kMaxCharsetName) {
      charset->assign(value + i + 2, cs_len);
    }
    const char enc = value[q + 1];
    const size_t text_start = q + 3;
    const char *end = nullptr;
    for (size_t k = text_start; k + 1 < n; ++k) {
      if (value[k] == '?' && value[k + 1] == '=') {
        end = value + k;
        break;
      }
    }
    if (end == nullptr) {
      out->append("=?");
      i += 2;
      continue;
    }
    std::string word(value + text_start, end);
    size_t decoded = word.size();
    if (enc == 'B' || enc == 'b') {
      decoded = static_cast<size_t>(convBase64(&word[0]));
    } else if (enc == 'Q' || enc == 'q') {
      decoded = static_cast<size_t>(convQuotedPrintable(&word[0]));
    }
    out->append(word.data(), decoded);
    i = static_cast<size_t>(end - value) + 2;
    // Blanks between two encoded words go; before plain text they are the text's (RFC 2047 6.2),
    // less the line ends of a fold.
    size_t k = i;
    while (k < n && IsFoldingSpace(value[k])) {
      ++k;
    }
    if (k + 1 >= n || value[k] != '=' || value[k + 1] != '?') {
      for (; i < k; ++i) {
        if (value[i] != '\r' && value[i] != '\n') {
          out->push_back(value[i]);
        }
      }
    }
    i = k;
  }
}

bool IsEucKrName(const std::string &cs) {
  return safestricmp(cs.c_str(), "EUC-KR") == 0 || safestricmp(cs.c_str(), "KS_C_5601-1987") == 0 ||
         cs.find("5601") != std::string::npos;
}

}  // namespace

void conv_ks_c_5601(char *value) {
  if (value == nullptr) {
    return;
  }
  const size_t original = std::strlen(value);
  std::string text;
  std::string charset;
  text.reserve(original);
  DecodeWords(value, original, &text, &charset);
  // Decoded bytes may hold a NUL; the value is a C string and ends there.
  text.resize(std::strlen(text.c_str()));

  if (!charset.empty()) {
    if (safestricmp(charset.c_str(), "UTF-8") == 0) {
      text = Utf8ToStoredText(text.data(), text.size());
    } else if (!IsEucKrName(charset) && text.size() < kMaxIconvInput) {
      // Through UTF-8, so a character EUC-KR lacks is kept as a reference rather than lost.
      const size_t size = 4 * text.size() + 1;
      char *area = static_cast<char *>(SafeMalloc(size));
      // An unknown charset (or no memory) leaves the value as decoded.
      if (area != nullptr) {
        const int32_t len = IconvString(charset.c_str(), "UTF-8", text.c_str(), area, static_cast<int32_t>(size));
        if (len >= 0) {
          text = Utf8ToStoredText(area, static_cast<size_t>(len));
        }
        std::free(area);
      }
    }
  }
  const size_t keep = text.size() <= original ? text.size() : CutStoredText(text, original);
  std::memcpy(value, text.data(), keep);
  value[keep] = '\0';
  int32_t designator = 0;
  int32_t shift = 0;
  ISO2022KR(value, &designator, &shift);
}
