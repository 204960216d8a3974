// The calendar files: personal memos ./data/userd/<id>/cal/YYYYMMDD.txt, group memos
// ./data/cal/<board group>_YYYYMMDD.txt, site memos ./data/cal/YYYYMMDD.txt and special days
// ./data/cal/special/YYYYMMDD.txt (first byte 'v' for a holiday, the rest of the line its name).
// File names are always built from a checked CalendarDate, never from request text.
//
// Error contract: a missing or unreadable file reads as an empty day. Writes go through a
// temporary file and rename (no reader sees half a memo) and create no folder: 1 written, 0 not.
// Removing a missing file is no error. Nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "month_grid.h"

std::string PersonalMemoPath(const char *id, const CalendarDate &d);
std::string GroupMemoPath(int32_t gid, const CalendarDate &d);
std::string SiteMemoPath(const CalendarDate &d);
std::string SpecialDayPath(const CalendarDate &d);

// The first maxlines lines of a memo file: CR dropped, trailing blanks and tabs cut, each cut to
// linemax bytes. Empty for a missing file.
std::vector<std::string> ReadCalendarLines(const std::string &path, size_t maxlines, size_t linemax);

struct SpecialDay {
  int32_t present;  // the file exists
  int32_t holiday;  // its first byte is 'v'
  std::string name; // the rest of the first line
};
SpecialDay ReadSpecialDay(const CalendarDate &d);

// The memo text exactly as posted (no line end added).
[[nodiscard]] int WriteCalendarFile(const std::string &path, const char *text, size_t len);
// 1 when the file is gone (removed, or not there), 0 when it could not be removed.
int RemoveCalendarFile(const std::string &path);

// The clear actions of the account's own memos ("work", compared without regard to case).
enum CalendarClear : int32_t {
  CALCLEAR_NONE = 0,
  CALCLEAR_ALL,
  CALCLEAR_LASTYEAR,
  CALCLEAR_YEAR,
  CALCLEAR_MON,
  CALCLEAR_MDAY,
};
CalendarClear CalendarClearAction(const char *work);
// Removes the personal memo files the action names for the date d; group and site memos are
// never touched. CALCLEAR_ALL empties the account's cal/ folder (the folder stays). The count of
// files removed.
int32_t ClearPersonalMemos(const char *id, CalendarClear action, const CalendarDate &d);
// How many memo files ClearPersonalMemos would remove (for CALCLEAR_ALL: the files directly in
// the account's cal/ folder).
int32_t CountPersonalMemos(const char *id, CalendarClear action, const CalendarDate &d);

// The site calendar's bulk actions (the console): site memos of ./data/cal/ (special 0) or the
// special days of ./data/cal/special/ (special 1) named by the action for the date d. CALCLEAR_ALL
// removes every file of the folder named as a date (YYYYMMDD.txt): the board groups' memos beside
// the site memos and the special/ folder stay. The count of files removed.
int32_t ClearSiteCalendar(CalendarClear action, const CalendarDate &d, int special);
// How many files ClearSiteCalendar would remove.
int32_t CountSiteCalendar(CalendarClear action, const CalendarDate &d, int special);
// Copies every special day of year - 1 (its first line, at most 255 bytes, trailing blanks cut) to
// the same month and day of year, over what is there; the number copied.
int32_t CopySpecialDaysFromLastYear(int32_t year);
// A special day: 'v' for a holiday, else ' ', then the name (no line end). 1 written, 0 not.
[[nodiscard]] int WriteSpecialDay(const CalendarDate &d, int holiday, const char *name);
