// The pure pieces of the outlaw test: the SPF terms that are read, the prefix formats and the
// comparison of the client address with an entry.
#include <gtest/gtest.h>

#include <string>

#include "smtp_outlaw.h"

namespace {

// Four of the five ip4 terms are kept, in record order, because the one with "-" is passed over.
// The keyword is matched in any case (IP4:), and a term without a prefix length gets format 0, the
// same as a full address.
TEST(SmtpOutlaw, SpfTermsAreReadByKind) {
  SpfTerms t;
  ParseSpfTerms("v=spf1 ip4:192.0.2.0/24 a:mail.example.com -ip4:198.51.100.1 +ip4:203.0.113.5 mx "
                "include:_spf.example.net ~all redirect=other.example IP4:10.0.0.1/7 ip4:10.1.2.3",
                &t);
  ASSERT_EQ(t.ip4.size(), 4u);
  EXPECT_EQ(t.ip4[0].ip, "192.0.2.0");
  EXPECT_EQ(t.ip4[0].format, 1);
  EXPECT_EQ(t.ip4[1].ip, "203.0.113.5");  // "+" vouches, "-" does not
  EXPECT_EQ(t.ip4[1].format, 0);
  EXPECT_EQ(t.ip4[2].ip, "10.0.0.1");
  EXPECT_EQ(t.ip4[2].format, 4);
  EXPECT_EQ(t.ip4[3].ip, "10.1.2.3");     // the record's last term counts too
  EXPECT_EQ(t.a, (std::vector<std::string>{"mail.example.com"}));
  EXPECT_EQ(t.include, (std::vector<std::string>{"_spf.example.net"}));
  EXPECT_EQ(t.redirect, (std::vector<std::string>{"other.example"}));
  SpfTerms empty;
  // A term with nothing after its colon adds no entry.
  ParseSpfTerms("v=spf1 ip4: a: include:", &empty);
  EXPECT_TRUE(empty.ip4.empty() && empty.a.empty() && empty.include.empty());
}

TEST(SmtpOutlaw, PrefixFormatsAndAddressComparison) {
  const int32_t formats[][2] = {{32, 0}, {40, 0}, {31, 1}, {24, 1}, {23, 2}, {16, 2}, {15, 3}, {8, 3}, {7, 4}, {0, 4}};
  for (const auto &f : formats) {
    EXPECT_EQ(SpfPrefixFormat(f[0]), f[1]) << f[0];
  }
  const struct {
    const char *client;
    const char *entry;
    int32_t format;
    int match;
  } cases[] = {
      {"192.0.2.77", "192.0.2.0", 1, 1},  {"192.0.3.77", "192.0.2.0", 1, 0}, {"192.0.2.77", "192.0.2.77", 0, 1},
      {"192.0.2.77", "192.0.2.78", 0, 0}, {"10.9.8.7", "10.0.0.0", 3, 1},    {"11.9.8.7", "10.0.0.0", 3, 0},
      {"10.9.8.7", "172.16.0.0", 4, 1},   {"192.0.2.1", "0.0.0.0", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SpfAddressMatches(c.client, c.entry, c.format), c.match) << c.client << " " << c.entry;
  }
}

}  // namespace
