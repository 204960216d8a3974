// Shared parts of the calendar pages (see calendar_html.h).
#include "calendar_html.h"

#include <cstdio>

#include "config.h"
#include "group_pages.h"
#include "language_pack.h"

namespace {

// Texts of the language pack: the weekday names and the unit words after the selects.
constexpr int32_t kLpsWeekday = 844;
// The first of three texts in a row: Unit adds 0 for the year, 1 for the month and 2 for the day.
constexpr int32_t kLpsYearUnit = 851;

constexpr int32_t kYearSpan = 10;

// The tail begins with "&", so link must already carry the start of a query string.
std::string Link(const std::string &link, int32_t y, int32_t m, int32_t d) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "&year=%d&mon=%d&mday=%d", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d));
  return link + tail;
}

// An arrow that is off is the bare image without a link. The href is passed through GroupHtml
// here, so callers hand over the plain result of Link.
std::string Arrow(bool on, bool right, const std::string &href) {
  const char *img = right ? (on ? "rootright_on.gif" : "rootright_off.gif") : (on ? "rootleft_on.gif" : "rootleft_off.gif");
  const std::string tag = std::string("<img src='") + IMGHOST + "/images/" + img + "' border=0 alt=''>";
  return on ? "<a href='" + GroupHtml(href) + "'>" + tag + "</a>" : tag;
}

// The format shapes only the visible text: month 5 with "%02d" shows 05 but submits 5.
std::string Option(int32_t value, const char *format, bool selected) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<int>(value));
  return "<option value='" + std::to_string(value) + "'" + (selected ? " selected" : "") + ">" + text + "</option>";
}

std::string Unit(int32_t which) {
  return SPECLANGUAGE ? std::string() : " " + GroupHtml(LPS(kLpsYearUnit + which));
}

}  // namespace

// A weekday outside 0 to 6 gets the name of Sunday, so the text number stays within 844 to 850.
std::string CalendarWeekdayName(int32_t wday) { return LPS(kLpsWeekday + (wday >= 0 && wday < 7 ? wday : 0)); }

std::string CalendarNavigation(const CalendarDate &sel, const CalendarDate &today, const std::string &link) {
  const int32_t lo = today.year - kYearSpan;
  const int32_t hi = today.year + kYearSpan;
  const int32_t length = DaysInMonth(sel.year, sel.mon);
  std::string out = "<td nowrap>";
  // The back arrow must pass two limits: with today in 2024 it stops at 2014, and it never leads
  // to a year below CALENDAR_YEAR_MIN.
  out += Arrow(sel.year > lo && sel.year - 1 >= CALENDAR_YEAR_MIN, false, Link(link, sel.year - 1, sel.mon, sel.mday));
  out += " <select name='year' onchange='ChangeCalendar();'>";
  for (int32_t y = lo; y <= hi; ++y) {
    // Matters only when the span reaches far back: with today in 1975 the list would start at
    // 1965, but begins at 1970.
    if (y > 1969) {
      out += Option(y, "%d", y == sel.year);
    }
  }
  out += "</select>" + Unit(0) + " ";
  out += Arrow(sel.year < hi, true, Link(link, sel.year + 1, sel.mon, sel.mday));
  out += "</td><td nowrap>";
  out += Arrow(sel.mon > 1, false, Link(link, sel.year, sel.mon - 1, sel.mday));
  out += " <select name='mon' onchange='ChangeCalendar();'>";
  for (int32_t m = 1; m <= 12; ++m) {
    out += Option(m, "%02d", m == sel.mon);
  }
  out += "</select>" + Unit(1) + " ";
  out += Arrow(sel.mon < 12, true, Link(link, sel.year, sel.mon + 1, sel.mday));
  out += "</td><td nowrap>";
  out += Arrow(sel.mday > 1, false, Link(link, sel.year, sel.mon, sel.mday - 1));
  out += " <select name='mday' onchange='ChangeCalendar();'>";
  for (int32_t d = 1; d <= 31; ++d) {
    out += Option(d, "%d", d == sel.mday);
  }
  out += "</select>" + Unit(2) + " ";
  // On 30 April length is 30, so the arrow is off although the select above still lists 31.
  out += Arrow(sel.mday < length, true, Link(link, sel.year, sel.mon, sel.mday + 1));
  out += "</td>";
  return out;
}

std::string CalendarWeekdayHeader() {
  std::string out = "<tr class='calweek'>";
  for (int32_t w = 0; w < 7; ++w) {
    // The column number doubles as the weekday, Sunday first; holiday is 0 because a heading
    // belongs to no single date.
    out += std::string("<th><font color='") + CalendarDayColour(w, 0) + "'>" + GroupHtml(CalendarWeekdayName(w)) +
           "</font></th>";
  }
  return out + "</tr>\r\n";
}

// The holiday colour wins over the column, so a holiday on a Saturday is not blue. The result is a
// string literal, which callers must not free.
const char *CalendarDayColour(int32_t col, int32_t holiday) {
  if (holiday) {
    return "#EB5A5A";
  }
  return col == 0 ? "#FF0000" : col == 6 ? "#0000FF" : "#000000";
}
