// Fuzz target: the splitting of sender texts and the address, token and escaping helpers that
// read header values from the network.
#include <cstdint>
#include <cstring>
#include <vector>

#include "text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char name[kSenderNameSize];
  char address[kSenderAddressSize];
  AnalyzeSender(text.data(), name, address);

  std::vector<char> work(text);
  (void)GetEmail(work.data());
  work = text;
  (void)CatchString(work.data());
  work = text;
  for (char *p = work.data(); p != nullptr;) {
    p = NextToken(p);
  }
  work = text;
  for (char *p = work.data(); p != nullptr;) {
    p = NextTokenForReceivers(p);
  }
  char out[97];
  for (int mode = -1; mode <= 2; ++mode) {
    convsafe(text.data(), mode, out, sizeof out);
  }
  char shortened[21];
  MakeShortString(text.data(), 20, shortened);
  char fname[64];
  safefilename(text.data(), fname);
  return 0;
}
