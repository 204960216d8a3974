// Pure helpers of the template interpreter: token finders, blank removal, the EUC-KR cut, the
// number test and comparison of conditions, the template name check and the escaping of values.
// Nothing here fails or logs; see template_engine.h for each result.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

// The search starts at index 1, so a '$' at buf[0] is passed over. Without a later '$' the result
// is len, which lets a caller take it as the length of the text before the next token.
int32_t findmytokenbegin(const char *buf, int32_t len) {
  for (int32_t i = 1; i < len; ++i) {
    if (buf[i] == '$') {
      return i;
    }
  }
  return len;
}

// A second '$' before any ';' means the first one opened no token: "$ab;" gives 3, "$a$b;" gives
// -1.
int32_t findmytokenend(const char *buf, int32_t len) {
  for (int32_t i = 1; i < len; ++i) {
    if (buf[i] == '$') {
      return -1;
    }
    if (buf[i] == ';') {
      return i;
    }
  }
  return -1;
}

void RemoveBlanks(char *text) {
  if (text == nullptr) {
    return;
  }
  char *w = text;
  for (const char *r = text; *r != '\0'; ++r) {
    if (*r != ' ') {
      *w++ = *r;
    }
  }
  *w = '\0';
}

// Tracks the parity of each run of high-bit bytes, since EUC-KR characters pair them. Bytes B0 A1
// B0 end with odd set, so the result is 2 and the half character is dropped. An ASCII byte resets
// the parity, so only a break at the very end is cut.
size_t EucKrWholeLength(const char *text) {
  size_t len = 0;
  int odd = 0;
  for (; text[len] != '\0'; ++len) {
    if ((static_cast<unsigned char>(text[len]) & 0x80) != 0) {
      odd ^= 1;
    } else {
      odd = 0;
    }
  }
  return odd ? len - 1 : len;
}

// Null and empty text count as numbers, and '-' is accepted at any position, so "1-2" passes too.
int IsNum(const char *s) {
  if (s == nullptr) {
    return 1;
  }
  for (; *s != '\0'; ++s) {
    if ((*s < '0' || *s > '9') && *s != '-') {
      return 0;
    }
  }
  return 1;
}

namespace {

// Order matters: the first match wins, so ">" ahead of ">=" would leave the "=" in the right
// operand.
const char *const kOperators[] = {"!=", "<>", ">=", "=>", "<=", "=<", "==", ">", "<", "="};

}  // namespace

// The leftmost operator wins. On a null result, pos and oplen are left unwritten.
const char *FindConditionOperator(const char *text, size_t *pos, size_t *oplen) {
  for (size_t i = 0; text[i] != '\0'; ++i) {
    for (const char *op : kOperators) {
      const size_t n = std::strlen(op);
      if (std::strncmp(text + i, op, n) == 0) {
        *pos = i;
        *oplen = n;
        return op;
      }
    }
  }
  return nullptr;
}

// Numeric only when both sides pass IsNum: "10" is above "9" as numbers, but "10" sorts below "9a"
// as text.
int CompareOperands(const char *a, const char *op, const char *b) {
  int64_t d = 0;
  if (IsNum(a) && IsNum(b)) {
    // Widened first, so the difference of two extreme 32-bit values cannot overflow.
    d = static_cast<int64_t>(ClampedDecimal(a)) - static_cast<int64_t>(ClampedDecimal(b));
  } else {
    const int c = strcasecmp(a, b);
    d = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (std::strcmp(op, "==") == 0 || std::strcmp(op, "=") == 0) {
    return d == 0;
  }
  if (std::strcmp(op, "!=") == 0 || std::strcmp(op, "<>") == 0) {
    return d != 0;
  }
  if (std::strcmp(op, "<") == 0) {
    return d < 0;
  }
  if (std::strcmp(op, ">") == 0) {
    return d > 0;
  }
  if (std::strcmp(op, "<=") == 0 || std::strcmp(op, "=<") == 0) {
    return d <= 0;
  }
  if (std::strcmp(op, ">=") == 0 || std::strcmp(op, "=>") == 0) {
    return d >= 0;
  }
  return 0;
}

namespace {

// A dot may not begin a path segment, which refuses hidden names and "." itself.
int IsNameChar(char c, int first) {
  const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' || l == '-') {
    return 1;
  }
  return !first && l == '.';
}

}  // namespace

int IsSafeTemplateName(const char *next) {
  if (next == nullptr) {
    return 0;
  }
  const size_t len = std::strlen(next);
  if (len == 0 || len > static_cast<size_t>(TEMPLATE_NEXT_MAX) || std::strstr(next, "..") != nullptr) {
    return 0;
  }
  const char *rest = nullptr;
  if (strncasecmp(next, "khtmls/", 7) == 0) {
    rest = next + 7;
  } else if (strncasecmp(next, "images/", 7) == 0) {
    rest = next + 7;
  } else if (strncasecmp(next, "skin/", 5) == 0) {
    rest = next + 5;
  } else {
    return 0;
  }
  int first = 1;
  for (const char *p = rest;; ++p) {
    if (*p == '/' || *p == '\0') {
      // Catches "khtmls/", "khtmls//a" and a trailing slash alike.
      if (first) {
        return 0;  // empty segment
      }
      if (*p == '\0') {
        return 1;
      }
      first = 1;
      continue;
    }
    if (!IsNameChar(*p, first)) {
      return 0;
    }
    first = 0;
  }
}

char *EscapeTemplateValue(const char *value, char *out, int32_t size) {
  return convsafe(value, 0, out, size);
}
