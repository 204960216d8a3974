// SMTP authentication: the pure pieces of the AUTH dialogue and the slowdown of password guessing.
//   DecodeAuthWord: one Base64 word of the dialogue, decoded (at most SMTP_AUTH_WORD_MAX characters
//     of it are read); 0 decoded bytes count as "not Base64".
//   SplitPlainResponse: a PLAIN response split into its three fields (authorisation identity,
//     user name, password); PlainIdentityAccepted: whether the authorisation identity may be used.
//   CramDigestHex: HMAC-MD5 of the challenge keyed with the password, as 32 lower-case hex digits.
//   AuthFailureCount / AuthFailureDelay: how many failures a client address has had in a row
//     (from its stamp text and now) and how long the answer to the next one waits.
// The session's AUTH handlers themselves are CGI methods (cgi.h, transfer/smtp_auth.cpp).
// Nothing here logs; results are described per function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t SMTP_AUTH_WORD_MAX = 255;      // characters of a dialogue word that are read
constexpr size_t SMTP_AUTH_SECRET_MAX = 63;     // characters of a password or digest that count
// Failures of one client address count in a row while they come less than this apart.
constexpr int32_t SMTP_AUTH_FAILURE_WINDOW = 1800;
// The answer to the second failure in a row waits 1 s, each further one twice as long, up to this.
constexpr int32_t SMTP_AUTH_DELAY_MAX = 16;

// A peer's text as it may appear in a log line: control bytes as '?', at most 127 characters.
std::string SmtpLogText(const std::string &text);

// The decoded bytes of word (may hold NULs); its length is the result, 0 when word is empty or
// decodes to nothing.
size_t DecodeAuthWord(const char *word, std::string *out);

// The fields of a PLAIN response ("authzid NUL user NUL password"), each cut at
// SMTP_AUTH_SECRET_MAX characters; blanks are part of a field.
struct PlainResponse {
  std::string authzid;
  std::string user;
  std::string password;
};
// 1 with out set; 0 when the token is not Base64 or does not hold exactly two NULs (out untouched).
int SplitPlainResponse(const char *token, PlainResponse *out);
// 1 when the authorisation identity is empty or names the user itself (in any case): a session
// acts only as the account whose password it gave.
int PlainIdentityAccepted(const PlainResponse &r);

// out receives 32 hex digits and a terminator.
void CramDigestHex(const char *challenge, const char *key, size_t keylen, char out[33]);

// The failure count after one more failure: stamp is the text of the address's stamp ("count
// time", null or empty when none), now the current time. A stamp older than the window restarts
// the count at 1.
int32_t AuthFailureCount(const char *stamp, int64_t now);
// Seconds the answer to failure number n waits: 0 for the first, then 1, 2, 4 ... capped.
int32_t AuthFailureDelay(int32_t failures);

