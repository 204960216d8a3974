// Secrets of the web sessions and the remote-command key: random tokens from getrandom, the
// comparison without an early exit, the key rules and the per-account session files (nothing is
// logged here).
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "path_check.h"
#include "rootsession.h"
#include "web_login.h"
#include "wrappers.h"

namespace {
// Makes random tokens, compares secrets and keeps each account's session in a one-line file.
// MakeWebToken draws from these 64 characters, and SafeToken holds tokens to the same set both
// when a session is written and when it is read back. The session functions check the id before a
// path is built from it. The remote key lives in the settings record in memory, which
// FillEmptyRemoteKey changes without storing it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}  // namespace

// Asks for more than 64 characters are cut to 64. A failure leaves out as an empty string, which
// SecretEquals never matches.
int MakeWebToken(char *out, size_t chars) {
  unsigned char raw[64];
  if (chars > sizeof raw) {
    chars = sizeof raw;
  }
  size_t got = 0;
  while (got < chars) {
    // getrandom may give fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = getrandom(raw + got, chars - got, 0);
    if (n <= 0) {
      out[0] = '\0';
      return 0;
    }
    got += static_cast<size_t>(n);
  }
  // 6 bits of each byte: 22 characters carry 132 random bits.
  for (size_t i = 0; i < chars; ++i) {
    // 64 divides 256, so each character comes from exactly four byte values and all are equally
    // likely: byte 200 gives index 8, 'I'.
    out[i] = kAlphabet[raw[i] & 63];
  }
  out[chars] = '\0';
  return 1;
}

int SecretEquals(const char *a, const char *b) {
  if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0') {
    return 0;
  }
  const size_t la = std::strlen(a);
  const size_t lb = std::strlen(b);
  // A length difference is noted here and stays, since the loop only sets bits: "abc" against "ab"
  // still runs three rounds, wraps to b[0] and ends unequal.
  unsigned diff = la == lb ? 0u : 1u;
  for (size_t i = 0; i < la; ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i % lb]);
  }
  return diff == 0 ? 1 : 0;
}

int RemoteKeyMatches(const char *key) {
  // One byte longer than the field and zeroed, so a key that fills the whole field is still
  // terminated.
  char stored[sizeof rootsession.RemoteKey + 1] = {};
  std::memcpy(stored, rootsession.RemoteKey, sizeof rootsession.RemoteKey);
  if (rootsession.AllowRemote == 0 || std::strlen(stored) < REMOTE_KEY_MIN) {
    return 0;
  }
  return SecretEquals(key, stored);
}

// Gives 0 both when a key is already set and when no random bytes came; the field then stays empty
// and remote mode refused.
int FillEmptyRemoteKey() {
  if (rootsession.RemoteKey[0] != '\0') {
    return 0;
  }
  char key[REMOTE_KEY_GENERATED + 1];
  if (!MakeWebToken(key, REMOTE_KEY_GENERATED)) {
    return 0;
  }
  static_assert(sizeof rootsession.RemoteKey > REMOTE_KEY_GENERATED, "RemoteKey holds the generated key");
  std::memcpy(rootsession.RemoteKey, key, REMOTE_KEY_GENERATED + 1);
  return 1;
}

namespace {

std::string SessionPath(const char *id, int32_t mobile) {
  return std::string("./data/userd/") + id + (mobile ? "/mobile.ses" : "/web.ses");
}

int SafeToken(const char *t) {
  return t != nullptr && std::strlen(t) == WEB_TOKEN_CHARS && std::strspn(t, kAlphabet) == WEB_TOKEN_CHARS;
}

}  // namespace

// The outputs are emptied first, so a failed read never leaves an older token in them.
int ReadWebSession(const char *id, int32_t mobile, char *token, char *formkey, char *peer, size_t peersize) {
  token[0] = formkey[0] = '\0';
  if (peer != nullptr && peersize > 0) {
    peer[0] = '\0';
  }
  if (id == nullptr || !IsSafePathName(id, std::strlen(id), PATHNAME_ID)) {
    return 0;
  }
  std::string path = SessionPath(id, mobile);
  FILE *f = safefopen(path.data(), "r");
  if (f == nullptr) {
    return 0;
  }
  char line[192] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  safefclose(f);
  char t[64] = {}, k[64] = {}, a[64] = {};
  // Token and form key are required; the address is optional, and a stays empty without it.
  if (!got || std::sscanf(line, "%63s %63s %63s", t, k, a) < 2 || !SafeToken(t) || !SafeToken(k)) {
    return 0;
  }
  std::memcpy(token, t, WEB_TOKEN_CHARS + 1);
  std::memcpy(formkey, k, WEB_TOKEN_CHARS + 1);
  if (peer != nullptr && peersize > 0) {
    std::snprintf(peer, peersize, "%s", a);
  }
  return 1;
}

// An address with white space or over 63 characters is refused because the reader splits at blanks
// and takes at most 63.
int WriteWebSession(const char *id, int32_t mobile, const char *token, const char *formkey, const char *peer) {
  if (id == nullptr || !IsSafePathName(id, std::strlen(id), PATHNAME_ID) || !SafeToken(token) ||
      !SafeToken(formkey) || (peer != nullptr && (peer[0] == '\0' || std::strlen(peer) > 63 ||
                                                  std::strpbrk(peer, " \t\r\n") != nullptr))) {
    return 0;
  }
  std::string path = SessionPath(id, mobile);
  FILE *f = safefopen(path.data(), "w");
  if (f == nullptr) {
    return 0;
  }
  const bool written = (peer != nullptr ? std::fprintf(f, "%s %s %s\n", token, formkey, peer)
                                         : std::fprintf(f, "%s %s\n", token, formkey)) > 0;
  // The close comes first in the condition so that it also happens after a failed print, and its
  // result counts because buffered data may fail only then.
  return safefclose(f) == 0 && written ? 1 : 0;
}

void RemoveWebSession(const char *id, int32_t mobile) {
  if (id != nullptr && IsSafePathName(id, std::strlen(id), PATHNAME_ID)) {
    (void)unlink(SessionPath(id, mobile).c_str());
  }
}
