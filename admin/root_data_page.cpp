// The mail import page of the console (Job RootData): the settings of the old POP3 server that the
// POP3 import uses (./data/extpop.dat, saved by work=SetPOP, a changing request that comes by POST
// with the session's anti-forgery field) and the account list with the EML and POP3 import of one
// account or of the checked ones. The list is the account list's scan, sort and paging; this page
// writes no search result file and no mailing list. Every stored value is printed escaped.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "account_list.h"
#include "account_removal.h"
#include "account_list_page.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "old_server_import.h"
#include "process.h"
#include "rootsession.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Prints the import page in one pass: a settings form, a search form and the account table with
// its import links, whose script calls start the imports elsewhere. ShowRootData saves posted
// settings before any output, sends the two forms, and then scans, sorts and pages the accounts.
// One sort remainder steers both the header links and the order in which rows are shown, and one
// list kind decides which columns are filled. Labels come from a table of text pairs indexed by an
// enum, so the two must keep the same order.
struct PageText {
  const char *en;
  const char *ko;
};

// The second text of each pair is written as byte escapes, so the bytes sent do not depend on the
// encoding in which the source is saved.
const PageText kTexts[] = {
    {"Old POP3 server", "\xc0\xcc\xc0\xfc POP3 \xbc\xad\xb9\xf6"},
    {"Port", "\xc6\xf7\xc6\xae"},
    {"Copy preservation", "\xba\xb9\xbb\xe7\xba\xbb \xba\xb8\xc1\xb8"},
    {"Email address login", "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2 \xb7\xce\xb1\xd7\xc0\xce"},
    {"Save", "\xc0\xfa\xc0\xe5"},
    {"Setting", "\xbc\xb3\xc1\xa4"},
    {"EML import", "EML \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2"},
    {"POP3 import", "POP3 \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2"},
    {"No", "\xb9\xf8\xc8\xa3"},
    {"Email", "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2"},
    {"Name", "\xc0\xcc\xb8\xa7"},
    {"State", "\xbb\xf3\xc5\xc2"},
    {"Board", "\xb0\xd4\xbd\xc3\xc6\xc7"},
    {"Mail(EA)", "\xb8\xde\xc0\xcf(\xc5\xeb)"},
    {"Cap(MB)", "\xbf\xeb\xb7\xae(MB)"},
    {"Search", "\xb0\xcb\xbb\xf6"},
    {"Open", "\xbf\xad\xb1\xe2"},
    {"IDs only", "\xbe\xc6\xc0\xcc\xb5\xf0\xb8\xb8"},
    {"Full rows", "\xc0\xfc\xc3\xbc \xc1\xa4\xba\xb8"},
    {"Help", "\xb5\xb5\xbf\xf2\xb8\xbb"},
    {" Pages: %d", " \xc0\xfc\xc3\xbc %d \xc6\xe4\xc0\xcc\xc1\xf6"},
    {"Setting: the bulk editor on the checked accounts.", "\xbc\xb3\xc1\xa4: \xbc\xb1\xc5\xc3\xc7\xd1 \xb0\xe8\xc1\xa4\xc0\xbb \xc7\xd1\xb2\xa8\xb9\xf8\xbf\xa1 \xc6\xed\xc1\xfd\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"EML import: the mail files of ./import/userd/<id>/ become mails of the checked accounts.",
     "EML \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2: ./import/userd/<id>/ \xc0\xc7 \xb8\xde\xc0\xcf \xc6\xc4\xc0\xcf\xc0\xbb \xbc\xb1\xc5\xc3\xc7\xd1 \xb0\xe8\xc1\xa4\xc0\xc7 \xb8\xde\xc0\xcf\xb7\xce \xc0\xfa\xc0\xe5\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"POP3 import: the mail of the checked accounts is fetched from the old POP3 server.",
     "POP3 \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2: \xbc\xb1\xc5\xc3\xc7\xd1 \xb0\xe8\xc1\xa4\xc0\xc7 \xb8\xde\xc0\xcf\xc0\xbb \xc0\xcc\xc0\xfc POP3 \xbc\xad\xb9\xf6\xbf\xa1\xbc\xad \xb0\xa1\xc1\xae\xbf\xc9\xb4\xcf\xb4\xd9."},
    {"EML import of a row: the mail files of that account.", "\xc1\xd9\xc0\xc7 EML \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2: \xb1\xd7 \xb0\xe8\xc1\xa4\xc0\xc7 \xb8\xde\xc0\xcf \xc6\xc4\xc0\xcf\xc0\xbb \xc0\xfa\xc0\xe5\xc7\xd5\xb4\xcf\xb4\xd9."},
    {"POP3 import of a row: that account's mail from the old server, with its progress.",
     "\xc1\xd9\xc0\xc7 POP3 \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2: \xb1\xd7 \xb0\xe8\xc1\xa4\xc0\xc7 \xb8\xde\xc0\xcf\xc0\xbb \xc0\xcc\xc0\xfc \xbc\xad\xb9\xf6\xbf\xa1\xbc\xad \xc1\xf8\xc7\xe0 \xbb\xf3\xc8\xb2\xb0\xfa \xc7\xd4\xb2\xb2 \xb0\xa1\xc1\xae\xbf\xc9\xb4\xcf\xb4\xd9."},
    {"Click an ID to open its account editor.", "\xbe\xc6\xc0\xcc\xb5\xf0\xb8\xa6 \xb4\xa9\xb8\xa3\xb8\xe9 \xb0\xe8\xc1\xa4 \xc6\xed\xc1\xfd \xc8\xad\xb8\xe9\xc0\xcc \xbf\xad\xb8\xb3\xb4\xcf\xb4\xd9."},
    {"A bold ID: the account's mail is still in the shared store.", "\xb1\xbd\xc0\xba \xbe\xc6\xc0\xcc\xb5\xf0: \xb8\xde\xc0\xcf\xc0\xcc \xbe\xc6\xc1\xf7 \xb0\xf8\xbf\xeb \xc0\xfa\xc0\xe5\xbc\xd2\xbf\xa1 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"A bold ID: a mid administrator.", "\xb1\xbd\xc0\xba \xbe\xc6\xc0\xcc\xb5\xf0: \xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xc0\xd4\xb4\xcf\xb4\xd9."},
    {"An ID in colour: the account may send mass mail.", "\xbb\xf6\xc0\xcc \xc0\xd6\xb4\xc2 \xbe\xc6\xc0\xcc\xb5\xf0: \xb4\xeb\xb7\xae \xb8\xde\xc0\xcf\xc0\xbb \xba\xb8\xb3\xbe \xbc\xf6 \xc0\xd6\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xd4\xb4\xcf\xb4\xd9."},
};
// Each value is the index of its pair in kTexts: P_PAGES is 20 and must meet the pair with the %d,
// which is handed on as a format. An entry added or moved in one list needs the same change in the
// other, as nothing checks it.
enum PageTextId {
  P_SERVER, P_PORT, P_KEEP, P_ADDRLOGIN, P_SAVE, P_SETTING, P_EMLIMP, P_POPIMP, P_NO, P_C_EMAIL, P_C_NAME,
  P_C_STATE, P_C_BOARD, P_C_MAIL, P_C_CAP, P_SEARCH, P_OPEN, P_IDSONLY, P_FULLROWS, P_HELP, P_PAGES,
  P_H_SETTING, P_H_EMLS, P_H_POPS, P_H_EML, P_H_POP, P_H_ID, P_H_BOLDCONV, P_H_BOLDMID, P_H_COLOUR
};

const char *T(PageTextId id) { return SPECLANGUAGE ? kTexts[id].en : kTexts[id].ko; }

// Returns a string of its own, because the buffer ends with the call. A caller that passes c_str()
// to sock_printf must do so in the same statement, while the temporary string still lives.
std::string Esc(const std::string &value) {
  char out[TEMPLATE_ESCAPED_SIZE];
  return EscapeTemplateValue(value.c_str(), out, sizeof out);
}

// For the fixed-size fields of an account row: strnlen stops at the field's end, so a field filled
// to its last byte without a terminator is not read past.
std::string Esc(const char *field, size_t size) { return Esc(std::string(field, strnlen(field, size))); }

// States 0 to 3 give texts 411 to 414. Any other value, such as -1 or 7, is shown as state 0
// instead of reaching an unrelated text.
const char *StateText(int32_t state) { return LPS(411 + (state >= 0 && state <= 3 ? state : 0)); }

// The registration date as this page searches it: year, month and day without leading zeros.
bool DateMatches(void *ctx, const USERLIST &row) {
  // ctx is the datetext string of ShowRootData, which has to live until the scan is over.
  const std::string &text = *static_cast<const std::string *>(ctx);
  const time_t t = static_cast<time_t>(row.RegisterTime);
  struct tm tmv {};
  if (localtime_r(&t, &tmv) == nullptr) {
    return false;
  }
  char date[48];
  // 5 March 2024 becomes 2024.3.5 in the server's local time. tm counts years from 1900 and months
  // from 0, hence the two additions.
  std::snprintf(date, sizeof date, "%d.%d.%d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  // Matches any part of the date, so 2024.3 finds the whole month, and also October to December
  // never, but 2024.1 finds January and October to December alike.
  return std::string(date).find(text) != std::string::npos;
}

// The form posts back to this same page, where SettingsOfRequest compares work without regard to
// case and so accepts setpop. The values shown are those it returned, which after a successful
// save are the new ones.
void PrintSettingsForm(CGI *cgi, const ExtPopSettings &s) {
  cgi->sock_printf("<form name=\"form_pop\" method=\"post\" action=\"/%s\">\r\n"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootData\">"
                   "<input type=\"hidden\" name=\"work\" value=\"setpop\">\r\n",
                   PGNAME);
  cgi->PrintConsoleTokenField();
  cgi->sock_printf("<table class=\"console\"><tr><td>%s</td><td><input type=\"text\" name=\"popserver\" "
                   "maxlength=\"31\" value=\"%s\"></td><td>%s</td><td><input type=\"text\" name=\"popport\" "
                   "maxlength=\"7\" size=\"7\" value=\"%d\"></td>\r\n",
                   T(P_SERVER), Esc(s.server).c_str(), T(P_PORT), s.port);
  cgi->sock_printf("<td><label><input type=\"checkbox\" name=\"popreserve\" value=\"1\"%s>%s</label></td>"
                   "<td><label><input type=\"checkbox\" name=\"poploginway\" value=\"1\"%s>%s</label></td>"
                   "<td><a href=\"javascript:form_pop.submit()\"><img src=\"%s/images/rootbutsave.gif\" alt=\"%s\">"
                   "</a></td></tr></table>\r\n</form>\r\n",
                   s.keep != 0 ? " checked" : "", T(P_KEEP), s.addrlogin != 0 ? " checked" : "", T(P_ADDRLOGIN),
                   IMGHOST, T(P_SAVE));
}

// Searches always ask for list type 2, the full rows. The searchid box takes no part in the
// search: its link passes the typed id to AccMod.
void PrintSearchForm(CGI *cgi, const AccountSearch &s, int32_t target) {
  cgi->sock_printf("<form name=\"Form5\" method=\"post\" action=\"/%s\">\r\n"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootData\">"
                   "<input type=\"hidden\" name=\"listtype\" value=\"2\">\r\n"
                   "<input type=\"text\" name=\"searchstr\" maxlength=\"32\" value=\"%s\"><select name=\"searchtarget\">",
                   PGNAME, Esc(s.text).c_str());
  // The nine targets are labelled by texts 431 to 439. A target outside 1 to 9 marks no option,
  // and the browser then shows the first.
  for (int32_t t = 1; t <= 9; ++t) {
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", t, t == target ? " selected" : "", Esc(LPS(430 + t)).c_str());
  }
  cgi->sock_printf("</select><input type=\"image\" src=\"%s/images/rootbutsearch.gif\" alt=\"%s\">\r\n"
                   "<input type=\"text\" name=\"searchid\" maxlength=\"15\">"
                   "<a href=\"javascript:AccMod(document.Form5.searchid.value)\">%s</a>\r\n"
                   "<a href=\"/%s?Job=RootData&listtype=1\">%s</a> <a href=\"/%s?Job=RootData&listtype=2\">%s</a>\r\n"
                   "</form>\r\n",
                   IMGHOST, T(P_SEARCH), T(P_OPEN), PGNAME, T(P_IDSONLY), PGNAME, T(P_FULLROWS));
}

// r is the remainder of the current sort and is added to the code of each column link: Email asks
// for Sort=13 with r at 0 and for Sort=14 with r at 1. The codes are all odd, so a code plus one
// cannot meet another column's.
void PrintHeaderRow(CGI *cgi, long listtype, int32_t r) {
  cgi->sock_printf("<tr><th><input type=\"checkbox\" name=\"SelAcc\" onclick=\"allcheck()\"></th><th>%s</th>"
                   "<th><a href=\"javascript:AccsMod()\">%s</a> <a href=\"javascript:AccsImp()\">%s</a> "
                   "<a href=\"javascript:AccsPOP()\">%s</a></th>"
                   "<th><a href=\"/%s?Job=RootData&Sort=%d&listtype=%ld\">ID</a></th>",
                   T(P_NO), T(P_SETTING), T(P_EMLIMP), T(P_POPIMP), PGNAME, 1 + r, listtype);
  struct Column {
    PageTextId label;
    int32_t code;
  };
  const Column cols[] = {{P_C_EMAIL, 13}, {P_C_NAME, 3}, {P_C_STATE, 11}, {P_C_BOARD, 15}, {P_C_MAIL, 5}, {P_C_CAP, 7}};
  for (const Column &c : cols) {
    // The short list leaves these six columns empty, so their headings are grey and offer no
    // sorting.
    if (listtype == 2) {
      cgi->sock_printf("<th><a href=\"/%s?Job=RootData&Sort=%d&listtype=2\">%s</a></th>", PGNAME, c.code + r, T(c.label));
    } else {
      cgi->sock_printf("<th style=\"color:grey\">%s</th>", T(c.label));
    }
  }
  cgi->sock_putstring("</tr>\r\n");
}

// True when the account's mail folder was found but the marker file in it cannot be reached by
// stat. An account whose folder cannot be determined counts as not unconverted, and the folder
// text is used only after the lookup succeeded.
bool Unconverted(const char *id) {
  char folder[MAILPATH_SIZE] = {};
  struct stat st {};
  return GetRealMailFolder(id, 0, folder) == 1 && ::stat((std::string(folder) + "kelv2_eml_ver.txt").c_str(), &st) != 0;
}

void PrintRow(CGI *cgi, const USERLIST &r, size_t ordinal, long listtype) {
  // An accepted ID goes unescaped into element names and script calls below. One that fails the
  // check is therefore shown only as escaped text, without checkbox or links. Both branches print
  // four cells, so the six that follow stay under their headings.
  if (!AccountIdAcceptable(r.ID)) {
    cgi->sock_printf("<tr><td></td><td>%zu</td><td></td><td>%s</td>", ordinal, Esc(r.ID, sizeof r.ID).c_str());
  } else {
    cgi->sock_printf("<tr id=\"trCheck%s\"><td><input type=\"checkbox\" name=\"Check%s\" value=\"1\" "
                     "onclick=\"changebackcolor('%s')\"></td><td>%zu</td>"
                     "<td><a href=\"javascript:AccImp('%s')\">%s</a> <a href=\"javascript:AccPOP('%s')\">%s</a></td>",
                     r.ID, r.ID, r.ID, ordinal, r.ID, T(P_EMLIMP), r.ID, T(P_POPIMP));
    bool bold = r.MidAdmin != 0;
    std::string colour = r.ListMailing != 0 ? " style=\"color:#CD5050\"" : "";
    // While this flag is set, bold means mail not yet converted instead of a mid administrator,
    // and the colour is dropped. PrintHelp tests the same flag to explain the marks, so the two
    // must change together. The check looks at the disk once for each row printed.
    if (emlconv_flag != 0) {
      bold = Unconverted(r.ID);
      colour.clear();
    }
    cgi->sock_printf("<td><a href=\"javascript:AccMod('%s')\"%s>%s%s%s</a></td>", r.ID, colour.c_str(),
                     bold ? "<b>" : "", r.ID, bold ? "</b>" : "");
  }
  if (listtype == 2) {
    // The disk figures are divided by 1024 as whole numbers for the Cap(MB) column, so 1536 shows
    // as 1 and 1023 as 0.
    cgi->sock_printf("<td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%d/%d</td><td>%d/%d</td></tr>\r\n",
                     Esc(r.Domain, sizeof r.Domain).c_str(), Esc(r.Name, sizeof r.Name).c_str(),
                     Esc(StateText(r.State)).c_str(), r.BoardGroup, r.MailNum, r.MaxMailNum, r.UseDiskSize / 1024,
                     r.TotalDiskSize / 1024);
  } else {
    cgi->sock_putstring("<td></td><td></td><td></td><td></td><td></td><td></td></tr>\r\n");
  }
}

// The block is sent hidden with every page, and the help link at the foot of the page calls
// helpview.
void PrintHelp(CGI *cgi) {
  cgi->sock_putstring("<div id=\"help_print\" style=\"display:none\">\r\n");
  const PageTextId lines[] = {P_H_SETTING, P_H_EMLS, P_H_POPS, P_H_EML, P_H_POP, P_H_ID};
  for (PageTextId l : lines) {
    cgi->sock_printf("<p>%s</p>\r\n", Esc(T(l)).c_str());
  }
  if (emlconv_flag != 0) {
    cgi->sock_printf("<p>%s</p>\r\n", Esc(T(P_H_BOLDCONV)).c_str());
  } else {
    cgi->sock_printf("<p>%s</p>\r\n<p style=\"color:#CD5050\">%s</p>\r\n", Esc(T(P_H_BOLDMID)).c_str(),
                     Esc(T(P_H_COLOUR)).c_str());
  }
  cgi->sock_putstring("<a href=\"javascript:helpclose()\">x</a></div>\r\n");
}

// The settings after a save (work=SetPOP): the values written, or those on disk when the file
// cannot be written; the save answers with one line either way.
ExtPopSettings SettingsOfRequest(CGI *cgi) {
  const char *work = cgi->search("work");
  if (work != nullptr && strcasecmp(work, "SetPOP") == 0) {
    // The two checkboxes count as set when they are present at all, since a browser leaves out an
    // unticked one.
    const std::string text = ExtPopFileText(cgi->search("popserver"), cgi->search("popport"),
                                            cgi->search("popreserve") != nullptr, cgi->search("poploginway") != nullptr);
    // The new file text is parsed back instead of using the raw fields, so the form shows what a
    // later read of that text would give.
    const ExtPopSettings asked = ParseExtPopSettings(text);
    if (WriteExtPopSettings(kExtPopPath, text)) {
      cgi->SetSaveAnswer(kLpsSaved, asked.server);
      return asked;
    }
    cgi->SetSaveAnswer(kLpsNotSaved, asked.server);
  }
  return ReadExtPopSettings(kExtPopPath);
}

}  // namespace

long CGI::ProcessRootData() {
  const char *s = search("Sort");
  const char *l = search("listtype");
  // Without parameters the page opens with sort 1 and the full rows.
  ShowRootData(s != nullptr ? ClampedDecimal(s) : 1, l != nullptr ? ClampedDecimal(l) : 2);
  return 1;
}

void CGI::ShowRootData(long sort, long listtype) {
  // This comes before the page head because it may write the file and set the answer line, and the
  // form printed below needs its result.
  const ExtPopSettings settings = SettingsOfRequest(this);
  PrintCommonHTMLHead();
  const int32_t target = ATOI(search("searchtarget"));
  // Without a target of at least 1 the search text is ignored, even when the request carries one.
  const AccountSearch s = MakeAccountSearch(target, target >= 1 ? search("searchstr") : nullptr);
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n"
              "<img src=\"%s/images/rootheadtitle02x04.gif\">\r\n",
              IMGHOST, IMGHOST);
  PrintSettingsForm(this, settings);
  PrintSearchForm(this, s, target);
  sock_writeflush();  // the browser starts on the page while the accounts are read
  // Starts from the stored maximum. The scan gets a pointer to it and can change it before it is
  // written back below.
  int32_t maxgroup = ReadBoardGroupMax();
  std::vector<USERLIST> rows;
  // The date search of this page writes the date without leading zeros.
  AccountSearch scan = s;
  std::string datetext = s.text;
  // For target 6 the search handed to the scan is emptied and DateMatches does the filtering
  // instead. s itself stays as it was, so the form and the paging still treat the page as a
  // search.
  if (s.active && s.target == 6) {
    scan = AccountSearch();
  }
  // Only exactly 1 gives the short list. Every other number reads the full rows, though one below
  // 1 prints no table further down.
  const int32_t kind = listtype == 1 ? 1 : 2;
  // A date search reads full rows even for the short list, because DateMatches needs the
  // registration time. The rows are still sorted and printed as the kind asked for.
  AccountScan(s.active && s.target == 6 ? 2 : kind, scan, LoadAccountListRow, this, StateText, &rows, &maxgroup,
              s.active && s.target == 6 ? DateMatches : nullptr, &datetext);
  // The maximum is stored only after a full scan without a search, since a short or filtered scan
  // may not have taken every account's board group into account.
  if (kind == 2 && !s.active) {
    (void)WriteBoardGroupMax(maxgroup);
  }
  SortAccountRows(&rows, static_cast<int32_t>(sort), kind);
  const int32_t total = static_cast<int32_t>(rows.size());
  const int32_t r = SortRemainder(static_cast<int32_t>(sort));
  const int32_t pages = PageCount(total, PERPAGE);
  int32_t page = ATOI(search("RootPage"));
  // A negative page becomes the first one. A page past the end is left as it is and gives a table
  // with no rows.
  if (page < 0) {
    page = 0;
  }
  // A search shows all its rows on one page, so it needs no paging links; the row loop below makes
  // the same exception.
  if (!s.active) {
    sock_putstring("<span id=\"kxListTarget\" data-job=\"RootData\" data-extra=\"\"></span>");
    PrintListPaging(this, "Job=RootData", sort, kind, page, pages, T(P_PAGES));
  }
  if (listtype >= 1) {
    // The checkboxes of the rows belong to this form, which posts to another job in the window
    // workwin and so carries the console token itself.
    sock_printf("<form name=\"Form51\" method=\"post\" action=\"/%s\" target=\"workwin\">\r\n"
                "<input type=\"hidden\" name=\"Job\" value=\"RootUserListEdit\">\r\n",
                PGNAME);
    PrintConsoleTokenField();
    sock_putstring("<table class=\"console\">\r\n");
    PrintHeaderRow(this, kind, r);
    // Keeps the division in the loop from dividing by zero when PERPAGE is not positive.
    const int32_t perpage = PERPAGE > 0 ? PERPAGE : 1;
    for (size_t i = 0; i < rows.size(); ++i) {
      // With 20 rows to a page, page 2 takes i from 40 to 59, shown as numbers 41 to 60.
      if (s.active || static_cast<int64_t>(i) / perpage == page) {
        // The rows stay in their sorted order and DisplayRow picks the one for this place
        // according to r. The number printed counts places on the list, so it rises down the page
        // whatever r is.
        PrintRow(this, rows[DisplayRow(i, rows.size(), r)], i + 1, kind);
      }
    }
    sock_putstring("</table>\r\n</form>\r\n");
  }
  sock_printf("<p><a href=\"javascript:helpview()\">%s</a></p>\r\n", T(P_HELP));
  PrintHelp(this);
  PrintCommonHTMLTail();
}
