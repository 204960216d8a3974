// The table of webmail/'s user Jobs: the name a request gives (compared without regard to case) and
// its handler; a null handler is a Job not built yet. app/main.cpp registers the table.
#include "webmail_jobs.h"

#include "cgi.h"

namespace {

// Pairs each Job name with the CGI member function that serves it and hands the whole list out
// through one function at the end. The array sits in an unnamed namespace, so other source files
// can't name it and get the rows through WebmailUserJobs(). Nothing runs a handler here: a row
// holds only a pointer to a member, which needs a CGI object before it can be called. Most
// handlers are named Process plus the Job name, but MailDelete, FormMail, NoteWrite and NoteCopy
// break that pattern, so look up the row instead of deriving one name from the other.
const JobEntry kWebmailJobs[] = {
    {"UserRegister", &CGI::ProcessUserRegister}, {"UserCheck", &CGI::ProcessUserCheck},
    {"EmailCheck", &CGI::ProcessEmailCheck}, {"UserLogin", &CGI::ProcessUserLogin}, {"UserLogout", &CGI::ProcessUserLogout}, {"UserModify", &CGI::ProcessUserModify},
    {"UserDelete", &CGI::ProcessUserDelete}, {"UserZip", &CGI::ProcessUserZip}, {"UserBackup", &CGI::ProcessUserBackup}, {"UserRestore", &CGI::ProcessUserRestore},
    {"UserEditSpam", &CGI::ProcessUserEditSpam}, {"UserInitSpam", &CGI::ProcessUserInitSpam}, {"UserRemoveOld", &CGI::ProcessUserRemoveOld}, {"AutoReply", &CGI::ProcessAutoReply},
    {"UserInfoBrief", &CGI::ProcessUserInfoBrief}, {"MailDelete", &CGI::ProcessMailDeleteToTrash},
    {"MailDeleteForce", &CGI::ProcessMailDeleteForce}, {"NewMail", &CGI::ProcessNewMail},
    {"MailMove", &CGI::ProcessMailMove}, {"MailAllow", &CGI::ProcessMailAllow}, {"MailBlock", &CGI::ProcessMailBlock},
    {"MailReply", &CGI::ProcessMailReply}, {"GradeCheck", &CGI::ProcessGradeCheck},
    {"MailDownload", &CGI::ProcessMailDownload}, {"AttachDownload", &CGI::ProcessAttachDownload},
    {"SendCheckDownload", &CGI::ProcessSendCheckDownload}, {"AllowIP", &CGI::ProcessAllowIP}, {"DenyIP", &CGI::ProcessDenyIP},
    {"DeleteAllowIP", &CGI::ProcessDeleteAllowIP}, {"DeleteDenyIP", &CGI::ProcessDeleteDenyIP},
    {"AddForwardEmail", &CGI::ProcessAddForwardEmail}, {"DeleteForwardEmail", &CGI::ProcessDeleteForwardEmail},
    {"FoldAdd", &CGI::ProcessFoldAdd}, {"FoldZip", &CGI::ProcessFoldZip}, {"FoldModify", &CGI::ProcessFoldModify},
    {"FoldHidden", &CGI::ProcessFoldHidden}, {"FoldShow", &CGI::ProcessFoldShow}, {"FoldPOP3", &CGI::ProcessFoldPOP3},
    {"FoldDelete", &CGI::ProcessFoldDelete}, {"FoldMove", &CGI::ProcessFoldMove},
    {"FilterAdd", &CGI::ProcessFilterAdd}, {"FilterDelete", &CGI::ProcessFilterDelete}, {"PopRead", &CGI::ProcessPopRead},
    {"PopEdit", &CGI::ProcessPopEdit}, {"PopDelete", &CGI::ProcessPopDelete}, {"PassAdd", &CGI::ProcessPassAdd},
    {"RejectAdd", &CGI::ProcessRejectAdd}, {"PassDelete", &CGI::ProcessPassDelete},
    {"RejectDelete", &CGI::ProcessRejectDelete}, {"PassAddReturn", &CGI::ProcessPassAddReturn},
    {"RejectAddReturn", &CGI::ProcessRejectAddReturn}, {"MailWrite", &CGI::ProcessMailWrite}, {"MailPass", &CGI::ProcessMailPass},
    {"FormMail", &CGI::WriteFormMail},
    {"AddressEdit", &CGI::ProcessAddressEdit}, {"AddressDelete", &CGI::ProcessAddressDelete}, {"AddressMove", &CGI::ProcessAddressMove}, {"AddressSel", &CGI::ProcessAddressSel},
    {"AddressImport", &CGI::ProcessAddressImport}, {"AddressExport", &CGI::ProcessAddressExport}, {"GroupAdd", &CGI::ProcessGroupAdd}, {"GroupDelete", &CGI::ProcessGroupDelete},
    {"CommonAddressEdit", &CGI::ProcessCommonAddressEdit}, {"CommonAddressDelete", &CGI::ProcessCommonAddressDelete}, {"CommonAddressMove", &CGI::ProcessCommonAddressMove},
    {"CommonAddressSel", &CGI::ProcessCommonAddressSel}, {"CommonAddressImport", &CGI::ProcessCommonAddressImport}, {"CommonAddressExport", &CGI::ProcessCommonAddressExport},
    {"CommonGroupAdd", &CGI::ProcessCommonGroupAdd}, {"CommonGroupDelete", &CGI::ProcessCommonGroupDelete}, {"UserDownload", &CGI::ProcessUserDownload},
    {"TailAdd", &CGI::ProcessTailAdd}, {"TailDelete", &CGI::ProcessTailDelete}, {"NoteWrite", &CGI::ProcessNoteWriteNew},
    {"NoteModify", &CGI::ProcessNoteModify}, {"NoteDelete", &CGI::ProcessNoteDelete}, {"NoteCopy", &CGI::ProcessNoteCopyJob},
    {"NoteAddCount", &CGI::ProcessNoteAddCount}, {"NoteIsWrite", &CGI::ProcessNoteIsWrite},
    {"NoteSearchIt", &CGI::ProcessNoteSearchIt},
};

}  // namespace

// Passes the array itself, with no separate row count, so a Job is added or removed by editing its
// row alone and this line stays as it is. The array has static storage and const rows: it lasts
// until the program ends and is the same on every call, so a caller gets the same Jobs however
// often it asks. Keep it static if it is ever moved, since a local array would be gone once this
// function returned.
JobTable WebmailUserJobs() { return MakeJobTable(kWebmailJobs); }
