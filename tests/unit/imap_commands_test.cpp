#include "imap_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Split {
  std::string tag, command, rest;
  bool hasRest;
};

Split SplitOf(const std::string &text) {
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
  for (char *a = ImapNextArg(&rest); a != nullptr; a = ImapNextArg(&rest)) {
    got.push_back(a);
  }
  // An empty quoted reference is an argument, empty once cleaned; a quoted blank stays inside.
  EXPECT_EQ(got, (std::vector<std::string>{"", "*", "pass word"}));
  char *none = nullptr;
  EXPECT_EQ(ImapNextArg(&none), nullptr);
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
  const Case cases[] = {{0, 1, 0, 1}, {1, 1, 0, 0}, {3, 1, 0, 0}, {6, 1, 0, 0},
                        {2, 0, 1, 0}, {4, 0, 1, 0}, {5, 0, 1, 0}, {7, 0, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(ImapInFolder(c.readMail, IMAP_FOLDER_INBOX), c.inbox) << c.readMail;
    EXPECT_EQ(ImapInFolder(c.readMail, IMAP_FOLDER_OUTBOX), c.outbox) << c.readMail;
    EXPECT_EQ(ImapRecent(c.readMail, IMAP_FOLDER_INBOX), c.recent) << c.readMail;
    EXPECT_EQ(ImapRecent(c.readMail, IMAP_FOLDER_OUTBOX), 0) << c.readMail;
  }
}

TEST(ImapFetch, MessageSets) {
  struct Case {
    const char *set;
    int uid;
    int ok;
    int32_t first, last;
  };
  // star is 5 throughout.
  const Case cases[] = {
      {"1", 0, 1, 0, 0},       {"1:*", 0, 1, 0, 4},      {"2:3", 0, 1, 1, 2},     {"*", 0, 1, 4, 4},
      {"1,3:4", 0, 1, 0, 0},   {"2:3,7", 0, 1, 1, 2},    {"0", 0, 0, 0, 0},       {"3:2", 0, 0, 0, 0},
      {"-1:2", 0, 0, 0, 0},    {"abc", 0, 0, 0, 0},      {"", 0, 0, 0, 0},        {"0", 1, 1, 0, 0},
      {"100:*", 1, 0, 0, 0},   {"1:*", 1, 1, 1, 5},      {"3:3", 1, 1, 3, 3},     {"99999999999:*", 1, 0, 0, 0},
      {"1:99999999999", 1, 1, 1, 2147483647}, {"4294967297", 0, 1, 2147483646, 2147483646}, {"1x", 0, 0, 0, 0},
      {"abc", 1, 0, 0, 0},     {"1:+2", 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t a = -7, b = -7;
    EXPECT_EQ(ImapParseSet(c.set, 5, c.uid, &a, &b), c.ok) << c.set << " uid " << c.uid;
    if (c.ok) {
      EXPECT_EQ(a, c.first) << c.set;
      EXPECT_EQ(b, c.last) << c.set;
    }
  }
  int32_t a = 0, b = 0;
  EXPECT_EQ(ImapParseSet(nullptr, 5, 0, &a, &b), 0);
  // An empty folder: '*' is 0, so 1:* runs backwards and is refused.
  EXPECT_EQ(ImapParseSet("1:*", 0, 0, &a, &b), 0);
}

TEST(ImapFetch, ReplyByItems) {
  struct Case {
    const char *items;
    int32_t kind;
  };
  const Case cases[] = {
      {"(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM)])", IMAP_FETCH_HEADER_FIELDS},
      {"(FLAGS)", IMAP_FETCH_FLAGS},
      {"(flags)", IMAP_FETCH_FLAGS},  // items are read without regard to case
      {"(FLAGS BODY.PEEK[])", IMAP_FETCH_WHOLE},  // the mail itself wins over its flags
      {"(BODY.PEEK[])", IMAP_FETCH_WHOLE},
      {"BODY[]", IMAP_FETCH_WHOLE},
      {"(RFC822)", IMAP_FETCH_RFC822},
      {"(rfc822 flags)", IMAP_FETCH_RFC822},
      {"RFC822", IMAP_FETCH_RFC822},
      {"(RFC822.SIZE)", IMAP_FETCH_SUMMARY},
      {"(RFC822.HEADER)", IMAP_FETCH_SUMMARY},
      {"(UID RFC822.SIZE FLAGS)", IMAP_FETCH_FLAGS},
      {"(BODY[TEXT])", IMAP_FETCH_TEXT},
      {"(UID)", IMAP_FETCH_SUMMARY},
      {"", IMAP_FETCH_SUMMARY},
      {nullptr, IMAP_FETCH_SUMMARY},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ImapFetchReplyKind(c.items), c.kind) << (c.items ? c.items : "(null)");
  }
}

int64_t HeaderEndOf(const std::string &mail, size_t piece) {
  ImapHeaderScan scan;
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
  const Case cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", 14},
      {"A: 1\nB: 2\n\nbody", 11},
      {"\r\nbody", 2},
      {"A: 1\r\n \r\n\r\nx", 11},  // a line of a blank is no empty line
      {"A: 1\r\nno end", -1},
  };
  for (const Case &c : cases) {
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
      "Message-ID: <1@a.test>\r\n"
      "\r\n"
      "Cc: in the body\r\n";
  const std::string got =
      ImapHeaderFieldLines(header.data(), header.size(), kImapHeaderFields, kImapHeaderFieldCount);
  EXPECT_EQ(got,
            "From: Kim <kim@a.test>\r\n"
            "Subject: long\r\n subject\r\n"
            "TO: b@a.test\r\n"
            "Message-ID: <1@a.test>\r\n"
            "\r\n");
  EXPECT_EQ(ImapHeaderFieldLines("", 0, kImapHeaderFields, kImapHeaderFieldCount), "\r\n");
  // A field name must match whole: "Date-X" is not "Date".
  const std::string h2 = "Date-X: 1\r\nDate: 2\r\n";
  EXPECT_EQ(ImapHeaderFieldLines(h2.data(), h2.size(), kImapHeaderFields, kImapHeaderFieldCount),
            "Date: 2\r\n\r\n");
}

}  // namespace
