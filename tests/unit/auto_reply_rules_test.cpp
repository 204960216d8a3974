// The RFC 3834 rules of the auto-reply: the header table, the senders never answered, and once a
// day per sender and account.
#include "auto_reply_rules.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

TEST(AutoReplyRules, HeadersAndSendersThatGetNoReply) {
  const struct {
    const char *what;
    const char *headers;
    const char *sender;
    int allowed;
  } cases[] = {
      {"plain mail", "From: a@b.test\r\nSubject: hi\r\n", "a@b.test", 1},
      {"Auto-Submitted: no", "Auto-Submitted: no\r\n", "a@b.test", 1},
      {"Auto-Submitted: No (comment)", "Auto-Submitted: No (typed)\r\n", "a@b.test", 1},
      {"auto-replied", "Auto-Submitted: auto-replied\r\n", "a@b.test", 0},
      {"auto-generated, folded", "Subject: x\r\nauto-submitted:\r\n  auto-generated\r\n", "a@b.test", 0},
      {"Precedence: bulk", "Precedence: bulk\r\n", "a@b.test", 0},
      {"Precedence: JUNK", "Precedence: JUNK\r\n", "a@b.test", 0},
      {"Precedence: list", "Precedence: list\r\n", "a@b.test", 0},
      {"Precedence: first-class", "Precedence: first-class\r\n", "a@b.test", 1},
      {"List-Id", "List-Id: <news.b.test>\r\n", "a@b.test", 0},
      {"null sender", "", "", 0},
      {"null sender in brackets", "", "<>", 0},
      {"MAILER-DAEMON", "", "MAILER-DAEMON@b.test", 0},
      {"postmaster of any domain", "", "Postmaster@elsewhere.test", 0},
      {"a postmaster look-alike", "", "postmasters@b.test", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AutoReplyAllowed(c.headers, c.sender), c.allowed) << c.what;
  }
}

TEST(AutoReplyRules, OncePerSenderPerAccountPerDay) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("data/userd/ann/");
  ScratchDir::Folders("data/userd/bob/");
  // An exact multiple of 86400, so offsets 10 and 80000 fall in one UTC day and 86400 is the first
  // second of the next.
  const int64_t day = 20000LL * 86400;
  EXPECT_EQ(AutoReplyDue("ann", "x@b.test", day + 10), 1);
  // Refused because the call above already claimed the day for this sender. The changed case shows
  // that addresses are compared without regard to case.
  EXPECT_EQ(AutoReplyDue("ann", "X@B.test", day + 80000), 0) << "the same sender the same day";
  EXPECT_EQ(AutoReplyDue("ann", "y@b.test", day + 80000), 1) << "another sender";
  EXPECT_EQ(AutoReplyDue("bob", "x@b.test", day + 80000), 1) << "another account";
  // Only 86390 seconds after the first reply, so the limit follows the calendar day and is not a
  // rolling 24 hours.
  EXPECT_EQ(AutoReplyDue("ann", "x@b.test", day + 86400), 1) << "the next day";
  // Neither this pair nor the next was answered before, so both zeros come from the arguments: a
  // blank inside the sender, and a path step in the account name.
  EXPECT_EQ(AutoReplyDue("ann", "x y@b.test", day), 0);
  EXPECT_EQ(AutoReplyDue("../ann", "x@b.test", day), 0);
}

}  // namespace
