// The link filter of displayed mail bodies (see ConvCID in mail_render.h): a window of at most
// PCCID_WINDOW bytes lets it look ahead at what is about to be printed, so that "cid:" references
// of the mail's own inline parts become their download addresses and bare addresses become links.
// Names and types taken from the mail are URL-encoded in the addresses it writes. Nothing logged.
#include <strings.h>

#include <cstring>
#include <string>

#include "mail_render.h"

namespace {

void Drop(PCCID *p, int32_t n) {
  std::memmove(p->ps, p->ps + n, static_cast<size_t>(p->pslen - n));
  p->pslen -= n;
}

bool Begins(const PCCID *p, const char *prefix) {
  const int32_t n = static_cast<int32_t>(std::strlen(prefix));
  return p->pslen >= n && strncasecmp(p->ps, prefix, static_cast<size_t>(n)) == 0;
}

// "cid:" and an inline part's Content-ID: its download address. 1 when one was written.
int CidStep(const MailLinkContext &ctx, PCCID *p, std::string *out) {
  if (ctx.eps == nullptr || !Begins(p, "cid:")) {
    return 0;
  }
  const int32_t afn = ctx.eps->afn < 0 ? 0 : (ctx.eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : ctx.eps->afn);
  for (int32_t i = 0; i < afn; ++i) {
    const EMAILDATASTRUCT &a = ctx.eps->Add[i];
    const size_t n = strnlen(a.ContentID, sizeof a.ContentID);
    if (n == 0 || static_cast<size_t>(p->pslen) < 4 + n || std::memcmp(p->ps + 4, a.ContentID, n) != 0) {
      continue;
    }
    const bool quoted = p->last == '"' || p->last == '\'';
    std::string url = ctx.base + "?ID=";
    AppendUrlEncoded(&url, ctx.id.c_str());
    url += "&Job=UserDownload&RN=";
    AppendUrlEncoded(&url, ctx.id.c_str());
    url += "&RT=" + std::to_string(ctx.createtime) + "&FN=" + std::to_string(ctx.sector) + "&UD=";
    AppendUrlEncoded(&url, a.FileName);
    url += "&FP=" + std::to_string(static_cast<int64_t>(ctx.eps->startpoint) + a.ReadPoint);
    url += "&TP=" + std::to_string(static_cast<int64_t>(ctx.eps->startpoint) + a.TailPoint);
    url += "&EN=" + std::to_string(a.Encoding) + "&Type=";
    AppendUrlEncoded(&url, a.ContentType);
    if (!quoted) {
      out->push_back('"');
    }
    out->append(url);
    if (!quoted) {
      out->push_back('"');
    }
    Drop(p, static_cast<int32_t>(4 + n));
    return 1;
  }
  return 0;
}

// A bare address after a blank or a line start, when its end is in the window.
int UrlStep(PCCID *p, std::string *out) {
  const char l = p->last;
  if (!(l == ' ' || l == '\r' || l == '\n' || l == '\t' || l == '\0')) {
    return 0;
  }
  if (!Begins(p, "http://") && !Begins(p, "ftp://") && !Begins(p, "mms://")) {
    return 0;
  }
  int32_t end = 0;
  while (end < p->pslen && static_cast<unsigned char>(p->ps[end]) > 32 && p->ps[end] != '<') {
    ++end;
  }
  if (end == p->pslen) {
    return 0;
  }
  const std::string url(p->ps, static_cast<size_t>(end));
  out->append("<a href='" + url + "' target='_blank' rel='noopener noreferrer'>" + url + "</a>");
  p->last = p->ps[end];
  Drop(p, end);
  return 1;
}

void Step(const MailLinkContext &ctx, PCCID *p, std::string *out) {
  if (!CidStep(ctx, p, out) && !UrlStep(p, out) && Begins(p, "<BASE")) {
    out->append("<META");
    Drop(p, 5);
  }
  if (p->pslen > 0) {
    const char c = p->ps[0];
    Drop(p, 1);
    if (c != '\r') {
      out->push_back(c);
    }
    p->last = c;
  }
}

}  // namespace

void PCCIDInit(PCCID *p) {
  p->pslen = 0;
  p->last = 0;
}

void ConvCID(const MailLinkContext &ctx, PCCID *p, const char *s, std::string *out) {
  if (s == nullptr) {
    while (p->pslen > 0) {
      Step(ctx, p, out);
    }
    return;
  }
  for (; *s != '\0'; ++s) {
    if (p->pslen >= PCCID_WINDOW) {
      Step(ctx, p, out);
    }
    p->ps[p->pslen++] = *s;
  }
}
