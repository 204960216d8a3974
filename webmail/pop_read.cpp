// PopRead: the collection from the external POP3 accounts on a page of its own, and, as the local
// command PopReadCMD of the list role, with its one answer line.
//
// Error contract: the collection's result (1, or 0 after its printed failures and the back link);
// in remote command mode the answer "0|Success" or "2|ID is invalid format".
#include <string>
#include <vector>

#include "cgi.h"
#include "language_pack.h"
#include "process.h"
#include "text_utils.h"

namespace {

// Language text `text` with its %s and %d filled in order from `values`.
std::string Filled(const char *text, const std::vector<std::string> &values) {
  std::string out;
  size_t next = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      out += next < values.size() ? values[next++] : std::string();
      ++p;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace

// One line per account read: how many mails came, and when the run stopped short, why.
void CGI::PrintPopResults() {
  std::vector<std::string> lines;
  if (popresults.empty()) {
    lines.push_back(LPS(userdata.section500head.AtomNum > 0 ? 454 : 450));
  }
  for (const PopAccountResult &r : popresults) {
    const std::string count = std::to_string(r.stored);
    if (r.reason == 0) {
      lines.push_back(r.stored > 0 ? Filled(LPS(448), {r.email, count}) : Filled(LPS(449), {r.email}));
      continue;
    }
    const std::string why = Filled(LPS(r.reason), {r.value});
    lines.push_back(r.stored > 0 ? Filled(LPS(452), {r.email, count, why}) : Filled(LPS(451), {r.email, why}));
  }
  sock_putstring("</font>\n<ul id=\"collected\">\n");
  for (const std::string &line : lines) {
    sock_printf("<li>%s</li>\n", PageText(line).c_str());
  }
  sock_printf("</ul>\n<p><a id=\"poplist\" href=\"/%s%s?ID=%s&amp;next=khtmls/poplist.html\">%s</a></p>\n", PGNAME,
              sessionauth, PageText(ID).c_str(), PageText(LPS(670)).c_str());
}

long CGI::ProcessPopRead() {
  if (!cmd_flag) {
    PrintHeadCommentOnce();
    // The page names its language and character set, so that the progress texts read right.
    sock_printf("<html lang=\"%s\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%s\">\n"
                "<title>%s</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"/images/style.css\">\n</head>\n"
                "<body>\n<main class=\"card wide\">\n<font size=2 color='#808080'>\n",
                LPS(531), LPS(1), PageText(LPS(677)).c_str());
  }
  const long result = RealProcessPopReadCore();
  if (cmd_flag) {
    return ReturnCMD(result, result == 1 ? 0 : 2, result == 1 ? "Success" : "ID is invalid format");
  }
  PrintPopResults();
  if (result == 0) {
    sock_printf("<a href='javascript:history.go(-1)'>%s</a>\n", LPS(9));
  }
  sock_putstring("</main>\n</body>\n</html>\n");
  return result;
}
