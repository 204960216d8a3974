// The MIME parser: fixture mails fed whole, byte by byte, line by line and in 4,096-byte blocks
// must give the same result, and that result must hold the expected fields and byte ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "charset.h"
#include "email_parse.h"
#include "le_bytes.h"
#include "scratch_dir.h"

namespace {

struct Snapshot {
  std::vector<uint8_t> image;
  std::vector<std::string> recipients;  // "address|name"
  int32_t readsize = 0;
  int32_t addfilenum = 0;
};

// chunk 0 feeds line by line (each piece up to and including its LF).
Snapshot ParseWith(const std::string &mail, size_t chunk, int32_t *virus = nullptr) {
  auto ep = std::make_unique<EMAILPARSE>();
  ep->Start(7, 1234, 0);
  std::string copy = mail;
  size_t at = 0;
  while (at < copy.size()) {
    size_t n = chunk;
    if (chunk == 0) {
      const size_t lf = copy.find('\n', at);
      n = (lf == std::string::npos ? copy.size() : lf + 1) - at;
    }
    n = std::min(n, copy.size() - at);
    ep->Parse(&copy[at], static_cast<int32_t>(n), virus);
    at += n;
  }
  EMAILPARSESTRUCT *eps = ep->End(-1, nullptr, 0);
  Snapshot s;
  s.image.resize(EMAILPARSESTRUCT_SIZE);
  PutEmailParseStruct(s.image.data(), *eps);
  for (int32_t i = 0; i < eps->recvnum; ++i) {
    s.recipients.push_back(std::string(ep->receivers[i].recvmail) + "|" + ep->receivers[i].recvname);
  }
  s.readsize = ep->readsize;
  s.addfilenum = ep->addfilenum;
  ep->ReleaseReceivers();
  return s;
}

EMAILPARSESTRUCT Decode(const Snapshot &s) {
  EMAILPARSESTRUCT e;
  EXPECT_EQ(GetEmailParseStruct(s.image.data(), s.image.size(), &e, "test"), 1);
  return e;
}

// Parses in every chunking, checks that all agree and returns the result of the whole feed.
Snapshot ParseEveryWay(const std::string &mail) {
  const Snapshot whole = ParseWith(mail, mail.size() + 1);
  for (size_t chunk : {size_t{1}, size_t{0}, size_t{7}, size_t{4096}}) {
    const Snapshot other = ParseWith(mail, chunk);
    EXPECT_EQ(other.image, whole.image) << "chunk " << chunk;
    EXPECT_EQ(other.recipients, whole.recipients) << "chunk " << chunk;
    EXPECT_EQ(other.readsize, whole.readsize) << "chunk " << chunk;
  }
  return whole;
}

// Offset of the first byte after the first blank line that follows `marker`.
int32_t BodyAfter(const std::string &mail, const std::string &marker) {
  const size_t m = mail.find(marker);
  EXPECT_NE(m, std::string::npos) << marker;
  return static_cast<int32_t>(mail.find("\r\n\r\n", m) + 4);
}

int32_t Where(const std::string &mail, const std::string &text) {
  const size_t at = mail.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return static_cast<int32_t>(at);
}

const std::string kSinglePart =
    "Received: from mx.example.org (mx.example.org [192.0.2.7])\r\n"
    "\tby mail.example.com with SMTP; Sun, 13 Dec 2026 10:20:30 +0900\r\n"
    "Received: from inner.example.org ([198.51.100.1]) by mx.example.org\r\n"
    "From: \"Kim Sender\" <kim@example.org>\r\n"
    "To: \"Lee Reader\" <lee@example.com>, park@example.com\r\n"
    "Cc: choi@example.net,\r\n"
    " \"Jung\" <jung@example.net>\r\n"
    "Subject: a subject\r\n"
    "  folded here\r\n"
    "Date: Sun, 13 Dec 2026 10:20:30 +0900\r\n"
    "Reply-To: Answers <answers@example.org>\r\n"
    "Message-ID: <20261213.1@mx.example.org>\r\n"
    "X-Priority: 3 (Normal)\r\n"
    "X-Unknown: To: nobody@example.com\r\n"
    "\r\n"
    "Hello,\r\n"
    "this is the body.\r\n"
    ".\r\n";

TEST(EmailParse, SinglePartHeaderFieldsAndRecipients) {
  const Snapshot s = ParseEveryWay(kSinglePart);
  const EMAILPARSESTRUCT e = Decode(s);
  EXPECT_STREQ(e.SenderDomain, "mx.example.org");
  EXPECT_STREQ(e.SenderIP, "192.0.2.7");
  EXPECT_STREQ(e.From, "Kim Sender <kim@example.org>");
  EXPECT_STREQ(e.Subject, "a subject folded here");
  EXPECT_STREQ(e.Date, "Sun, 13 Dec 2026 10:20:30 +0900");
  EXPECT_STREQ(e.ReplyTo, "answers@example.org");
  EXPECT_STREQ(e.MessageID, "20261213.1@mx.example.org");
  EXPECT_STREQ(e.Priority, "3 (Normal)");
  EXPECT_STREQ(e.prirecvmail, "lee@example.com");
  EXPECT_STREQ(e.prirecvname, "Lee Reader");
  EXPECT_EQ(e.tonum, 2);
  EXPECT_EQ(e.ccnum, 2);
  EXPECT_EQ(e.recvnum, 4);
  const std::vector<std::string> want = {"lee@example.com|Lee Reader", "park@example.com|",
                                         "choi@example.net|", "jung@example.net|Jung"};
  EXPECT_EQ(s.recipients, want);
  // One body part from the blank line to the end of what was consumed: the final line stays
  // unconsumed because a body line is only taken once something follows it.
  ASSERT_EQ(e.afn, 1);
  EXPECT_EQ(e.Add[0].Type, 0);
  EXPECT_EQ(e.Add[0].ReadPoint, BodyAfter(kSinglePart, "X-Unknown"));
  EXPECT_EQ(e.Add[0].TailPoint, Where(kSinglePart, "\r\n.\r\n") + 2);
  EXPECT_EQ(s.addfilenum, 0);
}

const std::string kNested =
    "From: a@example.org\r\n"
    "To: b@example.com\r\n"
    "Subject: nested\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer-b\"\r\n"
    "\r\n"
    "This is a multi-part message.\r\n"
    "--outer-b\r\n"
    "Content-Type: multipart/alternative;\r\n"
    "\tboundary=\"inner-b\"\r\n"
    "\r\n"
    "--inner-b\r\n"
    "Content-Type: text/plain; charset=\"euc-kr\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "plain =3D text\r\n"
    "--inner-b\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "PGI+aHRtbDwvYj4=\r\n"
    "--inner-b--\r\n"
    "\r\n"
    "--outer-b\r\n"
    "Content-Type: application/pdf;\r\n"
    " name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename=\"report 2026.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: <part3@example.org>\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer-b--\r\n"
    ".\r\n";

TEST(EmailParse, NestedMultipartGivesLeafPartsInOrder) {
  const Snapshot s = ParseEveryWay(kNested);
  const EMAILPARSESTRUCT e = Decode(s);
  ASSERT_EQ(e.afn, 3);
  EXPECT_STREQ(e.Add[0].ContentType, "text/plain");
  EXPECT_STREQ(e.Add[0].Charset, "euc-kr");
  EXPECT_EQ(e.Add[0].Encoding, MIME_ENC_QP);
  EXPECT_EQ(e.Add[0].Type, 0);
  EXPECT_EQ(e.Add[0].ReadPoint, Where(kNested, "plain =3D"));
  EXPECT_EQ(e.Add[0].TailPoint, Where(kNested, "--inner-b\r\nContent-Type: text/html"));
  EXPECT_STREQ(e.Add[1].ContentType, "text/html");
  EXPECT_STREQ(e.Add[1].Charset, "utf-8");
  EXPECT_EQ(e.Add[1].Encoding, MIME_ENC_BASE64);
  EXPECT_EQ(e.Add[1].ReadPoint, Where(kNested, "PGI+"));
  EXPECT_EQ(e.Add[1].TailPoint, Where(kNested, "--inner-b--"));
  EXPECT_STREQ(e.Add[2].ContentType, "application/pdf");
  EXPECT_STREQ(e.Add[2].FileName, "report 2026.pdf");  // the disposition's name wins, its blank kept
  EXPECT_STREQ(e.Add[2].ContentID, "part3@example.org");
  EXPECT_EQ(e.Add[2].Type, 1);
  EXPECT_EQ(e.Add[2].ReadPoint, Where(kNested, "JVBER"));
  EXPECT_EQ(e.Add[2].TailPoint, Where(kNested, "--outer-b--"));
  EXPECT_EQ(s.addfilenum, 1);
}

TEST(EmailParse, MessagePartBoundaryOnNextLineAndEmptyPartHeader) {
  const std::string mail =
      "Subject: forwarded\r\n"
      "Content-Type: multipart/mixed; boundary=\r\n"
      "\t\"next-line-b\"\r\n"
      "\r\n"
      "--next-line-b\r\n"
      "\r\n"
      "part without header\r\n"
      "--next-line-b\r\n"
      "Content-Type: message/rfc822\r\n"
      "\r\n"
      "From: x@example.org\r\n"
      "Subject: inner\r\n"
      "\r\n"
      "inner body\r\n"
      "--next-line-b--\r\n"
      ".\r\n";
  const EMAILPARSESTRUCT e = Decode(ParseEveryWay(mail));
  EXPECT_STREQ(e.Subject, "forwarded");  // the inner Subject lies in a body and is not read
  ASSERT_EQ(e.afn, 2);
  EXPECT_EQ(e.Add[0].Type, 0);
  EXPECT_EQ(e.Add[0].ContentType[0], '\0');
  EXPECT_EQ(e.Add[0].ReadPoint, Where(mail, "part without"));
  EXPECT_STREQ(e.Add[1].ContentType, "text/plain");
  EXPECT_STREQ(e.Add[1].FileName, "rfc822.txt");
  EXPECT_EQ(e.Add[1].Type, 1);
  EXPECT_EQ(e.Add[1].ReadPoint, Where(mail, "From: x@"));
  EXPECT_EQ(e.Add[1].TailPoint, Where(mail, "--next-line-b--"));
}

// The forms a boundary parameter comes in: quoted or bare, of any length down to one character,
// with its value behind a blank or on the next line, followed by other parameters or not.
TEST(EmailParse, BoundaryParameterForms) {
  struct Case {
    const char *param;
    const char *boundary;
  } cases[] = {
      {"boundary=\"zz-b\"", "zz-b"},
      {"boundary=plain-b", "plain-b"},
      {"boundary=m", "m"},
      {"boundary=ab", "ab"},
      {"boundary=\"m\"", "m"},
      {"boundary=m; charset=us-ascii", "m"},
      {"boundary=ab; charset=us-ascii", "ab"},
      {"boundary=\r\n\t\"m\"", "m"},
      {"boundary=\r\n\tab", "ab"},
      {"boundary = m", "m"},
      {"boundary =\"ab\"", "ab"},
  };
  for (const auto &c : cases) {
    const std::string b = c.boundary;
    const std::string mail = std::string("Subject: forms\r\nContent-Type: multipart/mixed; ") + c.param +
                             "\r\n\r\npreamble\r\n--" + b + "\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--" + b +
                             "\r\nContent-Type: image/png\r\n\r\nsecond\r\n--" + b + "--\r\n.\r\n";
    SCOPED_TRACE(c.param);
    const EMAILPARSESTRUCT e = Decode(ParseEveryWay(mail));
    EXPECT_EQ(e.afn, 2);
    if (e.afn != 2) {
      continue;
    }
    EXPECT_STREQ(e.Add[0].ContentType, "text/plain");
    EXPECT_EQ(e.Add[0].ReadPoint, Where(mail, "first"));
    EXPECT_STREQ(e.Add[1].ContentType, "image/png");
    EXPECT_EQ(e.Add[1].ReadPoint, Where(mail, "second"));
    EXPECT_EQ(e.Add[1].TailPoint, Where(mail, "--" + b + "--"));
  }
}

// Encoded words reach the EUC-KR fields decoded: "\xc7\xd1\xb1\xdb" is the word for "Korean letters".
TEST(EmailParse, EncodedSubjectsNamesAndFileNamesAreDecodedToEucKr) {
  const char *build = std::getenv("KELV_BUILD_DIR");
  ASSERT_EQ(LoadUniTableFile((std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()), 1);
  struct Case {
    const char *subject;
    const char *want;
  } cases[] = {
      {"=?EUC-KR?B?x9Gx2w==?=", "\xc7\xd1\xb1\xdb"},
      {"=?ks_c_5601-1987?Q?=C7=D1=B1=DB?= plain", "\xc7\xd1\xb1\xdb plain"},
      {"=?UTF-8?B?7ZWc6riA?=", "\xc7\xd1\xb1\xdb"},
      {"=?UTF-8?B?7ZWc?=\r\n =?UTF-8?B?6riA?=", "\xc7\xd1\xb1\xdb"},  // folded, joined without the blank
      {"=?ISO-2022-KR?B?GyQpQw5HUTFbDw==?=", "\xc7\xd1\xb1\xdb"},
      {"plain words\r\n\tand a fold", "plain words and a fold"},
  };
  for (const auto &c : cases) {
    const std::string mail = std::string("Subject: ") + c.subject +
                             "\r\nTo: =?UTF-8?B?6rmA?= <kim@example.com>\r\n"
                             "Content-Type: application/pdf; name=\"=?UTF-8?B?67O06rOg7IScLnBkZg==?=\"\r\n"
                             "\r\nx\r\n.\r\n";
    const Snapshot s = ParseEveryWay(mail);
    const EMAILPARSESTRUCT e = Decode(s);
    EXPECT_STREQ(e.Subject, c.want) << c.subject;
    EXPECT_STREQ(e.prirecvname, "\xb1\xe8") << c.subject;
    EXPECT_STREQ(e.Add[0].FileName, "\xba\xb8\xb0\xed\xbc\xad.pdf") << c.subject;
  }
}

TEST(EmailParse, FileNamesInRfc2231Forms) {
  const char *build = std::getenv("KELV_BUILD_DIR");
  ASSERT_EQ(LoadUniTableFile((std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()), 1);
  const std::string want = "\xc8\xb8\xc0\xc7\xb7\xcf_2026.txt";
  const std::string cases[] = {
      "Content-Disposition: attachment; filename*=utf-8''%ED%9A%8C%EC%9D%98%EB%A1%9D_2026.txt\r\n",
      // an ASCII fallback beside it, either side
      "Content-Disposition: attachment; filename=\"fallback.txt\";\r\n filename*=UTF-8''%ED%9A%8C%EC%9D%98%EB%A1%9D_2026.txt\r\n",
      "Content-Disposition: attachment; filename*=UTF-8''%ED%9A%8C%EC%9D%98%EB%A1%9D_2026.txt; filename=\"x.txt\"\r\n",
      // sections, folded, encoded and plain
      "Content-Disposition: attachment;\r\n filename*0*=utf-8'ko'%ED%9A%8C%EC%9D%98;\r\n filename*1*=%EB%A1%9D;\r\n"
      " filename*2=_2026.txt\r\n",
      "Content-Disposition: attachment; filename*=euc-kr''%C8%B8%C0%C7%B7%CF_2026.txt\r\n",
      // the content type's name, when the disposition names nothing
      "Content-Disposition: attachment\r\nX-Other: 1\r\nContent-Type: text/plain;\r\n name*=utf-8''%ED%9A%8C%EC%9D%98%EB%A1%9D_2026.txt\r\n",
  };
  for (const std::string &head : cases) {
    const std::string mail = "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\n" +
                             head + "\r\nfile\r\n--b--\r\n.\r\n";
    const EMAILPARSESTRUCT e = Decode(ParseEveryWay(mail));
    EXPECT_EQ(std::string(e.Add[1].FileName), want) << head;
  }
}

TEST(EmailParse, RecipientListForms) {
  // Greek letters are EUC-KR characters only through the map, which ctest's one-test runs never load before.
  const char *build = std::getenv("KELV_BUILD_DIR");
  ASSERT_EQ(LoadUniTableFile((std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()), 1);
  struct Case {
    const char *header;
    std::vector<std::string> want;
    int32_t tonum;
    const char *prirecvname;
  } cases[] = {
      {"To: a@example.com, b@example.com\r\n", {"a@example.com|", "b@example.com|"}, 2, ""},
      {"To: a@example.com,b@example.com\r\n", {"a@example.com|", "b@example.com|"}, 2, ""},
      // an address inside a display name or a comment is no receiver: the mailbox's own is
      {"To: \"carol@a.test\" <bob@a.test>\r\nCc: x@a.test (alice@a.test), <carol+x@ext.test>\r\n",
       {"bob@a.test|carol@a.test", "x@a.test|", "carol+x@ext.test|"}, 1, "carol@a.test"},
      // every To and Cc field counts, the To receivers first
      {"Cc: c@a.test\r\nTo: t@a.test\r\nTo: u+v@a.test\r\n", {"t@a.test|", "u+v@a.test|", "c@a.test|"}, 2, ""},
      {"To: First Last <fl@example.com>\r\n", {"fl@example.com|First Last"}, 1, "First Last"},
      // a name of several encoded words, folded, is one name decoded whole
      {"To: =?UTF-8?B?Wm/DqyA=?= =?UTF-8?B?zqltZWdh?=\r\n =?UTF-8?B?IPCfmIA=?= <z@far.test>,\r\n"
       " =?ISO-8859-1?Q?Caf=E9?= <c@far.test>\r\n",
       {"z@far.test|Zo&#235; \xa5\xd8mega &#128512;", "c@far.test|Caf&#233;"}, 2, "Zo&#235; \xa5\xd8mega &#128512;"},
      // a name left without its address does not join the next field's
      {"To: undisclosed-recipients:;\r\nCc: Bob <b@far.test>\r\n", {"b@far.test|Bob"}, 0, "undisclosed-recipients"},
      {"To: \"Quoted, Name\" <q@example.com>\r\n", {"q@example.com|Quoted, Name"}, 1, "Quoted, Name"},
      {"To: undisclosed-recipients:;\r\n", {}, 0, "undisclosed-recipients"},
      {"To: nobody@localhost, x@example.com\r\n", {"x@example.com|"}, 1, ""},
  };
  for (const auto &c : cases) {
    const std::string mail = std::string(c.header) + "\r\nbody\r\n.\r\n";
    const Snapshot s = ParseEveryWay(mail);
    const EMAILPARSESTRUCT e = Decode(s);
    EXPECT_EQ(s.recipients, c.want) << c.header;
    EXPECT_EQ(e.tonum, c.tonum) << c.header;
    EXPECT_STREQ(e.prirecvname, c.prirecvname) << c.header;
  }
}

TEST(EmailParse, ManyCcRecipientsGrowTheArrayAndStaleNamesDoNotLeak) {
  std::string mail = "To: \"Old Name\" <old@example.com>\r\n\r\nx\r\n.\r\n";
  auto ep = std::make_unique<EMAILPARSE>();
  ep->Start(1, 0, 0);
  ep->Parse(mail.data(), static_cast<int32_t>(mail.size()), nullptr);
  ep->End(-1, nullptr, 0);
  ASSERT_EQ(ep->eps.recvnum, 1);
  EXPECT_STREQ(ep->receivers[0].recvname, "Old Name");

  mail = "Cc: ";
  for (int i = 0; i < 250; ++i) {
    mail += "user" + std::to_string(i) + "@example.net, ";
  }
  mail += "\r\n\r\nx\r\n.\r\n";
  ep->Start(2, 0, 0);
  ep->Parse(mail.data(), static_cast<int32_t>(mail.size()), nullptr);
  ep->End(-1, nullptr, 0);
  EXPECT_EQ(ep->eps.recvnum, 250);
  EXPECT_EQ(ep->eps.ccnum, 250);
  EXPECT_EQ(ep->eps.tonum, 0);
  EXPECT_EQ(ep->receiverssize, 300);
  EXPECT_STREQ(ep->receivers[249].recvmail, "user249@example.net");
  EXPECT_STREQ(ep->receivers[0].recvname, "");  // the array is reused; the old name is gone
  EXPECT_STREQ(ep->eps.prirecvmail, "user0@example.net");
  ep->ReleaseReceivers();
}

TEST(EmailParse, FileNameWrittenOnTheNextLineJoinsItsParameter) {
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=\"zz-b\"\r\n"
      "\r\n"
      "--zz-b\r\n"
      "Content-Type: application/octet-stream; name=\r\n"
      "\t\"setup.exe\"\r\n"
      "\r\n"
      "TVqQ\r\n"
      "--zz-b\r\n"
      "Content-Type: text/plain; name = \"notes.txt\"\r\n"
      "\r\n"
      "notes\r\n"
      "--zz-b--\r\n"
      ".\r\n";
  const Snapshot s = ParseEveryWay(mail);
  const EMAILPARSESTRUCT e = Decode(s);
  ASSERT_EQ(e.afn, 2);
  EXPECT_STREQ(e.Add[0].FileName, "setup.exe");
  // The rewrite keeps every offset: ranges are those of the file.
  EXPECT_EQ(e.Add[0].ReadPoint, Where(mail, "TVqQ"));
  EXPECT_EQ(e.Add[0].TailPoint, Where(mail, "--zz-b\r\nContent-Type: text/plain"));
  EXPECT_STREQ(e.Add[1].FileName, "notes.txt");
  EXPECT_EQ(e.Add[1].Type, 1);
  EXPECT_EQ(e.Add[1].ReadPoint, Where(mail, "notes\r\n"));
}

TEST(EmailParse, SinglePartAttachmentRulesAndRangeStart) {
  struct Case {
    const char *headers;
    uint8_t type;
  } cases[] = {
      {"Subject: s\r\n", 0},
      {"Content-Type: text/plain\r\n", 0},
      {"Content-Type: image/png\r\n", 1},
      {"Content-Type: text/plain; name=\"a.txt\"\r\n", 1},
      {"Content-Disposition: attachment\r\n", 1},
      {"Content-Type: multipart/mixed; boundary=\"never-used\"\r\n", 0},
  };
  for (const auto &c : cases) {
    const std::string mail = std::string(c.headers) + "\r\nbody line\r\n.\r\n";
    auto ep = std::make_unique<EMAILPARSE>();
    ep->Start(1, 0, 500);
    std::string copy = mail;
    ep->Parse(copy.data(), static_cast<int32_t>(copy.size()), nullptr);
    const EMAILPARSESTRUCT *e = ep->End(-1, nullptr, 0);
    EXPECT_EQ(e->startpoint, 500);
    if (std::strncmp(c.headers, "Content-Type: multipart", 23) == 0) {
      EXPECT_EQ(e->afn, 0) << c.headers;  // a container is never a part
      continue;
    }
    ASSERT_EQ(e->afn, 1) << c.headers;
    EXPECT_EQ(e->Add[0].Type, c.type) << c.headers;
    EXPECT_EQ(e->Add[0].ReadPoint, Where(mail, "body line")) << c.headers;
    ep->ReleaseReceivers();
  }
}

TEST(EmailParse, VirusTestRunsOnlyWhileTheFlagIsZero) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("data/virus.dat", "7\tScreenSaver\t.scr\n9\tPif\t.pif\n");
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=\"vb\"\r\n\r\n"
      "--vb\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n\r\nx\r\n"
      "--vb\r\nContent-Disposition: attachment; filename=\"photo.SCR\"\r\n\r\nx\r\n"
      "--vb\r\nContent-Type: application/x; name=\"run.pif\"\r\n\r\nx\r\n"
      "--vb--\r\n.\r\n";
  const struct {
    int32_t start;
    int32_t want;
  } cases[] = {
      {0, 7},    // the first name that matches is kept
      {-1, -1},  // the web display suppresses the test
      {3, 3},
  };
  for (const auto &c : cases) {
    int32_t flag = c.start;
    ParseWith(mail, 0, &flag);
    EXPECT_EQ(flag, c.want) << c.start;
  }
}

TEST(EmailParse, HostileInputsStayBounded) {
  // 40 parts: only 32 are recorded.
  std::string forty = "Content-Type: multipart/mixed; boundary=\"b40\"\r\n\r\n";
  for (int i = 0; i < 40; ++i) {
    forty += "--b40\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  }
  forty += "--b40--\r\n.\r\n";
  EMAILPARSESTRUCT e = Decode(ParseEveryWay(forty));
  EXPECT_EQ(e.afn, MIME_MAX_PARTS);
  EXPECT_EQ(e.Add[31].ReadPoint, Where(forty, "part 31"));

  // A 5,000-byte Subject: cut, and the parse goes on to the parts behind it.
  std::string longline = "Subject: " + std::string(5000, 's') + "\r\n" +
                         "Content-Type: image/gif\r\n\r\nGIF89a\r\n.\r\n";
  e = Decode(ParseEveryWay(longline));
  EXPECT_EQ(std::strlen(e.Subject), sizeof e.Subject - 1);
  ASSERT_EQ(e.afn, 1);
  EXPECT_STREQ(e.Add[0].ContentType, "image/gif");
  EXPECT_EQ(e.Add[0].ReadPoint, Where(longline, "GIF89a"));

  // A long folded header (many short lines) is one logical line beyond the buffer.
  std::string refs = "References:";
  for (int i = 0; i < 200; ++i) {
    refs += " <" + std::to_string(i) + "-some-message-id@example.org>\r\n";
  }
  refs += "Content-Type: image/gif\r\n\r\nGIF89a\r\n.\r\n";
  e = Decode(ParseEveryWay(refs));
  ASSERT_EQ(e.afn, 1);
  EXPECT_EQ(e.Add[0].ReadPoint, Where(refs, "GIF89a"));

  // A 2,000-character display name.
  const std::string longname = "To: \"" + std::string(2000, 'n') + "\" <n@example.com>\r\n\r\nx\r\n.\r\n";
  const Snapshot s = ParseEveryWay(longname);
  ASSERT_EQ(s.recipients.size(), 1u);
  EXPECT_EQ(s.recipients[0], "n@example.com|" + std::string(63, 'n'));

  // 11 nested boundaries: the eleventh is not stacked; nothing overruns.
  std::string nested;
  for (int i = 0; i < 11; ++i) {
    nested += "Content-Type: multipart/mixed; boundary=\"level" + std::to_string(i) + "\"\r\n\r\n--level" +
              std::to_string(i) + "\r\n";
  }
  nested += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  for (int i = 10; i >= 0; --i) {
    nested += "--level" + std::to_string(i) + "--\r\n";
  }
  nested += ".\r\n";
  e = Decode(ParseEveryWay(nested));
  EXPECT_LE(e.afn, MIME_MAX_PARTS);

  // Separators and an unclosed quote filling the buffer, binary bytes and NULs.
  std::string junk = "To: " + std::string(6000, ' ') + "\"" + std::string(5000, 'q') + "\r\n\r\n";
  junk += std::string("\0\xff\r\r\n\n--", 9) + std::string(9000, 'x') + "\r\n.\r\n";
  ParseEveryWay(junk);
}

TEST(EmailParse, RecordImageRoundTripAndDamagedImages) {
  const Snapshot s = ParseWith(kNested, 0);
  EMAILPARSESTRUCT e;
  ASSERT_EQ(GetEmailParseStruct(s.image.data(), s.image.size(), &e, "t"), 1);
  std::vector<uint8_t> again(EMAILPARSESTRUCT_SIZE);
  PutEmailParseStruct(again.data(), e);
  EXPECT_EQ(again, s.image);
  EXPECT_EQ(GetLe32(s.image.data() + 1104), 3);  // afn at its offset

  EXPECT_EQ(GetEmailParseStruct(s.image.data(), s.image.size() - 1, &e, "t"), 0);
  std::vector<uint8_t> bad = s.image;
  PutLe32(bad.data() + 1104, 33);
  EXPECT_EQ(GetEmailParseStruct(bad.data(), bad.size(), &e, "t"), 0);
  bad = s.image;
  std::memset(bad.data() + 260, 'x', 256);  // Subject without its terminator
  ASSERT_EQ(GetEmailParseStruct(bad.data(), bad.size(), &e, "t"), 1);
  EXPECT_EQ(std::strlen(e.Subject), 255u);
}

// The sender fields of the mail's own header, kept whole whatever the chunking.
struct KeptView {
  std::string from;
  std::string resent;
  std::string sender;
  int32_t froms = 0;
  int32_t resents = 0;
  std::string stored;  // eps.From
  std::string every;   // every Resent-From, one a line
  std::string above;   // the newest Resent-From when it stands above the From
};

KeptView KeptOf(const std::string &mail, size_t chunk) {
  auto ep = std::make_unique<EMAILPARSE>();
  ep->Start(7, 1234, 0);
  for (size_t at = 0; at < mail.size(); at += chunk) {
    ep->Parse(mail.data() + at, static_cast<int32_t>(std::min(chunk, mail.size() - at)), nullptr);
  }
  const EMAILPARSESTRUCT *eps = ep->End(-1, nullptr, 0);
  KeptView v{ep->Kept(MIME_KEPT_FROM), ep->Kept(MIME_KEPT_RESENT_FROM), ep->Kept(MIME_KEPT_SENDER),
             ep->KeptCount(MIME_KEPT_FROM), ep->KeptCount(MIME_KEPT_RESENT_FROM), eps->From,
             ep->Kept(MIME_KEPT_RESENT_EVERY), ep->ResentAbove()};
  ep->ReleaseReceivers();
  return v;
}

KeptView KeptEveryWay(const std::string &mail) {
  const KeptView whole = KeptOf(mail, mail.size());
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    const KeptView other = KeptOf(mail, chunk);
    EXPECT_EQ(other.from, whole.from) << "chunk " << chunk;
    EXPECT_EQ(other.froms, whole.froms) << "chunk " << chunk;
    EXPECT_EQ(other.resent, whole.resent) << "chunk " << chunk;
    EXPECT_EQ(other.stored, whole.stored) << "chunk " << chunk;
    EXPECT_EQ(other.every, whole.every) << "chunk " << chunk;
    EXPECT_EQ(other.above, whole.above) << "chunk " << chunk;
  }
  return whole;
}

TEST(EmailParse, KeepsTheSenderFieldsOfTheMailsOwnHeader) {
  const KeptView two = KeptEveryWay("From: mallory@a.test\r\nFrom: alice@a.test\r\nSubject: s\r\n\r\nbody\r\n");
  EXPECT_EQ(two.froms, 2);
  EXPECT_EQ(two.from, "mallory@a.test");
  EXPECT_EQ(two.stored, "mallory@a.test");

  // Resend blocks stand on top: the first Resent-From is the newest.
  const KeptView resent = KeptEveryWay(
      "Resent-From: mallory@a.test\r\nResent-From: carol@c.test\r\nSender: s@a.test\r\nFrom: Bob <bob@a.test>\r\n\r\nb\r\n");
  EXPECT_EQ(resent.resent, "mallory@a.test");
  EXPECT_EQ(resent.resents, 2);
  EXPECT_EQ(resent.sender, "s@a.test");
  EXPECT_EQ(resent.every, "mallory@a.test\ncarol@c.test");
  EXPECT_EQ(resent.above, "mallory@a.test");
  // The stored sender names the resender behind the From.
  EXPECT_EQ(resent.stored, "Bob <bob@a.test> (resent by mallory@a.test)");

  // A Resent-From written below the From is no resend block: kept, never taken as one.
  const KeptView below = KeptEveryWay("From: Bob <bob@a.test>\r\nResent-From: mallory@a.test\r\n\r\nb\r\n");
  EXPECT_EQ(below.resent, "mallory@a.test");
  EXPECT_EQ(below.every, "mallory@a.test");
  EXPECT_EQ(below.above, "");
  EXPECT_EQ(below.stored, "Bob <bob@a.test>");

  // A part's header is not the mail's: its From is neither counted nor shown.
  const KeptView parts = KeptEveryWay(
      "From: a@a.test\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nFrom: alice@a.test\r\n"
      "Content-Type: text/plain\r\n\r\nx\r\n--BB--\r\n");
  EXPECT_EQ(parts.froms, 1);
  EXPECT_EQ(parts.from, "a@a.test");

  // A mail that is all header still has its last field read.
  const KeptView bare = KeptEveryWay("Subject: s\r\nFrom: alice@a.test\r\n");
  EXPECT_EQ(bare.froms, 1);
  EXPECT_EQ(bare.stored, "alice@a.test");

  // Beyond the kept limit the value is unreadable rather than cut.
  const KeptView huge = KeptOf("From: (" + std::string(MIME_KEPT_MAX, 'x') + ") alice@a.test\r\n\r\nb\r\n", 4096);
  EXPECT_EQ(huge.from, "\n");
  EXPECT_EQ(huge.stored, "");
}

// Long values cross the parser's token and buffer cuts: every byte and blank is kept, a fold
// is one blank, wherever the cut falls.
TEST(EmailParse, KeepsALongFromWholeAcrossEveryCut) {
  for (size_t n = 3980; n <= 4110; ++n) {
    const std::string name(n, 'x');
    const KeptView line = KeptOf("From: \"" + name + " y\" <alice@a.test>\r\nSubject: s\r\n\r\nb\r\n", 4096);
    ASSERT_EQ(line.from, "\"" + name + " y\" <alice@a.test>") << n;
    ASSERT_EQ(line.froms, 1) << n;
    const KeptView folded = KeptOf("From: (" + name + ")\r\n alice@a.test\r\nSubject: s\r\n\r\nb\r\n", 4096);
    ASSERT_EQ(folded.from, "(" + name + ") alice@a.test") << n;
    ASSERT_EQ(folded.stored, "alice@a.test") << n;
    const KeptView bare = KeptOf("From: " + name + " alice@a.test\r\n\r\nb\r\n", 4096);
    ASSERT_EQ(bare.from, name + " alice@a.test") << n;
  }
}

TEST(EmailParse, CutCharAndGetStrIn) {
  char a[] = "value;";
  CutChar(a, ';');
  EXPECT_STREQ(a, "value");
  CutChar(a, ';');
  EXPECT_STREQ(a, "value");
  char b[] = "\"quoted\"";
  EXPECT_STREQ(GetStrIn(b, "\"\""), "quoted");
  char c[] = "<id@x>";
  EXPECT_STREQ(GetStrIn(c, "<>"), "id@x");
  char d[] = "";
  EXPECT_STREQ(GetStrIn(d, "<>"), "");
}

}  // namespace
