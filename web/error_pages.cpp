// Error and message pages from the skin's khtmls/errormsg.html (the message goes where "$msg;"
// stands, letters in any case; "$lps.N;" before it is the pack's text N, so that one template speaks
// either language; nothing else in the template is expanded), the form-field error
// page, and the one-line answer "%d|%s" of remote command mode. A missing template still gives a
// minimal page. In remote command mode ErrorPage and MessagePage print nothing. Nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "language_pack.h"
#include "process.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

const char kMarker[] = "msg;";
const char kTextMarker[] = "lps.";

// The text number after "$lps." up to its ';' (at most three digits) put out as the pack's text;
// anything else is put out as it stands.
void PutPackText(CGI *cgi, FILE *f) {
  std::string digits;
  int c = std::fgetc(f);
  while (c != EOF && c >= '0' && c <= '9' && digits.size() < 3) {
    digits += static_cast<char>(c);
    c = std::fgetc(f);
  }
  if (c == ';' && !digits.empty()) {
    const std::string text = PageText(LPS(std::atoi(digits.c_str())));
    cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size()));
    return;
  }
  cgi->sock_putstr("$lps.", 5);
  cgi->sock_putstr(digits.data(), static_cast<int32_t>(digits.size()));
  if (c != EOF) {
    const char b = static_cast<char>(c);
    cgi->sock_putstr(&b, 1);
  }
}

int IsMobileHost(const char *host) { return host != nullptr && strncasecmp(host, "m.", 2) == 0 ? 1 : 0; }

// An error or message of the console, in the console's frame. The way back is the browser's: the
// form that was sent comes back with what was typed into it.
void ConsoleNotice(CGI *cgi, const char *msg, const char *job) {
  cgi->PrintCommonHTMLHead();
  const char *kind = job != nullptr ? "saved" : "error";
  cgi->sock_printf("<p class=\"%s\" id=\"%s\">%s</p>\r\n", kind, kind, msg != nullptr ? msg : "");
  if (job != nullptr) {
    cgi->sock_printf("<meta http-equiv=refresh Content='1; url=/%s?Job=%s'>\r\n<p><a href=\"/%s?Job=%s\">%s</a></p>\r\n",
                     PGNAME, job, PGNAME, job, LPS(9));
  } else {
    cgi->sock_printf("<p class=\"back\"><a id=\"back\" href=\"javascript:history.back()\">&larr; %s</a></p>\r\n",
                     LPS(9));
  }
  if (cgi->consolehome == 0) {
    cgi->sock_printf("<p><a id=\"consolelogin\" href=\"/%s?Job=RootLogin\">%s</a></p>\r\n", PGNAME, LPS(987));
  }
  cgi->PrintCommonHTMLTail();
}

}  // namespace

void CGI::PrintErrorMsgHead(const char *fn) {
  if (headless) {
    // A download refused before its own head went out: the page needs the page head.
    headless = 0;
    PrintHTMLHeader();
  }
  if (emfp != nullptr) {
    safefclose(emfp);
    emfp = nullptr;
  }
  std::string path;
  if (IsMobileHost(http.HTTP_HOST)) {
    path = std::string("skin/mobile/") + fn;
  } else {
    const char *skin = userskin[0] != '\0' ? userskin : ClientSkin();
    if (skin[0] != '\0') {
      path = std::string("skin/") + skin + "/" + fn;
    }
  }
  emfp = path.empty() ? nullptr : OpenLowerCased(path.c_str(), "rb");
  if (emfp == nullptr) {
    sock_putstr("<html><body>\n", 13);
    return;
  }
  int c;
  while ((c = std::fgetc(emfp)) != EOF) {
    if (c != '$') {
      const char b = static_cast<char>(c);
      sock_putstr(&b, 1);
      continue;
    }
    char next[4];
    const size_t got = std::fread(next, 1, sizeof next, emfp);
    if (got == sizeof next && strncasecmp(next, kMarker, sizeof next) == 0) {
      return;
    }
    if (got == sizeof next && std::memcmp(next, kTextMarker, sizeof next) == 0) {
      PutPackText(this, emfp);
      continue;
    }
    sock_putstr("$", 1);
    sock_putstr(next, static_cast<int32_t>(got));
  }
}

void CGI::PrintErrorMsgTail() {
  if (emfp == nullptr) {
    sock_putstr("</body></html>\n", 15);
    return;
  }
  char piece[1024];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, emfp)) > 0) {
    sock_putstr(piece, static_cast<int32_t>(n));
  }
  safefclose(emfp);
  emfp = nullptr;
}

void CGI::ErrorPage(const char *msg) {
  if (cmd_flag) {
    return;
  }
  if (consolepage != 0) {
    ConsoleNotice(this, msg, nullptr);
    return;
  }
  PrintErrorMsgHead("khtmls/errormsg.html");
  sock_printf("<p>%s</p>\r\n", msg != nullptr ? msg : "");
  PrintErrorMsgTail();
}

void CGI::MessagePage(const char *msg, const char *Job) {
  if (cmd_flag) {
    return;
  }
  if (consolepage != 0) {
    ConsoleNotice(this, msg, Job);
    return;
  }
  PrintErrorMsgHead("khtmls/errormsg.html");
  sock_printf("<p>%s</p>\r\n", msg != nullptr ? msg : "");
  if (Job != nullptr) {
    // The session's token is part of the program path of its pages: without it the page it moves
    // on to would be refused as a request of no session.
    sock_printf("<meta http-equiv=refresh Content='1; url=%s%.*s?Job=%s'>\r\n", PGNAME,
                static_cast<int>(strnlen(sessionauth, sizeof sessionauth)), sessionauth, Job);
  }
  PrintErrorMsgTail();
}

void CGI::ReadVarErr(const char *var, const char *name, long min, long max) {
  const std::string value = var != nullptr ? var : "";
  const long numbers[3] = {min, max, static_cast<long>(value.size())};
  std::string text = FillLpsText(LPS(6), name != nullptr ? name : "", numbers, 3);
  // A record counts bytes of the stored form, which is not what a person counts once a Korean
  // character or one the pages' charset lacks is in it: say what each takes and what fits.
  if (max > 0 && numbers[2] > max && (HoldsNonAscii(value.data(), value.size()) || HoldsCharRef(value))) {
    text = FillLpsText(LPS(7), name != nullptr ? name : "", numbers + 1, 2);
    text += " " + FillLpsText(LPS(8), PageText(value.substr(0, CutStoredText(value, static_cast<size_t>(max)))).c_str(),
                              nullptr, 0);
  }
  if (consolepage != 0) {
    ConsoleNotice(this, text.c_str(), nullptr);
    return;
  }
  PrintErrorMsgHead("khtmls/errormsg.html");
  sock_printf("<p>%s</p>\n<a href='javascript:history.go(-1)'>%s</a>\n", text.c_str(), LPS(9));
  PrintErrorMsgTail();
}

long CGI::ReturnCMD(long rv, long code, const char *msg) {
  sock_printf("%ld|%s", code, msg != nullptr ? msg : "");
  return rv;
}
