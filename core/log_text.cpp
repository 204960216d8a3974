// Escaping of control bytes in log text (see log_text.h).
#include "log_text.h"

#include <cstring>

// Copies the text byte by byte; null gives an empty string. The closing newline is set aside and
// put back raw, so only newlines inside the text turn into escapes.
std::string EscapeLogText(const char *text) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  size_t len = std::strlen(text);
  const bool closed = len > 0 && text[len - 1] == '\n';
  if (closed) {
    len--;
  }
  out.reserve(len + 1);
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < len; i++) {
    // Were char signed, bytes from 0x80 up would compare below 0x20 and be escaped.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  if (closed) {
    out.push_back('\n');
  }
  return out;
}
