// Feeds arbitrary bytes to the hosts.data loader and, split at the first NUL, to the list-line
// rules (domain patterns, address prefixes, block-list lines, spam patterns).
#include <cstdint>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "hostsession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HOSTSESSION *table = nullptr;
  int32_t num = 0;
  if (VaddrParse(data, size, "example.com", &table, &num, nullptr)) {
    for (int32_t i = 0; i < num; i++) {
      if (std::strlen(table[i].realemail) > 63 || VaddrFind(table, num, table[i].virtualemail) == nullptr) {
        __builtin_trap();
      }
    }
    const std::string image = VaddrImage(table, num);
    if (image.size() != 4 + static_cast<size_t>(num) * HOSTSESSION_SIZE) {
      __builtin_trap();
    }
  }
  VaddrFree(&table, &num);

  const std::string all(reinterpret_cast<const char *>(data), size);
  const size_t cut = all.find('\0');
  const std::string a = all.substr(0, cut);
  const std::string b = cut == std::string::npos ? "" : std::string(all.c_str() + cut + 1);
  (void)extdomaincompare(a.c_str(), b.c_str());
  (void)AddressPrefixMatches(a.c_str(), b.c_str(), 1);
  (void)BlockLineMatches(a.c_str(), b.c_str());
  (void)SpamPatternMatches(a.c_str(), b.c_str());
  (void)PathIsAllowed(a.c_str(), b.c_str());
  return 0;
}
