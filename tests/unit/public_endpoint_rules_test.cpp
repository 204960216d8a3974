// The rules of the endpoints outside the login: the stored-copy head walk of the read beacon and
// the refusal, link records (downloads and the login's sweep) and the places a download may lie.
#include "public_endpoints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first line is the mail's time, the second its sender, and the recipient section lies between
// the two blank lines. The line for eve stands after the second blank line, so a walk that runs
// past the section's end would wrongly find it.
const char kHead[] =
    "1700000000\r\n"
    "ann@a.test,Ann\r\n"
    "ignored line\r\n"
    "\r\n"
    "[SubjMThe spring news\r\n"
    "*bob@b.test(Bob) 0000000000\r\n"
    "*cat@c.test.c_03(Cat) 0000000000\r\n"
    "*cat@c.test.c_04(Cat) 0000000000\r\n"
    "!dan@d.test(Dan) 1700000500\r\n"
    "\r\n"
    "*eve@e.test(Eve) 0000000000\r\n";

// The result has three values: 1 for a matched recipient, 0 when time and sender fit but no line
// in the section does, and -1 when the head belongs to another time or sender.
TEST(FindCopyRecipient, MatchesTheRightLine) {
  const std::string head = kHead;
  struct Case {
    const char *what;
    int64_t rt;
    const char *sm;
    const char *rm;
    int32_t idx;
    int want;
    const char *line;  // the matched line's start, when matched
    const char *address;
  } cases[] = {
      {"plain recipient, sender in another case", 1700000000, "ANN@a.test", "Bob@B.test", -1, 1, "*bob@b.test", "bob@b.test"},
      {"check mark and index 4", 1700000000, "ann@a.test", "cat@c.test", 4, 1, "*cat@c.test.c_04", "cat@c.test.c"},
      {"first of several sends without IDX", 1700000000, "ann@a.test", "cat@c.test.c", -1, 1, "*cat@c.test.c_03",
       "cat@c.test.c"},
      {"IDX naming no send", 1700000000, "ann@a.test", "cat@c.test", 7, 0, nullptr, nullptr},
      {"IDX on a line without one", 1700000000, "ann@a.test", "bob@b.test", 1, 0, nullptr, nullptr},
      {"already read", 1700000000, "ann@a.test", "dan@d.test", -1, 1, "!dan@d.test", "dan@d.test"},
      {"after the section's end", 1700000000, "ann@a.test", "eve@e.test", -1, 0, nullptr, nullptr},
      {"a prefix is no match", 1700000000, "ann@a.test", "bob@b.tes", -1, 0, nullptr, nullptr},
      {"other time", 1700000001, "ann@a.test", "bob@b.test", -1, -1, nullptr, nullptr},
      {"other sender", 1700000000, "zed@a.test", "bob@b.test", -1, -1, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    // A failed ASSERT_EQ ends the whole test, so the trace is what tells which row stopped it.
    SCOPED_TRACE(c.what);
    CopyRecipient r;
    ASSERT_EQ(FindCopyRecipient(head, c.rt, c.sm, c.rm, c.idx, &r), c.want);
    if (c.want == 1) {
      EXPECT_EQ(head.compare(r.line_start, std::string(c.line).size(), c.line), 0);
      // line_len leaves the line break out, so start plus length lands exactly on "\r\n".
      EXPECT_EQ(head.substr(r.line_start + r.line_len, 2), "\r\n");
      EXPECT_EQ(r.address, c.address);
      // The status is the line's own first character, '*' or, for the recipient already read, '!'.
      EXPECT_EQ(r.status, c.line[0]);
    }
    // Relay flag and subject come from the "[Subj" line, so they are filled in even when no
    // recipient matches. After -1 nothing in the result is checked.
    if (c.want >= 0) {
      EXPECT_EQ(r.relay, 1);
      EXPECT_EQ(r.subject, "The spring news");
    }
  }
}

TEST(FindCopyRecipient, ShortAndBrokenHeads) {
  CopyRecipient r;
  // Heads that stop before the section or start with something other than a number. The bound
  // accepts 0 as well as -1, since only a match would be wrong here.
  for (const char *head : {"", "1700000000\r\n", "1700000000\r\nann@a.test\r\n", "x\r\nann@a.test\r\n\r\n*b(B) 1\r\n"}) {
    EXPECT_LE(FindCopyRecipient(head, 1700000000, "ann@a.test", "b", -1, &r), 0) << head;
  }
  // A line without '(' is no recipient line; a subject is cut at 63 characters.
  const std::string longsubject(80, 's');
  // This head also ends its lines with a bare "\n", has a sender without a display name, and
  // carries 'A' after "[Subj" where kHead has 'M', which turns the relay flag to 0.
  const std::string head = "5\nann@a.test\n\nbob@b.test 000\n[SubjA" + longsubject + "\n";
  EXPECT_EQ(FindCopyRecipient(head, 5, "ann@a.test", "bob@b.test", -1, &r), 0);
  EXPECT_EQ(r.relay, 0);
  EXPECT_EQ(r.subject, longsubject.substr(0, 63));
}

// The whole text must be a number: a leading blank, a trailing letter or a lone '-' is refused.
// The value is 64 bits wide but the range is that of 32, so 2147483648 fails by one. Negative
// numbers pass, so a caller that needs a positive one has to check that itself.
TEST(ParseRequestNumber, Table) {
  struct Case {
    const char *text;
    int ok;
    int64_t value;
  } cases[] = {{"0", 1, 0},           {"1700000000", 1, 1700000000}, {"-5", 1, -5},       {"2147483648", 0, 0},
               {"12345678901", 0, 0}, {"", 0, 0},                     {"12a", 0, 0},      {" 1", 0, 0},
               {"-", 0, 0},           {"../1", 0, 0}};
  for (const Case &c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseRequestNumber(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int64_t v;
  EXPECT_EQ(ParseRequestNumber(nullptr, &v), 0);
}

// The record's first line is the file's path. Each further line holds a reader, the validity in
// seconds counted from rt, and the downloads left as three digits.
TEST(ConsumeLinkRecord, CountsDownAndExpires) {
  const int64_t rt = 1700000000;
  std::string record =
      "./webdir/ann/_link/20231114_221320_atc_plan.pdf\r\n"
      "bob@b.test 86400 002\r\n"
      "cat@c.test 086400 001\r\n";
  std::string path;
  // Twice within the day, then used up; the line keeps its form with one download less.
  ASSERT_EQ(ConsumeLinkRecord(&record, "BOB@b.test", rt, rt + 10, &path), 1);
  EXPECT_EQ(path, "./webdir/ann/_link/20231114_221320_atc_plan.pdf");
  // Searching from the preceding "\r\n" ties the match to a whole line, so the count must go from
  // 002 to 001 at its full width.
  EXPECT_NE(record.find("\r\nbob@b.test 86400 001\r\n"), std::string::npos);
  ASSERT_EQ(ConsumeLinkRecord(&record, "bob@b.test", rt, rt + 20, &path), 1);
  EXPECT_NE(record.find("\r\nbob@b.test 86400 000\r\n"), std::string::npos);
  const std::string spent = record;
  EXPECT_EQ(ConsumeLinkRecord(&record, "bob@b.test", rt, rt + 30, &path), 0);
  // A refused request must leave the record byte for byte as it was.
  EXPECT_EQ(record, spent);
  // Expired at rt + validity exactly; unknown readers and empty records are refused.
  EXPECT_EQ(ConsumeLinkRecord(&record, "cat@c.test", rt, rt + 86400, &path), 0);
  // The refusal just before must not have used up cat's single download, or this call in the last
  // valid second would fail. The validity is written back as a plain number, so 086400 becomes
  // 86400 and the line gets one character shorter.
  EXPECT_EQ(ConsumeLinkRecord(&record, "cat@c.test", rt, rt + 86399, &path), 1);
  EXPECT_NE(record.find("\r\ncat@c.test 86400 000\r\n"), std::string::npos);
  EXPECT_EQ(ConsumeLinkRecord(&record, "dan@d.test", rt, rt, &path), 0);
  std::string empty;
  EXPECT_EQ(ConsumeLinkRecord(&empty, "bob@b.test", rt, rt, &path), 0);
  std::string nopath = "\r\nbob@b.test 86400 002\r\n";
  // The reader's line is in order here; the empty path line alone causes the refusal.
  EXPECT_EQ(ConsumeLinkRecord(&nopath, "bob@b.test", rt, rt, &path), 0);
}

// The creation time is the number before '_' in the record's name, and the validity is added to
// it: 1000 + 100 makes the record expire at 1100, while 1099 is still valid. A second line without
// a blank counts as validity 0, so it expires at 1000 but not at 999. A name that yields no
// creation time is expired even at time 0.
TEST(LinkRecordExpired, Table) {
  const std::string record = "./webdir/ann/_link/x_atc_y\r\nbob@b.test 100 010\r\n";
  struct Case {
    const char *what;
    const char *name;
    std::string bytes;
    int64_t now;
    int want;
  } cases[] = {
      {"valid", "1000_7.link", record, 1099, 0},
      {"at its end", "1000_7.link", record, 1100, 1},
      {"second line without a blank", "1000_7.link", "p\r\nbob@b.test\r\n", 1000, 1},
      {"before its creation", "1000_7.link", "p\r\nbob@b.test\r\n", 999, 0},
      {"unreadable record", "1000_7.link", "", 1000, 1},
      {"name without '_'", "1000.link", record, 0, 1},
      {"name without a number", "abc_1.link", record, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LinkRecordExpired(c.name, c.bytes, c.now), c.want) << c.what;
  }
}

// The root is compared without regard to case and backslashes count as slashes, but the clean path
// keeps the case it was given. An empty, "." or ".." component is refused wherever it stands,
// rather than resolved. The root's closing slash is what keeps "_linkx" out.
TEST(PathBelow, OnlyInsideTheRoot) {
  const std::string root = "./webdir/ann/_link/";
  struct Case {
    const char *path;
    int want;
    const char *clean;
  } cases[] = {
      {"./webdir/ann/_link/a_atc_b.pdf", 1, "./webdir/ann/_link/a_atc_b.pdf"},
      {"./WEBDIR/Ann/_link/A.pdf", 1, "./WEBDIR/Ann/_link/A.pdf"},
      {".\\webdir\\ann\\_link\\sub\\a.pdf", 1, "./webdir/ann/_link/sub/a.pdf"},
      {"./webdir/ann/_link/../../bob/secret", 0, nullptr},
      {"./webdir/ann/_link/./a", 0, nullptr},
      {"./webdir/ann/_link//a", 0, nullptr},
      {"./webdir/ann/_link/", 0, nullptr},
      {"./webdir/ann/_linkx/a", 0, nullptr},
      {"./webdir/annie/_link/a", 0, nullptr},
      {"/etc/passwd", 0, nullptr},
      {"./webdir/ann/_link/a/..", 0, nullptr},
  };
  for (const Case &c : cases) {
    std::string clean;
    EXPECT_EQ(PathBelow(c.path, root, &clean), c.want) << c.path;
    if (c.want) {
      EXPECT_EQ(clean, c.clean);
    }
  }
  std::string clean;
  // Removal asks for more than lying below the root: plain.pdf is inside and still refused, while
  // the name with "_atc_" passes. The marker is found in either case, and unlike PathBelow this
  // call returns the path in lower case.
  EXPECT_EQ(LinkFileRemovable("./webdir/ann/_link/X_ATC_y.pdf", root, &clean), 1);
  EXPECT_EQ(clean, "./webdir/ann/_link/x_atc_y.pdf");
  EXPECT_EQ(LinkFileRemovable("./webdir/ann/_link/plain.pdf", root, &clean), 0);
  // A marker in the name does not help a path with ".." in it or one in another user's folder.
  EXPECT_EQ(LinkFileRemovable("./webdir/ann/_atc_/../x_wfa_y", root, &clean), 0);
  EXPECT_EQ(LinkFileRemovable("./webdir/bob/_link/x_wfa_y", root, &clean), 0);
}

// Only the last extension counts, in either case, and it needs its dot: "a.gif.exe" and "gif" are
// both refused.
TEST(IsWebImageName, Table) {
  for (const char *yes : {"a.gif", "A.JPG", "b.jpeg", "c.Png", "d.bmp"}) {
    EXPECT_EQ(IsWebImageName(yes), 1) << yes;
  }
  for (const char *no : {"a.exe", "a.gif.exe", "gif", "a.svg", "", "a.jpe"}) {
    EXPECT_EQ(IsWebImageName(no), 0) << no;
  }
  EXPECT_EQ(IsWebImageName(nullptr), 0);
}

// A missing idx is fine, but an empty one is not, and 99 is the highest accepted. The file number
// may be 0, the time may not. Both addresses must be bare, without display name, markup or further
// parameters, and rn is a plain name without '@' or a path.
TEST(RefusalLinkValid, EachFieldCheckedAsOutsideInput) {
  struct Case {
    const char *rn, *fn, *rt, *dn, *sm, *idx;
    int want;
  } cases[] = {
      {"ann", "0", "1700000000", "zed@peer.test", "ann@a.test", nullptr, 1},
      {"ann", "123", "1700000000", "zed@peer.test", "ann@a.test", "07", 1},
      {"ann", "123", "1700000000", "zed@peer.test", "ann@a.test", "99", 1},
      {nullptr, "123", "1700000000", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"../ann", "123", "1700000000", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"ann@a.test", "123", "1700000000", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"ann", "-1", "1700000000", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"ann", "12x", "1700000000", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"ann", "123", "0", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"ann", "123", "99999999999", "zed@peer.test", "ann@a.test", nullptr, 0},
      {"ann", "123", "1700000000", "zed", "ann@a.test", nullptr, 0},
      {"ann", "123", "1700000000", "^r", "ann@a.test", nullptr, 0},
      {"ann", "123", "1700000000", "zed@peer.test\"><b", "ann@a.test", nullptr, 0},
      {"ann", "123", "1700000000", "Zed <zed@peer.test>", "ann@a.test", nullptr, 0},
      {"ann", "123", "1700000000", "zed@peer.test", nullptr, nullptr, 0},
      {"ann", "123", "1700000000", "zed@peer.test", "ann@a.test&x=1", nullptr, 0},
      {"ann", "123", "1700000000", "zed@peer.test", "ann@a.test", "", 0},
      {"ann", "123", "1700000000", "zed@peer.test", "ann@a.test", "100", 0},
      {"ann", "123", "1700000000", "zed@peer.test", "ann@a.test", "^i", 0},
  };
  for (const Case &c : cases) {
    // fn and rt are printed without a null check, so rows must give both a string.
    EXPECT_EQ(RefusalLinkValid(c.rn, c.fn, c.rt, c.dn, c.sm, c.idx, "0123456789abcdef01234567"), c.want)
        << (c.rn ? c.rn : "-") << " " << c.fn << " " << c.rt << " " << (c.dn ? c.dn : "-") << " "
        << (c.sm ? c.sm : "-") << " " << (c.idx ? c.idx : "-");
  }
  // The receiver's key: only its form is checked here (a link made before links had keys has none).
  for (const char *bad : {static_cast<const char *>(nullptr), "", "^k", "0123456789abcdef0123456",
                          "0123456789abcdef012345678", "0123456789ABCDEF01234567", "0123456789abcdef0123456g"}) {
    // The other fields equal those of an accepted row, so only the key can cause the refusal. It
    // must be exactly 24 lower-case hex digits: 23, 25, capitals and a 'g' all fail.
    EXPECT_EQ(RefusalLinkValid("ann", "123", "1700000000", "zed@peer.test", "ann@a.test", nullptr, bad), 0)
        << (bad ? bad : "-");
  }
}

}  // namespace
