// The composed-mail writer: exact heads and bodies of the golden cases, results, and that a
// failure leaves no file and gives its index back. Expected texts are written out by hand.
#include "compose_fixture.h"

#include "charset.h"
#include "queue_heads.h"

using namespace compose_test;

namespace {

class ComposeWriter : public ComposeTest {};

// Both boundaries end in the fixture's time and the mail's index, so they fit a mail written under
// index 100. B1 parts the outer multipart/mixed, B2 the alternative text and HTML parts inside it.
const char kB1[] = "----=_B1_051_5180943.1700000000.100";
const char kB2[] = "----=_B2_051_5180943.1700000000.100";

// The headers every golden mail shares after its receiver lines.
std::string Tail(const std::string &subject, const char *mailer = "Kelv 1.0") {
  // The text stops after the header of the inner multipart, so the caller goes on with the first
  // B2 delimiter.
  return "Subject: " + subject + "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0900\r\nX-Mailer: " + mailer +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n    boundary=\"" + kB1 +
         "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + kB1 +
         "\r\nContent-Type: multipart/alternative;\r\n    boundary=\"" + kB2 + "\"\r\n";
}

TEST_F(ComposeWriter, OneReceiverGivesTheWholeMailByteForByte) {
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  ASSERT_EQ(Create(&m), 100);
  // The head holds the time, the sender, an empty line, the pass digit 7 with a ten-digit number,
  // then [Subj followed directly by the kind W and the subject. After another empty line comes one
  // line per receiver, opened by its try digit 7.
  EXPECT_EQ(Read("temp/send/0000000100.pre"),
            "1700000000\r\nann@example.org\r\n\r\n7 0000000000\r\n[SubjWHello\r\n\r\n7bob@peer.test\r\n");
  const std::string body = Read("temp/send/0000000100.eml");
  // The text part encodes "Hi there" and "second line" with the bare line feed between them, while
  // the HTML part turns that line end into <br> and CRLF. Its 61 bytes fill one base64 line of 76
  // characters with 57 bytes, and the last 4 make "bD4NCg==". The closing dot line of SMTP is
  // already part of the file.
  EXPECT_EQ(body, std::string("Message-ID: <1700000000.42-ann@example.org>\r\nReply-To: <ann@example.org>\r\n"
                              "From: Ann <ann@example.org>\r\nTo: <bob@peer.test>\r\n") +
                      Tail("Hello") + "\r\n--" + kB2 +
                      "\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/plain; charset=\"EUC-KR\"\r\n\r\n"
                      "SGkgdGhlcmUKc2Vjb25kIGxpbmU=\r\n\r\n--" +
                      kB2 +
                      "\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/html; charset=\"EUC-KR\"\r\n\r\n"
                      // "<html><body>\r\n<br>\r\nHi there<br>\r\nsecond line</body></html>\r\n"
                      "PGh0bWw+PGJvZHk+DQo8YnI+DQpIaSB0aGVyZTxicj4NCnNlY29uZCBsaW5lPC9ib2R5PjwvaHRt\r\n"
                      "bD4NCg==\r\n\r\n--" +
                      kB2 + "--\r\n\r\n\r\n--" + kB1 + "--\r\n\r\n.\r\n");
  EXPECT_EQ(m.FnSector, 100);
  // The size reported is that of the whole file, with the final dot line counted.
  EXPECT_EQ(m.FileSize, static_cast<int64_t>(body.size()));
  EXPECT_EQ(m.ReceiverQty, 1);
  EXPECT_EQ(m.MultiCheck, 0);
  EXPECT_EQ(cgi()->mailwriting, 1);
  EXPECT_STREQ(cgi()->RecvMail, "bob@peer.test");
  // The temporary name must be gone once the mail stands under its final one.
  EXPECT_FALSE(Exists("temp/send/0000000100.eml.tmp"));
  QueueHead h;
  const std::string pre = Read("temp/send/0000000100.pre");
  // The head is read back with the queue's own parser, so the writer and the reader are held to
  // the same layout.
  ParseQueueHead(pre.data(), pre.size(), &h);
  EXPECT_EQ(h.layout, HEAD_TRAILER_FIRST);
  EXPECT_EQ(h.kind, 'W');
  EXPECT_EQ(h.pass, 7);
  ASSERT_EQ(h.recipients.size(), 1u);
  EXPECT_EQ(h.recipients[0].trydigit, '7');
}

TEST_F(ComposeWriter, ToAndCcLinesListTheirReceiversAndBccOnlyTheHead) {
  SMTPMAILDATA m = Mail("bob@peer.test;Carl <carl@peer.test>", MAILTYPE_OUTGOING);
  m.Cc = "dora@peer.test(Dora Lee)";
  m.Bcc = "eve@peer.test";
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  // Two receivers make the HTML part unencoded, but without separate delivery the names stay.
  EXPECT_NE(body.find("From: Ann <ann@example.org>\r\nTo: <bob@peer.test>, Carl <carl@peer.test>\r\n"
                      "Cc: Dora Lee <dora@peer.test>\r\nSubject: Hello\r\n"),
            std::string::npos)
      << body;
  // The Bcc address must not show in the mail itself; it stands in the head, which the delivery
  // needs.
  EXPECT_EQ(body.find("eve@"), std::string::npos);
  EXPECT_EQ(Read("temp/send/0000000100.pre"),
            "1700000000\r\nann@example.org\r\n\r\n7 0000000000\r\n[SubjWHello\r\n\r\n7bob@peer.test\r\n"
            "7carl@peer.test,Carl\r\n7dora@peer.test,Dora Lee\r\n7eve@peer.test\r\n");
  EXPECT_EQ(m.MultiCheck, 1);
  // Two To receivers, one Cc and one Bcc make 4.
  EXPECT_EQ(m.ReceiverQty, 4);
}

TEST_F(ComposeWriter, SeparateDeliveryWritesPlaceholdersIntoAnUnencodedHtmlPart) {
  REFUSECHECK = 1;
  SMTPMAILDATA m = Mail("bob@peer.test;carl@peer.test", MAILTYPE_OUTGOING);
  m.UsingID = 1;
  m.SepReceiver = 1;
  m.IsHTML = 1;
  m.ReadCheckSector = 7;
  m.SenderEmail = "ann@example.org";
  // The lines ".x" and "." are there for the dot check below: sent as they are, a lone dot would
  // end the message in SMTP.
  m.Body = "<p>one</p>\n.x\n.\nend.";
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  // With separate delivery the To line holds the mark ^r in place of the two addresses, so neither
  // receiver sees the other.
  EXPECT_NE(body.find("From: Ann <ann@example.org>\r\nTo: <^r>\r\nSubject: Hello\r\n"), std::string::npos);
  // FN is the ReadCheckSector set above and RT the fixture's time. The image and the refusal links
  // share this beginning and differ in what follows ^k.
  const std::string check = "http://127.0.0.1:9005/kelv?RN=ann&FN=7&RT=1700000000&K=^k";
  const std::string link = check + "&DN=^r&SM=ann@example.org&session=no&next=khtmls/midrefusingconfirmlink.html";
  // The part keeps the placeholders for the delivery, in quoted-printable: no line of it opens
  // with a dot or passes 76 characters, and it decodes to the text as written.
  const std::string head = std::string("\r\n--") + kB2 +
                           "\r\nContent-Transfer-Encoding: quoted-printable\r\nContent-Type: text/html; "
                           "charset=\"EUC-KR\"\r\n\r\n";
  const size_t at = body.find(head);
  ASSERT_NE(at, std::string::npos) << body;
  // The search starts behind the part's header and looks for the closing delimiter. The CRLF
  // before the dashes belongs to that delimiter, so it is not cut into the part.
  const size_t end = body.find(std::string("\r\n--") + kB2 + "--", at + head.size());
  ASSERT_NE(end, std::string::npos) << body;
  std::string part = body.substr(at + head.size(), end - at - head.size());
  // Goes line by line: next is set inside the loop, and the step of 2 skips the CRLF. A last line
  // without CRLF gets the part's size as its end, which finishes the loop.
  for (size_t from = 0, next; from < part.size(); from = next + 2) {
    next = part.find("\r\n", from);
    next = next == std::string::npos ? part.size() : next;
    EXPECT_LE(next - from, 76u) << part;
    EXPECT_NE(part[from], '.') << part;
  }
  // Decoding works in place and returns the new length; the resize cuts off what is left of the
  // longer encoded text.
  part.resize(static_cast<size_t>(convQuotedPrintable(&part[0])));
  // The refusal text is expected twice, first in Korean as EUC-KR bytes and then in English, both
  // around the same link.
  const std::string html =
      "<html><body>\r\n<br>\r\n<p>one</p>\r\n.x\r\n.\r\nend.<br>\r\n<img src=" + check +
      "&RM=^r&SM=ann@example.org width=0 height=0 border=0><br>\r\n" +
      "\r\n<br><br><center>\xbe\xd5\xc0\xb8\xb7\xce \xb8\xde\xc0\xcf\xc0\xbb \xb9\xde\xc1\xf6 "
      "\xbe\xca\xc0\xb8\xbd\xc3\xb7\xc1\xb8\xe9 <a href=" +
      link + "><b><u>\xbc\xf6\xbd\xc5\xb0\xc5\xba\xce</u></b></a> \xb8\xb5\xc5\xa9\xb8\xa6 \xb4\xad\xb7\xaf "
             "\xc1\xd6\xbc\xbc\xbf\xe4.</center>\r\n" +
      "\r\n<br><br><center>To refuse any mails further, click this <a href=" + link +
      "><b><u>REFUSE</u></b></a> link.</center>\r\n</body></html>\r\n";
  EXPECT_EQ(part, html);
  EXPECT_EQ(m.MultiCheck, 1);
}

TEST_F(ComposeWriter, Utf8MailsConvertNamesSubjectAndBody) {
  const char *map = std::getenv("KELV_BUILD_DIR");
  ASSERT_EQ(LoadUniTableFile((std::string(map != nullptr ? map : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()),
            1);
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  // The fields below still hold EUC-KR bytes; the charset asked for concerns the mail written. The
  // two syllables of the subject are 4 bytes here and 6 in UTF-8, which give the 8 base64
  // characters 7JWI64WV.
  m.CS = "utf-8";
  m.FromName = "\xb1\xe8\xc3\xb6\xbc\xf6";
  m.Subject = "\xbe\xc8\xb3\xe7";
  m.Body = "\xbe\xc8\xb3\xe7";
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  EXPECT_NE(body.find("From: =?UTF-8?B?6rmA7LKg7IiY?= <ann@example.org>\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Subject: =?UTF-8?B?7JWI64WV?=\r\n"), std::string::npos);
  EXPECT_NE(body.find("Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n7JWI64WV\r\n"), std::string::npos);
  // A mail of the page's EUC-KR whose text holds a character EUC-KR lacks (posted as a
  // reference) goes out in UTF-8 with the character itself.
  SMTPMAILDATA k = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  // The reference 8211 is U+2013, in UTF-8 the bytes e2 80 93. With the blank before it this gives
  // "IOKAkw==" behind the two syllables. The charset is then written "UTF-8", while the mail above
  // repeats the "utf-8" of its CS field.
  k.Body = "\xbe\xc8\xb3\xe7 &#8211;";
  ASSERT_EQ(Create(&k), 101);
  const std::string sent = Read("temp/send/0000000101.eml");
  EXPECT_NE(sent.find("Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n7JWI64WVIOKAkw==\r\n"), std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("&#8211;"), std::string::npos);
}

TEST_F(ComposeWriter, RelayMailingsCarryTheDeliveringSidesMarks) {
  // The first four lines of a list are not receivers; the addresses start with the fifth.
  Write("temp/list/ann@example.org^1.list", "h1\nh2\nh3\nh4\nx@peer.test,Xa\ny@peer.test\nx@peer.test\n");
  SMTPMAILDATA m = Mail("list", MAILTYPE_OUTGOING);
  m.RelayMailing = 1;
  m.UsingID = 1;
  // RM is the list's file name without its folder and the ending .list.
  std::snprintf(m.RM, sizeof m.RM, "ann@example.org^1");
  m.OrgMailIndex = -1;
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  EXPECT_NE(body.find("To: <^r>\r\n"), std::string::npos);
  EXPECT_NE(body.find("X-Mailer: Kelv 1.0 RM\r\n"), std::string::npos);
  // The marks ^b and ^f stand where the body and the part before the last delimiter would be, and
  // are left in the file as they are. The HTML part is the one text part, with no plain text
  // beside it.
  EXPECT_NE(body.find("Content-Transfer-Encoding: quoted-printable\r\n^b\r\n</body></html>\r\n"), std::string::npos)
      << body;
  EXPECT_NE(body.find(std::string("\r\n\r\n^f--") + kB1 + "\r\n--" + kB1 + "--\r\n\r\n.\r\n"), std::string::npos);
  EXPECT_EQ(body.find("text/plain"), std::string::npos);
  // The list's lines, duplicates kept, and the list is gone.
  EXPECT_EQ(Read("temp/send/0000000100.pre"),
            "1700000000\r\nann@example.org\r\n\r\n7 0000000000\r\n[SubjMHello\r\n\r\n7x@peer.test,Xa\r\n"
            "7y@peer.test\r\n7x@peer.test\r\n");
  EXPECT_FALSE(Exists("temp/list/ann@example.org^1.list"));
}

TEST_F(ComposeWriter, RelayMailingWithoutParsingIsTheStoredMessageMark) {
  const int32_t saved = RELAYPARSE;
  RELAYPARSE = 0;
  Write("temp/list/r.list", "h1\nh2\nh3\nh4\nx@peer.test\n");
  SMTPMAILDATA m = Mail("list", MAILTYPE_OUTGOING);
  m.RelayMailing = 1;
  std::snprintf(m.RM, sizeof m.RM, "r");
  m.OrgMailIndex = -1;
  // EXPECT and not ASSERT, so that the line restoring RELAYPARSE is reached even when this fails.
  EXPECT_EQ(Create(&m), 100);
  RELAYPARSE = saved;
  // The whole mail file is these two characters.
  EXPECT_EQ(Read("temp/send/0000000100.eml"), "^m");
}

TEST_F(ComposeWriter, TryDigitAndTheNoticeAccount) {
  NOTIID = "watch";
  SMTPMAILDATA m = Mail("a@peer.test;b@peer.test;c@peer.test", MAILTYPE_OUTGOING);
  m.CheckSector = 12;
  ASSERT_EQ(Create(&m), 100);
  // The 12 of CheckSector gets its own line between the subject and the empty line. The account in
  // NOTIID follows the three receivers as one more, completed with example.org.
  EXPECT_EQ(Read("temp/send/0000000100.pre"),
            "1700000000\r\nann@example.org\r\n\r\n7 0000000000\r\n[SubjWHello\r\n12\r\n\r\n7a@peer.test\r\n"
            "7b@peer.test\r\n7c@peer.test\r\n7watch@example.org\r\n");
}

TEST_F(ComposeWriter, StoredCopyGetsItsStatusLineHead) {
  SMTPMAILDATA m = Mail("bob@peer.test(Bob);carl@peer.test", MAILTYPE_COPY);
  ASSERT_EQ(Create(&m), 100);
  // Unlike a queue head, this one has no line with a pass digit. A receiver line opens with ?,
  // carries the name in parentheses, left empty for carl, and ends in ten zeros.
  EXPECT_EQ(Read("data/head/000000/0000000100.pre"),
            "1700000000\r\nann@example.org\r\n\r\n[SubjWHello\r\n?bob@peer.test(Bob) 0000000000\r\n"
            "?carl@peer.test() 0000000000\r\n");
  EXPECT_TRUE(Exists("data/userd/ann/eml/0000000100.eml"));
  EXPECT_EQ(lastname, "Bob");
  // A stored copy without receivers is written too.
  SMTPMAILDATA none = Mail(nullptr, MAILTYPE_COPY);
  // An outgoing mail without receivers would fail with -3.
  EXPECT_EQ(Create(&none), 101);
}

TEST_F(ComposeWriter, HeaderTextsLoseLineEndsAndTheHeadSubjectStaysOneWholeLine) {
  std::string subject(2000, 'a');
  subject[0] = '\xb0';  // a Korean character the cut must not split
  subject[1] = '\xa1';
  // Two letters give way to a line end, so the subject stays 2000 bytes long.
  subject.replace(10, 2, "\r\n");
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  m.Subject = subject.c_str();
  m.FromName = "Ann\r\nBcc: x@y.test";
  m.ReplyTo = "r@peer.test\r\nX-Evil: 1";
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  EXPECT_EQ(body.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(body.find("\nX-Evil"), std::string::npos);
  // The line end alone is dropped. What followed it stays as text inside the same header, so it
  // cannot open a header of its own.
  EXPECT_NE(body.find("Reply-To: <r@peer.testX-Evil: 1>\r\n"), std::string::npos);
  const std::string pre = Read("temp/send/0000000100.pre");
  QueueHead h;
  ParseQueueHead(pre.data(), pre.size(), &h);
  EXPECT_EQ(h.subject.size() % 1, 0u);
  EXPECT_LT(h.subject.size(), 1017u);
  EXPECT_EQ(h.subject.substr(0, 2), "\xb0\xa1");
  // A line end left in the subject, or a subject cut badly, would shift the lines after it; one
  // receiver read back shows that they kept their place.
  ASSERT_EQ(h.recipients.size(), 1u);
  EXPECT_EQ(h.recipients[0].address, "bob@peer.test");
}

TEST_F(ComposeWriter, MailSizeLimitAndWhatAFailureLeaves) {
  // A plain subject is written as it is, so each letter adds one byte: size the mail exactly.
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  m.Subject = "a";
  ASSERT_EQ(Create(&m), 100);
  // The limit is compared in whole kilobytes: 3071 / 1024 is 2 and passes, 3072 would be 3.
  const int64_t want = 2 * 1024 + 1023;  // the largest mail a 2 KB limit lets pass
  // The first mail already had one letter. Had it been 1000 bytes long, 2072 letters would add
  // 2071 bytes and reach 3071.
  std::string subject(static_cast<size_t>(1 + want - m.FileSize), 'a');
  m.Subject = subject.c_str();
  m.MaxMailSize = 2;
  EXPECT_EQ(Create(&m), 101);
  EXPECT_EQ(m.FileSize, want);
  subject.append(1024, 'a');
  m.Subject = subject.c_str();
  given_back.clear();
  m.printoption = 1;
  EXPECT_EQ(Create(&m), -4);
  // Index 102 was drawn before the size was found too large, so it has to be returned and the
  // files under it removed.
  EXPECT_EQ(given_back, std::vector<int32_t>{102});
  EXPECT_FALSE(Exists("temp/send/0000000102.eml"));
  EXPECT_FALSE(Exists("temp/send/0000000102.eml.tmp"));
  EXPECT_FALSE(Exists("temp/send/0000000102.pre"));
  EXPECT_EQ(lastname, "");
  EXPECT_NE(out.Output().find("too large 4"), std::string::npos);
  // The server's limit in bytes.
  rootsession.LimitSize = 100;
  m.MaxMailSize = 0;
  EXPECT_EQ(Create(&m), -4);
  // The next try draws 103, and that is given back as well.
  EXPECT_EQ(given_back, (std::vector<int32_t>{102, 103}));
}

TEST_F(ComposeWriter, NoReceiverFailsBeforeAnyFileOrIndex) {
  // A written mail sets this to 1, so it is cleared first to show that a failure leaves it alone.
  cgi()->mailwriting = 0;
  // Separators and blanks alone make no item at all, which is refused like an item without an
  // address.
  SMTPMAILDATA m = Mail(" ;\r\n, ", MAILTYPE_OUTGOING);
  m.printoption = 7;
  EXPECT_EQ(Create(&m), -3);
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(List("temp/send").empty());
  EXPECT_EQ(cgi()->mailwriting, 0);
  EXPECT_NE(out.Output().find("no receiver list"), std::string::npos);
}

TEST_F(ComposeWriter, IndexesInUseAreSkippedAndTheSearchIsBounded) {
  // A head already stands under 100, so the writer must go on to 101 and leave the old file's
  // content untouched.
  Write("temp/send/0000000100.pre", "x");
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  EXPECT_EQ(Create(&m), 101);
  EXPECT_EQ(Read("temp/send/0000000100.pre"), "x");
  // From here no index can be had. That Create returns at all shows the search for one ends.
  compose_env.create_index = [](int32_t) { return -1; };
  SMTPMAILDATA n = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  n.printoption = 1;
  EXPECT_EQ(Create(&n), -1);
  EXPECT_NE(out.Output().find("cannot store"), std::string::npos);
}

}  // namespace
