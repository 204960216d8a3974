// The calendar's month arithmetic: month lengths, weekdays, the 6 x 7 grid and the date rule.
#include "month_grid.h"

#include <gtest/gtest.h>

// Checks month lengths, weekdays, grid layout and date parsing against fixed tables and two kinds
// of worked month. The grid cases combine the first two: the weekday of day 1 sets its column, and
// the month's length sets where the zeros resume. Each test stands alone and shares no state.
TEST(MonthGrid, DaysPerMonthFollowTheLeapYearRule) {
  const struct {
    int32_t year, mon, days;
  } cases[] = {{1900, 2, 28}, {2000, 2, 29}, {2024, 2, 29}, {2023, 2, 28}, {2100, 2, 28},
               {2024, 1, 31}, {2024, 4, 30}, {2024, 12, 31}, {2024, 11, 30}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.days, DaysInMonth(c.year, c.mon)) << c.year << "-" << c.mon;
  }
}

TEST(MonthGrid, WeekdaysOfKnownDates) {
  const struct {
    // Weekdays count from Sunday as 0: Monday 1 January 1900 gives 1 and Saturday 1 April 2023
    // gives 6.
    int32_t year, mon, mday, wday;
  } cases[] = {{1900, 1, 1, 1}, {1970, 1, 1, 4}, {2000, 2, 29, 2}, {2024, 2, 1, 4},
               {2026, 12, 15, 2}, {9999, 12, 31, 5}, {2023, 4, 1, 6}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.wday, CalendarWeekday(c.year, c.mon, c.mday)) << c.year << "-" << c.mon << "-" << c.mday;
  }
}

TEST(MonthGrid, ThirtyOneDaysFromASaturdayUseTheSixthRow) {
  MonthGrid g{};
  BuildMonthGrid(2023, 7, &g);  // 1 July 2023 is a Saturday
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(0, g.day[0][c]);
  }
  // Day 1 sits in column 6, so day 31 is cell 6 + 30 = 36, which is row 5, column 1.
  EXPECT_EQ(1, g.day[0][6]);
  EXPECT_EQ(2, g.day[1][0]);
  EXPECT_EQ(29, g.day[4][6]);
  EXPECT_EQ(30, g.day[5][0]);
  EXPECT_EQ(31, g.day[5][1]);
  EXPECT_EQ(0, g.day[5][2]);
}

TEST(MonthGrid, FebruaryEndsAtItsLength) {
  MonthGrid leap{};
  BuildMonthGrid(2024, 2, &leap);  // Thursday the first, 29 days
  EXPECT_EQ(1, leap.day[0][4]);
  EXPECT_EQ(29, leap.day[4][4]);
  EXPECT_EQ(0, leap.day[4][5]);
  MonthGrid plain{};
  BuildMonthGrid(1900, 2, &plain);  // Thursday the first, 28 days
  EXPECT_EQ(28, plain.day[4][3]);
  EXPECT_EQ(0, plain.day[4][4]);
  // A month that needs five rows still has the sixth, filled with zeros.
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(0, plain.day[5][c]);
  }
}

TEST(MonthGrid, RequestDatesAreNumbersInRange) {
  const struct {
    const char *year, *mon, *mday;
    int ok;
  } cases[] = {{"2024", "02", "29", 1},  {"1900", "1", "1", 1},   {"9999", "12", "31", 1},
               {"2024", "13", "1", 0},   {"2024", "0", "1", 0},   {"2024", "-5", "1", 0},
               {"2024", "1", "99", 0},   {"2024", "1", "0", 0},   {"1899", "12", "31", 0},
               {"10000", "1", "1", 0},   {"../../../data/bodyheader", "1", "1", 0},
               {"2024x", "1", "1", 0},   {"", "1", "1", 0},       {nullptr, "1", "1", 0},
               {"2024", nullptr, "1", 0}, {"2024", "1", nullptr, 0}, {" 2024", "1", "1", 0},
               {"0000000002024", "1", "1", 0}};
  for (const auto &c : cases) {
    // The 7s are a marker: a refused date must leave the caller's year as it was.
    CalendarDate d{7, 7, 7};
    EXPECT_EQ(c.ok, ParseCalendarDate(c.year, c.mon, c.mday, &d))
        << (c.year ? c.year : "null") << " " << (c.mon ? c.mon : "null") << " " << (c.mday ? c.mday : "null");
    if (!c.ok) {
      EXPECT_EQ(7, d.year);
    }
  }
  CalendarDate d{};
  // Leading zeros are decimal padding: "09" gives 9, where an octal reading would stop at the 9.
  ASSERT_EQ(1, ParseCalendarDate("2024", "02", "09", &d));
  EXPECT_EQ(2024, d.year);
  EXPECT_EQ(2, d.mon);
  EXPECT_EQ(9, d.mday);
}
