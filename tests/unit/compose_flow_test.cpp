// The compose flow's pure rules: clipboard lines from a form value, the file of the month before,
// and the display form of a stored copy's first receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compose_flow.h"
#include "rootsession.h"

namespace {

TEST(ComposeFlow, ClipboardValueGivesOnlyPiecesFollowedByABar) {
  const struct {
    const char *value;
    const char *lines;
  } cases[] = {
      {"a/one.txt|b/two.txt", "a/one.txt\r\n"},
      {"a/one.txt|b/two.txt|", "a/one.txt\r\nb/two.txt\r\n"},
      {"|", ""},
      {"||x||", "x\r\n"},
      {"", ""},
      {"line\r\nbreak|", "linebreak\r\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ClipboardLines(c.value), c.lines) << c.value;
  }
  EXPECT_EQ(ClipboardLines(nullptr), "");
}

TEST(ComposeFlow, MonthlySentFileNamesTheMonthBefore) {
  EXPECT_EQ(MonthlySentFile(2026, 1), "monthlysent_202512.txt");
  EXPECT_EQ(MonthlySentFile(2026, 3), "monthlysent_202602.txt");
  EXPECT_EQ(MonthlySentFile(2026, 12), "monthlysent_202611.txt");
}

TEST(ComposeFlow, CopySenderShowsTheSender) {
  SMTPMAILDATA m{};
  m.From = "ann@a.test";
  m.FromName = "Ann Lee";
  EXPECT_EQ(CopySenderText(m), "\"Ann Lee\" <ann@a.test>");
  m.FromName = "";
  EXPECT_EQ(CopySenderText(m), "ann@a.test");
  m.RelayMailing = 1;
  m.From = "list@peer.test";
  m.FromName = "List";
  EXPECT_EQ(CopySenderText(m), "\"List\" <list@peer.test>");
}

}  // namespace
