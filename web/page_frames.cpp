// Page frames of the console and progress pages (./skin/common/khtmls/rootcommonhead.html and
// rootbriefhead.html) and the page-head comment block, printed at most once per response. A
// missing console frame gives "<html><body>"; a missing progress frame gives nothing.
#include <cstdio>
#include <string>

#include "cgi.h"
#include "httpserver.h"
#include "language_pack.h"
#include "template_engine.h"
#include "text_utils.h"
#include "process.h"
#include "wrappers.h"

namespace {

constexpr const char *kReleaseDate = "2026.12.14";
constexpr int32_t kLpsConsole = 970;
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

// Prints the console frame with its title naming the page in the pack's language: the page's
// name, then the console's; 0 when the frame cannot be opened.
int PrintConsoleFrame(CGI *cgi, const char *path) {
  std::string frame;
  if (!ReadWholeFile(path, &frame)) {
    return 0;
  }
  std::string title = cgi->consoletitle > 0 ? std::string(LPS(cgi->consoletitle)) + " - " : std::string();
  title += LPS(kLpsConsole);
  const size_t open = frame.find("<title>");
  const size_t close = open == std::string::npos ? open : frame.find("</title>", open);
  if (close != std::string::npos) {
    std::string escaped;
    AppendHtmlEscaped(&escaped, title.c_str());
    frame.replace(open + 7, close - open - 7, escaped);
  }
  cgi->sock_putstring(frame.c_str());
  return 1;
}

void PrintHeadComment(CGI *cgi) {
  if (cgi->TITLE_FIRST == 1) {
    cgi->sock_putstring(HtmlHeadDocument);
    cgi->TITLE_FIRST = 0;
  }
}

}  // namespace

std::string PageQuestions() {
  std::string out = "<div id=\"kxasks\" hidden";
  // Beside the questions, the answers of the account editors' format checks (417 to 422).
  for (int32_t n : {287, 288, 289, 290, 291, 292, 293, 294, 295, 404, 405, 535, 536, 925, 417, 418, 419, 420, 421, 422}) {
    out += " data-ask" + std::to_string(n) + "=\"";
    AppendHtmlEscaped(&out, LPS(n));
    out += "\"";
  }
  return out + "></div>\r\n";
}

const char *const kAskScript = "<script src=\"/images/ask.js\"></script>\r\n";

std::string AskQuestion(const std::string &question) {
  std::string out = " data-question=\"";
  AppendHtmlEscaped(&out, question.c_str());
  return out + "\"";
}

std::string AskAttributes(int32_t text, const std::string &what, const char *count, int32_t one) {
  std::string out = AskQuestion(LPS(text));
  if (!what.empty()) {
    out += " data-question-what=\"";
    AppendHtmlEscapedKeepingRefs(&out, what.c_str());  // the question names it in its characters
    out += "\"";
  }
  if (count != nullptr) {
    out += " data-question-count=\"";
    AppendHtmlEscaped(&out, count);
    out += "\"";
  }
  if (one != 0) {
    out += " data-question-one=\"";
    AppendHtmlEscaped(&out, LPS(one));
    out += "\"";
  }
  return out;
}

std::string ConsoleHeading(const CGI *cgi) {
  if (cgi->consoletitle <= 0) {
    return std::string();
  }
  std::string out = "<h2 class=\"pagetitle\" id=\"pagetitle\">";
  AppendHtmlEscaped(&out, LPS(cgi->consoletitle));
  return out + "</h2>\r\n";
}

void CGI::PrintCommonHTMLHead() {
  PrintHeadComment(this);
  if (!PrintConsoleFrame(this, "./skin/common/khtmls/rootcommonhead.html")) {
    sock_putstring("<html><body>\r\n");
  }
  if (consolehome != 0) {
    sock_putstring(PageQuestions().c_str());
    sock_printf("<p class=\"home\"><a id=\"consolehome\" href=\"/%s?Job=Root&amp;Next=khtmls/rootmain.html\">&larr; "
                "%s</a></p>\r\n",
                PGNAME, LPS(kLpsConsole));
    sock_putstring(kAskScript);
  }
  PrintSaveAnswer();
}

void CGI::PrintSavedLine(const char *text) {
  if (text != nullptr && text[0] != '\0' && cmd_flag == 0) {
    sock_printf("<p class=\"saved\" id=\"saved\">%s</p>\r\n", text);
  }
}

void CGI::SetSaveAnswer(int32_t text, const std::string &what) {
  savedline = LPS(text);
  const size_t at = savedline.find("%s");
  if (at != std::string::npos) {
    savedline.replace(at, 2, what);
  }
}

void CGI::SetSaveAnswerNames(int32_t text, const std::vector<std::string> &names) {
  savedline = LPS(text);
  size_t at = 0;
  for (const std::string &name : names) {
    at = savedline.find("%s", at);
    if (at == std::string::npos) {
      break;
    }
    savedline.replace(at, 2, name);
    at += name.size();
  }
}

void CGI::SetCountAnswer(int32_t text, long n, const std::string &what) {
  savedline = FillLpsText(LPS(text), what.c_str(), &n, 1);
}

void CGI::PrintSaveAnswer() {
  // The first line only, and once: a page drawn in a frame and under the mail bar shows one answer.
  // Escaped as a template prints the same value.
  char shown[TEMPLATE_ESCAPED_SIZE];
  PrintSavedLine(EscapeTemplateValue(savedline.substr(0, savedline.find('\n')).c_str(), shown, sizeof shown));
  savedline.clear();
}

void CGI::PrintCommonHTMLTail() { sock_putstring("</body></html>\r\n"); }

void CGI::PrintHeadCommentOnce() { PrintHeadComment(this); }

void CGI::PrintBriefHTMLHead() {
  PrintHeadComment(this);
  (void)PrintFrameFile(this, "./skin/common/khtmls/rootbriefhead.html");
}
