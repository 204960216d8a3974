// The MIME parts of the composed-mail writer: the mail template around the HTML text, the body
// header and trailer blocks, and the transmission form of an unencoded HTML part.
#include "charset.h"
#include "compose_fixture.h"

using namespace compose_test;

namespace {

class ComposeMime : public ComposeTest {
 protected:
  // The HTML part of a mail to two receivers, from its first line to the part's end, decoded
  // from the quoted-printable it is written in; wire gets the part as written.
  std::string HtmlOf(const char *body, std::string *wire = nullptr) {
    SMTPMAILDATA m = Mail("x@peer.test;y@peer.test", MAILTYPE_OUTGOING);
    m.IsHTML = 1;
    m.Body = body;
    const long r = Create(&m);
    EXPECT_GE(r, 0);
    char path[64];
    std::snprintf(path, sizeof path, "temp/send/%010ld.eml", r);
    const std::string mail = Read(path);
    const size_t start = mail.find("\r\n\r\n", mail.find("text/html")) + 4;
    std::string part = mail.substr(start, mail.find("\r\n------=_B2", start) - start);
    if (wire != nullptr) {
      *wire = part;
    }
    part.resize(static_cast<size_t>(convQuotedPrintable(&part[0])));
    return part;
  }
};

TEST_F(ComposeMime, TemplateHeadAndTailAroundTheText) {
  Write("mailskin/template_1.html", "<head>$x</head>$abcd$MsG;<tail>\n");
  Write("mailskin/template_2.html", "no marker here");
  Write("data/evil.html", "<secret>");
  const struct {
    const char *name;
    std::string html;
  } cases[] = {
      {"./mailskin/template_1.html", "<head>$x</head>$abcd<br>\r\nhi<tail>\r\n"},
      {"./mailskin/template_2.html", "no marker here<br>\r\nhi"},
      {"./mailskin/../data/evil.html", "<html><body>\r\n<br>\r\nhi</body></html>\r\n"},
      {"./mailskin/template_9.html", "<html><body>\r\n<br>\r\nhi</body></html>\r\n"},
      {"", "<html><body>\r\n<br>\r\nhi</body></html>\r\n"},
  };
  for (const auto &c : cases) {
    cgi()->sd = SearchData{};
    fields.clear();
    Field("MailTemplate", c.name);
    EXPECT_EQ(HtmlOf("hi"), c.html) << c.name;
  }
}

TEST_F(ComposeMime, BodyHeaderAndTrailerBlocks) {
  Write("data/bodyheader.txt", "H");
  Write("data/bodytrailer.txt", "T1\nT2");
  EXPECT_EQ(HtmlOf("hi"), "<html><body>\r\n<br>\r\nhi<br>\r\n<br>\r\nT1<br>\r\nT2</body></html>\r\n");
  Write("data/bodyheader.txt", "H1");
  EXPECT_EQ(HtmlOf("hi"), "<html><body>\r\n\r\n\r\nH1<br>\r\nhi<br>\r\n<br>\r\nT1<br>\r\nT2</body></html>\r\n");
}

TEST_F(ComposeMime, PlaceholderPartReadsAsTypedAndNoLineEndsTheData) {
  const struct {
    const char *body;
    const char *html;
  } cases[] = {
      {".x", ".x"},
      {"a\n.\nb", "a\r\n.\r\nb"},
      {"a\r.b", "a\r\n.b"},
      {"a.\r\nb", "a.\r\nb"},
      {"..", ".."},
      {"..\n", "..\r\n"},
  };
  for (const auto &c : cases) {
    std::string wire;
    EXPECT_EQ(HtmlOf(c.body, &wire), std::string("<html><body>\r\n<br>\r\n") + c.html + "</body></html>\r\n") << c.body;
    for (size_t at = 0; at != std::string::npos; at = wire.find("\r\n", at + 1)) {
      EXPECT_NE(wire.compare(at == 0 ? 0 : at + 2, 1, "."), 0) << c.body;
    }
  }
}

TEST(ComposeRules, PiecesAndNames) {
  EXPECT_EQ(ComposeCutWhole("ab\xb0\xa1", 3), "ab");
  EXPECT_EQ(ComposeCutWhole("ab\xea\xb0\x80z", 5), "ab\xea\xb0\x80");
  EXPECT_EQ(ComposeCutWhole("ab\xea\xb0\x80z", 4), "ab");
  EXPECT_EQ(ComposeUrlValue("a b&c=d/\xb0"), "a%20b%26c%3Dd%2F%B0");
  EXPECT_EQ(ComposeGroupedNumber(1234567), "1,234,567");
  EXPECT_EQ(ComposeGroupedNumber(999), "999");
  EXPECT_EQ(LinkRecordLine("a@b.test\r\n", 86400, 5), "a@b.test 86400 005\r\n");
  EXPECT_EQ(ComposeNameTrimmed(" \ta b\tc  "), "a b c");
  for (const char *ok : {"./mailskin/template_1.html", "./mailskin/template_20.html"}) {
    EXPECT_EQ(IsMailTemplateName(ok), 1) << ok;
  }
  for (const char *bad : {"./mailskin/template_.html", "mailskin/template_1.html", "./mailskin/template_1.htm",
                          "./mailskin/template_1.html/x", "/etc/passwd"}) {
    EXPECT_EQ(IsMailTemplateName(bad), 0) << bad;
  }
  for (const char *bad : {"", "/root/", "a/../b/", "a\\b/", ".."}) {
    EXPECT_EQ(IsSafeGroupTreePath(bad), 0) << bad;
  }
  EXPECT_EQ(IsSafeGroupTreePath("root/team/"), 1);
}

}  // namespace

namespace {

// ^r and ^n: a mail to one receiver is filled by the writer; a mail delivered per receiver keeps
// them readable for the delivering side, in the Subject (standing alone between encoded words)
// and in the text part, which then goes unencoded in transmission form.
TEST_F(ComposeMime, ReceiverPlaceholdersInSubjectAndText) {
  SMTPMAILDATA one = Mail("Bob <bob@peer.test>", MAILTYPE_OUTGOING);
  one.Subject = "Hi ^n";
  one.Body = "Dear ^n (^r)";
  const long r1 = Create(&one);
  ASSERT_GE(r1, 0);
  char path[64];
  std::snprintf(path, sizeof path, "temp/send/%010ld.eml", r1);
  std::string mail = Read(path);
  // "Hi Bob" as it is, "Dear Bob (bob@peer.test)" in base64.
  EXPECT_NE(mail.find("Subject: Hi Bob\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("RGVhciBCb2IgKGJvYkBwZWVyLnRlc3Qp"), std::string::npos) << mail;
  SMTPMAILDATA many = Mail("bob@peer.test;carl@peer.test", MAILTYPE_OUTGOING);
  many.Subject = "Hi ^n, news";
  many.Body = "Dear ^n\n.dot";
  const long r2 = Create(&many);
  ASSERT_GE(r2, 0);
  std::snprintf(path, sizeof path, "temp/send/%010ld.eml", r2);
  mail = Read(path);
  // "Hi " and ", news" encoded, the placeholder alone between them.
  EXPECT_NE(mail.find("Subject: =?EUC-KR?B?SGkg?= ^n =?EUC-KR?B?LCBuZXdz?=\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/plain; charset=\"EUC-KR\"\r\n\r\n"
                      "Dear ^n\r\n=2Edot\r\n"),
            std::string::npos)
      << mail;
}

}  // namespace
