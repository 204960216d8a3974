// The form of the mid console's bulk editor (CGI::ShowMidUserListEdit): one row per setting with
// its selector box in front, no current values, and the ticked accounts carried as hidden Check
// fields; posted with OK and the form key.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "mid_admin.h"
#include "mid_page_frame.h"
#include "page_values.h"

namespace {

// The save changes a setting only when its Sel field arrives, so a setting left unselected keeps
// each account's own value.
void Sel(CGI *cgi, const char *field) {
  cgi->sock_printf("<input type=\"checkbox\" name=\"Sel%s\" value=\"1\"> ", field);
}

// The maxlength repeats the save's limit of 15 characters. A row selected but left empty is
// refused there, since these fields need at least one character.
void TextRow(CGI *cgi, const char *label, const char *field) {
  cgi->sock_printf("<tr><th>");
  Sel(cgi, field);
  cgi->sock_printf("%s</th><td><input type=\"text\" name=\"%s\" value=\"\" maxlength=\"15\"></td></tr>\r\n", label,
                   field);
}

// A browser posts nothing for an unticked box; with the selector ticked, the save takes that
// absence as "off" rather than "not chosen".
void BoxRow(CGI *cgi, const char *label, const char *field) {
  cgi->sock_printf("<tr><th>");
  Sel(cgi, field);
  cgi->sock_printf("%s</th><td><input type=\"checkbox\" name=\"%s\" value=\"1\"></td></tr>\r\n", label, field);
}

// With firsttext above 0 a caption is the language text numbered firsttext + value, so the values
// must follow the order of those texts; with 0 the number itself is shown.
void ChoiceRow(CGI *cgi, const char *label, const char *field, const int32_t *values, size_t n, int32_t firsttext) {
  cgi->sock_printf("<tr><th>");
  Sel(cgi, field);
  cgi->sock_printf("%s</th><td><select name=\"%s\">", label, field);
  for (size_t i = 0; i < n; ++i) {
    if (firsttext > 0) {
      cgi->sock_printf("<option value=\"%d\">%s</option>", values[i], LPS(firsttext + values[i]));
    } else {
      cgi->sock_printf("<option value=\"%d\">%d</option>", values[i], values[i]);
    }
  }
  cgi->sock_putstring("</select></td></tr>\r\n");
}

}  // namespace

// Runs before any ticked account is locked or loaded, so session is still his own. Field names
// must match those ApplyFields looks up, or a row has no effect.
void CGI::ShowMidUserListEdit() {
  const std::string link = MidLink(this);
  const std::string action = link.substr(0, link.size() - 1);
  PrintMidHTMLHead();
  sock_printf("<table>\r\n<tr><td><img src=\"%s/images/midtitleuser.gif\" alt=\"\"></td></tr>\r\n", IMGHOST);
  // The hidden OK sends the next request to the save; without it the handler would print this form
  // again.
  sock_printf("<tr><td><form name=\"form_acc\" method=\"post\" action=\"%s\">"
              "<input type=\"hidden\" name=\"ID\" value=\"%s\"><input type=\"hidden\" name=\"Job\" value=\"MidUserListEdit\">"
              "<input type=\"hidden\" name=\"OK\" value=\"Save\"><input type=\"hidden\" name=\"FormKey\" value=\"%s\">\r\n",
              HtmlText(action.c_str()).c_str(), HtmlText(ID).c_str(), HtmlText(formkey).c_str());
  // Names stand in the even slots. The test is the one Named applies on the save, so order and
  // duplicates carry over; the account-ID rule is applied only then.
  for (int32_t slot = 0; searchN(slot) != nullptr; slot += 2) {
    const char *name = searchN(slot);
    if (strncasecmp(name, "Check", 5) == 0 && name[5] != '\0') {
      sock_printf("<input type=\"hidden\" name=\"Check%s\" value=\"1\">\r\n", HtmlText(name + 5).c_str());
    }
  }
  sock_putstring("<table class=\"console\">\r\n");
  char maxmail[128];
  // The label text is itself the format and takes one integer; a longer result is cut at 127
  // bytes.
  std::snprintf(maxmail, sizeof maxmail, MT(M_MAXMAIL), MAXACCMAIL);
  TextRow(this, maxmail, "MaxMail");
  TextRow(this, MT(M_MAXDIR), "MaxDirectory");
  TextRow(this, MT(M_MAXADDR), "MaxAddress");
  TextRow(this, MT(M_MAXGROUP), "MaxGroup");
  TextRow(this, MT(M_MAXPOP), "MaxPop");
  TextRow(this, MT(M_MAXFILTER), "MaxFilter");
  TextRow(this, MT(M_MAXREJECT), "MaxReject");
  // Entered in megabytes: 500 is stored as 512000 KB, while 0 or anything above 2000000 counts as
  // 2000000.
  TextRow(this, MT(M_MAXCAPA), "TotalDiskSize");
  // These three are stored inverted: a ticked box saves 0.
  BoxRow(this, MT(M_MULTIIP), "MultiIP");
  BoxRow(this, MT(M_MULTICOOKIE), "MultiCookie");
  BoxRow(this, MT(M_MULTIAUTH), "MultiAuth");
  BoxRow(this, MT(M_VIEWIMAGE), "ViewImage");
  BoxRow(this, MT(M_USETRASH), "UseTrash");
  // The count 11 passed below must match this array.
  const int32_t days[] = {0, 1, 2, 3, 4, 5, 6, 7, 14, 21, 28};
  ChoiceRow(this, MT(M_AUTOTRASH), "AutoDeleteTrash", days, 11, 0);
  ChoiceRow(this, MT(M_AUTOSPAM), "AutoDeleteSpam", days, 11, 0);
  BoxRow(this, MT(M_USERELAY), "UseRelay");
  BoxRow(this, MT(M_SELFRELAY), "StoreSelfRelay");
  BoxRow(this, MT(M_SHAREPOP3), "SharePOP3");
  BoxRow(this, MT(M_MSHAREPOP3), "MobileSharePOP3");
  BoxRow(this, MT(M_TOPMODE), "POP3TopMode");
  BoxRow(this, MT(M_KEEPPOP3), "KeepPOP3");
  ChoiceRow(this, MT(M_AUTOPOP3), "AutoDeletePOP3", days, 11, 0);
  BoxRow(this, MT(M_BLOCKMODE), "BlockMode");
  BoxRow(this, MT(M_SENDONLY), "SendOnly");
  // Captions are texts 492 to 494.
  const int32_t blocks[] = {0, 1, 2};
  ChoiceRow(this, MT(M_BLOCKOUTLAW), "BlockOutlaw", blocks, 3, 492);
  ChoiceRow(this, MT(M_BLOCKJUNK), "BlockJunk", blocks, 3, 492);
  // Display only: a disabled box is never posted, and the save reads no BoardGroup field.
  sock_printf("<tr><th><input type=\"checkbox\" name=\"SelBoardGroup\" value=\"1\" disabled> %s</th><td>"
              "<input type=\"text\" name=\"BoardGroup\" value=\"%d\" readonly></td></tr>\r\n",
              MT(M_BOARDGROUP), session->BoardGroup);
  const int32_t states[] = {0, 1, 2, 3};
  ChoiceRow(this, MT(M_STATE), "State", states, 4, 411);
  // Without these rows no selector is posted, so the stored SMS settings stay.
  if (COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0') {
    BoxRow(this, MT(M_NOTISMS), "NotiSMS");
    BoxRow(this, MT(M_FILTERSMS), "FilterOnlySMS");
  }
  sock_printf("</table><button type=\"submit\" id=\"save\">%s</button></form></td></tr>\r\n", MT(M_SAVE));
  sock_printf("<tr><td><a href=\"javascript:helpview()\">%s</a><div id=\"help_print\" style=\"display:none\">%s<br>%s<br>"
              "<a href=\"javascript:helpclose()\">%s</a></div></td></tr>\r\n</table>\r\n",
              MT(M_HELP), MT(M_H_BULK), MT(M_H_BULK2), MT(M_CLOSE));
  PrintMidHTMLTail();
}
