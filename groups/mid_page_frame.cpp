// The mid page frame (see mid_page_frame.h): CGI::PrintMidHTMLHead, PrintMidHTMLTail,
// PrintMidJS and the "Access Denied." answer of the mid Jobs.
#include "mid_page_frame.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "group_pages.h"
#include "httpserver.h"
#include "language_pack.h"
#include "page_values.h"
#include "template_engine.h"
#include "wrappers.h"

std::string InsertLoginToken(const char *bytes, size_t n, const char *token, int32_t plain_lines) {
  std::string out;
  const size_t toklen = token != nullptr ? std::strlen(token) : 0;
  out.reserve(n + 64 * toklen);
  int32_t lines = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      ++lines;
    }
    if (c == '?' && toklen > 0 && lines >= plain_lines) {
      out.append(token, toklen);
    }
    out.push_back(c);
  }
  // The page sends the result as a text: a NUL in the file ends it there.
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {

void ReplaceFirst(std::string *text, const char *marker, const std::string &with) {
  const size_t at = text->find(marker);
  if (at != std::string::npos) {
    text->replace(at, std::strlen(marker), with);
  }
}

// The file's first max bytes with the token inserted; 0 when it cannot be opened.
int ReadFrameFile(const char *path, size_t max, const char *token, int32_t plain_lines, std::string *out) {
  FILE *f = OpenLowerCased(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  std::vector<char> buf(max);
  const size_t n = std::fread(buf.data(), 1, max, f);
  safefclose(f);
  *out = InsertLoginToken(buf.data(), n, token, plain_lines);
  return 1;
}

std::string Token(const CGI *cgi) { return std::string(cgi->sessionauth, strnlen(cgi->sessionauth, sizeof cgi->sessionauth)); }

// The mid administrator's pages, as his menu links them.
const struct {
  const char *id;
  const char *query;
  int32_t text;
} kMidLinks[] = {{"midhome", "&next=khtmls/index.html", 265},          {"midusers", "&Job=MidUserList", 974},
                 {"midregisterlink", "&next=khtmls/midregister.html", 975}, {"midboards", "&Job=MidBoard", 740},
                 {"midlook", "&Job=MidSkinEdit", 264},                  {"midnotice", "&Job=MidNoticeMessage", 981}};

// The name of the mid page a Job draws (its menu entry, a page of the account list's work its
// list's), before the group administration's; the group administration's alone for any other.
std::string MidPageTitle(const char *job) {
  std::string title = LPS(533);
  if (job == nullptr) {
    return title;
  }
  for (const auto &l : kMidLinks) {
    const char *own = std::strstr(l.query, "Job=");
    if (own != nullptr && strncasecmp(job, own + 4, std::strlen(own + 4)) == 0) {
      return std::string(LPS(l.text)) + " - " + title;
    }
  }
  return title;
}

// The mid administrator's pages link one another and his index page.
void PrintMidMenu(CGI *cgi) {
  const char *job = cgi->search("Job");
  if (cgi->session == nullptr || cgi->session->MidAdmin == 0 || cgi->ID == nullptr || job == nullptr ||
      strncasecmp(job, "Mid", 3) != 0) {
    return;
  }
  const std::string base = GroupPageBase(cgi) + "?ID=" + UrlParam(cgi->ID);
  const auto &kLinks = kMidLinks;
  std::string out = "<nav class=\"links\" id=\"midmenu\">";
  for (const auto &l : kLinks) {
    out += std::string(" <a id=\"") + l.id + "\" href=\"" + GroupHtml(base + l.query) + "\">" + GroupHtml(LPS(l.text)) + "</a>";
  }
  cgi->sock_putstring((out + "</nav>\r\n").c_str());
}

}  // namespace

void CGI::PrintMidHTMLHead(const char *title) {
  PrintHeadCommentOnce();
  std::string page;
  if (!ReadFrameFile("./skin/common/khtmls/midcommonhead.html", MID_HEAD_MAX, Token(this).c_str(), 0, &page)) {
    sock_putstring("<html><body>\r\n");
    return;
  }
  // The frame is one file for both packs and every page: the page's language and title go in.
  ReplaceFirst(&page, "$lang;", HtmlText(LPS(531)));
  ReplaceFirst(&page, "$title;", HtmlText(title != nullptr ? title : MidPageTitle(search("Job")).c_str()));
  sock_putstring(page.c_str());
  sock_putstring(PageQuestions().c_str());
  sock_putstring(kAskScript);
  PrintMidMenu(this);
  PrintSaveAnswer();
}

void CGI::PrintMidHTMLTail() { sock_putstring("</body></html>\r\n"); }

void CGI::PrintMidJS() {
  std::string script;
  if (ReadFrameFile("./skin/common/khtmls/midscript.js", MID_SCRIPT_MAX, Token(this).c_str(), MID_SCRIPT_PLAIN_LINES,
                    &script)) {
    sock_putstring(script.c_str());
  }
}

long CGI::MidAccessDenied() {
  // A refusal is no page of the group administration's: titled by the administration alone.
  PrintMidHTMLHead(LPS(533));
  sock_putstring("Access Denied.<br>\n");
  sock_putstring("</td></tr>\r\n</table>\r\n</td></tr>\r\n</table>\r\n");
  PrintMidHTMLTail();
  return 0;
}

long CGI::MidAdminRefused() {
  if (session != nullptr && session->MidAdmin != 0) {
    return 0;
  }
  (void)MidAccessDenied();
  return 1;
}
