// Fuzz target of the external POP3 collection's line reader on scripted server bytes: the bytes
// arrive through a socket as the other server would send them, and the reader must hand them all
// back in pieces of at most 4,096 bytes, each whole line ending in its line feed, recognise a lone
// "." only as a whole line, and end with -1 when the connection closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pop3_line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) {
    size = 65536;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    return 0;
  }
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(sv[0], data + sent, size - sent);
    if (n <= 0) {
      break;
    }
    sent += static_cast<size_t>(n);
  }
  close(sv[0]);
  POPSTRUCT p;
  p.sock = sv[1];
  p.sleeptime = 1;
  std::string back;
  int atstart = 1;
  for (;;) {
    const long len = ReadPop3Line(&p);
    if (len < 0) {
      break;
    }
    if (len == 0 || len > POP3_LINE_BUFFER || p.linestart != atstart) {
      std::abort();
    }
    const int ended = p.s[len - 1] == '\n';
    if (ended != p.lineend || (!ended && len != POP3_LINE_BUFFER)) {
      std::abort();
    }
    const std::string piece(p.s, static_cast<size_t>(len));
    const bool lonedot = atstart && ended && (piece == ".\n" || piece == ".\r\n" || piece == ".\r\r\n");
    if (IsPop3EndLine(&p, len) != (lonedot || (atstart && ended && piece.find_first_not_of("\r\n", 1) ==
                                                                       std::string::npos && piece[0] == '.'))) {
      std::abort();
    }
    back += piece;
    atstart = ended;
  }
  close(sv[1]);
  // Every byte before the last line feed came back, in order.
  const size_t lastlf = sent == 0 ? std::string::npos : std::string(reinterpret_cast<const char *>(data), sent).rfind('\n');
  const size_t whole = lastlf == std::string::npos ? 0 : lastlf + 1;
  if (back.size() < whole || (whole > 0 && std::memcmp(back.data(), data, whole) != 0)) {
    std::abort();
  }
  return 0;
}
