// The table of the console's Jobs (compared without regard to case); a null handler is a page not
// built yet, which the dispatcher refuses. app/main.cpp registers the table.
#include "console_jobs.h"

#include "cgi.h"

namespace {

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

}  // namespace

JobTable ConsoleJobs() { return MakeJobTable(kConsoleJobs); }
