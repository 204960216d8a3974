// Text helpers of the MIME parser (see mime_text.h).
#include "mime_text.h"

#include <cstdlib>
#include <cstring>

#include "access_lists.h"
#include "charset.h"
#include "config.h"
#include "wrappers.h"

namespace {

int Valid(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
         c == '.' || c >= 0x80;
}

}  // namespace

char *FindAddress(char *s) {
  if (s == nullptr) {
    return nullptr;
  }
  const size_t len = std::strlen(s);
  if (len <= 2) {
    return nullptr;
  }
  size_t at = 0;
  for (size_t i = 1; i + 1 < len; ++i) {
    if (s[i] == '@' && Valid(static_cast<unsigned char>(s[i - 1])) && Valid(static_cast<unsigned char>(s[i + 1]))) {
      at = i;
      break;
    }
  }
  if (at == 0) {
    return nullptr;
  }
  size_t begin = at;
  while (begin > 0 && Valid(static_cast<unsigned char>(s[begin - 1]))) {
    --begin;
  }
  size_t end = at + 1;
  while (end < len && Valid(static_cast<unsigned char>(s[end]))) {
    ++end;
  }
  s[end] = '\0';
  char *addr = s + begin;
  if (std::strchr(addr + (at - begin), '.') == nullptr || std::strlen(addr) <= 4) {
    return nullptr;
  }
  for (const char *p = addr; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      return nullptr;
    }
  }
  return addr;
}

void StorableFileName(const char *name, char *out) {
  size_t n = 0;
  out[0] = '\0';
  if (name == nullptr) {
    return;
  }
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && n < 63; ++p) {
    const unsigned char c = *p;
    if (c == ' ') {
      out[n++] = '_';
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
               c == '_' || c == '.' || c == '(' || c == ')' || c >= 0x80) {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = '\0';
}

void DecodeHeaderText(char *s, size_t cap) {
  if (s != nullptr && cap > 0) {
    conv_ks_c_5601(s);  // never grows the value
  }
}

int32_t VirusNumber(const char *name) {
  return name != nullptr ? FindVirus(name, safestrlen(name)) : 0;
}

void *MimeRealloc(void *old, size_t oldsize, size_t newsize) {
  return old == nullptr ? SafeMalloc(newsize) : SafeRealloc(old, oldsize, newsize);
}

const char *MimeErrorLog() {
  return LOGFNe;
}
