// TriesMade: the tries a queued mail has had, from its recipients' try digits.
#include <gtest/gtest.h>

#include <string>

#include "queue_try_state.h"

namespace {

// Builds a head with one recipient for each character of digits, so "*86" gives three. They share
// one address, as only the digits matter here.
QueueHead Head(int32_t layout, int32_t pass, const std::string &digits) {
  QueueHead h;
  h.layout = layout;
  h.pass = pass;
  for (char d : digits) {
    HeadRecipient r;
    r.trydigit = d;
    r.address = "r@x.test";
    h.recipients.push_back(r);
  }
  return h;
}

// A recipient starts at the digit 10 minus the try count and rises by one with each try. With 5
// tries the start is '5', so in "*86" the finished recipient is passed over and the highest digit
// left gives 8 - 5 = 3.
TEST(QueueTryState, TriesMadeFromTheMostTriedWaitingRecipient) {
  struct Case {
    const char *what;
    int32_t layout, pass;
    const char *digits;
    int32_t trycount, want;
  } cases[] = {
      {"untried, 5 tries", HEAD_RECIPIENT_FIRST, -1, "55", 5, 0},
      {"one try", HEAD_RECIPIENT_FIRST, -1, "6", 5, 1},
      {"the most tried waiting recipient counts", HEAD_RECIPIENT_FIRST, -1, "*86", 5, 3},
      {"a first pass under way: one tried, the rest not reached", HEAD_TRAILER_FIRST, 0, "5655", 5, 1},
      {"finished recipients only", HEAD_RECIPIENT_FIRST, -1, "**", 5, 0},
      {"a trailer-first head counts its recipients, not its pass digit", HEAD_TRAILER_FIRST, 5, "6", 5, 1},
      {"a trailer-first head with its pass raised", HEAD_TRAILER_FIRST, 6, "7*", 5, 2},
      {"a try count out of range is clamped to 10", HEAD_RECIPIENT_FIRST, -1, "3", 40, 3},
      {"and to 1", HEAD_RECIPIENT_FIRST, -1, "9", 0, 0},
  };
  // A mail queued again with one try left starts at '9': untried, whatever the setting says.
  EXPECT_EQ(TriesMade(Head(HEAD_TRAILER_FIRST, 9, "99"), '9'), 0);
  for (const Case &c : cases) {
    // Keeps the start digit within '0' to '9': a count of 40 becomes 10 and starts at '0', a count
    // of 0 becomes 1 and starts at '9'.
    const int32_t n = c.trycount < 1 ? 1 : (c.trycount > 10 ? 10 : c.trycount);
    EXPECT_EQ(TriesMade(Head(c.layout, c.pass, c.digits), static_cast<char>('0' + 10 - n)), c.want) << c.what;
  }
}

}  // namespace
