// The mail actions of the list and read pages (Jobs MailDelete, MailDeleteForce, NewMail,
// MailMove, MailAllow, MailBlock, MailReply, GradeCheck): they change records of the loaded
// mailbox index, which the dispatcher holds under the user lock and writes back at the end of the
// request, and rewrite each changed record's mirror file at once. Only mails of the user's own
// index are touched; a mail index the index does not hold is passed over.
//
// Error contract: 1 when Next is to be rendered; 0 after an error page (MailMove without a folder
// of the account: LPS(108); MailReply without "index": LPS(109); a full sender list: LPS(126),
// with the mails treated before it staying changed).
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "mail_selection.h"
#include "rootsession.h"
#include "sender_lists.h"
#include "text_utils.h"

namespace {

constexpr int8_t kFolderInbox = 1;
constexpr int8_t kFolderTrash = 3;
constexpr int8_t kFolderSpam = 5;
constexpr int32_t kLpsMailsToTrash = 429;
constexpr int32_t kLpsMailsDeleted = 430;

}  // namespace

// Marks a record changed: the index is written back and its mirror file now.
void CGI::MailRecordChanged(int32_t position) {
  cud8 = cud = 1;
  MakeMailListFile(ID, &userdata.section800[position]);
}

long CGI::ProcessMailDelete(int32_t force) {
  int32_t unused = 0;
  const int multi = !FieldNumber(this, "index", &unused);
  const std::vector<int32_t> picked = SelectedMails(this, 1);
  std::vector<char> gone(static_cast<size_t>(userdata.section800head.AtomNum), 0);
  int32_t removed = 0;
  for (int32_t i : picked) {
    SECTION800 &r = userdata.section800[i];
    if (force || !DeleteMovesToTrash(r.Directory)) {
      WriteLog(LOGFNw, 0, "U(%s): Mail deleted by select. (ID:%s folder:%d type:%d subj:%.56s fn:%d)\n", ipstr, ID,
               r.Directory, r.ReadMail, r.Subject, r.fnsector);
      RealDeleteMail(DELETE_BY_WEB, r.fnsector, ID, r.ReadMail, r.RecvTime);
      const int32_t kb = r.FileSize > 0 ? r.FileSize / 1024 : 0;
      session->UseDiskSize = session->UseDiskSize > kb ? session->UseDiskSize - kb : 0;
      DelMailListFile(ID, r.fnsector);
      gone[static_cast<size_t>(i)] = 1;
      ++removed;
      cud8 = cud1 = cud = 1;
      continue;
    }
    r.Directory = kFolderTrash;
    if (multi && r.ReadMail == 0) {
      r.ReadMail = 1;
    }
    MailRecordChanged(i);
  }
  if (removed > 0) {
    int32_t kept = 0;
    for (int32_t i = 0; i < userdata.section800head.AtomNum; ++i) {
      if (!gone[static_cast<size_t>(i)]) {
        userdata.section800[kept++] = userdata.section800[i];
      }
    }
    userdata.section800head.AtomNum = kept;
  }
  // One line: the mails deleted for good, then those moved to the trash (or that none was).
  const long moved = static_cast<long>(picked.size()) - removed;
  std::string deleted;
  if (removed > 0) {
    SetCountAnswer(kLpsMailsDeleted, removed);
    deleted = savedline;
  }
  if (moved > 0 || removed == 0) {
    SetCountAnswer(kLpsMailsToTrash, moved);
    if (!deleted.empty()) {
      savedline = deleted + " " + savedline;
    }
  }
  return 1;
}

long CGI::ProcessMailDeleteToTrash() { return ProcessMailDelete(0); }

long CGI::ProcessMailDeleteForce() { return ProcessMailDelete(1); }

long CGI::ProcessNewMail() {
  int32_t unused = 0;
  const int multi = !FieldNumber(this, "index", &unused);
  for (int32_t i : SelectedMails(this, 0)) {
    SECTION800 &r = userdata.section800[i];
    const int seen = r.ReadMail == 1 || r.ReadMail == 3 || r.ReadMail == 6;
    if (seen) {
      r.ReadMail = 0;
      r.CheckTime = 0;
    } else if (multi && r.ReadMail == 0) {
      r.ReadMail = 1;
    } else {
      continue;  // stored copies of sent mail and the like keep their state
    }
    MailRecordChanged(i);
  }
  return 1;
}

long CGI::ProcessMailMove() {
  int32_t fold = 0;
  if (!FieldNumber(this, "fold", &fold) || fold < 1 || fold > userdata.section200head.AtomNum || fold > 127) {
    ErrorPage(LPS(108));
    return 0;
  }
  for (int32_t i : SelectedMails(this, 0)) {
    SECTION800 &r = userdata.section800[i];
    if (r.Directory != fold) {
      r.Directory = static_cast<int8_t>(fold);
      MailRecordChanged(i);
    }
  }
  return 1;
}

long CGI::MailSenderToList(int pass) {
  const char *sm = search("sm");
  const int domain = sm != nullptr && std::strcmp(sm, "0") != 0;
  for (int32_t i : SelectedMails(this, 0)) {
    SECTION800 &r = userdata.section800[i];
    char sender[sizeof r.Sender + 1] = {};
    std::memcpy(sender, r.Sender, sizeof r.Sender);
    char address[kSenderAddressSize] = {};
    AnalyzeSender(sender, nullptr, 0, address, sizeof address);
    const char *at = std::strchr(address, '@');
    if (at != nullptr) {
      const char *text = domain ? at + 1 : address;
      const SenderListResult added = AddSenderEntry(&userdata, text, pass);
      if (added == SENDER_FULL) {
        ErrorPage(LPS(126));
        return 0;
      }
      if (added != SENDER_PRESENT) {
        cud9 = cud = 1;
      }
    }
    r.Directory = pass ? kFolderInbox : kFolderSpam;
    if (!pass && r.ReadMail == 0) {
      r.ReadMail = 1;
    }
    MailRecordChanged(i);
  }
  return 1;
}

long CGI::ProcessMailAllow() { return MailSenderToList(1); }

long CGI::ProcessMailBlock() { return MailSenderToList(0); }

long CGI::ProcessMailReply() {
  if (search("index") == nullptr) {
    ErrorPage(LPS(109));
    return 0;
  }
  return 1;
}

long CGI::ProcessGradeCheck() {
  for (int32_t i : SelectedMails(this, 0)) {
    SECTION800 &r = userdata.section800[i];
    if (r.grade == 0 || r.grade == 1) {
      r.grade = r.grade == 0 ? 1 : 0;
    }
    MailRecordChanged(i);
  }
  return 1;
}
