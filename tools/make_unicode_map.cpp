// make_unicode_map OUT: writes the EUC-KR conversion table ./data/unicode.map from the C library's
// own EUC-KR converter: 65,536 little-endian 16-bit entries indexed by UCS-2 code point, each the
// EUC-KR form of that code point (lead byte low, trail byte high; ASCII as itself; 0 for none).
// Run at build time; exits non-zero when the converter is missing or the file cannot be written.
#include <iconv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The code point that two EUC-KR bytes decode to, or 0xFFFFFFFF.
uint32_t DecodePair(iconv_t back, const unsigned char *pair) {
  char in[2] = {static_cast<char>(pair[0]), static_cast<char>(pair[1])};
  unsigned char out[8] = {};
  char *ip = in;
  char *op = reinterpret_cast<char *>(out);
  size_t inleft = sizeof in;
  size_t outleft = sizeof out;
  iconv(back, nullptr, nullptr, nullptr, nullptr);
  if (iconv(back, &ip, &inleft, &op, &outleft) == static_cast<size_t>(-1) || sizeof out - outleft != 4) {
    return 0xFFFFFFFF;
  }
  return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
}

// The EUC-KR bytes of one code point, or 0 when it has none. Only ASCII is kept as a single byte
// (a lone byte from 0x80 up would read as the lead of a Korean character), and only pairs that
// decode back to the same code point are kept, so that the table can be read in both directions.
uint16_t EucKrOf(iconv_t cd, iconv_t back, uint32_t u) {
  if (u < 0x80) {
    return static_cast<uint16_t>(u);
  }
  if (u >= 0xD800 && u <= 0xDFFF) {
    return 0;
  }
  char in[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), 0, 0};
  char out[8];
  char *ip = in;
  char *op = out;
  size_t inleft = sizeof in;
  size_t outleft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &inleft, &op, &outleft) == static_cast<size_t>(-1)) {
    return 0;
  }
  const size_t n = static_cast<size_t>(op - out);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(out);
  if (n != 2 || DecodePair(back, b) != u) {
    return 0;
  }
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  iconv_t cd = iconv_open("EUC-KR", "UTF-32LE");
  iconv_t back = iconv_open("UTF-32LE", "EUC-KR");
  if (cd == reinterpret_cast<iconv_t>(-1) || back == reinterpret_cast<iconv_t>(-1)) {
    std::perror("make_unicode_map: iconv_open EUC-KR");
    return 1;
  }
  std::vector<unsigned char> table(65536 * 2);
  size_t mapped = 0;
  for (uint32_t u = 0; u < 65536; ++u) {
    const uint16_t e = EucKrOf(cd, back, u);
    table[2 * u] = static_cast<unsigned char>(e & 0xFF);
    table[2 * u + 1] = static_cast<unsigned char>(e >> 8);
    mapped += e != 0;
  }
  iconv_close(cd);
  iconv_close(back);
  if (mapped < 8000) {
    std::fprintf(stderr, "make_unicode_map: the C library's EUC-KR table looks incomplete (%zu code points)\n", mapped);
    return 1;
  }
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    std::perror(tmp.c_str());
    return 1;
  }
  const bool ok = std::fwrite(table.data(), 1, table.size(), f) == table.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}
