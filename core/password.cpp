// Password scramble and HMAC-MD5; see password.h for the contract.
#include "password.h"

#include <md5.h>

#include <cstring>

namespace {

// The scramble adds to byte i of a field the offset (0x4B + 0x1D * i) mod 256. Every account file
// written since the first release depends on these two constants: never change them.
constexpr uint32_t kScrambleStart = 0x4B;
constexpr uint32_t kScrambleStep = 0x1D;

// Index 0 gives 0x4B and index 6 gives 0xF9; index 7 reaches 0x116, which the mask cuts to 0x16.
uint8_t ScrambleOffset(int32_t i) {
  return static_cast<uint8_t>((kScrambleStart + kScrambleStep * static_cast<uint32_t>(i)) & 0xFF);
}

}  // namespace

void ScrambleField(uint8_t *buff, int32_t size) {
  if (buff == nullptr) {
    return;
  }
  for (int32_t i = 0; i < size; i++) {
    buff[i] = static_cast<uint8_t>(buff[i] + ScrambleOffset(i));
  }
}

void UnscrambleField(uint8_t *buff, int32_t size) {
  if (buff == nullptr) {
    return;
  }
  // The offset depends on the index alone, so buff must start at the field's first byte, as it did
  // when scrambled. At index 6 a 0x7A is stored as 0x73, and 0x73 - 0xF9 wraps back to 0x7A.
  for (int32_t i = 0; i < size; i++) {
    buff[i] = static_cast<uint8_t>(buff[i] - ScrambleOffset(i));
  }
}

int crywrite(const char *buff, int32_t size, FILE *fp) {
  if (buff == nullptr || fp == nullptr) {
    return 0;
  }
  int ok = 1;
  for (int32_t i = 0; i < size; i++) {
    const uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(buff[i]) + ScrambleOffset(i));
    // b is unsigned, so a scrambled 0xFF comes back from fputc as 255 and is not mistaken for EOF.
    if (std::fputc(b, fp) == EOF) {
      ok = 0;
      break;
    }
  }
  return ok;
}

int cryread(int32_t ver, char *buff, int32_t size, FILE *fp) {
  if (buff == nullptr || fp == nullptr || size < 0) {
    return 0;
  }
  const size_t got = std::fread(buff, 1, static_cast<size_t>(size), fp);
  if (got != static_cast<size_t>(size)) {
    return 0;
  }
  // Version 103 comes back as read, 104 is unscrambled; subtracting offsets from a plain field
  // would garble it.
  if (ver > PASSWORD_PLAIN_MAX_VERSION) {
    UnscrambleField(reinterpret_cast<uint8_t *>(buff), size);
  }
  return 1;
}

void hmac_md5(const uint8_t *text, int32_t text_len, const uint8_t *key, int32_t key_len,
              uint8_t digest[HMAC_MD5_DIGEST_SIZE]) {
  if (digest == nullptr) {
    return;
  }
  if (text == nullptr || text_len < 0) {
    text_len = 0;
  }
  if (key == nullptr || key_len < 0) {
    key_len = 0;
  }
  uint8_t keyhash[MD5_DIGEST_LENGTH];
  // A 64-byte key fills the block and is used as it is; a 65-byte one shrinks to its 16-byte hash.
  // keyhash is declared outside this branch because key points into it until the memcpy below.
  if (key_len > 64) {
    MD5_CTX kc;
    MD5Init(&kc);
    MD5Update(&kc, key, static_cast<size_t>(key_len));
    MD5Final(keyhash, &kc);
    key = keyhash;
    key_len = MD5_DIGEST_LENGTH;
  }
  uint8_t ipad[64];
  uint8_t opad[64];
  // The zero fill pads a shorter key to the full block, and an empty key leaves the block all
  // zero.
  std::memset(ipad, 0, sizeof ipad);
  if (key_len > 0) {
    std::memcpy(ipad, key, static_cast<size_t>(key_len));
  }
  std::memcpy(opad, ipad, sizeof opad);
  for (int i = 0; i < 64; i++) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5c;
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, ipad, sizeof ipad);
  if (text_len > 0) {
    MD5Update(&ctx, text, static_cast<size_t>(text_len));
  }
  uint8_t inner[MD5_DIGEST_LENGTH];
  MD5Final(inner, &ctx);
  // The inner digest is the outer hash's message, so it must be finished before ctx is started
  // afresh.
  MD5Init(&ctx);
  MD5Update(&ctx, opad, sizeof opad);
  MD5Update(&ctx, inner, sizeof inner);
  MD5Final(digest, &ctx);
}
