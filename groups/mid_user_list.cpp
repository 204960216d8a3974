// The mid console's home page (Job MidUserList): the accounts of the mid administrator's board
// group with his two quotas, a search, column links that flip the order, paging and the bulk form.
// Every full listing recounts his CurUser and CurCapa over his whole group (before the search
// filter) and stores them in his own record.
//
// Only accounts whose two files can be read and whose BoardGroup is his are shown or counted.
// Every list type above 0 lists as the full listing. IDs, names, addresses and the search text are
// escaped where printed. His record that cannot be reloaded or saved ends the page with text 103.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "registration_addresses.h"
#include "config.h"
#include "language_pack.h"
#include "mid_admin.h"
#include "mid_page_frame.h"
#include "page_values.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Builds the list page from one pass over the user directory. ProcessMidUserList checks the right
// and reads the order and list type; ShowMidUserList then walks the files, stores the recount,
// sorts the rows and prints the page. The walk comes first because it yields both the totals and
// the rows, and the counters are printed last of these because they are read back from the
// reloaded session. PageState carries the request's settings to the print helpers, which write
// straight to the client. States outside 0 to 3 are shown, and searched, as state 0.
const char *StateText(int32_t state) { return LPS(411 + (state >= 0 && state <= 3 ? state : 0)); }

// "%d.%d.%d" without leading zeros, or "none".
std::string ShortDate(int32_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  if (t == 0 || localtime_r(&tt, &tmv) == nullptr) {
    return "none";
  }
  char buf[40];
  // A search is matched against this same text, so the form without leading zeros counts there
  // too: 7 March 2024 is 2024.3.7, not 2024.03.07.
  std::snprintf(buf, sizeof buf, "%d.%d.%d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  return buf;
}

// Fills a row from the account's two files; 0 when they cannot be read.
int LoadRow(CGI *cgi, const char *id, USERLIST *row) {
  char name[40] = {};
  char domain[64] = {};
  long v[17] = {};
  // The ID is checked before the read, and the || stops there, so a file name that is no
  // acceptable ID is never opened as an account. On either failure the row is left untouched and
  // must not be used.
  if (!AccountIdAcceptable(id) ||
      !cgi->ReadUserDataBasic(id, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], domain, &v[6], &v[7], &v[8], &v[9],
                              &v[10], &v[11], &v[12], &v[13], &v[14])) {
    return 0;
  }
  name[sizeof name - 1] = '\0';
  domain[sizeof domain - 1] = '\0';
  // Zeroing the whole row first gives the members not filled below a defined value, since the
  // caller passes an uninitialised one.
  std::memset(row, 0, sizeof *row);
  safestrlcpy(row->ID, id);
  char shortname[17];
  MakeShortString(name, 16, shortname);
  safestrlcpy(row->Name, shortname);
  row->MailNum = static_cast<int32_t>(v[0]);
  row->MaxMailNum = static_cast<int32_t>(v[1]);
  row->UseDiskSize = static_cast<int32_t>(v[2]);
  row->TotalDiskSize = static_cast<int32_t>(v[3]);
  row->RegisterTime = static_cast<int32_t>(v[4]);
  // Only the low byte counts, taken as signed: 0xFF becomes -1, falls outside 0 to 3 and is stored
  // as 0. StateText and the row therefore agree on what a damaged state looks like.
  const int32_t state = static_cast<int32_t>(static_cast<int8_t>(v[5] & 0xFF));
  row->State = state >= 0 && state <= 3 ? state : 0;
  TagAddress(row->ID, domain, rootsession.DOMAINNAME, row->Domain);
  row->BoardGroup = static_cast<int32_t>(v[6]);
  // The flags are single bytes held in a long, so the mask drops whatever lies above the low byte:
  // 0x101 gives 1.
  row->UseRelay = static_cast<int32_t>(v[7] & 0xFF);
  row->MidAdmin = static_cast<int32_t>(v[8] & 0xFF);
  row->ListMailing = static_cast<int32_t>(v[13] & 0xFF);
  row->HasData = 1;
  return 1;
}

// The totals cover the whole group while rows holds only the search hits, so users can be larger
// than rows.size().
struct Listing {
  std::vector<USERLIST> rows;
  int32_t users = 0;
  int32_t capa = 0;
};

// The walk: counts every readable account of the group, keeps those that pass the search.
void Walk(CGI *cgi, int32_t group, const AccountSearch &s, Listing *out) {
  FILESEARCH fs;
  for (int ok = fs.FindFirst("./data/user/"); ok; ok = fs.FindNext()) {
    const char *name = fs.FindFileName();
    // Dot entries and anything with a nonzero file type are skipped. So is a name too long for the
    // ID member: safestrlcpy would cut it, and the shortened ID could be that of another account.
    if (name[0] == '.' || fs.FindFileType() != 0 || std::strlen(name) >= sizeof(USERLIST::ID)) {
      continue;
    }
    USERLIST row;
    if (!LoadRow(cgi, name, &row) || !MidMayManage(name, row.BoardGroup, group)) {
      continue;
    }
    // The totals are added before the search test. Moving them below it would store the number of
    // hits as the administrator's usage.
    out->users += 1;
    out->capa += CapacityShare(row.TotalDiskSize);
    if (s.active && !RowMatches(row, s, ShortDate(row.RegisterTime).c_str(), StateText(row.State))) {
      continue;
    }
    // Capacity starts at USERLIST_GROW and then doubles, which keeps the number of copies small in
    // a large group. With a step of 100 it goes 0, 100, 200, 400.
    if (out->rows.size() == out->rows.capacity()) {
      out->rows.reserve(out->rows.capacity() < USERLIST_GROW ? USERLIST_GROW : out->rows.capacity() * 2);
    }
    out->rows.push_back(row);
  }
  fs.FindClose();
}

}  // namespace

// Gives the two totals without storing them. The rows are collected as well and dropped on return,
// so a call costs a full walk of the user directory.
void MidGroupUsage(CGI *cgi, int32_t group, int32_t *users, int32_t *capa) {
  Listing l;
  Walk(cgi, group, MakeAccountSearch(-1, nullptr), &l);
  *users = l.users;
  *capa = l.capa;
}

namespace {

// Reloads his record and stores the recount; 0 after the error page.
int StoreRecount(CGI *cgi, const Listing &l) {
  // The administrator's record is read again right before the write, so the two counters are set
  // on the record as it now stands. A caller that gets 0 must print nothing more, as the error
  // page is already out.
  if (cgi->ReadUserData(cgi->ID, 0, 0) < 0 || cgi->session == nullptr) {
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  cgi->session->CurUser = l.users;
  cgi->session->CurCapa = l.capa;
  // cud1 is raised for this one write and lowered before the result is looked at, so a failed
  // write does not leave it set.
  cgi->cud1 = 1;
  const int32_t written = cgi->WriteUserData(cgi->ID, 1);
  cgi->cud1 = 0;
  if (!written) {
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  return 1;
}

// page counts from 0, and target is 0 and text empty when there is no search. The link must end in
// '?': ListLink appends parameters to it, and the forms cut that character off for their action.
struct PageState {
  std::string link;  // program path, token, '?'
  std::string mid;   // his ID
  long sort;
  long listtype;
  int32_t page;      // -1 with a search
  int32_t pages;
  int32_t target;
  std::string text;
};

// Returns a plain URL, which the callers escape for the href. It does not carry the search, so
// following a column link from a search leads to the full listing.
std::string ListLink(const PageState &st, long sort, int32_t page) {
  return st.link + "Job=MidUserList&ID=" + UrlValue(st.mid.c_str()) + "&Sort=" + std::to_string(sort) +
         "&listtype=" + std::to_string(st.listtype) + "&RootPage=" + std::to_string(page);
}

// Reads CurUser and CurCapa from the session, so StoreRecount has to run first or the old figures
// appear. Both texts are formats from the language pack that take two integers, used and maximum.
void PrintCounters(CGI *cgi, const PageState &st) {
  const SECTION100 &me = *cgi->session;
  char account[128];
  char capa[128];
  std::snprintf(account, sizeof account, MT(M_ACCOUNT), me.CurUser, me.MaxUser);
  std::snprintf(capa, sizeof capa, MT(M_CAP), me.CurCapa, me.MaxCapa);
  cgi->sock_printf("<tr><td><img src=\"%s/images/midtitleuser.gif\" alt=\"\"></td></tr>\r\n", IMGHOST);
  cgi->sock_printf("<tr><td><table class=\"console\"><tr><td>%s</td><td>%s</td>"
                   "<td><a href=\"%sID=%s&next=khtmls/midregister.html\" target=\"selfwindow1\">%s</a></td>"
                   "</tr></table></td></tr>\r\n",
                   account, capa, HtmlText(st.link.c_str()).c_str(), HtmlText(UrlValue(st.mid.c_str()).c_str()).c_str(),
                   MT(M_REGISTER));
}

void PrintSearchForm(CGI *cgi, const PageState &st) {
  const std::string action = st.link.substr(0, st.link.size() - 1);
  // With method get the browser replaces the action's query by the form's fields, so ID, Job and
  // listtype must travel as hidden inputs.
  cgi->sock_printf("<tr><td><form name=\"Form5\" method=\"get\" action=\"%s\">"
                   "<input type=\"hidden\" name=\"ID\" value=\"%s\">"
                   "<input type=\"hidden\" name=\"Job\" value=\"MidUserList\">"
                   "<input type=\"hidden\" name=\"listtype\" value=\"2\">"
                   "<input type=\"text\" name=\"searchstr\" size=\"15\" maxlength=\"32\" value=\"%s\">"
                   "<select name=\"searchtarget\">",
                   HtmlText(action.c_str()).c_str(), HtmlText(st.mid.c_str()).c_str(),
                   st.page < 0 ? HtmlText(st.text.c_str()).c_str() : "");
  // Search targets run from 1 to 9 with the texts 431 to 439; a target of 0, meaning no search,
  // marks none of them.
  for (int32_t t = 1; t <= 9; ++t) {
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", t, t == st.target ? " selected" : "", LPS(430 + t));
  }
  const std::string all = st.link + "Job=MidUserList&ID=" + UrlValue(st.mid.c_str()) + "&listtype=2";
  cgi->sock_printf("</select> <input type=\"image\" src=\"%s/images/rootbutsearch.gif\" alt=\"\">"
                   " <a href=\"%s\">%s</a></form></td></tr>\r\n",
                   IMGHOST, HtmlText(all.c_str()).c_str(), MT(M_ALLACC));
}

// Pages are numbered from 0 in links and from 1 on screen. On page 1 of 3 the box shows 2, and the
// arrows lead to pages 0 and 2. At either end the arrow becomes a plain image without a link.
void PrintPaging(CGI *cgi, const PageState &st) {
  cgi->sock_putstring("<tr><td>");
  if (st.page >= 1) {
    cgi->sock_printf("<a href=\"%s\"><img src=\"%s/images/rootarrowleft.gif\" alt=\"&lt;\"></a>",
                     HtmlText(ListLink(st, st.sort, st.page - 1).c_str()).c_str(), IMGHOST);
  } else {
    cgi->sock_printf("<img src=\"%s/images/rootarrowleft_off.gif\" alt=\"\">", IMGHOST);
  }
  cgi->sock_printf(" <select name=\"none1\" onchange=\"ChangePage('%s','%ld','%ld',this.value)\">",
                   ScriptText(st.mid.c_str()).c_str(), st.sort, st.listtype);
  for (int32_t p = 0; p < st.pages; ++p) {
    cgi->sock_printf("<option value=\"%d\"%s>%d</option>", p, p == st.page ? " selected" : "", p + 1);
  }
  cgi->sock_putstring("</select> ");
  if (st.page < st.pages - 1) {
    cgi->sock_printf("<a href=\"%s\"><img src=\"%s/images/rootarrowright.gif\" alt=\"&gt;\"></a>",
                     HtmlText(ListLink(st, st.sort, st.page + 1).c_str()).c_str(), IMGHOST);
  } else {
    cgi->sock_printf("<img src=\"%s/images/rootarrowright_off.gif\" alt=\"\">", IMGHOST);
  }
  cgi->sock_printf(MT(M_PAGES), st.pages);
  cgi->sock_putstring("\r\n</td></tr>\r\n");
}

void PrintHeaderRow(CGI *cgi, const PageState &st) {
  const std::string mid = ScriptText(st.mid.c_str());
  // Each column owns an odd code and the even one after it, one for each direction. Adding the
  // parity of the current order flips it: under Sort=1 the ID link is 1 + 1 = 2, and under Sort=2
  // it is 0 + 1 = 1. A new column needs an unused odd code.
  const long s = st.sort % 2;
  cgi->sock_printf("<tr><th><input type=\"checkbox\" name=\"SelAcc\" value=\"1\" onclick=\"allcheck()\"></th>"
                   "<th>%s</th><th><a href=\"javascript:AccsMod('%s')\">%s</a> "
                   "<a href=\"javascript:AccsDel('%s')\">%s</a></th>",
                   MT(M_NO), mid.c_str(), MT(M_SETTING), mid.c_str(), MT(M_REMOVE));
  struct Column {
    const char *name;
    long code;
  };
  const Column cols[] = {{"ID", 1},         {MT(M_C_EMAIL), 13}, {MT(M_C_NAME), 3}, {MT(M_C_STATE), 11},
                         {MT(M_C_BOARD), 15}, {MT(M_C_MAIL), 5},  {MT(M_C_CAP), 7}};
  for (const Column &c : cols) {
    // A search has page -1, which is no valid page for a link, so the column links start at page 0
    // then.
    cgi->sock_printf("<th><a href=\"%s\">%s</a></th>", HtmlText(ListLink(st, s + c.code, st.page < 0 ? 0 : st.page).c_str()).c_str(),
                     c.name);
  }
  cgi->sock_putstring("</tr>\r\n");
}

// position is the place in the displayed order, counted from 0. The box is named Check plus the
// ID, which is how a ticked row reaches the bulk form's handler. The host data must be loaded
// before the call, because the pair count is taken from it.
void PrintRow(CGI *cgi, const PageState &st, const USERLIST &r, size_t position) {
  const std::string id(r.ID, strnlen(r.ID, sizeof r.ID));
  const std::string idh = HtmlText(id.c_str());
  const std::string ids = ScriptText(id.c_str());
  const std::string mid = ScriptText(st.mid.c_str());
  // data-pairs: the bulk deletion's question counts the virtual addresses of the ticked rows.
  const int32_t pairs = PairsOf(cgi, id.c_str());
  cgi->sock_printf("<tr id=\"trCheck%s\"><td><input type=\"checkbox\" name=\"Check%s\" value=\"1\" "
                   "data-pairs=\"%d\" onclick=\"changebackcolor('%s')\"></td><td>%zu</td><td>",
                   idh.c_str(), idh.c_str(), pairs, ids.c_str(), position + 1);
  // A mid administrator's account gets no remove link in its row.
  if (r.MidAdmin == 0) {
    cgi->sock_printf("<a href=\"javascript:AccDel('%s','%s',%d)\">%s</a>", mid.c_str(), ids.c_str(), pairs,
                     MT(M_REMOVE));
  }
  const std::string name(r.Name, strnlen(r.Name, sizeof r.Name));
  const std::string domain(r.Domain, strnlen(r.Domain, sizeof r.Domain));
  // Red marks an account with ListMailing set, and bold marks a mid administrator.
  cgi->sock_printf("</td><td><a href=\"javascript:AccMod('%s','%s')\" style=\"color:%s\">%s%s%s</a></td>", mid.c_str(),
                   ids.c_str(), r.ListMailing ? "#CD5050" : "#000000", r.MidAdmin ? "<b>" : "", idh.c_str(),
                   r.MidAdmin ? "</b>" : "");
  cgi->sock_printf("<td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%d/%d</td><td>%d/%d</td></tr>\r\n",
                   HtmlText(domain.c_str()).c_str(), HtmlText(name.c_str()).c_str(), StateText(r.State), r.BoardGroup,
                   r.MailNum, r.MaxMailNum, r.UseDiskSize / 1024, r.TotalDiskSize / 1024);
}

void PrintHelp(CGI *cgi) {
  cgi->sock_printf("<tr><td><a href=\"javascript:helpview()\">%s</a><div id=\"help_print\" style=\"display:none\">"
                   "%s<br>%s<br>%s<br>%s<br><a href=\"javascript:helpclose()\">%s</a></div></td></tr>\r\n",
                   MT(M_HELP), MT(M_H_SETTING), MT(M_H_REMOVE), MT(M_H_ID), MT(M_H_BOLD), MT(M_CLOSE));
}

// The rows are printed inside this form so that their boxes are posted with it, together with the
// form key. The answer opens in the window workwin.
void PrintList(CGI *cgi, const PageState &st, const Listing &l) {
  const std::string action = st.link.substr(0, st.link.size() - 1);
  cgi->sock_printf("<tr><td><form name=\"Form51\" method=\"post\" action=\"%s\" target=\"workwin\">"
                   "<input type=\"hidden\" name=\"ID\" value=\"%s\">"
                   "<input type=\"hidden\" name=\"Job\" value=\"MidUserListEdit\">"
                   "<input type=\"hidden\" name=\"FormKey\" value=\"%s\">"
                   "<table class=\"console\">\r\n",
                   HtmlText(action.c_str()).c_str(), HtmlText(st.mid.c_str()).c_str(), HtmlText(cgi->formkey).c_str());
  PrintHeaderRow(cgi, st);
  // A PERPAGE of 0 or less counts as 1, since the loop below divides by it.
  const int32_t perpage = PERPAGE > 0 ? PERPAGE : 1;
  const int32_t remainder = SortRemainder(static_cast<int32_t>(st.sort));
  (void)cgi->ReadHostData();  // the rows' pair counts
  for (size_t i = 0; i < l.rows.size(); ++i) {
    // Keeps the rows of the wanted page: with 20 a page, page 2 holds the positions 40 to 59. A
    // search has page -1 and prints every hit, and a page past the end prints none.
    if (st.page >= 0 && static_cast<int32_t>(i / static_cast<size_t>(perpage)) != st.page) {
      continue;
    }
    // DisplayRow chooses the row that stands at place i, while i itself is printed as the number.
    // The numbers therefore rise from the top in either direction.
    PrintRow(cgi, st, l.rows[DisplayRow(i, l.rows.size(), remainder)], i);
  }
  // Release only after the last row, because each PrintRow still looks up its pairs in this data.
  cgi->ReleaseHostData();
  cgi->sock_putstring("</table></form></td></tr>\r\n");
}

}  // namespace

long CGI::ProcessMidUserList() {
  if (MidAdminRefused()) {
    return 0;
  }
  const char *sort = search("Sort");
  const char *listtype = search("listtype");
  // Without parameters the order is 1 and the list type 0, which shows the counters and the search
  // form but no rows.
  ShowMidUserList(sort != nullptr ? ATOI(sort) : 1, listtype != nullptr ? ATOI(listtype) : 0);
  return 1;
}

void CGI::ShowMidUserList(long sort, long listtype) {
  PageState st;
  st.link = MidLink(this);
  st.mid = ID;
  st.sort = sort;
  // Every listing lists his group only: the ID-only list of the whole server is not offered here.
  st.listtype = listtype > 0 ? 2 : listtype;
  const char *target = search("searchtarget");
  const char *text = search("searchstr");
  const AccountSearch s = MakeAccountSearch(target != nullptr ? ATOI(target) : -1, text);
  st.target = s.active ? s.target : 0;
  st.text = s.active ? s.text : "";
  const char *rootpage = search("RootPage");
  // A missing, zero or negative RootPage means the first page.
  st.page = rootpage != nullptr && ATOI(rootpage) > 0 ? ATOI(rootpage) : 0;
  Listing l;
  // The counters shown are the group's as it is now, whichever listing is asked for.
  Walk(this, session->BoardGroup, s, &l);
  if (st.listtype > 0) {
    // The head goes out before the recount, so a failure there is reported inside a page already
    // begun, and the function returns without printing the rest.
    PrintMidHTMLHead();
    if (!StoreRecount(this, l)) {
      return;
    }
    SortAccountRows(&l.rows, static_cast<int32_t>(sort), 2);
    // The page count comes from the rows that were kept, not from the group's total.
    st.pages = PageCount(static_cast<int32_t>(l.rows.size()), PERPAGE);
    if (s.active) {
      // Hits are shown on a single page, because the paging links could not repeat the search.
      st.page = -1;
    }
  } else {
    // The page without rows stores the recount too, since PrintCounters shows the same two figures
    // on it.
    PrintMidHTMLHead();
    if (!StoreRecount(this, l)) {
      return;
    }
    st.pages = 1;
  }
  sock_putstring("<table>\r\n");
  PrintCounters(this, st);
  PrintSearchForm(this, st);
  if (st.listtype > 0) {
    if (!s.active) {
      PrintPaging(this, st);
    }
    PrintList(this, st, l);
  }
  PrintHelp(this);
  sock_putstring("</table>\r\n");
  PrintMidHTMLTail();
}
