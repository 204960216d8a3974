// The small-phone decks' pure pieces: escaping for WML and HTML, the text of mail HTML, and which
// mails a page of a folder lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_render.h"
#include "wap_deck.h"

TEST(WapEscape, WmlAndHtmlEscapeMarkupQuotesAndWmlVariables) {
  struct Case {
    const char *in;
    const char *wml;
    const char *html;
  } cases[] = {
      {"Q&A <b>", "Q&amp;A &lt;b&gt;", "Q&amp;A &lt;b&gt;"},
      {"\"x\" 'y'", "&quot;x&quot; &#39;y&#39;", "&quot;x&quot; &#39;y&#39;"},
      {"$(Body) costs $5", "$$(Body) costs $$5", "$(Body) costs $5"},
      {"a\x01\x1b" "b\tc\nd", "ab\tc\nd", "ab\tc\nd"},
      {"\xb7\xce\xb1\xd7", "\xb7\xce\xb1\xd7", "\xb7\xce\xb1\xd7"},
      {"Zo&#235; &#9749; &lt; &#60;", "Zo&#235; &#9749; &amp;lt; &amp;#60;", "Zo&#235; &#9749; &amp;lt; &amp;#60;"},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(WapEscape(1, c.in), c.wml) << c.in;
    EXPECT_EQ(WapEscape(0, c.in), c.html) << c.in;
  }
}

TEST(HtmlToPlainText, DropsMarkupAndHiddenContentAndDecodesEntities) {
  struct Case {
    const char *html;
    const char *text;
  } cases[] = {
      {"<p>Hello <b>bold</b> &amp; $HOME</p><div>second &lt;line&gt;</div>", "Hello bold & $HOME\n\nsecond <line>"},
      {"<head><title>T</title><style>p{}</style></head><body>x<script>alert('<p>')</script>y</body>", "xy"},
      {"a<br>b<br/>c", "a\nb\nc"},
      {"one   two\r\n\tthree&nbsp;four", "one two three four"},
      // beyond ASCII the stored form: a reference where EUC-KR lacks the character (no table loaded
      // here: every one), '?' for what is no character
      {"&#65;&#x42;&#1234;&#xE9;&#xD800;&bogus;&", "AB&#1234;&#233;?&bogus;&"},
      {"<!-- <p>hidden</p> -->shown", "shown"},
      {"unfinished <a href=", "unfinished"},
      {"<p></p><p></p><p></p>x", "x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(HtmlToPlainText(c.html), c.text) << c.html;
  }
}

TEST(WapPageMails, PagesOfFiveNewestFirstWithinTheFolder) {
  // Twelve inbox mails (Directory 1) with two sent ones (Directory 2) between them.
  std::vector<SECTION800> list(14);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].Directory = (i == 3 || i == 9) ? 2 : 1;
  }
  const int32_t n = static_cast<int32_t>(list.size());
  EXPECT_EQ(WapPageMails(list.data(), n, 0, 0), (std::vector<int32_t>{13, 12, 11, 10, 8}));
  EXPECT_EQ(WapPageMails(list.data(), n, 0, 1), (std::vector<int32_t>{7, 6, 5, 4, 2}));
  EXPECT_EQ(WapPageMails(list.data(), n, 0, 2), (std::vector<int32_t>{1, 0}));
  EXPECT_TRUE(WapPageMails(list.data(), n, 0, 3).empty());
  EXPECT_EQ(WapPageMails(list.data(), n, 1, 0), (std::vector<int32_t>{9, 3}));
  EXPECT_TRUE(WapPageMails(list.data(), n, 0, -1).empty());
  EXPECT_TRUE(WapPageMails(nullptr, 0, 0, 0).empty());
  EXPECT_TRUE(WapPageMails(list.data(), n, 0, 100000000).empty());
}

TEST(WapText, EveryLabelInBothLanguages) {
  for (int l = 0; l < WAP_LABELS; ++l) {
    EXPECT_STRNE(WapText(static_cast<WapLabel>(l), 0), "");
    EXPECT_STRNE(WapText(static_cast<WapLabel>(l), 1), "");
  }
  EXPECT_STREQ(WapText(WAP_SEND, 1), "Send");
}
