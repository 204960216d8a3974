// The configuration store and the start-up globals (see config.h). The globals, their defaults,
// their loading and their clamps all come from the one table in config_keys.def.
#include "config.h"

#include <climits>
#include <cstring>

#include "rootsession.h"
#include "wrappers.h"

// Packs the name and value pairs of a text file into one flat buffer, then sets the start-up
// globals from it. LoadStartupConfig runs both steps in order: LoadStream cuts each line with
// gettoken and appends the pair, and ApplyStartupKeys looks each key up again by a linear scan in
// GetStr. Text globals then point into that buffer or at a literal default, so after another load
// the keys must be applied again. UnknownStartupKeys walks the same buffer for names missing from
// the key table.
CONFIGCLASS config;

// The key table is expanded three times in this file under different macros: to define the
// globals, to assign them and to list their names.
#define KELV_KEY_TEXT(name, def) const char *name = def;
#define KELV_KEY_INT(name, def) int32_t name = def;
#define KELV_KEY_CLAMP(name, def, lo, hi) int32_t name = def;
#include "config_keys.def"

int32_t SPECLANGUAGE = 0;
const char *RFC822FN = "rfc822.txt";

// With "PORT 25\n" and *i at 0, the first call returns "PORT" and moves *i to 5, and the second
// returns "25" and moves it to 8.
char *gettoken(char *s, int32_t *i) {
  if (s == nullptr || i == nullptr) {
    return nullptr;
  }
  int32_t p = *i;
  while (s[p] == ' ' || s[p] == '\t') {
    ++p;
  }
  bool quoted = false;
  if (s[p] == '"') {
    quoted = true;
    ++p;
  }
  const int32_t start = p;
  while (s[p] != '\0' && s[p] != '\r' && s[p] != '\n') {
    if (s[p] == '"') {
      quoted = !quoted;
    } else if (!quoted && (s[p] == ' ' || s[p] == '\t')) {
      break;
    }
    ++p;
  }
  const int32_t end = p;
  // At the end of the string *i stays on the NUL, so a further call yields an empty token instead
  // of reading past the buffer.
  if (s[p] != '\0') {
    s[p] = '\0';
    *i = p + 1;
  } else {
    *i = p;
  }
  if (end > start && s[end - 1] == '"') {
    s[end - 1] = '\0';
  }
  return s + start;
}

CONFIGCLASS::CONFIGCLASS() { std::memset(ConfigString, 0, sizeof ConfigString); }

void CONFIGCLASS::Load(const char *fn) {
  ConfigString[0] = '\0';
  FILE *f = simplefopen(fn, "r");
  if (f == nullptr) {
    return;
  }
  LoadStream(f);
  safefclose(f);
}

void CONFIGCLASS::LoadStream(FILE *f) {
  size_t used = 0;
  char line[kConfigLineSize];
  while (f != nullptr && safefgets(line, sizeof line, f) != nullptr) {
    const char c = line[0];
    if (c == ';' || c == '#' || c == '/' || c == ' ' || c == '\t' || c == '\0' || c == '\r' || c == '\n') {
      continue;
    }
    if (used >= static_cast<size_t>(kConfigStoreLimit)) {
      break;
    }
    // The index carries over from the name to the value, and whatever follows the second token is
    // ignored, so a value with blanks needs quotes.
    int32_t at = 0;
    const char *name = gettoken(line, &at);
    const char *value = gettoken(line, &at);
    const size_t nlen = std::strlen(name);
    const size_t vlen = std::strlen(value);
    // A line piece holds at most 127 characters, so a pair always fits below the limit; the test
    // keeps room for the list's final NUL whatever the line size becomes.
    if (nlen == 0 || vlen == 0 || used + nlen + vlen + 3 > sizeof ConfigString) {
      // A stored empty name would read as the end of the list and hide the pairs after it; a key
      // with an empty value keeps its default.
      continue;
    }
    std::memcpy(ConfigString + used, name, nlen + 1);
    used += nlen + 1;
    std::memcpy(ConfigString + used, value, vlen + 1);
    used += vlen + 1;
  }
  ConfigString[used] = '\0';
}

const char *CONFIGCLASS::GetStr(const char *name, const char *defvalue) const {
  if (name == nullptr) {
    return defvalue;
  }
  const char *p = ConfigString;
  const char *end = ConfigString + sizeof ConfigString;
  while (p < end && *p != '\0') {
    // For "PORT\0" followed by "25\0" at offset 0, the value starts at 5 and the next name at 8.
    const char *value = p + strnlen(p, static_cast<size_t>(end - p)) + 1;
    if (value >= end) {
      break;
    }
    const char *next = value + strnlen(value, static_cast<size_t>(end - value)) + 1;
    // A value without a NUL inside the buffer puts next one past end, so it is not returned as a
    // string.
    if (safestricmp(p, name) == 0 && next <= end) {
      return value;
    }
    p = next;
  }
  return defvalue;
}

int32_t CONFIGCLASS::GetInt(const char *name, int32_t defvalue) const {
  const char *v = GetStr(name, nullptr);
  if (v == nullptr) {
    return defvalue;
  }
  bool negative = false;
  if (*v == '-' || *v == '+') {
    negative = *v == '-';
    ++v;
  }
  int64_t n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    n = n * 10 + (*v - '0');
    // Capping at 2147483648 at each digit keeps a long number from overflowing 64 bits, yet still
    // lets -2147483648 through; the positive case is lowered to 2147483647 below.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) {
      n = static_cast<int64_t>(INT32_MAX) + 1;
    }
  }
  if (negative) {
    n = -n;
  }
  if (n > INT32_MAX) {
    n = INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

int32_t ClampStartupKey(int32_t value, int32_t lo, int32_t hi) {
  if (lo > hi) {
    return value;
  }
  return (value < lo || value > hi) ? hi : value;
}

int32_t StartupMaxIndex(int32_t value) {
  // A value of 5 becomes 2000000000, not 8, while 1003 becomes 1003 - 3 = 1000. Both bounds are
  // multiples of 8, so rounding down cannot leave the range.
  const int32_t v = ClampStartupKey(value, 8, 2000000000);
  return v - v % 8;
}

void ApplyStartupKeys(const CONFIGCLASS &store) {
#define KELV_KEY_TEXT(name, def) name = store.GetStr(#name, def);
#define KELV_KEY_INT(name, def) name = store.GetInt(#name, def);
#define KELV_KEY_CLAMP(name, def, lo, hi) name = ClampStartupKey(store.GetInt(#name, def), lo, hi);
#include "config_keys.def"
  // This has to follow the table expansion, which has just set MAXINDEX to the raw key value.
  MAXINDEX = StartupMaxIndex(MAXINDEX);
  SPECLANGUAGE = (LANGUAGE != nullptr && LANGUAGE[0] != '\0') ? 1 : 0;
  RFC822FN = "rfc822.txt";
}

namespace {

const char *const kStartupKeyNames[] = {
#define KELV_KEY_TEXT(name, def) #name,
#define KELV_KEY_INT(name, def) #name,
#define KELV_KEY_CLAMP(name, def, lo, hi) #name,
#include "config_keys.def"
};

const char *const kSettingsFieldNames[] = {
#define KELV_SETTINGS_NAME(kind, name, size) #name,
    KELV_ROOTSESSION_FIELDS(KELV_SETTINGS_NAME)
#undef KELV_SETTINGS_NAME
};

template <size_t N>
bool Listed(const char *const (&names)[N], const char *name) {
  for (const char *known : names) {
    if (safestricmp(known, name) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> UnknownStartupKeys(const CONFIGCLASS &store, std::vector<int> *settings) {
  std::vector<std::string> out;
  settings->clear();
  const char *p = store.ConfigString;
  const char *end = store.ConfigString + sizeof store.ConfigString;
  while (p < end && *p != '\0') {
    const char *value = p + strnlen(p, static_cast<size_t>(end - p)) + 1;
    if (value >= end) {
      break;
    }
    bool seen = false;
    // Names that differ only in case count as one, reported in the spelling that came first.
    for (const std::string &name : out) {
      seen = seen || safestricmp(name.c_str(), p) == 0;
    }
    if (!seen && !Listed(kStartupKeyNames, p)) {
      out.emplace_back(p);
      // Pushed together with the name, so both vectors keep the same length and index.
      settings->push_back(Listed(kSettingsFieldNames, p) ? 1 : 0);
    }
    p = value + strnlen(value, static_cast<size_t>(end - value)) + 1;
  }
  return out;
}

void LoadStartupConfig(const char *fn) {
  config.Load(fn);
  ApplyStartupKeys(config);
}
