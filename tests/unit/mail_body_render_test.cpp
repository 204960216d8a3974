// Mail body rendering through the session: the choice of the body part, decoding, charsets, the
// sanitiser on every display road, raw output for quoting, and the search.
#include <gtest/gtest.h>

#include <cstdlib>

#include "charset.h"

#include <string>

#include "defs.h"
#include "mail_render_fixture.h"
#include "store_paths.h"

namespace {

using mail_render_fixture::kTime;
using mail_render_fixture::MailRender;


// Stores whole mails in a scratch mailbox, prints them through the session's body methods and
// compares the page byte for byte. The calls differ in the part they prefer, HTML or plain, and in
// whether the text is converted to EUC-KR, but handlers, scripts and markup in plain text have to
// be dealt with on each of these roads. A test first stores the mail, then sets request parameters
// if it needs them, and then renders; a later Store replaces what the next call reads. This mail
// offers the same message as plain text and as HTML.
const char kAlternative[] =
    "From: a@x.test\n"
    "To: ann@a.test\n"
    "Subject: alt\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain; charset=EUC-KR\n"
    "\n"
    "plain <text> & \"quotes\"\n"
    "..dotted\n"
    "--b1\n"
    "Content-Type: text/html; charset=EUC-KR\n"
    "\n"
    "<p onclick=\"x()\">html <b>part</b></p><img src=x onerror=alert(1)>\n"
    "<script>alert(1)</script>\n"
    "--b1--\n";

TEST_F(MailRender, AlternativeMailShowsHtmlOrPlainPart) {
  Store(kAlternative);
  // The script on the second line is dropped but its line end stays, hence the two CR LF at the
  // end.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBody("ann", 0, 0, kTime); }),
            "<p>html <b>part</b></p><img src=\"x\">\r\n\r\n");
  // The plain part is escaped for the page, and "..dotted" loses one dot as a dot-stuffed line.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintTextBody("ann", 0, 0, kTime); }),
            "plain &lt;text&gt; &amp; &quot;quotes&quot;\r\n.dotted\r\n");
}

TEST_F(MailRender, BodyChoiceAndEncodings) {
  const struct {
    const char *name;
    std::string mail;
    std::string html;  // RealPrintHtmlBody
  } cases[] = {
      {"no Content-Type at all", "From: a@x.test\nSubject: s\n\nline <1>\n.\nnot shown\n",
       "line &lt;1&gt;<br>\r\n"},
      {"only attachments", "Content-Type: multipart/mixed; boundary=\"att-b\"\n\n--att-b\nContent-Type: application/pdf; "
                           "name=a.pdf\nContent-Transfer-Encoding: base64\n\nSGk=\n--att-b--\n",
       ""},
      {"base64 split unevenly", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVsbG8sIHdvc\nmxk\nIQ==\n",
       "Hello, world!"},
      {"quoted-printable", "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nsoft =\nbreak =3D\n",
       "soft break =<br>\r\n"},
      {"ISO-2022-KR", "Content-Type: text/plain; charset=ISO-2022-KR\n\n\x1b$)C\n\x0e\x47\x51\x0f ok\n",
       "<br>\r\n\xc7\xd1 ok<br>\r\n"},
      {"multipart/mixed with a nested message", "Content-Type: multipart/mixed; boundary=\"mixed-b\"\n\n--mixed-b\nContent-Type: "
                                                 "text/plain\n\nouter text\n--mixed-b\nContent-Type: message/rfc822\n\n"
                                                 "From: inner@x.test\nSubject: inner\n\ninner body\n--mixed-b--\n",
       "outer text<br>\r\n"},
  };
  for (const auto &k : cases) {
    Store(k.mail);
    // Plain text gains a <br> for each line end, so the base64 text, which has none, stays bare.
    // The lone dot ends the first mail before "not shown". In the ISO-2022-KR case the designator
    // line leaves an empty line, and the shifted bytes 47 51 become C7 D1 by setting the high bit.
    EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBody("ann", 0, 0, kTime); }), k.html) << k.name;
  }
}

TEST_F(MailRender, ForeignCharsetsAreConvertedAndStillSanitised) {
  // Characters EUC-KR holds are found through the server's code map, which the tests' folder lacks.
  const char *build = std::getenv("KELV_BUILD_DIR");
  // Loading the map has to succeed before the first conversion, so the test stops here if it
  // fails. A folder named in the environment wins over the one built in.
  ASSERT_EQ(LoadUniTableFile((std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()), 1);
  // "한글" in UTF-8, an HTML part with an event handler and a script link.
  Store("Content-Type: text/html; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n"
        "PGIgb25tb3VzZW92ZXI9YWxlcnQoMSk+7ZWc6riAPC9iPjxhIGhyZWY9amF2YXNjcmlwdDp4Pmw8L2E+\n");
  // The handler and the script link are gone while the tags stay, and each Korean character
  // shrinks from three UTF-8 bytes to two.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBodyEUCKR("ann", 0, 0, kTime); }),
            "<b>\xc7\xd1\xb1\xdb</b><a target=\"_blank\" rel=\"noopener noreferrer\">l</a>\r\n");
  Store("Content-Type: text/plain; charset=utf-8\n\n\xed\x95\x9c <b>\n");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintTextBodyEUCKR("ann", 0, 0, kTime); }), "\xc7\xd1 &lt;b&gt;\r\n");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBodyEUCKR("ann", 0, 0, kTime); }), "\xc7\xd1 &lt;b&gt;<br>\r\n");
  // iso-8859-7 goes to iconv as iso-8859-1; what EUC-KR lacks is kept as a reference.
  Store("Content-Type: text/plain; charset=iso-8859-7\n\n<ok> caf\xe9\n");
  // Byte E9 is 233, hence "&#233;". The markup typed in the mail is escaped, but the ampersand of
  // this reference must not be, or the reader would see the code instead of the letter.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBodyEUCKR("ann", 0, 0, kTime); }), "&lt;ok&gt; caf&#233;<br>\r\n");
  // ISO-2022-KR keeps its designator over the lines of the part.
  Store("Content-Type: text/plain; charset=ISO-2022-KR\n\n\x1b$)C\n\x0e\x47\x51\x0f\n\x0e\x31\x5b\x0f\n");
  // Only the first line holds the designator, yet the third still decodes: 31 5B becomes B1 DB.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBodyEUCKR("ann", 0, 0, kTime); }),
            "<br>\r\n\xc7\xd1<br>\r\n\xb1\xdb<br>\r\n");
}

TEST_F(MailRender, DisplayCharsetUtf8TextIsEscapedInsidePre) {
  Store("Content-Type: text/plain\n\n<script>alert(1)</script>\n");
  Ask("chrset=UTF-8");
  // With this display charset the text goes inside <pre>, so lines end without <br> and escaping
  // alone keeps the script from running.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBody("ann", 0, 0, kTime); }),
            "<pre>\r\n&lt;script&gt;alert(1)&lt;/script&gt;\r\n</pre>\r\n");
}

TEST_F(MailRender, RawBodyIsEscapedForAFormField) {
  Store("Content-Type: text/plain\n\n</textarea><script>x</script>\n  two blanks\n");
  // An unescaped "</textarea>" would close the form field around the text. Leading blanks are
  // kept, as the field shows them as they are.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintTextBody("ann", 0, 0, kTime); }),
            "&lt;/textarea&gt;&lt;script&gt;x&lt;/script&gt;\r\n  two blanks\r\n");
}

TEST_F(MailRender, CidAndBareLinksInTheDisplayedBody) {
  // The same picture is named once with quotes and once without; both must match the Content-ID,
  // which the mail writes in angle brackets.
  Store("Content-Type: multipart/related; boundary=\"rel-b\"\n\n--rel-b\nContent-Type: text/html\n\n"
        "<img src=\"cid:pic1\"><img src=cid:pic1>\nhttp://a.test/x y\n--rel-b\nContent-Type: image/png; name=p.png\n"
        "Content-ID: <pic1>\nContent-Transfer-Encoding: base64\n\nSGk=\n--rel-b--\n");
  const std::string page = Page([](CGI *c) { c->RealPrintHtmlBody("ann", 0, 0, kTime); });
  // Just the start of the address is compared, up to the attachment's name. Its separators are
  // written as "&amp;" because it stands inside an attribute.
  const std::string start = "<img src=\"kelvTOK?ID=ann&amp;Job=UserDownload&amp;RN=ann&amp;RT=1700000000&amp;FN=40&amp;UD=p.png";
  ASSERT_EQ(page.find(start), 0u) << page;
  // Searching from offset 1 skips the first picture, so a match proves that the second was
  // rewritten too.
  EXPECT_NE(page.find(start, 1), std::string::npos) << page;
  // The link ends at the blank, leaving " y" outside it.
  EXPECT_NE(page.find("<a href=\"http://a.test/x\" target=\"_blank\" rel=\"noopener noreferrer\">http://a.test/x</a> y"),
            std::string::npos)
      << page;
}

TEST_F(MailRender, UnreadableMailAndSearch) {
  // These two calls must come before Store, while the mailbox holds no mail yet.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBody("ann", 0, 0, kTime); }), "<br>Mail not readable<br><br>");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintTextBody("ann", 0, 9, kTime); }), "<br>Mail not readable<br><br>");
  Store("Content-Type: text/plain\n\nfirst wo\nrd here\n");
  const struct {
    const char *substr;
    int32_t found;
  } cases[] = {{"here", 1}, {"word", 0}, {"wo\r\nrd", 1}, {"absent", 0}};
  // The search sees the text with its line ends: "word", broken over two lines, is not found, but
  // "wo\r\nrd" is.
  for (const auto &k : cases) {
    // Starting from -1 shows that a 0 comes from the call itself.
    int32_t r = -1;
    // The search must print nothing to the page.
    EXPECT_EQ(Page([&](CGI *c) { r = c->RealFindInText("ann", 0, 0, k.substr, kTime); }), "");
    EXPECT_EQ(r, k.found) << k.substr;
  }
}

}  // namespace

namespace {

TEST_F(MailRender, BoardArticleIsReadFromTheOpenBoard) {
  char board[] = "notice";
  char fn[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  ScratchDir::Folders("./data/board/notice/");
  // Fills fn with the path that the article is then written to, so the test cannot go on if this
  // fails.
  ASSERT_EQ(MakeRealMailFolder(nullptr, board, 1, kTime, 9, QUEUE_NONE, fn, head, 1), 1);
  ScratchDir::Write(fn, mail_render_fixture::Crlf("Subject: art\nContent-Type: text/html\n\n<b onclick=x>note</b>\n"));
  // The session borrows a pointer to this local array, so it must be cleared before the test
  // returns.
  c()->boardname = board;
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintHtmlBody(nullptr, 1, -10, kTime); }), "<b>note</b>\r\n");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintOriginalHeader(-10, kTime); }), "Subject: art<br>\r\nContent-Type: text/html<br>\r\n");
  // Clearing the name also sets up the last case: with no open board the header cannot be found.
  c()->boardname = nullptr;
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintOriginalHeader(-10, kTime); }), "Mail open error.");
}

}  // namespace
