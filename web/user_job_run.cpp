// Running a user Job found in the registered Job tables (job_tables.h). Jobs whose handler is not
// built yet answer as an unknown Job does and log that they are not built, so no request is ever
// told that work was done which was not. A form that sends or creates is taken once (form_once.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cgi.h"
#include "config.h"
#include "form_once.h"
#include "form_once_request.h"
#include "job_tables.h"
#include "language_pack.h"
#include "log.h"
#include "template_engine.h"

namespace {

// A form whose first submission is still at work after the wait: this one was not acted on.
constexpr int32_t kLpsFormStillAtWork = 423;
// A form whose value was taken by a submission of other fields, or was never drawn for this page.
constexpr int32_t kLpsFormAlreadySent = 409;

}  // namespace

void CGI::UnknownJobPage(const char *job) {
  char escaped[TEMPLATE_ESCAPED_SIZE];
  char cut[TEMPLATE_VALUE_SIZE];
  std::snprintf(cut, sizeof cut, "%s", job != nullptr ? job : "");
  (void)EscapeTemplateValue(cut, escaped, sizeof escaped);
  // The pack's text carries one %s; it is filled here, never used as a format of its own.
  std::string text = LPS(169);
  const size_t at = text.find("%s");
  if (at != std::string::npos) {
    text.replace(at, 2, escaped);
  }
  ErrorPage(text.c_str());
}

long CGI::JobNotBuilt(const char *job) {
  WriteLog(LOGFNw, 0, "U(%s): Job handler not built yet. (ID:%s Job:%.40s)\n", ipstr != nullptr ? ipstr : "",
           ID != nullptr ? ID : "", job != nullptr ? job : "");
  UnknownJobPage(job);
  return 0;
}

int CGI::RunUserJob(const char *job, long *result) {
  const JobEntry *j = FindUserJob(job);
  if (j == nullptr) {
    return 0;
  }
  // Only the forms that send or create carry a value to claim; a form without one (a remote
  // client's, another skin's) is not watched.
  const char *value = search(kFormOnceField);
  std::unique_ptr<FormOnce> once;
  if (value != nullptr && value[0] != '\0' && JobClaimsFormOnce(this, j->name)) {
    const FormOnceOwner o = FormOnceOwnerOf(this);
    once = std::make_unique<FormOnce>(value, o.owner, o.group, o.cap, PostedFieldsDigest(this, o.owner));
    switch (once->Take(result, &savedline)) {
      case FormOnce::Claim::kFirst:
        break;
      case FormOnce::Claim::kRepeat:
        WriteLog(LOGFNw, 0, "U(%s): Form sent again, answered with its first result. (ID:%s Job:%.40s result:%ld)\n",
                 ipstr != nullptr ? ipstr : "", ID != nullptr ? ID : "", job, *result);
        if (*result == 0) {
          ErrorPage(LPS(kLpsFormStillAtWork));
        }
        return 1;
      case FormOnce::Claim::kRefused:
        WriteLog(LOGFNw, 0, "U(%s): Form refused: its one-time value is not this page's or was sent with other "
                 "fields. (ID:%s Job:%.40s)\n", ipstr != nullptr ? ipstr : "", ID != nullptr ? ID : "", job);
        *result = 0;
        savedline.clear();
        ErrorPage(LPS(kLpsFormAlreadySent));
        return 1;
    }
  }
  *result = j->handler != nullptr ? (this->*(j->handler))() : JobNotBuilt(j->name);
  if (once) {
    once->Keep(*result, savedline);
  }
  return 1;
}
