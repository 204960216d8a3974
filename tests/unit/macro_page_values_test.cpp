// The page-value macros: the notice shown escaped and marked seen (twice in one page), the checked
// fields escaped, ForwardIndexes, 25 history files giving the 20 newest of those read, the system
// warning for a missing folder, PrintPassword printing nothing, and ClearCUD keeping its flags
// when the write fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <string>

#include "config.h"
#include "process.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"
#include "wrappers.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;

// Renders page-value macros from a one-line template and compares them with exact text or with
// files laid out in a scratch folder. Each test gets its own session with the user loaded by
// SetUp, and Page overwrites the same template before each rendering. Request parameters, the
// profile and the change flags live in that session, so they have to be set before Page is called
// and can be inspected after it.
class PageValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    safestrlcpy(PGNAME, "kelv");
    s_.LoadUser("kim");
  }
  std::string Page(const std::string &body) {
    Template("khtmls/t.html", body);
    return s_.RenderCore("khtmls/t.html");
  }
  ScratchDir dir_;
  Session s_;
};

TEST_F(PageValues, GoldenTable) {
  ScratchDir::Write("data/notice.msg", "Hello <b>all</b>\r\nline <script>x()</script>\r\n\r\nlast");
  // Three fields start with "Check" in either case and show up in CheckGroup, but ForwardIndexes
  // lists just the two with a number, giving "12|57|". The name groupmailx must not be taken for
  // groupmail, which would empty the list.
  s_.Params("Check12=a<script>&check57=b&Check=c&groupmailx=1");
  const struct {
    const char *token;
    const char *want;
  } cases[] = {
      {"$NoticeMessage;$NoticeMessage;",
       "<h3>Hello &lt;b&gt;all&lt;/b&gt;</h3>\r\nline &lt;script&gt;x()&lt;/script&gt;<br>\r\n<br>\r\nlast<br>\r\n"
       "<h3>Hello &lt;b&gt;all&lt;/b&gt;</h3>\r\nline &lt;script&gt;x()&lt;/script&gt;<br>\r\n<br>\r\nlast<br>\r\n"},
      {"$CheckGroup;", "a&lt;script&gt;;\r\nb;\r\nc;\r\n"},  // the page ends lines with CR LF
      {"$ForwardIndexes;", "12|57|"},
      {"$PrintPassword;", ""},
      {"$PrintReturnValue;", "0"},
  };
  // A password that is not empty makes the empty result of PrintPassword mean something.
  s_.s100.Password[0] = 's';
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, Page(c.token)) << c.token;
  }
  struct stat st {};
  ASSERT_EQ(::stat("data/notice.msg", &st), 0);
  EXPECT_EQ(s_.s100.NoticeTime, static_cast<int32_t>(st.st_mtime));
  EXPECT_EQ(s_.cgi->cud1, 1);
  s_.Params("groupmail=1&Check3=x");
  // With groupmail set the list is empty, although Check3 has a number.
  EXPECT_EQ("", Page("$ForwardIndexes;"));
}

TEST_F(PageValues, HistoryTwentyNewestOfThoseRead) {
  for (int i = 0; i < 25; ++i) {
    const std::string name = "history/receiver/kim/r" + std::to_string(i) + "@a.test";
    ScratchDir::Write(name, "");
    // File r0 gets the oldest time and r24 the newest, one second apart, so the number in a name
    // tells its age and no two files tie.
    struct timeval tv[2] = {{1700000000 + i, 0}, {1700000000 + i, 0}};
    ASSERT_EQ(utimes(name.c_str(), tv), 0);
  }
  // A folder among the history files must not be listed as an entry.
  ScratchDir::Write("history/receiver/kim/sub/x", "");
  const std::string plain = Page("$History;");
  int bars = 0;
  for (char c : plain) {
    // Each entry ends with one bar, so the bars count the entries: 20 out of 25 files.
    bars += c == '|';
  }
  EXPECT_EQ(bars, 20) << plain;
  EXPECT_EQ(plain.find("sub|"), std::string::npos);
  // Newest first among those listed.
  int32_t last = 1 << 30;
  size_t at = 0;
  while (at < plain.size()) {
    const size_t bar = plain.find('|', at);
    const int n = std::stoi(plain.substr(at + 1, plain.find('@', at) - at - 1));
    // A strict comparison also catches an entry listed twice. Which twenty files appear is not
    // checked, just their order.
    EXPECT_LT(n, last) << plain;
    last = n;
    at = bar + 1;
  }
  const std::string mobile = Page("$HistoryMobile;");
  EXPECT_EQ(mobile.find("<li><input type='checkbox' name='Check0' value='r"), 0u) << mobile;
}

TEST_F(PageValues, SystemWarningNamesTheMissingFolder) {
  // Parents stand before their children because mkdir makes one level at a time. The folder "mx"
  // is left out so that the warning has exactly one line to print.
  for (const char *f : {"backup", "backup/board", "backup/user", "backup/userd", "data", "data/backup",
                        "data/backup/user", "data/backup/userd", "data/board", "data/cal", "data/head", "data/mail",
                        "data/send", "data/user", "data/userd", "logs", "session", "spam"}) {
    ::mkdir(f, 0700);
  }
  ::mkdir(TEMPDIR, 0700);
  EXPECT_EQ("<ul type=disk>\r\n<li>Disk write permission error at 'mx/'\r\n</ul>\r\n", Page("$PrintSystemWarning;"));
  ::mkdir("mx", 0700);
  EXPECT_EQ("<ul type=disk>\r\n<li><font color='black'>Config complete.</font>\r\n</ul>\r\n", Page("$PrintSystemWarning;"));
}

TEST_F(PageValues, ClearCUDKeepsTheFlagsWhenTheWriteFails) {
  s_.cgi->userlock_flag = 1;
  s_.cgi->cud = 0;
  s_.cgi->cud3 = 1;
  EXPECT_EQ("", Page("$ClearCUD;"));
  EXPECT_EQ(s_.cgi->cud3, 1);  // without cud nothing happens
  s_.cgi->cud = s_.cgi->cud1 = 1;
  EXPECT_EQ("", Page("$ClearCUD;"));  // no account on disk: the write fails
  // Both flags stay at 1 after the failed write, so the change is still marked in the session.
  EXPECT_EQ(s_.cgi->cud, 1);
  EXPECT_EQ(s_.cgi->cud1, 1);
}

}  // namespace
