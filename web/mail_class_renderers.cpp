// The renderer names of the "mail" class: each prints through a renderer of the stored mail (body,
// headers, recipients, attachments, raw text) for the record at `index`, or tests the parse result
// (ContentType, IsPrintAttach), or follows a sent copy through the send queue (IsReserve,
// SendCheck). The attachment names are gated: with no attachment in the mail parsed last, they
// print nothing and do not resolve.
//
// Error contract: 1 resolved, 0 not, -1 when the name is none of these. Nothing is logged.
#include <strings.h>

#include <cstring>

#include "cgi.h"
#include "template_engine.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

int Is(const char *var, const char *name) { return strcasecmp(var, name) == 0; }

using ByIndex = void (CGI::*)(int32_t index, int32_t createtime);
using ByCategory = void (CGI::*)(int32_t cat, int32_t index, int32_t createtime);
using Body = void (CGI::*)(const char *ID, int32_t cat, int32_t index, int32_t createtime);

const struct {
  const char *name;
  ByIndex run;
} kHeaderRenderers[] = {
    {"Renewal", &CGI::RealRenewal},
    {"ReplyTo", &CGI::RealPrintReplyTo},
    {"Date", &CGI::RealPrintDate},
    {"DateSimple", &CGI::RealPrintDateSimple},
    {"SubjectAll", &CGI::RealPrintSubjectAll},
    {"SubjectOrg", &CGI::RealPrintSubjectOrg},
    {"RecverEmailList", &CGI::RealPrintRecversEmailList},
    {"RecverEmail", &CGI::RealPrintRecversEmail},
    {"PrimaryRecverEmail", &CGI::RealPrintPrimaryRecversEmail},
    {"PrimaryRecverEmailTotal", &CGI::RealPrintPrimaryRecversEmailTotal},
    {"RefererEmail", &CGI::RealPrintReferersEmail},
    {"DraftTo", &CGI::RealPrintDraftTo},
    {"DraftCc", &CGI::RealPrintDraftCc},
    {"DraftBcc", &CGI::RealPrintDraftBcc},
    {"SenderEmailRFC822", &CGI::RealPrintSenderEmailRFC822},
    {"Charset", &CGI::RealPrintCharset},
    {"SenderDomain", &CGI::RealPrintSenderDomain},
    {"SenderIP", &CGI::RealPrintSenderIP},
    {"OriginalHeader", &CGI::RealPrintOriginalHeader},
    {"OriginalData", &CGI::RealPrintOriginalData},
    {"DownloadText", &CGI::RealDownloadText},
};

const struct {
  const char *name;
  Body run;
} kBodyRenderers[] = {
    {"TextBody", &CGI::RealPrintTextBody},
    {"TextBodyEUCKR", &CGI::RealPrintTextBodyEUCKR},
    {"HtmlBody", &CGI::RealPrintHtmlBody},
    {"HtmlBodyEUCKR", &CGI::RealPrintHtmlBodyEUCKR},
};

// Attachment renderers behind the gate.
const struct {
  const char *name;
  ByCategory run;
} kAttachRenderers[] = {
    {"PrintAttach", &CGI::RealPrintAttach},
    {"PrintAttachVert", &CGI::RealPrintAttachVert},
    {"PrintAttachPlain", &CGI::RealPrintAttachPlain},
    {"PrintAttachCheck", &CGI::RealPrintAttachCheck},
    // The boxes ticked: a mail forwarded with its parts keeps them unless the user unticks one.
    {"PrintAttachKeep", &CGI::RealPrintAttachKeep},
    {"PrintAttachURL", &CGI::RealPrintAttachURL},
    {"PrintImage", &CGI::RealPrintImage},
    {"LinkImage", &CGI::RealLinkImage},
    {"OpenImage", &CGI::RealOpenImage},
};

}  // namespace

// A sent copy waiting in the send queue: exttype 1 (being sent) or 3 (reserved) moves on to 2 or
// 4 once its queue entry is gone; the change reaches the index and its mirror.
static void QueueLeft(CGI *cgi, int32_t index) {
  NoteMailRecordChange(&cgi->userdata, index);
  SECTION800 &r = cgi->userdata.section800[index];
  r.exttype = static_cast<int8_t>(r.exttype + 1);
  cgi->cud8 = cgi->cud = 1;
  cgi->MakeMailListFile(cgi->ID, &r);
}

int CGI::MailRendererVariable(const char *var, int32_t index, char *out) {
  SettleMailRecord(&userdata, index);
  SECTION800 &r = userdata.section800[index];
  const int32_t t = r.RecvTime;
  for (const auto &h : kHeaderRenderers) {
    if (Is(var, h.name)) {
      (this->*h.run)(index, t);
      return 1;
    }
  }
  for (const auto &b : kBodyRenderers) {
    if (Is(var, b.name)) {
      (this->*b.run)(ID, 0, index, t);
      return 1;
    }
  }
  if (Is(var, "ContentType")) {
    PutTemplateValue(out, "0");
    RealReadEmail(ID, index, t);
    for (int32_t i = 0; eps != nullptr && i < eps->afn && i < MIME_MAX_PARTS; ++i) {
      if (eps->Add[i].Type == 0 && strcasecmp(eps->Add[i].ContentType, "text/plain") == 0) {
        return PutTemplateValue(out, "1");
      }
    }
    return 1;
  }
  if (Is(var, "IsPrintAttach")) {
    return ep.addfilenum >= 1 ? PutTemplateValue(out, "") : 0;
  }
  if (Is(var, "IsLinkKeep")) {
    return StoredCopyLinkFiles(t).empty() ? 0 : PutTemplateValue(out, "");
  }
  if (Is(var, "PrintLinkKeep")) {
    RealPrintLinkKeep(t);
    return 1;
  }
  if (strncasecmp(var, "PrintAttachURL(", 15) == 0) {
    char arg[TEMPLATE_VALUE_SIZE];
    (void)safestrlcpy(arg, sizeof arg, var + 15);
    const int32_t n = GetNextTokenValue(arg);
    // The record named by the argument must exist: it is clamped to the mailbox, never trusted.
    if (n < 0 || n >= userdata.section800head.AtomNum || ep.addfilenum < 1) {
      return 0;
    }
    SettleMailRecord(&userdata, n);
    RealPrintAttachURL(0, n, userdata.section800[n].RecvTime);
    return 1;
  }
  for (const auto &a : kAttachRenderers) {
    if (Is(var, a.name)) {
      if (ep.addfilenum < 1) {
        return 0;
      }
      (this->*a.run)(0, index, t);
      return 1;
    }
  }
  if (Is(var, "IsReserve")) {
    if (r.exttype == 3 && SendCheck(r.sendsector, t, 0) == 1) {
      QueueLeft(this, index);
    }
    return PutTemplateValue(out, r.exttype == 3 ? "1" : "0");
  }
  if (Is(var, "SendCheck")) {
    if ((r.exttype == 1 || r.exttype == 3) && SendCheck(r.sendsector, t, 1) == 1) {
      QueueLeft(this, index);
    }
    if (r.exttype == 2 || r.exttype == 4) {
      sock_putstring("OK");
    }
    return 1;
  }
  return -1;
}
