// The body decoder of the mail renderers: one part's stored bytes, in pieces of any size, to the
// bytes they encode (see MailBodyDecoder in mail_render.h). Holds at most one line (or one Base64
// chunk) between calls; nothing is logged, bad input decodes to less.
#include <cstring>
#include <string>

#include "charset.h"
#include "defs.h"
#include "mail_render.h"

namespace {

// Drops a leading dot; 1 when the text was the lone "." that ends the part.
int UndoDotStuffing(std::string *text) {
  if (text->empty() || (*text)[0] != '.') {
    return 0;
  }
  text->erase(0, 1);
  return text->empty() ? 1 : 0;
}

void FinishChunk(MailBodyDecoder *d, std::string *out) {
  if (UndoDotStuffing(&d->held)) {
    d->ended = 1;
  } else if (!d->held.empty()) {
    const int32_t n = convBase64(&d->held[0]);
    out->append(d->held.data(), static_cast<size_t>(n));
  }
  d->held.clear();
}

void FeedBase64(MailBodyDecoder *d, char c, std::string *out) {
  if (c == '\r' || c == '!' || c == ' ' || c == '\t') {
    return;
  }
  if (c == '\n') {
    if (d->held.size() % 4 == 0) {
      FinishChunk(d, out);
    }
    return;
  }
  d->held.push_back(c);
  if (d->held.size() >= MAILBODY_BASE64_CHUNK) {
    FinishChunk(d, out);
  }
}

// A whole stored line: trailing blanks cut, dot-stuffing undone, CR LF put back, decoded.
void EndLine(MailBodyDecoder *d, std::string *out) {
  std::string &line = d->held;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  if (!d->midline && UndoDotStuffing(&line)) {
    d->ended = 1;
    line.clear();
    return;
  }
  d->midline = 0;
  line += "\r\n";
  if (d->encoding == MIME_ENC_QP) {
    const int32_t n = convQuotedPrintable(&line[0]);
    out->append(line.data(), static_cast<size_t>(n));
  } else {
    out->append(line);
  }
  line.clear();
}

// A line longer than MAILBODY_LINE_MAX goes on in pieces; a quoted-printable escape is never cut.
void PieceOut(MailBodyDecoder *d, std::string *out) {
  std::string &line = d->held;
  size_t cut = line.size();
  if (d->encoding == MIME_ENC_QP) {
    if (line[cut - 1] == '=') {
      cut -= 1;
    } else if (line[cut - 2] == '=') {
      cut -= 2;
    }
  }
  std::string piece = line.substr(0, cut);
  line.erase(0, cut);
  if (!d->midline) {
    (void)UndoDotStuffing(&piece);  // a piece this long is never the lone dot
  }
  d->midline = 1;
  if (d->encoding == MIME_ENC_QP) {
    const int32_t n = convQuotedPrintable(&piece[0]);
    out->append(piece.data(), static_cast<size_t>(n));
  } else {
    out->append(piece);
  }
}

}  // namespace

void MailBodyDecoderStart(MailBodyDecoder *d, int32_t encoding) {
  d->encoding = encoding;
  d->ended = 0;
  d->midline = 0;
  d->held.clear();
}

void MailBodyDecoderFeed(MailBodyDecoder *d, const char *data, size_t len, std::string *out) {
  for (size_t i = 0; i < len && !d->ended; ++i) {
    const char c = data[i];
    if (d->encoding == MIME_ENC_BASE64) {
      FeedBase64(d, c, out);
      continue;
    }
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      EndLine(d, out);
      continue;
    }
    d->held.push_back(c);
    if (d->held.size() >= MAILBODY_LINE_MAX) {
      PieceOut(d, out);
    }
  }
}

void MailBodyDecoderEnd(MailBodyDecoder *d, std::string *out) {
  if (d->ended) {
    d->held.clear();
    return;
  }
  if (d->encoding == MIME_ENC_BASE64) {
    if (!d->held.empty()) {
      FinishChunk(d, out);
    }
    return;
  }
  if (!d->held.empty() || d->midline) {
    EndLine(d, out);
  }
}
