// Request variables and cookies of one web request: the three stores of the session object and
// the pure operations on them (decoding url-encoded text in place, lookups, the cookie store).
// The session object's methods (cgi.h, core/cgi_request.cpp) add the connection around them.
// Nothing here logs; failures are the 0 results documented below.
#pragma once

#include <cstdint>

#include "defs.h"

// Attributes the login cookies carry after their expiry (CGI::SetCookie's third argument).
constexpr const char *kLoginCookieAttributes = "; path=/; HttpOnly; SameSite=Lax";

struct CookieData {
  int32_t max;                       // stored cookies
  char *strp[REQ_MAX_COOKIES];       // each "name=value" as the browser sent it
  char str[REQ_COOKIE_AREA];         // the texts, packed and NUL-terminated
};

// Entries alternate: name, value, name, value ...; the texts live in the decoded query string or
// in the post data area.
struct SearchData {
  int32_t maxtable;
  char *table[REQ_MAX_VARIABLES];
  char *postdata;   // REQ_POSTDATA_SIZE bytes, allocated by the request reader
  int32_t refused;  // REQ_REFUSED_*: the form could not be taken whole, so no handler may act on it
  int32_t queryend;  // entries table[0..queryend) came from the URL's query, the rest from the body
};
constexpr int32_t REQ_REFUSED_NONE = 0;
constexpr int32_t REQ_REFUSED_FIELDS = 1;  // more names and values than REQ_MAX_VARIABLES
constexpr int32_t REQ_REFUSED_SIZE = 2;    // a url-encoded body larger than REQ_POST_MAX

struct MultiPart {
  int32_t maxfile;
  char tempfn[64];                       // base path of the upload's files; empty when none
  char *filename[REQ_MAX_UPLOADS];       // values in SearchData
  uint32_t filestart[REQ_MAX_UPLOADS];   // bytes of all earlier files of the request
  uint32_t filelength[REQ_MAX_UPLOADS];  // bytes stored, the CR LF before the boundary included
};

// Stores text behind the previous cookie; 0 for null, when the table is full or the area would
// overflow, else 1.
[[nodiscard]] int StoreCookie(CookieData *store, const char *text);
// A "Cookie:" header value: blank-separated tokens, each with one trailing ';' cut, stored in
// order. Returns the number stored.
int32_t StoreCookieHeader(CookieData *store, const char *value);
// Value of the first cookie whose text is name followed by '=' (case-sensitive); null when none.
char *FindCookie(CookieData *store, const char *name);

// Decodes url-encoded text in place into entries: '"' toggles a quoted state and is dropped,
// %XX becomes one byte, '+' a blank, '=' ends a name and '&' a value outside quotes. A table
// holding a name without value gets an empty value first, so the text always starts as a name.
// 1, or 0 when the table was full and decoding stopped there.
[[nodiscard]] int DecodeFormText(SearchData *store, char *text);
// Value of the first pair whose name matches without regard to case; null when none.
char *FindVariable(const SearchData *store, const char *name);
// The same among the pairs of the URL's query alone (table[0..queryend)), or of the body alone.
char *FindQueryVariable(const SearchData *store, const char *name);
char *FindBodyVariable(const SearchData *store, const char *name);

// The staging files of forwarded mails of one request (the composer fills it): file i's bytes
// lie at filestart[i] in its own file, filelength[i] long.
struct ForwardEML {
  int32_t maxfile;
  char tempfn[64];  // base path of the staging files; empty when none
  char filename[REQ_MAX_UPLOADS][128];
  uint32_t filestart[REQ_MAX_UPLOADS];
  uint32_t filelength[REQ_MAX_UPLOADS];
};
