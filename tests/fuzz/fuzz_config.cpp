// Fuzz target: the configuration parser (tokens, store limits, key lookup, start-up rules).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CONFIGCLASS store;
  FILE *f = fmemopen(const_cast<uint8_t *>(size ? data : reinterpret_cast<const uint8_t *>("")), size ? size : 1, "r");
  if (f != nullptr) {
    store = CONFIGCLASS();
    store.LoadStream(f);
    std::fclose(f);
    ApplyStartupKeys(store);
    (void)store.GetStr("SMTPPORT", nullptr);
    (void)store.GetInt("", 0);
  }
  // gettoken over the raw input as one line.
  std::vector<char> line(data, data + size);
  line.push_back('\0');
  int32_t at = 0;
  for (int i = 0; i < 8 && line[static_cast<size_t>(at)] != '\0'; ++i) {
    (void)gettoken(line.data(), &at);
  }
  return 0;
}
