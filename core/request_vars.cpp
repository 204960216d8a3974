// Request variables and cookies: the url-encoded decoder and the lookups of the session stores.
// The decoder works in place (its output is never longer than its input) and never stores more
// than the table holds.
#include "request_vars.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "wrappers.h"

namespace {

// Every table may end on a name whose value is missing; it points here.
char kEmptyValue[1] = {'\0'};

}  // namespace

int StoreCookie(CookieData *store, const char *text) {
  if (store == nullptr || text == nullptr || store->max < 0 || store->max >= REQ_MAX_COOKIES) {
    return 0;
  }
  size_t used = 0;
  if (store->max > 0) {
    const char *last = store->strp[store->max - 1];
    used = static_cast<size_t>(last - store->str) + std::strlen(last) + 1;
  }
  const size_t len = std::strlen(text);
  if (used + len + 1 > sizeof store->str) {
    return 0;
  }
  char *at = store->str + used;
  std::memcpy(at, text, len + 1);
  store->strp[store->max++] = at;
  return 1;
}

int32_t StoreCookieHeader(CookieData *store, const char *value) {
  if (value == nullptr) {
    return 0;
  }
  int32_t stored = 0;
  const char *p = value;
  while (*p != '\0') {
    while (*p == ' ') {
      ++p;
    }
    const char *end = p;
    while (*end != '\0' && *end != ' ') {
      ++end;
    }
    size_t len = static_cast<size_t>(end - p);
    if (len > 0 && p[len - 1] == ';') {
      --len;
    }
    if (end > p) {
      std::string token(p, len);
      stored += StoreCookie(store, token.c_str());
    }
    p = end;
  }
  return stored;
}

char *FindCookie(CookieData *store, const char *name) {
  if (store == nullptr || name == nullptr) {
    return nullptr;
  }
  const size_t len = std::strlen(name);
  for (int32_t i = 0; i < store->max && i < REQ_MAX_COOKIES; ++i) {
    char *text = store->strp[i];
    if (std::strncmp(text, name, len) == 0 && text[len] == '=') {
      return text + len + 1;
    }
  }
  return nullptr;
}

int DecodeFormText(SearchData *store, char *text) {
  if (store == nullptr || text == nullptr) {
    return 1;
  }
  if (store->maxtable < 0) {
    store->maxtable = 0;
  }
  // A name left without value by the previous text would turn this text's names into values.
  if (store->maxtable % 2 == 1) {
    store->table[store->maxtable++] = kEmptyValue;
  }
  if (store->maxtable >= REQ_MAX_VARIABLES) {
    return 0;
  }
  store->table[store->maxtable++] = text;
  bool in_value = false;
  bool quoted = false;
  char *w = text;
  for (char *r = text; *r != '\0';) {
    const char c = *r;
    if (c == '"') {
      quoted = !quoted;
      ++r;
    } else if (c == '%' && r[1] != '\0' && r[2] != '\0') {
      *w++ = static_cast<char>(hex2dec(r[1], r[2]));
      r += 3;
    } else if (c == '+') {
      *w++ = ' ';
      ++r;
    } else if (!quoted && ((c == '=' && !in_value) || (c == '&' && in_value))) {
      *w++ = '\0';
      ++r;
      if (store->maxtable >= REQ_MAX_VARIABLES) {
        *w = '\0';
        return 0;
      }
      store->table[store->maxtable++] = w;
      in_value = !in_value;
    } else {
      // A '%' without two characters behind it stays as it is.
      *w++ = c;
      ++r;
    }
  }
  *w = '\0';
  return 1;
}

namespace {

char *FindBetween(const SearchData *store, int32_t from, int32_t to, const char *name) {
  if (store == nullptr || name == nullptr) {
    return nullptr;
  }
  for (int32_t i = from < 0 ? 0 : from; i + 1 < to && i + 1 < REQ_MAX_VARIABLES; i += 2) {
    if (strcasecmp(store->table[i], name) == 0) {
      return store->table[i + 1];
    }
  }
  return nullptr;
}

}  // namespace

char *FindVariable(const SearchData *store, const char *name) {
  return store == nullptr ? nullptr : FindBetween(store, 0, store->maxtable, name);
}

char *FindQueryVariable(const SearchData *store, const char *name) {
  return store == nullptr ? nullptr : FindBetween(store, 0, std::min(store->queryend, store->maxtable), name);
}

char *FindBodyVariable(const SearchData *store, const char *name) {
  return store == nullptr ? nullptr : FindBetween(store, store->queryend, store->maxtable, name);
}
