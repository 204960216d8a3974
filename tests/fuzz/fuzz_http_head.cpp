// Fuzz target of the web engine's request head reader, its path routing and the %XX decoder:
// the input is fed as the bytes of a connection, then routed; a second pass decodes a copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "http_request.h"
#include "httpserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const auto head = std::make_unique<HttpHead>();
  static const auto cookies = std::make_unique<CookieData>();
  cookies->max = 0;
  // Several heads on one connection, as keep-alive reads them.
  size_t at = 0;
  for (int request = 0; request < 4 && at < size; ++request) {
    HttpHeadInit(head.get(), cookies.get());
    while (at < size && !HttpHeadFeed(head.get(), static_cast<char>(data[at]))) {
      ++at;
    }
    ++at;
    char auth[HTTP_AUTH_MAX + 1];
    int32_t method_get = 0;
    (void)HttpRouteRequest(head.get(), (data[0] & 1) ? "kelv" : "webmailprogram", auth, &method_get);
    if (std::strlen(auth) > HTTP_AUTH_MAX) {
      __builtin_trap();
    }
  }
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const size_t before = std::strlen(text.data());
  if (std::strlen(delhex(text.data())) > before) {
    __builtin_trap();
  }
  return 0;
}
