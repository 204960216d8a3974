// Classes without an index: the auto-reply record, the personal spam pattern file, the entries the
// file-list loops leave (allowed and denied addresses, comments, forward addresses, web-folder
// files) and the page figures of the delivery-status and refusal lists; and the escaped printing
// that every provider and macro uses for text longer than a value.
//
// Error contract: 1 resolved, 0 not; a missing file prints nothing and still resolves. Nothing is
// logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Resolves template variables that belong to no indexed list and supplies the escaping helpers for
// HTML, links and script strings. A short value is written to out, while the auto-reply body and
// the spam patterns go straight to the socket and leave out untouched; both return 1. The
// file-list classes read the entry that the running loop has put in loopidx, so they give its
// values only inside such a loop. The two paged status lists share one function for their page
// figures, called after their own names have been tested.
int Is(const char *var, const char *name) { return strcasecmp(var, name) == 0; }

constexpr size_t kEscapeChunk = 1024;

}  // namespace

void CGI::PrintEscaped(const char *text, int mode) {
  if (text != nullptr) {
    sock_putstring(HtmlSafe(text, mode).c_str());
  }
}

std::string HtmlSafe(const char *text, int mode) {
  std::string r;
  if (text == nullptr) {
    return r;
  }
  // convsafe grows a byte to at most 6 ("&nbsp;", "&#NN;"); pieces are cut at line ends or at a
  // whole EUC-KR character so no character is split between two pieces.
  char piece[kEscapeChunk + 1];
  // Sized for the worst growth of a full piece: 1024 bytes at 6 each, with 16 to spare.
  char safe[kEscapeChunk * 6 + 16];
  size_t len = std::strlen(text);
  while (len > 0) {
    size_t n = len < kEscapeChunk ? len : kEscapeChunk;
    std::memcpy(piece, text, n);
    piece[n] = '\0';
    // Only a piece that is not the last can end inside a character. The bytes cut off here are not
    // lost: text moves on by the shortened n, so they open the next piece.
    if (n < len) {
      n = EucKrWholeLength(piece);
      piece[n] = '\0';
    }
    r += convsafe(piece, mode, safe, sizeof safe);
    text += n;
    len -= n;
  }
  return r;
}

// Encodes byte by byte: a blank becomes %20 and the byte 0xBB becomes %BB, so a two-byte character
// turns into two escapes. Null gives an empty string.
std::string UrlParam(const char *text) {
  std::string r;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    // Without the unsigned cast a byte from 0x80 up could be negative, and %02X would print it
    // sign-extended with more than two digits.
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
        c == '_' || c == '-') {
      r += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      r += hex;
    }
  }
  return r;
}

// Fills out with text that can stand inside a script string. When the room runs out the text is
// cut before the unit that no longer fits, so out does not end in half an escape, and it is
// terminated in each case where it has any room.
char *ScriptStringSafe(const char *text, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    return out;
  }
  size_t o = 0;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    std::string ref;
    const size_t reflen = AppendScriptCharRef(&ref, p);
    if (reflen != 0) {
      // The >= keeps one byte free for the terminator written at the end.
      if (o + ref.size() >= size) {
        break;
      }
      std::memcpy(out + o, ref.data(), ref.size());
      o += ref.size();
      // One less than the reference's length, because the loop's own ++p steps over its last byte.
      p += reflen - 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                       c == '.' || c == '_' || c == '-' || c == ' ' || c >= 0x80;
    if (plain) {
      if (o + 1 >= size) {
        break;
      }
      out[o++] = static_cast<char>(c);
      continue;
    }
    // An escape takes 4 bytes and snprintf adds a terminator behind them. With size 8 it still
    // fits at o = 3 (3 + 4 = 7), but at o = 4 the loop stops.
    if (o + 4 >= size) {
      break;
    }
    std::snprintf(out + o, size - o, "\\x%02x", c);
    o += 4;
  }
  out[o] = '\0';
  return out;
}

// The record counts as held only when the section has exactly one. Without it, use is 0 and body
// prints nothing, yet both names still resolve.
int CGI::AutoreplyClass(const char *var, char *out) {
  const int held = valideuserdata && userdata.section400 != nullptr && userdata.section400head.AtomNum == 1;
  if (Is(var, "use")) {
    return PutTemplateNumber(out, held ? userdata.section400[0].use : 0);
  }
  if (Is(var, "body")) {
    if (held) {
      SECTION400 &r = userdata.section400[0];
      // The field may be filled to its last byte, and the calls below need a terminated string.
      r.body[sizeof r.body - 1] = '\0';
      delr(r.body);
      PrintEscaped(r.body, 2);
    }
    return 1;
  }
  return 0;
}

// A user without an ID or without a pattern file gets an empty text area, not an unresolved
// variable.
int CGI::SpamfilterClass(const char *var, char *out) {
  (void)out;
  if (!Is(var, "body")) {
    return 0;
  }
  if (ID == nullptr || ID[0] == '\0') {
    return 1;
  }
  const std::string path = std::string("./spam/") + ID + ".pat";
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return 1;
  }
  // The patterns go into a text area: line ends stay LF, markup is escaped.
  char buf[1024];
  // The longest entity used below has 5 bytes, so the 1023 bytes read at most grow to 5115, within
  // the 6160 here.
  char safe[sizeof buf * 6 + 16];
  for (;;) {
    const size_t got = safefread(buf, 1, sizeof buf - 1, f);
    if (got == 0) {
      break;
    }
    buf[got] = '\0';
    size_t w = 0;
    // Compacts in place, which works because w does not overtake i: the four bytes "a", CR, LF,
    // "b" become three.
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != '\r' && buf[i] != '\0') {
        buf[w++] = buf[i];
      }
    }
    buf[w] = '\0';
    size_t o = 0;
    // Each escape depends on a single byte, so the file may be split between two reads at any
    // place.
    for (size_t i = 0; i < w; ++i) {
      const char *ent = buf[i] == '<' ? "&lt;" : buf[i] == '>' ? "&gt;" : buf[i] == '&' ? "&amp;" : nullptr;
      if (ent != nullptr) {
        std::memcpy(safe + o, ent, std::strlen(ent));
        o += std::strlen(ent);
      } else {
        safe[o++] = buf[i];
      }
    }
    sock_putstr(safe, static_cast<int32_t>(o));
  }
  safefclose(f);
  return 1;
}

// The loop's prefix decides the one variable name that is accepted: number for tail, Email for
// forwardemail, IP for the rest. An empty entry is shown as "0".
int CGI::FileEntryClass(const char *prefix, const char *var, char *out) {
  const char *name = strcasecmp(prefix, "tail") == 0 ? "number" : strcasecmp(prefix, "forwardemail") == 0 ? "Email"
                                                                                                        : "IP";
  if (!Is(var, name)) {
    return 0;
  }
  return PutTemplateValue(out, loopidx.str[0] != '\0' ? loopidx.str : "0");
}

int CGI::WFFilesClass(const char *folder, const char *var, char *out) {
  const char *entry = loopidx.str;
  if (Is(var, "filename")) {
    return PutTemplateValue(out, entry);
  }
  // Stays empty without an entry or an ID, and then path resolves to an empty text and size to
  // zero.
  const std::string path = entry[0] != '\0' && ID != nullptr ? std::string(WEBDIR) + ID + "/" + folder + "/" + entry
                                                             : std::string();
  if (Is(var, "path")) {
    return PutTemplateValue(out, path.c_str());
  }
  if (Is(var, "valid")) {
    return PutTemplateNumber(out, loopidx.valid);
  }
  if (Is(var, "count")) {
    return PutTemplateNumber(out, loopidx.count);
  }
  if (Is(var, "size")) {
    const uint64_t size = path.empty() ? 0 : simplefsize(path.c_str());
    char num[32];
    // The number formatted has 32 bits, so a larger size is held at the limit instead of wrapping:
    // 6442450944 bytes show as 4294967295, where a plain cast would show 2147483648.
    return PutTemplateValue(out, convnumformat(static_cast<uint32_t>(size > 0xffffffffu ? 0xffffffffu : size), num));
  }
  return 0;
}

namespace {

// Pages count from 0. With maxpage 3, page 0 has no PrevPage and a NextPage of 1, while page 2 has
// a PrevPage of 1 and no NextPage.
int ListFigures(const char *var, int32_t page, int32_t maxpage, int32_t perpage, int32_t qty, char *out) {
  if (Is(var, "PrevPage")) {
    return page >= 1 ? PutTemplateNumber(out, page - 1) : 0;
  }
  if (Is(var, "NextPage")) {
    return page < maxpage - 1 ? PutTemplateNumber(out, page + 1) : 0;
  }
  if (Is(var, "MaxPage")) {
    return PutTemplateNumber(out, maxpage);
  }
  if (Is(var, "ThisPage")) {
    return PutTemplateNumber(out, page);
  }
  if (Is(var, "PerPage")) {
    return PutTemplateNumber(out, perpage);
  }
  if (Is(var, "RecvQty")) {
    return PutTemplateNumber(out, qty);
  }
  return PutTemplateValue(out, "");  // any other name of a list with pages resolves empty
}

}  // namespace

int CGI::SendCheckClass(const char *var, char *out) {
  if (SendCheckMaxPage < 1 || !valideuserdata || session == nullptr) {
    return 0;
  }
  // The category names must be tested before ListFigures, which would resolve them to an empty
  // text.
  if (Is(var, "Category")) {
    return PutTemplateNumber(out, session->SendCheckCategory);
  }
  if (Is(var, "FailCategory")) {
    return PutTemplateNumber(out, session->SendCheckFailCategory);
  }
  return ListFigures(var, session->SendCheckPage, SendCheckMaxPage, SendCheckPerPage, SendCheckRecvQty, out);
}

// A list without pages resolves nothing, not even the category names, which are empty otherwise.
int CGI::MailingRefusingClass(const char *var, char *out) {
  if (MailingRefusingMaxPage < 1 || !valideuserdata || session == nullptr) {
    return 0;
  }
  if (Is(var, "Category") || Is(var, "FailCategory")) {
    return PutTemplateValue(out, "");
  }
  return ListFigures(var, session->MailingRefusingPage, MailingRefusingMaxPage, MailingRefusingPerPage,
                     MailingRefusingRecvQty, out);
}
