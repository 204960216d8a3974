// What a display name shows a reader: the folding table (full-width forms, invisible characters)
// and the addresses found in names as mail clients would show them; and the resender a stored
// sender text keeps.
#include <gtest/gtest.h>

#include <string>

#include "mailbox_list.h"
#include "name_addresses.h"

namespace {

std::string Joined(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) {
    out += (out.empty() ? "" : "|") + s;
  }
  return out;
}

TEST(NameAddresses, FoldingTable) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"alice@a.test", "alice@a.test"},
      {"alice\xe2\x80\x8b@a.test", "alice@a.test"},                      // zero-width space
      {"\xe2\x80\xae" "alice@a.test\xe2\x80\xac", "alice@a.test"},         // right-to-left override, pop
      {"al\xc2\xad" "ice\xe2\x81\xa0@a.test\xef\xbb\xbf", "alice@a.test"},  // soft hyphen, word joiner, BOM
      {"alice\xe2\x80\x8e@a\xe2\x80\x8f.test", "alice@a.test"},          // direction marks
      {"alice\xef\xbc\xa0" "a.test", "alice@a.test"},                     // full-width @
      {"\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x89\xef\xbd\x83\xef\xbd\x85", "alice"},  // full-width letters
      {"alice@a\xe3\x80\x82test", "alice@a.test"},                        // ideographic full stop
      {"alice\xef\xb9\xab" "a.test", "alice@a.test"},                     // small commercial at
      {"Kim\xe3\x80\x80" "Cheolsu", "Kim Cheolsu"},                       // ideographic space
      {"\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98", "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98"},  // Korean stays
      {"Jos\xc3\xa9 M\xc3\xbcller", "Jos\xc3\xa9 M\xc3\xbcller"},         // accented letters stay
      {"\xd0\xb0lice", "\xd0\xb0lice"},                                   // a Cyrillic letter is no ASCII one
      {"\xff" "bad", "\xff" "bad"},                                       // a byte of no character stays
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FoldedNameText(c.in), c.out) << c.in;
  }
}

TEST(NameAddresses, AddressesShownAsAClientShowsThem) {
  const struct {
    std::string name;  // as written in the header
    bool unreadable;
    std::string addresses;
  } cases[] = {
      {"Alice", false, ""},
      {"alice@a.test", false, "alice@a.test"},
      {"Boss (alice@a.test).", false, "alice@a.test"},
      {"x@y alice@a.test", false, "alice@a.test"},                          // no domain dot: no address
      {"alice\xe2\x80\x8b@a.test", false, "alice@a.test"},
      {"alice&#8203;@a.test", false, "alice@a.test"},                       // as a web form posts it
      {"\xd0\xb0lice@a.test", false, "\xd0\xb0lice@a.test"},               // Cyrillic a, kept as written
      {"alice\xef\xbc\xa0" "a.test", false, "alice@a.test"},
      {"=?UTF-8?B?YWxpY2VAYS50ZXN0?=", false, "alice@a.test"},
      {"=?UTF-16?B?AGEAbABpAGMAZQBAAGEALgB0AGUAcwB0?=", true, ""},       // "alice@a.test" in UTF-16
      {"=?UTF-32?B?AAAAYQ==?=", true, ""},
      {"=?x-unknown?Q?alice?=", true, ""},
      {"=?UTF-8?B?7ZmN?= =?UTF-8?B?6ri464+Z?=", false, ""},                 // a Korean name in two words
      {"=?UTF-8?Q?Jos=C3=A9_M=C3=BCller?=", false, ""},
      {"\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98", false, ""},                 // raw UTF-8 Korean
      {"\xb1\xe8\xc3\xb6\xbc\xf6", false, ""},                             // EUC-KR Korean
      {"\xc8\xab@\xc8\xb8\xbb\xe7", false, ""},                            // Korean around '@', no dot
      {"a@b.test, c@d.test", false, "a@b.test|c@d.test"},
  };
  for (const auto &c : cases) {
    const NameAddresses got = AddressesShownInName(c.name);
    EXPECT_EQ(got.unreadable, c.unreadable) << c.name;
    EXPECT_EQ(Joined(got.addresses), c.addresses) << c.name;
  }
}

TEST(NameAddresses, ResenderKeptInTheStoredSender) {
  const struct {
    std::string from, resent;
    size_t max;
    std::string stored, resender;
  } cases[] = {
      {"Alice <alice@a.test>", "mallory@a.test", 127, "Alice <alice@a.test> (resent by mallory@a.test)",
       "mallory@a.test"},
      {"alice@a.test", "Mallory <mallory@a.test>", 127, "alice@a.test (resent by mallory@a.test)", "mallory@a.test"},
      {"Alice <alice@a.test>", "ALICE@a.test", 127, "Alice <alice@a.test>", ""},  // resent by the author
      {"Alice <alice@a.test>", "", 127, "Alice <alice@a.test>", ""},
      {"Alice <alice@a.test>", "mallory@a.test", 40, "alice@a.test (resent by mallory@a.test)", "mallory@a.test"},
      {"Alice <alice@a.test>", "mallory@a.test", 30, "mallory@a.test", ""},  // no room for both
  };
  for (const auto &c : cases) {
    const std::string stored = StoredFromText(c.from, c.resent, c.max);
    EXPECT_EQ(stored, c.stored) << c.from;
    EXPECT_EQ(ResentByOf(stored), c.resender) << stored;
    EXPECT_EQ(RecordSenderText(stored, c.max), stored) << stored;  // the record keeps it
    EXPECT_EQ(FromAddress(stored), FromAddress(c.stored)) << stored;  // replies still go to the From
  }
  // A name that only looks like the mark is no resend.
  EXPECT_EQ(ResentByOf("\"x (resent by mallory@a.test)\" <alice@a.test>"), "");
  EXPECT_EQ(ResentByOf("(resent by mallory@a.test)"), "");
}

}  // namespace
