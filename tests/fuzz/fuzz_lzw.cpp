// Fuzz target of the LZW codec: any byte string fed to the decoder must give -1 or a result that
// stays inside its buffer, and any byte string must survive a compress / expand round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) {
    size = 16384;
  }
  const int32_t len = static_cast<int32_t>(size);

  // As a stream: the room behind it is exact, so a write past it is a fault the sanitizer sees.
  std::vector<uint8_t> stream(data, data + size);
  stream.resize(size + 4096);
  const int32_t expanded = unzip(stream.data(), len, static_cast<int32_t>(stream.size()));
  if (expanded < -1 || expanded > 4096) {
    std::abort();
  }

  // As plain data: compress into a buffer of the documented worst case and expand again.
  std::vector<uint8_t> buf(data, data + size);
  buf.resize(3 * size + 16);
  const int32_t zipped = zip(buf.data(), len, static_cast<int32_t>(buf.size()));
  if (zipped <= 0) {
    std::abort();
  }
  std::vector<uint8_t> back(buf.begin() + len, buf.begin() + len + zipped);
  back.resize(static_cast<size_t>(zipped) + size);
  const int32_t restored = unzip(back.data(), zipped, static_cast<int32_t>(back.size()));
  if (restored != len || (size > 0 && std::memcmp(back.data() + zipped, data, size) != 0)) {
    std::abort();
  }
  return 0;
}
