// The session object after construction, and the early end of a connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cgi.h"

namespace {

// Covers a session object's state straight after construction and its early shutdown. The second
// test installs one end of a socket pair as the client connection, so the other end shows what
// ExitProgramFirst sends and that it closes.
TEST(CgiSession, ConstructionValues) {
  auto cgi = std::make_unique<CGI>();
  EXPECT_EQ(cgi->board, -1);
  EXPECT_EQ(cgi->orgsendfileindex, -1);
  EXPECT_EQ(cgi->TITLE_FIRST, 1);
  EXPECT_EQ(cgi->dnsidx, 1);
  EXPECT_EQ(cgi->swp_bl, static_cast<int32_t>(sizeof cgi->swp_buff));
  EXPECT_EQ(cgi->swp_sp, cgi->swp_buff);
  EXPECT_EQ(cgi->srp_bl, 0);
  EXPECT_EQ(cgi->gtsp, nullptr);
  EXPECT_EQ(cgi->musthead, 0);
  EXPECT_EQ(cgi->cookie.max, 0);
  EXPECT_EQ(cgi->sd.maxtable, 0);
  EXPECT_EQ(cgi->mp.tempfn[0], '\0');
  // Index 999 rather than 0, so zeroing just the front of the array would fail here.
  EXPECT_EQ(cgi->ExtPopResult[999], 0);
  // The DNS servers' defaults are dotted addresses, converted without the resolver.
  EXPECT_EQ(cgi->ns1ip, inet_addr("8.8.8.8"));
  EXPECT_EQ(cgi->ns2ip, inet_addr("8.8.4.4"));
}

TEST(CgiSession, ExitProgramFirstDropsInputSendsOutputAndCloses) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto cgi = std::make_unique<CGI>();
  cgi->sock = sv[0];
  // These bytes stay unread on purpose: on Linux, closing a Unix socket with pending input makes
  // the peer's read fail with ECONNRESET instead of returning 0.
  ASSERT_EQ(write(sv[1], "unread request bytes", 20), 20);
  cgi->sock_putstring("bye");
  EXPECT_EQ(cgi->ExitProgramFirst(), 0);
  EXPECT_EQ(cgi->sock, -1);
  char buf[16] = {};
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "bye");
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 0);
  close(sv[1]);
}

}  // namespace
