// The table of the console's Jobs (compared without regard to case); a null handler is a page not
// built yet, which the dispatcher refuses. app/main.cpp registers the table.
#include "console_jobs.h"

#include <strings.h>

#include "cgi.h"

namespace {

// Each row pairs the Job name a request carries with the CGI member function that serves it.
// Adding a Job takes a row here, and a second one in kPageTitles if its page needs a name. Nothing
// ties the two tables together at compile time, so a name spelled differently in one of them shows
// up only as a missing title.
const JobEntry kConsoleJobs[] = {
    {"RootLogin", &CGI::ProcessRootLogin},
    {"RootLogout", &CGI::ProcessRootLogout},
    {"RootModifyId", &CGI::ProcessRootModifyID},
    {"RootMultiAdmin", &CGI::ProcessRootMultiAdmin},
    {"RootModifyEnv", &CGI::ProcessRootModifyEnv},
    {"RootUserRegister", &CGI::ProcessRootUserRegisterJob},
    {"RootUserList", &CGI::ProcessRootUserList},
    {"RootUserListDelete", &CGI::ProcessRootUserListDelete},
    {"RootUserListEdit", &CGI::ProcessRootUserListEdit},
    {"RootSystemInfo", &CGI::ProcessRootSystemInfo},       {"RootSelectSkin", &CGI::ProcessRootSelectSkin},
    {"RootHost", &CGI::ProcessRootHost},              {"RootBoard", &CGI::ProcessRootBoard},         {"RootGroupList", &CGI::ProcessRootGroupList},
    {"RootUserImport", &CGI::ProcessRootUserImport}, {"RootUserExport", &CGI::ProcessRootUserExport},
    {"RootUserSD", &CGI::ProcessRootUserSearchDownload},
    {"RootUserEdit", &CGI::ProcessRootUserEdit}, {"RootUserGroupEdit", &CGI::ProcessRootUserGroupEdit},
    {"RootUserListGroupEdit", &CGI::ProcessRootUserListGroupEdit},
    {"RootUserListSum", &CGI::ProcessRootUserListSum}, {"RootUserListBackup", &CGI::ProcessRootUserListBackup},
    {"RootUserListDate", &CGI::ProcessRootUserListDate}, {"RootUserListMove", &CGI::ProcessRootUserListMove},
    {"RootUserListImport", &CGI::ProcessRootUserListImport}, {"RootUserListPOP", &CGI::ProcessRootUserListPOP},
    {"RootGreetingMail", &CGI::ProcessRootGreetingMail},      {"RootWarningMail", &CGI::ProcessRootWarningMail},     {"RootNoticeMessage", &CGI::ProcessRootNoticeMessage},
    {"RootVirusFilter", &CGI::ProcessRootVirusFilter},       {"RootSpamFilter", &CGI::ProcessRootSpamFilter},
    {"RootBaseConfig", &CGI::ProcessRootBaseConfig},        {"RootComAddr", &CGI::ProcessRootComAddr},         {"RootWriteMail", &CGI::ProcessRootWriteMail},
    {"RootFV", &CGI::ProcessRootFV},                {"RootGT", &CGI::ProcessRootGT},              {"RootGTUserList", &CGI::ProcessRootGTUserList},
    {"RootDownload", &CGI::ProcessRootDownload},          {"RootCalendar", &CGI::ProcessRootCalendar}, {"RootCalendarMemo", &CGI::ProcessRootCalendarMemo},
    {"RootCategory", &CGI::ProcessRootCategory},          {"RootData", &CGI::ProcessRootData},            {"RootMidList", &CGI::ProcessRootMidList},
    {"RootMidUserList", &CGI::ProcessRootMidUserList},
};

// The pages' names, as the start page links them.
const struct {
  // Does not cover the whole Job table: RootLogin, RootLogout, RootUserExport, RootUserSD and
  // RootDownload have no row, so ConsolePageTitle returns 0 for them. Jobs may share one number,
  // as RootUserList and RootUserListEdit do with 974. RootUserListGroupEdit differs from its
  // neighbours: it has 977, like RootGroupList.
  const char *job;
  int32_t lps;
} kPageTitles[] = {
    {"RootModifyId", 971},      {"RootMultiAdmin", 972},      {"RootModifyEnv", 973},
    {"RootUserList", 974},      {"RootUserListDelete", 974},  {"RootUserListEdit", 974},
    {"RootUserEdit", 242},      {"RootUserImport", 974},      {"RootUserListSum", 974},
    {"RootUserListBackup", 974}, {"RootUserListDate", 974},   {"RootUserListMove", 974},
    {"RootUserListImport", 974}, {"RootUserListPOP", 974},    {"RootUserRegister", 975},
    {"RootMidList", 965},       {"RootMidUserList", 965},     {"RootGT", 976},
    {"RootGTUserList", 976},    {"RootGroupList", 977},       {"RootUserGroupEdit", 977},
    {"RootUserListGroupEdit", 977}, {"RootSelectSkin", 978},  {"RootGreetingMail", 979},
    {"RootWarningMail", 980},   {"RootNoticeMessage", 981},   {"RootVirusFilter", 982},
    {"RootSpamFilter", 983},    {"RootBaseConfig", 984},      {"RootComAddr", 985},
    {"RootWriteMail", 950},     {"RootSystemInfo", 999},      {"RootBoard", 740},
    {"RootCategory", 296},      {"RootHost", 297},            {"RootCalendar", 298},
    {"RootCalendarMemo", 298},  {"RootFV", 299},              {"RootData", 260},
};

}  // namespace

// The rows have static storage, so a JobTable that refers to them stays valid for the whole run.
JobTable ConsoleJobs() { return MakeJobTable(kConsoleJobs); }

// Linear search that takes the first match and ignores case: rootuserlist and RootUserList both
// give 974. A null name and a Job with no row both end at 0, so the caller has to read 0 as no
// name, not as a text number.
int32_t ConsolePageTitle(const char *job) {
  for (const auto &t : kPageTitles) {
    if (job != nullptr && strcasecmp(job, t.job) == 0) {
      return t.lps;
    }
  }
  return 0;
}
