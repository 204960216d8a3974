// Base64, quoted-printable and ISO-2022-KR: the byte-level MIME decoders and the encoders of
// header words. All work in place or into a sized output; only SerByteOrder writes a log line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "charset.h"
#include "config.h"
#include "log.h"

// Decodes Base64, quoted-printable and ISO-2022-KR text over its own buffer, which works because
// output never grows past the read position, and encodes text the other way into sized buffers or
// strings. Both Base64 encoders end in EncodeGroup, ConvKSbase64 wrapping the result as a header
// word. The QP encoders share one idea of a literal character and one line limit, but only
// QpWriter carries state from call to call. The byte order table starts with the little-endian
// order and is set for the machine by SerByteOrder.
uint8_t byteorder[3] = {2, 1, 0};

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding value of one character: everything outside the alphabet (padding and 8-bit bytes
// included) counts as 0, like 'A'.
uint32_t B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return 0;
}

// Takes either letter case. A character that is no hex digit counts as 0, so a malformed escape
// still yields a byte: "=G1" decodes to 0x01.
uint32_t HexValue(char c) {
  static const char upper[] = "0123456789ABCDEF";
  static const char lower[] = "0123456789abcdef";
  for (uint32_t i = 0; i < 16; ++i) {
    if (c == upper[i] || c == lower[i]) {
      return i;
    }
  }
  return 0;
}

// Needs n from 1 to 3 and reads no byte past in[n - 1]. Missing bytes count as zero bits and their
// characters become '=': the single byte 'M' gives "TQ==".
void EncodeGroup(const unsigned char *in, size_t n, char *out) {
  const uint32_t v = (uint32_t{in[0]} << 16) | (n > 1 ? uint32_t{in[1]} << 8 : 0) | (n > 2 ? in[2] : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

}  // namespace

// Returns the decoded length, which the caller needs because decoded data may hold zero bytes.
// Groups are taken at fixed steps of four characters, and a tail shorter than four is dropped.
int32_t convBase64(char *text) {
  if (text == nullptr) {
    return 0;
  }
  const size_t len = std::strlen(text);
  size_t r = 0;
  size_t w = 0;
  while (len - r >= 4) {
    const unsigned char *g = reinterpret_cast<unsigned char *>(text + r);
    if (g[0] == '=' || g[1] == '=') {
      break;
    }
    // All four characters are gathered before the first write, since in the first group the output
    // lies over the same bytes.
    const uint32_t v = (B64Value(g[0]) << 18) | (B64Value(g[1]) << 12) | (B64Value(g[2]) << 6) | B64Value(g[3]);
    const bool pad2 = g[2] == '=';
    const bool pad3 = g[3] == '=';
    text[w++] = static_cast<char>((v >> 16) & 0xFF);
    // Padding ends the text, whatever follows it: "TQ==" stops after one byte, "TWE=" after two.
    if (pad2) {
      break;
    }
    text[w++] = static_cast<char>((v >> 8) & 0xFF);
    if (pad3) {
      break;
    }
    text[w++] = static_cast<char>(v & 0xFF);
    r += 4;
  }
  text[w] = '\0';
  return static_cast<int32_t>(w);
}

// Counts the padded characters without the terminating zero: 4 bytes give (4 + 2) / 3 * 4 = 8, so
// the buffer must hold 9.
size_t Base64Length(int32_t len) {
  if (len <= 0) {
    return 0;
  }
  return (static_cast<size_t>(len) + 2) / 3 * 4;
}

// Null means no buffer or too small a one, and the latter is left as an empty string; no input is
// a success with empty output.
char *Text2Base64(const char *data, int32_t len, char *out, size_t outsize) {
  if (out == nullptr || outsize == 0) {
    return nullptr;
  }
  out[0] = '\0';
  if (data == nullptr || len <= 0) {
    return out;
  }
  if (Base64Length(len) + 1 > outsize) {
    return nullptr;
  }
  const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
  const size_t n = static_cast<size_t>(len);
  size_t w = 0;
  for (size_t i = 0; i < n; i += 3) {
    EncodeGroup(in + i, n - i < 3 ? n - i : 3, out + w);
    w += 4;
  }
  out[w] = '\0';
  return out;
}

int32_t convQuotedPrintable(char *text) {
  if (text == nullptr) {
    return 0;
  }
  size_t r = 0;
  size_t w = 0;
  while (text[r] != '\0') {
    if (text[r] != '=') {
      text[w++] = text[r++];
      continue;
    }
    // A soft line break, '=' before CR LF or a bare LF, joins the two lines and leaves nothing in
    // the output.
    if (text[r + 1] == '\r' && text[r + 2] == '\n') {
      r += 3;
      continue;
    }
    if (text[r + 1] == '\n') {
      r += 2;
      continue;
    }
    // '=' at the end, or with a single character before the end: the encoding is cut there.
    if (text[r + 1] == '\0' || text[r + 2] == '\0') {
      break;
    }
    text[w++] = static_cast<char>((HexValue(text[r + 1]) << 4) | HexValue(text[r + 2]));
    r += 3;
  }
  text[w] = '\0';
  return static_cast<int32_t>(w);
}

// The designator and shift live with the caller when pointers are given, so a text cut into pieces
// continues in the state the last piece left. With null pointers each call starts in ASCII.
int32_t ISO2022KR(char *text, int32_t *designator, int32_t *shift) {
  if (text == nullptr) {
    return 0;
  }
  int32_t local_designator = 0;
  int32_t local_shift = 0;
  int32_t &des = designator != nullptr ? *designator : local_designator;
  int32_t &so = shift != nullptr ? *shift : local_shift;
  size_t r = 0;
  size_t w = 0;
  while (text[r] != '\0') {
    const unsigned char c = static_cast<unsigned char>(text[r]);
    if (c == 0x1B && text[r + 1] == '$' && text[r + 2] == ')' && text[r + 3] == 'C') {
      des = 1;
      r += 4;
      continue;
    }
    // Shift bytes count only once the designator ESC $ ) C has been seen; before that they are
    // copied as ordinary characters.
    if (des && (c == 0x0E || c == 0x0F)) {
      so = c == 0x0E;
      ++r;
      continue;
    }
    // Shifted-in characters become EUC-KR by setting the high bit: 0x30 0x21 turns into 0xB0 0xA1.
    // Blanks and control bytes stay as they are.
    text[w++] = static_cast<char>(so && c >= 0x21 && c <= 0x7E ? c | 0x80 : c);
    ++r;
  }
  text[w] = '\0';
  return static_cast<int32_t>(w);
}

// Text made only of Base64 alphabet characters, or empty, is copied unchanged; one other
// character, even a blank, has the whole text encoded. On failure the result is null and out is
// empty.
char *ConvKSbase64(const char *text, char *out, size_t outsize, const char *charset) {
  if (out == nullptr || outsize == 0) {
    return nullptr;
  }
  out[0] = '\0';
  if (text == nullptr) {
    return out;
  }
  bool plain = true;
  for (const char *p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      plain = false;
      break;
    }
  }
  const size_t len = std::strlen(text);
  if (plain) {
    if (len + 1 > outsize) {
      return nullptr;
    }
    std::memcpy(out, text, len + 1);
    return out;
  }
  const int head = std::snprintf(out, outsize, "=?%s?B?", charset != nullptr ? charset : "");
  if (head < 0 || static_cast<size_t>(head) >= outsize || len > INT32_MAX) {
    out[0] = '\0';
    return nullptr;
  }
  const size_t room = outsize - static_cast<size_t>(head);
  // The 3 covers the closing "?=" and the terminating zero.
  if (Base64Length(static_cast<int32_t>(len)) + 3 > room ||
      Text2Base64(text, static_cast<int32_t>(len), out + head, room) == nullptr) {
    out[0] = '\0';
    return nullptr;
  }
  std::memcpy(out + std::strlen(out), "?=", 3);
  return out;
}

// The table is set for every role; main_role only decides whether the result is printed and
// logged.
void SerByteOrder(int main_role) {
  const uint32_t probe = 0x01020304;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  const bool little = first == 0x04;
  const uint8_t order_le[3] = {2, 1, 0};
  const uint8_t order_be[3] = {1, 2, 3};
  std::memcpy(byteorder, little ? order_le : order_be, sizeof byteorder);
  if (main_role) {
    const char *text = little ? "CPU Type is Intel.\n" : "CPU Type is Motorola.\n";
    std::fputs(text, stdout);
    WriteLog(LOGFNw, 0, "%s", text);
  }
}

namespace {

constexpr size_t kQpLineMax = 76;  // characters of an encoded line, its soft break's '=' counted

bool QpLiteral(unsigned char c) { return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t'; }

void QpByte(std::string *out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('=');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

}  // namespace

// cr_, column_ and caret_ outlive the call, so a text may come in pieces split anywhere. CR, LF
// and CR LF each come out as one CR LF, even when a piece ends between CR and LF.
std::string QpWriter::Put(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && cr_) {
      cr_ = false;
      continue;
    }
    cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      column_ = 0;
      caret_ = false;
      continue;
    }
    // A blank before a line end (or at the end of a piece, where the next may be one) is encoded.
    const bool last = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool blank_at_end = (c == ' ' || c == '\t') && last;
    size_t width = QpLiteral(c) && !blank_at_end ? 1 : 3;
    // A placeholder stays on one line: '^' is written only with room for what follows it.
    const size_t need = c == '^' ? width + 3 : width;
    // Text stops at column 75, leaving the 76th for the soft break's '='. After a '^' no break is
    // made: it was written only if 4 columns were free, enough for itself and one encoded byte.
    if (!caret_ && column_ + need > kQpLineMax - 1) {
      out += "=\r\n";
      column_ = 0;
    }
    // A '.' opening a line is encoded: a line of it alone would end the mail's data.
    width = width == 1 && c == '.' && column_ == 0 ? 3 : width;
    if (width == 1) {
      out.push_back(static_cast<char>(c));
    } else {
      QpByte(&out, c);
    }
    column_ += width;
    caret_ = c == '^';
  }
  return out;
}

// Blanks, tabs and line ends are encoded too, and no soft break is inserted, so the value stays
// one unbroken run.
std::string QpValue(const std::string &value) {
  std::string out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (QpLiteral(c) && c != ' ' && c != '\t') {
      out.push_back(ch);
    } else {
      QpByte(&out, c);
    }
  }
  return out;
}

// Expects a line already encoded and only adds soft breaks; its own line end is taken off first
// and put back last.
std::string QpSoftBroken(const std::string &line) {
  std::string body = line;
  std::string end;
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) {
    end.insert(end.begin(), body.back());
    body.pop_back();
  }
  if (body.size() < kQpLineMax) {
    return line;
  }
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < body.size();) {
    // An escape moves as a unit: "=3D" at column 73 would reach 76, so the break goes before it.
    // The minimum keeps a '=' near the end from reaching past the body.
    const size_t width = body[i] == '=' ? std::min<size_t>(3, body.size() - i) : 1;
    if (column + width > kQpLineMax - 1) {
      out += "=\r\n";
      column = 0;
    }
    out.append(body, i, width);
    column += width;
    i += width;
  }
  return out + end;
}
