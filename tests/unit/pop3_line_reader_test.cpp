// The collection's line reader: lines come back with their line feed, an over-long line in pieces
// of 4,096 bytes, and a lone "." is the end of a message only as a whole line, never as the rest
// of an over-long one; a silent or closed connection gives -1.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pop3_line_reader.h"

namespace {

struct Piece {
  std::string text;
  int end;
};

std::vector<Piece> ReadAll(const std::string &bytes, long *last) {
  int sv[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(sv[0], bytes.data(), bytes.size()));
  close(sv[0]);
  POPSTRUCT p;
  p.sock = sv[1];
  p.sleeptime = 1;
  std::vector<Piece> out;
  long len;
  while ((len = ReadPop3Line(&p)) >= 0) {
    out.push_back({std::string(p.s, static_cast<size_t>(len)), IsPop3EndLine(&p, len)});
  }
  *last = len;
  close(sv[1]);
  return out;
}

TEST(Pop3LineReader, LinesPiecesAndTheEndLine) {
  const std::string longline = std::string(4096, 'x') + ".\r\n";
  long last = 0;
  const std::vector<Piece> got = ReadAll("+OK ready\r\n" + longline + "..stuffed\r\n.\r\ntail", &last);
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ("+OK ready\r\n", got[0].text);
  EXPECT_EQ(std::string(4096, 'x'), got[1].text);
  EXPECT_EQ(".\r\n", got[2].text);
  EXPECT_EQ(0, got[2].end);  // the rest of an over-long line
  EXPECT_EQ("..stuffed\r\n", got[3].text);
  EXPECT_EQ(0, got[3].end);
  EXPECT_EQ(1, got[4].end);
  EXPECT_EQ(-1, last);  // "tail" never ended: the closed connection ends the reading
}

TEST(Pop3LineReader, SilenceTimesOut) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  ASSERT_EQ(3, write(sv[0], "+OK", 3));
  POPSTRUCT p;
  p.sock = sv[1];
  p.sleeptime = 1;
  EXPECT_EQ(-1, ReadPop3Line(&p));
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
