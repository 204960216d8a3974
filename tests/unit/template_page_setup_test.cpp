// The page set-up: folder and group choices, list pagers, searches widened to one page, sorting
// with keys from the request, and the flush of a folder.
#include <gtest/gtest.h>

#include <string>

#include "fake_control.h"
#include "scratch_dir.h"
#include "template_engine.h"
#include "template_fixture.h"

namespace {

using template_fixture::Session;
using template_fixture::Template;

class TemplatePageSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    s_.LoadUser("kim");
    Template("khtmls/p.html", "");
  }
  ScratchDir dir_;
  FakeControl control_;  // the index releases of removed mails
  Session s_;
};

TEST_F(TemplatePageSetup, FolderChoiceAndPagers) {
  s_.s100.Directory = 1;
  s_.s100.Page = 3;
  s_.Params("FoldIndex=2");
  s_.Render("khtmls/p.html");
  EXPECT_EQ(2, s_.s100.Directory);
  EXPECT_EQ(0, s_.s100.Page);
  EXPECT_EQ(2, s_.cgi->loopidx.index[SLOT_FOLD]);
  s_.Params("FoldIndex=9");  // beyond the folder count: unchanged, preset from the stored folder
  s_.Render("khtmls/p.html");
  EXPECT_EQ(2, s_.s100.Directory);
  EXPECT_EQ(2, s_.cgi->loopidx.index[SLOT_FOLD]);

  s_.s100.PassPerPage = 150;
  s_.s100.PassPage = 4;
  s_.s100.RejectPerPage = 10;
  s_.Params("");
  s_.Render("khtmls/p.html");
  EXPECT_EQ(100, s_.s100.PassPerPage);  // capped and stored back
  EXPECT_EQ(100, s_.cgi->PassPerPage);
  EXPECT_EQ(1, s_.cgi->PassMaxPage);    // an empty list has one page
  EXPECT_EQ(0, s_.s100.PassPage);
  EXPECT_EQ(1, s_.cgi->RejectMaxPage);
  EXPECT_EQ(0, s_.cgi->FilterMaxPage);  // no rows per page stored: no paging
}

TEST_F(TemplatePageSetup, SortTable) {
  s_.AddMail(1, 300, 0, "b", 1);
  s_.AddMail(1, 100, 0, "c", 2);
  s_.AddMail(1, 200, 0, "a", 3);
  const struct {
    const char *query;
    const char *order;  // fnsector of each record after the request
    int dirty;
  } cases[] = {
      {"sort=8&opt=u16,4", "132", 1},    // newest first by receive time
      {"sort=8&opt=d16,4", "231", 1},
      {"sort=8&opt=d152,56", "312", 1},  // by subject
      {"sort=8&opt=u214,4", "312", 0},   // a key beyond the record is refused
      {"sort=8&opt=u-4,4", "312", 0},
      {"sort=8&opt=u16,0", "312", 0},
      {"sort=8", "312", 0},
      {"sort=x&opt=u16,4", "312", 0},
  };
  for (const auto &c : cases) {
    s_.cgi->cud8 = 0;
    s_.Params(c.query);
    s_.Render("khtmls/p.html");
    std::string order;
    for (int i = 0; i < 3; ++i) {
      order += std::to_string(s_.s800[static_cast<size_t>(i)].fnsector);
    }
    EXPECT_EQ(c.order, order) << c.query;
    EXPECT_EQ(c.dirty, s_.cgi->cud8) << c.query;
  }
}

TEST_F(TemplatePageSetup, SearchWidensOnePageAndPutsBack) {
  s_.s300.assign(4, SECTION300{});
  safestrlcpy(s_.s300[0].str, "Alpha");
  safestrlcpy(s_.s300[1].str, "beta");
  safestrlcpy(s_.s300[2].str, "ALPHABET");
  s_.Bind(5, 3, 0, 0, 0, 0);
  s_.s100.FilterPerPage = 1;
  Template("khtmls/f.html", "$loop(filter);$LoopIndex;$end;");
  s_.Params("SearchFilterString=ALPHA");
  EXPECT_EQ("20", s_.Render("khtmls/f.html"));
  EXPECT_EQ(1, s_.s100.FilterPerPage);
  EXPECT_EQ(1, s_.cgi->FilterPerPage);
  s_.Params("");
  EXPECT_EQ("2", s_.Render("khtmls/f.html"));
}

TEST_F(TemplatePageSetup, FlushTrash) {
  s_.s100.SpamFoldRefTime = 500;
  s_.s100.UseDiskSize = 5;
  s_.cgi->gtime = 900;
  s_.AddMail(3, 100, 1, "deleted", 1);
  s_.AddMail(1, 100, 1, "inbox", 2);
  s_.AddMail(3, 100, 1, "deleted", 3);
  s_.AddMail(5, 400, 1, "old spam", 4);
  s_.AddMail(5, 600, 1, "new spam", 5);
  s_.Params("FoldIndex=3&FlushTrash=1");
  s_.Render("khtmls/p.html");
  ASSERT_EQ(3, s_.cgi->userdata.section800head.AtomNum);
  EXPECT_EQ(2, s_.cgi->userdata.section800[0].fnsector);
  EXPECT_EQ(1, s_.s100.UseDiskSize);  // 2 KB a mail
  s_.Params("FoldIndex=5&FlushTrash=1");
  s_.Render("khtmls/p.html");
  ASSERT_EQ(2, s_.cgi->userdata.section800head.AtomNum);
  EXPECT_EQ(5, s_.cgi->userdata.section800[1].fnsector);  // arrived after the list was shown
  EXPECT_EQ(900, s_.s100.SpamFoldRefTime);
  EXPECT_EQ(1, s_.cgi->cud8);
}

TEST_F(TemplatePageSetup, FlushOfALargeFolderIsBoundedPerRequest) {
  for (int i = 0; i < FLUSH_MAILS_PER_REQUEST + 20; ++i) {
    s_.AddMail(3, 100, 1, "x", i);
  }
  // The time budget may end a call early on a loaded machine; the count bound always holds.
  int32_t total = 0;
  int32_t calls = 0;
  while (s_.cgi->userdata.section800head.AtomNum > 0 && calls < 1000) {
    const int32_t removed = s_.cgi->FlushTrash(3);
    ASSERT_GT(removed, 0);
    EXPECT_LE(removed, FLUSH_MAILS_PER_REQUEST);
    total += removed;
    ++calls;
  }
  EXPECT_EQ(FLUSH_MAILS_PER_REQUEST + 20, total);
  EXPECT_GE(calls, 2);
}

}  // namespace
