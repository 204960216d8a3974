// The table of groups/' user Jobs (compared without regard to case); a null handler is a Job not
// built yet. app/main.cpp registers the table.
#include "group_jobs.h"

#include "cgi.h"

namespace {

const JobEntry kGroupJobs[] = {
    {"GroupOpen", &CGI::ProcessGroupOpen},
    {"UserCalendar", &CGI::ProcessCalendar},
    {"UserCalendarYear", &CGI::ProcessCalendarYear},
    {"UserCalendarMemo", &CGI::ProcessCalendarMemo},
    {"UserFV", &CGI::ProcessUserFV}, {"UserWF", &CGI::ProcessUserWF}, {"OpenFV", &CGI::ProcessOpenFV},
    {"MidBoard", &CGI::ProcessMidBoard},
    {"MidUserList", &CGI::ProcessMidUserList},
    {"MidUserEdit", &CGI::ProcessMidUserEdit},
    {"MidUserListEdit", &CGI::ProcessMidUserListEdit},
    {"MidUserListDelete", &CGI::ProcessMidUserListDelete},
    {"MidUserListSum", &CGI::ProcessMidUserListSum},
    {"MidUserListBackup", &CGI::ProcessMidUserListBackup},
    {"MidUserListDate", &CGI::ProcessMidUserListDate},
    {"MidUserRegister", &CGI::ProcessMidUserRegister},
    {"MidSkinEdit", &CGI::ProcessMidSkinEdit},
    {"MidNoticeMessage", &CGI::ProcessMidNoticeMessage},
    {"ListMailing", &CGI::ProcessListMailing}, {"MailingRefusing", &CGI::ProcessMailingRefusing},
};

}  // namespace

JobTable GroupUserJobs() { return MakeJobTable(kGroupJobs); }
