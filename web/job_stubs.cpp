// The table of user Jobs: the name a request gives (compared without regard to case) and its
// handler. Handlers that later work builds answer as an unknown Job does and log that they are not
// built yet, so no request is ever told that work was done which was not.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "language_pack.h"
#include "config.h"
#include "log.h"
#include "template_engine.h"

namespace {

using Handler = long (CGI::*)();

// One row of the table. The handler is a pointer to a member function, so RunUserJob calls it on
// the same session object it runs on itself.
struct UserJob {
  const char *name;
  Handler handler;  // null: not built yet
};

// The scan in RunUserJob stops at the first match, so a name entered twice would reach only its
// earlier row. Names match over their whole length: "MailDelete" and "MailDeleteForce" can stand
// in either order. A row with a null handler still counts as found.
const UserJob kUserJobs[] = {
    {"UserLogin", &CGI::ProcessUserLogin}, {"UserLogout", &CGI::ProcessUserLogout},
    {"UserModify", nullptr}, {"UserDelete", nullptr}, {"UserZip", nullptr}, {"UserBackup", nullptr},
    {"UserRestore", nullptr}, {"UserEditSpam", nullptr}, {"UserInitSpam", nullptr}, {"UserRemoveOld", nullptr},
    {"AutoReply", nullptr}, {"UserInfoBrief", nullptr},
    {"MailDelete", nullptr}, {"MailDeleteForce", nullptr}, {"NewMail", nullptr}, {"MailMove", nullptr},
    {"MailAllow", nullptr}, {"MailBlock", nullptr}, {"MailReply", nullptr}, {"GradeCheck", nullptr},
    {"MailDownload", nullptr}, {"AttachDownload", nullptr}, {"SendCheckDownload", nullptr},
    {"AllowIP", nullptr}, {"DenyIP", nullptr}, {"DeleteAllowIP", nullptr}, {"DeleteDenyIP", nullptr},
    {"AddForwardEmail", nullptr}, {"DeleteForwardEmail", nullptr}, {"FoldAdd", nullptr}, {"FoldZip", nullptr},
    {"FoldModify", nullptr}, {"FoldHidden", nullptr}, {"FoldShow", nullptr}, {"FoldPOP3", nullptr},
    {"FoldDelete", nullptr}, {"FoldMove", nullptr}, {"FilterAdd", nullptr}, {"FilterDelete", nullptr},
    {"PopRead", nullptr}, {"PopEdit", nullptr}, {"PopDelete", nullptr}, {"PassAdd", nullptr},
    {"RejectAdd", nullptr}, {"PassDelete", nullptr}, {"RejectDelete", nullptr}, {"PassAddReturn", nullptr},
    {"RejectAddReturn", nullptr},
    {"MailWrite", nullptr}, {"MailPass", nullptr},
    {"AddressEdit", nullptr}, {"AddressDelete", nullptr}, {"AddressMove", nullptr}, {"AddressSel", nullptr},
    {"AddressImport", nullptr}, {"AddressExport", nullptr}, {"GroupAdd", nullptr}, {"GroupDelete", nullptr},
    {"CommonAddressEdit", nullptr}, {"CommonAddressDelete", nullptr}, {"CommonAddressMove", nullptr},
    {"CommonAddressSel", nullptr}, {"CommonAddressImport", nullptr}, {"CommonAddressExport", nullptr},
    {"CommonGroupAdd", nullptr}, {"CommonGroupDelete", nullptr}, {"GroupOpen", nullptr},
    {"UserCalendar", nullptr}, {"UserCalendarYear", nullptr}, {"UserCalendarMemo", nullptr}, {"UserFV", nullptr},
    {"UserWF", nullptr}, {"OpenFV", nullptr}, {"UserDownload", &CGI::ProcessUserDownload}, {"MidBoard", nullptr},
    {"MidUserList", nullptr}, {"MidUserEdit", nullptr}, {"MidUserListEdit", nullptr},
    {"MidUserListDelete", nullptr}, {"MidUserListSum", nullptr}, {"MidUserListBackup", nullptr},
    {"MidUserListDate", nullptr}, {"MidUserRegister", nullptr}, {"MidSkinEdit", nullptr},
    {"MidNoticeMessage", nullptr}, {"ListMailing", nullptr}, {"MailingRefusing", nullptr},
    {"TailAdd", nullptr}, {"TailDelete", nullptr}, {"NoteWrite", nullptr}, {"NoteModify", nullptr},
    {"NoteDelete", nullptr}, {"NoteCopy", nullptr}, {"NoteAddCount", nullptr}, {"NoteIsWrite", nullptr},
    {"NoteSearchIt", nullptr},
};

}  // namespace

// Builds the error page from the language pack's message 169 with the Job name put in; a null name
// is shown as empty text.
void CGI::UnknownJobPage(const char *job) {
  char escaped[TEMPLATE_ESCAPED_SIZE];
  char cut[TEMPLATE_VALUE_SIZE];
  // Cut before escaping, so that this cut falls in the raw name and cannot split an escape
  // sequence.
  std::snprintf(cut, sizeof cut, "%s", job != nullptr ? job : "");
  (void)EscapeTemplateValue(cut, escaped, sizeof escaped);
  // The pack's text carries one %s; it is filled here, never used as a format of its own.
  std::string text = LPS(169);
  // A pack text without the marker is shown as it is, without the name.
  const size_t at = text.find("%s");
  if (at != std::string::npos) {
    // The 2 is the length of "%s": in "Job %s?" the marker is found at 4 and those two characters
    // give way to the name. No second search follows, so a "%s" inside the name stays plain text.
    text.replace(at, 2, escaped);
  }
  ErrorPage(text.c_str());
}

long CGI::JobNotBuilt(const char *job) {
  // Null strings are replaced by empty ones because a null for %s is undefined; the Job name is
  // limited to 40 characters in the log.
  WriteLog(LOGFNw, 0, "U(%s): Job handler not built yet. (ID:%s Job:%.40s)\n", ipstr != nullptr ? ipstr : "",
           ID != nullptr ? ID : "", job != nullptr ? job : "");
  UnknownJobPage(job);
  return 0;
}

// Returns whether the name is in the table; the handler's own value goes to *result, which stays
// untouched when 0 is returned. The job must not be null, since strcasecmp reads it.
int CGI::RunUserJob(const char *job, long *result) {
  for (const UserJob &j : kUserJobs) {
    // An unbuilt Job is passed on by its table name, so a request for "newmail" is logged and
    // shown as "NewMail".
    if (strcasecmp(job, j.name) == 0) {
      *result = j.handler != nullptr ? (this->*j.handler)() : JobNotBuilt(j.name);
      // Also 1 for an unbuilt Job: JobNotBuilt has already produced its page and set the result to
      // 0.
      return 1;
    }
  }
  // Nothing has been answered or logged here for an unlisted name; that is left to the caller.
  return 0;
}
