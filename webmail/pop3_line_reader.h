// The line reader of the external POP3 collection: lines of the other server's answers, read
// from its connection into a 4,096-byte buffer with a wait of at most `sleeptime` seconds per read.
// A line longer than the buffer comes in pieces of 4,096 bytes; `linestart` tells whether the
// piece just returned began a line, so that a lone "." is recognised only as a whole line.
//
// Error contract: nothing is logged; -1 for a time-out, a read error or a closed connection.
#pragma once

#include <cstdint>

constexpr int32_t POP3_LINE_BUFFER = 4096;

struct POPSTRUCT {
  int32_t pop = 0;        // the account being read
  int32_t sock = -1;      // the connection
  int32_t sleeptime = 10; // seconds a read may wait
  char s[POP3_LINE_BUFFER + 1] = {};
  int32_t rp = 0;         // offset just past the piece last returned
  int32_t wp = 0;         // bytes held
  int32_t linestart = 1;  // the piece last returned began a line
  int32_t lineend = 1;    // the piece last returned ended its line
};

// The next line (or piece) into p->s from offset 0: its length including the line feed, the whole
// buffer without one, or -1.
long ReadPop3Line(POPSTRUCT *p);
// 1 when the piece last returned (len bytes in p->s) is a whole line that is exactly ".".
int IsPop3EndLine(const POPSTRUCT *p, long len);
// 1 when the piece begins "+OK" without regard to case.
int IsPop3Ok(const POPSTRUCT *p, long len);
