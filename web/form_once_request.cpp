// A web request's side of the one-time form values (form_once_request.h).
#include "form_once_request.h"

#include <arpa/inet.h>
#include <sha2.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "cgi.h"
#include "form_once.h"
#include "request_vars.h"
#include "text_utils.h"

namespace {

// An account keeps the claims of a busy day of sends; an address without a login (sign-ups, a
// guest's articles and comments) far fewer.
constexpr size_t kAccountCap = 200;
constexpr size_t kAddressCap = 50;

std::string Lower(const char *text) {
  std::string s = text != nullptr ? text : "";
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string HexOf(const std::string &text) {
  return HexOfBytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The claims of one address count together; an IPv6 client by its /64, which one holder has whole.
std::string AddressGroup(const char *address) {
  const std::string a = address != nullptr ? address : "";
  unsigned char raw[16];
  if (inet_pton(AF_INET, a.c_str(), raw) == 1) {
    return HexOfBytes(raw, 4);
  }
  if (inet_pton(AF_INET6, a.c_str(), raw) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(raw, kMapped, sizeof kMapped) == 0 ? HexOfBytes(raw + 12, 4) : HexOfBytes(raw, 8);
  }
  return HexOf(a.substr(0, 64));
}

bool On(CGI *c, const char *name) {
  const char *v = c->search(name);
  return v != nullptr && v[0] == '1';
}

void Add(SHA2_CTX *ctx, const std::string &text) {
  SHA256Update(ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  const uint8_t end = 0;
  SHA256Update(ctx, &end, 1);
}

}  // namespace

FormOnceOwner FormOnceOwnerOf(CGI *c) {
  FormOnceOwner o;
  if (c->valideuserdata && c->ID != nullptr && c->ID[0] != '\0' && c->formkey[0] != '\0') {
    const std::string id = Lower(c->ID);
    o.owner = "s:" + id + ":" + std::string(c->formkey, strnlen(c->formkey, sizeof c->formkey));
    o.group = "u" + HexOf(id);
    o.cap = kAccountCap;
  } else {
    o.owner = std::string("a:") + (c->ipstr != nullptr ? c->ipstr : "");
    o.group = "a" + AddressGroup(c->ipstr);
    o.cap = kAddressCap;
  }
  return o;
}

std::string FormOnceForPage(CGI *c) {
  const std::string owner = FormOnceOwnerOf(c).owner;
  // A page opened by a link that carries a value of its owner's (the board write page) keeps it
  // however often it is loaded again, so Back and Post are the first Post again.
  const char *linked = FindQueryVariable(&c->sd, kFormOnceField);
  const char *job = c->search("Job");
  if (linked != nullptr && (job == nullptr || job[0] == '\0') && FormOnceDrawnFor(linked, owner)) {
    return linked;
  }
  return NewFormOnce(owner);
}

bool JobClaimsFormOnce(CGI *c, const char *job) {
  if (strcasecmp(job, "MailWrite") == 0 || strcasecmp(job, "MailPass") == 0) {
    // Saving a draft leaves the form's Send to come.
    return !On(c, "NoDeliver") || On(c, "Reserve");
  }
  return strcasecmp(job, "NoteWrite") == 0 || strcasecmp(job, "TailAdd") == 0 ||
         strcasecmp(job, "UserRegister") == 0;
}

std::string PostedFieldsDigest(CGI *c, const std::string &owner) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  Add(&ctx, owner);
  for (int32_t i = 0; i + 1 < c->sd.maxtable && i + 1 < REQ_MAX_VARIABLES; i += 2) {
    if (strcasecmp(c->sd.table[i], kFormOnceField) == 0) {
      continue;
    }
    Add(&ctx, c->sd.table[i]);
    Add(&ctx, c->sd.table[i + 1] != nullptr ? c->sd.table[i + 1] : "");
  }
  for (int32_t i = 0; i < c->mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
    Add(&ctx, std::to_string(c->mp.filelength[i]));
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256Final(digest, &ctx);
  return HexOfBytes(digest, sizeof digest);
}
