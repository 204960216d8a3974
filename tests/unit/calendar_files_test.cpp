// The calendar files: paths rebuilt from checked dates, line reading, special days, writes that
// create no folder, and the clear actions that touch only the account's own memos.
#include "calendar_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// Checks the calendar file functions against real files under ./data, from path building through
// reading, writing and clearing to copying special days. Tests that touch the disk first make a
// ScratchDir, lay out files with its helpers, call the function and then look at what is left. The
// clear tests count before they clear, because both calls must report the same number and clearing
// removes what the count sees.
bool Exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

}  // namespace

// Month and day are padded to two digits, so 2 and 9 give 0209. Group 0 still gets its prefix,
// which keeps its memo apart from the site memo of the same day.
TEST(CalendarFiles, PathsAreBuiltFromTheDate) {
  const CalendarDate d{2024, 2, 9};
  EXPECT_EQ("./data/userd/kim/cal/20240209.txt", PersonalMemoPath("kim", d));
  EXPECT_EQ("./data/cal/7_20240209.txt", GroupMemoPath(7, d));
  EXPECT_EQ("./data/cal/0_20240209.txt", GroupMemoPath(0, d));
  EXPECT_EQ("./data/cal/20240209.txt", SiteMemoPath(d));
  EXPECT_EQ("./data/cal/special/20240209.txt", SpecialDayPath(d));
}

TEST(CalendarFiles, LinesAreCleanedAndCut) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("./data/cal/20240101.txt", "first  \r\n\r\nthird line is long\r\nfourth");
  // The limit of two lines includes the blank one, which is kept as an empty entry so that later
  // lines hold their position. Trailing spaces and the line end are dropped.
  const auto two = ReadCalendarLines("./data/cal/20240101.txt", 2, 255);
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ("first", two[0]);
  EXPECT_EQ("", two[1]);
  // With ten characters a line, "third line is long" is cut to "third line"; the rest is
  // discarded, not moved to the next entry. The last line counts although it has no line end.
  const auto all = ReadCalendarLines("./data/cal/20240101.txt", 10, 10);
  ASSERT_EQ(4u, all.size());
  EXPECT_EQ("third line", all[2]);
  EXPECT_EQ("fourth", all[3]);
  EXPECT_TRUE(ReadCalendarLines("./data/cal/missing.txt", 3, 255).empty());
}

TEST(CalendarFiles, SpecialDays) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The first character is a marker, v for a holiday and a space for an ordinary special day, and
  // the name follows it.
  ScratchDir::Write("./data/cal/special/20240101.txt", "vNew Year\r\n");
  ScratchDir::Write("./data/cal/special/20240102.txt", " Memorial");
  ScratchDir::Write("./data/cal/special/20240103.txt", "v");
  ScratchDir::Write("./data/cal/special/20240104.txt", "");
  const SpecialDay a = ReadSpecialDay({2024, 1, 1});
  EXPECT_EQ(1, a.present);
  EXPECT_EQ(1, a.holiday);
  EXPECT_EQ("New Year", a.name);
  const SpecialDay b = ReadSpecialDay({2024, 1, 2});
  EXPECT_EQ(0, b.holiday);
  EXPECT_EQ("Memorial", b.name);
  const SpecialDay c = ReadSpecialDay({2024, 1, 3});
  EXPECT_EQ(1, c.holiday);
  EXPECT_EQ("", c.name);
  // An empty file still makes the day present, unlike the missing file checked last, but without a
  // marker it is no holiday.
  const SpecialDay e = ReadSpecialDay({2024, 1, 4});
  EXPECT_EQ(1, e.present);
  EXPECT_EQ(0, e.holiday);
  EXPECT_EQ(0, ReadSpecialDay({2024, 1, 5}).present);
}

TEST(CalendarFiles, WritesKeepTheTextAndCreateNoFolder) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The folder has to be made first, since WriteCalendarFile fails where it is missing, as the
  // write for nobody shows.
  ScratchDir::Folders("./data/cal/");
  const char memo[] = "a\r\nb";
  // The length is passed separately: a, CR, LF and b make 4 bytes, and a length of 0 leaves an
  // empty file.
  ASSERT_EQ(1, WriteCalendarFile("./data/cal/20240101.txt", memo, 4));
  EXPECT_EQ("a\r\nb", ScratchDir::Read("./data/cal/20240101.txt"));
  ASSERT_EQ(1, WriteCalendarFile("./data/cal/20240102.txt", "", 0));
  EXPECT_TRUE(Exists("./data/cal/20240102.txt"));
  EXPECT_EQ(0, WriteCalendarFile("./data/userd/nobody/cal/20240101.txt", memo, 4));
  EXPECT_FALSE(Exists("./data/userd/nobody"));
  RemoveCalendarFile("./data/cal/20240101.txt");
  // Removing a file that is already gone must do no harm.
  RemoveCalendarFile("./data/cal/20240101.txt");
  EXPECT_FALSE(Exists("./data/cal/20240101.txt"));
}

TEST(CalendarFiles, ClearActionsRemoveJustTheirPersonalFiles) {
  // Lists the files each action removes, seen from 15 March 2024. Action names match in any case;
  // an unknown or null one removes nothing. Clearing all also takes notes, whose name is not a
  // date.
  const struct {
    const char *work;
    std::vector<std::string> gone;
  } cases[] = {
      {"clearmday", {"20240315"}},
      {"ClearMon", {"20240315", "20240301", "20240331"}},
      {"clearyear", {"20240315", "20240301", "20240331", "20240101", "20241231"}},
      {"CLEARLASTYEAR", {"20230315"}},
      {"clearall", {"20240315", "20240301", "20240331", "20240101", "20241231", "20230315", "20250315", "notes"}},
      {"clearsomething", {}},
      {nullptr, {}},
  };
  const std::vector<std::string> files = {"20240315", "20240301", "20240331", "20240101", "20241231", "20230315",
                                          "20250315", "notes"};
  for (const auto &c : cases) {
    // A fresh folder for each case, since the previous one has deleted some of its files.
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    for (const std::string &f : files) {
      ScratchDir::Write("./data/userd/kim/cal/" + f + ".txt", "x");
    }
    // These three share the date being cleared but belong to the site, a group and another
    // account, so they show when a clear reaches too far.
    ScratchDir::Write("./data/cal/20240315.txt", "site");
    ScratchDir::Write("./data/cal/0_20240315.txt", "group");
    ScratchDir::Write("./data/userd/lee/cal/20240315.txt", "other");
    EXPECT_EQ(static_cast<int32_t>(c.gone.size()),
              CountPersonalMemos("kim", CalendarClearAction(c.work), CalendarDate{2024, 3, 15}))
        << (c.work ? c.work : "null");
    EXPECT_EQ(static_cast<int32_t>(c.gone.size()),
              ClearPersonalMemos("kim", CalendarClearAction(c.work), CalendarDate{2024, 3, 15}))
        << (c.work ? c.work : "null");
    for (const std::string &f : files) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), f) != c.gone.end();
      EXPECT_EQ(!gone, Exists("./data/userd/kim/cal/" + f + ".txt")) << (c.work ? c.work : "null") << " " << f;
    }
    EXPECT_TRUE(Exists("./data/userd/kim/cal/"));
    EXPECT_TRUE(Exists("./data/cal/20240315.txt"));
    EXPECT_TRUE(Exists("./data/cal/0_20240315.txt"));
    EXPECT_TRUE(Exists("./data/userd/lee/cal/20240315.txt"));
  }
}

TEST(CalendarFiles, SiteCalendarActions) {
  // Unlike the table of personal memos, this one lists the files that remain. The special flag
  // decides whether the action works on the special days or on the site memos; the other set must
  // stay whole.
  const struct {
    CalendarClear action;
    int special;
    std::vector<std::string> memos, specials;
  } cases[] = {
      {CALCLEAR_MDAY, 0, {"0_20250101.txt", "20231231.txt", "20240301.txt", "7_20240315.txt"}, {"20230315.txt", "20240315.txt"}},
      // "All" names the site memos only: the board groups' memos beside them stay.
      {CALCLEAR_ALL, 0, {"0_20250101.txt", "7_20240315.txt"}, {"20230315.txt", "20240315.txt"}},
      {CALCLEAR_LASTYEAR, 1, {"0_20250101.txt", "20231231.txt", "20240301.txt", "20240315.txt", "7_20240315.txt"}, {"20240315.txt"}},
      {CALCLEAR_ALL, 1, {"0_20250101.txt", "20231231.txt", "20240301.txt", "20240315.txt", "7_20240315.txt"}, {}},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char *n : {"0_20250101.txt", "20231231.txt", "20240301.txt", "20240315.txt", "7_20240315.txt"}) {
      ScratchDir::Write(std::string("./data/cal/") + n, "m");
    }
    for (const char *n : {"20230315.txt", "20240315.txt"}) {
      ScratchDir::Write(std::string("./data/cal/special/") + n, "vDay");
    }
    const int32_t counted = CountSiteCalendar(c.action, CalendarDate{2024, 3, 15}, c.special);
    EXPECT_EQ(counted, ClearSiteCalendar(c.action, CalendarDate{2024, 3, 15}, c.special)) << c.action;
    // Five memos or two special days exist at the start, so the number removed is that total less
    // the survivors: clearing all site memos leaves 2 of 5 and must report 3.
    EXPECT_EQ(counted, (c.special ? 2 : 5) - static_cast<int32_t>(c.special ? c.specials.size() : c.memos.size()))
        << c.action;
    for (const char *n : {"0_20250101.txt", "20231231.txt", "20240301.txt", "20240315.txt", "7_20240315.txt"}) {
      const bool kept = std::find(c.memos.begin(), c.memos.end(), n) != c.memos.end();
      EXPECT_EQ(kept, Exists(std::string("./data/cal/") + n)) << c.action << " " << n;
    }
    for (const char *n : {"20230315.txt", "20240315.txt"}) {
      const bool kept = std::find(c.specials.begin(), c.specials.end(), n) != c.specials.end();
      EXPECT_EQ(kept, Exists(std::string("./data/cal/special/") + n)) << c.action << " special " << n;
    }
    EXPECT_TRUE(Exists("./data/cal/special/"));
  }
}

TEST(CalendarFiles, SpecialDaysCopyAndWrite) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("./data/cal/special/20240229.txt", "vLeap  \r\nsecond");
  ScratchDir::Write("./data/cal/special/20240301.txt", " Memorial");
  ScratchDir::Write("./data/cal/special/20250301.txt", "vOld");
  ScratchDir::Write("./data/cal/special/20250302.txt", "vStays");
  // Two files of 2024 are copied. Month and day are carried over as they stand, the leap day
  // included, and just the first line is kept, without its trailing spaces. The copy replaces
  // 20250301, while 20250302 has no counterpart in 2024 and keeps its text.
  EXPECT_EQ(2, CopySpecialDaysFromLastYear(2025));
  EXPECT_EQ("vLeap", ScratchDir::Read("./data/cal/special/20250229.txt"));
  EXPECT_EQ(" Memorial", ScratchDir::Read("./data/cal/special/20250301.txt"));
  EXPECT_EQ("vStays", ScratchDir::Read("./data/cal/special/20250302.txt"));
  // A null name is accepted and leaves the marker alone, here a single space. The second write to
  // the same day replaces the file, so nothing of the first remains.
  ASSERT_EQ(1, WriteSpecialDay(CalendarDate{2025, 5, 5}, 0, nullptr));
  EXPECT_EQ(" ", ScratchDir::Read("./data/cal/special/20250505.txt"));
  ASSERT_EQ(1, WriteSpecialDay(CalendarDate{2025, 5, 5}, 1, "Children"));
  EXPECT_EQ("vChildren", ScratchDir::Read("./data/cal/special/20250505.txt"));
}
