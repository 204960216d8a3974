// The calendar's month arithmetic (see month_grid.h).
#include "month_grid.h"

#include <ctime>

namespace {

// Strict decimal: digits only, at most 9 of them; -1 otherwise.
int32_t Number(const char *s) {
  if (s == nullptr || s[0] == '\0') {
    return -1;
  }
  int32_t v = 0;
  for (int i = 0; s[i] != '\0'; ++i) {
    // Testing i >= 9 before the digit is added keeps v at 999999999 or less, so the multiplication
    // cannot overflow an int32_t. A sign, a space or a tenth digit makes the whole text -1.
    if (s[i] < '0' || s[i] > '9' || i >= 9) {
      return -1;
    }
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

int IsCalendarDate(const CalendarDate &d) {
  return d.year >= CALENDAR_YEAR_MIN && d.year <= CALENDAR_YEAR_MAX && d.mon >= 1 && d.mon <= 12 && d.mday >= 1 &&
         d.mday <= 31;
}

int ParseCalendarDate(const char *year, const char *mon, const char *mday, CalendarDate *out) {
  const CalendarDate d{Number(year), Number(mon), Number(mday)};
  // An absent or malformed field is -1 here, below each minimum, so the one range test refuses it
  // too.
  if (!IsCalendarDate(d)) {
    return 0;
  }
  *out = d;
  return 1;
}

CalendarDate CalendarToday(int64_t now) {
  const time_t t = static_cast<time_t>(now);
  struct tm lt {};
  if (localtime_r(&t, &lt) == nullptr) {
    return CalendarDate{1970, 1, 1};
  }
  return CalendarDate{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday};
}

int IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DaysInMonth(int32_t year, int32_t mon) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12) {
    return 31;
  }
  return mon == 2 && IsLeapYear(year) ? 29 : kDays[mon - 1];
}

int32_t CalendarWeekday(int32_t year, int32_t mon, int32_t mday) {
  // Sakamoto's method on the Gregorian calendar.
  static const int32_t kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so a leap day shifts only the dates from
  // March on. For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a
  // Friday.
  const int32_t y = mon < 3 ? year - 1 : year;
  const int32_t m = mon >= 1 && mon <= 12 ? mon : 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffset[m - 1] + mday) % 7;
}

void BuildMonthGrid(int32_t year, int32_t mon, MonthGrid *grid) {
  const int32_t first = CalendarWeekday(year, mon, 1);
  const int32_t length = DaysInMonth(year, mon);
  for (int32_t r = 0; r < MONTH_GRID_ROWS; ++r) {
    for (int32_t c = 0; c < MONTH_GRID_COLS; ++c) {
      // With first = 5 and 31 days, cell (0,5) is day 1, cell (0,0) gives -4 and is blank, and day
      // 31 falls in cell (5,0), which is why six rows are needed.
      const int32_t day = r * MONTH_GRID_COLS + c - first + 1;
      grid->day[r][c] = day >= 1 && day <= length ? day : 0;
    }
  }
}
