// The user's calendar pages: the month page (Job UserCalendar) and the year page (Job
// UserCalendarYear), each running the clear action of the account's own memos named by "work"
// before it prints.
//
// The selected date is "year", "mon" and "mday" when all three are there and in range, else
// today. A clear runs only with a date from the request that passes the range rule, or with no
// date at all (today); the dispatcher lets a request with "work" through only as a POST with the
// form key. Error contract: the pages always print; nothing is logged.
#pragma once

#include <cstdint>

#include "month_grid.h"

class CGI;

// The date the request selects: 1 from the request, 0 today (none given), -1 today because the
// given one was partial or out of range.
int32_t SelectedCalendarDate(CGI *cgi, CalendarDate *out);
// Runs the clear action of the request's "work" (year page: clearmday is ignored).
void RunCalendarClear(CGI *cgi, int32_t from_request, const CalendarDate &d, int year_page);
