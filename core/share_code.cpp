// Salted digests of the access codes of published files (core/share_code.h).
#include "share_code.h"

#include "random_source.h"
#include "text_utils.h"

#include <sys/types.h>

#include <sha2.h>

#include <cstdint>
#include <cstring>

namespace {

// Turns an access code into a salted line for storage and checks codes against such lines.
// MakeShareCode draws a new salt, ShareCodeMatches takes the salt back out of the stored line, and
// both run the same Digest over it.
constexpr size_t kSaltBytes = 16;
constexpr const char *kTag = "s256$";

std::string Digest(const std::string &salt, const char *code) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  // The salt is hashed as its hex text, not as raw bytes; changing this or the number of rounds
  // would make existing stored lines stop matching.
  SHA256Update(&ctx, reinterpret_cast<const uint8_t *>(salt.data()), salt.size());
  SHA256Update(&ctx, reinterpret_cast<const uint8_t *>(code), std::strlen(code));
  SHA256Final(d, &ctx);
  // Starts at 1 because the hash above is the first round.
  for (int i = 1; i < SHARE_CODE_ROUNDS; ++i) {
    SHA256Init(&ctx);
    SHA256Update(&ctx, d, sizeof d);
    SHA256Update(&ctx, reinterpret_cast<const uint8_t *>(salt.data()), salt.size());
    SHA256Final(d, &ctx);
  }
  return HexOfBytes(d, sizeof d);
}

}  // namespace

int MakeShareCode(const char *code, std::string *stored) {
  if (code == nullptr || code[0] == '\0') {
    stored->clear();
    return 1;
  }
  uint8_t raw[kSaltBytes];
  if (!RandomBytes(raw, sizeof raw)) {
    return 0;
  }
  const std::string salt = HexOfBytes(raw, sizeof raw);
  *stored = std::string(kTag) + salt + "$" + Digest(salt, code);
  return 1;
}

int ShareCodeLongEnough(const char *code) {
  if (code == nullptr) {
    return 0;
  }
  int chars = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(code); *p != '\0'; ++chars) {
    // At the last byte p[1] is the NUL, which is below 0xa1, so the step cannot jump over the end.
    p += *p >= 0xa1 && p[1] >= 0xa1 ? 2 : 1;
  }
  return chars >= SHARE_CODE_MIN ? 1 : 0;
}

int ShareCodeMatches(const char *code, const char *stored) {
  if (code == nullptr || stored == nullptr || std::strncmp(stored, kTag, std::strlen(kTag)) != 0) {
    return 0;
  }
  const char *salt = stored + std::strlen(kTag);
  const char *dollar = std::strchr(salt, '$');
  if (dollar == nullptr || dollar == salt) {
    return 0;
  }
  const std::string want = Digest(std::string(salt, dollar), code);
  const char *have = dollar + 1;
  // Equal lengths keep the loop below inside have.
  if (std::strlen(have) != want.size()) {
    return 0;
  }
  unsigned diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    diff |= static_cast<unsigned char>(have[i]) ^ static_cast<unsigned char>(want[i]);
  }
  return diff == 0 ? 1 : 0;
}
