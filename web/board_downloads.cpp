// Board attachments: one decoded part of an article, for the public DL link (guests, by the
// board's units digit) and for the members' UserDownload (by the right the dispatcher put in
// force). A part is served only when the right is above 1, the article FN is on that board and
// 0 <= FP < TP <= the body's size; the offered name loses CR, LF, '"' and ';'.
//
// Error contract: 1 after the answer was sent, 0 when nothing was sent (one web log line says why).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "config.h"
#include "log.h"
#include "mail_render.h"
#include "path_check.h"
#include "wrappers.h"

namespace {

std::string OfferedName(const char *name) {
  std::string r;
  for (const char *p = name; p != nullptr && *p != '\0' && r.size() < 255; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != '\r' && c != '\n' && c != '"' && c != ';') {
      r += static_cast<char>(c < 32 || c == '\\' ? '_' : c);
    }
  }
  return r.empty() ? "noname" : r;
}

// A decimal request field that must be present and whole.
bool Field(CGI *c, const char *name, int32_t *out) {
  const char *v = c->search(name);
  if (v == nullptr || v[0] == '\0') {
    return false;
  }
  *out = ATOI(v);
  return *out >= 0 || std::strcmp(v, "-1") == 0;
}

}  // namespace

int CGI::SendBoardAttachment(const char *name, int32_t right) {
  int32_t fn = 0, fp = 0, tp = 0, en = 0;
  const char *who = ipstr != nullptr ? ipstr : "";
  if (board != 1 || bl == nullptr || !Field(this, "FN", &fn) || !Field(this, "FP", &fp) || !Field(this, "TP", &tp) ||
      !Field(this, "EN", &en)) {
    return 0;
  }
  BOARDINDEX r{};
  std::string path;
  if (right <= 1 || !bl->Record(bl->FindIndex(fn), &r) || !MailBodyPath(nullptr, bl->activefn, 1, r.date, fn, &path)) {
    WriteLog(LOGFNw, 0, "HTTP(%s): Board attachment refused. (board:%s FN:%d)\n", who, bl->activefn, fn);
    return 0;
  }
  const uint64_t size = simplefsize(path.c_str());
  if (fp < 0 || tp <= fp || static_cast<uint64_t>(tp) > size) {
    WriteLog(LOGFNw, 0, "HTTP(%s): Board attachment refused: no such byte range. (board:%s FN:%d)\n", who,
             bl->activefn, fn);
    return 0;
  }
  EMAILDATASTRUCT part{};
  part.Type = 1;
  part.ReadPoint = fp;
  part.TailPoint = tp;
  part.Encoding = en;
  const int opened = SendStoredPartDownload(this, path.c_str(), part, OfferedName(name), search("Text") != nullptr);
  if (!opened) {
    WriteLog(LOGFNe, 0, "System: Anonymous attach eml open error.\n");
  }
  return 1;
}

int CGI::DownloadBoardAttachment(const char *name) {
  const char *b = search("Board");
  if (b == nullptr || b[0] == '\0' || !IsSafePathName(b, PATHNAME_BOARD) || !BoardExists(b)) {
    WriteLog(LOGFNw, 0, "HTTP(%s): Board attachment refused: no such board.\n", ipstr != nullptr ? ipstr : "");
    return 0;
  }
  // Read unlocked: the index is only ever replaced whole.
  auto list = std::make_unique<BOARDLIST>();
  if (list->LoadView(b) != 1) {
    return 0;
  }
  safestrlcpy(requestboard, b);
  boardname = requestboard;
  boardhead = list->boardhead;
  bl = list.release();
  board = 1;
  return SendBoardAttachment(name, boardhead.permision < 0 ? 0 : boardhead.permision % 10);
}
