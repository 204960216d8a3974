// The one reader of who a mail is from: what it reads from a From value, what the parse result
// stores of it, and that every page's split (AnalyzeSender) of the stored text names the same
// address the reader picked from the value as written.
#include <gtest/gtest.h>

#include <string>

#include "mailbox_list.h"
#include "text_utils.h"

namespace {

std::string Addresses(const MailboxList &l) {
  std::string out;
  for (const Mailbox &m : l.boxes) {
    out += (out.empty() ? "" : "|") + m.address;
  }
  return out;
}

const std::string kLong(130, 'x');
// "Alice <alice@a.test>" as a UTF-8 Base64 encoded word.
const std::string kEncodedAlice = "=?UTF-8?B?QWxpY2UgPGFsaWNlQGEudGVzdD4=?=";

struct Case {
  std::string value;
  bool readable;
  std::string addresses;  // the reader's picks, in order, between '|'s
  std::string name;       // of the first mailbox, as written
};

const Case kCases[] = {
    // Well-formed lists.
    {"alice@a.test", true, "alice@a.test", ""},
    {"Alice <alice@a.test>", true, "alice@a.test", "Alice"},
    {"\"Kim, Sender\" <kim@a.test>", true, "kim@a.test", "Kim, Sender"},
    {"\"Say \\\"hi\\\"\" <q@a.test>", true, "q@a.test", "Say \"hi\""},
    {"alice@a.test (Alice <mallory@a.test>)", true, "alice@a.test", ""},
    {"(c) Bob (x) <bob@a.test> (y)", true, "bob@a.test", "Bob"},
    {"A. Name <a@a.test>, b@b.test", true, "a@a.test|b@b.test", "A. Name"},
    {"\"a,b\"@a.test", true, "\"a,b\"@a.test", ""},
    {"x@[127.0.0.1]", true, "x@[127.0.0.1]", ""},
    {"  <alice@a.test>  ", true, "alice@a.test", ""},
    {"\xc8\xab\xb1\xe6\xb5\xbf <hong@a.test>", true, "hong@a.test", "\xc8\xab\xb1\xe6\xb5\xbf"},
    {"a\\<b <c@d.test>", true, "c@d.test", "a<b"},
    // The attack forms: the address comes from the syntax, wherever it sits.
    {"\"" + kLong + "\" <alice@a.test>", true, "alice@a.test", kLong},
    {"(" + kLong + ") alice@a.test", true, "alice@a.test", ""},
    {kEncodedAlice + " <mallory@a.test>", true, "mallory@a.test", kEncodedAlice},
    {"\"alice@a.test\" <mallory@a.test>", true, "mallory@a.test", "alice@a.test"},
    // Not a mailbox-list: refused after AUTH; pages show the entry's pick.
    {"<alice@a.test> <mallory@a.test>", false, "alice@a.test", ""},
    {"Kim <nobody> kim@a.test", false, "kim@a.test", ""},
    {"Alice alice@a.test", false, "alice@a.test", ""},
    {"\"Alice <alice@a.test>\" mallory@a.test", false, "mallory@a.test", ""},
    {kEncodedAlice, false, "", ""},
    {"group: a@a.test, b@b.test;", false, "a@a.test|b@b.test", ""},
    {"alice@a.test,", false, "alice@a.test", ""},
    {"a@a.test, , b@b.test", false, "a@a.test|b@b.test", ""},
    {"<@route.test:alice@a.test>", false, "alice@a.test", ""},
    {"alice@a.test (open comment", false, "alice@a.test", ""},
    {"\"open quote <alice@a.test>", false, "", ""},
    {"", false, "", ""},
    {"\n", false, "", ""},
};

TEST(MailboxList, ReadsTheAddressFromTheSyntaxOnly) {
  for (const Case &c : kCases) {
    const MailboxList l = ReadMailboxList(c.value);
    EXPECT_EQ(l.readable, c.readable) << c.value;
    EXPECT_EQ(Addresses(l), c.addresses) << c.value;
    EXPECT_EQ(l.boxes.empty() ? "" : l.boxes.front().name, c.name) << c.value;
    EXPECT_EQ(FromAddress(c.value), c.addresses.substr(0, c.addresses.find('|'))) << c.value;
  }
}

// Whatever a page reads back from the stored From (the parse result, the mailbox record) names
// the reader's address, or nothing when the stored text could not hold it whole.
TEST(MailboxList, StoredFromReadsBackToTheSameAddress) {
  for (const Case &c : kCases) {
    const std::string stored = StoredFromText(c.value, 127);
    EXPECT_LE(stored.size(), 127u) << c.value;
    char name[kSenderNameSize];
    char address[kSenderAddressSize];
    AnalyzeSender(stored.c_str(), name, address);
    const std::string want = FromAddress(c.value);
    EXPECT_EQ(std::string(address), want.empty() ? "none" : want) << c.value << " stored as " << stored;
  }
  EXPECT_EQ(StoredFromText("Alice <alice@a.test>", 127), "Alice <alice@a.test>");
  EXPECT_EQ(StoredFromText("\"Kim, Lee\" <k@a.test>", 127), "\"Kim, Lee\" <k@a.test>");
  EXPECT_EQ(StoredFromText("alice@a.test (Alice)", 127), "alice@a.test");
  // The encoded name is shown decoded, inside quotes: it names no address of its own.
  EXPECT_EQ(StoredFromText(kEncodedAlice + " <mallory@a.test>", 127), "\"Alice <alice@a.test>\" <mallory@a.test>");
  // A long name is cut, the address never; an address that cannot fit is not kept at all.
  const std::string cut = StoredFromText("\"" + kLong + "\" <alice@a.test>", 127);
  EXPECT_EQ(cut.size(), 127u);
  EXPECT_EQ(cut.substr(cut.size() - 15), " <alice@a.test>");
  const std::string wide = std::string(120, 'a') + "@a.test";
  EXPECT_EQ(StoredFromText("Ann <" + wide + ">", 127), wide);
  EXPECT_EQ(StoredFromText("Ann <" + std::string(130, 'a') + "@a.test>", 127), "");
  // A cut never splits a two-byte character.
  std::string korean;
  for (int i = 0; i < 70; ++i) {
    korean += "\xc8\xab";
  }
  const std::string k = StoredFromText(korean + " <hong@a.test>", 60);
  EXPECT_EQ(k.substr(k.size() - 14), " <hong@a.test>");
  EXPECT_EQ((k.size() - 14) % 2, 0u) << k;
}

TEST(MailboxList, ShownNameDecodesAndDropsControls) {
  EXPECT_EQ(ShownName(kEncodedAlice), "Alice <alice@a.test>");
  EXPECT_EQ(ShownName(" a\tb\x01 "), "a b");
}

}  // namespace

// The one address reader, over the kinds of text its callers hand it: an SMTP path, a bare
// address, a mailbox with a display name, quotes and comments (a page field, an address book
// entry, a list-file line), a stored file name. It gives the whole address or nothing: never a
// piece of one, which would be another address. read: ReadAddress (a path or one mailbox);
// found: GetEmail, which also looks into free text.
TEST(AddressReader, WholeOrNothing) {
  const std::string k64(64, 'l');
  const std::string kLongest = k64 + "@" + std::string(184, 'd') + ".test";  // 254 characters
  const struct {
    std::string in;
    std::string read;
    std::string found;
  } cases[] = {
      // Paths and bare addresses, as RCPT, MAIL and the queue heads carry them.
      {"<alice@a.test>", "alice@a.test", "alice@a.test"},
      {"alice@a.test", "alice@a.test", "alice@a.test"},
      {" <Alice@A.Test> ", "Alice@A.Test", "Alice@A.Test"},
      {"<>", "", ""},
      // What the old extractor cut into another address stays whole.
      {"alice+bob@a.test", "alice+bob@a.test", "alice+bob@a.test"},
      {"<alice%bob@a.test>", "alice%bob@a.test", "alice%bob@a.test"},
      {"alice/bob@a.test", "alice/bob@a.test", "alice/bob@a.test"},
      {"a=b@a.test", "a=b@a.test", "a=b@a.test"},
      {"x+y@ext.test", "x+y@ext.test", "x+y@ext.test"},
      {"carol+x@ext.test", "carol+x@ext.test", "carol+x@ext.test"},
      {"{x}!y#z@a.test", "{x}!y#z@a.test", "{x}!y#z@a.test"},
      // Quoted local parts and address literals are addresses as written.
      {"\"a b\"@a.test", "\"a b\"@a.test", "\"a b\"@a.test"},
      {"<\"a,b\"@ext.test>", "\"a,b\"@ext.test", "\"a,b\"@ext.test"},
      {"x@[127.0.0.1]", "x@[127.0.0.1]", "x@[127.0.0.1]"},
      {"<x@[IPv6:::1]>", "x@[IPv6:::1]", "x@[IPv6:::1]"},
      // Display names, quotes and comments: the mailbox's address, never one inside the name.
      {"\"carol@a.test\" <bob@a.test>", "bob@a.test", "bob@a.test"},
      {"\"alice@a.test\" <carol+x@a.test>", "carol+x@a.test", "carol+x@a.test"},
      {"Carol <carol+x@ext.test>", "carol+x@ext.test", "carol+x@ext.test"},
      {"bob@a.test (carol@a.test)", "bob@a.test", "bob@a.test"},
      {"(c) \"Kim, Lee\" (x) <kim@a.test> (y)", "kim@a.test", "kim@a.test"},
      // Free text (list-file lines, stored texts): only GetEmail looks into it, word by word,
      // and it takes a word only when the whole word is an address.
      {"mail me at kim+tag@example.com today", "", "kim+tag@example.com"},
      {"alice@a.test, bob@b.test", "", "alice@a.test"},
      {"write to alice@a.test.", "", "alice@a.test"},
      {"x alice+bob@a.test;", "", "alice+bob@a.test"},
      {"\"Alice <alice@a.test>\" mallory@a.test", "", "alice@a.test"},
      {"a..b@a.test", "", ""},
      {".alice@a.test", "", ""},
      {"alice.@a.test", "", ""},
      {"alice@@a.test", "", ""},
      {"alice@a..test", "", ""},
      {"alice@localhost", "", ""},
      {"ann@a.test&x=1", "", ""},
      {"ann@a+b.test", "", ""},
      {"x @ y.test", "", ""},
      {"@a.test", "", ""},
      {"alice@", "", ""},
      // Non-ASCII: nothing, never the ASCII tail of the word.
      {"\xc3\xa1lice@a.test", "", ""},
      {"\xc7\xd1@example.com", "", ""},
      {"alice@\xc3\xa1.test", "", ""},
      {"\"\xc3\xa1 b\"@a.test", "", ""},
      {"\xc8\xab <hong@a.test>", "hong@a.test", "hong@a.test"},
      // Controls inside a quoted local part never reach a queue line.
      {"\"a\rb\"@a.test", "", ""},
      // Length: a path's longest address is taken whole, a longer one not at all.
      {kLongest, kLongest, kLongest},
      {"x" + kLongest, "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ReadAddress(c.in), c.read) << c.in;
    std::string work = c.in;
    const char *found = GetEmail(&work[0]);
    EXPECT_EQ(found != nullptr ? std::string(found) : std::string(), c.found) << c.in;
  }
}
