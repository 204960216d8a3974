// Password scramble of the account files and the HMAC-MD5 of challenge-response logins.
//   crywrite / cryread: a keyless byte-by-byte scramble of one fixed-width field, written to and
//     read from an open stream; the width never changes, only the byte values.
//   hmac_md5: RFC 2104 over MD5 (libmd); the digest is 16 binary bytes.
// Errors: crywrite and cryread give 0 when the stream takes or yields fewer bytes than the width.
#pragma once

#include <cstdint>
#include <cstdio>

// Records of this version or lower hold the password field unscrambled.
constexpr int32_t PASSWORD_PLAIN_MAX_VERSION = 103;
constexpr int HMAC_MD5_DIGEST_SIZE = 16;

// Scrambles in place / undoes the scramble in place; exposed for the tests and for callers that
// build a whole record in memory before writing it.
void ScrambleField(uint8_t *buff, int32_t size);
void UnscrambleField(uint8_t *buff, int32_t size);

// Writes size scrambled bytes of buff; buff itself is left unchanged. 1, or 0 on a short write.
[[nodiscard]] int crywrite(const char *buff, int32_t size, FILE *fp);
// Reads exactly size bytes into buff and, for ver above 103, undoes the scramble. 0 when fewer
// bytes arrive (the partial bytes stay in buff, still scrambled), else 1.
[[nodiscard]] int cryread(int32_t ver, char *buff, int32_t size, FILE *fp);

void hmac_md5(const uint8_t *text, int32_t text_len, const uint8_t *key, int32_t key_len,
              uint8_t digest[HMAC_MD5_DIGEST_SIZE]);
