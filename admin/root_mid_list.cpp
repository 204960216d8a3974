// The console's two lists from the side of the board groups: the mid administrators with the
// accounts and megabytes their board group holds against their limits (Job RootMidList, sort codes
// 17 to 20 added), and the accounts of one board group (Job RootMidUserList) with the account list
// page's actions. Both run the account scan of the list page with one more test right after an
// account's data was read; an account whose data cannot be read is listed on neither. Neither
// writes the search result file or the search mailing list. Every stored value is printed escaped.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account_list.h"
#include "account_list_page.h"
#include "access_lists.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "path_check.h"
#include "process.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

struct MidText {
  const char *en;
  const char *ko;
};

// T returns these texts by position and they are printed without escaping, so they must be valid
// as HTML text. The page count entry is a format for PrintListPaging and must keep its %d in both
// languages.
const MidText kTexts[] = {
    {"Regiment account", "\xbc\xd2\xbc\xd3 \xb0\xe8\xc1\xa4"},
    {"Remove", "\xbb\xe8\xc1\xa6"},
    {"Setting", "\xbc\xb3\xc1\xa4"},
    {"Backup", "\xb9\xe9\xbe\xf7"},
    {"Arrange", "\xc1\xa4\xb8\xae"},
    {"Storage", "\xc0\xfa\xc0\xe5\xbc\xd2"},
    {"No", "\xb9\xf8\xc8\xa3"},
    {"Email", "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2"},
    {"Name", "\xc0\xcc\xb8\xa7"},
    {"Date", "\xb0\xa1\xc0\xd4\xc0\xcf"},
    {"State", "\xbb\xf3\xc5\xc2"},
    {"Board", "\xb0\xd4\xbd\xc3\xc6\xc7"},
    {"Account(EA)", "\xb0\xe8\xc1\xa4(\xb0\xb3)"},
    {"Cap(MB)", "\xbf\xeb\xb7\xae(MB)"},
    {"Mail(EA)", "\xb8\xde\xc0\xcf(\xc5\xeb)"},
    {"Total", "\xc0\xfc\xc3\xbc"},
    {" Pages: %d", " \xc0\xfc\xc3\xbc %d \xc6\xe4\xc0\xcc\xc1\xf6"},
    {"Full rows", "\xc0\xfc\xc3\xbc \xc1\xa4\xba\xb8"},
    {"Search", "\xb0\xcb\xbb\xf6"},
    {"Open", "\xbf\xad\xb1\xe2"},
    {"Help", "\xb5\xb5\xbf\xf2\xb8\xbb"},
    {"none", "\xbe\xf8\xc0\xbd"},
    {"Setting changes the checked accounts in bulk.", "\xbc\xb3\xc1\xa4\xc0\xba \xb0\xed\xb8\xa5 \xb0\xe8\xc1\xa4\xc0\xbb \xc7\xd1\xb2\xa8\xb9\xf8\xbf\xa1 \xb9\xd9\xb2\xdf\xb4\xcf\xb4\xd9."},
    {"Remove deletes the account with every file of it.", "\xbb\xe8\xc1\xa6\xb4\xc2 \xb0\xe8\xc1\xa4\xb0\xfa \xb1\xd7 \xb8\xf0\xb5\xe7 \xc6\xc4\xc0\xcf\xc0\xbb \xc1\xf6\xbf\xf3\xb4\xcf\xb4\xd9."},
    {"Regiment account and the board number list the accounts of that board group.", "\xbc\xd2\xbc\xd3 \xb0\xe8\xc1\xa4\xb0\xfa \xb0\xd4\xbd\xc3\xc6\xc7 \xb9\xf8\xc8\xa3\xb4\xc2 \xb1\xd7 \xb0\xd4\xbd\xc3\xc6\xc7 \xb1\xd7\xb7\xec\xc0\xc7 \xb0\xe8\xc1\xa4\xc0\xbb \xba\xb8\xbf\xa9 \xc1\xdd\xb4\xcf\xb4\xd9."},
    {"Click an ID to open its account editor.", "\xbe\xc6\xc0\xcc\xb5\xf0\xb8\xa6 \xb4\xa9\xb8\xa3\xb8\xe9 \xb0\xe8\xc1\xa4 \xc6\xed\xc1\xfd \xc8\xad\xb8\xe9\xc0\xcc \xbf\xad\xb8\xb3\xb4\xcf\xb4\xd9."},
    {"A bold ID: a mid administrator.", "\xb1\xbd\xc0\xba \xbe\xc6\xc0\xcc\xb5\xf0: \xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xc0\xd4\xb4\xcf\xb4\xd9."},
    {"Check accounts, then choose Setting, Backup, Arrange or Remove.", "\xb0\xe8\xc1\xa4\xc0\xbb \xb0\xed\xb8\xa5 \xb5\xda \xbc\xb3\xc1\xa4, \xb9\xe9\xbe\xf7, \xc1\xa4\xb8\xae, \xbb\xe8\xc1\xa6\xb8\xa6 \xb4\xa9\xb8\xa3\xbd\xca\xbd\xc3\xbf\xc0."},
};
// Each value is an index into kTexts, so both lists must keep the same order: M_NO is 6 and picks
// the seventh row. An entry added to only one of them shifts every later label.
enum MidTextId { M_REGIMENT, M_REMOVE, M_SETTING, M_BACKUP, M_ARRANGE, M_STORAGE, M_NO, M_C_EMAIL, M_C_NAME, M_C_DATE, M_C_STATE, M_C_BOARD, M_C_ACCOUNTS, M_C_CAP, M_C_MAIL, M_TOTAL, M_PAGES, M_FULLROWS, M_SEARCH, M_OPEN, M_HELP, M_NONE, M_H_SETTING, M_H_REMOVE, M_H_REGIMENT, M_H_ID, M_H_BOLD, M_H_BULK };

const char *T(MidTextId id) { return SPECLANGUAGE ? kTexts[id].en : kTexts[id].ko; }

// States 0 to 3 map to texts 411 to 414, so state 2 gives 413. A value outside that range gets the
// text of state 0. AccountScan receives this function too.
const char *StateText(int32_t state) { return LPS(411 + (state >= 0 && state <= 3 ? state : 0)); }

// The result is returned as a std::string because the buffer ends with the call.
std::string Esc(const char *value) {
  char out[TEMPLATE_ESCAPED_SIZE];
  return EscapeTemplateValue(value, out, sizeof out);
}

// Fields of a row are fixed arrays that may be filled to the last byte. strnlen stops at the
// array's size, so a missing end mark does not lead the read into the next field.
std::string Esc(const char *field, size_t size) { return Esc(std::string(field, strnlen(field, size)).c_str()); }

// The row of the mid administrator list: the list page's fields and the four quota fields.
int LoadMidRow(void *ctx, const char *id, USERLIST *row) {
  long v[15] = {};
  // Returning 0 tells the scan that there is no row, before any quota field is set.
  if (!LoadAccountListRow(ctx, id, row, v)) {
    return 0;
  }
  // Only the low byte counts, and it is read as signed: 255 becomes -1, which IsMidAdmin then
  // turns down just like 0.
  row->MidAdmin = static_cast<int32_t>(static_cast<int8_t>(v[8] & 0xFF));
  row->MaxUser = static_cast<int32_t>(v[9]);
  row->MaxCapa = static_cast<int32_t>(v[10]);
  row->CurUser = static_cast<int32_t>(v[11]);
  row->CurCapa = static_cast<int32_t>(v[12]);
  return 1;
}

// The context is unused; ShowRootMidList passes nullptr for it.
bool IsMidAdmin(void *, const USERLIST &row) { return row.MidAdmin >= 1; }

// ctx points to the wanted group's number, which must stay alive for the whole scan. A negative
// group matches nothing, so asking for -1 does not list the accounts that hold -1 themselves.
bool InGroup(void *ctx, const USERLIST &row) {
  const int32_t g = *static_cast<const int32_t *>(ctx);
  return row.BoardGroup >= 0 && row.BoardGroup == g;
}

// "%d.%d.%d" of a registration time in local time, or "none".
std::string ShortDate(int32_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  if (localtime_r(&tt, &tmv) == nullptr) {
    return T(M_NONE);
  }
  // Month and day are not padded: tm_year 124, tm_mon 2 and tm_mday 5 give 2024.3.5.
  return std::to_string(tmv.tm_year + 1900) + "." + std::to_string(tmv.tm_mon + 1) + "." + std::to_string(tmv.tm_mday);
}

// Where the page select of the skin sends a page change (ChangePage reads it).
void PrintListTarget(CGI *cgi, const char *job, const std::string &extra) {
  // extra goes into the attribute unescaped, so a caller may pass only fixed text and numbers, as
  // both lists do.
  cgi->sock_printf("<span id=\"kxListTarget\" data-job=\"%s\" data-extra=\"%s\"></span>\r\n", job, extra.c_str());
}

// One heading after the ID column. code is the column's base sort code, to which PrintColumns adds
// the remainder r of the present sort: code 3 with r = 1 links to Sort=4.
struct Column {
  MidTextId label;
  int32_t code;
};

// The caller has already opened the table row with its own cells; this adds the headings and
// closes the row. base is printed as it is, so it must be a ready query string without request
// text.
void PrintColumns(CGI *cgi, const std::string &base, long listtype, int32_t r, const Column *cols, size_t n) {
  cgi->sock_printf("<th><a href=\"/%s?%s&Sort=%d&listtype=%ld\">ID</a></th>", PGNAME, base.c_str(), 1 + r, listtype);
  for (size_t i = 0; i < n; ++i) {
    // The other headings sort only in list type 2. In list type 1 they are grey, without a link.
    if (listtype == 2) {
      cgi->sock_printf("<th><a href=\"/%s?%s&Sort=%d&listtype=2\">%s</a></th>", PGNAME, base.c_str(), cols[i].code + r,
                       T(cols[i].label));
    } else {
      cgi->sock_printf("<th style=\"color:grey\">%s</th>", T(cols[i].label));
    }
  }
  cgi->sock_putstring("</tr>\r\n");
}

// Leaves the form and its table open: the caller prints the rows and then closes both. The form
// holds the checkboxes of all rows, so one post carries every checked account, and its answer
// opens in the window named workwin.
void PrintBulkForm(CGI *cgi) {
  cgi->sock_printf("<form name=\"Form51\" method=\"post\" action=\"/%s\" target=\"workwin\">\r\n"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootUserListEdit\">\r\n",
                   PGNAME);
  // The post changes accounts, so it carries the session's console token along.
  cgi->PrintConsoleTokenField();
  cgi->sock_putstring("<table class=\"console\">\r\n");
}

void PrintMidRow(CGI *cgi, const USERLIST &r, size_t ordinal, long listtype) {
  const std::string id = Esc(r.ID, sizeof r.ID);
  // Below, the ID is written unescaped into attribute names and script calls, which is only
  // possible for an acceptable one. Any other ID is shown escaped, without checkbox or links, in
  // the same four cells so that the columns stay in line.
  if (!AccountIdAcceptable(r.ID)) {
    cgi->sock_printf("<tr><td></td><td>%zu</td><td></td><td>%s</td>", ordinal, id.c_str());
  } else {
    // Needs the host data that the caller reads before its row loop and releases after it.
    const int32_t pairs = PairsOf(cgi, r.ID);
    cgi->sock_printf("<tr id=\"trCheck%s\"><td><input type=\"checkbox\" name=\"Check%s\" value=\"1\" "
                     "data-pairs=\"%d\" onclick=\"changebackcolor('%s')\"></td><td>%zu</td><td class=\"actions\">"
                     "<a href=\"javascript:SubAccList(%d)\">%s</a> "
                     "<a href=\"javascript:AccDel('%s',%d)\" style=\"color:red;font-weight:bold\">%s</a></td>"
                     "<td><a href=\"javascript:AccMod('%s')\" style=\"color:%s\"><b>%s</b></a></td>",
                     r.ID, r.ID, pairs, r.ID, ordinal, r.BoardGroup, T(M_REGIMENT), r.ID, pairs, T(M_REMOVE), r.ID,
                     r.ListMailing != 0 ? "#CD5050" : "black", r.ID);
  }
  // Seven empty cells stand for the seven columns ShowRootMidList passes to PrintColumns; a change
  // of that list has to be followed here.
  if (listtype != 2) {
    cgi->sock_putstring("<td></td><td></td><td></td><td></td><td></td><td></td><td></td></tr>\r\n");
    return;
  }
  // The group's accounts as they are now: the stored counters lag behind the mid console.
  int32_t users = 0;
  int32_t capa = 0;
  // Runs for each row printed in list type 2, so a page's length bounds the work, except in a
  // search, which prints all its rows at once. The row's own CurUser and CurCapa are not shown.
  MidGroupUsage(cgi, r.BoardGroup, &users, &capa);
  cgi->sock_printf("<td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
                   "<td><a href=\"javascript:SubAccList(%d)\"><b>%d</b></a></td><td>%d/%d</td><td>%d/%d</td></tr>\r\n",
                   Esc(r.Domain, sizeof r.Domain).c_str(), Esc(r.Name, sizeof r.Name).c_str(),
                   ShortDate(r.RegisterTime).c_str(), Esc(StateText(r.State)).c_str(), r.BoardGroup, r.BoardGroup,
                   users, r.MaxUser, capa, r.MaxCapa);
}

void PrintHelp(CGI *cgi, bool mid) {
  cgi->sock_printf("<p><a href=\"javascript:helpview()\">%s</a></p>\r\n<div id=\"help_print\" style=\"display:none\">\r\n",
                   T(M_HELP));
  const MidTextId midlines[] = {M_H_SETTING, M_H_REMOVE, M_H_REGIMENT, M_H_ID, M_H_BOLD};
  const MidTextId grouplines[] = {M_H_BULK, M_H_ID, M_H_BOLD};
  // The list and its length are chosen by the same flag, because a plain pointer no longer knows
  // the array's size.
  const MidTextId *lines = mid ? midlines : grouplines;
  const size_t n = mid ? sizeof midlines / sizeof midlines[0] : sizeof grouplines / sizeof grouplines[0];
  for (size_t i = 0; i < n; ++i) {
    cgi->sock_printf("<p>%s</p>\r\n", T(lines[i]));
  }
  cgi->sock_putstring("<a href=\"javascript:helpclose()\">x</a></div>\r\n");
}

// Pages count from 0 and a negative number becomes 0. There is no upper limit: a page past the end
// matches no row and gives a table with headings only.
int32_t Page(CGI *cgi) {
  const int32_t page = ATOI(cgi->search("RootPage"));
  return page < 0 ? 0 : page;
}

}  // namespace

// Without parameters the list comes with sort code 1 and full rows (list type 2). ClampedDecimal
// is called only for a parameter that came.
long CGI::ProcessRootMidList() {
  const char *s = search("Sort");
  const char *l = search("listtype");
  ShowRootMidList(s != nullptr ? ClampedDecimal(s) : 1, l != nullptr ? ClampedDecimal(l) : 2);
  return 1;
}

long CGI::ProcessRootMidUserList() {
  const char *s = search("Sort");
  const char *l = search("listtype");
  ShowRootMidUserList(s != nullptr ? ClampedDecimal(s) : 1, l != nullptr ? ClampedDecimal(l) : 2);
  return 1;
}

void CGI::ShowRootMidList(long sort, long listtype) {
  const int32_t target = ATOI(search("searchtarget"));
  // With target 0 or below no search text is handed over, even if the request holds one.
  const AccountSearch s = MakeAccountSearch(target, target >= 1 ? search("searchstr") : nullptr);
  PrintCommonHTMLHead();
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n"
              "<img src=\"%s/images/rootheadtitle02x05.gif\" alt=\"\">\r\n",
              IMGHOST, IMGHOST);
  PrintListTarget(this, "RootMidList", "");
  // Starts from the stored maximum and goes to the scan by address. It is written back only after
  // a list type 2 run without a search.
  int32_t maxgroup = ReadBoardGroupMax();
  std::vector<USERLIST> rows;
  int32_t total = 0;
  // Below list type 1 no account data is read: the total comes from GetAccQty, rows stays empty
  // and no table follows.
  if (listtype < 1) {
    total = GetAccQty();
  } else {
    // Only mid administrators are known after their data is read: both list types read it.
    AccountScan(2, s, LoadMidRow, this, StateText, &rows, &maxgroup, IsMidAdmin, nullptr);
    if (listtype == 2 && !s.active) {
      (void)WriteBoardGroupMax(maxgroup);
    }
    SortMidAdminRows(&rows, static_cast<int32_t>(sort));
    total = static_cast<int32_t>(rows.size());
  }
  // The hidden listtype 2 makes a search from this form answer with full rows. No Sort is sent, so
  // its result comes back in the default order.
  sock_printf("<form name=\"Form5\" method=\"post\" action=\"/%s\">\r\n%s %d "
              "<input type=\"hidden\" name=\"Job\" value=\"RootMidList\"><input type=\"hidden\" name=\"listtype\" "
              "value=\"2\">\r\n<input type=\"text\" name=\"searchstr\" maxlength=\"32\" value=\"%s\">"
              "<select name=\"searchtarget\">",
              PGNAME, T(M_TOTAL), total, Esc(s.text.c_str()).c_str());
  // Search targets 1 to 9 take texts 431 to 439. With target 0 none is marked as selected.
  for (int32_t t = 1; t <= 9; ++t) {
    sock_printf("<option value=\"%d\"%s>%s</option>", t, t == target ? " selected" : "", Esc(LPS(430 + t)).c_str());
  }
  sock_printf("</select><input type=\"image\" src=\"%s/images/rootbutsearch.gif\" alt=\"%s\">\r\n"
              "<input type=\"text\" name=\"searchid\" maxlength=\"15\">"
              "<a href=\"javascript:AccMod(document.Form5.searchid.value)\">%s</a>\r\n</form>\r\n"
              "<p><a href=\"/%s?Job=RootMidList&listtype=2\">%s</a></p>\r\n",
              IMGHOST, T(M_SEARCH), T(M_OPEN), PGNAME, T(M_FULLROWS));
  const int32_t r = SortRemainder(static_cast<int32_t>(sort));
  const int32_t pages = PageCount(total, PERPAGE);
  const int32_t page = Page(this);
  // A search has no paging, as the row loop below then prints every match on one page.
  if (!s.active) {
    PrintListPaging(this, "Job=RootMidList", sort, listtype, page, pages, T(M_PAGES));
  }
  // Other list types end without a table; above 2 the scan has still run and the total is its
  // count.
  if (listtype == 1 || listtype == 2) {
    PrintBulkForm(this);
    sock_printf("<tr><th><input type=\"checkbox\" name=\"SelAcc\" onclick=\"allcheck()\"></th><th>%s</th>"
                "<th><a href=\"javascript:AccsMod()\">%s</a> <a href=\"javascript:AccsDel()\">%s</a></th>",
                T(M_NO), T(M_SETTING), T(M_REMOVE));
    const Column cols[] = {{M_C_EMAIL, 13}, {M_C_NAME, 3},  {M_C_DATE, 9},     {M_C_STATE, 11},
                           {M_C_BOARD, 15}, {M_C_ACCOUNTS, 17}, {M_C_CAP, 19}};
    PrintColumns(this, "Job=RootMidList", listtype, r, cols, sizeof cols / sizeof cols[0]);
    // Keeps the division below from failing when PERPAGE is set to 0 or less.
    const int32_t perpage = PERPAGE > 0 ? PERPAGE : 1;
    (void)ReadHostData();  // the rows' pair counts
    for (size_t i = 0; i < rows.size(); ++i) {
      // i is the place in display order and DisplayRow turns it into an index of rows for the
      // remainder r. With 20 rows a page, i = 45 falls on page 2, and its printed number is 46, so
      // numbering runs on across pages.
      if (s.active || static_cast<int64_t>(i) / perpage == page) {
        PrintMidRow(this, rows[DisplayRow(i, rows.size(), r)], i + 1, listtype);
      }
    }
    ReleaseHostData();
    sock_putstring("</table>\r\n</form>\r\n");
  }
  PrintHelp(this, true);
  PrintCommonHTMLTail();
}

void CGI::ShowRootMidUserList(long sort, long listtype) {
  // Held in a local variable because InGroup reads it through a pointer during the scan.
  int32_t g = ATOI(search("boardgroup"));
  PrintCommonHTMLHead();
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n"
              "<img src=\"%s/images/rootheadtitle02x05x02.gif\" alt=\"\">\r\n",
              IMGHOST, IMGHOST);
  // The group is written back from the parsed number, never from the request's text, so base can
  // go into links unescaped.
  const std::string base = "Job=RootMidUserList&BoardGroup=" + std::to_string(g);
  PrintListTarget(this, "RootMidUserList", "&BoardGroup=" + std::to_string(g));
  int32_t maxgroup = ReadBoardGroupMax();
  std::vector<USERLIST> rows;
  // Below list type 1 nothing is scanned, and the total shown is 0.
  if (listtype >= 1) {
    // The empty search sets no condition of its own; InGroup alone decides which of the accounts
    // read are listed.
    AccountScan(2, AccountSearch(), LoadMidRow, this, StateText, &rows, &maxgroup, InGroup, &g);
    if (listtype == 2) {
      (void)WriteBoardGroupMax(maxgroup);
    }
    // The fixed 2 agrees with the scan above, which loads full data for list type 1 as well.
    SortAccountRows(&rows, static_cast<int32_t>(sort), 2);
  }
  const int32_t total = static_cast<int32_t>(rows.size());
  const int32_t r = SortRemainder(static_cast<int32_t>(sort));
  const int32_t pages = PageCount(total, PERPAGE);
  const int32_t page = Page(this);
  // This list has no search, so whenever there is a table it is paged.
  if (listtype == 1 || listtype == 2) {
    PrintListPaging(this, base, sort, listtype, page, pages, T(M_PAGES));
  }
  sock_printf("<p>%s %d <a href=\"/%s?%s&listtype=2\">%s</a></p>\r\n", T(M_TOTAL), total, PGNAME, base.c_str(),
              T(M_FULLROWS));
  if (listtype == 1 || listtype == 2) {
    PrintBulkForm(this);
    sock_printf("<tr><th><input type=\"checkbox\" name=\"SelAcc\" onclick=\"allcheck()\"></th><th>%s</th>"
                "<th><a href=\"javascript:AccsMod()\">%s</a> <a href=\"javascript:AccsBak()\">%s</a> "
                "<a href=\"javascript:AccsSum()\">%s</a> <a href=\"javascript:AccsDel()\">%s</a>",
                T(M_NO), T(M_SETTING), T(M_BACKUP), T(M_ARRANGE), T(M_REMOVE));
    // The move link is offered only while emlconv_flag is set; the heading cell stays open until
    // after it.
    if (emlconv_flag != 0) {
      sock_printf(" <a href=\"javascript:AccsMove()\">%s</a>", T(M_STORAGE));
    }
    sock_putstring("</th>");
    // The first five columns are those of the mid administrator list. The last two are the
    // account's own mail count and size, with sort codes 5 and 7 in place of the quota codes 17
    // and 19.
    const Column cols[] = {{M_C_EMAIL, 13}, {M_C_NAME, 3},  {M_C_DATE, 9}, {M_C_STATE, 11},
                           {M_C_BOARD, 15}, {M_C_MAIL, 5}, {M_C_CAP, 7}};
    PrintColumns(this, base, listtype, r, cols, sizeof cols / sizeof cols[0]);
    const int32_t perpage = PERPAGE > 0 ? PERPAGE : 1;
    (void)ReadHostData();  // the rows' pair counts
    for (size_t i = 0; i < rows.size(); ++i) {
      if (static_cast<int64_t>(i) / perpage == page) {
        // The rows come from the account list page's own printer, which gets ShortDate for the
        // date column, so its cells have to fit the headings above.
        PrintAccountRow(this, rows[DisplayRow(i, rows.size(), r)], i + 1, listtype, ShortDate);
      }
    }
    // Only after the last row, since the pair counts are taken from this data.
    ReleaseHostData();
    sock_putstring("</table>\r\n</form>\r\n");
  }
  PrintHelp(this, false);
  PrintCommonHTMLTail();
}
