// Template loops: the list loops with their paging, udmail, nesting beyond the saved states, the
// directory and list-file loops, and kinds that are empty or unknown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;
using template_fixture::WriteFile;

class TemplateLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    s_.LoadUser("kim");
  }
  ScratchDir dir_;
  Session s_;
};

TEST_F(TemplateLoops, FoldLoopRunsFolderCountPlusOne) {
  Template("khtmls/f.html", "$loop(fold);<$LoopIndex;>$end;");
  EXPECT_EQ("<0><1><2><3><4><5>", s_.Render("khtmls/f.html"));
}

TEST_F(TemplateLoops, MailPagingTable) {
  for (int i = 0; i < 25; ++i) {
    s_.AddMail(1, 1000 + i, 0, "s", 100 + i);
  }
  Template("khtmls/m.html", "$loop(mail);$LoopIndex;,$end;");
  const struct {
    const char *query;
    const char *want;
    int32_t maxpage;
    int32_t stored;
  } cases[] = {
      {"MailPage=0", "24,23,22,21,20,19,18,17,16,15,", 3, 0},
      {"MailPage=1", "14,13,12,11,10,9,8,7,6,5,", 3, 1},
      {"MailPage=2", "4,3,2,1,0,", 3, 2},
      {"MailPage=9", "4,3,2,1,0,", 3, 2},  // beyond the last page: the last page, stored
      {"MailPage=-4", "24,23,22,21,20,19,18,17,16,15,", 3, 0},
      {"MailPage=0&MailPerPage=500", "24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0,", 1, 0},
  };
  for (const auto &c : cases) {
    s_.Params(c.query);
    s_.s100.MailPerPage = 10;
    EXPECT_EQ(c.want, s_.Render("khtmls/m.html")) << c.query;
    EXPECT_EQ(c.maxpage, s_.cgi->MaxPage) << c.query;
    EXPECT_EQ(c.stored, s_.s100.Page) << c.query;
  }
  EXPECT_EQ(100, s_.s100.MailPerPage);  // 500 was clamped before it was stored
}

TEST_F(TemplateLoops, MailRuleAndFolders) {
  s_.AddMail(1, 1, 0, "a", 1);
  s_.AddMail(2, 2, 1, "b", 2);
  s_.AddMail(1, 3, 1, "c", 3);
  s_.AddMail(1, 4, 0, "d", 4);
  Template("khtmls/m.html", "$loop(mail);$LoopIndex;$end;");
  const struct {
    const char *query;
    const char *want;
  } cases[] = {
      {"FoldIndex=1", "320"}, {"FoldIndex=2", "1"}, {"FoldIndex=0", "3210"},
      {"FoldIndex=1&pickcat=1", "30"},  // unread
      {"FoldIndex=1&pickcat=2", "2"},   // read
      {"FoldIndex=1&pickcat=9", ""},
      {"FoldIndex=0&SearchSubject=C&searchflag=1", "2"},
  };
  for (const auto &c : cases) {
    s_.Params(c.query);
    EXPECT_EQ(c.want, s_.Render("khtmls/m.html")) << c.query;
  }
}

TEST_F(TemplateLoops, UdmailShowsTheNeighbours) {
  for (int i = 0; i < 4; ++i) {
    s_.AddMail(1, i, 0, "s", 10 + i);
  }
  Template("khtmls/u.html", "$loop(udmail);$LoopIndex;$end;");
  s_.Params("FoldIndex=1&MailIndex=11");
  EXPECT_EQ("210", s_.Render("khtmls/u.html"));
  s_.Params("FoldIndex=1&MailIndex=13");  // the last mail of its folder
  EXPECT_EQ("32", s_.Render("khtmls/u.html"));
  s_.Params("FoldIndex=1&MailIndex=99");
  EXPECT_EQ("", s_.Render("khtmls/u.html"));
}

TEST_F(TemplateLoops, SeventeenNestedLoopsCloseOneEndEarly) {
  std::string tpl;
  for (int i = 0; i < 17; ++i) {
    tpl += "$loop(pass);";
  }
  tpl += "x";
  for (int i = 0; i < 17; ++i) {
    tpl += "$end;";
  }
  tpl += "|$LoopIndex;";
  s_.AddEntry("*a@b.test");
  Template("khtmls/deep.html", tpl);
  // One pass entry: every loop runs once; the dropped 17th frame makes the outermost end fall on
  // nothing open, so the page ends with no loop active.
  EXPECT_EQ("x|-1", s_.Render("khtmls/deep.html"));
  EXPECT_EQ(0, s_.cgi->stack_height);
}

TEST_F(TemplateLoops, NestedListsKeepTheirSlots) {
  s_.AddEntry("*p1@b.test");
  s_.AddEntry("r1@b.test");
  s_.AddEntry("*p2@b.test");
  Template("khtmls/n.html", "$loop(pass);P$LoopIndex;[$loop(reject);R$LoopIndex;$end;]$end;");
  EXPECT_EQ("P2[R1]P0[R1]", s_.Render("khtmls/n.html"));
}

TEST_F(TemplateLoops, DirectoryAndListFileLoops) {
  WriteFile("data/userd/kim/allow/10.0.0.1", "");
  WriteFile("data/userd/kim/allow/10.0.0.2", "");
  std::filesystem::create_directories("data/userd/kim/allow/sub");
  Template("khtmls/a.html", "$loop(allowip);[$LoopIndex;$allowip.IP;]$end;");
  // One round per file, in directory order; ".", ".." and a folder are no rows.
  const std::string rows = s_.Render("khtmls/a.html");
  EXPECT_TRUE(rows == "[010.0.0.1][010.0.0.2]" || rows == "[010.0.0.2][010.0.0.1]") << rows;
  Template("khtmls/d.html", "$loop(denyip);x$end;.");
  EXPECT_EQ(".", s_.Render("khtmls/d.html"));  // no folder: empty
  std::filesystem::create_directories("data/userd/kim/deny/sub");
  EXPECT_EQ(".", s_.Render("khtmls/d.html"));  // folders alone: empty

  const std::string web = std::string(WEBDIR) + "kim/_attach/";
  WriteFile(web + "a.txt", "A");
  WriteFile(web + "c.txt", "C");
  WriteFile(std::string(TEMPDIR) + "kim.attach", "attach\nfolder\na.txt\nmissing.txt\nc.txt\n../../x\n");
  Template("khtmls/l.html", "$loop(wfaflist);[$LoopIndex;]$end;");
  // Two rounds without entry, then one per name.
  EXPECT_EQ("[-1][0][0][0][0][0]", s_.Render("khtmls/l.html"));
}

TEST_F(TemplateLoops, EmptyAndUnknownKinds) {
  const struct {
    const char *tpl;
    const char *want;
  } cases[] = {
      {"$loop(nothing);once$end;.", "once."},
      {"$loop(board);x$end;.", "."},
      {"$loop(bs);x$end;.", "."},
      {"$loop(tail);x$end;.", "."},
      {"$loop(pop);x$end;.", "."},
      {"$loop(filter);x$end;.", "."},
      {"$loop(fold);$if(fold);a$else;b$end;$end;", "aaaaaa"},
      {"$loop(group);$LoopIndex;$else;never$end;.", "0."},  // an else in a loop closes it
  };
  for (const auto &c : cases) {
    Template("khtmls/e.html", c.tpl);
    EXPECT_EQ(c.want, s_.Render("khtmls/e.html")) << c.tpl;
  }
}

}  // namespace
