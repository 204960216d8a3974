// The form of the mid administrator's account editor (CGI::ShowMidUserEdit): the account's dates
// and counts, then the form form_acc with the fields the mid editor saves, the current values
// filled in (never the password), and the Backup and Remove operations. Every stored text is
// escaped where it is printed.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "registration_addresses.h"
#include "config.h"
#include "httpserver.h"
#include "language_pack.h"
#include "mid_admin.h"
#include "mid_page_frame.h"
#include "page_values.h"
#include "wrappers.h"

namespace {

// Prints one account as a table of facts followed by a form holding its current values. Small row
// helpers each write one table row straight to the client, and CGI::ShowMidUserEdit calls them in
// page order between the mid console's head and tail. The account shown comes from session and
// userdata, so both must already hold workid's data, while ID stays the administrator's own.
// Nothing is stored here: the form posts back as Job MidUserEdit. The input names are therefore a
// contract with the code that reads the post.
constexpr int32_t kLpsAskBackup = 615;

// The length is bounded by the field's size, so a fixed array filled to its last byte without a
// terminator is not read past its end.
std::string Field(const char *f, size_t size) { return HtmlText(std::string(f, strnlen(f, size)).c_str()); }

// A time of 0 means the event never happened and gives the "none" text, as does a time that
// localtime_r cannot convert.
std::string DateText(int32_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  if (t == 0 || localtime_r(&tt, &tmv) == nullptr) {
    return MT(M_NONE);
  }
  char buf[64];
  // The non-ASCII bytes are written as hex escapes, so they do not depend on the encoding of the
  // source. A hex escape swallows every hex digit after it, so the space behind each one must
  // stay. tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024 and 01.
  std::snprintf(buf, sizeof buf, SPECLANGUAGE ? "%04d.%02d.%02d %02d:%02d" : "%04d\xb3\xe2 %02d\xbf\xf9 %02d\xc0\xcf %02d:%02d",
                tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min);
  return buf;
}

// The value goes into the attribute as it is, so the caller must pass it escaped already, as Field
// does. The maxlength only guides the browser; the server's own length check is in MidEditFields.
void TextRow(CGI *cgi, const char *label, const char *name, const std::string &value, int max) {
  cgi->sock_printf("<tr><th>%s</th><td><input type=\"text\" name=\"%s\" value=\"%s\" maxlength=\"%d\"></td></tr>\r\n",
                   label, name, value.c_str(), max);
}

// A browser posts nothing for an unticked box, which is why the reading side takes an absent field
// as off. Dropping a row from the form would thus switch its setting off at the next save.
void BoxRow(CGI *cgi, const char *label, const char *name, bool on) {
  cgi->sock_printf("<tr><th>%s</th><td><input type=\"checkbox\" name=\"%s\" value=\"1\"%s></td></tr>\r\n", label, name,
                   on ? " checked" : "");
}

// The list has to contain each value that can be stored: with no option marked, the browser shows
// and posts the first one, 0.
void DaysRow(CGI *cgi, const char *label, const char *name, int32_t value) {
  cgi->sock_printf("<tr><th>%s</th><td><select name=\"%s\">", label, name);
  for (int32_t d : {0, 1, 2, 3, 4, 5, 6, 7, 14, 21, 28}) {
    cgi->sock_printf("<option value=\"%d\"%s>%d</option>", d, d == value ? " selected" : "", d);
  }
  cgi->sock_putstring("</select></td></tr>\r\n");
}

// The option texts must be consecutive entries of the language pack. With firsttext 492 and count
// 3, the values 0, 1 and 2 take the texts 492, 493 and 494.
void ChoiceRow(CGI *cgi, const char *label, const char *name, int32_t value, int32_t count, int32_t firsttext) {
  cgi->sock_printf("<tr><th>%s</th><td><select name=\"%s\">", label, name);
  for (int32_t v = 0; v < count; ++v) {
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", v, v == value ? " selected" : "", LPS(firsttext + v));
  }
  cgi->sock_putstring("</select></td></tr>\r\n");
}

void CountRow(CGI *cgi, const char *label, int32_t used, int32_t max) {
  cgi->sock_printf("<tr><th>%s</th><td>%d/%d</td></tr>\r\n", label, used, max);
}

}  // namespace

void CGI::ShowMidUserEdit(char *workid, const char *hisdomain) {
  const SECTION100 &p = *session;
  const USERDATA &ud = userdata;
  const std::string link = MidLink(this);
  // The link ends in '?', which a post action does not need, so the last character is cut off.
  const std::string action = link.substr(0, link.size() - 1);
  // The account's ID is needed in two forms: one for HTML text and attributes, the other for the
  // quoted arguments of the javascript links.
  const std::string idh = HtmlText(workid);
  const std::string ids = ScriptText(workid);
  const std::string mids = ScriptText(ID);
  PrintMidHTMLHead();
  sock_printf("<table>\r\n<tr><td><img src=\"%s/images/midtitleuser.gif\" alt=\"\"></td></tr>\r\n", IMGHOST);
  sock_printf("<tr><td><h3>%s</h3><table class=\"console\"><tr><th>ID</th><td id=\"workid\">%s</td></tr>"
              "<tr><th>%s</th><td>%s</td></tr><tr><th>%s</th><td>%s</td></tr>\r\n",
              MT(M_USERINFO), idh.c_str(), MT(M_REGISTERED), DateText(p.RegisterTime).c_str(), MT(M_LASTUSE),
              DateText(p.ResentTime).c_str());
  CountRow(this, MT(M_MAILS), ud.section800head.AtomNum, ud.section800head.MaxAtomNum);
  CountRow(this, MT(M_FOLDERS), ud.section200head.AtomNum, ud.section200head.MaxAtomNum);
  CountRow(this, MT(M_ADDRS), ud.section700head.AtomNum, ud.section700head.MaxAtomNum);
  CountRow(this, MT(M_GROUPS), ud.section600head.AtomNum, ud.section600head.MaxAtomNum);
  CountRow(this, MT(M_POPS), ud.section500head.AtomNum, ud.section500head.MaxAtomNum);
  CountRow(this, MT(M_FILTERS), ud.section300head.AtomNum, ud.section300head.MaxAtomNum);
  CountRow(this, MT(M_DENIED), ud.section900head.AtomNum, ud.section900head.MaxAtomNum);
  // These two figures are printed in the stored unit, KB, whereas the form divides by 1024. A
  // total of 51200 appears here as 51200 and in the form as 50.
  CountRow(this, MT(M_CAPKB), p.UseDiskSize, p.TotalDiskSize);
  // A backup replaces the one made before: it asks first.
  sock_printf("</table></td></tr>\r\n<tr><td>%s: <a href=\"javascript:AccOp('%s','%s','Backup')\" id=\"accbackup\"%s>%s</a> "
              "<a href=\"javascript:AccDel('%s','%s',%d)\">%s</a></td></tr>\r\n",
              MT(M_OPS), mids.c_str(), ids.c_str(), AskAttributes(kLpsAskBackup, workid).c_str(), MT(M_BACKUP),
              mids.c_str(), ids.c_str(), PairsInTable(this, workid), MT(M_REMOVE));
  // PrevDiskSize is worked out exactly like the TotalDiskSize box further down, so the two are
  // equal when the administrator leaves the box alone. Keep both divisions the same: a stored
  // 51700 gives 50 in each, although the remainder is lost.
  sock_printf("<tr><td><form name=\"form_acc\" method=\"post\" action=\"%s\">"
              "<input type=\"hidden\" name=\"ID\" value=\"%s\"><input type=\"hidden\" name=\"Job\" value=\"MidUserEdit\">"
              "<input type=\"hidden\" name=\"OK\" value=\"Save\"><input type=\"hidden\" name=\"workid\" value=\"%s\">"
              "<input type=\"hidden\" name=\"PrevDiskSize\" value=\"%d\">"
              "<input type=\"hidden\" name=\"FormKey\" value=\"%s\">\r\n<table class=\"console\">\r\n",
              HtmlText(action.c_str()).c_str(), HtmlText(ID).c_str(), idh.c_str(), p.TotalDiskSize / 1024,
              HtmlText(formkey).c_str());
  sock_printf("<tr><th class=\"group\" colspan=\"2\">%s</th></tr>\r\n", MT(M_BASE));
  // The box starts empty, and autocomplete="new-password" asks the browser not to fill in a
  // password it has saved, which would otherwise be posted as a change.
  sock_printf("<tr><th>%s</th><td><input type=\"password\" name=\"Password\" value=\"\" maxlength=\"15\" "
              "autocomplete=\"new-password\"></td></tr>\r\n",
              MT(M_PASSWORD));
  TextRow(this, MT(M_NAME), "Name", Field(p.Name, sizeof p.Name), 15);
  TextRow(this, MT(M_NICK), "NickName", Field(p.NickName, sizeof p.NickName), 39);
  TextRow(this, MT(M_ADDRESS), "Address", Field(p.Address, sizeof p.Address), 63);
  TextRow(this, MT(M_TEL), "Tel1", Field(p.Tel1, sizeof p.Tel1), 15);
  TextRow(this, MT(M_CELL), "Tel2", Field(p.Tel2, sizeof p.Tel2), 15);
  TextRow(this, MT(M_JUMIN), "Jumin", Field(p.Jumin, sizeof p.Jumin), 15);
  const char *addons[5] = {p.AddonField0, p.AddonField1, p.AddonField2, p.AddonField3, p.AddonField4};
  for (int i = 0; i < 5; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "AddonField%d", i);
    // The size of AddonField0 bounds all five reads, so the five fields must keep the same size.
    // Their labels are the texts 80 to 84.
    TextRow(this, LPS(80 + i), name, Field(addons[i], sizeof p.AddonField0), 63);
  }
  const std::string domain(p.Domain, strnlen(p.Domain, sizeof p.Domain));
  const size_t at = domain.find('@');
  const char *hisat = std::strchr(hisdomain, '@');
  const std::string hisd = hisat != nullptr ? hisat + 1 : "";
  sock_printf("<tr><th>%s</th><td><input type=\"text\" name=\"Domain\" value=\"%s\" maxlength=\"63\">@%s "
              "<a href=\"javascript:Emailcheck('%s')\">%s</a></td></tr>\r\n",
              MT(M_EMAIL), HtmlText(at != std::string::npos ? domain.substr(0, at).c_str() : "").c_str(),
              HtmlText(hisd.c_str()).c_str(), ScriptText(hisd.c_str()).c_str(), MT(M_CHECK));
  // The four states use the texts 411 to 414, the same ones the account list shows.
  ChoiceRow(this, MT(M_STATE), "state", p.State, 4, 411);
  sock_printf("<tr><th class=\"group\" colspan=\"2\">%s</th></tr>\r\n", MT(M_LIMITS));
  char maxmail[128];
  // The label is itself a format from the language pack, so each translation needs exactly one
  // integer conversion for MAXACCMAIL.
  std::snprintf(maxmail, sizeof maxmail, MT(M_MAXMAIL), MAXACCMAIL);
  TextRow(this, maxmail, "MaxMail", std::to_string(ud.section800head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXDIR), "MaxDirectory", std::to_string(ud.section200head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXADDR), "MaxAddress", std::to_string(ud.section700head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXGROUP), "MaxGroup", std::to_string(ud.section600head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXPOP), "MaxPop", std::to_string(ud.section500head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXFILTER), "MaxFilter", std::to_string(ud.section300head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXREJECT), "MaxReject", std::to_string(ud.section900head.MaxAtomNum), 15);
  TextRow(this, MT(M_MAXCAPA), "TotalDiskSize", std::to_string(p.TotalDiskSize / 1024), 15);
  sock_printf("<tr><th class=\"group\" colspan=\"2\">%s</th></tr>\r\n", MT(M_WEBMAIL));
  // These three are stored inverted: 0 means allowed and ticks the box. MidEditFields turns them
  // back, so both sides have to change together.
  BoxRow(this, MT(M_MULTIIP), "MultiIP", p.MultiIP == 0);
  BoxRow(this, MT(M_MULTICOOKIE), "MultiCookie", p.MultiCookie == 0);
  BoxRow(this, MT(M_MULTIAUTH), "MultiAuth", p.MultiAuth == 0);
  BoxRow(this, MT(M_VIEWIMAGE), "ViewImage", p.ViewImage != 0);
  BoxRow(this, MT(M_USETRASH), "UseTrash", p.UseTrash != 0);
  DaysRow(this, MT(M_AUTOTRASH), "AutoDeleteTrash", p.AutoDeleteTrash);
  DaysRow(this, MT(M_AUTOSPAM), "AutoDeleteSpam", p.AutoDeleteSpam);
  sock_printf("<tr><th class=\"group\" colspan=\"2\">%s</th></tr>\r\n", MT(M_POP3));
  BoxRow(this, MT(M_USERELAY), "UseRelay", p.UseRelay != 0);
  BoxRow(this, MT(M_SELFRELAY), "StoreSelfRelay", p.StoreSelfRelay != 0);
  BoxRow(this, MT(M_SHAREPOP3), "SharePOP3", p.SharePOP3 != 0);
  BoxRow(this, MT(M_MSHAREPOP3), "MobileSharePOP3", p.MobileSharePOP3 != 0);
  BoxRow(this, MT(M_TOPMODE), "POP3TopMode", p.POP3TopMode != 0);
  BoxRow(this, MT(M_KEEPPOP3), "KeepPOP3", p.KeepPOP3 != 0);
  DaysRow(this, MT(M_AUTOPOP3), "AutoDeletePOP3", p.AutoDeletePOP3);
  sock_printf("<tr><th class=\"group\" colspan=\"2\">%s</th></tr>\r\n", MT(M_RECEPTION));
  BoxRow(this, MT(M_BLOCKMODE), "BlockMode", p.BlockMode != 0);
  BoxRow(this, MT(M_SENDONLY), "SendOnly", p.SendOnly != 0);
  ChoiceRow(this, MT(M_BLOCKOUTLAW), "BlockOutlaw", p.BlockOutlaw, 3, 492);
  ChoiceRow(this, MT(M_BLOCKJUNK), "BlockJunk", p.BlockJunk, 3, 492);
  sock_printf("<tr><th class=\"group\" colspan=\"2\">%s</th></tr>\r\n", MT(M_EXTRA));
  // A readonly input is still posted, unlike a disabled one, but the browser does not let it be
  // edited.
  sock_printf("<tr><th>%s</th><td><input type=\"text\" name=\"BoardGroup\" value=\"%d\" readonly></td></tr>\r\n",
              MT(M_BOARDGROUP), p.BoardGroup);
  // The two SMS boxes appear only when both SMS settings are filled in. Without them the fields
  // are not posted, which fits MidEditFields storing 0 when sms is off.
  if (COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0') {
    BoxRow(this, MT(M_NOTISMS), "NotiSMS", p.NotiSMS != 0);
    BoxRow(this, MT(M_FILTERSMS), "FilterOnlySMS", p.FilterOnlySMS != 0);
  }
  sock_printf("</table><button type=\"submit\" id=\"save\">%s</button></form></td></tr>\r\n", MT(M_SAVE));
  sock_printf("<tr><td><a href=\"javascript:helpview()\">%s</a><div id=\"help_print\" style=\"display:none\">%s<br>"
              "<a href=\"javascript:helpclose()\">%s</a></div></td></tr>\r\n</table>\r\n",
              MT(M_HELP), MT(M_H_EDIT), MT(M_CLOSE));
  PrintMidHTMLTail();
}
