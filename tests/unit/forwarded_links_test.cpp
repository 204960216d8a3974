/*
 * Checks that DownloadLinksIn finds the download links of one server in a piece of HTML and splits
 * each into its fields. The table counts links for accepted and refused forms, and one full link
 * is then compared field by field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forwarded_links.h"

namespace {

const char kBase[] = "http://mail.a.test:9005/kelv";

// Builds a link as it stands in a mail, followed by its twin with "ML=1&" ahead of the same query.
// The twin must not be counted, so one row gives one link.
std::string Row(const std::string &query, char quote = '\'') {
  return std::string("<a href=") + quote + kBase + "?" + query + quote + " target='_blank'>f</a> [ <a href=" + quote +
         kBase + "?ML=1&" + query + quote + ">Mobile Link</a> ]";
}

TEST(ForwardedLinks, FindsThisServersLinksOnce) {
  // The refused cases each change one thing about this link, such as the port, the program name or
  // a dropped field, so a wrong count points to one rule.
  const std::string full = "LK=bob&RM=ann@a.test&RT=1700000000&UR=77&DL=big%20file.bin";
  const struct {
    const char *what;
    std::string html;
    size_t found;
  } cases[] = {
      {"a row: the link, its phone twin left out", Row(full), 1},
      {"double quotes", Row(full, '"'), 1},
      {"the same link twice", Row(full) + Row(full), 1},
      {"two links", Row(full) + Row("LK=bob&RM=ann@a.test&RT=1700000000&UR=78&DL=b.bin"), 2},
      {"the host in other letter case", "<a href='http://MAIL.A.test:9005/kelv?" + full + "'>", 1},
      {"another server", "<a href='http://other.test:9005/kelv?" + full + "'>", 0},
      {"another port", "<a href='http://mail.a.test:80/kelv?" + full + "'>", 0},
      {"a longer program name", "<a href='http://mail.a.test:9005/kelvx?" + full + "'>", 0},
      {"no record number", Row("LK=bob&RM=ann@a.test&RT=1700000000&DL=b.bin"), 0},
      {"no address", Row("LK=bob&RT=1700000000&UR=7&DL=b.bin"), 0},
      {"an unquoted href", std::string("<a href=") + kBase + "?" + full + ">", 0},
      {"an unclosed quote", std::string("<a href='") + kBase + "?" + full, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DownloadLinksIn(c.html, kBase).size(), c.found);
  }
  const std::vector<CarriedLink> got = DownloadLinksIn(Row(full), kBase);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].href, std::string(kBase) + "?" + full);
  EXPECT_EQ(got[0].owner, "bob");
  EXPECT_EQ(got[0].rm, "ann@a.test");
  EXPECT_EQ(got[0].rt, "1700000000");
  EXPECT_EQ(got[0].ur, "77");
  // The name is percent-decoded, while href keeps "%20" as it was written.
  EXPECT_EQ(got[0].name, "big file.bin");
}

}  // namespace
