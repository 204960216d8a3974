// The parts of a calendar page that the user's calendar and the console's site calendar print
// alike: weekday names, the navigation row of year, month and day (arrows and selects), the
// weekday header, and the colours of a day number.
//
// Error contract: builds text only; every date it is given has passed IsCalendarDate.
#pragma once

#include <cstdint>
#include <string>

#include "month_grid.h"

// The weekday's name in the loaded language pack (Sunday = 0).
std::string CalendarWeekdayName(int32_t wday);
// The navigation row's cells: each arrow links to link followed by "&year=%d&mon=%d&mday=%d" of
// the date it leads to; years run from today's year - 10 to + 10 (above 1969), months 1..12
// without wrapping, days 1..31 with the forward arrow only inside the month. The selects call
// the page script ChangeCalendar.
std::string CalendarNavigation(const CalendarDate &sel, const CalendarDate &today, const std::string &link);
// "<tr>" with the seven weekday names, Sunday red and Saturday blue.
std::string CalendarWeekdayHeader();
// The colour of a day number: holiday #EB5A5A, else Sunday red, Saturday blue, others black.
const char *CalendarDayColour(int32_t col, int32_t holiday);
