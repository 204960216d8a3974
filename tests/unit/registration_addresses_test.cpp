// The one address rule: which texts are addresses, mail names and domains this server gives out,
// why the others are refused, the address a Domain field reads as, the mid administrator's mail
// name, the reserved IDs, and pairs following their account.
#include "registration_addresses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cgi.h"
#include "rootsession.h"

namespace {

struct AddressCase {
  const char *text;
  AddressFault fault;
  const char *normal;
};

TEST(AddressRule, WholeAddresses) {
  const AddressCase cases[] = {
      {"b1@r2.test", ADDRESS_OK, "b1@r2.test"},
      {"B1@R2.Test", ADDRESS_OK, "b1@r2.test"},
      {"first.last@mail.r2.test", ADDRESS_OK, "first.last@mail.r2.test"},
      // No subaddress is delivered, so none is given out.
      {"plus+tag@r2.test", ADDRESS_PLUS, ""},
      {"+x@r2.test", ADDRESS_PLUS, ""},
      {"v+x", ADDRESS_ONE_AT, ""},
      {"a_b-c@x-y.test", ADDRESS_OK, "a_b-c@x-y.test"},
      {"", ADDRESS_EMPTY, ""},
      {"b1@r2.test.", ADDRESS_DOTS, ""},
      {"b1.@r2.test", ADDRESS_DOTS, ""},
      {".b1@r2.test", ADDRESS_DOTS, ""},
      {"b..1@r2.test", ADDRESS_DOTS, ""},
      {"b1@r2..test", ADDRESS_DOTS, ""},
      {"b\xd0\xbess@r2.test", ADDRESS_CHARACTER, ""},        // Cyrillic o (UTF-8)
      {"b\xac\xe0ss@r2.test", ADDRESS_CHARACTER, ""},        // the same letter in EUC-KR bytes
      {"\xef\xbd\x82\xef\xbc\x91@r2.test", ADDRESS_CHARACTER, ""},  // full width b1
      {"b1@r\xd0\xb0.test", ADDRESS_CHARACTER, ""},
      {"\"alice\"@a.test", ADDRESS_CHARACTER, ""},
      {"alice @a.test", ADDRESS_CHARACTER, ""},
      {"alice@[127.0.0.1]", ADDRESS_CHARACTER, ""},
      {"b1@@r2.test", ADDRESS_ONE_AT, ""},
      {"x@y.test, z@y.test", ADDRESS_ONE_AT, ""},  // two addresses: not the look-alike text
      {"emp7@@r2.test", ADDRESS_ONE_AT, ""},
      {"@r2.test", ADDRESS_ONE_AT, ""},
      {"b1", ADDRESS_ONE_AT, ""},
      {"a@b@c.test", ADDRESS_ONE_AT, ""},
      {"b1@localhost", ADDRESS_DOMAIN, ""},
      {"b1@-r2.test", ADDRESS_DOMAIN, ""},
      {"b1@r2-.test", ADDRESS_DOMAIN, ""},
      // Two addresses are told as not one address, not as look-alike letters.
      {"mallory@a.test,alice@a.test", ADDRESS_ONE_AT, ""},
      {"x@y.test, z@y.test", ADDRESS_ONE_AT, ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@r.test", ADDRESS_TOO_LONG, ""},
  };
  for (const AddressCase &c : cases) {
    std::string normal;
    EXPECT_EQ(c.fault, AddressRuleFault(c.text, &normal)) << c.text;
    EXPECT_EQ(c.normal, normal) << c.text;
  }
}

TEST(AddressRule, MailNamesAndDomains) {
  const AddressCase names[] = {
      {"Boss", ADDRESS_OK, "boss"},
      {"", ADDRESS_EMPTY, ""},
      {"b@r2.test", ADDRESS_AT_IN_NAME, ""},
      {"@", ADDRESS_AT_IN_NAME, ""},
      {"b\xd0\xbess", ADDRESS_CHARACTER, ""},
      {"\xef\xbd\x82\xef\xbc\x91", ADDRESS_CHARACTER, ""},
      {"boss.", ADDRESS_DOTS, ""},
      {"bob+list", ADDRESS_PLUS, ""},
  };
  for (const AddressCase &c : names) {
    std::string normal;
    EXPECT_EQ(c.fault, MailNameRuleFault(c.text, &normal)) << c.text;
    EXPECT_EQ(c.normal, normal) << c.text;
  }
  const AddressCase domains[] = {
      {"R2.test", ADDRESS_OK, "r2.test"},
      {"r2.test.", ADDRESS_DOTS, ""},
      {"r\xd0\xb0.test", ADDRESS_CHARACTER, ""},
      {"nodot", ADDRESS_DOMAIN, ""},
  };
  for (const AddressCase &c : domains) {
    std::string normal;
    EXPECT_EQ(c.fault, DomainRuleFault(c.text, &normal)) << c.text;
    EXPECT_EQ(c.normal, normal) << c.text;
  }
  // Every refusal names a text of its own cause; the causes that read alike share one.
  EXPECT_EQ(930, AddressFaultText(ADDRESS_CHARACTER));
  EXPECT_EQ(931, AddressFaultText(ADDRESS_AT_IN_NAME));
  EXPECT_EQ(933, AddressFaultText(ADDRESS_DOTS));
  EXPECT_EQ(926, AddressFaultText(ADDRESS_PLUS));
}

TEST(AddressRule, DisplayNameAroundAnAddress) {
  const struct {
    const char *typed;
    const char *address;
  } cases[] = {
      {"Bob <bob@example.org>", "bob@example.org"},
      {"\"Bob B.\" <Bob@Example.org>  ", "Bob@Example.org"},
      {"<bob@example.org>", "bob@example.org"},
      {"bob@example.org", "bob@example.org"},
      // Anything but one name and one closing <...> is read whole, for the rule to refuse.
      {"alice@a.test <bob@example.org>", "alice@a.test <bob@example.org>"},
      {"Bob <bob@example.org> tail", "Bob <bob@example.org> tail"},
      {"A <a@x.test> <b@x.test>", "A <a@x.test> <b@x.test>"},
      {"Bob bob@example.org>", "Bob bob@example.org>"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.address, NamedAddressText(c.typed)) << c.typed;
  }
  EXPECT_EQ(ADDRESS_ONE_AT, AddressRuleFault(NamedAddressText("alice@a.test <bob@example.org>").c_str(), nullptr));
}

TEST(AddressRule, DomainFieldReadsAsTheAccountsAddress) {
  struct Case {
    const char *domain;
    const char *address;
  } cases[] = {
      {"", "emp7@a.test"},
      {"r2.test", "emp7@r2.test"},
      {"boss@r2.test", "boss@r2.test"},
      {"boss+news@r2.test", "boss+news@r2.test"},  // kept from before '+' was refused on input
      {"@r2.test", "emp7@a.test"},        // left by an older mid registration: never emp7@@r2.test
      {"b\xac\xe0ss@r2.test", "emp7@a.test"},
      {"r2.test.", "emp7@a.test"},
  };
  for (const Case &c : cases) {
    char field[64] = {};
    std::strncpy(field, c.domain, sizeof field - 1);
    EXPECT_EQ(c.address, AccountOwnAddress("emp7", field, "a.test")) << c.domain;
  }
  // A field filled to its last byte without a terminator is read within its 64 bytes.
  char full[64];
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ("emp7@a.test", AccountOwnAddress("emp7", full, "a.test"));
}

TEST(AddressRule, MidAdministratorsMailName) {
  struct Case {
    const char *his;
    const char *posted;
    const char *domain;
    AddressFault fault;
  } cases[] = {
      {"midb@r2.test", "Emp7", "emp7@r2.test", ADDRESS_OK},
      {"midb@r2.test", "", "", ADDRESS_OK},  // the account's own address
      {"midb@r2.test", "x@evil.test", "", ADDRESS_AT_IN_NAME},
      {"midb@r2.test", "@", "", ADDRESS_AT_IN_NAME},
      {"midb@r2.test", "b\xd0\xbess", "", ADDRESS_CHARACTER},
      {"midb@r2.test", "bob+list", "", ADDRESS_PLUS},
      {"r2.test", "anything", "r2.test", ADDRESS_OK},
      {"", "anything", "", ADDRESS_OK},
  };
  for (const Case &c : cases) {
    AddressFault fault = ADDRESS_OK;
    EXPECT_EQ(c.domain, FollowMailName(c.his, c.posted, &fault)) << c.his << " " << c.posted;
    EXPECT_EQ(c.fault, fault) << c.his << " " << c.posted;
  }
}

class ReservedIds : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rootsession;
    std::snprintf(rootsession.EMAILID, sizeof rootsession.EMAILID, "boss");
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "a.test");
  }
  void TearDown() override { rootsession = saved_; }
  ROOTSESSION saved_;
};

TEST_F(ReservedIds, SignUpAndConsole) {
  struct Case {
    const char *id;
    int32_t visitor;  // the refusal text for a visitor and a mid administrator (0: free)
    int32_t console;  // the refusal text for the console
  } cases[] = {
      {"alice", 0, 0},
      {"postmaster", 936, 936},
      {"Abuse", 936, 936},
      {"mailer-daemon", 936, 936},
      {".hidden", 933, 933},
      {"a..b", 933, 933},
      {"-x", 928, 928},
      {"-ann", 928, 928},
      // The role mailboxes (RFC 2142's among them) and the administrator's own ID: the console
      // alone gives them.
      {"hostmaster", 936, 0},
      {"webmaster", 936, 0},
      {"admin", 936, 0},
      {"administrator", 936, 0},
      {"noc", 936, 0},
      {"security", 936, 0},
      {"info", 936, 0},
      {"marketing", 936, 0},
      {"sales", 936, 0},
      {"Support", 936, 0},
      {"usenet", 936, 0},
      {"news", 936, 0},
      {"www", 936, 0},
      {"uucp", 936, 0},
      {"ftp", 936, 0},
      {"boss", 936, 0},
      {"BOSS", 936, 0},
      // Look-alikes of the roles serve no one but a sender posing as one: only the console, which
      // gives the role itself, may give them.
      {"postmaster-", 534, 0},
      {"postmaster_", 534, 0},
      {"post.master", 534, 0},
      {"admin._", 534, 0},
      {"p0stmaster", 534, 0},
      {"postmast3r", 534, 0},
      {"P0STMA5TER", 534, 0},
      {"postrnaster", 534, 0},
      {"r00t", 534, 0},
      {"adm1n", 534, 0},
      {"admln", 534, 0},
      {"vvebmaster", 534, 0},
      {"h0stmaster", 534, 0},
      {"n0c", 534, 0},
      {"secur1ty", 534, 0},
      {"4bu5e", 534, 0},
      {"ma1ler-d4emon", 534, 0},
      {"inf0", 534, 0},
      {"in-fo", 534, 0},
      {"5ales", 534, 0},
      {"vvvvvv", 534, 0},
      {"n3ws", 534, 0},
      {"f.t.p", 534, 0},
      // The administrator's ID is his alone, but names near it are ordinary names.
      {"boss-", 0, 0},
      {"b0ss", 0, 0},
      {"b.o.s.s", 0, 0},
      // Names that only begin like one, or hold one among other letters, are names of their own.
      {"bossy", 0, 0},
      {"postmasters", 0, 0},
      {"postmaster-team", 0, 0},
      {"rooted", 0, 0},
      {"nocturne", 0, 0},
      {"admins", 0, 0},
      {"information", 0, 0},
      {"newsdesk", 0, 0},
      {"alice1", 0, 0},
      {"web4", 0, 0},
      {"ann-", 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.visitor, AccountIdRefusal(c.id, false)) << c.id;
    EXPECT_EQ(c.console, AccountIdRefusal(c.id, true)) << c.id;
    EXPECT_EQ(c.visitor != 0, AccountIdRefused(c.id, false)) << c.id;
  }
  // The administrator kim.s: kims, kim-s and j.kim are anyone's.
  std::snprintf(rootsession.EMAILID, sizeof rootsession.EMAILID, "kim.s");
  for (const char *id : {"kims", "kim-s", "kim_s", "j.kim"}) {
    EXPECT_EQ(0, AccountIdRefusal(id, false)) << id;
    EXPECT_EQ(0, AccountIdRefusal(id, true)) << id;
  }
  EXPECT_EQ(936, AccountIdRefusal("Kim.S", false));
}

TEST(AddressRule, AdministratorsMailboxName) {
  const struct {
    const char *id;
    int32_t text;
  } cases[] = {
      {"POSTMASTER", 0},  // the shipped one
      {"chief", 0},
      {"kim.s", 0},
      {"hostmaster", 0},
      {"webmaster", 0},
      {"x@y.test", 931},
      {"a b", 930},
      {"b\xd0\xbess", 930},
      {".lead", 933},
      {"trail.", 933},
      {"a..b", 933},
      {"-boss", 928},
      {"bob+list", 926},
      {"root", 936},
      {"abuse", 936},
      {"rootuserlist", 936},
      {"mailer-daemon", 936},
      {"p0stmaster", 534},
      {"4buse", 534},
      {"r00t", 534},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.text, AdministratorIdRefusal(c.id)) << c.id;
  }
}

TEST_F(ReservedIds, PairsFollowTheirAccount) {
  auto cgi = std::make_unique<CGI>();
  HOSTSESSION table[5] = {};
  std::strcpy(table[0].virtualemail, "vx@r2.test");
  std::strcpy(table[0].realemail, "z1@a.test");
  std::strcpy(table[1].virtualemail, "vy@r2.test");
  std::strcpy(table[1].realemail, "Z1@A.test");
  std::strcpy(table[2].virtualemail, "other@r2.test");
  std::strcpy(table[2].realemail, "z10@a.test");
  cgi->hostsession = table;
  cgi->hostsessionnum = 3;
  EXPECT_EQ(2, PairsOf(cgi.get(), "z1"));
  EXPECT_EQ(2, CarryPairs(cgi.get(), "z1", "zeta"));
  EXPECT_STREQ("zeta@a.test", table[0].realemail);
  EXPECT_STREQ("zeta@a.test", table[1].realemail);
  EXPECT_STREQ("z10@a.test", table[2].realemail);
  EXPECT_EQ(0, PairsOf(cgi.get(), "z1"));
  AppendPair(cgi.get(), "New@R2.test", "zeta");
  EXPECT_STREQ("new@r2.test", table[3].virtualemail);
  EXPECT_EQ(3, DropPairsOf(cgi.get(), "zeta"));
  ASSERT_EQ(1, cgi->hostsessionnum);
  EXPECT_STREQ("other@r2.test", table[0].virtualemail);
  cgi->hostsession = nullptr;
  cgi->hostsessionnum = 0;
}

}  // namespace
