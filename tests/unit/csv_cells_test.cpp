// CSV cells: quoting of separators and line ends, and the apostrophe before formula starts.
#include "csv_cells.h"

#include <gtest/gtest.h>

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

}  // namespace
