// The calendar's month arithmetic: dates and their ranges, days per month, weekdays and the
// 6 x 7 month grid that the user's calendar pages and the console's site calendar print.
//
// Error contract: pure functions of their arguments; a date outside the ranges below is never
// used to build a grid or a file name (ParseCalendarDate answers 0 for it).
#pragma once

#include <cstdint>

constexpr int32_t CALENDAR_YEAR_MIN = 1900;
constexpr int32_t CALENDAR_YEAR_MAX = 9999;
constexpr int32_t MONTH_GRID_ROWS = 6;
constexpr int32_t MONTH_GRID_COLS = 7;

struct CalendarDate {
  int32_t year;
  int32_t mon;   // 1..12
  int32_t mday;  // 1..31
};

// 1 when year is 1900..9999, mon 1..12 and mday 1..31 (the day is not tested against the month).
[[nodiscard]] int IsCalendarDate(const CalendarDate &d);
// The request texts "year", "mon" and "mday" as decimal numbers (digits only); 1 when all three
// are there, are numbers and pass IsCalendarDate, else 0 with out untouched.
[[nodiscard]] int ParseCalendarDate(const char *year, const char *mon, const char *mday, CalendarDate *out);
// Today in local time.
CalendarDate CalendarToday(int64_t now);
int IsLeapYear(int32_t year);
// 28..31; mon must be 1..12.
int32_t DaysInMonth(int32_t year, int32_t mon);
// Sunday = 0 of the given date (Gregorian calendar, which local time follows).
int32_t CalendarWeekday(int32_t year, int32_t mon, int32_t mday);

// The grid of one month: day[row][col] is the day number, 0 for a blank cell. Row 0 leaves the
// cells before the first's weekday blank; the last cells past the month's length are blank.
struct MonthGrid {
  int32_t day[MONTH_GRID_ROWS][MONTH_GRID_COLS];
};
void BuildMonthGrid(int32_t year, int32_t mon, MonthGrid *grid);
