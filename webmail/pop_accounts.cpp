// The Jobs of the external POP3 account page: PopEdit adds an account or replaces one (by its
// position, or by its mail address when no position is given) and PopDelete removes one. The
// password, which the collection must send, is kept sealed with the server's key (server_secret.h)
// in the record's reserved bytes, its plain field left empty; an empty password field keeps the
// stored one, so the page never needs to show it. CR, LF and NUL are refused in every field
// that is sent to the other server.
//
// Error contract: 1 when Next is to be rendered; 0 after an error page (LPS(128) the list is full,
// LPS(129) no such account, LPS(130) a target that is no folder of the account, LPS(131) no index,
// LPS(175) a line break in a field; LPS(170) a password that could not be sealed), which leaves the
// accounts as they were.
#include <strings.h>

#include <cstring>
#include <string>

#include "cgi.h"
#include "language_pack.h"
#include "mail_selection.h"
#include "sender_lists.h"
#include "server_secret.h"
#include "wrappers.h"

namespace {

constexpr int32_t kDefaultPort = 110;
constexpr int32_t kLpsAddressSaved = 375;

template <size_t N>
void SetField(char (&field)[N], const char *value) {
  std::memset(field, 0, N);
  if (value != nullptr) {
    std::strncpy(field, value, N - 1);
  }
}

int HasLineBreak(const char *v) { return v != nullptr && std::strpbrk(v, "\r\n") != nullptr; }

}  // namespace

long CGI::ProcessPopEdit() {
  SECTIONHEAD &h = userdata.section500head;
  int32_t index = -1;
  (void)FieldNumber(this, "index", &index);
  const char *email = search("Email");
  const char *server = search("Server");
  const char *popid = search("PopID");
  const char *password = search("Password");
  if (HasLineBreak(email) || HasLineBreak(server) || HasLineBreak(popid) || HasLineBreak(password)) {
    ErrorPage(LPS(175));
    return 0;
  }
  if (index == -1) {
    if ((h.MaxAtomNum != 0 && h.AtomNum >= h.MaxAtomNum) || h.AtomNum >= SECTION500_LIMIT) {
      ErrorPage(LPS(128));
      return 0;
    }
    for (int32_t i = 0; email != nullptr && i < h.AtomNum; ++i) {
      if (strcasecmp(userdata.section500[i].Email, email) == 0) {
        index = i;
        break;
      }
    }
  }
  if (index < -1 || index >= h.AtomNum) {
    ErrorPage(LPS(129));
    return 0;
  }
  int32_t fold = 0;
  (void)FieldNumber(this, "fold", &fold);
  if (fold < 0 || fold > userdata.section200head.AtomNum) {
    ErrorPage(LPS(130));
    return 0;
  }
  std::string sealed;
  if (password != nullptr && password[0] != '\0' &&
      !SealText(std::string(password).substr(0, sizeof(SECTION500::Password) - 1), &sealed)) {
    ErrorPage(LPS(170));
    return 0;
  }
  SECTION500 &a = index == -1 ? *AppendSectionRecord(&userdata.section500, &h.AtomNum) : userdata.section500[index];
  SetField(a.Email, email);
  SetField(a.Server, server);
  SetField(a.ID, popid);
  if (!sealed.empty()) {
    SetField(a.Password, "");
    std::memset(a.etc4, 0, sizeof a.etc4);
    std::memcpy(a.etc4, sealed.data(), sealed.size() < sizeof a.etc4 ? sealed.size() : sizeof a.etc4 - 1);
  }
  // A target of 0 means the inbox.
  a.SaveDirectory = fold == 0 ? 1 : fold;
  a.Reserve = search("Reserve") != nullptr ? 1 : 0;
  const int32_t port = search("Port") != nullptr ? ATOI(search("Port")) : kDefaultPort;
  a.Port = port >= 1 && port <= 65535 ? port : kDefaultPort;
  cud5 = cud = 1;
  SetSaveAnswer(kLpsAddressSaved, email != nullptr ? email : "");
  return 1;
}

long CGI::ProcessPopDelete() {
  SECTIONHEAD &h = userdata.section500head;
  int32_t index = 0;
  if (!FieldNumber(this, "index", &index)) {
    ErrorPage(LPS(131));
    return 0;
  }
  if (index < 0 || index >= h.AtomNum) {
    ErrorPage(LPS(129));
    return 0;
  }
  const SECTION500 &gone = userdata.section500[index];
  SetSaveAnswer(kLpsDeleted, std::string(gone.Email, strnlen(gone.Email, sizeof gone.Email)));
  for (int32_t i = index + 1; i < h.AtomNum; ++i) {
    userdata.section500[i - 1] = userdata.section500[i];
  }
  h.AtomNum -= 1;
  std::memset(static_cast<void *>(&userdata.section500[h.AtomNum]), 0, sizeof(SECTION500));
  cud5 = cud = 1;
  return 1;
}
