// The console page of the extra administrator addresses (./data/multiadmin.dat): the list with a
// removal button per entry and the form that adds one. An address listed here may hold a console
// session of its own; it still has to log in.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "httpserver.h"
#include "config.h"
#include "language_pack.h"
#include "multiadmin.h"
#include "process.h"
#include "template_engine.h"

namespace {

// Language pack number of the word that heads the removal column and labels the removal buttons.
constexpr int32_t kLpsDelete = 842;

// ATOI of a Delete value: digits and '-' only, else -1 (which changes nothing).
long DeletePosition(const char *value) {
  // The whole value must pass, so "2" gives position 2 while "2x" gives -1 instead of the leading
  // 2 that atol alone would return.
  if (value == nullptr || value[0] == '\0' || std::strspn(value, "0123456789-") != std::strlen(value)) {
    return -1;
  }
  return std::atol(value);
}

}  // namespace

// Draws one small form per entry plus one for adding, and all of them post back to
// ProcessRootMultiAdmin. An entry is named by its zero-based place in the list ReadMultiAdmin
// returns, so the order of that list is part of what a posted removal means.
void CGI::ShowRootMultiAdmin() {
  if (cmd_flag != 0) {
    return;
  }
  PrintCommonHTMLHead();
  char del[TEMPLATE_ESCAPED_SIZE];
  // Escaped once and used for both the column head and the buttons.
  EscapeTemplateValue(LPS(kLpsDelete), del, sizeof del);
  sock_printf("<table class=\"console\">\r\n<tr><th>IP</th><th>%s</th></tr>\r\n", del);
  const std::vector<std::string> entries = ReadMultiAdmin();
  for (size_t i = 0; i < entries.size(); ++i) {
    char ip[TEMPLATE_ESCAPED_SIZE];
    EscapeTemplateValue(entries[i].c_str(), ip, sizeof ip);
    sock_printf("<tr><td>%s</td><td><form method=\"post\" action=\"/%s\"%s>"
                "<input type=\"hidden\" name=\"Job\" value=\"RootMultiAdmin\">"
                "<input type=\"hidden\" name=\"delete\" value=\"%d\">",
                ip, PGNAME, AskAttributes(kLpsAskRemove, entries[i]).c_str(), static_cast<int>(i));
    // A browser posts only the fields of the submitted form, so the token has to be repeated in
    // every form.
    PrintConsoleTokenField();
    sock_printf("<input type=\"submit\" value=\"%s\"></form></td></tr>\r\n", del);
  }
  // The hidden OK field is what leads ProcessRootMultiAdmin to its add branch; without it the post
  // would merely show the page again.
  sock_printf("</table>\r\n<form method=\"post\" action=\"/%s\">\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootMultiAdmin\">\r\n"
              "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
              PGNAME);
  PrintConsoleTokenField();
  sock_printf("<input type=\"text\" name=\"IP\" maxlength=\"63\">\r\n<input type=\"submit\" value=\"%s\">\r\n</form>\r\n",
              SPECLANGUAGE ? "Add" : "\xc3\xdf\xb0\xa1");
  sock_printf("<div id=\"help\"><p>%s</p></div>\r\n",
              SPECLANGUAGE ? "Admin page can be approached freely from the computer of 'IP'."
                           : "'IP'\xc0\xc7 \xc4\xc4\xc7\xbb\xc5\xcd\xbf\xa1\xbc\xad\xb5\xb5 \xb0\xfc\xb8\xae\xc0\xda \xc6\xe4\xc0\xcc\xc1\xf6\xbf\xa1 \xc1\xa2\xb1\xd9\xc7\xd2 \xbc\xf6 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9. (\xb7\xce\xb1\xd7\xc0\xce \xc7\xca\xbf\xe4)");
  PrintCommonHTMLTail();
}

// Delete is looked at before OK, so a post with both only removes. After a change, or with neither
// field, the page is shown and 1 returned; a refused change returns 0.
long CGI::ProcessRootMultiAdmin() {
  // The address list decides who may hold the console: never changed by remote command.
  if (cmd_flag != 0 && (search("Delete") != nullptr || search("OK") != nullptr)) {
    return ReturnCMD(0, 12, "Remote work denied");
  }
  if (const char *del = search("Delete")) {
    // Read before the removal, because the answer names the removed address and the list no longer
    // holds it afterwards.
    const std::vector<std::string> entries = ReadMultiAdmin();
    const long at = DeletePosition(del);
    if (WorkRootMultiAdmin(nullptr, at, 0) == 0) {
      return 0;
    }
    // Guards the index below: with 3 entries, positions 0 to 2 are named, while 3 or -1 gets no
    // answer line.
    if (at >= 0 && at < static_cast<long>(entries.size())) {
      SetSaveAnswer(kLpsDeleted, entries[static_cast<size_t>(at)]);
    }
  } else if (search("OK") != nullptr) {
    const char *ip = search("IP");
    // A missing field counts as length 0 and is refused like an empty one. The upper bound of 63
    // matches the maxlength of the form.
    const size_t len = ip != nullptr ? std::strlen(ip) : 0;
    if (len < 1 || len > 63) {
      if (cmd_flag != 0) {
        return ReturnCMD(0, 1, "Valid parameter requested");
      }
      ReadVarErr(ip, "IP", 1, 63);
      return 0;
    }
    if (WorkRootMultiAdmin(ip, -1, 0) == 0) {
      if (cmd_flag != 0) {
        return ReturnCMD(0, 1, "Valid parameter requested");
      }
      return 0;
    }
    SetSaveAnswer(kLpsSaved, ip);
  }
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  ShowRootMultiAdmin();
  return 1;
}

// Both edits pass through here: a removal gives a null ip and a position, an addition gives the
// address and -1. An error page is sent only in mode 0 and only when EditMultiAdmin set a refusal
// number, which is also the language pack number of the text.
long CGI::WorkRootMultiAdmin(const char *ip, long num, long mode) {
  int32_t refusal = 0;
  if (EditMultiAdmin(ip, num, &refusal)) {
    return 1;
  }
  if (mode == 0 && refusal != 0) {
    ErrorPage(LPS(refusal));
  }
  return 0;
}
