// The server's secret and what it seals (see server_secret.h). HMAC-SHA-256 (RFC 2104 over the
// SHA-256 of libmd) makes both the key stream and the tag; the nonce makes each sealing differ.
#include "server_secret.h"

#include "random_source.h"
#include "text_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <sha2.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Derives every sealed text, link key, form tag and local credential from one 32-byte key on disk,
// using HMAC with a different label for each use so that one output cannot stand in for another.
// ServerKey reads the key or makes it and serves the calls that issue something; ReadKey only
// reads it and serves OpenSealedText and LinkKeyMatches. Sealing encrypts first and tags the
// result, and opening checks the tag before it decrypts.
constexpr const char *kKeyFile = "./data/server.key";
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 6;
// Longest form: 2 mark characters and the hex of 6 + 15 + 8 = 29 bytes make 60 characters, 61 with
// the NUL. Raising any of these sizes has to respect SEALED_FORM_SIZE.
constexpr size_t kTagBytes = 8;
constexpr const char *kMark = "k1";

using Bytes = std::vector<uint8_t>;

// Accepts lower-case digits only. Empty text succeeds with no bytes; a bad digit returns 0 with
// the bytes before it already in out, so callers must not use out after a failure.
int Unhex(const std::string &text, Bytes *out) {
  if (text.size() % 2 != 0) {
    return 0;
  }
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) {
        return 0;
      }
      // "3f" gives 3, then 3 * 16 + 15 = 63.
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return 1;
}

int ReadKey(Bytes *key) {
  const int fd = open(kKeyFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char text[kKeyBytes * 2 + 1] = {};
  const ssize_t n = read(fd, text, kKeyBytes * 2);
  close(fd);
  // A short read or a bad digit counts as no key; bytes after the first 64 characters are not
  // looked at.
  return n == static_cast<ssize_t>(kKeyBytes * 2) && Unhex(std::string(text, kKeyBytes * 2), key) ? 1 : 0;
}

// The key, made under a temporary name and linked into place at its first use: two processes
// that race both end up with the one that was linked first.
int ServerKey(Bytes *key) {
  if (ReadKey(key)) {
    return 1;
  }
  uint8_t raw[kKeyBytes];
  if (!RandomBytes(raw, sizeof raw)) {
    return 0;
  }
  // The process id keeps the temporary files of racing processes apart.
  const std::string temp = std::string(kKeyFile) + "." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  const std::string text = HexOfBytes(raw, sizeof raw);
  // fsync comes before link, so the final name does not appear before the key's bytes have been
  // flushed.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  // link refuses an existing name where rename would replace it. EEXIST therefore means another
  // process's key is in place, and that one is used.
  if (written && link(temp.c_str(), kKeyFile) != 0 && errno != EEXIST) {
    unlink(temp.c_str());
    return 0;
  }
  unlink(temp.c_str());
  // Read back instead of returning raw, since the file may hold the other process's key.
  return ReadKey(key);
}

// Expects a key no longer than one 64-byte block; the 32-byte server key is filled up with zeros.
Bytes Hmac(const Bytes &key, const Bytes &message) {
  uint8_t block[SHA256_BLOCK_LENGTH] = {};
  std::memcpy(block, key.data(), key.size() < sizeof block ? key.size() : sizeof block);
  uint8_t inner[SHA256_DIGEST_LENGTH];
  SHA2_CTX ctx;
  uint8_t pad[SHA256_BLOCK_LENGTH];
  for (size_t i = 0; i < sizeof pad; ++i) {
    pad[i] = block[i] ^ 0x36;
  }
  SHA256Init(&ctx);
  SHA256Update(&ctx, pad, sizeof pad);
  SHA256Update(&ctx, message.data(), message.size());
  SHA256Final(inner, &ctx);
  for (size_t i = 0; i < sizeof pad; ++i) {
    pad[i] = block[i] ^ 0x5c;
  }
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256Init(&ctx);
  SHA256Update(&ctx, pad, sizeof pad);
  SHA256Update(&ctx, inner, sizeof inner);
  SHA256Final(out.data(), &ctx);
  return out;
}

Bytes Labelled(const char *label, const uint8_t *p, size_t n) {
  // The + 1 keeps the label's NUL, which marks where the label ends and the data begins.
  Bytes m(label, label + std::strlen(label) + 1);
  m.insert(m.end(), p, p + n);
  return m;
}

// What the key of a receiver's links covers: the same receiver however his address is written.
Bytes LinkMessage(int64_t fn, int64_t rt, const char *address) {
  std::string a = address != nullptr ? address : "";
  for (char &c : a) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (a.size() > 2 && a.compare(a.size() - 2, 2, ".c") == 0) {
    a.resize(a.size() - 2);
  }
  // Two 64-bit numbers take at most 20 characters each; with two bars and the NUL that is 43.
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 "|%" PRId64 "|", fn, rt);
  const std::string text = numbers + a;
  return Labelled("link", reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::string LinkKeyWith(const Bytes &key, int64_t fn, int64_t rt, const char *address) {
  const Bytes mac = Hmac(key, LinkMessage(fn, rt, address));
  return HexOfBytes(mac.data(), LINK_KEY_DIGITS / 2);
}

}  // namespace

int SealText(const std::string &text, std::string *sealed) {
  Bytes key;
  uint8_t nonce[kNonceBytes];
  if (text.size() > SEALED_TEXT_MAX || !ServerKey(&key) || !RandomBytes(nonce, sizeof nonce)) {
    return 0;
  }
  // One HMAC gives 32 bytes of stream, enough for the 15 that SEALED_TEXT_MAX allows; a longer
  // limit would need more stream.
  const Bytes stream = Hmac(key, Labelled("stream", nonce, sizeof nonce));
  Bytes body(nonce, nonce + sizeof nonce);
  for (size_t i = 0; i < text.size(); ++i) {
    body.push_back(static_cast<uint8_t>(text[i]) ^ stream[i]);
  }
  const Bytes tag = Hmac(key, Labelled("tag", body.data(), body.size()));
  body.insert(body.end(), tag.begin(), tag.begin() + kTagBytes);
  *sealed = kMark + HexOfBytes(body.data(), body.size());
  return 1;
}

int OpenSealedText(const char *sealed, size_t size, std::string *text) {
  const std::string form(sealed, strnlen(sealed, size));
  Bytes body;
  Bytes key;
  // The mark is compared first, so substr(2) is not reached with a form shorter than two
  // characters. The lower size bound keeps textlen from wrapping below zero, the upper one keeps
  // it within the stream.
  if (form.compare(0, 2, kMark) != 0 || !Unhex(form.substr(2), &body) || body.size() < kNonceBytes + kTagBytes ||
      body.size() > kNonceBytes + SEALED_TEXT_MAX + kTagBytes || !ReadKey(&key)) {
    return 0;
  }
  const size_t textlen = body.size() - kNonceBytes - kTagBytes;
  const Bytes tag = Hmac(key, Labelled("tag", body.data(), kNonceBytes + textlen));
  // Collects the differences of all tag bytes instead of stopping at the first, so the time taken
  // does not tell how many matched.
  uint8_t diff = 0;
  for (size_t i = 0; i < kTagBytes; ++i) {
    diff |= tag[i] ^ body[kNonceBytes + textlen + i];
  }
  if (diff != 0) {
    return 0;
  }
  const Bytes stream = Hmac(key, Labelled("stream", body.data(), kNonceBytes));
  text->clear();
  for (size_t i = 0; i < textlen; ++i) {
    text->push_back(static_cast<char>(body[kNonceBytes + i] ^ stream[i]));
  }
  return 1;
}

int LocalCommandKey(std::string *key) {
  Bytes secret;
  if (!ServerKey(&secret)) {
    return 0;
  }
  const char label[] = "local command";
  // The label goes in without its NUL, unlike the messages built by Labelled.
  const Bytes mac = Hmac(secret, Bytes(label, label + sizeof label - 1));
  *key = HexOfBytes(mac.data(), 16);
  return 1;
}

int LinkKeyTag(int64_t fn, int64_t rt, const char *address, std::string *tag) {
  Bytes key;
  if (!ServerKey(&key)) {
    tag->clear();
    return 0;
  }
  *tag = LinkKeyWith(key, fn, rt, address);
  return 1;
}

int LinkKeyMatches(const char *tag, int64_t fn, int64_t rt, const char *address) {
  Bytes key;
  // The length is checked before the loop below indexes tag.
  if (tag == nullptr || std::strlen(tag) != LINK_KEY_DIGITS || !ReadKey(&key)) {
    return 0;
  }
  const std::string want = LinkKeyWith(key, fn, rt, address);
  uint8_t diff = 0;
  for (size_t i = 0; i < LINK_KEY_DIGITS; ++i) {
    diff |= static_cast<uint8_t>(want[i] ^ tag[i]);
  }
  return diff == 0 ? 1 : 0;
}

int FormOnceTag(const std::string &random, const std::string &owner, std::string *tag) {
  // The key never changes once made: kept after its first read.
  static Bytes key;
  tag->clear();
  if (key.empty() && !ServerKey(&key)) {
    // A failed read may have left some bytes in key; cleared, the next call tries again instead of
    // using them.
    key.clear();
    return 0;
  }
  const std::string text = random + "|" + owner;
  const Bytes mac = Hmac(key, Labelled("form once", reinterpret_cast<const uint8_t *>(text.data()), text.size()));
  *tag = HexOfBytes(mac.data(), FORM_ONCE_TAG_DIGITS / 2);
  return 1;
}
