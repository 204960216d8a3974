// The table of webmail/'s user Jobs: the name a request gives (compared without regard to case) and
// its handler; a null handler is a Job not built yet. app/main.cpp registers the table.
#include "webmail_jobs.h"

#include "cgi.h"

namespace {

const JobEntry kWebmailJobs[] = {
    {"UserLogin", &CGI::ProcessUserLogin}, {"UserLogout", &CGI::ProcessUserLogout},
    {"UserModify", nullptr}, {"UserDelete", nullptr}, {"UserZip", nullptr}, {"UserBackup", nullptr},
    {"UserRestore", nullptr}, {"UserEditSpam", nullptr}, {"UserInitSpam", nullptr}, {"UserRemoveOld", nullptr},
    {"AutoReply", nullptr}, {"UserInfoBrief", nullptr},
    {"MailDelete", &CGI::ProcessMailDeleteToTrash}, {"MailDeleteForce", &CGI::ProcessMailDeleteForce}, {"NewMail", &CGI::ProcessNewMail}, {"MailMove", &CGI::ProcessMailMove},
    {"MailAllow", &CGI::ProcessMailAllow}, {"MailBlock", &CGI::ProcessMailBlock}, {"MailReply", &CGI::ProcessMailReply}, {"GradeCheck", &CGI::ProcessGradeCheck},
    {"MailDownload", &CGI::ProcessMailDownload}, {"AttachDownload", &CGI::ProcessAttachDownload}, {"SendCheckDownload", nullptr},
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
    {"CommonGroupAdd", nullptr}, {"CommonGroupDelete", nullptr},
    {"UserDownload", &CGI::ProcessUserDownload},
    {"TailAdd", nullptr}, {"TailDelete", nullptr}, {"NoteWrite", nullptr}, {"NoteModify", nullptr},
    {"NoteDelete", nullptr}, {"NoteCopy", nullptr}, {"NoteAddCount", nullptr}, {"NoteIsWrite", nullptr},
    {"NoteSearchIt", nullptr},
};

}  // namespace

JobTable WebmailUserJobs() { return MakeJobTable(kWebmailJobs); }
