// IconvString: one text through the C library's converter, with every unconvertible piece
// replaced by '?' so that a bad byte never loses the rest of the text.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "charset.h"
#include "wrappers.h"

int32_t IconvString(const char *from, const char *to, const char *src, char *out, int32_t outsize) {
  if (from == nullptr || to == nullptr) {
    return -1;
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return -1;
  }
  if (out == nullptr || outsize <= 0) {
    iconv_close(cd);
    return 0;
  }
  size_t inleft = 0;
  if (src != nullptr) {
    inleft = safestricmp(from, "UCS-2") == 0 ? 2 : std::strlen(src);
  }
  char *in = const_cast<char *>(src);
  char *op = out;
  size_t outleft = static_cast<size_t>(outsize) - 1;  // the terminator's byte is never handed over
  auto put_mark = [&]() {
    if (outleft > 0) {
      *op++ = '?';
      --outleft;
    }
  };
  while (inleft > 0) {
    if (iconv(cd, &in, &inleft, &op, &outleft) != static_cast<size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      break;
    }
    if (errno == EILSEQ) {
      put_mark();
      const size_t skip = inleft < 2 ? inleft : 2;
      in += skip;
      inleft -= skip;
    } else if (errno == EINVAL) {
      put_mark();
      if (inleft <= 2) {
        break;
      }
      ++in;
      --inleft;
    } else {
      put_mark();
      ++in;
      --inleft;
    }
  }
  // A stateful target (ISO-2022-KR) returns to its initial shift state where room allows.
  (void)iconv(cd, nullptr, nullptr, &op, &outleft);
  *op = '\0';
  iconv_close(cd);
  return static_cast<int32_t>(op - out);
}
