// The DATA a queued body becomes on the wire.
#include "outbound_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The wire bytes of a stored body fed in pieces as the body reader gives them (through each LF,
// at most `most` bytes: the end line, three bytes, is never cut).
std::string Wire(const std::string &stored, size_t most) {
  OutboundData d;
  std::string out;
  size_t at = 0;
  while (at < stored.size()) {
    size_t end = stored.find('\n', at);
    end = end == std::string::npos ? stored.size() : end + 1;
    if (end - at > most) {
      end = at + most;
    }
    d.Feed(stored.substr(at, end - at), &out);
    at = end;
  }
  d.Finish(&out);
  return out;
}

// What a receiver that ends the data at the first line "." (lines ending in CR LF) takes as the
// mail, or "<no end>" when the data never ends.
std::string Received(const std::string &wire) {
  size_t at = 0;
  std::string mail;
  while (at < wire.size()) {
    const size_t crlf = wire.find("\r\n", at);
    if (crlf == std::string::npos) {
      break;
    }
    const std::string line = wire.substr(at, crlf - at);
    at = crlf + 2;
    if (line == ".") {
      return at == wire.size() ? mail : "<early end>";
    }
    mail += (line.size() > 0 && line[0] == '.' ? line.substr(1) : line) + "\r\n";
  }
  return "<no end>";
}

TEST(OutboundData, EveryBodyLeavesAsOneCompleteData) {
  const struct {
    const char *stored;
    const char *wire;
  } cases[] = {
      // Received over SMTP: the stored end line ends the data once.
      {"A: 1\r\n\r\nbody\r\n.\r\n", "A: 1\r\n\r\nbody\r\n.\r\n"},
      // Stored without the end line (an older collected mail): it is added.
      {"A: 1\r\n\r\nbody\r\n", "A: 1\r\n\r\nbody\r\n.\r\n"},
      {"A: 1\r\n\r\nbody", "A: 1\r\n\r\nbody\r\n.\r\n"},
      {"", ".\r\n"},
      // Stuffed lines stay as stored.
      {"..dot\r\n.\r\n", "..dot\r\n.\r\n"},
      // A bare CR before a dot line: the line it makes is stuffed.
      {"abc\r.\r\nmore\r\n.\r\n", "abc\r\n..\r\nmore\r\n.\r\n"},
      {"abc\r.x\rz\r\n", "abc\r\n..x\r\nz\r\n.\r\n"},
      // Bare LFs become CR LF; the stored form stuffed the lines after them.
      {"a\nb\n..c\n", "a\r\nb\r\n..c\r\n.\r\n"},
      {"last\r", "last\r\n.\r\n"},
      // A "." line before the end is data, never the end.
      {"a\r\n.\r\nMAIL FROM:<x@y>\r\n", "a\r\n..\r\nMAIL FROM:<x@y>\r\n.\r\n"},
      {"a\r\n.\r\n.\r\n", "a\r\n..\r\n.\r\n"},
  };
  for (const auto &c : cases) {
    for (const size_t most : {static_cast<size_t>(1023), static_cast<size_t>(3)}) {
      const std::string wire = Wire(c.stored, most);
      if (most == 1023) {
        EXPECT_EQ(wire, c.wire) << c.stored;
      }
      EXPECT_NE(Received(wire), "<early end>") << c.stored << " pieces of " << most;
      EXPECT_NE(Received(wire), "<no end>") << c.stored << " pieces of " << most;
      // No bare CR or LF reaches the wire.
      for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\r') {
          EXPECT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n') << c.stored;
        } else if (wire[i] == '\n') {
          EXPECT_TRUE(i > 0 && wire[i - 1] == '\r') << c.stored;
        }
      }
    }
  }
}

}  // namespace
