// Fuzz target: the receiver lines of a sent mail's head as the delivery-status page reads them
// (the line parser, the copy-number suffix) and the whole walk with its filters over any head.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "send_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string line = text.substr(0, text.find('\0'));
  ReceiverLine r;
  ParseReceiverLine(line.c_str(), &r);
  std::string address = r.address;
  (void)CutCopySuffix(&address);
  (void)SendCheckMarkOf(line.empty() ? 0 : line[0]);

  SendCheckEnv env;
  for (int form = SENDCHECK_PREPARE; form <= SENDCHECK_SINGLE; ++form) {
    SendCheckRequest req;
    req.category = size > 0 ? data[0] % 9 - 1 : -1;
    req.failclass = size > 1 ? data[1] % 9 - 1 : -1;
    req.page = size > 2 ? data[2] % 3 : 0;
    req.search = size > 3 && data[3] % 2 ? "@" : "";
    env.perpage = size > 4 ? data[4] % 5 + 1 : 100;
    env.relaytime = size > 5 && data[5] % 2;
    FILE *f = fmemopen(text.empty() ? const_cast<char *>("") : text.data(), text.size(), "rb");
    if (f == nullptr) {
      return 0;
    }
    SendCheckWalk w(static_cast<SendCheckForm>(form), req, env);
    std::string out;
    (void)w.Run(f, &out, [](std::string *piece) { piece->clear(); }, SendCheckHooks());
    std::fclose(f);
    out += w.Summary();
    if (w.MaxPage() < 1) {
      __builtin_trap();
    }
  }
  return 0;
}
