// The language pack store (see language_pack.h).
#include "language_pack.h"

#include <cstdio>
#include <cstring>

#include "config.h"
#include "defs.h"
#include "log.h"
#include "path_check.h"
#include "wrappers.h"

namespace {

// Keeps the numbered texts in one fixed character store, with one pointer into it per number. The
// store begins with "Unknown", and ResetStore aims every pointer there, so a number without a text
// still gives a valid string. A load resets first, then appends each accepted text and redirects
// its number's pointer; LPS does the same reset when asked before a load. FillLpsText works apart
// from the store, on the text it is passed.
constexpr char kUnknown[] = "Unknown";

char LPBUFF[kLangPackStoreSize] = "Unknown";
const char *LPP[kLangPackTexts];
bool g_ready = false;

void ResetStore() {
  std::memcpy(LPBUFF, kUnknown, sizeof kUnknown);
  for (auto &p : LPP) {
    p = LPBUFF;
  }
  g_ready = true;
}

// The number in the first three characters: blanks, an optional sign and digits.
int32_t TextNumber(const char *line) {
  int32_t i = 0;
  while (i < 3 && line[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < 3 && (line[i] == '-' || line[i] == '+')) {
    negative = line[i] == '-';
    ++i;
  }
  int32_t n = 0;
  // Reading stops at the first character that is no digit: " 12" gives 12, and "-05" gives -5,
  // which the loader then passes over.
  for (; i < 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
    n = n * 10 + (line[i] - '0');
  }
  return negative ? -n : n;
}

}  // namespace

void LoadLanguagePackStream(FILE *f) {
  ResetStore();
  // New texts start after "Unknown" and its NUL, at offset 8, so the fallback is not overwritten.
  size_t used = sizeof kUnknown;
  char line[kLangPackLineSize];
  while (f != nullptr && safefgets(line, sizeof line, f) != nullptr) {
    const size_t raw = std::strlen(line);
    if (raw <= 4 || line[0] == '\t' || line[0] == ';' || line[0] == '#' || line[3] != ' ') {
      continue;
    }
    size_t len = raw;
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r' ||
                       line[len - 1] == '\n')) {
      line[--len] = '\0';
    }
    if (used + len + 1 > static_cast<size_t>(kLangPackStoreSize) - 1) {
      break;
    }
    const int32_t num = TextNumber(line);
    if (num < 0 || num >= kLangPackTexts) {
      continue;
    }
    // "012 " trims to "012": the text is empty.
    const char *text = len > 4 ? line + 4 : "";
    const size_t tlen = std::strlen(text);
    std::memcpy(LPBUFF + used, text, tlen + 1);
    // A repeated number only moves its pointer; the earlier text keeps its bytes in the store
    // until the next load.
    LPP[num] = LPBUFF + used;
    used += tlen + 1;
  }
}

void LoadLanguagePack(const char *fn) {
  FILE *f = simplefopen(fn, "r");
  LoadLanguagePackStream(f);
  safefclose(f);
}

const char *LPS(int32_t num) {
  if (!g_ready) {
    ResetStore();
  }
  if (num < 0 || num >= kLangPackTexts) {
    return LPBUFF;
  }
  return LPP[num];
}

void LoadStartupLanguagePack() {
  char fn[160] = "languagepack.txt";
  if (LANGUAGE[0] != '\0') {
    if (IsSafePathName(LANGUAGE, PATHNAME_ID)) {
      std::snprintf(fn, sizeof fn, "languagepack%s.txt", LANGUAGE);
    } else {
      WriteLog(LOGFNe, 0, "System: Invalid LANGUAGE value; default language pack loaded.\n");
    }
  }
  LoadLanguagePack(fn);
}

std::string FillLpsText(const char *text, const char *name, const long *numbers, int count) {
  std::string out;
  int taken = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    // Before a number is filled, a brace is plain text. With 1, "%d {account|accounts}" gives "1
    // account"; with 3, "3 accounts".
    const char *bar = *p == '{' && taken > 0 ? std::strchr(p, '|') : nullptr;
    const char *end = bar != nullptr ? std::strchr(bar, '}') : nullptr;
    if (end != nullptr) {
      // A noun that agrees with the number filled last: {one|many}.
      out += numbers[taken - 1] == 1 ? std::string(p + 1, bar) : std::string(bar + 1, end);
      p = end;
      continue;
    }
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char *q = p + 1;
    while (*q == 'l') {
      ++q;
    }
    if (*q == 's') {
      out += name;
      p = q;
    } else if ((*q == 'd' || *q == 'u') && taken < count) {
      out += std::to_string(numbers[taken++]);
      p = q;
    } else if (*q == '%') {
      out += '%';
      p = q;
    } else {
      // Only the % is written here; the loop then copies what follows it unchanged, so a "%d"
      // beyond the last number stays "%d".
      out += '%';
    }
  }
  return out;
}
