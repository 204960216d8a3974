// Fuzz target: the AUTH dialogue decoder: Base64 words, PLAIN responses split at their
// NULs (also through the session object's convauth with its fixed-size outputs), and the CRAM-MD5
// digest over a challenge and key taken from the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "cgi.h"
#include "smtp_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string word = text.substr(0, text.find('\0'));
  std::string out;
  (void)DecodeAuthWord(word.c_str(), &out);
  PlainResponse r;
  if (SplitPlainResponse(word.c_str(), &r) &&
      (r.authzid.size() > SMTP_AUTH_SECRET_MAX || r.user.size() > SMTP_AUTH_SECRET_MAX ||
       r.password.size() > SMTP_AUTH_SECRET_MAX)) {
    __builtin_trap();
  }
  (void)PlainIdentityAccepted(r);
  static CGI *cgi = new CGI;
  std::string copy = word;
  char name[64];
  char pass[64];
  (void)cgi->convauth(&copy[0], name, pass);
  char digest[33];
  const size_t half = word.size() / 2;
  CramDigestHex(word.substr(0, half).c_str(), word.c_str() + half, word.size() - half, digest);
  (void)AuthFailureCount(word.c_str(), 1700000000);
  return 0;
}
