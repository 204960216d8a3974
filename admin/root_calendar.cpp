// The site calendar of the console: Job RootCalendar (the month with the site memos and special
// days, the bulk clears and the copy of last year's special days) and Job RootCalendarMemo (the
// popup that writes or deletes one date's site memo and special day). The files, the month grid
// and the date rule are the user calendar's (groups/calendar_files.h, month_grid.h): a date that
// is not a checked one shows today and changes nothing. Changes come by POST with the console's
// form field (admin/root_dispatch.cpp); every text printed is escaped. Nothing is logged.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calendar_files.h"
#include "calendar_html.h"
#include "calendar_pages.h"
#include "cgi.h"
#include "config.h"
#include "group_pages.h"
#include "httpserver.h"
#include "language_pack.h"
#include "process.h"
#include "sockets.h"
#include "text_utils.h"

namespace {

// Builds two console pages, each written as one string: a month grid with its clear and copy
// links, and a popup that edits one date's memo and special day. A request's date is resolved
// first, then its work changes the calendar files, and only then is the page built from those
// files, so the page shows the result. The links call functions of the page script, which works
// with the hidden forms; the forms that change something carry the console token. Texts of the
// language pack are picked by number, and runs of consecutive numbers are reached by adding an
// index, so those runs must stay unbroken.
constexpr int32_t kLpsTitle = 874;
constexpr int32_t kLpsRefresh = 875;
constexpr int32_t kLpsToday = 821;
constexpr int32_t kLpsMemo = 822;
constexpr int32_t kLpsCopy = 876;
constexpr int32_t kLpsCleanMemos = 877;
constexpr int32_t kLpsCleanSpecial = 878;
// ClearQuestion and CleanLinks add 0 to 3 to this number, giving 879 to 882 for the first four
// ranges. The fifth range lies outside the run and uses kLpsAll.
constexpr int32_t kLpsThisDay = 879;  // then month, year, last year
constexpr int32_t kLpsAll = 829;
constexpr int32_t kLpsHelpFirst = 883;  // six lines
constexpr int32_t kLpsMemoHead = 889;
constexpr int32_t kLpsSpecialDay = 890;
constexpr int32_t kLpsHoliday = 891;
constexpr int32_t kLpsSave = 841;
constexpr int32_t kLpsDelete = 842;
constexpr int32_t kLpsOpenMemo = 832;
constexpr int32_t kLpsSelectDay = 833;
constexpr int32_t kLpsAskSiteMemo = 426;
constexpr int32_t kLpsAskSpecialDay = 427;
constexpr int32_t kLpsSiteMemoSaved = 555;  // then deleted, and the special day's two
constexpr int32_t kLpsSiteMemoDeleted = 315;
constexpr int32_t kLpsSpecialDaySaved = 316;
constexpr int32_t kLpsSpecialDayDeleted = 317;
constexpr int32_t kLpsFilesDeleted = 456;

// The format must take exactly one int. The widest plain int, -2147483648, needs 12 bytes with its
// end, so the date formats used here fit the 16 bytes.
std::string Num(const char *format, int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<int>(v));
  return text;
}

void Put(CGI *cgi, const std::string &text) { cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size())); }

std::string Program() { return std::string("/") + PGNAME; }

std::string DateText(const CalendarDate &d) {
  return Num("%04d", d.year) + "." + Num("%02d", d.mon) + "." + Num("%02d", d.mday);
}

// Cuts first and escapes afterwards, so the cut cannot fall inside an escape sequence and the
// markup does not count towards the length. The buffer is eight bytes larger than the cut.
std::string Short(const std::string &line, int32_t cut) {
  std::vector<char> out(static_cast<size_t>(cut) + 8);
  (void)MakeShortString(line.c_str(), cut, out.data());
  return GroupHtml(out.data());
}

std::string TokenField(const CGI *cgi) {
  return "<input type='hidden' name='CSRF' value='" + GroupHtml(cgi->consoletoken) + "'>";
}

// The whole address is escaped, including the & signs between its fields, so the result goes into
// an href as it is and must not be escaped again.
std::string DateLink(const CalendarDate &d) {
  return GroupHtml(Program() + "?Job=RootCalendar&year=" + std::to_string(d.year) + "&mon=" + std::to_string(d.mon) +
                   "&mday=" + std::to_string(d.mday));
}

// A link that calls a page script function with the action and the date ("%d").
std::string ActionLink(const char *fn, const char *action, const CalendarDate &d, const std::string &label) {
  // The action doubles as the element's id, so an action may appear only once on a page. The date
  // goes to the script without leading zeros, and return false keeps the browser from following
  // the empty javascript: address.
  return std::string("<a class='calaction' id='") + action + "' href='javascript:' onclick=\"" + fn + "('" + action +
         "','" + std::to_string(d.year) + "','" + std::to_string(d.mon) + "','" + std::to_string(d.mday) +
         "');return false;\">" + GroupHtml(label) + "</a>";
}

// The question before a clear, in the page's language: how many files of which range go.
std::string ClearQuestion(int32_t i, const CalendarDate &d, bool special) {
  // The order is shared with the action arrays in HeadLine and with the labels: index 1 is the
  // month here, ClearMon there and text 880. Changing one list alone would make a link ask about
  // one range and clear another.
  static const CalendarClear kRanges[5] = {CALCLEAR_MDAY, CALCLEAR_MON, CALCLEAR_YEAR, CALCLEAR_LASTYEAR,
                                           CALCLEAR_ALL};
  // The files are counted while the page is built, so the question gives the number at that
  // moment. The page asks this for five ranges of memos and five of special days on each view.
  const long n = CountSiteCalendar(kRanges[i], d, special ? 1 : 0);
  return FillLpsText(LPS(special ? 286 : 285), LPS(i < 4 ? kLpsThisDay + i : kLpsAll), &n, 1);
}

// Turns five plain action links into links that ask first, by rewriting the start of their onclick
// attribute.
std::string CleanLinks(const char *fn, const char *const actions[5], const CalendarDate &d, bool special) {
  std::string out;
  for (int32_t i = 0; i < 5; ++i) {
    std::string link = ActionLink(fn, actions[i], d, LPS(i < 4 ? kLpsThisDay + i : kLpsAll));
    const size_t click = link.find(" onclick=\"");
    // The 10 characters replaced are the space, onclick= and the opening quote, so the script call
    // behind them stays and becomes the body of the if. Only that call depends on the answer; the
    // return false after it runs also when the user declines. The question sits in its own
    // attribute because there HTML escaping is enough, whatever quotes the text holds.
    link.replace(click, 10, " data-ask=\"" + GroupHtml(ClearQuestion(i, d, special)) +
                                "\" onclick=\"if(confirm(this.getAttribute('data-ask')))");
    out += std::string(i > 0 ? " | " : "") + link;
  }
  return out;
}

std::string HeadLine(const CalendarDate &sel, const CalendarDate &today) {
  static const char *const kMemoActions[5] = {"ClearMday", "ClearMon", "ClearYear", "ClearLastYear", "ClearAll"};
  static const char *const kSpecialActions[5] = {"ClearSpecialMday", "ClearSpecialMon", "ClearSpecialYear",
                                                 "ClearSpecialLastYear", "ClearSpecialAll"};
  // The weekday is worked out from the selected date, since the memo link hands it to the popup
  // together with the year, month and day.
  const std::string wday = CalendarWeekdayName(CalendarWeekday(sel.year, sel.mon, sel.mday));
  std::string out = std::string("<div class='calhead'><img src='") + IMGHOST + "/images/rooticon17.gif' alt=''> <b>" +
                    GroupHtml(LPS(kLpsTitle)) + "</b> [<a id='calrefresh' href='" + DateLink(sel) + "'>" +
                    GroupHtml(LPS(kLpsRefresh)) + "</a> | <a id='caltoday' href='" + DateLink(today) + "'>" +
                    GroupHtml(LPS(kLpsToday)) + "</a>] [<a id='calmemo' href='javascript:' onclick=\"ShowCalMemo('" +
                    Num("%04d", sel.year) + "','" + Num("%02d", sel.mon) + "','" + Num("%02d", sel.mday) + "','" +
                    GroupJs(wday) + "');return false;\">" + GroupHtml(LPS(kLpsMemo)) + "</a> | " +
                    ActionLink("CopyCalSpecialDay", "CopySpecialLastYear", sel, LPS(kLpsCopy)) + "]<br>";
  out += GroupHtml(LPS(kLpsCleanMemos)) + ": " + CleanLinks("ClearCalMemo", kMemoActions, sel, false) + "<br>";
  out += GroupHtml(LPS(kLpsCleanSpecial)) + ": " + CleanLinks("ClearCalSpecialDay", kSpecialActions, sel, true) + "</div>\r\n";
  return out;
}

// col is the cell's column in the grid and also the weekday number, used for both the weekday's
// name and the colour of the day.
std::string DayCell(const CalendarDate &d, int32_t col, bool selected) {
  std::string lines;
  // At most a glimpse of the memo is shown: three lines are asked for, each then cut to 24. The
  // popup reads the same file with far wider limits.
  for (const std::string &l : ReadCalendarLines(SiteMemoPath(d), 3, 255)) {
    lines += Short(l, 24) + "<br>";
  }
  const SpecialDay sp = ReadSpecialDay(d);
  // A special day without a name adds no line, but its holiday mark still reaches the colour of
  // the day number below.
  if (sp.present && !sp.name.empty()) {
    lines += std::string("<font color='") + (sp.holiday ? "#EB5A5A" : "#606060") + "'>" + Short(sp.name, 20) +
             "</font><br>";
  }
  const std::string args = "'" + Num("%04d", d.year) + "','" + Num("%02d", d.mon) + "','" + Num("%02d", d.mday) + "'";
  std::string cell = "<td id='d" + std::to_string(d.mday) + "' valign='top' style='cursor:pointer'";
  // A click works in two steps: on another day it selects that day, and on the day already
  // selected it opens the memo popup.
  if (selected) {
    cell += " bgcolor='#C0C0C0' title='" + GroupHtml(LPS(kLpsOpenMemo)) + "' onclick=\"ShowCalMemo(" + args + ",'" +
            GroupJs(CalendarWeekdayName(col)) + "');\"";
  } else {
    cell += " title='" + GroupHtml(LPS(kLpsSelectDay)) + "' onclick=\"SelectCalDay(" + args + ");\"";
  }
  return cell + ">" + lines + "<b><font color='" + CalendarDayColour(col, sp.holiday) + "'>" +
         std::to_string(d.mday) + "</font></b></td>";
}

// Each day of the month reads its own memo and special day files through DayCell, so one view
// reads files for up to 31 days.
std::string Grid(const CalendarDate &sel) {
  MonthGrid grid{};
  BuildMonthGrid(sel.year, sel.mon, &grid);
  std::string out = "<table class='calgrid' id='calgrid' border='1' cellspacing='0' cellpadding='3' width='100%'>" +
                    CalendarWeekdayHeader();
  for (int32_t r = 0; r < MONTH_GRID_ROWS; ++r) {
    out += "<tr height='70'>";
    for (int32_t c = 0; c < MONTH_GRID_COLS; ++c) {
      const int32_t day = grid.day[r][c];
      // A zero in the grid is a place before the first or after the last day of the month. It
      // still needs a cell, or the days behind it would slide under the wrong weekday.
      out += day == 0 ? "<td width='14%'>&nbsp;</td>" : DayCell(CalendarDate{sel.year, sel.mon, day}, c, day == sel.mday);
    }
    out += "</tr>\r\n";
  }
  return out + "</table>\r\n";
}

// The hidden forms the console's calendar script fills: views (GET) and actions (POST with the
// console's form field).
std::string HiddenForms(const CGI *cgi) {
  std::string out = "<form name='form_cal_root_go' id='form_cal_root_go' method='get' action='" +
                    GroupHtml(Program()) + "'>";
  for (const char *f : {"Job", "year", "mon", "mday", "wday"}) {
    out += std::string("<input type='hidden' name='") + f + "' value=''>";
  }
  out += "</form>\r\n<form name='form_cal_root_work' id='form_cal_root_work' method='post' action='" +
         GroupHtml(Program()) + "'><input type='hidden' name='Job' value='RootCalendar'>";
  // The fields start empty and are filled by the script. An empty work counts as no work in
  // ProcessRootCalendar, so the form changes nothing until an action is put in.
  for (const char *f : {"work", "year", "mon", "mday"}) {
    out += std::string("<input type='hidden' name='") + f + "' value=''>";
  }
  return out + TokenField(cgi) + "</form>\r\n";
}

// Runs one action of the month page on date d. A negative from_request stops every change, while
// zero lets the action run on the date that d holds.
void RunAction(CGI *cgi, const char *work, int32_t from_request, const CalendarDate &d) {
  if (work == nullptr || from_request < 0) {
    return;
  }
  if (strcasecmp(work, "copyspeciallastyear") == 0) {
    (void)CopySpecialDaysFromLastYear(d.year);
    return;
  }
  // Both kinds of clear share one parser. ClearSpecialMon loses its first 12 characters and
  // becomes clearMon, which is looked up like the memo action ClearMon; the special flag alone
  // then tells which files are meant.
  const bool special = strncasecmp(work, "clearspecial", 12) == 0;
  const std::string memo = special ? std::string("clear") + (work + 12) : std::string(work);
  const CalendarClear action = CalendarClearAction(memo.c_str());
  // The answer carries the number of files that the clear reports, which can differ from the
  // number in the question if files changed in between.
  cgi->SetCountAnswer(kLpsFilesDeleted, ClearSiteCalendar(action, d, special ? 1 : 0));
}

// The values index kAnswers in RunMemoWork, so a new work needs its answer at the same position
// there.
enum RootMemoWork { ROOTMEMO_NONE, ROOTMEMO_REGISTER, ROOTMEMO_DELETE, ROOTMEMO_SPECIAL, ROOTMEMO_DELETE_SPECIAL };

// Compares whole names without regard to case, so RegisterSpecial is not taken for Register. A
// missing or unknown work gives ROOTMEMO_NONE, which only shows the popup.
RootMemoWork MemoWorkOf(const char *work) {
  static const struct {
    const char *name;
    RootMemoWork w;
  } kWorks[] = {{"register", ROOTMEMO_REGISTER},
                {"delete", ROOTMEMO_DELETE},
                {"registerspecial", ROOTMEMO_SPECIAL},
                {"deletespecial", ROOTMEMO_DELETE_SPECIAL}};
  for (const auto &k : kWorks) {
    if (work != nullptr && strcasecmp(work, k.name) == 0) {
      return k.w;
    }
  }
  return ROOTMEMO_NONE;
}

// Does the work and leaves the line that answers it (what was saved or deleted, or that nothing was).
void RunMemoWork(CGI *cgi, RootMemoWork work, const CalendarDate &d) {
  bool done = true;
  switch (work) {
    case ROOTMEMO_REGISTER: {
      const char *memo = cgi->search("memo");
      done = WriteCalendarFile(SiteMemoPath(d), memo, memo != nullptr ? std::strlen(memo) : 0) != 0;
      break;
    }
    case ROOTMEMO_DELETE:
      done = RemoveCalendarFile(SiteMemoPath(d)) != 0;
      break;
    case ROOTMEMO_SPECIAL:
      // A browser sends a checkbox only when it is ticked, so the mere presence of Vacation means
      // a holiday and its value is not looked at.
      done = WriteSpecialDay(d, cgi->search("Vacation") != nullptr, cgi->search("SpecialDay")) != 0;
      break;
    case ROOTMEMO_DELETE_SPECIAL:
      done = RemoveCalendarFile(SpecialDayPath(d)) != 0;
      break;
    case ROOTMEMO_NONE:
      return;
  }
  // Indexed by the enum: ROOTMEMO_DELETE is 2 and gives text 315. The zero at the front only fills
  // the place of ROOTMEMO_NONE, which has returned above.
  static const int32_t kAnswers[] = {0, kLpsSiteMemoSaved, kLpsSiteMemoDeleted, kLpsSpecialDaySaved,
                                     kLpsSpecialDayDeleted};
  cgi->SetSaveAnswer(done ? kAnswers[work] : kLpsNotSaved, DateText(d));
}

// ask: the pack's question before the delete, naming the date.
std::string Buttons(const char *save, const char *del, int32_t ask, const std::string &date) {
  return std::string("<a id='") + save + "' href='javascript:' onclick='" + save + "();return false;'>" +
         GroupHtml(LPS(kLpsSave)) + "</a> <a id='" + del + "' href='javascript:'" +
         AskQuestion(FillLpsText(LPS(ask), date.c_str(), nullptr, 0)) + " onclick='" + del + "();return false;'>" +
         GroupHtml(LPS(kLpsDelete)) + "</a>";
}

// Both popup forms carry the same date and weekday, so the answer to either one comes back to the
// same day with the same heading.
std::string DateFields(const CalendarDate &d, const std::string &wday) {
  return "<input type='hidden' name='year' value='" + Num("%04d", d.year) + "'><input type='hidden' name='mon' value='" +
         Num("%02d", d.mon) + "'><input type='hidden' name='mday' value='" + Num("%02d", d.mday) +
         "'><input type='hidden' name='wday' value='" + GroupHtml(wday) + "'>";
}

void ShowPopup(CGI *cgi, const CalendarDate &d, const char *wday) {
  const std::string w = wday != nullptr ? wday : CalendarWeekdayName(CalendarWeekday(d.year, d.mon, d.mday));
  std::string heading = LPS(kLpsMemoHead);
  // Each part replaces the first %s still left, so the pack's text must hold them in the order
  // year, month, day, weekday. Parts without a place are dropped. The weekday may come from the
  // request and goes in last, so a %s inside it is not filled; the heading is escaped as a whole
  // afterwards.
  for (const std::string &part : {Num("%04d", d.year), Num("%02d", d.mon), Num("%02d", d.mday), w}) {
    const size_t at = heading.find("%s");
    if (at != std::string::npos) {
      heading.replace(at, 2, part);
    }
  }
  std::string area;
  // The text is read with wide limits because it is edited and saved back to the same path: a line
  // left out here would be missing from the next save.
  for (const std::string &l : ReadCalendarLines(SiteMemoPath(d), 100000, 1023)) {
    area += GroupHtml(l) + "\r\n";
  }
  const SpecialDay sp = ReadSpecialDay(d);
  std::string out = std::string("<script type='text/javascript' src='") + IMGHOST +
                    "/images/rootcalendar.js'></script>\r\n<div class='calmemo'><img src='" + IMGHOST +
                    "/images/roottitlecalmemo.gif' alt=''>\r\n";
  out += "<form name='form_cal_memo_root' id='form_cal_memo_root' method='post' action='" + GroupHtml(Program()) +
         "'><input type='hidden' name='Job' value='RootCalendarMemo'><input type='hidden' name='work' value='Register'>" +
         DateFields(d, w) + TokenField(cgi) + "<h3 id='memohead'>" + GroupHtml(heading) +
         "</h3><textarea name='Memo' id='Memo' cols='73' rows='8'>" + area + "</textarea><br>" +
         Buttons("RegisterCalMemo", "DeleteCalMemo", kLpsAskSiteMemo, DateText(d)) + "</form>\r\n";
  out += "<form name='form_cal_special_root' id='form_cal_special_root' method='post' action='" +
         GroupHtml(Program()) + "'><input type='hidden' name='Job' value='RootCalendarMemo'>"
         "<input type='hidden' name='work' value='RegisterSpecial'>" + DateFields(d, w) + TokenField(cgi) +
         GroupHtml(LPS(kLpsSpecialDay)) + " <input type='text' name='SpecialDay' id='SpecialDay' size='16' maxlength='16' "
         "value='" + GroupHtml(sp.name) + "'> <label><input type='checkbox' name='Vacation' id='Vacation'" +
         (sp.holiday ? " checked" : "") + "> " + GroupHtml(LPS(kLpsHoliday)) + "</label><br>" +
         Buttons("RegisterCalSpecialDay", "DeleteCalSpecialDay", kLpsAskSpecialDay, DateText(d)) + "</form></div>\r\n";
  Put(cgi, out);
}

}  // namespace

long CGI::ProcessRootCalendar() {
  CalendarDate d{};
  const int32_t given = SelectedCalendarDate(this, &d);
  const char *work = search("work");
  // A request without work, or with an empty one, is a plain view. Otherwise the action runs
  // before the page is built, so the grid and the counts in the questions already reflect it.
  if (work != nullptr && work[0] != '\0') {
    RunAction(this, work, given, d);
  }
  ShowRootCalendar(d);
  return 1;
}

void CGI::ShowRootCalendar(const CalendarDate &sel) {
  // With cmd_flag set nothing is printed, but an action of the request has already run in
  // ProcessRootCalendar. The popup differs: there the same test comes before the work.
  if (cmd_flag != 0) {
    return;
  }
  const CalendarDate today = CalendarToday(gtime);
  PrintCommonHTMLHead();
  std::string out = std::string("<script type='text/javascript' src='") + IMGHOST +
                    "/images/rootcalendar.js'></script>\r\n<div id='rootcalendar'>\r\n";
  out += "<form name='form_cal_root' id='form_cal_root' method='get' action='" + GroupHtml(Program()) +
         "'><input type='hidden' name='Job' value='RootCalendar'>" + HeadLine(sel, today);
  out += "<table class='calnav'><tr>" + CalendarNavigation(sel, today, Program() + "?Job=RootCalendar") +
         "</tr></table></form>\r\n";
  // The hidden forms follow the closing tag of form_cal_root, since HTML does not allow a form
  // inside another.
  out += HiddenForms(this) + Grid(sel);
  out += "<p><a id='calhelp' href='javascript:' onclick='helpview();return false;'>[?]</a></p>"
         "<div id='help_print' style='display:none'><ul>";
  for (int32_t i = 0; i < 6; ++i) {
    out += "<li>" + GroupHtml(LPS(kLpsHelpFirst + i)) + "</li>";
  }
  out += "</ul><a href='javascript:' onclick='helpclose();return false;'>[x]</a></div></div>\r\n";
  Put(this, out);
  PrintCommonHTMLTail();
}

long CGI::ProcessRootCalendarMemo() {
  CalendarDate d{};
  const int32_t given = SelectedCalendarDate(this, &d);
  ShowRootCalendarMemo(d, given, search("wday"));
  return 1;
}

void CGI::ShowRootCalendarMemo(const CalendarDate &d, int32_t from_request, const char *wday) {
  if (cmd_flag != 0) {
    return;
  }
  const RootMemoWork work = MemoWorkOf(search("work"));
  // Only a from_request of exactly 1 lets the work run. Any other value shows the popup for the
  // date in d without touching its files.
  if (work != ROOTMEMO_NONE && from_request == 1) {
    RunMemoWork(this, work, d);
  }
  // The popup stays with the work's answer on top, and the month page behind it shows the change.
  PrintCommonHTMLHead();
  // The request's weekday belongs to the request's date. When that date was not used, null makes
  // ShowPopup work out the weekday of the date shown.
  ShowPopup(this, d, from_request == 1 ? wday : nullptr);
  // Sent after any known work, whether or not it succeeded. The script first checks that the
  // opening window still exists and has the function, as the popup can outlive it.
  if (work != ROOTMEMO_NONE) {
    sock_putstring("<SCRIPT LANGUAGE='JavaScript'>\r\nif (window.opener && !window.opener.closed && "
                   "window.opener.ChangeCalendar) { opener.ChangeCalendar(); }\r\n</SCRIPT>\r\n");
  }
  PrintCommonHTMLTail();
}
