// Header, recipient, attachment, raw-text and queue renderers through the session, and the image
// converter road.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config.h"
#include "defs.h"
#include "mail_render_fixture.h"
#include "store_paths.h"

namespace {

using mail_render_fixture::kTime;
using mail_render_fixture::MailRender;

// The search resumes one character after each hit, not past its end, so overlapping matches count
// too: "aaa" holds "aa" twice.
size_t Count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::string Addresses(const char *prefix, int from, int n) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    s += (i > from ? ", " : "") + std::string(prefix) + std::to_string(i) + "@x.test";
  }
  return s;
}

TEST_F(MailRender, HeaderValuesAreEscaped) {
  Store("From: \"Kim <b>\" <kim@x.test>\nReply-To: answers@x.test\nSubject: <b>x</b> 100%\n"
        "Date: Sun, 13 Dec 2026 10:20:30 +0900\nContent-Type: text/plain; charset=\"<x>\"\n\nbody\n");
  // Each row holds a pointer to a member function, so one loop can drive all the printers that
  // share the (position, time) signature. The two subject rows read the same header and differ
  // only in the percent sign: SubjectAll turns it into &#37;, SubjectOrg leaves it as it is.
  const struct {
    const char *name;
    void (CGI::*call)(int32_t, int32_t);
    std::string out;
  } cases[] = {
      {"SubjectAll", &CGI::RealPrintSubjectAll, "&lt;b&gt;x&lt;/b&gt; 100&#37;"},
      {"SubjectOrg", &CGI::RealPrintSubjectOrg, "&lt;b&gt;x&lt;/b&gt; 100%"},
      {"From", &CGI::RealPrintSenderEmailRFC822, "&quot;Kim &lt;b&gt;&quot; &lt;kim@x.test&gt;"},
      {"ReplyTo", &CGI::RealPrintReplyTo, "answers@x.test"},
      {"Date", &CGI::RealPrintDate, "2026.12.13 10:20:30 (Sun, 13 Dec 2026 10:20:30 +0900)"},
      {"DateSimple", &CGI::RealPrintDateSimple, "2026.12.13 10:20:30"},
      {"Charset", &CGI::RealPrintCharset, "&lt;x&gt;"},
      {"ContentType", &CGI::RealPrintContentType, "text/plain"},
      {"SenderIP", &CGI::RealPrintSenderIP, "_"},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(Page([&](CGI *c) { (c->*k.call)(0, kTime); }), k.out) << k.name;
  }
  // Without a readable mail: the fallbacks.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintSenderDomain(1, kTime); }), "0");
  // Each printer has its own fallback: "0", "_", nothing, or a placeholder picture. One common
  // error text would fail here.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintCharset(1, kTime); }), "_");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintSubjectAll(1, kTime); }), "");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintThumbnail(1, kTime); }), "./images/noimage.gif");
}

TEST_F(MailRender, ReplyAddressFallsBackToTheRecordSender) {
  Store("From: x@x.test\nSubject: s\n\nbody\n");
  std::strcpy(records_[0].Sender, "\"Lee\" <lee@x.test>");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintReplyTo(0, kTime); }), "lee@x.test");
  // Angle brackets alone are not enough to cut an address out. This text has them but holds no
  // address, so it comes back whole and escaped.
  std::strcpy(records_[0].Sender, "[group] <b>");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintReplyTo(0, kTime); }), "[group] &lt;b&gt;");
  records_[0].Sender[0] = '\0';
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintReplyTo(0, kTime); }), "none");
}

TEST_F(MailRender, RecipientsAreCappedAndTotalled) {
  // 60 To and 90 Cc addresses make 150 in total. The printer stops at 100, which is all 60 To plus
  // cc0 to cc39.
  Store("From: a@x.test\nTo: " + Addresses("to", 0, 60) + "\nCc: " + Addresses("cc", 0, 90) + "\nSubject: s\n\nb\n");
  const std::string all = Page([](CGI *c) { c->RealPrintRecversEmail(0, kTime); });
  EXPECT_EQ(all.substr(0, 30), "to0@x.test; to1@x.test; to2@x.");
  // The gray font opens exactly where the Cc addresses start, after the last To address and its
  // separator.
  EXPECT_NE(all.find("to59@x.test; <font color='gray'>cc0@x.test; "), std::string::npos);
  EXPECT_EQ(Count(all, "@x.test"), 100u);
  // The font tag has to be closed even when the list is cut inside the Cc part, and the total in
  // brackets counts the addresses left out as well.
  const std::string tail = "cc39@x.test</font> ... (150 receivers in all)";
  EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintPrimaryRecversEmailTotal(0, kTime); }), "to0@x.test (150 receivers in all)");
  Store("From: a@x.test\nTo: \"Ann <i>\" <ann@a.test>\nSubject: s\n\nb\n");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintRecversEmail(0, kTime); }), "ann@a.test");
  // With a single recipient the total is dropped, so the same printer gives just the address.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintPrimaryRecversEmailTotal(0, kTime); }), "ann@a.test");
  // This printer adds the display name, escaped, in brackets and ends the entry with a bar.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintRecversEmailList(0, kTime); }), "ann@a.test(Ann &lt;i&gt;)|");
}

TEST_F(MailRender, ReplyToAllLeavesOutTheReadersOwnAddresses) {
  std::strcpy(profile_.Domain, "me@alias.test");
  // A virtual address of ann's and one of somebody else's.
  std::string hosts("\x02\0\0\0", 4);
  for (const auto &pair : {std::make_pair("info@v.test", "ann@a.test"), std::make_pair("sales@v.test", "bob@a.test")}) {
    // Records have a fixed size and are filled with zero bytes: the virtual address at offset 0,
    // its owner at HOSTSESSION_FIELD. Each replace() swaps equal lengths, so the record keeps its
    // size and the next one starts where it should.
    std::string rec(HOSTSESSION_SIZE, '\0');
    rec.replace(0, std::strlen(pair.first), pair.first);
    rec.replace(HOSTSESSION_FIELD, std::strlen(pair.second), pair.second);
    hosts += rec;
  }
  ScratchDir::Write("data/hosts.data", hosts);
  Store("From: a@x.test\nTo: ann@a.test, b@x.test, ANN@A.TEST, Info@V.test\nCc: Me@Alias.test, c@y.test, "
        "ann@other.test, sales@v.test\nSubject: s\n\nb\n");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintReferersEmail(0, kTime); }),
            "b@x.test;\r\nc@y.test;\r\nann@other.test;\r\nsales@v.test;\r\n");
}

const char kTwelve[] = "Content-Type: multipart/mixed; boundary=\"twelve-b\"\n\n--twelve-b\nContent-Type: text/plain\n\nb\n";

// Builds twelve attachments f0.txt to f11.txt after one text part, with two odd ones among them:
// number 1 is called Page.HTM and number 2 has no name at all. Each body is "SGk=", base64 for the
// two bytes "Hi".
std::string TwelveAttachments() {
  std::string mail = kTwelve;
  for (int i = 0; i < 12; ++i) {
    std::string name = "f" + std::to_string(i) + ".txt";
    if (i == 1) {
      name = "Page.HTM";
    }
    mail += "--twelve-b\nContent-Type: application/octet-stream" + (i == 2 ? std::string() : "; name=\"" + name + "\"") +
            "\nContent-Transfer-Encoding: base64\n\nSGk=\n";
  }
  return mail + "--twelve-b--\n";
}

TEST_F(MailRender, AttachmentLists) {
  Store(TwelveAttachments());
  const std::string check = Page([](CGI *c) { c->RealPrintAttachCheck(0, 0, kTime); });
  // The checkbox list stops at ten of the twelve attachments, numbered with two digits from
  // Include00 to Include09.
  EXPECT_EQ(Count(check, "<input type='checkbox'"), 10u);
  EXPECT_NE(check.find("name='Include00' value='"), std::string::npos);
  EXPECT_NE(check.find("name='Include09'"), std::string::npos);
  EXPECT_EQ(check.find("Include10"), std::string::npos);
  EXPECT_NE(check.find("target='_blank'>Page.HTM</a> (1KB)<br>\r\n"), std::string::npos);
  // The attachment without a name appears as "noname" both in the address and in the label, so its
  // link still has a text to click.
  EXPECT_NE(check.find("UD=noname&RN=ann"), std::string::npos);
  EXPECT_NE(check.find(">noname</a>"), std::string::npos);
  const std::string url = Page([](CGI *c) { c->RealPrintAttachURL(0, 0, kTime); });
  // The text up to "FP=" is 72 characters long. The 16 after it are copied from the result itself,
  // so the test fixes the order of the fields but not the byte offsets.
  EXPECT_EQ(url.substr(0, 88), "kelvTOK?ID=ann&Job=UserDownload&UD=f0.txt&RN=ann&RT=1700000000&FN=40&FP=" + url.substr(72, 16));
  EXPECT_NE(url.find("&EN=2&Type=application%2Foctet-stream"), std::string::npos) << url;
  // The order counts attachments from 0 and leaves out the text part, so 11 is the last of twelve
  // and 12 prints nothing.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintAttachOrder(0, 0, kTime, 12); }), "");
  EXPECT_NE(Page([](CGI *c) { c->RealPrintAttachOrder(0, 0, kTime, 11); }).find(">f11.txt</a> (1KB)\r\n"),
            std::string::npos);
  const std::string inline_ = Page([](CGI *c) { c->RealPrintAttach(0, 0, kTime); });
  EXPECT_EQ(Count(inline_, "&nbsp <a href="), 11u);
  // Without valid user data the address loses the session token and the ID, RN and RT fields, and
  // the file name moves to DL at the front.
  c()->valideuserdata = 0;
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintAttachURL(0, 0, kTime); }).substr(0, 19), "kelv?DL=f0.txt&FN=4");
}

TEST_F(MailRender, HandMadePartsShowSizesAndEscapedNames) {
  // The parse result is filled in by hand and no mail is stored, which allows names, types and
  // sizes that would be awkward to produce through a real mail.
  EMAILPARSESTRUCT &e = c()->ep.eps;
  std::memset(&e, 0, sizeof e);
  e.afn = 4;
  const struct {
    const char *name;
    const char *type;
    int32_t size;
  } parts[] = {{"small.bin", "application/x", 500},
               {"big.bin", "application/x", 2000000},
               {"q'\"><b>.png", "image/png\"><b>", 10},
               {"RFC822.txt", "text/plain", 10}};
  // The ranges follow each other without gaps: 0-500, 500-2000500, 2000500-2000510 and
  // 2000510-2000520. The last pair is the FP and TP expected for RFC822.txt below.
  int32_t at = 0;
  for (int i = 0; i < 4; ++i) {
    EMAILDATASTRUCT &a = e.Add[i];
    a.Type = 1;
    std::strcpy(a.FileName, parts[i].name);
    std::strcpy(a.ContentType, parts[i].type);
    a.ReadPoint = at;
    a.TailPoint = at + parts[i].size;
    at += parts[i].size;
  }
  // The sector becomes the FN or MailIndex value of the links, hence the 40 in the expected
  // addresses.
  c()->ep.sector = 40;
  auto page = [&](void (CGI::*call)(int32_t, int32_t, int32_t)) {
    // Set again before each page, because the printers must find a loaded result here; no stored
    // mail exists that they could read instead.
    c()->eps = &c()->ep.eps;
    return Page([&](CGI *cg) { (cg->*call)(0, 0, kTime); });
  };
  const std::string vert = page(&CGI::RealPrintAttachVert);
  // A part of 500 bytes still shows as 1KB, not as 0KB.
  EXPECT_NE(vert.find(">small.bin</a> (1KB)<br>"), std::string::npos) << vert;
  // The size shown is not the raw length of the range: 2000000 bytes would be 1.9 in units of
  // 1048576, and 1.4MB is expected.
  EXPECT_NE(vert.find(">big.bin</a> (1.4MB)<br>"), std::string::npos) << vert;
  // The same name is encoded in two ways: percent codes inside the address, HTML references in the
  // visible label. The quote matters in both, since the href is delimited by quotes.
  EXPECT_NE(vert.find("UD=q%27%22%3E%3Cb%3E.png"), std::string::npos) << vert;
  EXPECT_NE(vert.find("Type=image%2Fpng%22%3E%3Cb%3E"), std::string::npos) << vert;
  EXPECT_NE(vert.find(">q&#39;&quot;&gt;&lt;b&gt;.png</a>"), std::string::npos) << vert;
  EXPECT_EQ(vert.find("<b>"), std::string::npos) << vert;
  // An attached message is not offered as a download. Its link opens the mail page again with the
  // byte range of the part.
  EXPECT_NE(vert.find("&MailIndex=40&FP=2000510&TP=2000520&next=khtmls/mailreadrfc822.html' target='kelvmrframe'>"
                      "RFC822.txt</a><br>"),
            std::string::npos)
      << vert;
  const std::string images = page(&CGI::RealPrintImage);
  // Only one of the four parts has an image type, and it is found even though its type carries
  // extra characters after "image/png".
  EXPECT_EQ(Count(images, "<img src='"), 1u);
  c()->valideuserdata = 0;
  // Without valid user data the attached message is left out of the list altogether.
  EXPECT_EQ(page(&CGI::RealPrintAttachVert).find("RFC822.txt"), std::string::npos);
  // RealPrintThumbnail takes no third argument and so cannot go through page(); eps has to be set
  // by hand here. The final "FP=2" is the first digit of 2000500, where the picture starts.
  c()->eps = &c()->ep.eps;
  EXPECT_EQ(Page([](CGI *cg) { cg->RealPrintThumbnail(0, kTime); }).substr(0, 40),
            "kelv?DL=q%27%22%3E%3Cb%3E.png&FN=40&FP=2");
}

TEST_F(MailRender, RawHeaderAndData) {
  std::string mail;
  // 150 lines are more than the header printer shows. It stops after 101, X-Line-0 to X-Line-100.
  for (int i = 0; i < 150; ++i) {
    mail += "X-Line-" + std::to_string(i) + ": 100% <script>\n";
  }
  Store(mail + "\nbody\n");
  const std::string head = Page([](CGI *c) { c->RealPrintOriginalHeader(0, kTime); });
  EXPECT_EQ(Count(head, "<br>\r\n"), 102u);  // 101 lines and the break before "more..."
  EXPECT_EQ(Count(head, "more..."), 1u);
  EXPECT_EQ(head.find("X-Line-0: 100% &lt;script&gt;<br>\r\nX-Line-1:"), 0u);
  EXPECT_EQ(head.find("X-Line-101"), std::string::npos);
  // Covers the small rules of the raw view: the second of two blanks becomes &nbsp;, a numeric
  // reference stays as it is, a lone & is escaped, and the control byte 0x01 prints as a dot.
  Store("Subject: s\n\na  b<c>&#38; &x\x01\n");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintOriginalData(0, kTime); }),
            "Subject: s<br>\r\n<br>\r\na &nbsp;b&lt;c&gt;&#38; &amp;x.<br>\r\n");
  // One line of 70000 characters without a line end: the view is cut by amount as well, not only
  // by lines, and says "more...".
  Store("Subject: s\n\n" + std::string(70000, 'z'));
  const std::string data = Page([](CGI *c) { c->RealPrintOriginalData(0, kTime); });
  EXPECT_EQ(data.substr(data.size() - 18), "z<br><br>\r\nmore...");
  // Neither position 2 nor position 7 has a stored body in this test, so both printers give the
  // error text instead of an empty page.
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintOriginalData(2, kTime); }), "Mail open error.");
  EXPECT_EQ(Page([](CGI *c) { c->RealPrintOriginalHeader(7, kTime); }), "Mail open error.");
}

TEST_F(MailRender, BodyDownloadAddress) {
  Store("Subject: my report\nContent-Type: text/plain\n\nbody\n");
  // The offsets count CR LF line ends although the mail is written with LF: 20 bytes for the
  // subject line, 26 for the type line and 2 for the blank line give FP=48, and "body" with its
  // line end gives TP=54. DL is the subject with the blank replaced and .txt added.
  const std::string url = Page([](CGI *c) { c->RealDownloadText(0, kTime); });
  // The range holds the body's one line, which the parser leaves outside the part.
  EXPECT_EQ(url, "kelvTOK?ID=ann&Job=UserDownload&RN=ann&RT=1700000000&FN=40&DL=my_report.txt&FP=48&TP=54&EN=0"
                 "&Type=text%2Fplain&Text=B");
}

TEST_F(MailRender, QueueCountWhileTheMailIsQueued) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  ASSERT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, 77, QUEUE_SEND, body, head, 1), 1);
  ScratchDir::Write(head, "1700000000\r\nme@a.test\r\n*a@x.test\r\n0b@x.test\r\n\r\n");
  // Starts at a value that is neither of the two results, so the 0 below must really have been
  // returned.
  int32_t r = -1;
  // One of the two recipient lines starts with an asterisk, which gives 1/2. The result is 0 while
  // the mail is found in the queue and 1 otherwise.
  EXPECT_EQ(Page([&](CGI *c) { r = c->SendCheck(77, kTime, 1); }), "1/2");
  EXPECT_EQ(r, 0);
  // The first line of the queue head holds the mail's time. One second off counts as a different
  // mail, with the same outcome as a missing head file.
  EXPECT_EQ(Page([&](CGI *c) { r = c->SendCheck(77, kTime + 1, 1); }), "");
  EXPECT_EQ(r, 1);
  std::remove(head);
  EXPECT_EQ(Page([&](CGI *c) { r = c->SendCheck(77, kTime, 1); }), "");
  EXPECT_EQ(r, 1);
}

// Adds a mail with one picture and an exchangeable converter script to the render fixture. The
// converter path is a global, so each test must put the old value back.
class ImageConverter : public MailRender {
 protected:
  void SetUp() override {
    MailRender::SetUp();
    saved_ = IMAGECONVERTERPATH;
    // The base64 text is split over two lines on purpose. It decodes to "Hello", and the page must
    // show it as one unbroken run, SGVsbG8=.
    Store("Content-Type: multipart/mixed; boundary=\"img-b\"\n\n--img-b\nContent-Type: text/plain\n\nb\n--img-b\n"
          "Content-Type: image/png; name=\"p.png\"\nContent-Transfer-Encoding: base64\n\nSGVs\nbG8=\n--img-b--\n");
  }
  void TearDown() override {
    // Restored before the fixture goes away, because the global may still point into path_.
    IMAGECONVERTERPATH = saved_;
    MailRender::TearDown();
  }
  void Converter(const std::string &script, mode_t mode) {
    // The global keeps only a pointer, so the text has to live in a member. Each call assigns
    // path_ first and takes c_str() afterwards, as the assignment can move the buffer.
    path_ = dir_.path() + "/conv.sh";
    ScratchDir::Write("conv.sh", script);
    // chmod sets the exact mode whatever the umask is, so a test can rely on the script being
    // executable or not.
    chmod("conv.sh", mode);
    IMAGECONVERTERPATH = path_.c_str();
  }
  std::string Run() {
    // With SIGCHLD ignored the system reaps children by itself and an ordinary wait finds no exit
    // status. The converter's success has to be recognised under that condition too.
    void (*old)(int) = signal(SIGCHLD, SIG_IGN);  // as in a web child
    const std::string page = Page([](CGI *c) { c->RealLinkImage(0, 0, kTime); });
    signal(SIGCHLD, old);
    return page;
  }
  const char *saved_ = nullptr;
  std::string path_;
};

TEST_F(ImageConverter, ConvertedPictureIsPutIntoThePageAndTheFilesGo) {
  // The script insists on exactly two arguments, source and target, and just copies, so the
  // picture in the page must be the decoded bytes of the part.
  Converter("#!/bin/sh\n[ $# -eq 2 ] || exit 9\ncp \"$1\" \"$2\"\n", 0755);
  EXPECT_EQ(Run(), "<img src='data:image/jpeg;base64,SGVsbG8=' width='840' height='1188' border='0'><br><br>");
  EXPECT_TRUE(std::filesystem::is_empty("data/userd/ann/temp"));
}

TEST_F(ImageConverter, NothingRunsOrShowsWithoutAWorkingConverter) {
  IMAGECONVERTERPATH = "";
  EXPECT_EQ(Run(), "");
  // If the script were started in spite of its mode, it would leave the file "ran" behind, which
  // the check below looks for.
  Converter("#!/bin/sh\ntouch ran\n", 0644);  // not executable
  EXPECT_EQ(Run(), "");
  EXPECT_FALSE(std::filesystem::exists("ran"));
  // A finished target file is not enough: the exit status 3 alone must keep the picture out of the
  // page, and the files are still removed.
  Converter("#!/bin/sh\ncp \"$1\" \"$2\"\nexit 3\n", 0755);  // wrote a picture but failed
  EXPECT_EQ(Run(), "");
  EXPECT_TRUE(std::filesystem::is_empty("data/userd/ann/temp"));
  // Folders normally carry the execute bit as well, so a test for that permission alone would
  // accept this path.
  IMAGECONVERTERPATH = "data";  // a folder
  EXPECT_EQ(Run(), "");
}

}  // namespace
