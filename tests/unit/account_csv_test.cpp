// The account import's line reader and checks, and the export's cells (admin/account_csv.h).
#include "account_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

TEST(AccountCsv, SplitsLines) {
  struct Case {
    const char *line;
    int ok;
    // Expected even when ok is 0: the fields read up to the fault, including the one it occurred
    // in.
    Fields fields;
  };
  // A trailing comma yields an empty last field. A line fails on an unclosed quote, on text after
  // a closing quote, or on double quotes inside an unquoted field. A leading apostrophe is dropped
  // before =, + or another apostrophe, but the one in O'Brien is kept.
  const Case cases[] = {
      {"kim,pw1,Kim,dom.test", 1, {"kim", "pw1", "Kim", "dom.test"}},
      {"kim,pw1,Kim,", 1, {"kim", "pw1", "Kim", ""}},
      {"kim", 1, {"kim"}},
      {"kim\tpw1\tKim\tdom.test", 1, {"kim", "pw1", "Kim", "dom.test"}},
      // A comma anywhere later wins over an earlier TAB (the old files' rule).
      {"kim\tpw1,Kim", 1, {"kim\tpw1", "Kim"}},
      {"kim,pw1,\"Kim, Jr.\",", 1, {"kim", "pw1", "Kim, Jr.", ""}},
      {"kim,pw1,\"say \"\"hi\"\"\",x.test", 1, {"kim", "pw1", "say \"hi\"", "x.test"}},
      {"kim,pw1,O'Brien,", 1, {"kim", "pw1", "O'Brien", ""}},
      {"kim,pw1,'=HYPERLINK(\"\"x\"\"),", 0, {"kim", "pw1", "'=HYPERLINK(\"\"x\"\")"}},
      {"kim,pw1,\"'=HYPERLINK(\"\"x\"\")\",", 1, {"kim", "pw1", "=HYPERLINK(\"x\")", ""}},
      {"kim,pw1,'+1,", 1, {"kim", "pw1", "+1", ""}},
      {"kim,pw1,''quoted,", 1, {"kim", "pw1", "'quoted", ""}},
      {"kim,pw1,\"open,", 0, {"kim", "pw1", "open,"}},
      {"kim,pw1,\"Kim\"x,", 0, {"kim", "pw1", "Kim"}},
      {"kim,pw1,Kim,dom.test,extra", 1, {"kim", "pw1", "Kim", "dom.test", "extra"}},
      {"kim,\"\",,", 1, {"kim", "", "", ""}},
  };
  for (const Case &c : cases) {
    Fields got;
    EXPECT_EQ(SplitImportLine(c.line, &got), c.ok) << c.line;
    EXPECT_EQ(got, c.fields) << c.line;
  }
}

TEST(AccountCsv, SkipsCommentsAndCutsLineEnds) {
  const struct {
    const char *in;
    bool used;
    const char *out;
  } cases[] = {
      {"kim,pw \t\r\n", true, "kim,pw"}, {"", false, ""},           {"   \r\n", false, ""},
      {"#ID,Password", false, "#ID,Password"}, {";x", false, ";x"}, {" kim,pw", false, " kim,pw"},
      {"\tkim,pw", false, "\tkim,pw"},
  };
  for (const auto &c : cases) {
    // The call trims the string in place, so each case works on a copy. Trailing blanks, TABs and
    // line ends go; a leading blank or TAB marks the line as unused and stays in the text.
    std::string line = c.in;
    EXPECT_EQ(ImportLineUsed(&line), c.used) << c.in;
    EXPECT_EQ(line, c.out);
  }
}

// A spreadsheet's first row of column titles is told from an account line, in either language.
TEST(AccountCsv, HeaderRowOfColumnTitles) {
  // Both of the first two cells must be titles: "id" with "secret1", or "kim" with "Password", is
  // an account line. Case, surrounding blanks and quotes do not matter.
  const struct {
    std::vector<std::string> fields;
    bool header;
  } cases[] = {
      {{"ID", "Password", "Name", "Email"}, true},
      {{" id ", "\"PW\"", "", ""}, true},
      {{"\xbe\xc6\xc0\xcc\xb5\xf0", "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3", "\xc0\xcc\xb8\xa7"}, true},
      {{"ID", "State"}, true},
      {{"id", "secret1", "Name"}, false},
      {{"kim", "Password", "Name"}, false},
      {{"", ""}, false},
  };
  for (const auto &c : cases) {
    // The message reads fields[1], so a new row needs at least two cells.
    EXPECT_EQ(ImportHeaderRow(c.fields), c.header) << c.fields[0] << "," << c.fields[1];
  }
}

TEST(AccountCsv, ChecksWholeLines) {
  // Columns are ID, password, name and domain, and the last two may be absent. The fourth may also
  // be an address with one @ and something before it. A fifth column is refused only if it holds
  // text.
  const struct {
    Fields f;
    ImportReason why;
  } reg[] = {
      {{"kim", "pw1", "Kim", ""}, IMPORT_OK},
      {{"kim", "pw1"}, IMPORT_OK},
      {{"kim", "pw1", "Kim", "dom.test"}, IMPORT_OK},
      {{"kim", "pw1", "Kim", "k.v@dom.test"}, IMPORT_OK},
      {{"../x", "pw1"}, IMPORT_BAD_ID},
      {{"", "pw1"}, IMPORT_BAD_ID},
      {{"abcdefghijklmnopqrstuvwxyz0123456", "pw1"}, IMPORT_BAD_ID},
      {{"kim"}, IMPORT_NO_PW},
      {{"kim", ""}, IMPORT_NO_PW},
      {{"kim", "0123456789abcdef"}, IMPORT_PW_LONG},
      {{"kim", "......"}, IMPORT_PW_DOTS},
      {{"kim", "pw1", "0123456789abcdef"}, IMPORT_NAME_LONG},
      {{"kim", "pw1", "Kim", "dom.test", "extra"}, IMPORT_EXTRA},
      {{"kim", "pw1", "Kim", "dom.test", ""}, IMPORT_OK},
      {{"kim", "pw1", "Kim", "a@b@dom.test"}, IMPORT_DOMAIN},
      {{"kim", "pw1", "Kim", "dom test"}, IMPORT_DOMAIN},
      {{"kim", "pw1", "Kim", "dom..test"}, IMPORT_DOMAIN},
      {{"kim", "pw1", "Kim", "@dom.test"}, IMPORT_DOMAIN},
  };
  for (const auto &c : reg) {
    EXPECT_EQ(CheckRegisterLine(c.f, 15), c.why) << ::testing::PrintToString(c.f);
  }
  // The second column must be a number. -1 is reported as changing nothing, yet its value is still
  // handed back.
  const struct {
    Fields f;
    ImportReason why;
    long state;
  } del[] = {
      {{"kim", "-2"}, IMPORT_OK, -2}, {{"kim", "1"}, IMPORT_OK, 1},   {{"kim", "x"}, IMPORT_STATE, 0},
      {{"kim", ""}, IMPORT_STATE, 0}, {{"kim"}, IMPORT_STATE, 0},     {{"kim", "-1"}, IMPORT_NOOP, -1},
      {{"kim", "1", "x"}, IMPORT_EXTRA, 0}, {{"../x", "1"}, IMPORT_BAD_ID, 0},
  };
  for (const auto &c : del) {
    long state = 0;
    EXPECT_EQ(CheckDeleteLine(c.f, &state), c.why) << ::testing::PrintToString(c.f);
    // For the other reasons the value left in state is not part of the contract, so it is not
    // compared.
    if (c.why == IMPORT_OK || c.why == IMPORT_NOOP) {
      EXPECT_EQ(state, c.state);
    }
  }
}

// Covers cells starting with =, -, TAB, CR or an apostrophe. Export puts an apostrophe in front,
// as =1+2 becomes '=1+2, and the split takes it off again, so an import does not alter the
// account.
TEST(AccountCsv, ExportedRowsReadBackEqual) {
  const Fields names[] = {
      {"kim", "p,w\"1", "=HYPERLINK(\"x\")", ""}, {"lee", "pw", "Kim, Jr.", "lee@dom.test"},
      {"obr", "pw", "O'Brien", "dom.test"},        {"q", "'pw", "'quoted", ""},
      {"t", "-pw", "\tTab", ""},                    {"c", "pw", "\rcr", ""},
  };
  for (const Fields &f : names) {
    std::string line = ExportLine(f[0], f[1].c_str(), f[2], f[3]);
    // Also cuts the "\r\n" that ExportLine adds, which would otherwise reach the split.
    ASSERT_TRUE(ImportLineUsed(&line));
    Fields back;
    ASSERT_EQ(SplitImportLine(line, &back), 1) << line;
    EXPECT_EQ(back, f) << line;
  }
  // An unknown password is written as six dots, the very value CheckRegisterLine rejects with
  // IMPORT_PW_DOTS, so importing such an export cannot set the placeholder as a real password.
  EXPECT_EQ(ExportLine("kim", nullptr, "=1+2", ""), "kim,......,'=1+2,\r\n");
  EXPECT_EQ(ExportLine("kim", "pw", "Kim, Jr.", ""), "kim,pw,\"Kim, Jr.\",\r\n");
}

}  // namespace
