// Attachments of the composed-mail writer: uploads and web-folder files attached whole or turned
// into link files with their table and records, and the web-folder lines that are dropped.
#include "compose_fixture.h"

#include <unistd.h>

#include "charset.h"
#include "public_endpoints.h"

using namespace compose_test;

namespace {

// Holds uploads as the request parser would leave them: a staged file per upload, plus name,
// length and count in the CGI's multipart block. The tests fill that block or write the list files
// under temp, run the writer through Create, then read the finished mail back and compare decoded
// bytes.
class ComposeAttachments : public ComposeTest {
 protected:
  // The staged file and its length both include two extra bytes, a closing CRLF. The tests expect
  // attachments and link files without it, so the writer has to drop exactly those two. Call with
  // rising i, since maxfile becomes i + 1 each time, and keep i below 4, the size of names.
  void Upload(int32_t i, const char *name, const std::string &bytes) {
    Write("temp/up_0" + std::to_string(i) + ".file", bytes + "\r\n");
    names[i] = name;
    // Points into the fixture's own string, so names[i] must not be changed while the request
    // still uses it. Calling Upload again for the same i sets the pointer afresh.
    cgi()->mp.filename[i] = &names[i][0];
    cgi()->mp.filelength[i] = static_cast<uint32_t>(bytes.size() + 2);
    cgi()->mp.maxfile = i + 1;
    std::snprintf(cgi()->mp.tempfn, sizeof cgi()->mp.tempfn, "temp/up");
  }
  void TearDown() override {
    // The members of this class are destroyed before those of the base, which owns the CGI.
    // Clearing the block here keeps it from holding pointers into names that are already gone.
    cgi()->mp = MultiPart{};
    ComposeTest::TearDown();
  }
  // The decoded bytes of the attachment part named name.
  static std::string Attached(const std::string &body, const std::string &name) {
    // The blank line in the search text matters: filename="a.bin" also contains name="a.bin", but
    // a further header follows it. Only the last parameter of the part's head is followed by an
    // empty line.
    const size_t at = body.find("name=\"" + name + "\"\r\n\r\n");
    if (at == std::string::npos) {
      return "<none>";
    }
    size_t p = body.find("\r\n\r\n", at) + 4;
    std::string b64;
    // Joins the Base64 lines until the first empty line, which ends the part's data. A part whose
    // data contains an empty line would be cut there.
    while (p < body.size() && body.compare(p, 2, "\r\n") != 0) {
      const size_t e = body.find("\r\n", p);
      b64 += body.substr(p, e - p);
      p = e + 2;
    }
    std::vector<char> buf(b64.begin(), b64.end());
    buf.push_back('\0');
    // Decodes in place and returns the decoded length. The string is built from that length, not
    // up to a NUL, because the test data contains zero bytes.
    const int32_t n = convBase64(buf.data());
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  std::string names[4];
};

// Repeatable data in which lost, moved or swapped bytes show up. As 131 is odd, 256 neighbouring
// positions within one 977-byte block take all byte values, CR, LF and NUL included. The i / 977
// term shifts each block by one, so blocks differ. With seed 1 the data starts 7, 138.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + i / 977) & 0xFF);
  }
  return s;
}

TEST_F(ComposeAttachments, SmallUploadsAreAttachedByteForByte) {
  const std::string a = Bytes(600 * 1024, 1);
  Upload(0, "a.bin", a);
  Upload(1, "b.bin", Bytes(100, 2));
  // With a limit of 0 even the 600 KB upload stays a real attachment. The next test sets 1, and
  // uploads of that size turn into link files.
  rootsession.MaxAttachSize = 0;
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  EXPECT_EQ(Attached(body, "a.bin"), a);
  EXPECT_EQ(Attached(body, "b.bin"), Bytes(100, 2));
  EXPECT_EQ(m.AddFileNum, 2);
  EXPECT_TRUE(List("webdir").empty());
  // Fixes the exact head of a part. The boundary ends in the mail time and the mail's index,
  // 1700000000.100, so it changes if either default in the fixture does.
  EXPECT_NE(body.find("\r\n\r\n------=_B1_051_5180943.1700000000.100\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment;\r\n filename=\"a.bin\"\r\nContent-Type: "
                      "application/octet-stream;\r\n name=\"a.bin\"\r\n\r\n"),
            std::string::npos);
}

TEST_F(ComposeAttachments, LargeUploadsBecomeLinkFilesThatTheRecordsServe) {
  const std::string a = Bytes(600 * 1024, 1);
  Upload(0, "a.bin", a);
  Upload(1, "b b.bin", Bytes(600 * 1024, 2));
  rootsession.MaxAttachSize = 1;
  SMTPMAILDATA copy = Mail("x@peer.test;y@peer.test", MAILTYPE_COPY);
  // One number per link file. Together with the mail time it names the file's record, so the first
  // upload gets 1700000000_11.link and the second 1700000000_22.link.
  copy.unitrandom[0] = 11;
  copy.unitrandom[1] = 22;
  ASSERT_EQ(Create(&copy), 100);
  // The outgoing mail of the same request reuses the link files and extends the same records.
  SMTPMAILDATA m = Mail("x@peer.test;y@peer.test", MAILTYPE_OUTGOING);
  // Carries over the record numbers and the marks of links already made. Without the same numbers
  // the second mail would address other record files than the copy did.
  std::memcpy(m.unitrandom, copy.unitrandom, sizeof m.unitrandom);
  std::memcpy(m.alreadylink, copy.alreadylink, sizeof m.alreadylink);
  ASSERT_EQ(Create(&m), 101);
  const std::string stamp = "20231114_221320";
  const std::string la = "./webdir/ann/_link/" + stamp + "_atc_a.bin";
  // The stamp is the mail time in UTC, and the blank in "b b.bin" becomes an underscore, so the
  // name can stand in a link without escaping.
  const std::string lb = "./webdir/ann/_link/" + stamp + "_atc_b_b.bin";
  EXPECT_EQ(Read(la), a);
  EXPECT_EQ(Read("temp/ann.link"), la + "\r\n" + lb + "\r\n");
  // The staged upload is gone after the first mail. The second one therefore depends on the list
  // in temp/ann.link to find the files.
  EXPECT_FALSE(Exists("temp/up_00.file"));
  const std::string body = Read("temp/send/0000000101.eml");
  EXPECT_EQ(body.find("Content-Disposition: attachment"), std::string::npos);
  // Counts real attachments only; files sent as links do not add to it.
  EXPECT_EQ(m.AddFileNum, 0);
  // The last row of the table, for the second file: UR is its record number 22, RT the mail time,
  // and 600 * 1024 bytes show as 614,400. RM stays ^r because the mail has two receivers and the
  // address is filled in on delivery.
  const std::string row =
      "<tr height='22' bgcolor='#FFFFFF'><td style='padding-left:10px;'>\r\n<a "
      "href='http://example.org:9005/kelv?LK=ann&RM=^r&RT=1700000000&UR=22&DL=20231114_221320_atc_b_b.bin' target='_blank'>\r\n20231114_221320_atc_b_b.bin</a>\r\n"
      "[ <a href='http://example.org:9005/kelv?ML=1&LK=ann&RM=^r&RT=1700000000&UR=22&DL=20231114_221320_atc_b_b.bin' "
      "target='_blank'>Mobile Link</a> ]</td><td align='right'>614,400 &nbsp;</td></tr>\r\n</table>\r\n";
  // The HTML part keeps the placeholders in quoted-printable.
  const size_t start = body.find("\r\n\r\n", body.find("Content-Type: text/html"));
  ASSERT_NE(start, std::string::npos) << body;
  // Cuts the part out between its head and the next boundary line. The decoder then works in
  // place, and its return value gives the new length.
  std::string html = body.substr(start + 4, body.find("\r\n--", start) - start - 4);
  html.resize(static_cast<size_t>(convQuotedPrintable(&html[0])));
  EXPECT_NE(html.find(row), std::string::npos) << html.substr(0, 3000);
  EXPECT_NE(body.find("<b>Link File</b>"), std::string::npos);
  // The path comes first, then one line per reader with seconds of validity and tries. The
  // sender's line comes from the copy: 999 days * 86400 = 86313600, with 999 tries. The outgoing
  // mail appends the receivers with 30 days, 2592000 seconds, and 10 tries.
  EXPECT_EQ(Read("data/userd/ann/temp/1700000000_22.link"),
            lb + "\r\nann@example.org 86313600 999\r\nx@peer.test 2592000 010\r\ny@peer.test 2592000 010\r\n");
  // The download rule counts each receiver's tries down to the end.
  std::string record = Read("data/userd/ann/temp/1700000000_11.link");
  std::string path;
  for (int i = 0; i < 10; ++i) {
    // Each call rewrites the record text passed in, so 010 allows ten downloads and the eleventh
    // returns 0. The capital X shows that addresses match regardless of case, and 100 seconds
    // after the mail time is well within the validity.
    ASSERT_EQ(ConsumeLinkRecord(&record, "X@peer.test", 1700000000, 1700000100, &path), 1) << i;
  }
  EXPECT_EQ(ConsumeLinkRecord(&record, "x@peer.test", 1700000000, 1700000100, &path), 0);
  EXPECT_EQ(path, la);
}

// A web-folder line the mail cannot carry (outside the user's folders, or gone) refuses the whole
// mail, naming the file; nothing is written for it.
TEST_F(ComposeAttachments, WebFolderLinesTheMailCannotCarryRefuseIt) {
  Write("data/root.data", "secret");
  Write("data/userd/bob/eml/0000000001.eml", "bob's mail");
  Write("webdir/ann/doc.txt", "document");
  Write("webdir/ann/empty.txt", "");
  Write("webdir/bob/mine.txt", "bob's");
  // The link's own path lies inside ann's folder, but its target does not. Checking the text of
  // the path alone would let this case through.
  ASSERT_EQ(symlink("../../data/root.data", "webdir/ann/evil.txt"), 0);
  const struct {
    const char *list;
    const char *named;
  } cases[] = {
      {"./data/root.data\r\n", "root.data"},
      {"./data/userd/bob/eml/0000000001.eml\r\n", "0000000001.eml"},
      {"./webdir/ann/evil.txt\r\n", "evil.txt"},
      {"./webdir/ann/../../data/root.data\r\n", "root.data"},
      {"./webdir/ann/missing.txt\r\n", "missing.txt"},
      // The picks' layout: its folder and names are confined alike.
      {"attach\r\n./webdir/bob/\r\nmine.txt\r\n", "mine.txt"},
      {"attach\r\n./webdir/ann/\r\n../../data/root.data\r\n", "root.data"},
      {"attach\r\n./webdir/ann/\r\nmissing.txt\r\n", "missing.txt"},
  };
  Field("ObjWF", "1");
  for (const auto &c : cases) {
    const std::string list = c.list;
    // Plain lists get a good file in front, so a bad line must refuse the mail even after an
    // attachable one. Lists in the picks' layout are written unchanged because the word "attach"
    // has to be their first line.
    Write("temp/ann.attach", list.compare(0, 6, "attach") == 0 ? list : "./webdir/ann/doc.txt\r\n" + list);
    (void)out.Output();
    SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
    m.printoption = 7;
    EXPECT_EQ(Create(&m), -4) << c.list;
    EXPECT_NE(out.Output().find(std::string("cannot attach \"") + c.named + "\""), std::string::npos) << c.list;
    EXPECT_TRUE(List("temp/send").empty()) << c.list;
  }
  // What the user's folders hold goes; an empty file is no attachment; ".." names no file.
  Write("temp/ann.attach", "./webdir/ann/doc.txt\r\n./webdir/ann/empty.txt\r\n");
  SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  // The index is not fixed here, since the refused mails before may have used up numbers that the
  // fake allocator does not hand out again. The file name is built from the returned value
  // instead.
  const long index = Create(&m);
  ASSERT_GE(index, 100);
  EXPECT_EQ(m.AddFileNum, 1);
  char name[64];
  std::snprintf(name, sizeof name, "temp/send/%010ld.eml", index);
  EXPECT_EQ(Attached(Read(name), "doc.txt"), "document");
  Write("webdir/ann/_attach/pick.txt", "picked");
  Write("webdir/ann/_attach/two.txt", "second");
  // After the word "attach" and the folder come the picked names. The last entry repeats the
  // folder in front of its name and is attached all the same, so both forms have to work.
  Write("temp/ann.attach", "attach\r\n./webdir/ann/_attach/\r\npick.txt\r\n..\r\n./webdir/ann/_attach/two.txt\r\n");
  SMTPMAILDATA n = Mail("bob@peer.test", MAILTYPE_OUTGOING);
  const long second = Create(&n);
  ASSERT_GT(second, index);
  EXPECT_EQ(n.AddFileNum, 2);
  std::snprintf(name, sizeof name, "temp/send/%010ld.eml", second);
  const std::string body = Read(name);
  EXPECT_EQ(Attached(body, "pick.txt"), "picked");
  EXPECT_EQ(Attached(body, "two.txt"), "second");
}

TEST_F(ComposeAttachments, LinkValidityAndTriesFromTheRequest) {
  Write("webdir/ann/_link/f.bin", "payload");
  Write("temp/ann.link", "./webdir/ann/_link/f.bin\r\n");
  Field("LinkWF", "1");
  // ValidTime counts days, so 2 gives 2 * 86400 = 172800 seconds, and tries are written with three
  // digits. Zero, empty and negative values fall back to 30 days and 10 tries.
  const struct {
    const char *time, *tries, *line;
  } cases[] = {
      {"0", "0", "x@peer.test 2592000 010\r\n"},
      {"", "-3", "x@peer.test 2592000 010\r\n"},
      {"2", "3", "x@peer.test 172800 003\r\n"},
  };
  int32_t n = 0;
  for (const auto &c : cases) {
    // Drops the fields of the previous pass before their buffers are freed, so the request is not
    // left with values whose storage is gone.
    cgi()->sd = SearchData{};
    fields.clear();
    Field("LinkWF", "1");
    Field("ValidTime", c.time);
    Field("ValidTry", c.tries);
    SMTPMAILDATA m = Mail("x@peer.test", MAILTYPE_OUTGOING);
    // Number and mail time both move on with each pass, giving 1700000000_500, 1700000001_501 and
    // so on. A shared record would be extended and hold lines of earlier passes.
    m.unitrandom[0] = 500 + n;
    ASSERT_GE(Create(&m, 1700000000 + n), 0);
    EXPECT_EQ(Read("data/userd/ann/temp/" + std::to_string(1700000000 + n) + "_" + std::to_string(500 + n) + ".link"),
              std::string("./webdir/ann/_link/f.bin\r\n") + c.line)
        << c.time << " " << c.tries;
    ++n;
  }
}

TEST_F(ComposeAttachments, AWebFolderFilePickedAsLinkIsServedFromTheLinkFolder) {
  Write("webdir/ann/docs/plan.txt", "the plan");
  Write("temp/ann.link", "./webdir/ann/docs/plan.txt\r\n");
  Field("LinkWF", "1");
  SMTPMAILDATA m = Mail("x@peer.test", MAILTYPE_OUTGOING);
  m.unitrandom[0] = 7;
  ASSERT_EQ(Create(&m), 100);
  // A file picked from elsewhere in the web folder is copied into _link under the time stamp and
  // _wfa_, where uploads get _atc_. The original stays, and both the record and temp/ann.link name
  // the copy.
  const std::string copy = "./webdir/ann/_link/" + LinkTimeStamp(1700000000) + "_wfa_plan.txt";
  EXPECT_EQ(Read(copy), "the plan");
  EXPECT_EQ(Read("webdir/ann/docs/plan.txt"), "the plan");
  EXPECT_EQ(Read("data/userd/ann/temp/1700000000_7.link"), copy + "\r\nx@peer.test 2592000 010\r\n");
  EXPECT_EQ(Read("temp/ann.link"), copy + "\r\n");
  // A picked file that is gone refuses the mail by name; nothing is written.
  cgi()->file_attached = 0;
  Write("temp/ann.link", "./webdir/ann/docs/gone.txt\r\n");
  SMTPMAILDATA n = Mail("x@peer.test", MAILTYPE_OUTGOING);
  n.printoption = 1;
  EXPECT_EQ(Create(&n), -4);
  EXPECT_NE(out.Output().find("cannot link gone.txt"), std::string::npos);
  // The first mail took 100, so a mail written by mistake would appear as 101.
  EXPECT_FALSE(Exists("temp/send/0000000101.eml"));
}

TEST_F(ComposeAttachments, LinkFilesOverTheQuotaUndoTheMail) {
  SECTION100 profile{};
  // Leaves room for 100 while two uploads of 614,400 bytes want to become link files. Usage must
  // read 900 again after the failure.
  profile.TotalDiskSize = 1000;
  profile.UseDiskSize = 900;
  cgi()->session = &profile;
  cgi()->valideuserdata = 1;
  Upload(0, "a.bin", Bytes(600 * 1024, 1));
  Upload(1, "b.bin", Bytes(600 * 1024, 2));
  rootsession.MaxAttachSize = 1;
  SMTPMAILDATA m = Mail("x@peer.test", MAILTYPE_OUTGOING);
  m.printoption = 1;
  EXPECT_EQ(Create(&m), -4);
  EXPECT_TRUE(List("webdir/ann/_link").empty());
  EXPECT_TRUE(List("temp/send").empty());
  // The index was taken before the link files failed, so it has to go back to the allocator, once
  // and with the right number.
  EXPECT_EQ(given_back, std::vector<int32_t>{100});
  EXPECT_EQ(profile.UseDiskSize, 900);
  EXPECT_EQ(cgi()->cud, 0);
  // Matches only the beginning of the number, so 614 and 614400 would both pass.
  EXPECT_NE(out.Output().find("too large 614"), std::string::npos);
  // Over the quota there is no room at all, however small the file.
  profile.UseDiskSize = 1200;
  Upload(0, "a.bin", "x");
  cgi()->mp.maxfile = 1;
  rootsession.MaxAttachSize = 0;
  Write("webdir/ann/big.bin", Bytes(2 * 1048576, 3));
  Write("temp/ann.attach", "./webdir/ann/big.bin\n");
  Field("AttachWF", "1");
  rootsession.MaxAttachSize = 1;
  cgi()->file_attached = 0;
  SMTPMAILDATA n = Mail("x@peer.test", MAILTYPE_OUTGOING);
  EXPECT_EQ(Create(&n), -4);
  EXPECT_TRUE(List("webdir/ann/_link").empty());
  // The refused mail must clear only what it made itself; the user's own file stays.
  EXPECT_TRUE(Exists("webdir/ann/big.bin"));
  // The profile is a local variable. The CGI outlives this function, so the pointer has to go
  // before the profile does.
  cgi()->session = nullptr;
  cgi()->valideuserdata = 0;
}

TEST_F(ComposeAttachments, PartsOfAStoredMailAreAttachedAgainWithinIt) {
  const std::string source = "Subject: old\r\n\r\nhead\r\nQUJD\r\nREVG\r\ntail\r\n";
  Write("source.eml", source);
  FILE *f = std::fopen("source.eml", "rb");
  ASSERT_NE(f, nullptr);
  Field("AttachCategory", "1");
  cgi()->attachlist[0] = ATTACHLIST{};
  // afh and aft are byte offsets into the stored mail, from the first byte of the part up to but
  // not including aft. The range here is "QUJD\r\nREVG\r\n", which goes into the new part as it
  // stands.
  cgi()->attachlist[0].afh = static_cast<int64_t>(source.find("QUJD"));
  cgi()->attachlist[0].aft = static_cast<int64_t>(source.find("tail"));
  std::snprintf(cgi()->attachlist[0].afn, sizeof cgi()->attachlist[0].afn, "one");
  cgi()->attachlist[1] = cgi()->attachlist[0];
  cgi()->attachlist[1].aft = 1 << 30;  // beyond the mail: cut at its end
  std::snprintf(cgi()->attachlist[1].afn, sizeof cgi()->attachlist[1].afn, "two");
  cgi()->attachlist[2] = cgi()->attachlist[0];
  cgi()->attachlist[2].afh = 1 << 30;  // starts beyond the mail: left out
  std::snprintf(cgi()->attachlist[2].afn, sizeof cgi()->attachlist[2].afn, "three");
  SMTPMAILDATA m = Mail("x@peer.test", MAILTYPE_OUTGOING);
  // The test opens the stored mail and closes it after Create, so the writer may read from the
  // handle but must not close it.
  m.realrfp = f;
  ASSERT_EQ(Create(&m), 100);
  std::fclose(f);
  for (ATTACHLIST &a : cgi()->attachlist) {
    a = ATTACHLIST{};
  }
  const std::string body = Read("temp/send/0000000100.eml");
  // A part that starts beyond the end is skipped without refusing the mail, unlike a missing
  // web-folder file.
  EXPECT_EQ(m.AddFileNum, 2);
  EXPECT_NE(body.find("name=\"one\"\r\n\r\nQUJD\r\nREVG\r\n\r\n\r\n\r\n--"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"two\"\r\n\r\nQUJD\r\nREVG\r\ntail\r\n\r\n\r\n--"), std::string::npos);
  EXPECT_EQ(body.find("three"), std::string::npos);
}

// A part kept in another transfer encoding must arrive with its own bytes under the new part's
// Base64 head, not as its stored text.
TEST_F(ComposeAttachments, PartsStoredInOtherEncodingsAreDecodedBeforeBase64) {
  const std::string source =
      "Subject: old\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=C3=A9 =3D x=\r\ny\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\n..dot line\r\nplain\r\n--b\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: Base64\r\n\r\nQUJD\r\n--b--\r\n";
  Write("source.eml", source);
  FILE *f = std::fopen("source.eml", "rb");
  ASSERT_NE(f, nullptr);
  Field("AttachCategory", "1");
  const struct {
    const char *name, *from, *to;
  } parts[] = {{"qp", "caf=", "\r\n--b\r\nContent-Type: text/plain\r\n\r\n"},
               {"plain", "..dot", "\r\n--b\r\nContent-Type: application"},
               {"b64", "QUJD", "\r\n--b--"}};
  for (size_t i = 0; i < 3; ++i) {
    cgi()->attachlist[i] = ATTACHLIST{};
    cgi()->attachlist[i].afh = static_cast<int64_t>(source.find(parts[i].from));
    // The + 2 takes in the CRLF before the boundary, so each part's range ends with its own line
    // end.
    cgi()->attachlist[i].aft = static_cast<int64_t>(source.find(parts[i].to, source.find(parts[i].from)) + 2);
    std::snprintf(cgi()->attachlist[i].afn, sizeof cgi()->attachlist[i].afn, "%s", parts[i].name);
  }
  SMTPMAILDATA m = Mail("x@peer.test", MAILTYPE_OUTGOING);
  m.realrfp = f;
  ASSERT_EQ(Create(&m), 100);
  std::fclose(f);
  for (ATTACHLIST &a : cgi()->attachlist) {
    a = ATTACHLIST{};
  }
  const std::string body = Read("temp/send/0000000100.eml");
  EXPECT_EQ(m.AddFileNum, 3);
  // The soft line break "x=\r\ny" joins to "xy", and =C3=A9 and =3D become their bytes. The plain
  // part loses the stuffed dot at its start. The third is Base64 already; encoding it again would
  // yield "QUJD" here instead of "ABC".
  EXPECT_EQ(Attached(body, "qp"), "caf\xC3\xA9 = xy\r\n");
  EXPECT_EQ(Attached(body, "plain"), ".dot line\r\nplain\r\n");
  EXPECT_EQ(Attached(body, "b64"), "ABC");
}

TEST_F(ComposeAttachments, ForwardedMailsAreStagedAndAttached) {
  // Stored in transmission form: a stuffed dot and the end-of-data line.
  Write("data/userd/ann/eml/0000000005.eml", "Subject: five\r\n\r\n..dot\r\nbody five\r\n.\r\n");
  Write("data/userd/ann/eml/0000000006.eml", "Subject: six\r\n\r\nbody six\r\n.\r\n");
  // Only 5 and 6 name stored mails. The negative number, the empty piece and 7, which has no file,
  // are passed over and do not refuse the mail.
  Field("FwdIdx", "5|-1||6|7");
  SMTPMAILDATA m = Mail("x@peer.test", MAILTYPE_OUTGOING);
  ASSERT_EQ(Create(&m), 100);
  const std::string body = Read("temp/send/0000000100.eml");
  EXPECT_EQ(m.AddFileNum, 2);
  EXPECT_EQ(cgi()->mpf.maxfile, 2);
  // "ann_0000000005.eml"
  EXPECT_EQ(Attached(body, "ann_0000000005.eml"), "Subject: five\r\n\r\n.dot\r\nbody five\r\n");
  EXPECT_EQ(Attached(body, "ann_0000000006.eml"), "Subject: six\r\n\r\nbody six\r\n");
  // The end of the request removes the staged files.
  const std::string staged = std::string(cgi()->mpf.tempfn) + "_00.file";
  EXPECT_TRUE(Exists(staged));
  cgi()->endsession();
  EXPECT_FALSE(Exists(staged));
}

}  // namespace
