// The "note" class (the open board's head and one row of the board page list, with the renderers
// for the article it names) and the "bs" class (the boards of the server).
//
// Every stored text (title, sender, category, subject) leaves here as a value, which the printer
// escapes; renderer names print through the stored-mail renderers, which escape and sanitise.
// Error contract: 1 resolved, 0 not; without an open board every note name is unresolved.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "board_list.h"
#include "board_list_files.h"
#include "board_pages.h"
#include "cgi.h"
#include "config.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Compares the whole name with case ignored, so template names may be written in any case.
int Is(const char *var, const char *name) { return strcasecmp(var, name) == 0; }

// "Name(" with an argument: 1 and the argument's start in *arg; "Name" alone: 1 and *arg null.
int WithArgument(const char *var, const char *name, const char **arg) {
  const size_t n = std::strlen(name);
  if (strncasecmp(var, name, n) != 0) {
    return 0;
  }
  *arg = var[n] == '(' ? var + n + 1 : nullptr;
  // The prefix match is not enough: "ShortSubjectX" must fail, while "ShortSubject(20)" passes
  // with *arg at "20)". The closing bracket stays in the argument. *arg counts only when the
  // result is 1.
  return var[n] == '\0' || var[n] == '(';
}

// Writes local time straight into out, which must hold TEMPLATE_VALUE_SIZE bytes.
int PutDate(char *out, int32_t t, int withtime) {
  const time_t tt = t;
  struct tm lt {};
  localtime_r(&tt, &lt);
  if (withtime) {
    std::snprintf(out, TEMPLATE_VALUE_SIZE, "%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min);
  } else {
    std::snprintf(out, TEMPLATE_VALUE_SIZE, "%04d.%02d.%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  }
  return 1;
}

// Field `n` (0-based) of a '|'-separated sender text, or null when it has fewer fields.
std::string SenderField(const char *sendmail, int n, bool *present) {
  std::string s = sendmail;
  // Each pass moves start behind the next bar. For "Kim|500|Lee" and n = 1, start becomes 4, the
  // closing bar is at 7 and the field is "500". An empty field also returns an empty string, so
  // only *present tells it from a missing one.
  size_t start = 0;
  for (int i = 0; i < n; i++) {
    const size_t bar = s.find('|', start);
    if (bar == std::string::npos) {
      *present = false;
      return std::string();
    }
    start = bar + 1;
  }
  *present = true;
  const size_t end = s.find('|', start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Counts by walking the article's own folder, "tail/0000000042/" for article 42, so each call
// costs a directory scan. A folder that cannot be built or has no entries gives 0.
int32_t CommentCount(const char *board, int32_t m) {
  char sub[32];
  std::snprintf(sub, sizeof sub, "tail/%010d/", m);
  const std::string folder = BoardFolder(board, sub);
  FILESEARCH fs;
  int32_t n = 0;
  if (!folder.empty() && fs.FindFirst(folder.c_str())) {
    do {
      if (fs.FindFileType() == 0) {
        n++;
      }
    } while (fs.FindNext());
  }
  return n;
}

const char *NoSubject() { return SPECLANGUAGE ? "No subject" : "\xc1\xa6\xb8\xf1\xbe\xf8\xc0\xbd"; }

}  // namespace

namespace {

// Head names and the page turners: 1 when var is one of them (*resolved its result).
int HeadVariable(CGI *c, const char *var, char *out, int *resolved) {
  // The return value and *resolved answer different questions. PrevPage on the first page is a
  // known name without a value: this returns 1 with *resolved 0, and NoteClass stops there instead
  // of trying the row names.
  const BOARDHEAD &h = c->boardhead;
  const struct {
    const char *name;
    int32_t value;
  } numbers[] = {{"MaxDataNum", h.lines}, {"Permision", h.permision}, {"Notimail", h.notimail},
                 {"Thumbnail", h.thumbnail}, {"Group", h.group}};
  if (Is(var, "BoardName")) {
    *resolved = PutTemplateValue(out, h.name);
    return 1;
  }
  for (const auto &n : numbers) {
    if (Is(var, n.name)) {
      *resolved = PutTemplateNumber(out, n.value);
      return 1;
    }
  }
  if (Is(var, "MaxPage")) {
    *resolved = PutTemplateNumber(out, c->bo_list.maxpage);
    return 1;
  }
  if (!Is(var, "PrevPage") && !Is(var, "NextPage")) {
    return 0;
  }
  c->LoadNoteIndexList();
  // Pages count from 0. With maxpage 3, page 0 has no previous page and page 2 has no next one;
  // those cases stay unresolved.
  const int32_t page = c->bo_list.thispage;
  if (Is(var, "PrevPage")) {
    *resolved = page >= 1 ? PutTemplateNumber(out, page - 1) : 0;
  } else {
    *resolved = page < c->bo_list.maxpage - 1 ? PutTemplateNumber(out, page + 1) : 0;
  }
  return 1;
}

}  // namespace

// Tries the head names first, since they need no row, then loads the list and looks var up for the
// row at index. A result of 1 means either that out holds a value or that a renderer has already
// written to the page and left out alone.
int CGI::NoteClass(const char *var, int32_t index, char *out) {
  if (board != 1 || bl == nullptr) {
    return 0;
  }
  int resolved = 0;
  if (HeadVariable(this, var, out, &resolved)) {
    return resolved;
  }
  LoadNoteIndexList();
  // index is a position within the loaded page, not an article number.
  if (index < 0 || index >= bo_list.datanum) {
    return 0;
  }
  const BOARDINDEX &w = bo_list.data[index];
  const int32_t m = w.dbsector;
  const int32_t d = w.date;
  // Renderers take an article as a negative index, so that it cannot be mistaken for a mailbox
  // record: article 0 becomes -1 and article 5 becomes -6, which they turn back with -(index + 1).
  // A negative m would give an index of 0 or more and so name a mailbox mail; that is why each
  // renderer call below is guarded by m >= 0.
  const int32_t mi = -1 - m;
  const char *arg = nullptr;
  const struct {
    const char *name;
    void (CGI::*print)(int32_t, int32_t);
  } printers[] = {{"SubjectAll", &CGI::RealPrintSubjectAll},
                  {"SubjectOrg", &CGI::RealPrintSubjectOrg},
                  {"SendDate", &CGI::RealPrintDate}};
  for (const auto &p : printers) {
    if (Is(var, p.name)) {
      if (m < 0) {
        return 0;
      }
      (this->*p.print)(mi, d);
      return 1;
    }
  }
  if (Is(var, "TextBody") || Is(var, "HtmlBody")) {
    if (m < 0) {
      return 0;
    }
    if (Is(var, "TextBody")) {
      RealPrintTextBody(nullptr, 1, mi, d);
    } else {
      RealPrintHtmlBody(nullptr, 1, mi, d);
    }
    return 1;
  }
  if (Is(var, "IsPrintAttach") && m >= 0 && w.addfile > 0 && ep.addfilenum <= 0) {
    // The modify form asks before anything has read the article; one without attachments by its
    // record is not read for this.
    RealReadEmail(ID, mi, d, READMAIL_PEEK);
  }
  // ep is session state from the last mail read, not part of this row. The attachment names below
  // do not read the article first, so a template has to ask IsPrintAttach, or have the article
  // read some other way, before using them.
  const int attached = m >= 0 && ep.addfilenum > 0;
  if (Is(var, "IsPrintAttach")) {
    return attached;
  }
  const struct {
    const char *name;
    void (CGI::*print)(int32_t, int32_t, int32_t);
  } attach[] = {{"PrintAttach", &CGI::RealPrintAttach},
                {"PrintAttachVert", &CGI::RealPrintAttachVert},
                {"PrintAttachKeep", &CGI::RealPrintAttachKeep},
                {"PrintImage", &CGI::RealPrintImage}};
  for (const auto &p : attach) {
    if (Is(var, p.name)) {
      if (!attached) {
        return 0;
      }
      (this->*p.print)(1, mi, d);
      return 1;
    }
  }
  if (Is(var, "PrintAttach1") || Is(var, "PrintAttach2")) {
    // order counts from 0, so PrintAttach2 needs at least two attachments.
    const int32_t order = Is(var, "PrintAttach1") ? 0 : 1;
    if (m < 0 || ep.addfilenum <= order) {
      return 0;
    }
    RealPrintAttachOrder(1, mi, d, order);
    return 1;
  }
  // Unlike the other renderer names, this one still resolves for a row without an article, by
  // printing a placeholder image address.
  if (Is(var, "PrintThumbnail")) {
    if (m >= 0) {
      RealPrintThumbnail(mi, d);
    } else {
      PrintEscaped((std::string(IMGHOST) + "/images/noimage.gif").c_str());
    }
    return 1;
  }
  // IsNew is the difference between gtime and the article's date, not a flag, so the template has
  // to compare it with a limit. Number runs downwards through the page: with firstnumber 57, the
  // row at index 2 shows 55.
  const struct {
    const char *name;
    int32_t value;
  } numbers[] = {{"Index", index},        {"DataNum", bo_list.datanum}, {"index1", w.index1},
                 {"index2", w.index2},    {"AddFile", w.addfile},       {"FixTop", w.fixtop},
                 {"DBSector", w.dbsector}, {"IsNew", gtime - d},        {"Count", w.count},
                 {"Number", bo_list.firstnumber - index}};
  for (const auto &n : numbers) {
    if (Is(var, n.name)) {
      return PutTemplateNumber(out, n.value);
    }
  }
  if (Is(var, "RecvDate") || Is(var, "Date") || Is(var, "ShortDate")) {
    return PutDate(out, d, !Is(var, "ShortDate"));
  }
  if (Is(var, "Size")) {
    char body[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    uint64_t size = 0;
    if (MakeRealMailFolder(nullptr, bl->activefn, 1, d, m, QUEUE_NONE, body, head, 0) == 1) {
      size = simplefsize(body);
    }
    // Rounds up to whole KB: 1 and 1024 bytes give 1, 1025 give 2. The size stays 0 when no path
    // could be built.
    return PutTemplateNumber(out, static_cast<int32_t>((size + 1023) / 1024));
  }
  if (Is(var, "SenderName") || Is(var, "SenderShortName") || Is(var, "SenderEmail")) {
    char name[kSenderNameSize];
    char address[kSenderAddressSize];
    AnalyzeSender(w.sendmail, name, address);
    if (Is(var, "SenderEmail")) {
      return PutTemplateValue(out, address);
    }
    // Working space for MakeShortString; it has to outlive the PutTemplateValue call that copies
    // from its result.
    char cut[TEMPLATE_VALUE_SIZE];
    return PutTemplateValue(out, Is(var, "SenderName") ? name : MakeShortString(name, 16, cut));
  }
  if (Is(var, "Category")) {
    // A leading '*' is a mark on the stored category and is not shown: "*News" prints as "News".
    return PutTemplateValue(out, w.category[0] == '*' ? w.category + 1 : w.category);
  }
  if (Is(var, "InsertSpace")) {
    if (w.index3 == 0) {
      return PutTemplateValue(out, "");  // a thread's first article: no indent
    }
    // Sent directly because a value placed in out is escaped by the printer, which would show the
    // entities as text. Depth 1 gets this piece alone, depth 3 adds two wider ones, and from depth
    // 7 on the indent stays at six.
    sock_putstring("&nbsp; ");
    for (int i = 1; i < w.index3 && i < 7; i++) {
      sock_putstring("&nbsp; &nbsp; &nbsp;");
    }
    return 1;
  }
  if (Is(var, "Subject")) {
    return PutTemplateValue(out, w.subject);
  }
  if (WithArgument(var, "ShortSubject", &arg)) {
    // Only the short form replaces an empty subject with words; Subject gives it as stored.
    if (w.subject[0] == '\0') {
      return PutTemplateValue(out, NoSubject());
    }
    int32_t n = 16;
    if (arg != nullptr) {
      char text[TEMPLATE_VALUE_SIZE];
      (void)safestrlcpy(text, sizeof text, arg);
      n = GetNextTokenValue(text);
      // Keeps the length between 5 and what fits cut with its terminator, so a request for 2 gives
      // 5.
      n = n < 5 ? 5 : n > TEMPLATE_VALUE_SIZE - 1 ? TEMPLATE_VALUE_SIZE - 1 : n;
    }
    char cut[TEMPLATE_VALUE_SIZE];
    return PutTemplateValue(out, MakeShortString(w.subject, n, cut));
  }
  if (Is(var, "TailQty")) {
    return PutTemplateNumber(out, CommentCount(bl->activefn, m));
  }
  if (Is(var, "Name") || Is(var, "Money") || Is(var, "WName")) {
    bool present = false;
    // Name, Money and WName are fields 0, 1 and 2 of the stored sender. A missing field shows "-",
    // while one that is there but empty stays empty.
    const std::string f = SenderField(w.sendmail, Is(var, "Name") ? 0 : Is(var, "Money") ? 1 : 2, &present);
    return PutTemplateValue(out, present ? f.c_str() : "-");
  }
  return 0;
}

// index is only echoed back by Index; Name and Title depend on BSNAME alone.
int CGI::BSClass(const char *var, int32_t index, char *out) {
  if (Is(var, "Index")) {
    return PutTemplateNumber(out, index);
  }
  if (Is(var, "Name")) {
    return PutTemplateValue(out, BSNAME);
  }
  if (Is(var, "Title")) {
    BOARDHEAD h{};
    int32_t last = 0;
    // With an empty BSNAME the board file is not read. That case and a failed read both give an
    // empty title instead of an unresolved name.
    return PutTemplateValue(out, BSNAME[0] != '\0' && ReadBoardFileSummary(BSNAME, &h, &last) ? h.name : "");
  }
  return 0;
}
