// The mid page frame: the login token before the templates' '?', the script's plain first lines,
// the missing files and the "Access Denied." answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mid_page_frame.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace {

std::string Lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "x\n";
  }
  return s;
}

TEST(MidPageFrame, TokenInsertion) {
  struct Case {
    const char *name;
    // A std::string, not a C string, so that the NUL case can carry bytes after the NUL; its
    // explicit length of 7 keeps them in the input.
    std::string bytes;
    const char *token;
    int32_t plain;
    std::string want;
  };
  const Case cases[] = {
      {"every link of the head", "<a href=\"/kelv?Job=A\"><a href='/kelv?B'>", "TOK", 0,
       "<a href=\"/kelv" "TOK?Job=A\"><a href='/kelvTOK?B'>"},
      {"no question mark: byte for byte", "<html>\r\n<body>\n", "TOK", 0, "<html>\r\n<body>\n"},
      {"empty token leaves the text", "/kelv?a", "", 0, "/kelv?a"},
      {"line 221 plain, line 222 with the token", Lines(220) + "a?\n" + "b?\n", "T", 221,
       Lines(220) + "a?\n" + "bT?\n"},
      {"the line feed ending line 221 already counts", Lines(221) + "?", "T", 221, Lines(221) + "T?"},
      {"NUL ends the text", std::string("a?b\0c?d", 7), "T", 0, "aT?b"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(InsertLoginToken(c.bytes.data(), c.bytes.size(), c.token, c.plain), c.want) << c.name;
  }
}

TEST(MidPageFrame, HeadScriptAndTail) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("skin/common/khtmls/midcommonhead.html", "<html><a href=\"/kelv?Job=MidUserList\">\n");
  ScratchDir::Write("skin/common/khtmls/midscript.js", Lines(221) + "go('/kelv?x');\n");
  WebOutput out;
  // Seven bytes are the six characters and their terminating NUL.
  std::memcpy(out.cgi->sessionauth, "abc123", 7);
  out.cgi->PrintMidHTMLHead();
  out.cgi->PrintMidJS();
  out.cgi->PrintMidHTMLTail();
  const std::string page = out.Output();
  EXPECT_NE(page.find("<!--"), std::string::npos);
  EXPECT_NE(page.find("<html><a href=\"/kelvabc123?Job=MidUserList\">\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("go('/kelvabc123?x');\r\n</body></html>\r\n"), std::string::npos) << page;
}

TEST(MidPageFrame, MissingFilesAndAccessDenied) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  WebOutput out;
  out.cgi->TITLE_FIRST = 0;
  out.cgi->PrintMidJS();
  EXPECT_EQ(out.cgi->MidAccessDenied(), 0);
  // Comparing the whole output also shows that the absent script file added nothing. The denial
  // closes the page itself, so a call to PrintMidHTMLTail after it would close it twice.
  EXPECT_EQ(out.Output(),
            "<html><body>\r\nAccess Denied.<br>\r\n</td></tr>\r\n</table>\r\n</td></tr>\r\n</table>\r\n"
            "</body></html>\r\n");
}

}  // namespace
