// Mail body rendering: the body part of a parsed mail chosen, decoded, converted and printed into
// the page (CGI::RealPrintHtmlBody and its twins), or searched (CGI::RealFindInText).
//
// Display: text parts are escaped with convsafe mode 0; HTML parts go through the link filter and
// then the HTML sanitiser, on the EUC-KR conversion path too. Raw (quoting) output is HTML-escaped
// so that it can sit in a form field. Parts are streamed: decoded bytes are cut into lines as they
// arrive and nothing is written to disk. A mail that cannot be read prints language text 30; a part
// whose file is missing prints nothing. Nothing is logged.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "language_pack.h"
#include "mail_render.h"
#include "process.h"
#include "text_utils.h"

namespace {

constexpr int32_t RE_DISPLAY = 0;
constexpr int32_t RE_RAW = 1;
constexpr int32_t RE_SEARCH = 2;

// Cuts decoded bytes into lines (LF kept) of at most MAILBODY_LINE_MAX bytes.
struct LineCutter {
  std::string pending;
  template <typename F>
  void Take(const char *data, size_t len, F each) {
    pending.append(data, len);
    size_t start = 0;
    for (;;) {
      const size_t lf = pending.find('\n', start);
      size_t end = lf == std::string::npos ? std::string::npos : lf + 1;
      if (end == std::string::npos || end - start > MAILBODY_LINE_MAX) {
        if (pending.size() - start < MAILBODY_LINE_MAX) {
          break;
        }
        end = start + MAILBODY_LINE_MAX;
      }
      each(pending.substr(start, end - start));
      start = end;
    }
    pending.erase(0, start);
  }
  template <typename F>
  void Finish(F each) {
    if (!pending.empty()) {
      each(pending);
    }
    pending.clear();
  }
};

int TypeIs(const EMAILDATASTRUCT &a, const char *type) { return strcasecmp(a.ContentType, type) == 0; }

// The body part in the order of the four passes; *subtype 1 when an HTML pass found it.
const EMAILDATASTRUCT *PickBody(const EMAILPARSESTRUCT *eps, int htmlfirst, int32_t *subtype) {
  *subtype = 0;
  if (eps == nullptr) {
    return nullptr;
  }
  const int32_t afn = eps->afn < 0 ? 0 : (eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : eps->afn);
  for (int pass = 0; pass < 4; ++pass) {
    for (int32_t i = 0; i < afn; ++i) {
      const EMAILDATASTRUCT &a = eps->Add[i];
      if (a.Type != 0) {
        continue;
      }
      const bool html = TypeIs(a, "text/html");
      bool match = false;
      if (pass == 0) {
        match = htmlfirst ? html : TypeIs(a, "text/plain");
      } else if (pass == 1) {
        match = htmlfirst ? TypeIs(a, "text/plain") : html;
      } else if (pass == 2) {
        match = strncasecmp(a.ContentType, "text/", 5) == 0;
      } else {
        match = a.ContentType[0] == '\0';
      }
      if (match) {
        *subtype = html && pass < 2 ? 1 : 0;
        return &a;
      }
    }
  }
  return nullptr;
}

// Charset named by the mail: the first part that has one, or the last.
const char *MailCharset(const EMAILPARSESTRUCT *eps, int last) {
  const char *found = "";
  const int32_t afn = eps->afn < 0 ? 0 : (eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : eps->afn);
  for (int32_t i = 0; i < afn; ++i) {
    if (eps->Add[i].Charset[0] != '\0') {
      found = eps->Add[i].Charset;
      if (!last) {
        break;
      }
    }
  }
  return found;
}

bool IsKoreanCharset(const char *cs) {
  return strcasecmp(cs, "EUC-KR") == 0 || strcasecmp(cs, "KS_C_5601-1987") == 0;
}

std::string Escaped(const std::string &line) {
  std::string out;
  AppendHtmlEscaped(&out, line.data(), line.size());
  return out;
}

// convsafe mode 0 of one line; inside <pre> the line break needs no "<br>".
std::string TextLine(const std::string &line, bool pre) {
  std::vector<char> buf(line.size() * 6 + 16);
  convsafe(line.c_str(), 0, buf.data(), static_cast<int32_t>(buf.size()));
  std::string out(buf.data());
  if (pre && out.size() >= 5 && out.compare(out.size() - 5, 5, "<br>\n") == 0) {
    out.replace(out.size() - 5, 5, "\n");
  }
  return out;
}

// convsafe mode 0 of a piece of a line without its line end.
std::string PlainText(const std::string &piece) {
  std::vector<char> buf(piece.size() * 6 + 16);
  convsafe(piece.c_str(), 0, buf.data(), static_cast<int32_t>(buf.size()));
  return buf.data();
}

// What the link filter needs to turn "cid:" references and addresses into links.
MailLinkContext LinkContext(CGI *cgi, const char *id, int32_t createtime) {
  MailLinkContext ctx;
  ctx.base = std::string(PGNAME) + std::string(cgi->sessionauth, strnlen(cgi->sessionauth, sizeof cgi->sessionauth));
  ctx.id = id != nullptr ? id : "";
  ctx.createtime = createtime;
  ctx.sector = cgi->ep.sector;
  ctx.eps = cgi->eps;
  return ctx;
}

// One line of another charset in the page's, escaped for the page by `escape`: through UTF-8,
// so a character the page's EUC-KR lacks is kept as a reference rather than lost. The references
// are added after the escaping, so they show as the characters, while a reference written in the
// mail's own text is escaped like any text.
std::string InPageCharset(const std::string &from, const char *to, const std::string &text,
                          std::string (*escape)(const std::string &)) {
  const bool keep_refs = IsKoreanCharset(to);
  std::vector<char> buf(16384);
  const int32_t n = IconvString(from.c_str(), keep_refs ? "UTF-8" : to, text.c_str(), buf.data(), 8192);
  if (n < 0 || n > 8191) {
    return std::string();
  }
  if (!keep_refs) {
    return escape(std::string(buf.data(), static_cast<size_t>(n)));
  }
  std::string out;
  EachStoredPiece(
      buf.data(), static_cast<size_t>(n), [&](const std::string &piece) { out += escape(piece); },
      [&](uint32_t cp) { out += CharRefText(cp); });
  return out;
}

std::string AsIs(const std::string &text) { return text; }

// The lines of one part, each in the page's charset and escaped: every reader of a mail in
// another charset (the read pages, the small-phone pages) converts through this. A part in the
// page's own EUC-KR (or naming no charset) keeps its bytes; so does ISO-2022-KR, whose shifts the
// mail code undoes with its state kept over the part (iconv starts afresh on every line and would
// lose the designator).
struct PartInPageCharset {
  std::string from;
  const char *to;
  bool own;
  int32_t designator = 0;
  int32_t shift = 0;

  PartInPageCharset(const char *srccharset, const char *page)
      : from(IconvSourceName(srccharset)), to(page),
        own(IsKoreanCharset(page) && (from.empty() || IsKoreanCharset(from.c_str()) ||
                                      strcasecmp(from.c_str(), "ISO-2022-KR") == 0)) {}

  // One line without its line end.
  std::string Line(std::string text, std::string (*escape)(const std::string &)) {
    if (own) {
      text.resize(static_cast<size_t>(ISO2022KR(&text[0], &designator, &shift)));
      return escape(text);
    }
    return InPageCharset(from, to, text, escape);
  }
};

// A line as the decoder hands it on, without its line end.
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

int32_t CGI::RealPrintMailBody(const char *ID, int32_t cat, int32_t createtime, const EMAILDATASTRUCT *Add,
                               int32_t SubType, int32_t Re, const char *substr) {
  std::string path;
  if (eps == nullptr || Add == nullptr || (Re == RE_SEARCH && substr == nullptr) ||
      !MailBodyPath(ID, boardname, cat, createtime, ep.sector, &path)) {
    return 0;
  }
  const bool pre = Re == RE_DISPLAY && SubType == 0 && DisplayCharsetClass(search("chrset")) >= 3;
  const MailLinkContext ctx = LinkContext(this, ID, createtime);
  PCCID link;
  PCCIDInit(&link);
  HtmlSanitiser san;
  int32_t designator = 0;
  int32_t shift = 0;
  std::string window;
  const size_t keep = substr != nullptr ? std::strlen(substr) : 0;
  int32_t found = 0;
  // Display output of one piece of text: through the link filter, and the sanitiser for HTML.
  auto show = [&](const char *text) {
    std::string linked;
    ConvCID(ctx, &link, text, &linked);
    if (SubType == 1) {
      std::string clean;
      san.Feed(linked.data(), linked.size(), &clean);
      sock_putstring(clean.c_str());
    } else {
      sock_putstring(linked.c_str());
    }
  };
  auto line = [&](std::string text) {
    if (found) {
      return;
    }
    text.resize(static_cast<size_t>(ISO2022KR(&text[0], &designator, &shift)));
    if (text.empty()) {
      return;
    }
    if (Re == RE_SEARCH) {
      window += text;
      if (window.find(substr) != std::string::npos) {
        found = 1;
      } else if (window.size() > keep) {
        window.erase(0, window.size() - keep);
      }
    } else if (Re == RE_RAW) {
      sock_putstring(Escaped(text).c_str());
    } else {
      show(SubType == 1 ? text.c_str() : TextLine(text, pre).c_str());
    }
  };
  if (pre) {
    sock_putstring("<pre>\r\n");
  }
  LineCutter cutter;
  (void)ReadStoredPart(path.c_str(), *eps, *Add, [&](const char *d, size_t n) { cutter.Take(d, n, line); });
  cutter.Finish(line);
  if (Re == RE_DISPLAY) {
    show(nullptr);
    if (SubType == 1) {
      std::string rest;
      san.Finish(&rest);
      sock_putstring(rest.c_str());
    }
  }
  if (pre) {
    sock_putstring("</pre>\r\n");
  }
  return found;
}

int32_t CGI::RealPrintMailBodyCharset(const char *ID, int32_t cat, int32_t createtime, const EMAILDATASTRUCT *Add,
                                      const char *srccharset, const char *destcharset, int32_t SubType, int32_t Re,
                                      const char *substr) {
  (void)substr;
  std::string path;
  if (eps == nullptr || Add == nullptr || !MailBodyPath(ID, boardname, cat, createtime, ep.sector, &path)) {
    return 0;
  }
  PartInPageCharset conv(srccharset, destcharset != nullptr && destcharset[0] != '\0' ? destcharset : LPS(1));
  HtmlSanitiser san;
  // The same link filter as a mail in the page's own charset: inline images and addresses.
  const MailLinkContext ctx = LinkContext(this, ID, createtime);
  PCCID link;
  PCCIDInit(&link);
  auto show = [&](const char *text) {
    std::string linked;
    ConvCID(ctx, &link, text, &linked);
    if (SubType == 1) {
      std::string clean;
      san.Feed(linked.data(), linked.size(), &clean);
      sock_putstring(clean.c_str());
    } else {
      sock_putstring(linked.c_str());
    }
  };
  auto line = [&](const std::string &text) {
    // HTML is sanitised as it is; plain text is escaped piece by piece, beside its references.
    std::string (*escape)(const std::string &) = Re == RE_RAW ? Escaped : SubType == 1 ? AsIs : PlainText;
    const std::string shown = conv.Line(WithoutLineEnd(text), escape);
    if (Re == RE_RAW) {
      sock_putstring((shown + "\r\n").c_str());
    } else {
      show(SubType == 1 ? (shown + "\r\n").c_str() : (shown + "<br>\n").c_str());
    }
  };
  LineCutter cutter;
  (void)ReadStoredPart(path.c_str(), *eps, *Add, [&](const char *d, size_t n) { cutter.Take(d, n, line); });
  cutter.Finish(line);
  if (Re != RE_RAW) {
    show(nullptr);
    if (SubType == 1) {
      std::string rest;
      san.Finish(&rest);
      sock_putstring(rest.c_str());
    }
  }
  return 0;
}

void CGI::PrintConvCID(const char *s, PCCID *pccid, int32_t createtime) {
  MailLinkContext ctx;
  ctx.base = std::string(PGNAME) + std::string(sessionauth, strnlen(sessionauth, sizeof sessionauth));
  ctx.id = ID != nullptr ? ID : "";
  ctx.createtime = createtime;
  ctx.sector = ep.sector;
  ctx.eps = eps;
  std::string out;
  ConvCID(ctx, pccid, s, &out);
  sock_putstring(out.c_str());
}

namespace {

enum BodyKind { BODY_HTML, BODY_TEXT };

// The four display renderers share one road: parse, pick, print (converted when asked).
void PrintBody(CGI *c, const char *ID, int32_t cat, int32_t index, int32_t createtime, int kind, int euckr) {
  c->RealReadEmail(ID, index, createtime);
  if (c->eps == nullptr) {
    c->sock_printf("<br>%s<br><br>", LPS(30));
    return;
  }
  int32_t subtype = 0;
  const EMAILDATASTRUCT *part = PickBody(c->eps, kind == BODY_HTML, &subtype);
  if (part == nullptr) {
    return;
  }
  const int32_t re = kind == BODY_HTML ? RE_DISPLAY : RE_RAW;
  if (euckr) {
    const char *cs = MailCharset(c->eps, kind == BODY_HTML);
    if (cs[0] != '\0' && !IsKoreanCharset(cs)) {
      (void)c->RealPrintMailBodyCharset(ID, cat, createtime, part, cs, "EUC-KR", subtype, re, nullptr);
      return;
    }
  }
  (void)c->RealPrintMailBody(ID, cat, createtime, part, subtype, re, nullptr);
}

}  // namespace

void CGI::RealPrintHtmlBody(const char *ID, int32_t cat, int32_t index, int32_t createtime) {
  PrintBody(this, ID, cat, index, createtime, BODY_HTML, 0);
}

void CGI::RealPrintHtmlBodyEUCKR(const char *ID, int32_t cat, int32_t index, int32_t createtime) {
  PrintBody(this, ID, cat, index, createtime, BODY_HTML, 1);
}

void CGI::RealPrintTextBody(const char *ID, int32_t cat, int32_t index, int32_t createtime) {
  PrintBody(this, ID, cat, index, createtime, BODY_TEXT, 0);
}

void CGI::RealPrintTextBodyEUCKR(const char *ID, int32_t cat, int32_t index, int32_t createtime) {
  PrintBody(this, ID, cat, index, createtime, BODY_TEXT, 1);
}

int32_t CGI::RealFindInText(const char *ID, int32_t cat, int32_t index, const char *substr, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  int32_t subtype = 0;
  const EMAILDATASTRUCT *part = PickBody(eps, 1, &subtype);
  if (part == nullptr || substr == nullptr) {
    return 0;
  }
  return RealPrintMailBody(ID, cat, createtime, part, subtype, RE_SEARCH, substr);
}

namespace {

// The body part picked with htmlfirst, decoded and converted to EUC-KR, at most limit bytes, into
// *text; *subtype 1 when it is an HTML part. The mail is read without its read mark.
void StoredBodyText(CGI *c, const char *ID, int32_t cat, int32_t index, int32_t createtime, size_t limit,
                    int htmlfirst, std::string *text, int32_t *subtype) {
  text->clear();
  *subtype = 0;
  c->RealReadEmail(ID, index, createtime, READMAIL_PEEK);
  const EMAILDATASTRUCT *part = PickBody(c->eps, htmlfirst, subtype);
  std::string path;
  if (part == nullptr || !MailBodyPath(ID, c->boardname, cat, createtime, c->ep.sector, &path)) {
    return;
  }
  // Converted as the EUC-KR read page converts the body (the charset of the first part that names
  // one), into the stored form: characters EUC-KR lacks as references.
  PartInPageCharset conv(MailCharset(c->eps, htmlfirst), "EUC-KR");
  auto line = [&](const std::string &piece) {
    if (text->size() < limit) {
      *text += conv.Line(WithoutLineEnd(piece), AsIs) + (!piece.empty() && piece.back() == '\n' ? "\n" : "");
    }
  };
  LineCutter cutter;
  (void)ReadStoredPart(path.c_str(), *c->eps, *part, [&](const char *d, size_t n) { cutter.Take(d, n, line); });
  cutter.Finish(line);
}

}  // namespace

void CGI::RealMailBodyText(const char *ID, int32_t cat, int32_t index, int32_t createtime, size_t limit,
                           std::string *out) {
  std::string text;
  int32_t subtype = 0;
  StoredBodyText(this, ID, cat, index, createtime, limit, 0, &text, &subtype);
  *out = subtype == 1 ? HtmlToPlainText(text) : text;
  if (out->size() > limit) {
    out->resize(limit);
  }
}

void CGI::RealMailHtmlText(const char *ID, int32_t index, int32_t createtime, size_t limit, std::string *out) {
  int32_t subtype = 0;
  StoredBodyText(this, ID, 0, index, createtime, limit, 1, out, &subtype);
  if (subtype != 1) {
    out->clear();
  }
  if (out->size() > limit) {
    out->resize(limit);
  }
}
