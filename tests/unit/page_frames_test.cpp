// Console and progress page frames and the page-head comment block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "cgi.h"
#include "httpserver.h"
#include "language_pack.h"
#include "scratch_dir.h"
#include "web_output_fixture.h"

namespace {

// The search resumes one byte after each match, not after its end, so overlapping matches count
// too: "aa" occurs twice in "aaa".
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(PageFrames, FramesAsTextAndTheCommentBlockOncePerResponse) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The first line already ends in CR LF and the second in a bare LF, so the page check below
  // catches both a line end left unconverted and a CR written twice.
  ScratchDir::Write("skin/common/khtmls/rootcommonhead.html", "<html>\r\n<body class=root>\n");
  WebOutput out;
  out.cgi->PrintCommonHTMLHead();
  out.cgi->PrintBriefHTMLHead();  // no progress frame: nothing but no second comment block
  out.cgi->PrintCommonHTMLTail();
  const std::string page = out.Output();
  // The marker to count depends on the first byte of HtmlHeadDocument: "<!--" if it is '<',
  // otherwise "?". Either way it must occur once in the joined output of the three calls.
  EXPECT_EQ(Count(page, HtmlHeadDocument[0] == '<' ? "<!--" : "?"), 1u);
  EXPECT_NE(page.find("version"), std::string::npos);
  // Line ends become CR LF whatever the file holds.
  EXPECT_NE(page.find("<html>\r\n<body class=root>\r\n</body></html>\r\n"), std::string::npos) << page;
  // Printing the head leaves this flag at 0. The tests below set it to 0 themselves to get a head
  // without the comment block.
  EXPECT_EQ(out.cgi->TITLE_FIRST, 0);
}

TEST(PageFrames, ConsoleTitleNamesThePageInThePacksLanguage) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("skin/common/khtmls/rootcommonhead.html", "<html><head><title>Administration</title></head>\n");
  static char pack[] = "298 Site <calendar>\n970 Console\n";
  // The length leaves out the terminating NUL, so the stream ends at the last newline of the pack.
  FILE *f = fmemopen(pack, sizeof pack - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
  // Title 0 gives the console name alone (entry 970). Title 298 puts that entry in front of it,
  // with its angle brackets escaped. Both replace the skin's own "Administration".
  for (const auto &c : {std::make_pair(0, "<title>Console</title>"),
                        std::make_pair(298, "<title>Site &lt;calendar&gt; - Console</title>")}) {
    WebOutput out;
    out.cgi->TITLE_FIRST = 0;
    out.cgi->consoletitle = c.first;
    out.cgi->PrintCommonHTMLHead();
    EXPECT_EQ(out.Output(), std::string("<html><head>") + c.second + "</head>\r\n");
  }
}

TEST(PageFrames, MissingFrames) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  WebOutput console;
  // No skin file was written here, so the console head falls back to a bare html and body line,
  // while the progress head prints nothing.
  console.cgi->TITLE_FIRST = 0;
  console.cgi->PrintCommonHTMLHead();
  EXPECT_EQ(console.Output(), "<html><body>\r\n");
  WebOutput progress;
  progress.cgi->TITLE_FIRST = 0;
  progress.cgi->PrintBriefHTMLHead();
  EXPECT_EQ(progress.Output(), "");
}

}  // namespace

// The name a question carries shows in its characters (a stored reference kept) and no markup.
TEST(PageFrames, QuestionNamesItsThingInItsCharacters) {
  static char pack[] = "349 Delete %s?\n";
  FILE *f = fmemopen(pack, sizeof pack - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
  // The reference to a letter, &#235;, is kept, but &#60; stands for '<', so its ampersand is
  // escaped and it shows as the typed characters.
  const std::string a = AskAttributes(349, "Zo&#235; & \"<x>\" &#60;");
  EXPECT_NE(a.find(" data-question-what=\"Zo&#235; &amp; &quot;&lt;x&gt;&quot; &amp;#60;\""), std::string::npos) << a;
}
