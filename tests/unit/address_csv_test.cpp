// The address-book CSV rows: splitting with quotes and tabs, the entry filled from the columns, and
// an exported row read back.
#include "address_csv.h"
#include "wrappers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(AddressCsv, RowsSplitIntoFifteenColumns) {
  const struct {
    const char *line;
    int tabs;
    std::vector<std::string> first;  // the leading columns expected; the rest are empty
    const char *last;                // column 15
  } cases[] = {
      {"\"Quoted Name\",nick,q@x.test", 0, {"Quoted Name", "nick", "q@x.test"}, ""},
      {"'single' name,x", 0, {"single", "x"}, ""},
      {"a\"b\"c,d", 0, {"a", "d"}, ""},
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,\"o, p\",q", 0, {"a", "b", "c"}, "\"o, p\",q"},
      {"Tab\tt@x.test", 0, {"Tab\tt@x.test"}, ""},
      {"Tab\tt@x.test", 1, {"Tab", "t@x.test"}, ""},
      {"x,Tab\tt@x.test", 1, {"x", "Tab", "t@x.test"}, ""},
      {"", 0, {""}, ""},
      // Quoted cells as the export writes them: separators and doubled quotes inside.
      {"\"Kim, Lee\",\"say \"\"hi\"\"\",k@x.test", 0, {"Kim, Lee", "say \"hi\"", "k@x.test"}, ""},
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,\"o, p\"", 0, {"a"}, "o, p"},
      {"\"'=1+2\",\"''@x\",\"'plain'\"", 0, {"=1+2", "'@x", "'plain'"}, ""},
  };
  for (const auto &c : cases) {
    const std::vector<std::string> cols = SplitAddressRow(c.line, c.tabs);
    ASSERT_EQ(cols.size(), 15u) << c.line;
    for (size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(cols[i], c.first[i]) << c.line << " column " << i + 1;
    }
    EXPECT_EQ(cols[14], c.last) << c.line;
  }
}

TEST(AddressCsv, EntryFromColumnsAndBack) {
  SECTION700 e;
  std::memset(&e, 'z', sizeof e);
  FillAddressEntry(SplitAddressRow(",abcdefghijklmnopqrst,a@x.test,010,,,Company", 0), &e);
  EXPECT_STREQ(e.Name, "abcdefghijkl...");
  EXPECT_STREQ(e.Email, "a@x.test");
  EXPECT_STREQ(e.Tel2, "010");
  EXPECT_STREQ(e.Company, "Company");
  EXPECT_EQ(e.Group, 0);
  EXPECT_STREQ(e.Memo, "");
  EXPECT_EQ(AddressCsvRow(e), "abcdefghijkl...,abcdefghijklmnopqrst,a@x.test,010,,,Company,,,,,,,,\r\n");
  // A name longer than its field is cut to 15 bytes.
  FillAddressEntry(SplitAddressRow(std::string(40, 'n') + ",,b@x.test", 0), &e);
  EXPECT_EQ(std::string(e.Name), std::string(15, 'n'));
}

TEST(AddressCsv, ExportedCellsAreNeverFormulasAndKeepTheirColumns) {
  const struct {
    std::string name, written;
  } cases[] = {
      {"=1+2", "'=1+2"}, {"+cmd", "'+cmd"}, {"@SUM(1,1)", "\"'@SUM(1,1)\""}, {"-2", "'-2"},
      {"Kim, Lee", "\"Kim, Lee\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"plain", "plain"},
      {"O'Brien", "\"O'Brien\""}, {"'@x", "\"''@x\""},
  };
  for (const auto &c : cases) {
    SECTION700 e{};
    safestrlcpy(e.Name, c.name.c_str());
    safestrlcpy(e.Email, "a@x.test");
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddressCsvRow(e), c.written + ",,a@x.test,,,,,,,,,,,,\r\n");
    // And reads back as it was.
    SECTION700 back{};
    std::string row = AddressCsvRow(e);
    FillAddressEntry(SplitAddressRow(row.substr(0, row.size() - 2), 0), &back);
    EXPECT_STREQ(back.Name, c.name.c_str());
  }
  // A formula cell read back by the import loses its apostrophe.
  SECTION700 e{};
  FillAddressEntry(SplitAddressRow("'=1+2,,a@x.test,,,,,,,,,,,,", 0), &e);
  EXPECT_STREQ(e.Name, "=1+2");
}

TEST(AddressCsv, HeaderByLanguage) {
  EXPECT_EQ(std::string(AddressCsvHeader(1)).substr(0, 20), "Name,Nickname,Email,");
  EXPECT_EQ(std::string(AddressCsvHeader(0)).substr(0, 5), "\xc0\xcc\xb8\xa7,");
}

}  // namespace
