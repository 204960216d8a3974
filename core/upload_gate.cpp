// The gate in front of a multipart upload (include/upload_gate.h): decided on the request head, so
// that a refused upload never reaches the disk and its body is never read.
#include "upload_gate.h"

#include <strings.h>
#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "language_pack.h"
#include "path_check.h"
#include "rootsession.h"
#include "text_utils.h"
#include "web_login.h"

// Decides from a request's head whether a multipart body may be read, and builds the whole answer
// when it may not. The gate checks the peer, then the declared length against the configured
// limit, then looks for a session: first a user's, found through the account named in the query or
// cookie, then the console's, reached through this pointer, which is null until another part sets
// it. The first check that fails fixes the status, from which the refusal page picks its texts.
// Making and checking upload file names shares no state with the gate.
int (*upload_console_session)(const char *cookie, const char *peer) = nullptr;

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;
// The refusal page's texts (language pack).
constexpr int32_t kLpsBack = 9;
constexpr int32_t kLpsNotSent = 89;
constexpr int32_t kLpsSessionEnded = 90;
constexpr int32_t kLpsNoLength = 91;
constexpr int32_t kLpsTooLarge = 92;
constexpr int32_t kLpsLogIn = 987;

// The -1 lets QueryId tell a broken escape from a real one and keep its '%' as plain text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The value of "ID=" in a url-encoded query, decoded; empty when none.
std::string QueryId(const char *query) {
  if (query == nullptr) {
    return "";
  }
  for (const char *p = query; *p != '\0';) {
    const char *end = std::strchr(p, '&');
    const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // The name must open the parameter, so "userID=x" does not match. An empty "ID=" has length 3
    // and is passed over, so a later one can still count.
    if (len > 3 && std::strncmp(p, "ID=", 3) == 0) {
      std::string out;
      for (size_t i = 3; i < len; ++i) {
        // Both digits must lie inside this parameter. In "ID=a%40b" (length 8) the '%' is at 4, 4
        // * 16 + 0 gives '@', and AccountOf later cuts "a@b" to "a".
        if (p[i] == '%' && i + 2 < len && HexValue(p[i + 1]) >= 0 && HexValue(p[i + 2]) >= 0) {
          out += static_cast<char>(HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]));
          i += 2;
        } else {
          out += p[i] == '+' ? ' ' : p[i];
        }
      }
      return out;
    }
    if (end == nullptr) {
      break;
    }
    p = end + 1;
  }
  return "";
}

// The account a user session names: its local part, lower-cased; empty when not a valid ID.
std::string AccountOf(std::string given) {
  const size_t at = given.find('@');
  if (at != std::string::npos) {
    given.resize(at);
  }
  for (char &ch : given) {
    ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  }
  // Checked after the cut and the lower-casing, so the test sees exactly the name that goes to
  // ReadWebSession. "@x" is empty by now and is refused.
  if (given.empty() || !IsSafePathName(given.c_str(), given.size(), PATHNAME_ID)) {
    return "";
  }
  return given;
}

int UserSessionOffered(const UploadHead &r, CookieData *cookies, const char *auth) {
  std::string id = AccountOf(QueryId(r.query));
  const char *cookie_id = cookies != nullptr ? FindCookie(cookies, "userID") : nullptr;
  // The cookie also steps in when the query has an ID that AccountOf refused, not only when it has
  // none.
  if (id.empty() && cookie_id != nullptr) {
    id = AccountOf(cookie_id);
  }
  if (id.empty()) {
    return 0;
  }
  // An empty path token or "0" counts as none offered, rather than as a wrong one.
  const char *path = auth != nullptr && auth[0] != '\0' && std::strcmp(auth, "0") != 0 ? auth : nullptr;
  const char *cookie = cookies != nullptr ? FindCookie(cookies, "userAuth") : nullptr;
  if (cookie != nullptr && cookie[0] == '\0') {
    cookie = nullptr;
  }
  // Needed by the final comparison, which lets a missing token pass: with both missing it would
  // accept a request that offered nothing.
  if (path == nullptr && cookie == nullptr) {
    return 0;
  }
  const int32_t mobile = r.host != nullptr && strncasecmp(r.host, "m.", 2) == 0 ? 1 : 0;
  char token[WEB_TOKEN_CHARS + 1];
  char formkey[WEB_TOKEN_CHARS + 1];
  if (!ReadWebSession(id.c_str(), mobile, token, formkey)) {
    return 0;
  }
  // Every token offered must match the stored one; a right cookie does not make up for a wrong
  // path token.
  return (path == nullptr || SecretEquals(path, token)) && (cookie == nullptr || SecretEquals(cookie, token)) ? 1
                                                                                                             : 0;
}

}  // namespace

int64_t UploadLimitBytes() {
  const int64_t by_size = rootsession.LimitSize > 0 ? rootsession.LimitSize : 0;
  const int64_t by_attach = rootsession.MaxAttachSize > 0 ? rootsession.MaxAttachSize * kMegabyte : 0;
  // LimitSize is in bytes, MaxAttachSize in megabytes. With 10485760 and 20, the larger is
  // 20971520, which the next step raises to 52428800; with MaxAttachSize 0 the limit stays
  // 10485760.
  int64_t limit = by_size > by_attach ? by_size : by_attach;
  // With link files on, uploads past MaxAttachSize leave as download links, not in the mail: the
  // mail's own limit is no bound for them.
  if (by_attach > 0 && limit < WEB_UPLOAD_DEFAULT_CEILING) {
    limit = WEB_UPLOAD_DEFAULT_CEILING;
  }
  return limit > 0 ? limit : WEB_UPLOAD_DEFAULT_CEILING;
}

int ParseContentLength(const char *text, int64_t *out) {
  if (text == nullptr) {
    return 0;
  }
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  int64_t value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Eighteen nines still fit in an int64_t, so the multiplication below cannot overflow. Leading
    // zeros count as digits too.
    if (++digits > 18) {
      return 0;
    }
    value = value * 10 + (*text - '0');
  }
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  // Refuses blank text and anything left after the digits, such as "12 3"; *out is then untouched.
  if (digits == 0 || *text != '\0') {
    return 0;
  }
  *out = value;
  return 1;
}

int IsMultipartPost(const UploadHead &r) {
  if (r.method == nullptr || strcasecmp(r.method, "POST") != 0 || r.content_type == nullptr) {
    return 0;
  }
  const char *ct = r.content_type;
  while (*ct == ' ' || *ct == '\t') {
    ++ct;
  }
  // Compares only the 19 characters of the type, so a "; boundary=" part may follow.
  return strncasecmp(ct, "multipart/form-data", 19) == 0 ? 1 : 0;
}

int32_t UploadGateCheck(const UploadHead &r, CookieData *cookies, const char *auth, const char *peer) {
  if (peer == nullptr || peer[0] == '\0' || IsDeny(peer)) {
    return 403;
  }
  int64_t length = 0;
  if (!ParseContentLength(r.content_length, &length)) {
    // A header that is present but unreadable, such as "abc" or one of 19 digits, gets 413; only a
    // missing one gets 411.
    return r.content_length == nullptr ? 411 : 413;
  }
  // A length equal to the limit still passes.
  if (length > UploadLimitBytes()) {
    return 413;
  }
  if (UserSessionOffered(r, cookies, auth)) {
    return 0;
  }
  const char *console = cookies != nullptr ? FindCookie(cookies, "rootSession") : nullptr;
  if (console != nullptr && upload_console_session != nullptr && upload_console_session(console, peer)) {
    return 0;
  }
  return 403;
}

std::string UploadRefusal(int32_t status) {
  const char *reason = status == 411 ? "411 Length Required" : status == 413 ? "413 Payload Too Large" : "403 Forbidden";
  // Whole megabytes, rounded down: a limit of 1500000 bytes is shown as 1.
  const long megabytes = static_cast<long>(UploadLimitBytes() / kMegabyte);
  const char *what = LPS(status == 411 ? kLpsNoLength : status == 413 ? kLpsTooLarge : kLpsSessionEnded);
  std::string body = "<!DOCTYPE html>\r\n<html><head><meta charset=\"" + std::string(LPS(1)) + "\"><title>";
  AppendHtmlEscaped(&body, LPS(kLpsNotSent));
  body += "</title></head><body>\r\n<h1 id=\"notsent\">";
  AppendHtmlEscaped(&body, LPS(kLpsNotSent));
  body += "</h1>\r\n<p class=\"error\" id=\"error\">";
  AppendHtmlEscaped(&body, FillLpsText(what, "", &megabytes, 1).c_str());
  body += "</p>\r\n<p><a id=\"back\" href=\"javascript:history.back()\">&larr; ";
  AppendHtmlEscaped(&body, LPS(kLpsBack));
  body += "</a>";
  if (status == 403) {
    // A new window: this one keeps the page Back returns to.
    body += " | <a id=\"login\" href=\"/\" target=\"_blank\">";
    AppendHtmlEscaped(&body, LPS(kLpsLogIn));
    body += "</a>";
  }
  body += "</p>\r\n</body></html>\r\n";
  // The head is put together last because Content-Length needs the finished body, counted in
  // bytes.
  return "HTTP/1.0 " + std::string(reason) + "\r\nContent-Type: text/html; charset=" + LPS(1) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

int MakeUploadName(char *out, size_t size) {
  unsigned char raw[UPLOAD_NAME_CHARS / 2];
  // Twelve random bytes give the 24 digits, and the NUL needs a 25th place. A short read from
  // getrandom counts as failure, so no name is built from unfilled bytes.
  if (size < UPLOAD_NAME_CHARS + 1 || getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    if (size > 0) {
      out[0] = '\0';
    }
    return 0;
  }
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof raw; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out[2 * i] = kHex[raw[i] >> 4];
    out[2 * i + 1] = kHex[raw[i] & 15];
  }
  out[UPLOAD_NAME_CHARS] = '\0';
  return 1;
}

int IsUploadName(const char *name) {
  if (name == nullptr || std::strlen(name) != UPLOAD_NAME_CHARS) {
    return 0;
  }
  for (const char *p = name; *p != '\0'; ++p) {
    // Upper-case digits are refused, as MakeUploadName never writes them; '/' and '.' fail too, so
    // an accepted name has no path parts.
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) {
      return 0;
    }
  }
  return 1;
}
