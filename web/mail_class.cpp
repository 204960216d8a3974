// The "mail" class of the templates: the paging figures of the mail list, one record of the user's
// mailbox index (sender, subject, dates, size, read and sending state), the delivery state of a
// sent copy from its stored head, and the renderer names (web/mail_class_renderers.cpp). The
// "note" class is web/note_class.cpp.
//
// Changes to a record (read mark, an unknown virus number cleared) set cud and cud8 and rewrite
// the record's mirror file at once. Error contract: 1 resolved, 0 not; a position outside the
// mailbox resolves every record name to LPS(30). Nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "mail_render.h"
#include "store_paths.h"
#include "user_store.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

int Is(const char *var, const char *name) { return strcasecmp(var, name) == 0; }

// "Name(" with an argument: 1 and the argument's start in *arg; "Name" alone: 1 and *arg null.
int WithArgument(const char *var, const char *name, const char **arg) {
  const size_t n = std::strlen(name);
  if (strncasecmp(var, name, n) != 0) {
    return 0;
  }
  if (var[n] == '\0') {
    *arg = nullptr;
    return 1;
  }
  if (var[n] == '(') {
    *arg = var + n + 1;
    return 1;
  }
  return 0;
}

int IsReceived(int32_t readmail) { return readmail == 0 || readmail == 1 || readmail == 3 || readmail == 6; }

int ShortYear(int year) { return year >= 2000 ? year - 2000 : year - 1900; }

int PutDate(char *out, int32_t t, int form) {
  const time_t tt = t;
  struct tm lt {};
  localtime_r(&tt, &lt);
  switch (form) {
    case 0:
      std::snprintf(out, TEMPLATE_VALUE_SIZE, "%02d.%02d.%02d", ShortYear(lt.tm_year + 1900), lt.tm_mon + 1,
                    lt.tm_mday);
      break;
    case 1:
      std::snprintf(out, TEMPLATE_VALUE_SIZE, "%04d.%02d.%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
      break;
    default:
      std::snprintf(out, TEMPLATE_VALUE_SIZE, "%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                    lt.tm_mday, lt.tm_hour, lt.tm_min);
      break;
  }
  return 1;
}

// The display name (HTML-safe) and the address of a record's sender text.
void SplitSender(const SECTION800 &r, char *name, char *address) {
  char sender[sizeof r.Sender + 1] = {};
  std::memcpy(sender, r.Sender, sizeof r.Sender);
  if (std::strchr(sender, '@') == nullptr && std::strchr("[${(/", sender[0]) != nullptr && sender[0] != '\0') {
    (void)safestrlcpy(name, kSenderNameSize, sender);
    (void)safestrlcpy(address, kSenderAddressSize, sender);
    return;
  }
  AnalyzeSender(sender, name, address);
}

const char *NoSubject() { return SPECLANGUAGE ? "No subject" : "\xc1\xa6\xb8\xf1\xbe\xf8\xc0\xbd"; }

// The argument n of Name(n), or the default.
int32_t Limit(CGI *cgi, const char *arg, int32_t fallback) {
  if (arg == nullptr) {
    return fallback;
  }
  char text[TEMPLATE_VALUE_SIZE];
  (void)safestrlcpy(text, sizeof text, arg);
  const int32_t n = cgi->GetNextTokenValue(text);
  // The value is cut to the result buffer anyway; a negative or huge n asks for nothing sensible.
  return n < 5 ? 5 : (n > TEMPLATE_VALUE_SIZE - 1 ? TEMPLATE_VALUE_SIZE - 1 : n);
}

}  // namespace

// The delivery state of a sent copy from the first receiver line of its stored head: "0" waiting
// or unknown, "1" done, "2" sent on, "3" failed, "4" cancelled, "6" refused.
static int SendStatus(const CGI *cgi, const SECTION800 &r, char *out) {
  PutTemplateValue(out, "0");
  if ((r.ReadMail != 2 && r.ReadMail != 4 && r.ReadMail != 5) || r.fnsector < 0) {
    return 1;
  }
  (void)cgi;
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (!MakeRealMailFolder(nullptr, nullptr, 0, r.RecvTime, r.fnsector, QUEUE_NONE, body, head, 0)) {
    return 1;
  }
  FILE *f = OpenLowerCased(head, "rb");
  if (f == nullptr) {
    return 1;
  }
  char line[1024];
  int ok = ReadLineFromFile(f, line, sizeof line) && ReadLineFromFile(f, line, sizeof line);
  while (ok && ReadLineFromFile(f, line, sizeof line)) {
    if (line[0] == '\0') {
      break;
    }
  }
  ok = ok && ReadLineFromFile(f, line, sizeof line);
  if (ok && line[0] == '[') {
    ok = ReadLineFromFile(f, line, sizeof line);
  }
  safefclose(f);
  if (!ok) {
    return 1;
  }
  const char c = line[0];
  const char *v = c == '*' ? "1" : (c != '\0' && std::strchr(".-#=~$&:+", c) != nullptr) ? "2"
                  : c == '!' ? "3" : c == '/' ? "4" : c == '>' ? "6" : "0";
  return PutTemplateValue(out, v);
}

int CGI::MailClass(const char *var, int32_t index, char *out) {
  if (MaxPage > 0 && session != nullptr) {
    int resolved = 0;
    if (Is(var, "CurPage")) {
      return PutTemplateNumber(out, session->Page + 1);
    }
    if (Is(var, "MailPerPage")) {
      return PutTemplateNumber(out, session->MailPerPage);
    }
    if (!Is(var, "PerPage") &&
        PagingVariable(var, {session->Page, session->MailPerPage, MailPerPage, MaxPage}, out, &resolved)) {
      return resolved;
    }
  }
  if (!valideuserdata || userdata.section800 == nullptr || index < 0 || index >= userdata.section800head.AtomNum) {
    return PutTemplateValue(out, LPS(30));
  }
  SettleMailRecord(&userdata, index);
  SECTION800 &r = userdata.section800[index];
  const char *arg = nullptr;
  if (Is(var, "Index") || Is(var, "Filename")) {
    return PutTemplateNumber(out, r.fnsector);
  }
  if (strncasecmp(var, "Fold.", 5) == 0) {
    if (!FoldClass(var + 5, r.Directory, out)) {
      out[0] = '\0';
    }
    return 1;
  }
  if (Is(var, "AddFile")) {
    return PutTemplateNumber(out, r.AddFile);
  }
  if (Is(var, "ToTrash")) {
    return PutTemplateNumber(out, DeleteMovesToTrash(r.Directory));
  }
  if (Is(var, "ReadMail")) {
    return PutTemplateNumber(out, r.ReadMail);
  }
  // A draft: the sender's own copy in the drafts folder, never sent; it opens in the composer.
  if (Is(var, "IsDraft")) {
    return PutTemplateNumber(out, r.Directory == 4 && r.ReadMail == 2 && r.exttype == static_cast<int8_t>(255));
  }
  if (Is(var, "IsRecvMail")) {
    return PutTemplateNumber(out, IsReceived(r.ReadMail));
  }
  if (Is(var, "doubtflag")) {
    return PutTemplateNumber(out, IsReceived(r.ReadMail) ? r.doubtflag : 0);
  }
  if (Is(var, "GradeCheck")) {
    return PutTemplateNumber(out, r.grade == 1);
  }
  if (Is(var, "virus")) {
    if (r.grade <= 10) {
      return 0;
    }
    char name[TEMPLATE_VALUE_SIZE];
    if (FindVirusName(r.grade, name)) {
      return PutTemplateValue(out, name);
    }
    NoteMailRecordChange(&userdata, index);
    r.grade = 0;  // a number virus.dat no longer knows
    cud8 = cud = 1;
    MakeMailListFile(ID, &r);
    return 0;
  }
  if (Is(var, "SetReadMail")) {
    if (r.ReadMail == 0) {
      NoteMailRecordChange(&userdata, index);
      r.ReadMail = 1;
      cud8 = cud = 1;
      MakeMailListFile(ID, &r);
    }
    return 1;
  }
  const struct {
    const char *name;
    int form;
    int checked;
  } dates[] = {{"CheckDateSimple", 0, 1}, {"CheckDate", 1, 1}, {"CheckTime", 2, 1},
               {"RecvDateSimple", 0, 0},  {"RecvDate", 1, 0},  {"RecvTime", 2, 0}};
  for (const auto &d : dates) {
    if (Is(var, d.name)) {
      if (d.checked && r.ReadMail != 4) {
        return PutTemplateValue(out, LPS(402));
      }
      return PutDate(out, d.checked ? r.CheckTime : r.RecvTime, d.form);
    }
  }
  if (Is(var, "Size")) {
    return PutTemplateNumber(out, static_cast<int32_t>((static_cast<int64_t>(r.FileSize) + 1023) / 1024));
  }
  if (Is(var, "SenderName") || Is(var, "SenderEmail") || WithArgument(var, "SenderShortName", &arg) ||
      Is(var, "FromDomain")) {
    char name[kSenderNameSize];
    char address[kSenderAddressSize];
    SplitSender(r, name, address);
    if (Is(var, "FromDomain")) {
      const int system = std::strchr(r.Sender, '@') == nullptr && r.Sender[0] != '\0' &&
                         std::strchr("[${(/", r.Sender[0]) != nullptr;
      const char *at = std::strchr(address, '@');
      const char *v = system ? "none" : (at != nullptr && at[1] != '\0' ? at + 1 : "_");
      return PutTemplateValue(out, v);
    }
    const char *v = Is(var, "SenderEmail") ? address : name;
    if (v[0] == '\0') {
      return PutTemplateValue(out, "none");
    }
    if (strncasecmp(var, "SenderShortName", 15) == 0) {
      char cut[TEMPLATE_VALUE_SIZE];
      return PutTemplateValue(out, MakeShortString(v, Limit(this, arg, 16), cut));
    }
    return PutTemplateValue(out, v);
  }
  if (Is(var, "ResentBy")) {
    return PutTemplateValue(out, ResentByShown(std::string(r.Sender, strnlen(r.Sender, sizeof r.Sender))).c_str());
  }
  if (WithArgument(var, "Subject", &arg)) {
    char subject[sizeof r.Subject + 1] = {};
    std::memcpy(subject, r.Subject, sizeof r.Subject);
    if (subject[0] == '\0') {
      return PutTemplateValue(out, NoSubject());
    }
    // Cut before the printer escapes it, so no entity is ever split.
    char cut[TEMPLATE_VALUE_SIZE];
    return PutTemplateValue(out, MakeShortString(subject, Limit(this, arg, 48), cut));
  }
  if (Is(var, "SendStatus")) {
    return SendStatus(this, r, out);
  }
  const int rendered = MailRendererVariable(var, index, out);
  return rendered >= 0 ? rendered : 0;
}
