// CSV cells: quoting of separators and line ends, and the apostrophe before formula starts.
#include "csv_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CsvCells, QuotedAndNeverAFormula) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"=HYPERLINK(\"x\",1)", "\"'=HYPERLINK(\"\"x\"\",1)\""},
      {"a=b", "a=b"},
      {"O'Brien", "\"O'Brien\""},
      {"-O'Brien", "\"'-O'Brien\""},
      {"'@x", "\"''@x\""},
      // A TAB inside or a blank at the end keeps its cell whole for every reader.
      {"a\tb", "\"a\tb\""},
      {"trail ", "\"trail \""},
      {"\tTab", "\"'\tTab\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CsvCell(c.in), c.out) << c.in;
  }
}

// A list line's cells read back as CsvCell wrote them, and as a person or a spreadsheet writes
// them: a quoted name keeps its comma and its quotes, a guarded cell loses only the guard.
TEST(CsvLineCells, ReadsQuotedAndPlainCells) {
  const struct {
    std::string line;
    std::vector<std::string> cells;
  } cases[] = {
      {"a@b.test", {"a@b.test"}},
      {"a@b.test,Kim", {"a@b.test", "Kim"}},
      {"a@b.test,\"Kim, Zo&#235;\"", {"a@b.test", "Kim, Zo&#235;"}},
      {"a@b.test, \"say \"\"hi\"\"\",x", {"a@b.test", "say \"hi\"", "x"}},
      {"a@b.test,'=1+2", {"a@b.test", "=1+2"}},
      {"a@b.test,O'Brien", {"a@b.test", "O'Brien"}},
      {"\"a\"b,c", {"\"a\"b", "c"}},
      {",", {"", ""}},
      {"", {""}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CsvLineCells(c.line), c.cells) << c.line;
  }
  for (const std::string text : {"Kim, Zo\xc0\xcc", "=SUM(A1)", "say \"hi\"", "'x"}) {
    EXPECT_EQ(CsvLineCells("a@b.test," + CsvCell(text)), (std::vector<std::string>{"a@b.test", text})) << text;
  }
}

}  // namespace
