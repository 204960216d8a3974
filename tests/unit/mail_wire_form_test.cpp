// The mail as its sender wrote it, from the stored transmission form.
#include "mail_wire_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int64_t End(const std::string &stored) {
  const size_t t = stored.size() < 5 ? stored.size() : 5;
  return StoredMailEnd(static_cast<int64_t>(stored.size()), stored.data() + stored.size() - t, t);
}

int64_t Pop3Size(const std::string &stored) {
  const size_t t = stored.size() < 5 ? stored.size() : 5;
  return Pop3MailSize(static_cast<int64_t>(stored.size()), stored.data() + stored.size() - t, t);
}

// The stored body unstuffed up to its mail end, fed `step` bytes at a time.
std::string Mail(const std::string &stored, size_t step) {
  const std::string part = stored.substr(0, static_cast<size_t>(End(stored)));
  DotUnstuffer u;
  std::string out;
  for (size_t at = 0; at < part.size(); at += step) {
    const std::string piece = part.substr(at, step);
    std::string text(piece.size(), '\0');
    text.resize(u.Feed(piece.data(), piece.size(), &text[0]));
    out += text;
  }
  return out;
}

// The stuffed dots among the bytes RETR sends, counted `step` bytes at a time.
int64_t Stuffing(const std::string &stored, size_t step) {
  const std::string part = stored.substr(0, static_cast<size_t>(End(stored)));
  DotUnstuffer u;
  int64_t dots = 0;
  for (size_t at = 0; at < part.size(); at += step) {
    const std::string piece = part.substr(at, step);
    dots += static_cast<int64_t>(u.Stuffing(piece.data(), piece.size()));
  }
  return dots;
}

TEST(MailWireForm, StoredBodiesGiveTheMailAsSent) {
  const struct {
    const char *stored;
    const char *sent;
    int64_t pop3;  // what RETR sends before ".\r\n"
    int64_t size;  // what the client counts once it has undone the stuffing
  } cases[] = {
      {"A: 1\r\n\r\nline two\r\n.\r\n", "A: 1\r\n\r\nline two\r\n", 18, 18},
      {"A: 1\r\n\r\n..x\r\n...\r\n..\r\n.\r\n", "A: 1\r\n\r\n.x\r\n..\r\n.\r\n", 22, 19},
      {"..lead\r\nmid.dle\r\n.\r\n", ".lead\r\nmid.dle\r\n", 17, 16},
      // Without the end-of-data line the whole body is the mail; an open last line is closed.
      {"A: 1\r\n\r\nend\r\n", "A: 1\r\n\r\nend\r\n", 13, 13},
      {"A: 1\r\n\r\nend", "A: 1\r\n\r\nend", 13, 13},
      // A "." line that is not the last one is data (a stuffed lone dot).
      {"A: 1\r\n\r\n..\r\nz\r\n.\r\n", "A: 1\r\n\r\n.\r\nz\r\n", 15, 14},
  };
  for (const auto &c : cases) {
    for (size_t step : {static_cast<size_t>(1), static_cast<size_t>(2), static_cast<size_t>(4096)}) {
      EXPECT_EQ(Mail(c.stored, step), c.sent) << c.stored << " step " << step;
      EXPECT_EQ(Pop3Size(c.stored) - Stuffing(c.stored, step), c.size) << c.stored << " step " << step;
    }
    EXPECT_EQ(Pop3Size(c.stored), c.pop3) << c.stored;
  }
}

// Every writer closes a body with one end-of-data line, whatever its last bytes.
TEST(MailWireForm, EveryBodyGetsOneEndOfDataLine) {
  const struct {
    const char *body;
    const char *append;
  } cases[] = {
      {"A: 1\r\n\r\nx\r\n.\r\n", ""}, {".\r\n", ""},          {"A: 1\r\n\r\nx\r\n", ".\r\n"},
      {"", ".\r\n"},                    {"A: 1\r\n\r\nx", "\r\n.\r\n"}, {"A: 1\n\nx\n", "\r\n.\r\n"},
      {"x\r\n..\r\n", ".\r\n"},        {"\n.\r\n", ".\r\n"},
  };
  for (const auto &c : cases) {
    const std::string body = c.body;
    const size_t t = body.size() < 5 ? body.size() : 5;
    const char *append = StoredEndToAppend(static_cast<int64_t>(body.size()), body.data() + body.size() - t, t);
    EXPECT_STREQ(append, c.append) << body;
    const std::string whole = body + append;
    EXPECT_TRUE(whole == ".\r\n" || whole.compare(whole.size() - 5, 5, "\r\n.\r\n") == 0) << body;
  }
}

}  // namespace
