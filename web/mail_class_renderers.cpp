// The renderer names of the "mail" class: each prints through a renderer of the stored mail (body,
// headers, recipients, attachments, raw text) for the record at `index`, or tests the parse result
// (ContentType, IsPrintAttach). The attachment names are gated: with no attachment in the mail
// parsed last, they print nothing and do not resolve.
//
// Error contract: 1 resolved, 0 not, -1 when the name is none of these. Nothing is logged.
#include <strings.h>

#include <cstring>

#include "cgi.h"
#include "template_engine.h"

namespace {

int Is(const char *var, const char *name) { return strcasecmp(var, name) == 0; }

}  // namespace

int CGI::MailRendererVariable(const char *var, int32_t index, char *out) {
  const SECTION800 &r = userdata.section800[index];
  if (Is(var, "ContentType")) {
    PutTemplateValue(out, "0");
    RealReadEmail(ID, index, r.RecvTime);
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
  return -1;
}
