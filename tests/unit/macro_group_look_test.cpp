// The macros of a board group's own look: the logo's name or the default, the footer and the
// notice through the sanitiser (markup kept, scripts dropped), the notice marked seen, and the
// files of another group left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "language_pack.h"
#include "process.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"
#include "wrappers.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;

// Renders small templates for a user in board group 7 and checks how files of that group change
// the page. SetUp sets the program name, loads the user and sets the group, and the tests then put
// files under the scratch folder. Page writes the body to one template file and renders it through
// the shared session, so the seen marks left by one rendering can still be read at the end of a
// test.
class GroupLook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    safestrlcpy(PGNAME, "kelv");
    s_.LoadUser("kim");
    s_.s100.BoardGroup = 7;
  }
  std::string Page(const std::string &body) {
    Template("khtmls/t.html", body);
    return s_.RenderCore("khtmls/t.html");
  }
  // Declared before the session, so the scratch folder exists first and goes away last.
  ScratchDir dir_;
  Session s_;
};

TEST_F(GroupLook, DefaultsWithoutFiles) {
  // Without a logo file the name is built from PGNAME, "kelv" giving "kelv_logo.gif"; the other
  // two macros print nothing, which leaves the two bars.
  EXPECT_EQ(Page("$MidLogoImage;|$MidTailString;|$CommonNoticeMessage;"), "kelv_logo.gif||");
  EXPECT_EQ(s_.cgi->cud, 0);
}

TEST_F(GroupLook, LogoFooterAndNoticeOfHisGroup) {
  ScratchDir::Write("skin/common/images/midlogo_7.gif", "GIF89a");
  ScratchDir::Write("skin/common/khtmls/midtail_7.html",
                    "<b>Group</b>\r\n<img src=x onerror=alert(1)><a href=\"javascript:x()\">l</a><script>y</script>");
  ScratchDir::Write("data/notice_7.msg", "Hello <i>all</i>\r\nline1\r\n<script>z</script>line2");
  // Group 8's notice is a decoy: its text must not reach a page of group 7.
  ScratchDir::Write("data/notice_8.msg", "Other group\r\nnot shown");
  EXPECT_EQ(Page("$MidLogoImage;"), "midlogo_7.gif");
  const std::string tail = Page("$MidTailString;");
  EXPECT_NE(tail.find("<b>Group</b>"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("onerror"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("javascript"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("script"), std::string::npos) << tail;
  const std::string notice = Page("$CommonNoticeMessage;");
  EXPECT_NE(notice.find("<h3>Hello <i>all</i></h3>"), std::string::npos) << notice;
  EXPECT_NE(notice.find("line1<br>"), std::string::npos) << notice;
  EXPECT_NE(notice.find("line2<br>"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("script"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("Other group"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat("data/notice_7.msg", &st), 0);
  // The seen mark is the file's own modification time, so the check does not depend on the clock.
  EXPECT_EQ(s_.s100.CommonNoticeTime, static_cast<int32_t>(st.st_mtime));
  EXPECT_EQ(s_.cgi->cud, 1);
  EXPECT_EQ(s_.cgi->cud1, 1);
}

}  // namespace
