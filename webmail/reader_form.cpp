// A stored mail body in the reader's form (see reader_form.h).
#include "reader_form.h"

#include <sys/stat.h>

#include "mail_wire_form.h"

int64_t CopyReaderForm(FILE *in, FILE *out, const std::function<void()> &piece) {
  struct stat st {};
  if (in == nullptr || out == nullptr || fstat(fileno(in), &st) != 0) {
    return -1;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  char tail[5] = {};
  size_t taillen = 0;
  // The last five bytes let StoredMailEnd place the end of the body; a shorter file passes taillen
  // 0.
  if (size >= 5 && std::fseek(in, static_cast<long>(size - 5), SEEK_SET) == 0) {
    taillen = std::fread(tail, 1, sizeof tail, in);
  }
  const int64_t end = StoredMailEnd(size, tail, taillen);
  if (std::fseek(in, 0, SEEK_SET) != 0) {
    return -1;
  }
  // Declared outside the loop so its state carries over when a line break and the dot after it
  // fall into different pieces.
  DotUnstuffer dots;
  char buf[2048];
  int64_t left = end;
  int64_t written = 0;
  while (left > 0) {
    const size_t want = left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
    const size_t got = std::fread(buf, 1, want, in);
    // Bytes are still due here, so a file that ends early fails instead of looping forever.
    if (got == 0) {
      return -1;
    }
    left -= static_cast<int64_t>(got);
    const size_t n = dots.Feed(buf, got, buf);
    if (std::fwrite(buf, 1, n, out) != n) {
      return -1;
    }
    // Counts bytes after unstuffing, so the result can be smaller than end.
    written += static_cast<int64_t>(n);
    if (piece) {
      piece();
    }
  }
  return written;
}
