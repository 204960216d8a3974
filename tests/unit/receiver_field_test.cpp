// The reader of a receiver field: items split on ';' ',' and line ends outside quotes, angle
// brackets, parentheses and group forms; names before or after the address; items without a
// usable address refused, never joined into one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver_field.h"

namespace {

TEST(ReceiverField, SplitsOutsideQuotesBracketsAndGroups) {
  struct Case {
    const char *field;
    std::vector<std::string> items;
  } cases[] = {
      {"bob, partner@outside.test", {"bob", "partner@outside.test"}},
      {"bob@a.test;p2@b.test\r\nc@d.test", {"bob@a.test", "p2@b.test", "c@d.test"}},
      {"Bob Kim <bob@a.test>, p4@b.test", {"Bob Kim <bob@a.test>", "p4@b.test"}},
      {"\"Kim, Bob\" <bob@a.test>; x@y.test", {"\"Kim, Bob\" <bob@a.test>", "x@y.test"}},
      {"carl@x.test (Ray, Carl), d@x.test", {"carl@x.test (Ray, Carl)", "d@x.test"}},
      {"[My,Friends], /list,1/ ; {root/a,b/}", {"[My,Friends]", "/list,1/", "{root/a,b/}"}},
      {" ; ,, \r\n", {}},
      // A character the page's charset lacks arrives as a reference; its ';' is no end.
      {"Zo&#235; &#348;mith <zoe@far.test>, x@far.test", {"Zo&#235; &#348;mith <zoe@far.test>", "x@far.test"}},
      {"Zo&#xEB; <z@f.test>;&#9749;;y@f.test", {"Zo&#xEB; <z@f.test>", "&#9749;", "y@f.test"}},
      {"/&#44256;&#234;/; a&#;b", {"/&#44256;&#234;/", "a&#", "b"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SplitReceiverField(c.field), c.items) << c.field;
  }
}

TEST(ReceiverField, ReadsTheAddressAndTheName) {
  struct Case {
    const char *item;
    int ok;
    const char *address;
    const char *name;
  } cases[] = {
      {"partner@outside.test", 1, "partner@outside.test", ""},
      {"bob", 1, "bob@a.test", ""},
      {"Bob Kim <bob@b.test>", 1, "bob@b.test", "Bob Kim"},
      {"\"Kim, Bob\"  <bob@b.test>", 1, "bob@b.test", "Kim, Bob"},
      {"<bob>", 1, "bob@a.test", ""},
      {"John Smith john@peer.test", 1, "john@peer.test", "John Smith"},
      {"john@peer.test Smith", 1, "john@peer.test", "Smith"},
      {"carl (Carl Ray)", 1, "carl@a.test", "Carl Ray"},
      {"John Smith", 0, "", ""},
      {"a@x.test b@y.test", 0, "", ""},
      {"../../refuse/x@y.test", 0, "", ""},
      {"bo b@x.test>", 0, "", ""},
      {"<a@x.test> <b@y.test>", 0, "", ""},
      {"x@nodot", 0, "", ""},
      {"<>", 0, "", ""},
  };
  for (const Case &c : cases) {
    std::string address = "unset";
    std::string name = "unset";
    EXPECT_EQ(ReadReceiverItem(c.item, "a.test", &address, &name), c.ok) << c.item;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.item;
      EXPECT_EQ(name, c.name) << c.item;
    } else {
      EXPECT_EQ(address, "unset") << c.item;
    }
  }
}

}  // namespace
