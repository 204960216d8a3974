// The engine table: registration per service, the minimal engine for the rest.
#include "engines.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "defs.h"

namespace {

int g_ran = 0;
void CountingEngine() { ++g_ran; }

TEST(Engines, RegistrationAndMinimalEngine) {
  EXPECT_EQ(EngineFor(SERVICE_IMAP), MinimalEngine);
  EXPECT_EQ(EngineFor(99), MinimalEngine);
  EXPECT_EQ(RegisterEngine(99, CountingEngine), 0);
  EXPECT_EQ(RegisterEngine(SERVICE_POP3, nullptr), 0);
  ASSERT_EQ(RegisterEngine(SERVICE_POP3, CountingEngine), 1);
  EngineFor(SERVICE_POP3)();
  EXPECT_EQ(g_ran, 1);
  EXPECT_EQ(EngineFor(SERVICE_SMTP), MinimalEngine);
  ASSERT_EQ(RegisterEngine(SERVICE_POP3, MinimalEngine), 1);

  // The minimal engine takes the socket over, reads until the peer closes and closes it.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "QUIT\r\n", 6), 6);
  shutdown(sv[1], SHUT_WR);
  client_sock = sv[0];
  MinimalEngine();
  EXPECT_EQ(client_sock, -1);
  char c;
  EXPECT_EQ(read(sv[1], &c, 1), 0) << "the engine closed its end";
  close(sv[1]);
}

}  // namespace
