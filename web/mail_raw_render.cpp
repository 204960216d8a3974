// Raw views of a stored mail (its header lines and its first 64 KB, read straight from the file;
// the source as sent, without the stored dot-stuffing, a UTF-8 mail in the page's charset),
// the download address of the body as a text file, and the delivery count of a mail still in the
// send queue. Raw text is HTML-escaped. A missing file prints "Mail open error."; nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "language_pack.h"
#include "mail_render.h"
#include "mail_wire_form.h"
#include "process.h"
#include "queue_heads.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kHeaderLinesShown = 101;
constexpr size_t kDataShown = 65535;

// The stored body a raw view reads: the open board's article -1 - index, or mailbox record index.
FILE *OpenRaw(CGI *c, int32_t index, int32_t createtime) {
  std::string path;
  if (index < 0) {
    if (c->boardname == nullptr || !MailBodyPath(nullptr, c->boardname, 1, createtime, -(index + 1), &path)) {
      return nullptr;
    }
  } else {
    if (c->userdata.section800 == nullptr || index >= c->userdata.section800head.AtomNum ||
        !MailBodyPath(c->ID, nullptr, 0, createtime, c->userdata.section800[index].fnsector, &path)) {
      return nullptr;
    }
  }
  return simplefopen(path.c_str(), "rb");
}

// 1 when the text has bytes above 127 and they all form UTF-8 (a sequence cut off at the end of
// a shortened text included).
bool IsUtf8Text(const std::string &t) {
  bool high = false;
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0) {
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      if (i + k >= t.size()) {
        return high || n > 1;
      }
      if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    high = high || n > 1;
    i += n;
  }
  return high;
}

// The mail as its sender wrote it, in the page's charset: the stored dot-stuffing undone, the
// end-of-data line left out (unless the text is cut short), a UTF-8 mail converted.
std::string AsSent(const std::string &stored, bool cut) {
  const size_t t = stored.size() < 5 ? stored.size() : 5;
  const size_t end = cut ? stored.size()
                         : static_cast<size_t>(StoredMailEnd(static_cast<int64_t>(stored.size()),
                                                             stored.data() + stored.size() - t, t));
  std::string mail(end, '\0');
  DotUnstuffer u;
  mail.resize(u.Feed(stored.data(), end, &mail[0]));
  if (!IsUtf8Text(mail)) {
    return mail;
  }
  for (char &c : mail) {
    c = c == '\0' ? '.' : c;  // the converter takes a terminated text
  }
  std::string page(mail.size() + 1, '\0');
  const int32_t n = IconvString("UTF-8", LPS(1), mail.c_str(), &page[0], static_cast<int32_t>(page.size()));
  if (n < 0) {
    return mail;
  }
  page.resize(static_cast<size_t>(n));
  return page;
}

}  // namespace

void CGI::RealPrintOriginalHeader(int32_t index, int32_t createtime) {
  FILE *f = OpenRaw(this, index, createtime);
  if (f == nullptr) {
    sock_putstring("Mail open error.");
    return;
  }
  char line[1024];
  int32_t shown = 0;
  while (ReadLineFromFile(f, line, sizeof line) && line[0] != '\0') {
    std::string out;
    AppendHtmlEscaped(&out, line);
    sock_putstring((out + "<br>\r\n").c_str());
    if (++shown == kHeaderLinesShown) {
      sock_putstring("<br><br>\r\nmore...");
      break;
    }
  }
  safefclose(f);
}

void CGI::RealPrintOriginalData(int32_t index, int32_t createtime) {
  FILE *f = OpenRaw(this, index, createtime);
  if (f == nullptr) {
    sock_putstring("Mail open error.");
    return;
  }
  std::string data(kDataShown, '\0');
  data.resize(simplefread(f, &data[0], kDataShown));
  safefclose(f);
  if (data.empty()) {
    sock_putstring("Can not read mail body.");
    return;
  }
  const bool cut = data.size() == kDataShown;
  data = AsSent(data, cut);
  std::string out;
  bool blank = false;  // the byte before was a blank printed plainly
  for (size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const bool wasblank = blank;
    blank = false;
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += i + 1 < data.size() && data[i + 1] == '#' ? "&" : "&amp;";
    } else if (c == ' ') {
      if (wasblank) {
        out += "&nbsp;";
      } else {
        out += ' ';
        blank = true;
      }
    } else if (c == '\n') {
      out += "<br>\n";
    } else if (c == '\r') {
      // left out
    } else if (c < 32) {
      out += '.';
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut) {
    out += "<br><br>\r\nmore...";
  }
  sock_putstring(out.c_str());
}

void CGI::RealDownloadText(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    return;
  }
  const int32_t afn = eps->afn < 0 ? 0 : (eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : eps->afn);
  const EMAILDATASTRUCT *part = nullptr;
  for (int pass = 0; pass < 4 && part == nullptr; ++pass) {
    for (int32_t i = 0; i < afn && part == nullptr; ++i) {
      const EMAILDATASTRUCT &a = eps->Add[i];
      if (a.Type != 0) {
        continue;
      }
      const char *t = a.ContentType;
      if ((pass == 0 && strcasecmp(t, "text/plain") == 0) || (pass == 1 && strcasecmp(t, "text/html") == 0) ||
          (pass == 2 && strncasecmp(t, "text/", 5) == 0) || (pass == 3 && t[0] == '\0')) {
        part = &a;
      }
    }
  }
  if (part == nullptr) {
    return;
  }
  std::string body;
  const bool havebody = MailBodyPath(ID, boardname, index < 0 ? 1 : 0, createtime, ep.sector, &body) != 0;
  char name[64];
  const std::string subject(eps->Subject, strnlen(eps->Subject, sizeof eps->Subject));
  ShownFileName(subject.c_str(), name);  // a character EUC-KR lacks stays in the name
  (void)replacespace(name, '_');
  const char *id = ID != nullptr ? ID : "";
  std::string url = std::string(PGNAME) + std::string(sessionauth, strnlen(sessionauth, sizeof sessionauth)) + "?ID=";
  AppendUrlEncoded(&url, id);
  url += "&Job=UserDownload&RN=";
  AppendUrlEncoded(&url, id);
  url += "&RT=" + std::to_string(createtime) + "&FN=" + std::to_string(ep.sector) + "&DL=";
  AppendUrlEncoded(&url, name);
  url += ".txt&FP=" + std::to_string(static_cast<int64_t>(eps->startpoint) + part->ReadPoint) +
         "&TP=" + std::to_string(havebody ? PartEndInFile(body.c_str(), *eps, *part)
                                          : static_cast<int64_t>(eps->startpoint) + part->TailPoint) +
         "&EN=" + std::to_string(part->Encoding) + "&Type=";
  if (part->ContentType[0] != '\0') {
    AppendUrlEncoded(&url, part->ContentType);
  } else {
    url += "text/plain";
  }
  url += "&Text=B";
  sock_putstring(url.c_str());
}

int32_t CGI::SendCheck(int32_t sector, int32_t createtime, int32_t mode) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (!MakeRealMailFolder(nullptr, nullptr, 0, 0, sector, QUEUE_SEND, body, head, 0)) {
    return 1;
  }
  QueueHead h;
  if (!ReadQueueHead(head, &h) || h.queuetime != createtime) {
    return 1;  // the queued mail has left the queue
  }
  int32_t done = 0;
  for (const HeadRecipient &r : h.recipients) {
    done += r.trydigit == '*' ? 1 : 0;
  }
  if (mode == 1) {
    sock_printf("%d/%d", done, static_cast<int32_t>(h.recipients.size()));
  }
  return 0;
}
