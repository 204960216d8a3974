// Where the external POP3 collection may connect.
#include "pop3_target.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(Pop3Target, PortsAndAddresses) {
  struct Case {
    const char *address;
    int32_t port;
    const char *ports;
    int allow_private;
    int want;
  } cases[] = {
      {"203.0.113.7", 110, "110", 0, 1},
      {"203.0.113.7", 25, "110", 0, 0},
      {"203.0.113.7", 22, "110;995", 0, 0},
      {"203.0.113.7", 995, "110;995", 0, 1},
      {"203.0.113.7", 2000, "110, 1024-65535", 0, 1},
      {"203.0.113.7", 1023, "1024-65535", 0, 0},
      {"203.0.113.7", 110, "", 0, 0},
      {"203.0.113.7", 110, "x110;-", 0, 0},
      {"127.0.0.1", 110, "110", 0, 0},
      {"127.20.0.5", 110, "110", 0, 0},
      {"10.1.2.3", 110, "110", 0, 0},
      {"172.16.0.1", 110, "110", 0, 0},
      {"172.32.0.1", 110, "110", 0, 1},
      {"192.168.1.1", 110, "110", 0, 0},
      {"169.254.1.1", 110, "110", 0, 0},
      {"100.64.0.1", 110, "110", 0, 0},
      {"0.0.0.0", 110, "110", 0, 0},
      {"224.0.0.1", 110, "110", 0, 0},
      {"255.255.255.255", 110, "110", 0, 0},
      {"127.0.0.1", 110, "110", 1, 1},
      {"127.0.0.1", 22, "110", 1, 0},
  };
  for (const Case &c : cases) {
    // inet_addr yields network byte order, so the function has to take the address in that form.
    EXPECT_EQ(Pop3TargetAllowed(inet_addr(c.address), c.port, c.ports, c.allow_private), c.want)
        << c.address << ":" << c.port << " " << c.ports << " " << c.allow_private;
  }
}

}  // namespace
