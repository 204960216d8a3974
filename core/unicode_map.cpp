// The table-driven conversion between EUC-KR and UCS-2 (./data/unicode.map) and the UTF-8 form of
// UCS-2. The table is loaded on first use and kept for the life of the process; a missing file
// leaves it zero, so Korean text becomes '?' one way and ends at the first unit the other way.
#include <cstdio>
#include <cstring>

#include "charset.h"
#include "wrappers.h"

namespace {

constexpr size_t kUnits = 65536;
constexpr size_t kResultBytes = 1024;

uint16_t unicode_table[kUnits];
// First code point whose entry is a given two-byte EUC-KR pair, or -1: the reverse of the table,
// so that EUC-KR to UCS-2 needs no linear search yet still picks the first match.
int32_t reverse_table[kUnits];
int IsLoadUniTable = 1;

void BuildReverse() {
  for (size_t i = 0; i < kUnits; ++i) {
    reverse_table[i] = -1;
  }
  for (size_t u = 0; u < kUnits; ++u) {
    const uint16_t e = unicode_table[u];
    if ((e & 0xFF00) != 0 && reverse_table[e] < 0) {
      reverse_table[e] = static_cast<int32_t>(u);
    }
  }
}

void EnsureLoaded() {
  if (IsLoadUniTable) {
    LoadUniTable();
  }
}

}  // namespace

int LoadUniTableFile(const char *path) {
  IsLoadUniTable = 0;
  std::memset(unicode_table, 0, sizeof unicode_table);
  size_t entries = 0;
  FILE *f = simplefopen(path, "rb");
  if (f != nullptr) {
    unsigned char raw[4096];
    size_t got;
    while (entries < kUnits && (got = simplefread(f, raw, sizeof raw)) > 0) {
      for (size_t i = 0; i + 1 < got && entries < kUnits; i += 2) {
        unicode_table[entries++] = static_cast<uint16_t>(raw[i] | (raw[i + 1] << 8));
      }
      if (got % 2 != 0) {
        break;  // a file of odd length ends with half an entry; what came before stays
      }
    }
    safefclose(f);
  }
  BuildReverse();
  return entries == kUnits;
}

void LoadUniTable() {
  (void)LoadUniTableFile("./data/unicode.map");
}

size_t AscToUniBuf(const char *text, size_t len, uint16_t *out, size_t outmax) {
  if (text == nullptr || out == nullptr) {
    return 0;
  }
  EnsureLoaded();
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t n = 0;
  size_t i = 0;
  while (i < len && n < outmax) {
    if (s[i] < 0x80 || i + 1 == len) {
      out[n++] = s[i++];
      continue;
    }
    const int32_t u = reverse_table[s[i] | (s[i + 1] << 8)];
    out[n++] = u >= 0 ? static_cast<uint16_t>(u) : '?';
    i += 2;
  }
  return n;
}

size_t UniToAscBuf(const uint16_t *units, size_t count, char *out, size_t outsize) {
  if (out == nullptr || outsize == 0) {
    return 0;
  }
  out[0] = '\0';
  if (units == nullptr) {
    return 0;
  }
  EnsureLoaded();
  size_t w = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t e = unicode_table[units[i]];
    if (e == 0) {
      break;  // unmapped: the NUL it stands for ends the text
    }
    const size_t need = (e & 0xFF00) != 0 ? 2 : 1;
    if (w + need >= outsize) {
      break;
    }
    out[w++] = static_cast<char>(e & 0xFF);
    if (need == 2) {
      out[w++] = static_cast<char>(e >> 8);
    }
  }
  out[w] = '\0';
  return w;
}

size_t UtfToUniBuf(const char *text, size_t len, uint16_t *out, size_t outmax) {
  if (text == nullptr || out == nullptr) {
    return 0;
  }
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t n = 0;
  size_t i = 0;
  while (i < len && n < outmax) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out[n++] = c;
      i += 1;
    } else if (c < 0xC0) {
      break;  // a continuation byte where a character should start
    } else if (c < 0xE0) {
      if (len - i < 2) {
        break;
      }
      out[n++] = static_cast<uint16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      // Leads from 0xF0 up are read as three-byte leads; the bits above 16 are lost.
      if (len - i < 3) {
        break;
      }
      out[n++] = static_cast<uint16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    }
  }
  return n;
}

size_t UniToUtfBuf(const uint16_t *units, size_t count, char *out, size_t outsize) {
  if (out == nullptr || outsize == 0) {
    return 0;
  }
  out[0] = '\0';
  if (units == nullptr) {
    return 0;
  }
  size_t w = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = units[i];
    const size_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (w + need >= outsize) {
      break;
    }
    if (need == 1) {
      out[w++] = static_cast<char>(u);
    } else if (need == 2) {
      out[w++] = static_cast<char>(0xC0 | (u >> 6));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out[w++] = static_cast<char>(0xE0 | (u >> 12));
      out[w++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out[w] = '\0';
  return w;
}

uint16_t *AscToUni(const char *text, int32_t *count) {
  static uint16_t result[kResultBytes / 2];
  const size_t n = AscToUniBuf(text, text != nullptr ? std::strlen(text) : 0, result, kResultBytes / 2);
  if (count != nullptr) {
    *count = static_cast<int32_t>(n);
  }
  return result;
}

char *UniToAsc(const uint16_t *units, int32_t count) {
  static char result[kResultBytes];
  UniToAscBuf(units, count > 0 ? static_cast<size_t>(count) : 0, result, sizeof result);
  return result;
}

uint16_t *UtfToUni(const char *text, int32_t *count) {
  static uint16_t result[kResultBytes / 2];
  const size_t n = UtfToUniBuf(text, text != nullptr ? std::strlen(text) : 0, result, kResultBytes / 2);
  if (count != nullptr) {
    *count = static_cast<int32_t>(n);
  }
  return result;
}

char *UniToUtf(const uint16_t *units, int32_t count) {
  static char result[kResultBytes];
  UniToUtfBuf(units, count > 0 ? static_cast<size_t>(count) : 0, result, sizeof result);
  return result;
}
