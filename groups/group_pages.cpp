// Helpers of the user-side group pages (see group_pages.h).
#include "group_pages.h"

#include <cstring>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "process.h"
#include "sockets.h"
#include "template_engine.h"
#include "text_utils.h"
#include "web_login.h"

namespace {

constexpr int32_t kLpsLanguage = 531;
constexpr int32_t kLpsWebMail = 532;

}  // namespace

std::string GroupPageBase(const CGI *cgi) {
  // The token lies in a fixed-size array. strnlen stops at the array's end even if no terminator
  // is there.
  return std::string("/") + PGNAME + std::string(cgi->sessionauth, strnlen(cgi->sessionauth, sizeof cgi->sessionauth));
}

std::string GroupHtml(const std::string &text) { return PageText(text); }

std::string GroupJs(const std::string &text) {
  // Leaves room for four characters per input byte plus the terminator: 5 bytes get 21. Empty text
  // still has its one byte for the terminator.
  std::vector<char> out(text.size() * 4 + 1);
  (void)ScriptStringSafe(text.c_str(), out.data(), out.size());
  return out.data();
}

std::string GroupFormKeyField(const CGI *cgi) {
  const std::string key(cgi->formkey, strnlen(cgi->formkey, sizeof cgi->formkey));
  return std::string("<input type='hidden' name='") + WEB_FORMKEY_FIELD + "' value='" + GroupHtml(key) + "'>";
}

void SendNoReferrer(CGI *cgi) {
  static const char kLine[] = "Referrer-Policy: no-referrer\r\n";
  // The line goes straight to the socket as a raw header. Once the head is out it would show up as
  // page text, so it is sent only while the head is pending. The - 1 leaves out the literal's
  // terminator.
  if (cgi->musthead == 1 && cgi->headless == 0) {
    (void)TCPSOCK_Write(cgi->sock, kLine, sizeof kLine - 1);
  }
}

void PrintPageScript(CGI *cgi) {
  cgi->sock_putstring("<script type='text/javascript'>\r\n");
  cgi->PrintMidJS();
  cgi->sock_putstring("\r\n</script>\r\n");
}

void PrintUserBar(CGI *cgi) {
  // PrintGroupTail makes the same test, so keep the two alike.
  if (cgi->cmd_flag == 0 && cgi->valideuserdata && cgi->ID != nullptr) {
    cgi->ShowProcessCore("khtmls/mailbar.html", 1, nullptr, nullptr, nullptr, nullptr);
  }
}

void PrintGroupTail(CGI *cgi) {
  if (cgi->cmd_flag == 0 && cgi->valideuserdata && cgi->ID != nullptr) {
    cgi->ShowProcessCore("khtmls/grouptail.html", 1, nullptr, nullptr, nullptr, nullptr);
  }
}

// Leaves the body and main elements open for PrintUserPageTail to close. Title is escaped here,
// but script and id go in unchanged and must be plain names.
void PrintUserPageHead(CGI *cgi, const char *title, const char *script, const char *id) {
  cgi->PrintHeadCommentOnce();
  std::string out = "<!DOCTYPE html>\r\n<html lang=\"" + GroupHtml(LPS(kLpsLanguage)) +
                    "\">\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\r\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n<title>" +
                    GroupHtml(title) + " - " + GroupHtml(LPS(kLpsWebMail)) +
                    "</title>\r\n<link rel=\"stylesheet\" type=\"text/css\" href=\"/images/style.css\">\r\n";
  if (script != nullptr) {
    out += std::string("<script type=\"text/javascript\" src=\"") + IMGHOST + "/images/" + script + "\"></script>\r\n";
  }
  cgi->sock_putstring((out + "</head>\r\n<body>\r\n").c_str());
  PrintUserBar(cgi);
  cgi->sock_putstring((std::string("<main class=\"card wide\" id=\"") + id + "\">\r\n").c_str());
}

void PrintUserPageTail(CGI *cgi) {
  // The card is closed first, so the group's footer stands below it and not inside it.
  cgi->sock_putstring("</main>\r\n");
  PrintGroupTail(cgi);
  cgi->sock_putstring("</body></html>\r\n");
}
