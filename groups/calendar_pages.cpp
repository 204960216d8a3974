// The month and year pages of the user's calendar (see calendar_pages.h).
#include "calendar_pages.h"

#include <cstdio>
#include <string>
#include <vector>

#include "calendar_files.h"
#include "calendar_html.h"
#include "cgi.h"
#include "config.h"
#include "group_pages.h"
#include "language_pack.h"
#include "text_utils.h"

namespace {

constexpr int32_t kLpsChangeMode = 820;
constexpr int32_t kLpsToday = 821;
constexpr int32_t kLpsMemo = 822;
constexpr int32_t kLpsReserveMail = 823;
constexpr int32_t kLpsDeleteMemo = 824;
// PrintMonthButtons adds 0 to 4 to this number, so 825 to 829 must stay in the order of its
// kActions table.
constexpr int32_t kLpsClearDay = 825;  // then month, year, last year, all
constexpr int32_t kLpsCalendarMonth = 830;
constexpr int32_t kLpsCalendarYear = 831;
constexpr int32_t kLpsTitleOpenMemo = 832;
constexpr int32_t kLpsTitleSelectDay = 833;
constexpr int32_t kLpsTitleOpenMonth = 834;
constexpr int32_t kLpsTitleSelectMonth = 835;
constexpr int32_t kLpsMonthHead = 836;
constexpr int32_t kLpsCalendarTitle = 843;
constexpr int32_t kLpsClearQuestion = 809;
constexpr int32_t kLpsMemosDeleted = 553;

// The longest memo line and the longest special-day name a month cell shows, as the cut Short
// passes to MakeShortString.
constexpr size_t kMemoCut = 24;
constexpr size_t kSpecialCut = 20;

// The format must take exactly one int: Num("%02d", 3) gives "03". An int32_t has at most eleven
// characters with its sign, so the 16 bytes hold any value in the formats used here.
std::string Num(const char *format, int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<int>(v));
  return text;
}

// Puts v in place of the first "%d" by search and replace. The pack text never serves as a printf
// format, so other percent signs in it stay plain text, and a text without "%d" comes back
// unchanged.
std::string Formatted(int32_t lps, int32_t v) {
  std::string text = LPS(lps);
  const size_t at = text.find("%d");
  if (at != std::string::npos) {
    text.replace(at, 2, std::to_string(v));
  }
  return text;
}

// Shortens first and escapes afterwards, so the cut can't fall inside an entity such as &amp; and
// leave broken markup. MakeShortString is told only the cut, not the buffer's size, so the buffer
// has to grow along with cut.
std::string Short(const std::string &line, size_t cut) {
  std::vector<char> out(cut + 8);
  (void)MakeShortString(line.c_str(), static_cast<int32_t>(cut), out.data());
  return GroupHtml(out.data());
}

// A null ID becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string Id(const CGI *cgi) { return cgi->ID != nullptr ? cgi->ID : ""; }

// The page link of a Job: base?ID=<id>&Job=<job>
std::string JobLink(const CGI *cgi, const char *job) {
  // The result is raw text with plain & signs. Button escapes the whole href once, so escaping it
  // here as well would double the entities.
  return GroupPageBase(cgi) + "?ID=" + Id(cgi) + "&Job=" + job;
}

// Gives the leading script arguments as quoted strings: id abc on 5 March 2024 with "%02d" becomes
// 'abc','2024','03','05'. ShowCalMemo takes the weekday name after these, which its callers append
// themselves.
std::string DateArgs(const CGI *cgi, const CalendarDate &d, const char *dayformat) {
  return "'" + GroupJs(Id(cgi)) + "','" + Num("%04d", d.year) + "','" + Num("%02d", d.mon) + "','" +
         Num(dayformat, d.mday) + "'";
}

// href is escaped here but onclick goes in as it is between double quotes, so callers must build
// it with single quotes only and pass texts through GroupJs. n picks the picture: 1 gives
// mid_cal_btn_01_d.gif.
std::string Button(const std::string &id, const std::string &href, const std::string &onclick, int32_t n,
                   int32_t lps) {
  char img[64];
  std::snprintf(img, sizeof img, "%s/images/mid_cal_btn_%02d_d.gif", IMGHOST, static_cast<int>(n));
  const std::string label = GroupHtml(LPS(lps));
  std::string a = "<a id='" + id + "' href='" + GroupHtml(href) + "'";
  // With a script the link must not be followed too, hence the "return false". An empty onclick
  // leaves a plain link that works through its href.
  if (!onclick.empty()) {
    a += " onclick=\"" + onclick + ";return false;\"";
  }
  return a + "><img src='" + img + "' border=0 alt='" + label + "' title='" + label + "'></a>";
}

// The hidden forms the page script fills: the view requests (GET) and the clear actions (POST with
// the form key).
std::string HiddenForms(const CGI *cgi, const char *job) {
  const std::string base = GroupHtml(GroupPageBase(cgi));
  const std::string id = GroupHtml(Id(cgi));
  std::string out = "<form name='form_cal_go' id='form_cal_go' method='get' action='" + base + "'>";
  // Browsers don't submit disabled fields, so a view request carries just the fields the script
  // has enabled, plus ID, which is never disabled.
  for (const char *f : {"Job", "year", "mon", "mday", "wday", "Next", "Subject"}) {
    out += std::string("<input type='hidden' name='") + f + "' value='' disabled>";
  }
  out += "<input type='hidden' name='ID' value='" + id + "'></form>\r\n";
  out += "<form name='form_cal_clear' id='form_cal_clear' method='post' action='" + base + "'>";
  // Job is the page being shown, so a clear started on the year page comes back to the year page.
  out += "<input type='hidden' name='ID' value='" + id + "'><input type='hidden' name='Job' value='" + job + "'>";
  for (const char *f : {"work", "year", "mon", "mday"}) {
    out += std::string("<input type='hidden' name='") + f + "' value=''>";
  }
  // The form key goes into the POST form only. In the GET form it would end up in the address of
  // the page.
  return out + GroupFormKeyField(cgi) + "</form>\r\n";
}

// The skin's frame with the calendar's page script.
void PrintCalendarHead(CGI *cgi) {
  // This call has already opened the body and the page's card, so the inline script that follows
  // lands inside the card. The null script argument means that no script file is linked from the
  // head.
  PrintUserPageHead(cgi, LPS(kLpsCalendarTitle), nullptr, "calendarpage");
  PrintPageScript(cgi);
}

// ID and Job travel as hidden fields because a browser replaces the query string of a GET form's
// action with the form's own fields. The same job also goes into the links CalendarNavigation
// makes, so moving to another date stays on the same page.
void PrintNavigation(CGI *cgi, const CalendarDate &sel, const CalendarDate &today, const char *job, int32_t lps) {
  std::string out = "<form name='form_cal' id='form_cal' method='get' action='" + GroupHtml(GroupPageBase(cgi)) +
                    "'><input type='hidden' name='ID' value='" + GroupHtml(Id(cgi)) +
                    "'><input type='hidden' name='Job' value='" + job + "'>";
  out += "<table class='calnav'><tr><td nowrap><b>" + GroupHtml(LPS(lps)) + "</b></td>";
  out += CalendarNavigation(sel, today, JobLink(cgi, job));
  out += "</tr></table></form>\r\n";
  cgi->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
}

// One day cell of the month page.
std::string MonthCell(const CGI *cgi, const CalendarDate &d, int32_t col, bool selected) {
  // Lines are stacked in a fixed order: site memo in blue, group memo in green, the account's own
  // memo, then the special day's name.
  std::string lines;
  for (const std::string &l : ReadCalendarLines(SiteMemoPath(d), 2, 255)) {
    if (!l.empty()) {
      lines += "<font color='blue'>" + Short(l, kMemoCut) + "</font><br>";
    }
  }
  // The group memo's path needs the session's BoardGroup, so without a session that part is left
  // out.
  if (cgi->session != nullptr) {
    for (const std::string &l : ReadCalendarLines(GroupMemoPath(cgi->session->BoardGroup, d), 2, 255)) {
      if (!l.empty()) {
        lines += "<font color='green'>" + Short(l, kMemoCut) + "</font><br>";
      }
    }
  }
  // Unlike the site and group memos, empty lines are kept here and show as a blank row.
  for (const std::string &l : ReadCalendarLines(PersonalMemoPath(Id(cgi).c_str(), d), 3, 255)) {
    lines += Short(l, kMemoCut) + "<br>";
  }
  // The holiday flag also colours the day number below, even when the day has no name to list.
  const SpecialDay sp = ReadSpecialDay(d);
  if (sp.present && !sp.name.empty()) {
    lines += std::string("<font color='") + (sp.holiday ? "#EB5A5A" : "#606060") + "'>" + Short(sp.name, kSpecialCut) +
             "</font><br>";
  }
  const std::string args = DateArgs(cgi, d, "%02d");
  std::string cell = "<td id='d" + std::to_string(d.mday) + "' valign='top' style='cursor:pointer'";
  // A click on the selected day opens its memo, while a click on another day only selects it. The
  // grid column doubles as the weekday index for the name and the colour.
  if (selected) {
    cell += " bgcolor='#C0C0C0' title='" + GroupHtml(LPS(kLpsTitleOpenMemo)) + "' onclick=\"ShowCalMemo(" + args +
            ",'" + GroupJs(CalendarWeekdayName(col)) + "');\"";
  } else {
    cell += " title='" + GroupHtml(LPS(kLpsTitleSelectDay)) + "' onclick=\"SelectCalDay(" + args + ");\"";
  }
  return cell + ">" + lines + "<b><font color='" + CalendarDayColour(col, sp.holiday) + "'>" +
         std::to_string(d.mday) + "</font></b></td>";
}

void PrintMonthGrid(CGI *cgi, const CalendarDate &sel) {
  MonthGrid grid{};
  BuildMonthGrid(sel.year, sel.mon, &grid);
  std::string out = "<table class='calgrid' id='calgrid' border='1' cellspacing='0' cellpadding='3' width='100%'>";
  out += CalendarWeekdayHeader();
  for (int32_t r = 0; r < MONTH_GRID_ROWS; ++r) {
    out += "<tr height='80'>";
    for (int32_t c = 0; c < MONTH_GRID_COLS; ++c) {
      // A 0 in the grid is a slot before the first or after the last day of the month. It gets an
      // empty cell without id or click action.
      const int32_t day = grid.day[r][c];
      out += day == 0 ? "<td width='14%'>&nbsp;</td>"
                      : MonthCell(cgi, CalendarDate{sel.year, sel.mon, day}, c, day == sel.mday);
    }
    out += "</tr>\r\n";
  }
  out += "</table>\r\n";
  cgi->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
}

// The question before a clear of the account's memos: how many go, of which range.
std::string ClearQuestion(int32_t count, const std::string &range) {
  // FillLpsText takes its numbers as an array of long, so the count is widened and passed as an
  // array of one.
  const long n = count;
  return FillLpsText(LPS(kLpsClearQuestion), range.c_str(), &n, 1);
}

void PrintMonthButtons(CGI *cgi, const CalendarDate &sel, const CalendarDate &today) {
  char tail[64];
  // Unpadded numbers, for example &year=2024&mon=3&mday=5. Even three full-length int32_t values
  // need 50 characters, so 64 bytes are enough.
  std::snprintf(tail, sizeof tail, "&year=%d&mon=%d&mday=%d", static_cast<int>(sel.year), static_cast<int>(sel.mon),
                static_cast<int>(sel.mday));
  char todaytail[64];
  std::snprintf(todaytail, sizeof todaytail, "&year=%d&mon=%d&mday=%d", static_cast<int>(today.year),
                static_cast<int>(today.mon), static_cast<int>(today.mday));
  // There is no grid column to use here, so the weekday is worked out from the date. It must
  // number the days as the columns do, since both index CalendarWeekdayName.
  const int32_t wday = CalendarWeekday(sel.year, sel.mon, sel.mday);
  const std::string args = DateArgs(cgi, sel, "%02d");
  std::string out = "<table class='calbuttons'><tr><td>";
  // Changing the mode keeps the selected date, while the next button stays on the month page and
  // moves to today.
  out += Button("calmode", JobLink(cgi, "UserCalendarYear") + tail, "", 1, kLpsChangeMode);
  out += Button("caltoday", JobLink(cgi, "UserCalendar") + todaytail, "", 2, kLpsToday);
  out += Button("calmemo", "javascript:", "ShowCalMemo(" + args + ",'" + GroupJs(CalendarWeekdayName(wday)) + "')", 3,
                kLpsMemo);
  out += Button("calmail", "javascript:", "WriteCalMail(" + args + ")", 4, kLpsReserveMail);
  out += Button("calclear", "javascript:", "MM_showHideLayers('ClearCalMemoLayer','','show')", 5, kLpsDeleteMemo);
  out += "<div id='ClearCalMemoLayer' class='calclearlayer' style='position:absolute;visibility:hidden'>";
  // The action names, the values below and the message numbers from kLpsClearDay on run in
  // parallel by index. A change to one list needs the same change in the others.
  static const char *const kActions[] = {"ClearMday", "ClearMon", "ClearYear", "ClearLastYear", "ClearAll"};
  // The fourth value is only for the label: with 2024 selected it reads 2023, while the script
  // arguments still send 2024 and the action itself stands for the year before. The last 0 is not
  // used, as the label for all memos takes no number.
  const int32_t values[] = {sel.mday, sel.mon, sel.year, sel.year - 1, 0};
  for (int32_t i = 0; i < 5; ++i) {
    const std::string label = i < 4 ? Formatted(kLpsClearDay + i, values[i]) : LPS(kLpsClearDay + 4);
    const std::string date = "'" + std::to_string(sel.year) + "','" + std::to_string(sel.mon) + "','" +
                             std::to_string(sel.mday) + "'";
    // The memos are counted while the page is being printed, once for each of the five actions, so
    // the question shows the number as of that moment.
    const std::string ask = ClearQuestion(CountPersonalMemos(Id(cgi).c_str(), CalendarClearAction(kActions[i]), sel), label);
    // The question sits in a data attribute rather than in the script text, so HTML escaping is
    // enough: getAttribute returns it decoded. Nothing is submitted unless the user confirms.
    out += std::string("<a id='") + kActions[i] + "' href='javascript:' data-ask=\"" + GroupHtml(ask) +
           "\" onclick=\"if(confirm(this.getAttribute('data-ask')))ClearCalMemo('" + GroupJs(Id(cgi)) + "','" +
           kActions[i] + "'," + date + ");return false;\">" + GroupHtml(label) + "</a><br>";
  }
  out += "</div></td></tr></table>\r\n";
  cgi->sock_putstr(out.data(), static_cast<int32_t>(out.size()));
}

// One of the twelve small grids of the year page.
std::string YearMonth(const CGI *cgi, const CalendarDate &sel, int32_t mon) {
  MonthGrid grid{};
  BuildMonthGrid(sel.year, mon, &grid);
  const bool current = mon == sel.mon;
  // The day is fixed at '01', so a click in any of the small grids leads to the first of that
  // month, even in the selected month.
  const std::string args = "'" + GroupJs(Id(cgi)) + "','" + Num("%04d", sel.year) + "','" + Num("%02d", mon) + "','01'";
  // Built once because all cells of a month, blank ones included, behave alike. The selected
  // month's cells call SelectCalDay and the other months' cells call SelectCalMon.
  const std::string cellattr =
      current ? " bgcolor='#FEFBF5' style='cursor:pointer' title='" + GroupHtml(LPS(kLpsTitleOpenMonth)) +
                    "' onclick=\"SelectCalDay(" + args + ");\""
              : " bgcolor='#FFFFFF' title='" + GroupHtml(LPS(kLpsTitleSelectMonth)) + "' onclick=\"SelectCalMon(" +
                    args + ");\"";
  std::string out = "<table class='calyearmonth' id='m" + std::to_string(mon) +
                    "' border='1' cellspacing='0' cellpadding='2'><tr><th colspan='7'>" +
                    GroupHtml(Formatted(kLpsMonthHead, mon)) + "</th></tr>" + CalendarWeekdayHeader();
  for (int32_t r = 0; r < MONTH_GRID_ROWS; ++r) {
    out += "<tr>";
    for (int32_t c = 0; c < MONTH_GRID_COLS; ++c) {
      const int32_t day = grid.day[r][c];
      out += "<td" + cellattr + ">";
      if (day == 0) {
        out += "&nbsp;";
      } else {
        // Looked up for every real day, so one year page makes 365 or 366 of these reads.
        const SpecialDay sp = ReadSpecialDay(CalendarDate{sel.year, mon, day});
        // Holidays and the first and last weekday columns are bold. The closing tag below tests
        // the same flag, so the pair stays balanced.
        const bool bold = sp.holiday || c == 0 || c == 6;
        out += std::string(bold ? "<b>" : "") + "<font color='" + CalendarDayColour(c, sp.holiday) + "'>" +
               std::to_string(day) + "</font>" + (bold ? "</b>" : "");
      }
      out += "</td>";
    }
    out += "</tr>";
  }
  return out + "</table>";
}

}  // namespace

// Today is stored before the request is looked at, so *out is filled on every path. Only a request
// with none of the three fields returns 0; one with just a year goes on to the parser.
int32_t SelectedCalendarDate(CGI *cgi, CalendarDate *out) {
  const char *y = cgi->search("year");
  const char *m = cgi->search("mon");
  const char *d = cgi->search("mday");
  *out = CalendarToday(cgi->gtime);
  if (y == nullptr && m == nullptr && d == nullptr) {
    return 0;
  }
  return ParseCalendarDate(y, m, d, out) ? 1 : -1;
}

// A negative from_request means d is today merely as a fallback. Clearing then would delete memos
// of a date the user never chose, so the request is ignored. On success the number of memos
// deleted becomes the page's answer.
void RunCalendarClear(CGI *cgi, int32_t from_request, const CalendarDate &d, int year_page) {
  const CalendarClear action = CalendarClearAction(cgi->search("work"));
  if (action == CALCLEAR_NONE || from_request < 0 || (year_page && action == CALCLEAR_MDAY)) {
    return;
  }
  cgi->SetCountAnswer(kLpsMemosDeleted, ClearPersonalMemos(cgi->ID, action, d));
}

long CGI::ProcessCalendar() {
  CalendarDate d{};
  const int32_t given = SelectedCalendarDate(this, &d);
  // Has to come before any page output, because it writes a header line and does so only while the
  // head is still pending.
  SendNoReferrer(this);
  // Runs before the page is drawn, so the cells and the counts in the clear questions are read
  // after the deletion.
  RunCalendarClear(this, given, d, 0);
  ShowCalendar(d);
  return 1;
}

long CGI::ProcessCalendarYear() {
  CalendarDate d{};
  const int32_t given = SelectedCalendarDate(this, &d);
  SendNoReferrer(this);
  // The 1 marks the year page, where clearing a single day is refused; the order of steps is that
  // of ProcessCalendar.
  RunCalendarClear(this, given, d, 1);
  ShowCalendarYear(d);
  return 1;
}

void CGI::ShowCalendar(const CalendarDate &sel) {
  // Taken from the same gtime as in SelectedCalendarDate, so a request without a date has sel
  // equal to today.
  const CalendarDate today = CalendarToday(gtime);
  PrintCalendarHead(this);
  sock_putstring("<div id='calendar'>\r\n");
  PrintMonthButtons(this, sel, today);
  PrintNavigation(this, sel, today, "UserCalendar", kLpsCalendarMonth);
  const std::string forms = HiddenForms(this, "UserCalendar");
  sock_putstr(forms.data(), static_cast<int32_t>(forms.size()));
  PrintMonthGrid(this, sel);
  sock_putstring("</div>\r\n");
  PrintUserPageTail(this);
}

void CGI::ShowCalendarYear(const CalendarDate &sel) {
  const CalendarDate today = CalendarToday(gtime);
  PrintCalendarHead(this);
  char tail[64];
  std::snprintf(tail, sizeof tail, "&year=%d&mon=%d&mday=%d", static_cast<int>(sel.year), static_cast<int>(sel.mon),
                static_cast<int>(sel.mday));
  char todaytail[64];
  std::snprintf(todaytail, sizeof todaytail, "&year=%d&mon=%d&mday=%d", static_cast<int>(today.year),
                static_cast<int>(today.mon), static_cast<int>(today.mday));
  std::string out = "<div id='calendar'>\r\n<table class='calbuttons'><tr><td>";
  out += Button("calmode", JobLink(this, "UserCalendar") + tail, "", 1, kLpsChangeMode);
  out += Button("caltoday", JobLink(this, "UserCalendarYear") + todaytail, "", 2, kLpsToday);
  out += "</td></tr></table>\r\n";
  // The buttons must be sent now, since PrintNavigation writes straight to the socket and would
  // otherwise come out ahead of them. After that, out is reused for the rest of the page.
  sock_putstr(out.data(), static_cast<int32_t>(out.size()));
  PrintNavigation(this, sel, today, "UserCalendarYear", kLpsCalendarYear);
  out = HiddenForms(this, "UserCalendarYear");
  out += "<table class='calyear' id='calyear' cellspacing='8'>";
  for (int32_t row = 0; row < 3; ++row) {
    out += "<tr valign='top'>";
    for (int32_t col = 0; col < 4; ++col) {
      // Three rows of four months: row 1, column 0 is month 5, and row 2, column 3 is month 12.
      out += "<td>" + YearMonth(this, sel, row * 4 + col + 1) + "</td>";
    }
    out += "</tr>\r\n";
  }
  out += "</table></div>\r\n";
  sock_putstr(out.data(), static_cast<int32_t>(out.size()));
  PrintUserPageTail(this);
}
