// Fuzz target of the MIME parser: any input, fed whole and in chunks of a size taken from the
// input, must parse without fault and give the same result both ways.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "email_parse.h"

namespace {

EMAILPARSE *whole = new EMAILPARSE;
EMAILPARSE *pieces = new EMAILPARSE;

void Run(EMAILPARSE *ep, const uint8_t *data, size_t size, size_t chunk, std::vector<uint8_t> *image) {
  ep->Start(1, 0, 0);
  int32_t virus = 0;
  size_t at = 0;
  while (at < size) {
    const size_t n = chunk < size - at ? chunk : size - at;
    ep->Parse(reinterpret_cast<const char *>(data) + at, static_cast<int32_t>(n), &virus);
    at += n;
  }
  const EMAILPARSESTRUCT *eps = ep->End(-1, nullptr, 0);
  image->resize(EMAILPARSESTRUCT_SIZE);
  PutEmailParseStruct(image->data(), *eps);
  for (int32_t i = 0; i < eps->recvnum; ++i) {
    image->insert(image->end(), ep->receivers[i].recvmail, ep->receivers[i].recvmail + 64);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t chunk = 1 + data[0] % 64;
  // Half the inputs get a multipart head with a short boundary, so that random bodies reach the
  // part and boundary code.
  std::vector<uint8_t> input;
  if (data[0] & 0x80) {
    static const char head[] = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
    input.assign(head, head + sizeof head - 1);
  }
  input.insert(input.end(), data + 1, data + size);
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  Run(whole, input.data(), input.size(), input.size() + 1, &a);
  Run(pieces, input.data(), input.size(), chunk, &b);
  if (a != b) {
    std::abort();
  }
  return 0;
}
