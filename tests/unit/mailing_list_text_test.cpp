// The reader of a personal mailing list's file, as the upload's answer sees it: the encoding it
// read, the title row it passed over and every line, usable or not, in order.
#include "mailing_list_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "charset.h"

namespace {

TEST(MailingListText, SaysTheEncodingTheTitleRowAndEachLine) {
  const char *map = std::getenv("KELV_BUILD_DIR");
  ASSERT_EQ(LoadUniTableFile((std::string(map != nullptr ? map : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()),
            1);
  const struct {
    std::string file;
    bool utf8;
    std::string title;
    std::vector<std::string> lines;  // "address,name" of a usable line, "!" and the text of another
  } cases[] = {
      {"\xef\xbb\xbf" "Email,Name\r\na@peer.test,\xea\xb9\x80 Zo\xc3\xab\r\nkim,Kim\r\n", true, "Email,Name",
       {"a@peer.test,\xb1\xe8 Zo&#235;", "kim@a.test,Kim"}},
      {"a@peer.test,\xb1\xe8\n# a note\n\nnobody here\n\"b@peer.test\",\"Lee, B\"\n", false, "",
       {"a@peer.test,\xb1\xe8", "!nobody here", "b@peer.test,Lee, B"}},
      // a title row counts only first; later its first word is read as any receiver (an account ID)
      {"a@peer.test\nEmail,Name\n", false, "", {"a@peer.test,", "Email@a.test,Name"}},
      {"", false, "", {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    const MailingListRead read = ReadMailingList(c.file, "a.test", [&](const MailingListLine &l) {
      lines.push_back(l.usable ? l.address + "," + l.name : "!" + l.text);
      return true;
    });
    EXPECT_EQ(read.utf8, c.utf8) << c.file;
    EXPECT_EQ(read.title, c.title) << c.file;
    EXPECT_EQ(lines, c.lines) << c.file;
  }
  // The reader stops where the caller says.
  int seen = 0;
  (void)ReadMailingList("a@peer.test\nb@peer.test\n", "a.test", [&](const MailingListLine &) { return ++seen < 1; });
  EXPECT_EQ(seen, 1);
}

}  // namespace
