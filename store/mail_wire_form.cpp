// The mail as its sender wrote it, from the stored transmission form (see mail_wire_form.h).
#include "mail_wire_form.h"

#include <cstring>

namespace {

bool EndsWith(const char *tail, size_t tailLen, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return tail != nullptr && tailLen >= n && std::memcmp(tail + tailLen - n, suffix, n) == 0;
}

}  // namespace

int64_t StoredMailEnd(int64_t fileSize, const char *tail, size_t tailLen) {
  if (fileSize >= 5 && EndsWith(tail, tailLen, "\r\n.\r\n")) {
    return fileSize - 3;
  }
  return fileSize;
}

int64_t Pop3MailSize(int64_t fileSize, const char *tail, size_t tailLen) {
  const int64_t end = StoredMailEnd(fileSize, tail, tailLen);
  if (end != fileSize || EndsWith(tail, tailLen, "\n")) {
    return end;
  }
  return fileSize + 2;
}

size_t DotUnstuffer::Feed(const char *in, size_t len, char *out) {
  size_t n = 0;
  for (size_t i = 0; i < len; i++) {
    const char c = in[i];
    if (!(lineStart_ && c == '.')) {
      out[n++] = c;
    }
    lineStart_ = c == '\n';
  }
  return n;
}
