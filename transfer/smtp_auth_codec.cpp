// The pure pieces of SMTP authentication (see smtp_auth.h): decoding dialogue words, splitting a
// one-line PLAIN response, the CRAM-MD5 digest and the failure slowdown arithmetic. No I/O.
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset.h"
#include "password.h"
#include "smtp_auth.h"

size_t DecodeAuthWord(const char *word, std::string *out) {
  // Cleared before any check, so every failing return leaves out empty; word must therefore not
  // point into out's own buffer.
  out->clear();
  if (word == nullptr || word[0] == '\0') {
    return 0;
  }
  char buf[SMTP_AUTH_WORD_MAX + 1];
  // convBase64 decodes in place, so it gets a private copy; snprintf also cuts a longer word at
  // 255 characters.
  std::snprintf(buf, sizeof buf, "%s", word);
  const int32_t n = convBase64(buf);
  if (n <= 0) {
    return 0;
  }
  // Assigned by length, not as a C string, because SplitPlainResponse looks for the NULs inside
  // the bytes.
  out->assign(buf, static_cast<size_t>(n));
  return out->size();
}

int SplitPlainResponse(const char *token, PlainResponse *out) {
  std::string bytes;
  if (DecodeAuthWord(token, &bytes) == 0) {
    return 0;
  }
  // authzid NUL authcid NUL passwd: exactly two NULs; blanks belong to the fields.
  const size_t first = bytes.find('\0');
  // Without the npos test, first + 1 would wrap to 0 and search from the start again.
  const size_t second = first == std::string::npos ? first : bytes.find('\0', first + 1);
  if (second == std::string::npos || bytes.find('\0', second + 1) != std::string::npos) {
    return 0;
  }
  // For NUL "bob" NUL "pw", first is 0 and second is 4: authzid is empty, user takes 3 bytes from
  // 1, password starts at 5.
  out->authzid = bytes.substr(0, std::min(first, SMTP_AUTH_SECRET_MAX));
  out->user = bytes.substr(first + 1, std::min(second - first - 1, SMTP_AUTH_SECRET_MAX));
  out->password = bytes.substr(second + 1, SMTP_AUTH_SECRET_MAX);
  return 1;
}

int PlainIdentityAccepted(const PlainResponse &r) {
  return r.authzid.empty() || strcasecmp(r.authzid.c_str(), r.user.c_str()) == 0 ? 1 : 0;
}

void CramDigestHex(const char *challenge, const char *key, size_t keylen, char out[33]) {
  uint8_t mac[HMAC_MD5_DIGEST_SIZE];
  hmac_md5(reinterpret_cast<const uint8_t *>(challenge), static_cast<int32_t>(std::strlen(challenge)),
           reinterpret_cast<const uint8_t *>(key), static_cast<int32_t>(keylen), mac);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < HMAC_MD5_DIGEST_SIZE; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    out[2 * i] = kHex[mac[i] >> 4];
    out[2 * i + 1] = kHex[mac[i] & 15];
  }
  out[32] = '\0';
}

int32_t AuthFailureCount(const char *stamp, int64_t now) {
  if (stamp == nullptr) {
    return 1;
  }
  long count = 0;
  long long when = 0;
  // A stamp from the future also restarts the count, so the difference is never negative; a gap of
  // 1799 s still counts, 1800 s does not.
  if (std::sscanf(stamp, "%ld %lld", &count, &when) != 2 || count < 1 || when > now ||
      now - when >= SMTP_AUTH_FAILURE_WINDOW) {
    return 1;
  }
  // Capped before the cast, so a huge stored count cannot overflow int32_t.
  return count >= 1000 ? 1000 : static_cast<int32_t>(count) + 1;
}

int32_t AuthFailureDelay(int32_t failures) {
  if (failures < 2) {
    return 0;
  }
  int32_t delay = 1;
  // 2 failures give 1, 4 give 4, 6 give 16; stopping at the cap keeps delay from overflowing
  // however large failures is.
  for (int32_t i = 2; i < failures && delay < SMTP_AUTH_DELAY_MAX; ++i) {
    delay *= 2;
  }
  return delay > SMTP_AUTH_DELAY_MAX ? SMTP_AUTH_DELAY_MAX : delay;
}
