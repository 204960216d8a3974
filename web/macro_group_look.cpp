// The macros that show a board group's own look to its accounts: MidLogoImage (the logo's file
// name, or the default "kelv_logo.gif"), MidTailString (the footer) and CommonNoticeMessage (the
// notice, marked seen). The files are named by the loaded account's BoardGroup.
//
// The footer and the notice are written by the group's mid administrator: they are printed
// through the mail HTML sanitiser, so their formatting, links and images show but no script,
// event attribute or script address runs. A missing file prints nothing (the default logo).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "mail_render.h"
#include "wrappers.h"

namespace {

bool Loaded(const CGI *c) { return c->valideuserdata != 0 && c->session != nullptr; }

std::string GroupFile(const CGI *c, const char *format) {
  char path[128];
  std::snprintf(path, sizeof path, format, static_cast<int>(c->session->BoardGroup));
  return path;
}

// The lines of a file (CR dropped, at most 1 MB read); 0 when it cannot be opened.
int ReadLines(const std::string &path, std::string *text) {
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  char buf[4096];
  size_t n;
  while (text->size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') {
        text->push_back(buf[i]);
      }
    }
  }
  safefclose(f);
  return 1;
}

void PrintSanitised(CGI *c, const std::string &html) {
  HtmlSanitiser s;
  std::string out;
  s.Feed(html.data(), html.size(), &out);
  s.Finish(&out);
  c->sock_putstring(out.c_str());
}

}  // namespace

namespace macros {

void MidLogoImage(CGI *c, char *) {
  if (Loaded(c)) {
    const std::string path = GroupFile(c, "./skin/common/images/midlogo_%d.gif");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      c->sock_printf("midlogo_%d.gif", static_cast<int>(c->session->BoardGroup));
      return;
    }
  }
  c->sock_putstring("kelv_logo.gif");
}

void MidTailString(CGI *c, char *) {
  std::string text;
  if (!Loaded(c) || !ReadLines(GroupFile(c, "./skin/common/khtmls/midtail_%d.html"), &text)) {
    return;
  }
  std::string html;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) {
      lf = text.size();
    }
    html += text.substr(at, lf - at) + "\r\n";
    at = lf + 1;
  }
  PrintSanitised(c, html);
}

void CommonNoticeMessage(CGI *c, char *) {
  if (!Loaded(c)) {
    return;
  }
  const std::string path = GroupFile(c, "./data/notice_%d.msg");
  std::string text;
  if (!ReadLines(path, &text) || text.empty()) {
    return;
  }
  size_t lf = text.find('\n');
  std::string html = "<h3>" + text.substr(0, lf) + "</h3>\r\n";
  while (lf != std::string::npos && lf + 1 <= text.size()) {
    const size_t next = text.find('\n', lf + 1);
    const std::string line = text.substr(lf + 1, next == std::string::npos ? std::string::npos : next - lf - 1);
    if (next == std::string::npos && line.empty()) {
      break;
    }
    html += line + "<br>\r\n";
    lf = next;
  }
  PrintSanitised(c, html);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    c->session->CommonNoticeTime = static_cast<int32_t>(st.st_mtime);
    c->cud1 = 1;
    c->cud = 1;
  }
}

}  // namespace macros
