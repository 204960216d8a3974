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
      // The last column loses the export's guard as every other does, and only that.
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,'=HYPERLINK(1)", 0, {"a"}, "=HYPERLINK(1)"},
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,'plain", 0, {"a"}, "'plain"},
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
  EXPECT_EQ(FillAddressEntry(SplitAddressRow(",abcdefghijklmnopqrst,a@x.test,010,,,Company", 0), &e), -1);
  EXPECT_STREQ(e.Name, "abcdefghijkl...");
  EXPECT_STREQ(e.Email, "a@x.test");
  EXPECT_STREQ(e.Tel2, "010");
  EXPECT_STREQ(e.Company, "Company");
  EXPECT_EQ(e.Group, 0);
  EXPECT_STREQ(e.Memo, "");
  EXPECT_EQ(AddressCsvRow(e), "abcdefghijkl...,abcdefghijklmnopqrst,a@x.test,010,,,Company,,,,,,,,\r\n");
  // A cell longer than its field is never cut: the column is named and the entry left clear.
  const struct {
    std::string row;
    int longer;
  } cases[] = {
      {std::string(40, 'n') + ",,b@x.test", 0},
      {"Zo&#235; M&#252;ller,,b@x.test", 0},         // 10 characters, 20 bytes stored
      {"Zo&#235; &#252;,,b@x.test", -1},             // 15 bytes: kept whole
      {"\xb1\xe8\xb1\xe8\xb1\xe8\xb1\xe8,,b@x.test," + std::string(20, '1'), 3},
  };
  for (const auto &c : cases) {
    SECTION700 f;
    std::memset(&f, 'z', sizeof f);
    EXPECT_EQ(FillAddressEntry(SplitAddressRow(c.row, 0), &f), c.longer) << c.row;
    if (c.longer >= 0) {
      EXPECT_STREQ(f.Email, "") << c.row;
    } else {
      EXPECT_EQ(AddressCsvRow(f).substr(0, c.row.size()), c.row) << c.row;
    }
  }
  EXPECT_EQ(AddressCsvFieldSize(0), sizeof e.Name);
  EXPECT_EQ(AddressCsvFieldSize(14), sizeof e.HomePage);
  EXPECT_EQ(AddressCsvFieldSize(15), 0u);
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
    // And reads back as it was, in the last column too, however often it goes round.
    safestrlcpy(e.HomePage, c.name.c_str());
    for (int round = 0; round < 3; ++round) {
      SECTION700 back{};
      std::string row = AddressCsvRow(e);
      EXPECT_EQ(FillAddressEntry(SplitAddressRow(row.substr(0, row.size() - 2), 0), &back), -1);
      EXPECT_STREQ(back.Name, c.name.c_str());
      EXPECT_STREQ(back.HomePage, c.name.c_str());
      e = back;
    }
  }
  // A formula cell read back by the import loses its apostrophe.
  SECTION700 e{};
  EXPECT_EQ(FillAddressEntry(SplitAddressRow("'=1+2,,a@x.test,,,,,,,,,,,,", 0), &e), -1);
  EXPECT_STREQ(e.Name, "=1+2");
}

TEST(AddressCsv, HeaderByLanguage) {
  EXPECT_EQ(std::string(AddressCsvHeader(1)).substr(0, 20), "Name,Nickname,Email,");
  EXPECT_EQ(std::string(AddressCsvHeader(0)).substr(0, 5), "\xc0\xcc\xb8\xa7,");
}

// The address column takes one whole address; a phone number, a name or an address with more
// around it is no address.
TEST(AddressCsv, TheAddressColumnHoldsOneWholeAddress) {
  const struct {
    const char *cell;
    bool address;
  } cases[] = {
      {"kim@a.test", true},       {"Kim.Lee-2@mail.a.test", true}, {"010-1234-5678", false},
      {"Kim Minsu", false},       {"", false},                     {"kim@localhost", false},
      {"Kim <kim@a.test>", false}, {" kim@a.test", false},         {"kim@a.test, lee@a.test", false},
      {"\xb1\xe8@a.test", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AddressCsvIsAddress(c.cell), c.address) << c.cell;
  }
}

// A title row in the export's order (either language, any case, quoted, fewer columns) reads as
// it is; one that names its columns in another order (a spreadsheet's own) does not.
TEST(AddressCsv, TitleRowsInTheBooksOrderOrAnother) {
  const struct {
    std::string line;
    int tabs;
    bool in_order;
  } cases[] = {
      {std::string(AddressCsvHeader(1)).substr(0, std::strlen(AddressCsvHeader(1)) - 2), 0, true},
      {std::string(AddressCsvHeader(0)).substr(0, std::strlen(AddressCsvHeader(0)) - 2), 0, true},
      {"name,NICKNAME,\"Email\"", 0, true},
      {"Name,\xba\xb0\xb8\xed,Email", 0, true},  // the languages mixed, each column its own
      {"Name\tNickname\tEmail", 1, true},
      {"Name,,Email", 0, true},
      {"Name,E-mail,Phone,Company", 0, false},
      {"Email,Name", 0, false},
      {"\xc0\xcc\xb8\xa7,\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2,\xc8\xde\xb4\xeb\xc6\xf9", 0, false},  // 이름,메일주소,휴대폰
      {"First Name,Last Name,E-mail Address", 0, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AddressCsvTitlesInOrder(c.line, c.tabs), c.in_order) << c.line;
  }
}

}  // namespace
