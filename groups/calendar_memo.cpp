// The day memo popup of the user's calendar (Job UserCalendarMemo): the site memo of one date to
// read, the account's own memo and its board group's memo to save or delete. After a save or a
// delete the popup makes the month page reload and closes. A date that is not a checked date
// changes nothing (the popup then shows today); a file that cannot be written is passed over.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calendar_files.h"
#include "calendar_html.h"
#include "calendar_pages.h"
#include "cgi.h"
#include "group_pages.h"
#include "httpserver.h"
#include "language_pack.h"

namespace {

constexpr int32_t kLpsHeading = 837;
constexpr int32_t kLpsGeneral = 838;
constexpr int32_t kLpsCommon = 839;
constexpr int32_t kLpsPrivate = 840;
constexpr int32_t kLpsSave = 841;
constexpr int32_t kLpsDelete = 842;
constexpr int32_t kLpsCalendarTitle = 843;
constexpr int32_t kLpsAskMemos = 809;
constexpr int32_t kLpsAskGroupMemo = 403;

constexpr size_t kPopupLine = 1023;
constexpr size_t kPopupLines = 100000;

enum MemoWork { MEMO_NONE, MEMO_REGISTER, MEMO_DELETE, MEMO_COMMON_REGISTER, MEMO_COMMON_DELETE };

MemoWork WorkOf(const char *work) {
  static const struct {
    const char *name;
    MemoWork w;
  } kWorks[] = {{"register", MEMO_REGISTER},
                {"delete", MEMO_DELETE},
                {"commonregister", MEMO_COMMON_REGISTER},
                {"commondelete", MEMO_COMMON_DELETE}};
  for (const auto &k : kWorks) {
    if (work != nullptr && strcasecmp(work, k.name) == 0) {
      return k.w;
    }
  }
  return MEMO_NONE;
}

std::string Num(const char *format, int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<int>(v));
  return text;
}

void Put(CGI *cgi, const std::string &text) { cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size())); }

void RunWork(CGI *cgi, MemoWork work, const CalendarDate &d) {
  const std::string personal = PersonalMemoPath(cgi->ID, d);
  const std::string group = GroupMemoPath(cgi->session != nullptr ? cgi->session->BoardGroup : 0, d);
  const char *text = work == MEMO_REGISTER ? cgi->search("memo") : cgi->search("commonmemo");
  switch (work) {
    case MEMO_REGISTER:
    case MEMO_COMMON_REGISTER:
      // A folder that is not there (no login yet made it) is passed over, as the page says nothing.
      (void)WriteCalendarFile(work == MEMO_REGISTER ? personal : group, text, text != nullptr ? std::strlen(text) : 0);
      break;
    case MEMO_DELETE:
      RemoveCalendarFile(personal);
      break;
    case MEMO_COMMON_DELETE:
      RemoveCalendarFile(group);
      break;
    case MEMO_NONE:
      break;
  }
}

// A site-memo line: a link when it is an http:// address, else text.
std::string SiteLine(const std::string &line) {
  const std::string h = GroupHtml(line);
  if (line.size() >= 8 && strncasecmp(line.c_str(), "http://", 7) == 0) {
    return "<a href='" + h + "' target='_blank' rel='noopener noreferrer'><font color='yellow'><u>" + h +
           "</u></font></a><br>";
  }
  return h + "<br>";
}

std::string AreaText(const std::string &path) {
  std::string out;
  for (const std::string &l : ReadCalendarLines(path, kPopupLines, kPopupLine)) {
    out += GroupHtml(l) + "\r\n";
  }
  return out;
}

// ask: the question the delete link asks first (its attributes), or empty.
std::string Buttons(const char *save, const char *del, const std::string &ask = std::string()) {
  const std::string s = GroupHtml(LPS(kLpsSave));
  const std::string d = GroupHtml(LPS(kLpsDelete));
  return std::string("<br><a id='") + save + "' href='javascript:' onclick='" + save +
         "();return false;'><img src='/images/midbutsubmit.gif' border=0 alt='" + s + "' title='" + s +
         "'></a> <a id='" + del + "' href='javascript:'" + ask + " onclick='" + del +
         "();return false;'><img src='/images/midbutdelete.gif' border=0 alt='" + d + "' title='" + d + "'></a>";
}

// The question before a memo of a day is deleted (the pack's count of one and the date); none when
// there is no memo to lose.
std::string MemoQuestion(const std::string &path, const std::string &date, int32_t text = kLpsAskMemos) {
  if (ReadCalendarLines(path, 1, kPopupLine).empty()) {
    return "";
  }
  const long one = 1;
  return AskQuestion(FillLpsText(LPS(text), date.c_str(), &one, 1));
}

void ShowPopup(CGI *cgi, const CalendarDate &d, const char *wday) {
  const std::string y = Num("%04d", d.year);
  const std::string m = Num("%02d", d.mon);
  const std::string dd = Num("%02d", d.mday);
  const std::string w = wday != nullptr ? wday : CalendarWeekdayName(CalendarWeekday(d.year, d.mon, d.mday));
  std::string heading = LPS(kLpsHeading);
  for (const std::string *part : {&y, &m, &dd, &w}) {
    const size_t at = heading.find("%s");
    if (at != std::string::npos) {
      heading.replace(at, 2, *part);
    }
  }
  cgi->sock_printf("<html lang='%s'><head>\r\n", GroupHtml(LPS(531)).c_str());
  PrintPageScript(cgi);
  std::string out = "<title>" + GroupHtml(LPS(kLpsCalendarTitle)) + "</title></head><body class='calmemo'>\r\n";
  out += "<h3 id='memohead'>" + GroupHtml(heading) + "</h3>\r\n";
  out += "<div id='generalmemo'><b>" + GroupHtml(LPS(kLpsGeneral)) + "</b><br>";
  for (const std::string &l : ReadCalendarLines(SiteMemoPath(d), kPopupLines, kPopupLine)) {
    out += SiteLine(l);
  }
  out += "</div>\r\n";
  out += "<form name='form_cal_memo' id='form_cal_memo' method='post' action='" + GroupHtml(GroupPageBase(cgi)) + "'>";
  out += "<input type='hidden' name='ID' value='" + GroupHtml(cgi->ID) + "'>";
  out += "<input type='hidden' name='Job' value='UserCalendarMemo'><input type='hidden' name='work' value=''>";
  out += "<input type='hidden' name='year' value='" + y + "'><input type='hidden' name='mon' value='" + m +
         "'><input type='hidden' name='mday' value='" + dd + "'>";
  out += "<input type='hidden' name='wday' value='" + GroupHtml(w) + "'>" + GroupFormKeyField(cgi);
  const std::string date = y + "." + m + "." + dd;
  const std::string group = GroupMemoPath(cgi->session != nullptr ? cgi->session->BoardGroup : 0, d);
  const std::string own = PersonalMemoPath(cgi->ID, d);
  out += "<table><tr valign='top'><td><b>" + GroupHtml(LPS(kLpsCommon)) +
         "</b><br><textarea name='CommonMemo' id='CommonMemo' cols='56' rows='10'>" + AreaText(group) + "</textarea>" +
         Buttons("RegisterCalCommonMemo", "DeleteCalCommonMemo", MemoQuestion(group, date, kLpsAskGroupMemo)) +
         "</td>";
  out += "<td><b>" + GroupHtml(LPS(kLpsPrivate)) + "</b><br><textarea name='Memo' id='Memo' cols='56' rows='10'>" +
         AreaText(own) + "</textarea>" + Buttons("RegisterCalMemo", "DeleteCalMemo", MemoQuestion(own, date)) +
         "</td></tr></table></form>\r\n";
  out += "</body>\r\n</html>\r\n";
  Put(cgi, out);
}

}  // namespace

long CGI::ProcessCalendarMemo() {
  CalendarDate d{};
  const int32_t given = SelectedCalendarDate(this, &d);
  SendNoReferrer(this);
  ShowCalendarMemo(d, given, search("wday"));
  return 1;
}

void CGI::ShowCalendarMemo(const CalendarDate &d, int32_t from_request, const char *wday) {
  PrintMidHTMLHead(LPS(kLpsCalendarTitle));
  const MemoWork work = WorkOf(search("work"));
  if (work == MEMO_NONE) {
    ShowPopup(this, d, from_request == 1 ? wday : nullptr);
    return;
  }
  if (from_request == 1) {
    RunWork(this, work, d);
  }
  // The month page that opened the popup reloads; a popup opened without it just closes.
  sock_putstring("<SCRIPT LANGUAGE='JavaScript'>\r\nif (window.opener && !window.opener.closed && "
                 "window.opener.ChangeCalendar) { opener.ChangeCalendar(); }\r\nself.close();</SCRIPT>\r\n");
  sock_putstring("</td></tr>\r\n</table>\r\n</td></tr>\r\n</table>\r\n");
  PrintMidHTMLTail();
}
