// List classes: folder names and counts, filter and POP targets, the paging family at its edges,
// pass and reject entries, group and address names blank-replaced in the record, the delivery-
// status figures; and the mail class: paging, out-of-range records, subject and sender cuts,
// sizes, the read mark with its mirror file, the delivery state from a stored head.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config.h"
#include "language_pack.h"
#include "scratch_dir.h"
#include "store_paths.h"
#include "template_engine.h"
#include "template_fixture.h"
#include "wrappers.h"

namespace {

using template_fixture::Session;
using template_fixture::WriteFile;

void LoadTexts() {
  const char pack[] = "030 no mail\n040 All\n041 Inbox\n042 Sent\n043 Trash\n044 Drafts\n045 Spam\n051 Everyone\n"
                      "402 unchecked\n";
  // The size leaves out the closing NUL so that it is not read as pack text. Mode "r" does not
  // write to the buffer, which is why the const can be cast away.
  FILE *f = fmemopen(const_cast<char *>(pack), sizeof pack - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
}

// Members are built in the order they are declared, so the scratch directory exists before the
// session and outlives it. SetUp then loads the texts and the user; tests change the session's
// records directly and read the result through Get.
class ListClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    LoadTexts();
    s_.LoadUser("kim");
  }
  std::string Get(const char *name) {
    char out[TEMPLATE_VALUE_SIZE];
    return s_.cgi->GetClassVariable(name, out) ? std::string(out) : "<none>";
  }
  // Sets the loop slot of a class, as a loop or the request would.
  void At(int32_t slot, int32_t index) { s_.cgi->loopidx.index[slot] = index; }
  // The record vector ends in a spare element, so the mail just added is the one before the last.
  // The size is set there, after AddMail has made the record.
  void Mail(int8_t folder, int32_t size, int8_t readmail) {
    s_.AddMail(folder, 1700000000, readmail, "s", static_cast<int32_t>(s_.s800.size()));
    s_.s800[s_.s800.size() - 2].FileSize = size;
  }
  ScratchDir dir_;
  Session s_;
};

TEST_F(ListClasses, FolderNamesCountsAndSizes) {
  // The new folder goes in before the spare last record. Folder 0 is the view of all mail, so
  // folder number 6 is record 5.
  s_.s200.insert(s_.s200.end() - 1, SECTION200{});
  safestrlcpy(s_.s200[5].DirectoryName, "Projects");
  s_.Bind(6, 0, 0, 0, 0, 0);
  Mail(1, 1, 0);
  Mail(1, 1024, 1);
  Mail(6, 1025, 0);
  // Sizes are in units of 1024 bytes, rounded up once after adding. All mail is 1 + 1024 + 1025 =
  // 2050 bytes, shown as 3; rounding each mail by itself would give 4. Folder 1 holds 1025 bytes,
  // shown as 2. NewMail counts the mails added with a read mark of 0.
  const struct {
    int32_t index;
    const char *var;
    const char *want;
  } cases[] = {
      {0, "fold.Name", "All"},     {1, "fold.Name", "Inbox"},   {5, "fold.Name", "Spam"},
      {6, "fold.Name", "Projects"}, {7, "fold.Name", "<none>"}, {-1, "fold.Name", "<none>"},
      {0, "fold.MailNum", "3"},    {0, "fold.NewMail", "2"},    {0, "fold.Size", "3"},
      {1, "fold.MailNum", "2"},    {1, "fold.NewMail", "1"},    {1, "fold.Size", "2"},
      {6, "fold.Size", "2"},       {2, "fold.Size", "0"},       {0, "fold.Hidden", "0"},
      {6, "fold.Index", "6"},      {6, "fold.Bogus", "<none>"},
  };
  for (const auto &c : cases) {
    At(SLOT_FOLD, c.index);
    EXPECT_EQ(c.want, Get(c.var)) << c.index << " " << c.var;
  }
  // One mail of 1 byte, of 1024 and of 1025 bytes in a folder of its own each.
  for (const auto &[size, want] : {std::pair{1, "1"}, std::pair{1024, "1"}, std::pair{1025, "2"}}) {
    // Back to the lone spare record, because Mail relies on it to find the record it has just
    // added.
    s_.s800.assign(1, SECTION800{});
    s_.Bind(6, 0, 0, 0, 0, 0);
    Mail(3, size, 1);
    At(SLOT_FOLD, 3);
    EXPECT_EQ(want, Get("fold.Size")) << size;
  }
}

TEST_F(ListClasses, FilterAndPopTargetsAndSecrets) {
  s_.s300.assign(3, SECTION300{});
  s_.s300[0].MoveDirectory = 2;
  s_.s300[1].MoveDirectory = 40;  // a folder that no longer exists
  safestrlcpy(s_.s300[1].str, "offer");
  // Two filters are bound although three records exist, so index 2 must be refused by the count
  // and not by the size of the vector.
  s_.Bind(5, 2, 0, 0, 0, 0);
  s_.s500.assign(2, SECTION500{});
  safestrlcpy(s_.s500[0].Password, "pop-secret");
  s_.s500[0].SaveDirectory = 1;
  // The POP records are bound by hand: the pointer and the count have to be set together, and the
  // count leaves out the spare second record.
  s_.cgi->userdata.section500 = s_.s500.data();
  s_.cgi->userdata.section500head.AtomNum = 1;
  At(SLOT_FILTER, 0);
  EXPECT_EQ("Sent", Get("filter.Fold.Name"));
  At(SLOT_FILTER, 1);
  EXPECT_EQ("", Get("filter.Fold.Name"));
  EXPECT_EQ("offer", Get("filter.String"));
  At(SLOT_FILTER, 2);
  EXPECT_EQ("<none>", Get("filter.String"));
  At(SLOT_POP, 0);
  // The port is still zero here and shows as 110, the standard POP3 port. A stored 995 is shown as
  // it is, while 70000 lies above 65535, the highest port number, and falls back to 110.
  EXPECT_EQ("110", Get("pop.Port"));
  // The record holds a password, but the template gets an empty value, so it does not reach the
  // page.
  EXPECT_EQ("", Get("pop.Password"));
  EXPECT_EQ("Inbox", Get("pop.Fold.Name"));
  s_.s500[0].Port = 995;
  EXPECT_EQ("995", Get("pop.Port"));
  s_.s500[0].Port = 70000;
  EXPECT_EQ("110", Get("pop.Port"));
}

TEST_F(ListClasses, PagingFamilyAtItsEdges) {
  // Thirty filters and a spare record; at 10 a page they fill pages 0 to 2.
  s_.s300.assign(31, SECTION300{});
  s_.Bind(5, 30, 0, 0, 0, 0);
  s_.s100.FilterPerPage = 10;
  s_.cgi->FilterPerPage = 10;
  s_.cgi->FilterMaxPage = 3;
  // Pages count from zero. PrevPage is refused on page 0 and NextPage on page 2, the last of
  // three, so a template can leave out the link.
  const struct {
    int32_t page;
    const char *var;
    const char *want;
  } cases[] = {
      {0, "filter.PrevPage", "<none>"}, {0, "filter.NextPage", "1"},      {1, "filter.PrevPage", "0"},
      {2, "filter.NextPage", "<none>"}, {2, "filter.MaxPage", "3"},       {2, "filter.ThisPage", "2"},
      {2, "filter.PerPage", "10"},      {2, "filter.loopidx", "10"},
  };
  for (const auto &c : cases) {
    s_.s100.FilterPage = c.page;
    At(SLOT_FILTER, 99);  // paging names do not depend on the index
    EXPECT_EQ(c.want, Get(c.var)) << c.page << " " << c.var;
  }
  s_.cgi->FilterMaxPage = 0;  // paging off
  EXPECT_EQ("<none>", Get("filter.MaxPage"));
  EXPECT_EQ("<none>", Get("filter.NextPage"));
}

TEST_F(ListClasses, PassAndRejectEntries) {
  s_.AddEntry("*friend@a.test");
  s_.AddEntry("spam@b.test");
  // Both classes walk the same list by the same index. A leading star makes an entry a pass entry
  // and is cut from the shown address. An entry of the other kind gives "0", so the index still
  // counts, while an index outside the list is refused.
  const struct {
    int32_t slot;
    int32_t index;
    const char *var;
    const char *want;
  } cases[] = {
      {SLOT_PASS, 0, "pass.Email", "friend@a.test"}, {SLOT_PASS, 1, "pass.Email", "0"},
      {SLOT_REJECT, 1, "reject.Email", "spam@b.test"}, {SLOT_REJECT, 0, "reject.Email", "0"},
      {SLOT_PASS, 2, "pass.Email", "<none>"},        {SLOT_REJECT, -1, "reject.Index", "<none>"},
  };
  for (const auto &c : cases) {
    At(c.slot, c.index);
    EXPECT_EQ(c.want, Get(c.var)) << c.var << " " << c.index;
  }
}

TEST_F(ListClasses, NamesKeepTheirBlanksGroupNamesAreBlankReplaced) {
  s_.s600.assign(2, SECTION600{});
  safestrlcpy(s_.s600[0].GroupName, " my  friends ");
  s_.s700.assign(2, SECTION700{});
  safestrlcpy(s_.s700[0].Name, "Kim  Min su ");
  safestrlcpy(s_.s700[0].Email, "kim@a.test");
  // Group numbers start at 1, so this points to the first group record; number 0 is the built-in
  // group of everyone.
  s_.s700[0].Group = 1;
  s_.Bind(5, 0, 1, 1, 0, 0);
  At(SLOT_ADDRESS, 0);
  // The blank at the end is cut and the two inner blanks stay. The group name below loses its
  // outer blanks too, but each inner blank becomes an underscore, so two blanks give two
  // underscores.
  EXPECT_EQ("Kim  Min su", Get("address.Name"));
  EXPECT_STREQ("Kim  Min su ", s_.s700[0].Name);  // the record as typed
  EXPECT_EQ("my__friends", Get("address.Group.Name"));
  EXPECT_EQ("1", Get("address.Group.AddressNum"));
  At(SLOT_GROUP, 0);
  EXPECT_EQ("Everyone", Get("group.Name"));
  At(SLOT_GROUP, 2);
  EXPECT_EQ("<none>", Get("group.Name"));
}

TEST_F(ListClasses, DeliveryStatusFigures) {
  EXPECT_EQ("<none>", Get("sc.MaxPage"));
  EXPECT_EQ("<none>", Get("sc.Anything"));
  // With a page count set, an unknown name gives an empty value where it was refused before. Page
  // 1 is the last of two, so it has a previous page and no next one. The count does not carry over
  // to the mr names.
  s_.cgi->SendCheckMaxPage = 2;
  s_.s100.SendCheckPage = 1;
  EXPECT_EQ("", Get("sc.Anything"));
  EXPECT_EQ("0", Get("sc.PrevPage"));
  EXPECT_EQ("<none>", Get("sc.NextPage"));
  EXPECT_EQ("<none>", Get("mr.MaxPage"));
}

// Adds nothing to the fixture; it puts the mail tests under a suite name of their own.
class MailClass : public ListClasses {};

TEST_F(MailClass, PagingOfAListWithThreePages) {
  s_.cgi->MaxPage = 3;
  s_.cgi->MailPerPage = 10;
  // The stored page counts from zero and CurPage from one, so page 0 shows as 1. PrevPage and
  // NextPage give the stored form.
  const struct {
    int32_t page;
    const char *var;
    const char *want;
  } cases[] = {
      {0, "mail.PrevPage", "<none>"}, {0, "mail.NextPage", "1"}, {0, "mail.CurPage", "1"},
      {2, "mail.NextPage", "<none>"}, {2, "mail.PrevPage", "1"}, {2, "mail.MaxPage", "3"},
  };
  for (const auto &c : cases) {
    s_.s100.Page = c.page;
    EXPECT_EQ(c.want, Get(c.var)) << c.page << " " << c.var;
  }
}

TEST_F(MailClass, RecordValues) {
  // This global selects the language of the built-in "No subject" text. It is set back to 0 before
  // the last check, which expects the other language's bytes.
  SPECLANGUAGE = 1;
  s_.AddMail(1, 1700000000, 0, "", 11);
  // After 43 digits comes a two-byte character. The cut at 44 bytes would split it, so the subject
  // ends after 43. The literal is broken in two because the digits that follow would otherwise be
  // read as part of the hex escape.
  s_.AddMail(1, 1700000000, 1, "0123456789012345678901234567890123456789012\xb0\xa1" "0123456789", 12);
  // With 51 single-byte characters the cut keeps 44 and adds three dots, 47 in all. A limit of 10
  // in the name keeps 6 and the dots, 9 in all.
  s_.AddMail(1, 1700000000, 1, "012345678901234567890123456789012345678901234567890", 13);
  s_.s800[0].FileSize = 1;
  s_.s800[1].FileSize = 1024;
  s_.s800[2].FileSize = 1025;
  // A sender without an at sign has no domain, so FromDomain gives "none" and the name is shown
  // whole.
  safestrlcpy(s_.s800[2].Sender, "[group] list");
  // mail.Index gives the number stored in the record, 11, not its place in the list. Outside the
  // list even an unknown name gives the "no mail" text, while on a real record an unknown name is
  // refused.
  const struct {
    int32_t index;
    const char *var;
    const char *want;
  } cases[] = {
      {0, "mail.Subject", "No subject"},
      {1, "mail.Subject", "0123456789012345678901234567890123456789012..."},  // no half character
      {2, "mail.Subject", "01234567890123456789012345678901234567890123..."},
      {2, "mail.Subject(10)", "012345..."},
      {0, "mail.Size", "1"}, {1, "mail.Size", "1"}, {2, "mail.Size", "2"},
      {0, "mail.SenderEmail", "s@b.test"}, {0, "mail.FromDomain", "b.test"},
      {2, "mail.SenderName", "[group] list"}, {2, "mail.FromDomain", "none"},
      {0, "mail.IsRecvMail", "1"}, {0, "mail.Index", "11"}, {0, "mail.CheckDate", "unchecked"},
      {3, "mail.Subject", "no mail"}, {-1, "mail.Anything", "no mail"},
      {0, "mail.Bogus", "<none>"}, {0, "mail.virus", "<none>"},
  };
  for (const auto &c : cases) {
    At(SLOT_MAIL, c.index);
    EXPECT_EQ(c.want, Get(c.var)) << c.index << " " << c.var;
  }
  SPECLANGUAGE = 0;
  At(SLOT_MAIL, 0);
  EXPECT_EQ("\xc1\xa6\xb8\xf1\xbe\xf8\xc0\xbd", Get("mail.Subject"));
}

TEST_F(MailClass, ReadMarkReachesIndexAndMirror) {
  s_.AddMail(1, 1700000000, 0, "new", 7);
  s_.s800[0].grade = 12;  // a virus number virus.dat does not know
  WriteFile("data/userd/kim/800/keep", "");  // the account's mirror folder
  At(SLOT_MAIL, 0);
  // Asking for this value is what marks the mail as read: it yields nothing to show, but sets the
  // record's mark, raises cud8 and writes the mirror file, named by the mail's number 7 padded to
  // ten digits.
  EXPECT_EQ("", Get("mail.SetReadMail"));
  EXPECT_EQ(1, s_.s800[0].ReadMail);
  EXPECT_EQ(1, s_.cgi->cud8);
  EXPECT_GT(simplefsize("./data/userd/kim/800/0000000007.800"), 0u);
  // Looking up the unknown number refuses the name and also clears it in the record, as the next
  // check shows.
  EXPECT_EQ("<none>", Get("mail.virus"));
  EXPECT_EQ(0, s_.s800[0].grade);
}

TEST_F(MailClass, SendStatusFromTheStoredHead) {
  s_.AddMail(2, 1700000000, 2, "sent", 9);
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  // Fills in both paths for number 9, the one given to AddMail above. The cases write to the head
  // path alone.
  ASSERT_TRUE(MakeRealMailFolder(nullptr, nullptr, 0, 0, 9, QUEUE_NONE, body, head, 1));
  // The sign before the recipient decides the state: a star gives 1, an exclamation mark 3 and a
  // greater-than sign 6. The recipient is found with or without a [subject] line before it, and a
  // head that ends before any recipient gives 0.
  const struct {
    const char *head;
    const char *want;
  } cases[] = {
      {"1700000000\r\nkim@a.test\r\n\r\n[subject]\r\n*bob@b.test\r\n", "1"},
      {"1700000000\r\nkim@a.test\r\n\r\n!bob@b.test\r\n", "3"},
      {"1700000000\r\nkim@a.test\r\n\r\n[subject]\r\n>bob@b.test\r\n", "6"},
      {"1700000000\r\nkim@a.test\r\n", "0"},
  };
  At(SLOT_MAIL, 0);
  for (const auto &c : cases) {
    WriteFile(head, c.head);
    EXPECT_EQ(c.want, Get("mail.SendStatus")) << c.head;
  }
  s_.s800[0].ReadMail = 1;
  EXPECT_EQ("0", Get("mail.SendStatus"));
}

}  // namespace
