// Little-endian field access for the byte-exact records of include/: every record is read and
// written field by field through these, never as a memory image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline int32_t GetLe32(const uint8_t *p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

inline void PutLe32(uint8_t *p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Copies a text field of `width` bytes out of a record and terminates it within the width, so a
// field that arrives without its NUL keeps width-1 characters.
inline void GetTextField(char *dst, const uint8_t *src, size_t width) {
  std::memcpy(dst, src, width);
  dst[width - 1] = '\0';
}

// Writes a text field: the text up to its NUL (at most width-1 bytes), then zero bytes.
inline void PutTextField(uint8_t *dst, const char *src, size_t width) {
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < width && src[n] != '\0') {
      ++n;
    }
    std::memcpy(dst, src, n);
  }
  std::memset(dst + n, 0, width - n);
}
