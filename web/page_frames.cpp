// Page frames of the console and progress pages (./skin/common/khtmls/rootcommonhead.html and
// rootbriefhead.html) and the page-head comment block, printed at most once per response. A
// missing console frame gives "<html><body>"; a missing progress frame gives nothing.
#include <cstdio>
#include <string>

#include "cgi.h"
#include "httpserver.h"
#include "process.h"
#include "wrappers.h"

namespace {

constexpr const char *kReleaseDate = "2026.12.14";
char g_headDocument[192];

const char *BuildHeadDocument() {
  std::snprintf(g_headDocument, sizeof g_headDocument, "<!--\n  %s mail server\n  version %s\n  released %s\n-->\n",
                "kelv", KELVVERSIONSTR, kReleaseDate);
  return g_headDocument;
}

}  // namespace

const char *HtmlHeadDocument = BuildHeadDocument();

namespace {

// Prints the frame file as text; 0 when it cannot be opened.
int PrintFrameFile(CGI *cgi, const char *path) {
  FILE *f = OpenLowerCased(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  char piece[1024];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece - 1, f)) > 0) {
    piece[n] = '\0';
    cgi->sock_putstring(piece);
  }
  safefclose(f);
  return 1;
}

void PrintHeadComment(CGI *cgi) {
  if (cgi->TITLE_FIRST == 1) {
    cgi->sock_putstring(HtmlHeadDocument);
    cgi->TITLE_FIRST = 0;
  }
}

}  // namespace

void CGI::PrintCommonHTMLHead() {
  PrintHeadComment(this);
  if (!PrintFrameFile(this, "./skin/common/khtmls/rootcommonhead.html")) {
    sock_putstring("<html><body>\r\n");
  }
}

void CGI::PrintCommonHTMLTail() { sock_putstring("</body></html>\r\n"); }

void CGI::PrintHeadCommentOnce() { PrintHeadComment(this); }

void CGI::PrintBriefHTMLHead() {
  PrintHeadComment(this);
  (void)PrintFrameFile(this, "./skin/common/khtmls/rootbriefhead.html");
}
