// The session object's Base64 body writer: the mail composers hand it a body part piece by piece
// and it writes the encoded lines (or, in 8-bit mode, the text) to one or two spool files.
// Nothing is held back beyond one Base64 group or, in 8-bit mode, eight bytes.
#include <cstring>

#include "cgi.h"
#include "charset.h"
#include "wrappers.h"

namespace {

constexpr int32_t kGroupsPerLine = 19;  // 19 groups of 4 characters: 76-character lines
constexpr int32_t kEightBitHold = 7;    // 8-bit mode writes once more than this is pending

}  // namespace

void CGI::RealStartBase64(FILE *fp, FILE *afp, int32_t type) {
  locbase64buff = 0;
  numbase64token = 0;
  realbase64fp = fp;
  realbase64afp = afp;
  bodytype = type;
}

namespace {

void WriteBoth(FILE *a, FILE *b, const char *data, size_t len) {
  if (a != nullptr) {
    (void)safefwrite(data, 1, len, a);
  }
  if (b != nullptr) {
    (void)safefwrite(data, 1, len, b);
  }
}

}  // namespace

void CGI::RealWriteBase64(const char *text) {
  if (text == nullptr) {
    return;
  }
  for (const char *p = text; *p != '\0'; ++p) {
    const char c = *p;
    const char *piece = p;
    size_t len = 1;
    if (bodytype <= 0) {
      // In 8-bit mode a line "." followed by CR would end the SMTP data early.
      if (multicheck_flag && c == '.' && p[1] == '\r') {
        piece = "&#46;";
        len = 5;
      }
    } else if (c == ' ' && p > text && p[-1] == ' ') {
      piece = "&nbsp;";
      len = 6;
    } else if (c == '\r') {
      len = 0;
    } else if (c == '\n') {
      piece = "<br>\r\n";
      len = 6;
    } else if (bodytype == 2 && c == '<') {
      piece = "&lt;";
      len = 4;
    } else if (bodytype == 2 && c == '>') {
      piece = "&gt;";
      len = 4;
    }
    // At most 7 bytes wait before a piece of at most 6 is added, well inside the 64-byte buffer.
    std::memcpy(base64buff + locbase64buff, piece, len);
    locbase64buff += static_cast<int32_t>(len);

    if (multicheck_flag) {
      if (locbase64buff > kEightBitHold) {
        WriteBoth(realbase64fp, realbase64afp, base64buff, static_cast<size_t>(locbase64buff));
        locbase64buff = 0;
      }
      continue;
    }
    int32_t done = 0;
    while (locbase64buff - done >= 3) {
      char group[5];
      (void)Text2Base64(base64buff + done, 3, group, sizeof group);
      WriteBoth(realbase64fp, realbase64afp, group, 4);
      done += 3;
      if (++numbase64token == kGroupsPerLine) {
        WriteBoth(realbase64fp, realbase64afp, "\r\n", 2);
        numbase64token = 0;
      }
    }
    if (done > 0) {
      std::memmove(base64buff, base64buff + done, static_cast<size_t>(locbase64buff - done));
      locbase64buff -= done;
    }
  }
}

void CGI::RealEndBase64() {
  bodytype = 0;
  if (locbase64buff > 0) {
    if (multicheck_flag) {
      WriteBoth(realbase64fp, realbase64afp, base64buff, static_cast<size_t>(locbase64buff));
    } else {
      // Normally one short group; more only if 8-bit mode was switched off with bytes waiting.
      char groups[sizeof base64buff / 3 * 4 + 5];
      (void)Text2Base64(base64buff, locbase64buff, groups, sizeof groups);
      WriteBoth(realbase64fp, realbase64afp, groups, std::strlen(groups));
      if (numbase64token > 0) {
        WriteBoth(realbase64fp, realbase64afp, "\r\n", 2);
      }
    }
  }
  locbase64buff = 0;
  numbase64token = 0;
}
