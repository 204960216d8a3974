// The collection's target rule (see pop3_target.h).
#include "pop3_target.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

namespace {

// One item of the list ("110" or "1024-65535"): 1 when port is in it.
bool ItemHolds(const std::string &item, int32_t port) {
  // Without a dash both bounds are the same text, so "110" is tested as 110 to 110.
  const size_t dash = item.find('-');
  const std::string low = item.substr(0, dash);
  const std::string high = dash == std::string::npos ? low : item.substr(dash + 1);
  for (const std::string *s : {&low, &high}) {
    // An open range such as "1024-" is refused for its empty bound, and five digits at most keep
    // atoi within range.
    if (s->empty() || s->size() > 5 || s->find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
  }
  return std::atoi(low.c_str()) <= port && port <= std::atoi(high.c_str());
}

// A null or empty list holds no port, so every target is then refused.
bool PortListed(const char *ports, int32_t port) {
  const std::string list = ports != nullptr ? ports : "";
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(";, \t", at);
    // Two separators in a row give an empty item, which ItemHolds refuses: "110; 995" is read as
    // "110", "" and "995".
    const std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (ItemHolds(item, port)) {
      return true;
    }
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

int Pop3TargetAllowed(uint32_t address, int32_t port, const char *ports, int allow_private) {
  // The port list applies even when private networks are allowed.
  if (!PortListed(ports, port)) {
    return 0;
  }
  if (allow_private) {
    return 1;
  }
  // The table is written in host order, so the address is turned round before masking.
  const uint32_t a = ntohl(address);
  const struct {
    uint32_t net, mask;
  } kClosed[] = {{0x00000000, 0xff000000}, {0x0a000000, 0xff000000}, {0x64400000, 0xffc00000},
                 {0x7f000000, 0xff000000}, {0xa9fe0000, 0xffff0000}, {0xac100000, 0xfff00000},
                 {0xc0000000, 0xffffff00}, {0xc0a80000, 0xffff0000}, {0xc6120000, 0xfffe0000},
                 {0xe0000000, 0xe0000000}};
  for (const auto &c : kClosed) {
    // 0xac140105 masked with 0xfff00000 gives 0xac100000 and is refused; 0xac200001 gives
    // 0xac200000 and passes that row. The last row covers everything from 0xe0000000 up.
    if ((a & c.mask) == c.net) {
      return 0;
    }
  }
  return 1;
}
