// The body decoder of the mail renderers: one part's stored bytes, in pieces of any size, to the
// bytes they encode (see MailBodyDecoder in mail_render.h). Holds at most one line (or one Base64
// chunk) between calls; nothing is logged, bad input decodes to less. Also the path of a stored
// body and the reader that streams one part of it through the decoder.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "charset.h"
#include "defs.h"
#include "mail_render.h"
#include "store_paths.h"
#include "wrappers.h"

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

// The parser takes a body line only once something follows it, so the last line of a mail lies
// beyond its last part. When that part is followed by nothing but one line that is no boundary
// line, the line is the part's own.
int64_t WithLastLine(FILE *f, const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part, int64_t size, int64_t tp) {
  const int32_t afn = eps.afn < 0 ? 0 : (eps.afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : eps.afn);
  if (afn == 0 || &part != &eps.Add[afn - 1] || tp >= size || size - tp > static_cast<int64_t>(MAILBODY_LINE_MAX) ||
      safefseek(f, tp, SEEK_SET) != 0) {
    return tp;
  }
  std::string rest(static_cast<size_t>(size - tp), '\0');
  if (simplefread(f, &rest[0], rest.size()) != rest.size()) {
    return tp;
  }
  const size_t lf = rest.find('\n');
  const bool oneline = lf == std::string::npos || lf + 1 == rest.size();
  return oneline && rest.compare(0, 2, "--") != 0 ? size : tp;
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

int MailBodyPath(const char *ID, const char *board, int32_t cat, int32_t createtime, int32_t sector,
                 std::string *path) {
  char fn[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (cat > 0 ? board == nullptr : ID == nullptr) {
    return 0;
  }
  if (!MakeRealMailFolder(cat > 0 ? nullptr : ID, cat > 0 ? board : nullptr, cat, createtime, sector, QUEUE_NONE, fn,
                          head, 0)) {
    return 0;
  }
  makelo(fn);  // the data tree is kept in lower case
  path->assign(fn);
  return 1;
}

int ReadStoredPart(const char *path, const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part,
                   const std::function<void(const char *, size_t)> &sink) {
  FILE *f = simplefopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    safefclose(f);
    return 0;
  }
  int64_t fp = 0;
  int64_t tp = 0;
  PartRange(eps, part, static_cast<int64_t>(st.st_size), &fp, &tp);
  tp = WithLastLine(f, eps, part, static_cast<int64_t>(st.st_size), tp);
  if (safefseek(f, fp, SEEK_SET) != 0) {
    safefclose(f);
    return 0;
  }
  MailBodyDecoder d;
  MailBodyDecoderStart(&d, part.Encoding);
  std::string out;
  char buf[8192];
  for (int64_t left = tp - fp; left > 0 && !d.ended;) {
    const size_t want = left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
    const size_t got = simplefread(f, buf, want);
    if (got == 0) {
      break;
    }
    left -= static_cast<int64_t>(got);
    MailBodyDecoderFeed(&d, buf, got, &out);
    if (!out.empty()) {
      sink(out.data(), out.size());
      out.clear();
    }
  }
  safefclose(f);
  MailBodyDecoderEnd(&d, &out);
  if (!out.empty()) {
    sink(out.data(), out.size());
  }
  return 1;
}

int64_t PartEndInFile(const char *path, const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part) {
  const int64_t raw = static_cast<int64_t>(eps.startpoint) + part.TailPoint;
  FILE *f = path != nullptr ? simplefopen(path, "rb") : nullptr;
  if (f == nullptr) {
    return raw;
  }
  struct stat st;
  int64_t tp = raw;
  if (fstat(fileno(f), &st) == 0 && raw >= 0 && raw <= static_cast<int64_t>(st.st_size)) {
    tp = WithLastLine(f, eps, part, static_cast<int64_t>(st.st_size), raw);
  }
  safefclose(f);
  return tp;
}
