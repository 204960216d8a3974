/*
 * Feeds fixed texts to the parsing and lookup helpers of an IMAP server and compares the results
 * with tables, without any connection. Helpers that walk a line get a writable, terminated buffer
 * and a rest pointer that they move forward, so successive calls read successive arguments. Small
 * functions here turn parsed sets and FETCH items back into text, which lets one table hold
 * accepted and refused input side by side. The later tests cover the PLAIN login answer and the
 * search for the header's end and its fields.
 */
#include "imap_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds copies of the pieces, so they outlive the buffer that was split. hasRest keeps a null rest
// apart from an empty one, which the string alone could not show.
struct Split {
  std::string tag, command, rest;
  bool hasRest;
};

Split SplitOf(const std::string &text) {
  // The splitter takes a writable C string, so the text is copied and terminated by hand. The
  // returned strings are built before buf is destroyed, which keeps them valid even where the
  // pieces point into it.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  ImapCommandLine l{};
  ImapSplitLine(buf.data(), &l);
  return {l.tag, l.command, l.rest != nullptr ? l.rest : "", l.rest != nullptr};
}

TEST(ImapLine, SplitKeepsTheRestUntouched) {
  Split s = SplitOf("a1 UID FETCH 1:* (FLAGS BODY.PEEK[])");
  EXPECT_EQ(s.tag, "a1");
  EXPECT_EQ(s.command, "UID");
  EXPECT_EQ(s.rest, "FETCH 1:* (FLAGS BODY.PEEK[])");

  // The separators after the command are all consumed; the set keeps its ':'.
  s = SplitOf("7 fetch \t 2:4 BODY");
  EXPECT_EQ(s.command, "fetch");
  EXPECT_EQ(s.rest, "2:4 BODY");

  s = SplitOf("tagonly");
  EXPECT_EQ(s.tag, "tagonly");
  EXPECT_EQ(s.command, "");
  EXPECT_FALSE(s.hasRest);

  s = SplitOf("");
  EXPECT_EQ(s.tag, "");
  EXPECT_EQ(s.command, "");

  s = SplitOf("x NOOP");
  EXPECT_EQ(s.command, "NOOP");
  EXPECT_FALSE(s.hasRest);
}

TEST(ImapLine, ArgumentsAreCleanedOfQuotes) {
  char line[] = "\"\" \"*\" \"pass word\";";
  char *rest = line;
  std::vector<std::string> got;
  // The loop must stop on null, not on empty text: the first argument here is an empty string and
  // two more follow it. The semicolon after the last quote is cleaned away with the quotes.
  for (char *a = ImapNextArg(&rest); a != nullptr; a = ImapNextArg(&rest)) {
    got.push_back(a);
  }
  // An empty quoted reference is an argument, empty once cleaned; a quoted blank stays inside.
  EXPECT_EQ(got, (std::vector<std::string>{"", "*", "pass word"}));
  char *none = nullptr;
  EXPECT_EQ(ImapNextArg(&none), nullptr);
}

TEST(ImapLine, AStringsAreAtomsQuotedStringsOrLiterals) {
  const struct {
    std::string text;
    std::vector<std::string> want;  // the astrings read, in order
    bool fails;                     // the next one after them is refused
  } cases[] = {
      {"kim pw", {"kim", "pw"}, false},
      {"\"kim\"  \"a b\\\"c\\\\d\"", {"kim", "a b\"c\\d"}, false},
      {"{3}\r\nkim {7}\r\na b\"c\\d", {"kim", "a b\"c\\d"}, false},
      // A literal's bytes are taken as they are, line ends and all; an empty one is a value too.
      {"{4}\r\na\r\nb {0}\r\n", {"a\r\nb", ""}, false},
      {"\"\" :pw;", {"", ":pw;"}, false},
      {"\"open", {}, true},
      {"\"a\\b\"", {}, true},  // no escape but \" and \\ .
      {"kim \"a\"b", {"kim"}, true},
      {"{5}\r\nabc", {}, true},  // runs short
      {"{3}abc", {}, true},
      {"{x}\r\nabc", {}, true},
      {"{99999999999}\r\nabc", {}, true},
  };
  for (const auto &c : cases) {
    std::vector<char> buf(c.text.begin(), c.text.end());
    buf.push_back('\0');
    char *rest = buf.data();
    std::vector<std::string> got;
    std::string one;
    bool failed = false;
    // A successful read of the last value leaves rest null, which ends the loop; a refusal needs
    // the break. Values read before a refusal stay in got, so kim "a"b yields "kim" and then
    // fails, because a closing quote must be followed by a blank or the end. In {4} the four bytes
    // are a, CR, LF and b, and the {0} after it still adds an empty value.
    while (rest != nullptr) {
      if (!ImapNextAString(&rest, &one)) {
        failed = true;
        break;
      }
      got.push_back(one);
    }
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(failed, c.fails) << c.text;
  }
  // A literal holding a NUL: the text ends early, so it runs short.
  char nul[] = "{3}\r\na\0b";
  char *rest = nul;
  std::string one;
  EXPECT_FALSE(ImapNextAString(&rest, &one));
}

TEST(ImapLine, CommandsOfSeveralLines) {
  const std::string fill(8000, 'f');
  const struct {
    std::string before;  // what was gathered already
    std::string line;
    int32_t end;
    int32_t literal;
    std::string after;
  } cases[] = {
      {"", "a NOOP", IMAP_COMMAND_WHOLE, 0, "a NOOP"},
      {"", "a LOGIN {3}", IMAP_COMMAND_LITERAL, 3, "a LOGIN {3}\r\n"},
      {"a LOGIN {3}\r\nkim", " {0}", IMAP_COMMAND_LITERAL, 0, "a LOGIN {3}\r\nkim {0}\r\n"},
      {"a LOGIN {3}\r\nkim {0}\r\n", "", IMAP_COMMAND_WHOLE, 0, "a LOGIN {3}\r\nkim {0}\r\n"},
      {"", "a LOGIN kim \"p{3}\"", IMAP_COMMAND_WHOLE, 0, "a LOGIN kim \"p{3}\""},
      {"", "a X {}", IMAP_COMMAND_WHOLE, 0, "a X {}"},
      // A command, its literals included, holds IMAP_LINE_MAX bytes.
      {"", "a {8182}", IMAP_COMMAND_LITERAL, 8182, "a {8182}\r\n"},
      {"", "a {8183}", IMAP_COMMAND_TOO_LONG, 0, ""},
      {"", "a {4294967296}", IMAP_COMMAND_TOO_LONG, 0, ""},
      {"a {200}\r\n" + fill, fill, IMAP_COMMAND_TOO_LONG, 0, ""},
  };
  // A line ending in {n} asks for a literal: CRLF is appended and n handed back. "a {8182}" has 8
  // bytes, with CRLF 10, and with its literal 8192, the most that fits; 8183 is one too many. The
  // brace must come last, so "p{3}" inside quotes is plain text. 4294967296 is 2^32 and would
  // become 0 if cut to 32 bits, so it has to be refused by its full value.
  for (const auto &c : cases) {
    std::string command = c.before;
    // Starting at -1 shows that literal is written on every outcome, with 0 where no literal
    // follows.
    int32_t literal = -1;
    EXPECT_EQ(ImapAddLine(&command, c.line.c_str(), &literal), c.end) << c.line;
    EXPECT_EQ(literal, c.literal) << c.line;
    // After a refusal the gathered text is not compared, so callers should not rely on its
    // content.
    if (c.end != IMAP_COMMAND_TOO_LONG) {
      EXPECT_EQ(command, c.after) << c.line;
    }
  }
  // The second argument limits how many bytes are looked at, so a length of 1 gives only "a".
  // Without a tag the result is "*", which marks untagged IMAP responses.
  EXPECT_EQ(ImapTagOf("a1 NOOP", 7), "a1");
  EXPECT_EQ(ImapTagOf("a1 NOOP", 1), "a");
  EXPECT_EQ(ImapTagOf("tagonly", 7), "tagonly");
  EXPECT_EQ(ImapTagOf(" NOOP", 5), "*");
  EXPECT_EQ(ImapTagOf("", 0), "*");
}

TEST(ImapFolders, NamesAndViews) {
  EXPECT_EQ(ImapFolderByName("INBOX"), IMAP_FOLDER_INBOX);
  EXPECT_EQ(ImapFolderByName("inbox"), IMAP_FOLDER_INBOX);
  EXPECT_EQ(ImapFolderByName("OutBox"), IMAP_FOLDER_OUTBOX);
  EXPECT_EQ(ImapFolderByName("Inbox/sub"), IMAP_FOLDER_NONE);
  EXPECT_EQ(ImapFolderByName(""), IMAP_FOLDER_NONE);
  EXPECT_EQ(ImapFolderByName(nullptr), IMAP_FOLDER_NONE);

  struct Case {
    int32_t readMail;
    int inbox, outbox, recent;
  };
  // No read state belongs to both folders, and 7 belongs to neither. Recent is narrower than
  // membership: it holds only for state 0, and only when seen from the Inbox.
  const Case cases[] = {{0, 1, 0, 1}, {1, 1, 0, 0}, {3, 1, 0, 0}, {6, 1, 0, 0},
                        {2, 0, 1, 0}, {4, 0, 1, 0}, {5, 0, 1, 0}, {7, 0, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(ImapInFolder(c.readMail, IMAP_FOLDER_INBOX), c.inbox) << c.readMail;
    EXPECT_EQ(ImapInFolder(c.readMail, IMAP_FOLDER_OUTBOX), c.outbox) << c.readMail;
    EXPECT_EQ(ImapRecent(c.readMail, IMAP_FOLDER_INBOX), c.recent) << c.readMail;
    EXPECT_EQ(ImapRecent(c.readMail, IMAP_FOLDER_OUTBOX), 0) << c.readMail;
  }
}

// A set as its ranges, "lo-hi" with '*' marked, or "refused".
std::string SetOf(const char *text, int64_t star) {
  std::vector<ImapSetRange> set;
  if (!ImapParseSequenceSet(text, star, &set)) {
    return "refused";
  }
  std::string out;
  for (const ImapSetRange &r : set) {
    out += (out.empty() ? "" : ",") + std::to_string(r.lo) + "-" + std::to_string(r.hi) + (r.star ? "*" : "");
  }
  return out;
}

TEST(ImapSets, AsRfc3501ReadsThem) {
  struct Case {
    const char *set;
    int64_t star;
    const char *want;
  };
  // Each range is stored low end first, so 900:* with a star of 42 becomes 42-900 and keeps its
  // mark. Numbers are not limited by star: 4294967295, the largest 32-bit value, passes with a
  // star of 5. A written 0 is refused, yet '*' may stand for 0. One bad part refuses the whole
  // set.
  const Case cases[] = {
      {"1", 5, "1-1"},
      {"1:*", 5, "1-5*"},
      {"*", 5, "5-5*"},
      {"3:2", 5, "2-3"},  // either way round
      {"1,3:4,*", 5, "1-1,3-4,5-5*"},
      {"900:*", 42, "42-900*"},  // n:* past the highest UID still holds the highest
      {"1:*", 0, "0-1*"},        // an empty folder: '*' is 0
      {"4294967295", 5, "4294967295-4294967295"},
      {"4294967296", 5, "refused"},
      {"0", 5, "refused"},
      {"0:3", 5, "refused"},
      {"", 5, "refused"},
      {"1,", 5, "refused"},
      {",1", 5, "refused"},
      {"1::2", 5, "refused"},
      {"-1:2", 5, "refused"},
      {"1x", 5, "refused"},
      {"**", 5, "refused"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SetOf(c.set, c.star), c.want) << c.set;
  }
  std::vector<ImapSetRange> set;
  EXPECT_EQ(ImapParseSequenceSet(nullptr, 5, &set), 0);
  ASSERT_EQ(ImapParseSequenceSet("2:3,7", 9, &set), 1);
  // Both ends of a range belong to it; the values refused below are the direct neighbours of 2:3
  // and 7.
  for (int64_t n : {2, 3, 7}) {
    EXPECT_TRUE(ImapInSet(set, n)) << n;
  }
  for (int64_t n : {1, 4, 6, 8}) {
    EXPECT_FALSE(ImapInSet(set, n)) << n;
  }
}

// Items as their response names joined by '|', or "refused".
std::string ItemsOf(const char *text) {
  std::vector<ImapFetchItem> items;
  if (!ImapParseFetchItems(text, &items)) {
    return "refused";
  }
  std::string out;
  for (const ImapFetchItem &i : items) {
    out += (out.empty() ? "" : "|") + ImapFetchItemName(i);
  }
  return out;
}

TEST(ImapFetchItems, EachItemUnderItsResponseName) {
  struct Case {
    const char *items;
    const char *want;
  };
  // The response name drops .PEEK and upper-cases the keywords, but header field names keep the
  // client's spelling. Quotes stay only where the name needs them: "X-TUID" loses them, "a b" does
  // not. A partial <0.1024> is answered as <0>, without its count; a missing or zero count is
  // refused. Keywords must match as whole words, so RFC822.SIZEX and UIDFLAGS fail.
  const Case cases[] = {
      {"(UID FLAGS INTERNALDATE RFC822.SIZE)", "UID|FLAGS|INTERNALDATE|RFC822.SIZE"},
      {"(uid rfc822.size)", "UID|RFC822.SIZE"},
      {"FLAGS", "FLAGS"},
      {"FAST", "FLAGS|INTERNALDATE|RFC822.SIZE"},
      {"(RFC822 RFC822.HEADER RFC822.TEXT)", "RFC822|RFC822.HEADER|RFC822.TEXT"},
      {"(BODY.PEEK[])", "BODY[]"},
      {"BODY[]", "BODY[]"},
      {"(BODY.PEEK[HEADER] BODY[TEXT])", "BODY[HEADER]|BODY[TEXT]"},
      {"(body.peek[header.fields (From \"X-TUID\" message-id)])", "BODY[HEADER.FIELDS (From X-TUID message-id)]"},
      {"BODY[HEADER.FIELDS.NOT (Received)]", "BODY[HEADER.FIELDS.NOT (Received)]"},
      {"BODY[HEADER.FIELDS (\"a b\")]", "BODY[HEADER.FIELDS (\"a b\")]"},
      {"(BODY.PEEK[]<0.1024> BODY[TEXT]<10.5>)", "BODY[]<0>|BODY[TEXT]<10>"},
      {" ( UID  FLAGS ) ", "UID|FLAGS"},
      // What this server does not build is refused whole.
      {"(UID ENVELOPE)", "refused"},
      {"BODYSTRUCTURE", "refused"},
      {"(BODY)", "refused"},
      {"ALL", "refused"},
      {"FULL", "refused"},
      {"BODY[1]", "refused"},
      {"BODY.PEEK[1.MIME]", "refused"},
      // Bad syntax.
      {"BODY[]<0>", "refused"},
      {"BODY[]<0.0>", "refused"},
      {"BODY[HEADER.FIELDS ()]", "refused"},
      {"BODY[HEADER.FIELDS (From]", "refused"},
      {"BODY[TEXT", "refused"},
      {"(UID", "refused"},
      {"(UID) FLAGS", "refused"},
      {"()", "refused"},
      {"", "refused"},
      {"RFC822.SIZEX", "refused"},
      {"(UIDFLAGS)", "refused"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ItemsOf(c.items), c.want) << c.items;
  }
  std::vector<ImapFetchItem> items;
  EXPECT_EQ(ImapParseFetchItems(nullptr, &items), 0);
  ASSERT_EQ(ImapParseFetchItems("BODY.PEEK[]<7.100>", &items), 1);
  // The name shows only the start, so the count has to be checked on the item itself.
  EXPECT_EQ(items[0].start, 7u);
  EXPECT_EQ(items[0].count, 100u);
}

TEST(ImapStatus, ItemLists) {
  std::vector<int32_t> items;
  ASSERT_EQ(ImapParseStatusItems("(MESSAGES uidnext UIDVALIDITY RECENT UNSEEN)", &items), 1);
  // The order asked is kept, since the answer follows it. The parentheses are required, even
  // around a single item.
  EXPECT_EQ(items, (std::vector<int32_t>{IMAP_STATUS_MESSAGES, IMAP_STATUS_UIDNEXT, IMAP_STATUS_UIDVALIDITY,
                                         IMAP_STATUS_RECENT, IMAP_STATUS_UNSEEN}));
  for (const char *bad : {"", "()", "MESSAGES", "(MESSAGES", "(SIZE)", "(MESSAGES) x"}) {
    EXPECT_EQ(ImapParseStatusItems(bad, &items), 0) << bad;
  }
  EXPECT_EQ(ImapParseStatusItems(nullptr, &items), 0);
}

TEST(ImapPlain, AnswerAndIdentity) {
  struct Case {
    std::string decoded;
    int ok;
    const char *authz, *authc, *password;
  };
  // The lengths are given because a string built from a plain literal would stop at its first NUL.
  // The first case counts 1 + 3 + 1 + 2 = 7 bytes. Exactly two NULs and a non-empty middle name
  // are needed; an empty password still passes the split.
  const Case cases[] = {
      {std::string("\0ann\0pw", 7), 1, "", "ann", "pw"},
      {std::string("ann\0ann\0pass word ", 18), 1, "ann", "ann", "pass word "},
      {std::string("\0ann\0", 5), 1, "", "ann", ""},
      {std::string("ann\0pw", 6), 0, "", "", ""},
      {std::string("\0\0pw", 4), 0, "", "", ""},
      {std::string("a\0b\0c\0d", 7), 0, "", "", ""},
  };
  for (const Case &c : cases) {
    std::string z, a, p;
    ASSERT_EQ(ImapSplitPlain(c.decoded, &z, &a, &p), c.ok) << c.decoded.size();
    if (c.ok) {
      EXPECT_EQ(z, c.authz);
      EXPECT_EQ(a, c.authc);
      EXPECT_EQ(p, c.password);
    }
  }
  EXPECT_TRUE(ImapPlainIdentityAllowed("", "ann"));
  EXPECT_TRUE(ImapPlainIdentityAllowed("ANN", "ann"));
  EXPECT_TRUE(ImapPlainIdentityAllowed("Ann@A.test", "ann@a.test"));
  EXPECT_FALSE(ImapPlainIdentityAllowed("bob", "ann"));
  EXPECT_FALSE(ImapPlainIdentityAllowed("ann@a.test", "ann"));
}

int64_t HeaderEndOf(const std::string &mail, size_t piece) {
  ImapHeaderScan scan;
  // piece must be above zero, or at would never advance. The last piece is cut to what remains, so
  // Feed does not read past the mail.
  for (size_t at = 0; at < mail.size(); at += piece) {
    scan.Feed(mail.data() + at, std::min(piece, mail.size() - at));
  }
  return scan.end;
}

TEST(ImapHeaders, EndOfHeaderFedWholeAndByteByByte) {
  struct Case {
    std::string mail;
    int64_t end;
  };
  // The end is the offset just after the empty line: 6 + 6 + 2 = 14 in the first case, and 5 + 5 +
  // 1 = 11 with bare LF. The second empty line, in the body, must not move it. Without an empty
  // line it stays -1.
  const Case cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", 14},
      {"A: 1\nB: 2\n\nbody", 11},
      {"\r\nbody", 2},
      {"A: 1\r\n \r\n\r\nx", 11},  // a line of a blank is no empty line
      {"A: 1\r\nno end", -1},
  };
  for (const Case &c : cases) {
    // One byte more than the mail's size makes a single Feed. One byte at a time splits every CRLF
    // between calls, so the scan has to carry its state over.
    EXPECT_EQ(HeaderEndOf(c.mail, c.mail.size() + 1), c.end) << c.mail;
    EXPECT_EQ(HeaderEndOf(c.mail, 1), c.end) << c.mail;
  }
}

TEST(ImapHeaders, FieldLinesWithContinuations) {
  const std::string header =
      "Received: from x\r\n\tby y\r\n"
      "From: Kim <kim@a.test>\r\n"
      "Subject: long\r\n subject\r\n"
      "X-To: not this\r\n"
      "TO: b@a.test\n"
      "Date-X: 1\r\n"
      "Message-ID : <1@a.test>\r\n"
      "\r\n"
      "Cc: in the body\r\n";
  // X-To and Date-X only contain an asked name and must not match, while the blank before the
  // colon of Message-ID is tolerated. The bare LF after TO comes out as CRLF. Cc is asked for but
  // lies beyond the empty line, so it is not found.
  const std::vector<std::string> names = {"from", "Subject", "to", "message-id", "cc", "date"};
  // The fields asked, in the header's order, whole names only; the body is not header.
  EXPECT_EQ(ImapHeaderFieldLines(header.data(), header.size(), names, false),
            "From: Kim <kim@a.test>\r\n"
            "Subject: long\r\n subject\r\n"
            "TO: b@a.test\r\n"
            "Message-ID : <1@a.test>\r\n"
            "\r\n");
  // Every other field.
  EXPECT_EQ(ImapHeaderFieldLines(header.data(), header.size(), names, true),
            "Received: from x\r\n\tby y\r\n"
            "X-To: not this\r\n"
            "Date-X: 1\r\n"
            "\r\n");
  // The closing empty line is added even when the header is empty or no field matches, so the
  // result is never an empty string.
  EXPECT_EQ(ImapHeaderFieldLines("", 0, names, false), "\r\n");
  EXPECT_EQ(ImapHeaderFieldLines(header.data(), header.size(), {"x-none"}, false), "\r\n");
}

}  // namespace
