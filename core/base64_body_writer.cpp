// The session object's Base64 body writer: the mail composers hand it a body part piece by piece
// and it writes the encoded lines (or, in quoted-printable mode, the text as quoted-printable,
// its placeholders left whole for the delivery to fill) to one or two spool files. Nothing is held
// back beyond one Base64 group or, in quoted-printable mode, eight bytes.
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "wrappers.h"

namespace {

constexpr int32_t kGroupsPerLine = 19;  // 19 groups of 4 characters: 76-character lines
constexpr int32_t kEightBitHold = 7;    // quoted-printable mode writes once more than this is pending

// The line state of the quoted-printable part being written; a process writes one part at a time.
QpWriter qp_part;

}  // namespace

void CGI::RealStartBase64(FILE *fp, FILE *afp, int32_t type) {
  locbase64buff = 0;
  numbase64token = 0;
  realbase64fp = fp;
  realbase64afp = afp;
  bodytype = type;
  qp_part = QpWriter();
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
      // plain text goes as it is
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
        const std::string lines = qp_part.Put(std::string(base64buff, static_cast<size_t>(locbase64buff)));
        WriteBoth(realbase64fp, realbase64afp, lines.data(), lines.size());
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
      const std::string lines = qp_part.Put(std::string(base64buff, static_cast<size_t>(locbase64buff)));
      WriteBoth(realbase64fp, realbase64afp, lines.data(), lines.size());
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
