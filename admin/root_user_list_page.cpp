// The console's account list page (Job RootUserList): one listing of the accounts of ./data/user/
// (a count only, IDs only, or full rows), with a search, eight sort columns, paging, per-account
// action links, the bulk form, the account import form and the links to the export, the search
// download and the mail to every listed account. Each listing of IDs or rows rewrites the search
// result file and the administrators' mailing list, and a full listing without search may raise
// ./data/boardgroup.dat.
//
// Every stored value is printed escaped. Accounts whose file name is not a usable ID are listed as
// text without action links. The handler never fails: an unreadable account is a row with its ID.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account_list.h"
#include "account_list_page.h"
#include "account_removal.h"
#include "access_lists.h"
#include "cgi.h"
#include "httpserver.h"
#include "registration_addresses.h"
#include "config.h"
#include "group_page_text.h"
#include "language_pack.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The questions before an archive or a backup replaces an account's files (language pack).
constexpr int32_t kLpsAskZip = 425;
constexpr int32_t kLpsAskUnzip = 373;
constexpr int32_t kLpsAskRestoreBase = 394;

// One page text in both languages. The Korean side is written as byte escapes, so it doesn't
// depend on the encoding of the source. A hex escape swallows any hex digit that follows it, so a
// plain 0-9 or a-f right after one has to go in a separate literal.
struct ListText {
  const char *en;
  const char *ko;
};

// Indexed by ListTextId, so an entry has to stand at the same position here as in the enum. The
// PAGES entry is used as a printf format and needs exactly one %d in both languages. Most entries
// are printed as they stand, into cells and title attributes, so markup or a double quote in them
// would reach the page.
const ListText kTexts[] = {
    {"Total", "\xc0\xfc\xc3\xbc"},  // TOTAL
    {" Pages: %d", " \xc0\xfc\xc3\xbc %d \xc6\xe4\xc0\xcc\xc1\xf6"},  // PAGES
    {"Mail list view", "\xb8\xde\xc0\xcf \xb8\xf1\xb7\xcf \xba\xb8\xb1\xe2"},  // LISTVIEW
    {"Mail list restoration", "\xb8\xde\xc0\xcf \xb8\xf1\xb7\xcf \xba\xb9\xb1\xb8"},  // LISTREC
    {"Mail list restoration with distributive mail info files", "\xba\xd0\xbb\xea \xb8\xde\xc0\xcf \xc1\xa4\xba\xb8 \xc6\xc4\xc0\xcf\xb7\xce \xb8\xde\xc0\xcf \xb8\xf1\xb7\xcf \xba\xb9\xb1\xb8"},  // LISTREC_T
    {"Distributive mail info files creation", "\xba\xd0\xbb\xea \xb8\xde\xc0\xcf \xc1\xa4\xba\xb8 \xc6\xc4\xc0\xcf \xbb\xfd\xbc\xba"},  // MAKEINFO_T
    {"Mail list restoration with EML files", "EML \xc6\xc4\xc0\xcf\xb7\xce \xb8\xde\xc0\xcf \xb8\xf1\xb7\xcf \xba\xb9\xb1\xb8"},  // EMLREC_T
    {"Compress", "\xbe\xd0\xc3\xe0"},  // ZIP
    {"Restore", "\xba\xb9\xbf\xf8"},  // UNZIP
    {"Base restore", "\xb1\xe2\xba\xbb \xba\xb9\xbf\xf8"},  // BASE
    {"EML import", "EML \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2"},  // IMPORT
    {"Initialize partially", "\xba\xce\xba\xd0 \xc3\xca\xb1\xe2\xc8\xad"},  // INITP
    {"Initialize fully", "\xc0\xfc\xc3\xbc \xc3\xca\xb1\xe2\xc8\xad"},  // INITF
    {"Remove", "\xbb\xe8\xc1\xa6"},  // REMOVE
    {"Storage", "\xc0\xfa\xc0\xe5\xbc\xd2"},  // STORAGE
    {"Setting", "\xbc\xb3\xc1\xa4"},  // SETTING
    {"Backup", "\xb9\xe9\xbe\xf7"},  // BACKUP
    {"Arrange", "\xc1\xa4\xb8\xae"},  // ARRANGE
    {"All accounts work", "\xb8\xf0\xb5\xe7 \xb0\xe8\xc1\xa4 \xc0\xdb\xbe\xf7"},  // ALLACC
    {"Email", "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2"},  // C_EMAIL
    {"Name", "\xc0\xcc\xb8\xa7"},  // C_NAME
    {"State", "\xbb\xf3\xc5\xc2"},  // C_STATE
    {"Board", "\xb0\xd4\xbd\xc3\xc6\xc7"},  // C_BOARD
    {"Mail(EA)", "\xb8\xde\xc0\xcf(\xc5\xeb)"},  // C_MAIL
    {"Cap(MB)", "\xbf\xeb\xb7\xae(MB)"},  // C_CAP
    {"Mail to the listed accounts", "\xb8\xf1\xb7\xcf\xc0\xc7 \xb0\xe8\xc1\xa4\xbf\xa1 \xb8\xde\xc0\xcf \xba\xb8\xb3\xbb\xb1\xe2"},  // MAILALL
    {"Export accounts", "\xb0\xe8\xc1\xa4 \xb3\xbb\xba\xb8\xb3\xbb\xb1\xe2"},  // EXPORT
    {"Import accounts", "\xb0\xe8\xc1\xa4 \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2"},  // IMPORTCSV
    {"Delete the accounts of the file", "\xc6\xc4\xc0\xcf\xc0\xc7 \xb0\xe8\xc1\xa4 \xbb\xe8\xc1\xa6"},  // DELACCS
    {"Search", "\xb0\xcb\xbb\xf6"},  // SEARCH
    {"Search result download", "\xb0\xcb\xbb\xf6 \xb0\xe1\xb0\xfa \xb9\xde\xb1\xe2"},  // SEARCHDL
    {"IDs only", "\xbe\xc6\xc0\xcc\xb5\xf0\xb8\xb8"},  // IDSONLY
    {"Full rows", "\xc0\xfc\xc3\xbc \xc1\xa4\xba\xb8"},  // FULLROWS
    {"Open", "\xbf\xad\xb1\xe2"},  // OPEN
    {"Help", "\xb5\xb5\xbf\xf2\xb8\xbb"},  // HELP
    {"Click an ID to open its account editor.", "\xbe\xc6\xc0\xcc\xb5\xf0\xb8\xa6 \xb4\xa9\xb8\xa3\xb8\xe9 \xb0\xe8\xc1\xa4 \xc6\xed\xc1\xfd \xc8\xad\xb8\xe9\xc0\xcc \xbf\xad\xb8\xb3\xb4\xcf\xb4\xd9."},  // H_ID
    {"Mail list view shows the account's mailbox index; restoration rebuilds it.", "\xb8\xde\xc0\xcf \xb8\xf1\xb7\xcf \xba\xb8\xb1\xe2\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xc7 \xb8\xde\xc0\xcf \xb8\xf1\xb7\xcf\xc0\xbb \xba\xb8\xbf\xa9 \xc1\xd6\xb0\xed, \xba\xb9\xb1\xb8\xb4\xc2 \xb8\xf1\xb7\xcf\xc0\xbb \xb4\xd9\xbd\xc3 \xb8\xb8\xb5\xec\xb4\xcf\xb4\xd9."},  // H_LIST
    {"Compress archives the account, Restore puts an archive back, Base restore puts the base backup back.", "\xbe\xd0\xc3\xe0\xc0\xba \xb0\xe8\xc1\xa4\xc0\xbb \xb9\xad\xbe\xee \xb5\xce\xb0\xed, \xba\xb9\xbf\xf8\xc0\xba \xb9\xad\xc0\xbd\xc0\xbb \xb5\xc7\xb5\xb9\xb8\xae\xb8\xe7, \xb1\xe2\xba\xbb \xba\xb9\xbf\xf8\xc0\xba \xb1\xe2\xba\xbb \xb9\xe9\xbe\xf7\xc0\xbb \xb5\xc7\xb5\xb9\xb8\xb3\xb4\xcf\xb4\xd9."},  // H_ZIP
    {"EML import stores the mail files of ./import/userd/<id>/.", "EML \xb0\xa1\xc1\xae\xbf\xc0\xb1\xe2\xb4\xc2 ./import/userd/<id>/ \xc0\xc7 \xb8\xde\xc0\xcf \xc6\xc4\xc0\xcf\xc0\xbb \xc0\xfa\xc0\xe5\xc7\xd5\xb4\xcf\xb4\xd9."},  // H_IMPORT
    {"Initialize partially resets the profile, the password included, to the values of a new account; the mails stay.", "\xba\xce\xba\xd0 \xc3\xca\xb1\xe2\xc8\xad\xb4\xc2 \xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3\xb8\xa6 \xc6\xf7\xc7\xd4\xc7\xd1 \xb0\xb3\xc0\xce \xc1\xa4\xba\xb8\xb8\xa6 \xbb\xf5 \xb0\xe8\xc1\xa4\xc0\xc7 \xb0\xaa\xc0\xb8\xb7\xce \xb5\xc7\xb5\xb9\xb8\xb3\xb4\xcf\xb4\xd9. \xb8\xde\xc0\xcf\xc0\xba \xb3\xb2\xbd\xc0\xb4\xcf\xb4\xd9."},  // H_INITP
    {"Initialize fully resets the account to a new account's state.", "\xc0\xfc\xc3\xbc \xc3\xca\xb1\xe2\xc8\xad\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xbb \xbb\xf5 \xb0\xe8\xc1\xa4 \xbb\xf3\xc5\xc2\xb7\xce \xb5\xc7\xb5\xb9\xb8\xb3\xb4\xcf\xb4\xd9."},  // H_INITF
    {"Remove deletes the account with every file of it.", "\xbb\xe8\xc1\xa6\xb4\xc2 \xb0\xe8\xc1\xa4\xb0\xfa \xb1\xd7 \xb8\xf0\xb5\xe7 \xc6\xc4\xc0\xcf\xc0\xbb \xc1\xf6\xbf\xf3\xb4\xcf\xb4\xd9."},  // H_REMOVE
    {"Check accounts, or All accounts work, then choose Setting, Backup, Arrange or Remove.", "\xb0\xe8\xc1\xa4\xc0\xbb \xb0\xed\xb8\xa3\xb0\xc5\xb3\xaa \xb8\xf0\xb5\xe7 \xb0\xe8\xc1\xa4 \xc0\xdb\xbe\xf7\xc0\xbb \xb0\xed\xb8\xa5 \xb5\xda \xbc\xb3\xc1\xa4, \xb9\xe9\xbe\xf7, \xc1\xa4\xb8\xae, \xbb\xe8\xc1\xa6\xb8\xa6 \xb4\xa9\xb8\xa3\xbd\xca\xbd\xc3\xbf\xc0."},  // H_CHECK
    {"A bold ID: the account's mail is still in the shared store.", "\xb1\xbd\xc0\xba \xbe\xc6\xc0\xcc\xb5\xf0: \xb8\xde\xc0\xcf\xc0\xcc \xbe\xc6\xc1\xf7 \xb0\xf8\xbf\xeb \xc0\xfa\xc0\xe5\xbc\xd2\xbf\xa1 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9."},  // H_BOLDCONV
    {"Storage copies the account's mail into its own folder.", "\xc0\xfa\xc0\xe5\xbc\xd2\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xc7 \xb8\xde\xc0\xcf\xc0\xbb \xc0\xda\xb1\xe2 \xc6\xfa\xb4\xf5\xb7\xce \xbf\xc5\xb1\xe9\xb4\xcf\xb4\xd9."},  // H_STORAGE
    {"A bold ID: a mid administrator.", "\xb1\xbd\xc0\xba \xbe\xc6\xc0\xcc\xb5\xf0: \xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xc0\xd4\xb4\xcf\xb4\xd9."},  // H_BOLDMID
    {"An ID in colour: the account may send mass mail.", "\xbb\xf6\xc0\xcc \xc0\xd6\xb4\xc2 \xbe\xc6\xc0\xcc\xb5\xf0: \xb4\xeb\xb7\xae \xb8\xde\xc0\xcf\xc0\xbb \xba\xb8\xb3\xbe \xbc\xf6 \xc0\xd6\xb4\xc2 \xb0\xe8\xc1\xa4\xc0\xd4\xb4\xcf\xb4\xd9."},  // H_COLOUR
    {" modify", " \xba\xaf\xb0\xe6"},  // MODIFIED
    {"deleted", "\xbb\xe8\xc1\xa6\xb5\xca"},  // DELETED
};
// The values are positions in kTexts and nothing ties the two at compile time: T_LISTVIEW is 2 and
// must find "Mail list view" as the third entry. Insert a text at the same place in both, or every
// later label shifts.
enum ListTextId {T_TOTAL, T_PAGES, T_LISTVIEW, T_LISTREC, T_LISTREC_T, T_MAKEINFO_T, T_EMLREC_T, T_ZIP, T_UNZIP, T_BASE, T_IMPORT, T_INITP, T_INITF, T_REMOVE, T_STORAGE, T_SETTING, T_BACKUP, T_ARRANGE, T_ALLACC, T_C_EMAIL, T_C_NAME, T_C_STATE, T_C_BOARD, T_C_MAIL, T_C_CAP, T_MAILALL, T_EXPORT, T_IMPORTCSV, T_DELACCS, T_SEARCH, T_SEARCHDL, T_IDSONLY, T_FULLROWS, T_OPEN, T_HELP, T_H_ID, T_H_LIST, T_H_ZIP, T_H_IMPORT, T_H_INITP, T_H_INITF, T_H_REMOVE, T_H_CHECK, T_H_BOLDCONV, T_H_STORAGE, T_H_BOLDMID, T_H_COLOUR, T_MODIFIED, T_DELETED};

// Returns a pointer to a constant string, so several calls may stand in one sock_printf.
const char *T(ListTextId id) { return SPECLANGUAGE ? kTexts[id].en : kTexts[id].ko; }

// The states 0 to 3 are the language pack entries 411 to 414; anything else is shown as state 0,
// so 2 gives entry 413 and 7 gives 411. It is also handed to AccountScan and SearchCsv, which
// keeps their wording the same as that of the rows.
const char *StateText(int32_t state) { return LPS(411 + (state >= 0 && state <= 3 ? state : 0)); }

// Copies the escaped text out of the local buffer, so several values can be escaped within one
// sock_printf call. A caller's c_str() of the result holds only until the end of that statement.
std::string Esc(const char *value) {
  char out[TEMPLATE_ESCAPED_SIZE];
  return EscapeTemplateValue(value, out, sizeof out);
}

// For the fixed-size fields of USERLIST: strnlen stops at the end of the field, so one filled to
// its last byte, with no terminating zero, is not read beyond.
std::string Esc(const char *field, size_t size) { return Esc(std::string(field, strnlen(field, size)).c_str()); }

// True for a folder as well as a file. A failed stat for whatever reason, such as a missing
// permission, counts as absent.
bool FileExists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One link of the action cell.
// ask: the question the link asks first (its attributes), or empty.
void ActionLink(CGI *cgi, const char *fn, const char *id, const char *label, const char *title, const char *style,
                const std::string &ask = std::string()) {
  // Nothing is escaped here: the ID lands inside a quoted script argument, as in AccImp('kim'), so
  // it must have passed AccountIdAcceptable. A style text brings its own leading space, because
  // the format puts none before it.
  cgi->sock_printf("<a href=\"javascript:%s('%s')\" title=\"%s\"%s%s>%s</a> ", fn, id, title, style, ask.c_str(), label);
}

// Prints the action cell of one row. The ID goes unescaped into a path and into script calls, so
// PrintAccountRow calls this for acceptable IDs alone.
void PrintActions(CGI *cgi, const char *id) {
  // The same mirror of the mailbox limit that the bulk editor rewrites when it exists. Its
  // presence changes just the titles and the bold style below; the scripts called are the same
  // either way. It costs one stat for each row shown.
  const bool mirror = FileExists(std::string("./data/userd/") + id + "/800/800.max");
  cgi->sock_putstring("<td class=\"actions\">");
  if (mirror) {
    ActionLink(cgi, "AccList", id, T(T_LISTVIEW), T(T_LISTVIEW), "");
    ActionLink(cgi, "AccRec", id, T(T_LISTREC), T(T_LISTREC_T), "");
  } else {
    ActionLink(cgi, "AccList", id, T(T_LISTVIEW), T(T_MAKEINFO_T), " style=\"font-weight:bold\"");
    ActionLink(cgi, "AccRec", id, T(T_LISTREC), T(T_EMLREC_T), " style=\"font-weight:bold\"");
  }
  cgi->sock_putstring("<br>");
  // Compressing makes the account's backup anew, as Backup does: it asks the same way.
  ActionLink(cgi, "AccZip", id, T(T_ZIP), T(T_ZIP), "", AskAttributes(kLpsAskZip, id));
  ActionLink(cgi, "AccUnzip", id, T(T_UNZIP), T(T_UNZIP), "", AskAttributes(kLpsAskUnzip, id));
  ActionLink(cgi, "AccRestoreBase", id, T(T_BASE), T(T_BASE), "", AskAttributes(kLpsAskRestoreBase, id));
  ActionLink(cgi, "AccImp", id, T(T_IMPORT), T(T_IMPORT), "");
  cgi->sock_putstring("<br>");
  ActionLink(cgi, "AccInit", id, T(T_INITP), T(T_INITP), " style=\"color:blue\"");
  ActionLink(cgi, "AccFlush", id, T(T_INITF), T(T_INITF), " style=\"color:red\"");
  // The question before a deletion names the virtual addresses that go with the account.
  cgi->sock_printf("<a href=\"javascript:AccDel('%s',%d)\" title=\"%s\" style=\"color:red;font-weight:bold\">%s</a> ",
                   id, PairsOf(cgi, id), T(T_REMOVE), T(T_REMOVE));
  ActionLink(cgi, "AccGroup", id, GT(G_GROUP), GT(G_GROUP), "");
  // The storage action exists in conversion mode only; PrintHeaderRow and PrintHelp test the same
  // flag, so the link, its bulk counterpart and its explanation appear together.
  if (emlconv_flag != 0) {
    cgi->sock_putstring("<br>");
    ActionLink(cgi, "AccMove", id, T(T_STORAGE), T(T_STORAGE), "");
  }
  cgi->sock_putstring("</td>");
}

// The ID cell: a link to the editor, coloured for mass-mail senders and bold for mid
// administrators (in conversion mode bold while the account's mail store is not converted).
void PrintIdCell(CGI *cgi, const USERLIST &r, const char *id) {
  bool bold = r.MidAdmin != 0;
  const char *colour = r.ListMailing != 0 ? "#CD5050" : "black";
  // Conversion mode replaces both marks: bold gets another meaning and the colour is dropped, so
  // mid administrators and mass-mail senders are not marked then. PrintHelp explains whichever
  // pair is in force.
  if (emlconv_flag != 0) {
    char folder[MAILPATH_SIZE] = {};
    // The folder is looked at only after GetRealMailFolder has returned 1; otherwise the ID stays
    // plain. The file name is appended without a slash, so the folder has to end in one.
    bold = GetRealMailFolder(id, 0, folder) == 1 && !FileExists(std::string(folder) + "kelv2_eml_ver.txt");
    colour = "";
  }
  cgi->sock_printf("<td><a href=\"javascript:AccMod('%s')\"", id);
  if (colour[0] != '\0') {
    cgi->sock_printf(" style=\"color:%s\"", colour);
  }
  cgi->sock_printf(">%s%s%s</a></td>", bold ? "<b>" : "", id, bold ? "</b>" : "");
}

// Prints the heading row: one box cell, one cell over the number and action columns, the ID and
// six more, ten columns in all, as PrintAccountRow gives without a date. The parameter r is the
// sort remainder that is added to each column's code in the links.
void PrintHeaderRow(CGI *cgi, long listtype, int32_t r) {
  // data-count carries the number of all accounts, not of the rows listed, because AllAcc stands
  // for every account even when the page shows one search result or one page of many.
  cgi->sock_printf("<tr><th><input type=\"checkbox\" name=\"SelAcc\" onclick=\"allcheck()\"></th>"
                   "<th colspan=\"2\"><input type=\"checkbox\" name=\"AllAcc\" value=\"1\" data-count=\"%d\">%s "
                   "<a href=\"javascript:AccsMod()\">%s</a> <a href=\"javascript:AccsBak()\">%s</a> "
                   "<a href=\"javascript:AccsSum()\">%s</a> <a href=\"javascript:AccsDel()\">%s</a> "
                   "<a href=\"javascript:AccsGroup()\">%s</a>",
                   static_cast<int>(GetAccQty()), T(T_ALLACC), T(T_SETTING), T(T_BACKUP), T(T_ARRANGE), T(T_REMOVE),
                   GT(G_GROUP));
  if (emlconv_flag != 0) {
    cgi->sock_printf(" <a href=\"javascript:AccsMove()\">%s</a>", T(T_STORAGE));
  }
  cgi->sock_printf("</th><th><a href=\"/%s?Job=RootUserList&Sort=%d&listtype=%ld\">ID</a></th>", PGNAME, 1 + r,
                   listtype);
  struct Column {
    ListTextId label;
    int32_t code;
  };
  // The label order must follow the cells of PrintAccountRow, while the code is the Sort number.
  // All codes, the ID's 1 included, are odd, so with r at 0 or 1 no two columns share a number:
  // State gives Sort=11 or Sort=12.
  const Column cols[] = {{T_C_EMAIL, 13}, {T_C_NAME, 3}, {T_C_STATE, 11}, {T_C_BOARD, 15}, {T_C_MAIL, 5}, {T_C_CAP, 7}};
  for (const Column &c : cols) {
    // An ID listing leaves these cells empty, so their headings are grey text without a sort link.
    if (listtype == 2) {
      cgi->sock_printf("<th><a href=\"/%s?Job=RootUserList&Sort=%d&listtype=2\">%s</a></th>", PGNAME, c.code + r,
                       T(c.label));
    } else {
      cgi->sock_printf("<th style=\"color:grey\">%s</th>", T(c.label));
    }
  }
  cgi->sock_putstring("</tr>\r\n");
}

// The form always asks for listtype 2, so a search started from an ID listing ends in full rows.
// The previous search text is put back into the field, escaped because it came from the request.
void PrintSearchForm(CGI *cgi, const AccountSearch &s, int32_t target) {
  cgi->sock_printf("<form name=\"Form5\" method=\"post\" action=\"/%s\">\r\n"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootUserList\">"
                   "<input type=\"hidden\" name=\"listtype\" value=\"2\">\r\n"
                   "<input type=\"text\" name=\"searchstr\" maxlength=\"32\" value=\"%s\"><select name=\"searchtarget\">",
                   PGNAME, Esc(s.text.c_str()).c_str());
  // Targets 1 to 9 take their labels from the language pack entries 431 to 439. With target 0 no
  // option is marked and the browser preselects the first.
  for (int32_t t = 1; t <= 9; ++t) {
    cgi->sock_printf("<option value=\"%d\"%s>%s</option>", t, t == target ? " selected" : "",
                     Esc(LPS(430 + t)).c_str());
  }
  // The searchid field is not part of the search: its link hands the typed ID straight to AccMod.
  // Its placeholder is the label of target 1.
  cgi->sock_printf("</select><input type=\"image\" src=\"%s/images/rootbutsearch.gif\" alt=\"%s\">\r\n"
                   "<input type=\"text\" name=\"searchid\" maxlength=\"15\" placeholder=\"%s\">"
                   "<a href=\"javascript:AccMod(document.Form5.searchid.value)\">%s</a>\r\n"
                   "<a href=\"/%s?Job=RootUserSD&UD=usersearch.csv\">%s</a>\r\n"
                   "<a href=\"/%s?Job=RootUserList&listtype=1\">%s</a> <a href=\"/%s?Job=RootUserList&listtype=2\">%s</a>\r\n"
                   "</form>\r\n",
                   IMGHOST, T(T_SEARCH), Esc(LPS(431)).c_str(), T(T_OPEN), PGNAME, T(T_SEARCHDL), PGNAME, T(T_IDSONLY), PGNAME, T(T_FULLROWS));
}

// The total is the number of rows found, so during a search it counts the hits and not all
// accounts. The import form needs the multipart encoding, without which a browser would send the
// file's name and not its content.
void PrintTotalRow(CGI *cgi, int32_t total) {
  cgi->sock_printf("<table class=\"console\"><tr><td>%s %d</td>"
                   "<td><a href=\"/%s?Job=RootUserExport&UD=userlist.csv\">%s</a></td><td>"
                   "<form name=\"form_acc_upload\" method=\"post\" enctype=\"multipart/form-data\" action=\"/%s\">"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootUserImport\">",
                   T(T_TOTAL), total, PGNAME, T(T_EXPORT), PGNAME);
  // The token field belongs to whichever form is open, so this call has to stay between the form's
  // opening and closing tags.
  cgi->PrintConsoleTokenField();
  cgi->sock_printf("<input type=\"file\" name=\"File1\"><input type=\"checkbox\" name=\"DeleteAccs\" value=\"1\">%s "
                   "<input type=\"image\" name=\"accept\" src=\"%s/images/rootbutok.gif\" alt=\"%s\"></form></td></tr>"
                   "</table>\r\n",
                   T(T_DELACCS), IMGHOST, T(T_IMPORTCSV));
}

// The block is printed hidden and opened by the help link's script; the element ID is the same one
// the bulk editor uses.
void PrintHelp(CGI *cgi) {
  cgi->sock_printf("<div id=\"help_print\" style=\"display:none\">\r\n");
  const ListTextId lines[] = {T_H_ID, T_H_LIST, T_H_ZIP, T_H_IMPORT, T_H_INITP, T_H_INITF, T_H_REMOVE, T_H_CHECK};
  // These lines are escaped because one of them contains a literal <id>, which a browser would
  // otherwise take for a tag and not show.
  for (ListTextId l : lines) {
    cgi->sock_printf("<p>%s</p>\r\n", Esc(T(l)).c_str());
  }
  // These two lines describe the marks that PrintIdCell sets, including the colour #CD5050, so a
  // change there has to be repeated here.
  if (emlconv_flag != 0) {
    cgi->sock_printf("<p>%s</p>\r\n<p>%s</p>\r\n", T(T_H_BOLDCONV), T(T_H_STORAGE));
  } else {
    cgi->sock_printf("<p>%s</p>\r\n<p style=\"color:#CD5050\">%s</p>\r\n", T(T_H_BOLDMID), T(T_H_COLOUR));
  }
  cgi->sock_putstring("<a href=\"javascript:helpclose()\">x</a></div>\r\n");
}

}  // namespace

// Prints the arrows and the page selector. Pages count from 0 in links and option values and from
// 1 in what is shown: on page 2 of 5 the arrows lead to RootPage 1 and 3 and the selector reads 3.
// The base is the query's beginning and is printed unescaped, so the caller must pass it ready for
// a link.
void PrintListPaging(CGI *cgi, const std::string &base, long sort, long listtype, int32_t page, int32_t pages,
                     const char *pages_text) {
  cgi->sock_putstring("<p class=\"paging\">");
  if (page >= 1) {
    cgi->sock_printf("<a href=\"/%s?%s&Sort=%ld&listtype=%ld&RootPage=%d\"><img src=\"%s/images/rootarrowleft.gif\" "
                     "alt=\"&lt;\"></a>",
                     PGNAME, base.c_str(), sort, listtype, page - 1, IMGHOST);
  } else {
    cgi->sock_printf("<img src=\"%s/images/rootarrowleft_off.gif\" alt=\"\">", IMGHOST);
  }
  cgi->sock_printf("<select name=\"none1\" onchange=\"ChangePage(%ld, %ld, this.value)\">", sort, listtype);
  for (int32_t i = 0; i < pages; ++i) {
    cgi->sock_printf("<option value=\"%d\"%s>%d</option>", i, i == page ? " selected" : "", i + 1);
  }
  cgi->sock_putstring("</select>");
  // With no pages the limit is -1, so on page 0 both arrows are the inactive images and the
  // selector is empty.
  if (page < pages - 1) {
    cgi->sock_printf("<a href=\"/%s?%s&Sort=%ld&listtype=%ld&RootPage=%d\"><img src=\"%s/images/rootarrowright.gif\" "
                     "alt=\"&gt;\"></a>",
                     PGNAME, base.c_str(), sort, listtype, page + 1, IMGHOST);
  } else {
    cgi->sock_printf("<img src=\"%s/images/rootarrowright_off.gif\" alt=\"\">", IMGHOST);
  }
  // The caller's text is the format itself: it must hold one %d and must not come from request or
  // account data.
  cgi->sock_printf(pages_text, pages);
  cgi->sock_putstring("</p>\r\n");
}

// Prints one row. The ordinal is the one-based place in the display. A null date leaves out the
// registration column, in full rows and in the filler cells alike, so the caller's heading must
// match that choice.
void PrintAccountRow(CGI *cgi, const USERLIST &r, size_t ordinal, long listtype, std::string (*date)(int32_t t)) {
  // This test decides whether the raw ID may be used in element names, paths and scripts. A name
  // that fails it gets no checkbox, so it cannot be ticked for a bulk job, and is printed from the
  // escaped copy.
  const bool usable = AccountIdAcceptable(r.ID);
  const std::string id = Esc(r.ID, sizeof r.ID);
  if (usable) {
    // data-pairs: the bulk deletion's question counts the virtual addresses of the ticked rows.
    cgi->sock_printf("<tr id=\"trCheck%s\"><td><input type=\"checkbox\" name=\"Check%s\" value=\"1\" "
                     "data-pairs=\"%d\" onclick=\"changebackcolor('%s')\"></td><td>%zu</td>",
                     r.ID, r.ID, PairsOf(cgi, r.ID), r.ID, ordinal);
    PrintActions(cgi, r.ID);
    PrintIdCell(cgi, r, r.ID);
  } else {
    cgi->sock_printf("<tr><td></td><td>%zu</td><td></td><td>%s</td>", ordinal, id.c_str());
  }
  if (listtype == 2) {
    cgi->sock_printf("<td>%s</td><td>%s</td>", Esc(r.Domain, sizeof r.Domain).c_str(), Esc(r.Name, sizeof r.Name).c_str());
    if (date != nullptr) {
      cgi->sock_printf("<td>%s</td>", date(r.RegisterTime).c_str());
    }
    // The sizes are divided by 1024 to suit the Cap(MB) heading, and integer division drops the
    // rest: 10240 shows as 10 and 1535 as 1.
    cgi->sock_printf("<td>%s</td><td>%d</td><td>%d/%d</td><td>%d/%d</td></tr>\r\n", Esc(StateText(r.State)).c_str(),
                     r.BoardGroup, r.MailNum, r.MaxMailNum, r.UseDiskSize / 1024, r.TotalDiskSize / 1024);
  } else {
    // An ID listing still fills up the row, with six empty cells or seven with a date column, so
    // the table keeps its width.
    cgi->sock_putstring(date != nullptr ? "<td></td><td></td><td></td><td></td><td></td><td></td><td></td></tr>\r\n"
                                        : "<td></td><td></td><td></td><td></td><td></td><td></td></tr>\r\n");
  }
}

// A missing Sort means 1 and a missing listtype means 2, so the bare job shows full rows.
long CGI::ProcessRootUserList() {
  const char *s = search("Sort");
  const char *l = search("listtype");
  ShowRootUserList(s != nullptr ? ClampedDecimal(s) : 1, l != nullptr ? ClampedDecimal(l) : 2);
  return 1;
}

// The body starts with a script tag and ends with the page's tail, so the head has to be out
// before it.
void CGI::ShowRootUserList(long sort, long listtype) {
  PrintCommonHTMLHead();
  PrintRootUserListBody(sort, listtype);
}

// One vector carries the listing: AccountScan fills it, SortAccountRows orders it, and then the
// CSV, the table and the mailing list are made from it. A listtype below 1 gives the count only, 1
// gives IDs, and any higher value is treated as 2.
void CGI::PrintRootUserListBody(long sort, long listtype) {
  const int32_t target = ATOI(search("searchtarget"));
  // Without a target the posted search text is ignored.
  const AccountSearch s = MakeAccountSearch(target, target >= 1 ? search("searchstr") : nullptr);
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n%s", IMGHOST,
              ConsoleHeading(this).c_str());
  sock_writeflush();  // the browser starts on the page while the accounts are read
  // Starts from the stored maximum, which AccountScan receives by pointer. The result goes back to
  // the file only after a full listing without a search.
  int32_t maxgroup = ReadBoardGroupMax();
  std::vector<USERLIST> rows;
  int32_t total = 0;
  // The count needs no scan; the rows stay empty and the table and both result files are passed
  // over.
  if (listtype < 1) {
    total = GetAccQty();
  } else {
    AccountScan(listtype == 1 ? 1 : 2, s, LoadAccountListRow, this, StateText, &rows, &maxgroup);
    if (listtype == 2 && !s.active) {
      (void)WriteBoardGroupMax(maxgroup);
    }
    SortAccountRows(&rows, static_cast<int32_t>(sort), listtype == 1 ? 1 : 2);
    total = static_cast<int32_t>(rows.size());
  }
  PrintTotalRow(this, total);
  PrintSearchForm(this, s, target);
  // The vector keeps its sorted order; the remainder is applied later, by DisplayRow for the table
  // and by SearchCsv for the file.
  const int32_t r = SortRemainder(static_cast<int32_t>(sort));
  const int32_t pages = PageCount(total, PERPAGE);
  // Only negative pages are corrected. A number past the last page matches no row in the loop
  // below, which leaves the table with its heading alone.
  int32_t page = ATOI(search("RootPage"));
  if (page < 0) {
    page = 0;
  }
  // The paging links carry no search text, so following one would lose the search. The hits are
  // therefore all printed on one page.
  if (!s.active) {
    PrintListPaging(this, "Job=RootUserList", sort, listtype, page, pages, T(T_PAGES));
  }
  if (listtype >= 1) {
    (void)WriteSearchCsv(SearchCsv(rows, r, SPECLANGUAGE != 0, StateText));
    // Unless changed in the browser, the form's job is the bulk editor, which answers without OK
    // by showing its settings and carrying on the ticked Check fields. The target window keeps
    // this list open meanwhile.
    sock_printf("<form name=\"Form51\" method=\"post\" action=\"/%s\" target=\"workwin\">\r\n"
                "<input type=\"hidden\" name=\"Job\" value=\"RootUserListEdit\">\r\n",
                PGNAME);
    PrintConsoleTokenField();
    sock_putstring("<table class=\"console\">\r\n");
    PrintHeaderRow(this, listtype == 1 ? 1 : 2, r);
    // A PERPAGE of zero or less would make the division below fail or misplace rows, so it becomes
    // one row a page.
    const int32_t perpage = PERPAGE > 0 ? PERPAGE : 1;
    (void)ReadHostData();  // the rows' pair counts
    for (size_t i = 0; i < rows.size(); ++i) {
      // With 20 rows a page, page 1 takes i from 20 to 39, numbered 21 to 40. The number follows
      // the place on screen, while DisplayRow picks the entry to show there.
      if (s.active || static_cast<int64_t>(i) / perpage == page) {
        PrintAccountRow(this, rows[DisplayRow(i, rows.size(), r)], i + 1, listtype == 1 ? 1 : 2, nullptr);
      }
    }
    // Must come after the last row: each usable row asks for its pair count twice, for the
    // checkbox and for the delete link.
    ReleaseHostData();
    sock_putstring("</table>\r\n</form>\r\n");
    (void)WriteRootUserList(rootsession.DOMAINNAME, RootUserListText(rows, rootsession.EMAILID, rootsession.DOMAINNAME));
    // The link addresses the list written just before it, so that write has to come first. The
    // list is made from all rows of this listing, not only those of the page shown.
    sock_printf("<p><a href=\"/%s?Job=RootWriteMail&recvmaillist=rootuserlist@%s\">%s</a> "
                "<a href=\"javascript:helpview()\">%s</a></p>\r\n",
                PGNAME, Esc(rootsession.DOMAINNAME).c_str(), T(T_MAILALL), T(T_HELP));
  }
  PrintHelp(this);
  PrintCommonHTMLTail();
}
