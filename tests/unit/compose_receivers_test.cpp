// Receiver expansion of the composed-mail writer: the token forms, duplicates, the limit, the
// group tree's path rules, the common address list's sections and the receiver history.
#include "compose_fixture.h"

#include <cstdlib>

#include "charset.h"

#include "queue_heads.h"

using namespace compose_test;

namespace {

// The address books live in the fixture as plain arrays and are lent to the session by pointer, so
// the pointers have to be taken back before the base teardown runs.
class ComposeReceivers : public ComposeTest {
 protected:
  void TearDown() override {
    // The address books below are the test's arrays, not the session's to free.
    cgi()->userdata.section600 = nullptr;
    cgi()->userdata.section700 = nullptr;
    // The counts go to zero with the pointers, so the session keeps no count for entries it can no
    // longer reach.
    cgi()->userdata.section600head.AtomNum = 0;
    cgi()->userdata.section700head.AtomNum = 0;
    ComposeTest::TearDown();
  }
  // The receivers of the written outgoing mail's head: "address,name" each.
  std::vector<std::string> Receivers(long index) {
    char path[64];
    // The index is padded with zeros to ten digits: 100 becomes temp/send/0000000100.pre.
    std::snprintf(path, sizeof path, "temp/send/%010ld.pre", index);
    const std::string pre = Read(path);
    QueueHead h;
    ParseQueueHead(pre.data(), pre.size(), &h);
    std::vector<std::string> out;
    for (const auto &r : h.recipients) {
      out.push_back(r.address + (r.name.empty() ? "" : "," + r.name));
    }
    return out;
  }
  // Five private addresses: three in group 1 ("My Friends"), two in none.
  void AddressBook() {
    std::memset(groups, 0, sizeof groups);
    std::memset(entries, 0, sizeof entries);
    // The name is stored with outer blanks while a test asks for [My_Friends]: the match has to
    // drop those blanks and take the underscore for a space.
    std::snprintf(groups[0].GroupName, sizeof groups[0].GroupName, " My Friends ");
    std::snprintf(groups[1].GroupName, sizeof groups[1].GroupName, "Work");
    for (int i = 0; i < 5; ++i) {
      // Group counts from one, so 1 means groups[0] and 0 means no group: entries 0 to 2 are
      // friends, while 3 and 4 belong to neither group.
      entries[i].Group = i < 3 ? 1 : 0;
      std::snprintf(entries[i].Email, sizeof entries[i].Email, "p%d@peer.test", i);
      std::snprintf(entries[i].Name, sizeof entries[i].Name, "P%d", i);
    }
    cgi()->userdata.section600 = groups;
    cgi()->userdata.section600head.AtomNum = 2;
    cgi()->userdata.section700 = entries;
    cgi()->userdata.section700head.AtomNum = 5;
  }
  SECTION600 groups[2];
  SECTION700 entries[5];
};

TEST_F(ComposeReceivers, PlainTokens) {
  const int32_t saved = PRINTMAKE;
  PRINTMAKE = 1;
  // Semicolon, line end and comma all end an item. The second bob differs just in case and is
  // dropped as a duplicate, the parentheses give a name, and the bare words carl and x are
  // completed with the domain example.org.
  SMTPMAILDATA m = Mail("bob@peer.test;BOB@Peer.Test\r\na@peer.test, b@peer.test;carl (Carl Ray);x", MAILTYPE_OUTGOING);
  m.printoption = 1;
  const long r = Create(&m);
  // Restored before the first ASSERT, which leaves the test on failure and would let the changed
  // global reach later tests.
  PRINTMAKE = saved;
  ASSERT_EQ(r, 100);
  EXPECT_EQ(Receivers(r), (std::vector<std::string>{"bob@peer.test", "a@peer.test", "b@peer.test", "carl@example.org,Carl Ray",
                                                    "x@example.org"}));
  const std::string page = out.Output();
  EXPECT_NE(page.find("duplicate BOB@Peer.Test<br>\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("added carl@example.org<br>\r\n"), std::string::npos);
}

TEST_F(ComposeReceivers, AnItemWithoutAnAddressRefusesTheWholeMailByName) {
  // One item in each field has several words but no single address: "John Smith", "x y", and two
  // addresses parted by a mere blank. A lone word such as bob could be completed with the domain;
  // these cannot.
  for (const char *field : {"bob, John Smith", "John Smith john@peer.test; x y", "a@peer.test b@peer.test"}) {
    SMTPMAILDATA m = Mail(field, MAILTYPE_OUTGOING);
    m.printoption = 6;
    EXPECT_EQ(Create(&m), -3) << field;
    EXPECT_TRUE(taken.empty()) << field;
  }
  // The output gathers over the three rounds, so one look after the loop finds the messages of
  // different mails.
  const std::string page = out.Output();
  EXPECT_NE(page.find("no address in John Smith"), std::string::npos) << page;
  EXPECT_NE(page.find("no address in x y"), std::string::npos) << page;
  EXPECT_TRUE(List("temp/send").empty());
  SMTPMAILDATA m = Mail("Bob Kim <bob@peer.test>, p4@peer.test;John Smith john@peer.test", MAILTYPE_OUTGOING);
  // The index is still 100 because the refused mails drew none.
  ASSERT_EQ(Create(&m), 100);
  EXPECT_EQ(Receivers(100),
            (std::vector<std::string>{"bob@peer.test,Bob Kim", "p4@peer.test", "john@peer.test,John Smith"}));
}

TEST_F(ComposeReceivers, AddressGroupsByNameAndTheWholeBook) {
  AddressBook();
  SMTPMAILDATA m = Mail("[My_Friends]", MAILTYPE_OUTGOING);
  m.UsingID = 1;
  ASSERT_EQ(Create(&m), 100);
  EXPECT_EQ(Receivers(100), (std::vector<std::string>{"p0@peer.test,P0", "p1@peer.test,P1", "p2@peer.test,P2"}));
  EXPECT_EQ(m.SepReceiver, 1);
  // No group of the book is called All, yet the word yields all five entries, including the two
  // whose Group is 0.
  SMTPMAILDATA all = Mail("[All]", MAILTYPE_OUTGOING);
  all.UsingID = 1;
  ASSERT_EQ(Create(&all), 101);
  EXPECT_EQ(Receivers(101).size(), 5u);
  SMTPMAILDATA none = Mail("[Nobody]", MAILTYPE_OUTGOING);
  none.UsingID = 1;
  // An unknown group ends like an item without an address, with -3.
  EXPECT_EQ(Create(&none), -3);
  // Without a logged-in sender the bracket is no group.
  SMTPMAILDATA plain = Mail("[My_Friends]", MAILTYPE_OUTGOING);
  EXPECT_EQ(Create(&plain), -3);
}

TEST_F(ComposeReceivers, TheLimitEndsTheMailWithOnePage) {
  AddressBook();
  KXRCVQTYLIMIT = 3;
  SMTPMAILDATA m = Mail("[All]", MAILTYPE_OUTGOING);
  m.UsingID = 1;
  m.printoption = 6;
  // Five addresses meet a limit of three. The result -2 keeps this case apart from the -3 of an
  // item that cannot be resolved.
  EXPECT_EQ(Create(&m), -2);
  const std::string page = out.Output();
  EXPECT_NE(page.find("too many receivers"), std::string::npos);
  // The first and the last occurrence are at the same place, so the message was printed once and
  // not again for the fifth address.
  EXPECT_EQ(page.find("too many receivers"), page.rfind("too many receivers"));
  EXPECT_TRUE(taken.empty());
}

TEST_F(ComposeReceivers, CommonAddressListSectionsInAnyCase) {
  // The address above the first section belongs to none. [Sales] and [sales] follow each other and
  // are read as one, but [Other] ends the reading, so s4 under the later [Sales] is not taken. The
  // names after the tab or blank are dropped.
  Write("data/comaddr.dat", "early@peer.test\n[Sales]\ns1@peer.test\tSam\ns2@peer.test Sue\n[sales]\ns3@peer.test\n"
                            "[Other]\no1@peer.test\n[Sales]\ns4@peer.test\n");
  SMTPMAILDATA m = Mail("!SALES!", MAILTYPE_OUTGOING);
  m.UsingID = 1;
  ASSERT_EQ(Create(&m), 100);
  EXPECT_EQ(Receivers(100), (std::vector<std::string>{"s1@peer.test", "s2@peer.test", "s3@peer.test"}));
  (void)unlink("data/comaddr.dat");
  SMTPMAILDATA n = Mail("!sales!", MAILTYPE_OUTGOING);
  n.UsingID = 1;
  // With the list file gone the result is -1, not the -3 of an unresolved item.
  EXPECT_EQ(Create(&n), -1);
}

TEST_F(ComposeReceivers, PersonalMailingList) {
  // The word between the slashes is a file name in the sender's ml folder. The line with # is
  // passed over, and of the first address line the second field becomes the name while the third
  // is dropped.
  Write("data/userd/ann/ml/friends", "# mine\nx@peer.test,Two Words,more\ny@peer.test\n");
  SMTPMAILDATA m = Mail("/friends/", MAILTYPE_OUTGOING);
  m.UsingID = 1;
  ASSERT_EQ(Create(&m), 100);
  EXPECT_EQ(Receivers(100), (std::vector<std::string>{"x@peer.test,Two Words", "y@peer.test"}));
  // The second path would lead back to the friends file that was just read, so its -1 comes from
  // refusing the path and not from a missing file.
  for (const char *bad : {"/missing/", "/../ml/friends/"}) {
    SMTPMAILDATA n = Mail(bad, MAILTYPE_OUTGOING);
    n.UsingID = 1;
    EXPECT_EQ(Create(&n), -1) << bad;
  }
}

// A list file is read as every upload is: UTF-8 with or without its mark, or EUC-KR, told per
// file; a spreadsheet's title row is passed over; a line without an address stops the mail by name.
TEST_F(ComposeReceivers, MailingListFilesOfEitherCharset) {
  // The Korean syllable has a place in EUC-KR, the bytes b1 e8. The other two characters have none
  // and become numeric references: U+00EB is 235 and U+1F600 is 128512.
  const std::string names = "\xea\xb9\x80 Zo\xc3\xab \xf0\x9f\x98\x80";  // "Kim Zoe-umlaut emoji" in UTF-8
  const struct {
    std::string file;
    int result;
    std::vector<std::string> receivers;
  } cases[] = {
      {"\xef\xbb\xbf" "a@peer.test," + names + "\r\nb@peer.test,B\r\n", 100,
       {"a@peer.test,\xb1\xe8 Zo&#235; &#128512;", "b@peer.test,B"}},
      {"a@peer.test," + names + "\n", 100, {"a@peer.test,\xb1\xe8 Zo&#235; &#128512;"}},
      {"a@peer.test,\xb1\xe8\n", 100, {"a@peer.test,\xb1\xe8"}},
      {"Email,Name\na@peer.test,A\n", 100, {"a@peer.test,A"}},
      {"\xef\xbb\xbf\xec\x9d\xb4\xeb\xa9\x94\xec\x9d\xbc,\xec\x9d\xb4\xeb\xa6\x84\na@peer.test\n", 100, {"a@peer.test"}},
      {"a@peer.test\nnobody here\nb@peer.test\n", -3, {}},
  };
  // The environment variable, when set, overrides the build folder compiled in under the same
  // name.
  const char *map = std::getenv("KELV_BUILD_DIR");
  ASSERT_EQ(LoadUniTableFile((std::string(map != nullptr ? map : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()),
            1);
  int32_t index = 100;
  for (const auto &c : cases) {
    Write("data/userd/ann/ml/list.csv", c.file);
    SMTPMAILDATA m = Mail("/list.csv/", MAILTYPE_OUTGOING);
    m.UsingID = 1;
    m.printoption = 6;
    const long r = Create(&m);
    EXPECT_EQ(r, c.result == 100 ? index : c.result) << c.file;
    if (r >= 0) {
      EXPECT_EQ(Receivers(index), c.receivers) << c.file;
      // The expected index rises with written mails alone, since a refused one draws none.
      ++index;
    }
  }
  EXPECT_NE(out.Output().find("no address in nobody here"), std::string::npos) << out.Output();
}

TEST_F(ComposeReceivers, GroupTreeStaysInsideTheSendersRootGroup) {
  SMTPMAILDATA none = Mail("{root/}", MAILTYPE_OUTGOING);
  none.UsingID = 1;
  EXPECT_EQ(Create(&none), -1);  // no group.dat
  // The root group is found in two steps: group.dat names g1, and the file data/group/g1ann, that
  // name followed by the user's, holds "root/".
  Write("data/userd/ann/group.dat", "g1\n");
  Write("data/group/g1ann", "root/\n");
  // A file below the root stands for an account by its name. The expected order puts carl,
  // directly in the root, before bob in the subfolder.
  Write("data/group/root/team/bob", "");
  Write("data/group/root/carl", "");
  Write("data/group/other/dave", "");
  // The path root/../../user/ below data/group leads to this folder, so its refusal further down
  // cannot be put down to a missing target.
  Folders("data/user/");
  SMTPMAILDATA m = Mail("{root/}", MAILTYPE_OUTGOING);
  m.UsingID = 1;
  ASSERT_EQ(Create(&m), 100);
  EXPECT_EQ(Receivers(100), (std::vector<std::string>{"carl@example.org", "bob@example.org"}));
  for (const char *bad : {"{other/}", "{root/../../user/}", "{/etc/}", "{root\\..\\}"}) {
    SMTPMAILDATA n = Mail(bad, MAILTYPE_OUTGOING);
    n.UsingID = 1;
    EXPECT_EQ(Create(&n), -3) << bad;
  }
}

TEST_F(ComposeReceivers, HistoryKeepsTheTwentyNewestAndNamesOnlySafeFiles) {
  // Mails r00 to r24 are sent; with twenty kept, r00 to r04 have to go. Two digits make the order
  // of names the order of sending.
  for (int i = 0; i < 25; ++i) {
    char to[32];
    std::snprintf(to, sizeof to, "r%02d@peer.test", i);
    SMTPMAILDATA m = Mail(to, MAILTYPE_OUTGOING);
    ASSERT_GE(Create(&m), 0);
  }
  const std::vector<std::string> kept = List("history/receiver/ann");
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "r05@peer.test");
  EXPECT_EQ(kept.back(), "r24@peer.test");
  Folders("refuse/");
  SMTPMAILDATA m = Mail("../../refuse/x@y.test", MAILTYPE_OUTGOING);
  EXPECT_EQ(Create(&m), -3);
  EXPECT_TRUE(List("refuse").empty());
  EXPECT_FALSE(Exists("history/receiver/ann/x@y.test"));
  // A stored copy touches no history.
  SMTPMAILDATA copy = Mail("new@peer.test", MAILTYPE_COPY);
  ASSERT_GE(Create(&copy), 0);
  EXPECT_FALSE(Exists("history/receiver/ann/new@peer.test"));
}

}  // namespace
