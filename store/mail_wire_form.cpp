// The mail as its sender wrote it, from the stored transmission form (see mail_wire_form.h).
#include "mail_wire_form.h"

#include <cstring>

namespace {

// Judges a stored body by its size and last bytes, and strips stuffed dots from its content.
// StoredMailEnd decides whether the end-of-data line is there; the other two size helpers read a
// result equal to fileSize as its absence.
bool EndsWith(const char *tail, size_t tailLen, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return tail != nullptr && tailLen >= n && std::memcmp(tail + tailLen - n, suffix, n) == 0;
}

}  // namespace

int64_t StoredMailEnd(int64_t fileSize, const char *tail, size_t tailLen) {
  if (fileSize >= 5 && EndsWith(tail, tailLen, "\r\n.\r\n")) {
    // Only the dot line goes: 100 bytes become 97, and the CR LF closing the last text line stays.
    return fileSize - 3;
  }
  if (fileSize == 3 && EndsWith(tail, tailLen, ".\r\n")) {
    return 0;
  }
  return fileSize;
}

const char *StoredEndToAppend(int64_t fileSize, const char *tail, size_t tailLen) {
  if (StoredMailEnd(fileSize, tail, tailLen) != fileSize) {
    return "";
  }
  if (fileSize == 0 || (fileSize >= 2 && EndsWith(tail, tailLen, "\r\n"))) {
    return ".\r\n";
  }
  return "\r\n.\r\n";
}

int64_t Pop3MailSize(int64_t fileSize, const char *tail, size_t tailLen) {
  const int64_t end = StoredMailEnd(fileSize, tail, tailLen);
  if (end != fileSize || EndsWith(tail, tailLen, "\n")) {
    return end;
  }
  return fileSize + 2;
}

// Since lineStart_ outlives the call, a dot opening one chunk is dropped when the previous chunk
// ended in LF. Only one dot goes per line: "..a" gives ".a".
size_t DotUnstuffer::Feed(const char *in, size_t len, char *out) {
  size_t n = 0;
  size_t i = 0;
  while (i < len) {
    if (lineStart_ && in[i] == '.') {
      i++;
      lineStart_ = false;
      continue;
    }
    // The rest of the line, its LF included, in one copy (out may be in itself: n <= i).
    const void *lf = std::memchr(in + i, '\n', len - i);
    const size_t stop = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - in) + 1 : len;
    std::memmove(out + n, in + i, stop - i);
    n += stop - i;
    i = stop;
    lineStart_ = lf != nullptr;
  }
  return n;
}

// Moves the same lineStart_ as Feed, so counting and copying the same bytes needs a separate
// object for each pass.
size_t DotUnstuffer::Stuffing(const char *in, size_t len) {
  size_t dots = 0;
  size_t i = 0;
  while (i < len) {
    if (lineStart_ && in[i] == '.') {
      dots++;
    }
    const void *lf = std::memchr(in + i, '\n', len - i);
    if (lf == nullptr) {
      lineStart_ = false;
      break;
    }
    i = static_cast<size_t>(static_cast<const char *>(lf) - in) + 1;
    lineStart_ = true;
  }
  return dots;
}
