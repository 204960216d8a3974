/*
 * Pins down how the access predicates match addresses, domains, senders, spam text, attachment
 * names and web paths. The plain matchers get tables of cases, while the rest run in a fixture
 * that writes small list or marker files into a scratch folder and then asks the predicates about
 * them. Those files carry the state between calls, so order matters inside a test: a later Put
 * changes the following answers, and the stamp one mail-bomb call leaves decides the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "access_lists.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs each test inside a fresh installation folder: the predicates read paths below ".".
class AccessLists : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no list files land in the folder
  // the runner was started from. The mail-bomb test relies on session existing, as it does not
  // create it.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data");
    fs::create_directories("session");
  }
  // Replaces the whole file if it exists. Empty content still creates the file, which is enough
  // for a marker. Binary mode keeps the "\r\n" endings some tests depend on.
  static void Put(const std::string &rel, const std::string &content = "") {
    fs::create_directories(fs::path(rel).parent_path());
    std::ofstream(rel, std::ios::binary) << content;
  }
  // A missing file also reads as "", so tests that need absence ask fs::exists instead.
  static std::string Read(const std::string &rel) {
    std::ifstream in(rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  ScratchDir scratch_;
};

}  // namespace

// The text after the star, dot included, must end the name: "*.d" fits "mx.d" but neither "d" nor
// "mx.dd". In "mx.net.example.net" the tail also occurs earlier, which catches a search that stops
// at the first ".net".
TEST(DomainPattern, StarDotIsACaseInsensitiveSuffix) {
  const struct {
    const char *pattern;
    const char *name;
    bool match;
  } cases[] = {
      {"*.d", "mx.d", true},
      {"*.d", "MX.D", true},
      {"*.d", "a.b.d", true},
      {"*.d", "x.d.d", true},
      {"*.net", "mx.net.example.net", true},
      {"*.example.net", "mx.net.example.net", true},
      {"*.d", "d", false},
      {"*.d", "mx.dd", false},
      {"*.example.net", "example.net.org", false},
      {"mail.example.com", "MAIL.example.COM", true},
      {"mail.example.com", "x.mail.example.com", false},
      {"*.", "a.", false},  // no domain after the dot: compared whole
      {"*.", "*.", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(extdomaincompare(c.pattern, c.name) == 0, c.match) << c.pattern << " vs " << c.name;
  }
  // Null sorts like strcmp would sort a lowest value: equal to null and before a string.
  EXPECT_EQ(extdomaincompare(nullptr, nullptr), 0);
  EXPECT_LT(extdomaincompare(nullptr, "a"), 0);
  EXPECT_GT(extdomaincompare("a", nullptr), 0);
}

TEST(AddressPrefix, EntryMustEndAtADotOfTheAddress) {
  const struct {
    const char *entry;
    const char *ip;
    int allow_port;
    int expect;
  } cases[] = {
      {"10.0.0", "10.0.0.5", 0, 1},       {"10.0.0.", "10.0.0.5", 0, 1},     {"10.0.0", "10.0.05.1", 0, 0},
      {"10.0.0", "10.0", 0, 0},           {"192.168.1", "192.168.10.1", 0, 0}, {"10.0.0.5", "10.0.0.5", 0, 1},
      {"10.0.0.5", "10.0.0.5:25", 0, 0},  {"10.0.0.5", "10.0.0.5:25", 1, 1}, {"10.0.0.5", "10.0.0.50", 1, 0},
      {"MAIL.Host", "mail.host.x", 0, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AddressPrefixMatches(c.entry, c.ip, c.allow_port), c.expect) << c.entry << " vs " << c.ip;
  }
}

TEST(BlockList, NetworkLinesZeroTheHostPart) {
  const struct {
    const char *line;
    const char *ip;
    int expect;
  } cases[] = {
      {"10.1.2.0/24", "10.1.2.77", 1},   {"10.1.2.0/24 listed 2026", "10.1.2.1", 1}, {"10.1.2.0/24", "10.1.3.77", 0},
      {"172.16.0.0/16", "172.16.9.9", 1}, {"172.16.0.0/16", "172.17.9.9", 0},        {"10.0.0.0/8", "10.200.1.1", 1},
      {"10.1.2.0/25", "10.1.2.77", 0},   {"10.1.2.0/25", "10.1.2.0", 1},             {"1.2.3.4", "1.2.3.4", 1},
      {"1.2.3.4", "1.2.3.40", 0},        {"10.1.2.0/24", "10", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(BlockLineMatches(c.line, c.ip), c.expect) << c.line << " vs " << c.ip;
  }
}

TEST_F(AccessLists, ClientAddressListsReadTheirFilesAfresh) {
  Put("data/receive.cfg", "; received networks\n10.0.0\r\n\n 10.9\n");
  Put("data/relay.cfg", "192.168.\n");
  Put("data/deny.cfg", "# denied\n10.0.0.5\n");
  Put("data/remote.cfg", "127.0.0\n");
  Put("data/multiadmin.dat", "10.2.3.4.\n");
  EXPECT_EQ(IsReceive("10.0.0.5"), 1);
  EXPECT_EQ(IsReceive("10.0.05.1"), 0);
  EXPECT_EQ(IsReceive("10.9.1.1"), 0);  // a line beginning with a blank is a comment
  EXPECT_EQ(IsReceive(""), 0);
  EXPECT_EQ(IsRelay("192.168.7.1"), 1);
  EXPECT_EQ(IsRelay("10.0.0.5"), 0);
  EXPECT_EQ(IsDeny("10.0.0.5:25"), 1);
  EXPECT_EQ(IsDeny("10.0.0.50"), 0);
  // No address counts as denied, whereas IsReceive answers 0 for it: each list gives its stricter
  // answer.
  EXPECT_EQ(IsDeny(""), 1);
  EXPECT_EQ(IsDeny(nullptr), 1);
  EXPECT_EQ(IsRemoteAt("127.0.0.1", 1), 1);
  // With 0 as the second argument even a listed address gets 0, so that argument switches the
  // check off.
  EXPECT_EQ(IsRemoteAt("127.0.0.1", 0), 0);
  EXPECT_EQ(IsMultiAdmin("10.2.3.4"), 1);
  EXPECT_EQ(IsMultiAdmin("10.2.3.40"), 0);

  // An answer remembered from the first list would still be 1 here. Removing a list, as below,
  // means that nobody is on it.
  Put("data/receive.cfg", "10.0.5\n");
  EXPECT_EQ(IsReceive("10.0.0.5"), 0);
  fs::remove("data/deny.cfg");
  EXPECT_EQ(IsDeny("10.0.0.5"), 0);
}

TEST_F(AccessLists, DomainAndSenderLists) {
  Put("data/domain.cfg", "other.example\n");
  Put("data/mtadeny.cfg", "*.spam.test\nbad.host\n");
  Put("data/domainlimit.cfg", "*.example.com\nbob@other.org\nplain.org\n");
  Put("data/domainallow.cfg", "*.Trusted.Net\n");
  Put("data/senderlimit.cfg", "eve@example.net\n");
  EXPECT_EQ(IsMyDomainAt("MY.example", "my.example"), 1);
  EXPECT_EQ(IsMyDomainAt("Other.Example", "my.example"), 1);
  EXPECT_EQ(IsMyDomainAt("third.example", "my.example"), 0);
  EXPECT_EQ(IsMTADeny("mx.spam.test"), 1);
  EXPECT_EQ(IsMTADeny("MX.SPAM.TEST"), 1);
  EXPECT_EQ(IsMTADeny("spam.test"), 0);
  EXPECT_EQ(IsMTADeny("BAD.host"), 1);
  EXPECT_EQ(IsSendLimitDomain("a@mail.example.com"), 1);
  EXPECT_EQ(IsSendLimitDomain("a@example.com.evil"), 0);
  EXPECT_EQ(IsSendLimitDomain("BOB@other.org"), 1);
  EXPECT_EQ(IsSendLimitDomain("x@other.org"), 0);
  EXPECT_EQ(IsSendLimitDomain("x@plain.org"), 1);
  EXPECT_EQ(IsAllowDomain("x@mx.trusted.net"), 1);
  EXPECT_EQ(IsAllowDomain("x@trusted.net"), 0);
  EXPECT_EQ(IsSendLimitSender("Eve@Example.net"), 1);
  EXPECT_EQ(IsSendLimitSender("adam@example.net"), 0);
}

TEST_F(AccessLists, BlockFilesAreChosenByLevel) {
  Put("data/kisarbl_1.txt", "10.1.2.0/24 a\n");
  Put("data/kisarbl_2.txt", "10.0.0.0/8\n");
  EXPECT_EQ(IsBlock("10.1.2.3", 0), 1);
  EXPECT_EQ(IsBlock("10.1.2.3", 1), 1);
  EXPECT_EQ(IsBlock("10.7.2.3", 0), 0);
  EXPECT_EQ(IsBlock("10.7.2.3", 1), 1);
  EXPECT_EQ(IsBlock("10.7.2.3", 2), 0);
  EXPECT_EQ(IsBlock("", 0), 0);
}

// The last argument is the current time in seconds, so no test has to sleep. A call compares it
// with the stored stamp: 1005 - 1000 = 5 is within the limit of 5, 1011 - 1005 = 6 is past it.
TEST_F(AccessLists, MailBombStampsWithAnInjectedClock) {
  const char *ip = "203.0.113.9";
  EXPECT_EQ(IsBombAt(ip, 1, 5, 1000), 0);
  EXPECT_EQ(Read("session/203.0.113.9.smtp"), "1000");
  EXPECT_EQ(IsBombAt(ip, 1, 5, 1005), 1);  // exactly at the limit: too soon
  // A refused call renews the stamp as well, so a client that keeps trying too soon stays refused.
  EXPECT_EQ(Read("session/203.0.113.9.smtp"), "1005");
  EXPECT_EQ(IsBombAt(ip, 1, 5, 1011), 0);  // six seconds after the renewed stamp
  EXPECT_EQ(IsBombAt(ip, 0, 5, 1012), 0);  // the test is off
  // With the test on, a missing address counts as a bomb; with it off, even null gives 0.
  EXPECT_EQ(IsBombAt("", 1, 5, 1012), 1);
  EXPECT_EQ(IsBombAt(nullptr, 0, 5, 1012), 0);

  // Relay clients are exempt: the second call in the same second would otherwise be refused, and
  // no stamp is written for them.
  Put("data/relay.cfg", "198.51.100\n");
  EXPECT_EQ(IsBombAt("198.51.100.1", 1, 5, 2000), 0);
  EXPECT_EQ(IsBombAt("198.51.100.1", 1, 5, 2000), 0);
  EXPECT_FALSE(fs::exists("session/198.51.100.1.smtp"));
  // As a file name this would resolve to data/x.smtp, outside session, so nothing may be written.
  EXPECT_EQ(IsBombAt("../data/x", 1, 5, 2000), 0);
  EXPECT_FALSE(fs::exists("data/x.smtp"));
}

TEST_F(AccessLists, SpamPatterns) {
  char found[128] = "untouched";
  EXPECT_EQ(FindSpam("buy now", 7, found), 0);
  EXPECT_STREQ(found, "untouched");  // no spam.dat: left as it was

  // A lone "@" is special: it matches text that begins or ends with it, not "a@b". Once the list
  // exists, a miss empties found.
  Put("data/spam.dat", "# patterns\nFREE money\n@\n");
  EXPECT_EQ(FindSpam("get FREE money now", 18, found), 1);
  EXPECT_STREQ(found, "FREE money");
  EXPECT_EQ(FindSpam("get free money now", 18, found), 0);
  EXPECT_STREQ(found, "");
  EXPECT_EQ(FindSpam("get FREE money now", 8, found), 0);  // only the first len bytes count
  EXPECT_EQ(FindSpam("user@", 5, found), 1);
  EXPECT_STREQ(found, "@");
  EXPECT_EQ(FindSpam("@host", 5, found), 1);
  EXPECT_EQ(FindSpam("a@b", 3, found), 0);
  EXPECT_EQ(FindSpam("", 0, found), 0);
}

TEST_F(AccessLists, VirusPatternsMatchTheExtension) {
  EXPECT_EQ(FindVirus("photo.pif", 9), 0);
  Put("data/virus.dat", "1\tNoPattern\n2\tScreen\t.scr\n3\tPifWorm\t.pif\n3\tPifWorm2\t.pif\n");
  const struct {
    const char *name;
    int32_t expect;
  } cases[] = {{"photo.PIF", 3}, {"a.b.scr", 2}, {"scr", 0}, {"photo.pif.txt", 0}, {"x.Scr", 2}};
  for (const auto &c : cases) {
    EXPECT_EQ(FindVirus(c.name, static_cast<int32_t>(std::strlen(c.name))), c.expect) << c.name;
  }
  EXPECT_EQ(FindVirus("photo.pifx", 9), 3);  // only the first len bytes are the name
  char name[64];
  EXPECT_EQ(FindVirusName(3, name), 1);
  EXPECT_STREQ(name, "PifWorm");
  EXPECT_EQ(FindVirusName(1, name), 0);
  EXPECT_EQ(FindVirusName(9, name), 0);
}

TEST_F(AccessLists, MarkerFilesAndNamesThatWouldLeaveTheirFolder) {
  Put("refuse/alice@example.com");
  Put("skip/bob@example.com");
  Put("data/userd/carol/allow/10.0.0.1");
  Put("data/userd/carol/deny/10.0.0.2");
  Put("data/secret");
  EXPECT_EQ(IsSendRefusingReceiver("alice@example.com"), 1);
  EXPECT_EQ(IsSendRefusingReceiver("Alice@Example.COM"), 1);
  EXPECT_EQ(IsSendRefusingReceiver("bob@example.com"), 0);
  EXPECT_EQ(IsSendRefusingReceiver(""), 1);
  // This path does lead to an existing file, so the 0 comes from refusing the name, not from a
  // missing marker. The other ".." cases here are built the same way.
  EXPECT_EQ(IsSendRefusingReceiver("../data/secret"), 0);
  EXPECT_EQ(IsSendLimitReceiver("bob@example.com"), 1);
  EXPECT_EQ(IsSendLimitReceiver(nullptr), 1);
  EXPECT_EQ(IsSendLimitReceiver("../skip/bob@example.com"), 0);
  EXPECT_EQ(IsUserAllowIP("carol", "10.0.0.1"), 1);
  EXPECT_EQ(IsUserAllowIP("carol", "10.0.0.2"), 0);
  EXPECT_EQ(IsUserDenyIP("carol", "10.0.0.2"), 1);
  EXPECT_EQ(IsUserAllowIP("carol", ""), 1);
  EXPECT_EQ(IsUserAllowIP("", "10.0.0.1"), 0);
  EXPECT_EQ(IsUserAllowIP("../userd/carol", "10.0.0.1"), 0);
}

TEST_F(AccessLists, PersonalSpamRules) {
  fs::create_directories("spam");
  EXPECT_EQ(IsUserSpam(1, "dave", "Spammer", "spam@x.test", "A subject that is rather long"), 1);
  // The subject is stored as its first 19 bytes plus "?", so one that differs only later still
  // matches below. Any single field is enough for a match, and null fields are passed over.
  EXPECT_EQ(Read("spam/dave.pat"), "Spammer\tspam@x.test\tA subject that is r?\n");
  EXPECT_EQ(IsUserSpam(0, "dave", "spammer", nullptr, nullptr), 1);
  EXPECT_EQ(IsUserSpam(0, "dave", nullptr, "SPAM@x.test", nullptr), 1);
  EXPECT_EQ(IsUserSpam(0, "dave", nullptr, nullptr, "A subject that is rather short"), 1);
  EXPECT_EQ(IsUserSpam(0, "dave", "other", "other@x.test", "other"), 0);
  EXPECT_EQ(IsUserSpam(0, "dave", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(IsUserSpam(1, "../dave", "n", "e@x.test", "s"), 0);
}

TEST_F(AccessLists, AccountCountAndStaticPaths) {
  Put("data/user/alice", "x");
  Put("data/user/bob", "x");
  fs::create_directories("data/user/folder");
  EXPECT_EQ(GetAccQty(), 2);

  // The empty entry between the two semicolons must not count as a prefix, or /data/root.data
  // would be allowed.
  const char *opendir = "/images/;/mailskin/;;/skin/;";
  const struct {
    const char *path;
    int expect;
  } cases[] = {{"/images/a.gif", 1}, {"/IMAGES/a.gif", 1}, {"\\images\\a.gif", 0}, {"/images/../data/root.data", 0},
               {"/images/.hidden", 0}, {"/data/root.data", 0}, {"images/a.gif", 0}, {"", 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(IsAllowedPathAt(c.path, opendir), c.expect) << c.path;
  }
  EXPECT_EQ(IsAllowedPathAt(("/images/" + std::string(250, 'a')).c_str(), opendir), 0);
  // Here the path comes without its leading slash, yet it is matched against "/skin/".
  EXPECT_EQ(IsAllowedNextAt("skin/x.html", opendir), 1);
  EXPECT_EQ(IsAllowedNextAt("/skin/x.html", opendir), 0);
  EXPECT_EQ(IsAllowedNextAt(".skin/x.html", opendir), 0);
}
