// conv_ks_c_5601: decodes the encoded words of a header value and brings the value into EUC-KR.
// The value is rewritten in place and never grows beyond its original length: conversions that
// could widen it (iconv from a single-byte charset) are cut at a whole EUC-KR character.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "wrappers.h"

namespace {

constexpr size_t kMaxCharsetName = 31;
// The iconv area is four times the value; keep its size within the wrapper's 32-bit size.
constexpr size_t kMaxIconvInput = 0x1FFFFFFF;

// The length of the longest prefix of s[0, len) that does not end inside a two-byte character.
size_t WholeEucKr(const char *s, size_t len) {
  size_t i = 0;
  while (i < len) {
    const size_t step = static_cast<unsigned char>(s[i]) >= 0x80 ? 2 : 1;
    if (i + step > len) {
      break;
    }
    i += step;
  }
  return i;
}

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
    while (i < n && IsFoldingSpace(value[i])) {
      ++i;
    }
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
      std::vector<uint16_t> units(text.size() + 1);
      const size_t n = UtfToUniBuf(text.data(), text.size(), units.data(), units.size());
      // A character that EUC-KR lacks becomes '?': it must not end the value ("Gr" of "Gr\u00fc\u00dfe").
      for (size_t i = 0; i < n; ++i) {
        char one[3];
        if (UniToAscBuf(&units[i], 1, one, sizeof one) == 0) {
          units[i] = '?';
        }
      }
      std::string euc(2 * n + 1, '\0');
      const size_t len = UniToAscBuf(units.data(), n, &euc[0], euc.size());
      text.assign(euc.data(), len);
    } else if (!IsEucKrName(charset) && text.size() < kMaxIconvInput) {
      const size_t size = 4 * text.size() + 1;
      char *area = static_cast<char *>(SafeMalloc(size));
      // An unknown charset (or no memory) leaves the value as decoded.
      if (area != nullptr) {
        const int32_t len = IconvString(charset.c_str(), "EUC-KR", text.c_str(), area, static_cast<int32_t>(size));
        if (len >= 0) {
          text.assign(area, static_cast<size_t>(len));
        }
        std::free(area);
      }
    }
  }
  const size_t keep = text.size() <= original ? text.size() : WholeEucKr(text.data(), original);
  std::memcpy(value, text.data(), keep);
  value[keep] = '\0';
  int32_t designator = 0;
  int32_t shift = 0;
  ISO2022KR(value, &designator, &shift);
}
