// Fuzz target: texts the sender checks take from the network: SPF record texts (the terms read,
// the address comparison with every entry) and downloaded block-list bytes fed in pieces.
#include <cstdint>
#include <string>

#include "blocklist_download.h"
#include "smtp_outlaw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  SpfTerms terms;
  ParseSpfTerms(text, &terms);
  for (const auto &e : terms.ip4) {
    (void)SpfAddressMatches("192.0.2.1", e.ip.c_str(), e.format);
  }
  BlockListFilter filter;
  for (size_t p = 0; p < text.size(); p += 7) {
    if (!filter.Feed(text.data() + p, text.size() - p < 7 ? text.size() - p : 7)) {
      break;
    }
  }
  const std::string &entries = filter.Finish();
  for (size_t p = 0; p < entries.size();) {
    const size_t lf = entries.find('\n', p);
    if (lf == std::string::npos || !BlockListEntryValid(entries.data() + p, lf - p)) {
      __builtin_trap();  // only valid entries, each ended by a line end
    }
    p = lf + 1;
  }
  return 0;
}
