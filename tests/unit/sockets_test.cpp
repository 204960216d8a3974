/*
 * Checks the line cutter, the address and UDP port helpers, the CGI object's buffered input and
 * output, and the folder search. The line tests drive a caller-owned buffer with a read and a
 * write position. The CGI tests put one end of a socket pair into the object and act as the
 * browser on the other end. Output has to be flushed before it is drained, because Drain sees just
 * what has reached the socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cgi.h"
#include "sockets.h"

namespace {
// Puts bytes into a fresh line buffer and cuts one line.
struct Cut {
  int result;
  std::string line;
  int32_t rp, wp;
};
// The bytes are copied without a terminator, so the write position alone marks their end; they
// must not exceed LINEBUF_SIZE. The buffer is read back as a C string for result 1 alone, when a
// line has been cut and terminated.
Cut CutLine(const std::string &bytes) {
  static char buf[LINEBUF_SIZE];
  std::memcpy(buf, bytes.data(), bytes.size());
  int32_t rp = 0;
  int32_t wp = static_cast<int32_t>(bytes.size());
  const int r = ReadLineFromBuff(buf, &rp, &wp);
  return {r, r == 1 ? std::string(buf) : std::string(), rp, wp};
}
}  // namespace

TEST(LineBuffer, CutsLines) {
  const struct {
    std::string in;
    int result;
    std::string line;
  } cases[] = {
      {"HELO a\r\nMAIL", 1, "HELO a"},
      {"X\r\r\n", 1, "X\r"},
      {"bare\nrest", 1, "bare"},
      {"\n", 0, ""},
      {"\nx", 1, ""},
      {std::string(1023, 'a'), 0, ""},
      {std::string(1024, 'a'), -1, ""},
  };
  // Result 1 is a line, 0 means more bytes are needed and -1 is an error. One CR before the LF
  // goes with it, so X CR CR LF leaves X CR. Without a line end, 1023 bytes still wait for more
  // and 1024 are refused.
  for (const auto &c : cases) {
    const Cut got = CutLine(c.in);
    EXPECT_EQ(got.result, c.result) << c.in.substr(0, 20);
    EXPECT_EQ(got.line, c.line) << c.in.substr(0, 20);
  }
  EXPECT_EQ(ReadLineFromBuff(nullptr, nullptr, nullptr), -1);
}

TEST(LineBuffer, RestMovesToTheFrontOnTheNextCall) {
  char buf[LINEBUF_SIZE];
  std::memcpy(buf, "HELO a\r\nMAIL", 12);
  int32_t rp = 0, wp = 12;
  ASSERT_EQ(ReadLineFromBuff(buf, &rp, &wp), 1);
  // The read position stands past HELO a and its CR LF, 6 + 2 = 8, which leaves 12 - 8 = 4 bytes
  // for the next call to move.
  EXPECT_EQ(rp, 8);
  EXPECT_EQ(ReadLineFromBuff(buf, &rp, &wp), 0);
  EXPECT_EQ(rp, 0);
  EXPECT_EQ(wp, 4);
  EXPECT_EQ(0, std::memcmp(buf, "MAIL", 4));
}

TEST(Sockets, DottedAddresses) {
  char a[] = "[10.1.2.3]";
  const uint32_t v = _inet_addr_(a);
  char text[16];
  IpToDomain(text, sizeof text, v);
  EXPECT_STREQ(text, "10.1.2.3");
  char b[] = "10.1.2.3x";
  EXPECT_EQ(_inet_addr_(b), kNoAddress);
  char c[] = "";
  EXPECT_EQ(_inet_addr_(c), kNoAddress);
  EXPECT_EQ(GetIPbyDomain("127.0.0.1"), _inet_addr_(const_cast<char *>(std::string("127.0.0.1").data())));
}

TEST(Sockets, UdpControlPortIsExclusive) {
  int32_t a = -1, b = -1;
  ASSERT_EQ(UDPSOCK_MakeServer(&a, 0, 0, 0), 1);  // the system picks a free port
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(a, reinterpret_cast<struct sockaddr *>(&sa), &len), 0);
  // Port 0 let the system choose, so the real number has to be asked back before a second bind to
  // it can be tried.
  const int port = ntohs(sa.sin_port);
  EXPECT_EQ(UDPSOCK_MakeServer(&b, port, 0, 0), 0) << "a second process must not share a control port";
  EXPECT_EQ(b, -1);
  SOCK_Disconnect(&a);
  EXPECT_EQ(a, -1);
}

namespace {
// Collects what arrives until a wait passes with nothing to read or the read reports end or error,
// so an open socket does not block the test.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  while (SOCK_WaitReadable(fd, 50)) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
}  // namespace

TEST(CgiOutput, LineEndsAndScriptWrapping) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto cgi = std::make_unique<CGI>();
  cgi->sock = sv[0];
  cgi->sock_putstring("a\nb");
  cgi->sock_putstring("|a\r\nb");
  cgi->sock_flush();
  // A lone LF becomes CR LF, while an existing CR LF is not given a second CR.
  EXPECT_EQ(Drain(sv[1]), "a\r\nb|a\r\nb");

  int mark = 0;
  cgi->gtsp = reinterpret_cast<const char *>(&mark);
  cgi->sock_printf("x\"</script>\n%d", 7);
  cgi->gtsp = nullptr;
  cgi->sock_writeflush();
  // With gtsp set, text is written as the inside of a script string: the quote is escaped, the
  // closing tag is split in two, and the newline ends one writeln and starts the next.
  EXPECT_EQ(Drain(sv[1]), "x\\\"<\"+\"/script>\");\r\n    writeln (\"7");
  cgi->gtsp = reinterpret_cast<const char *>(&mark);
  cgi->sock_putstring("a\\\"b\\");
  cgi->gtsp = nullptr;
  cgi->sock_writeflush();
  EXPECT_EQ(Drain(sv[1]), "a\\\\\\\"b\\\\") << "backslash and quote both escaped";

  cgi->musthead = 1;
  std::string big(2500, 'q');
  cgi->sock_putstring(big.c_str());
  cgi->sock_writeflush();
  EXPECT_EQ(Drain(sv[1]), "Pragma: no-cache\r\nContent-type: text/html\r\n\r\n" + big) << "head once, before the body";
  close(sv[0]);
  close(sv[1]);
}

TEST(CgiInput, GetStrRefillsAndStopsAtTheEnd) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto cgi = std::make_unique<CGI>();
  cgi->sock = sv[0];
  ASSERT_EQ(write(sv[1], "hello world", 11), 11);
  char buf[16] = {};
  EXPECT_EQ(cgi->sock_getstr(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  close(sv[1]);
  EXPECT_EQ(cgi->sock_getstr(buf, 10), 0) << "only 6 bytes remain, then the peer closed";
  close(sv[0]);
  cgi->http.HTTP_HOST = "h";
  cgi->http.USER_AGENT = "ua";
  EXPECT_STREQ(cgi->GetHttpEnv("http_host"), "h");
  EXPECT_EQ(cgi->GetHttpEnv("USER_AGENT"), nullptr);
}

TEST(FileSearch, WalksAFolderAndTellsFolders) {
  char tmpl[] = "/tmp/kelv_fs_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why tmpl is a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  ASSERT_EQ(mkdir((dir + "sub").c_str(), 0700), 0);
  FILE *f = std::fopen((dir + "file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  FILESEARCH fs;
  int folders = 0, files = 0;
  for (int ok = fs.FindFirst(dir.c_str()); ok; ok = fs.FindNext()) {
    const std::string name = fs.FindFileName();
    if (name == "." || name == "..") {
      continue;
    }
    (fs.FindFileType() ? folders : files)++;
  }
  fs.FindClose();
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(fs.FindFirst("/nonexistent-kelv/"), 0);
  std::remove((dir + "file").c_str());
  // rmdir takes only empty folders, so the contents go before the folder itself.
  rmdir((dir + "sub").c_str());
  rmdir(tmpl);
}
