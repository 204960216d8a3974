// The Jobs of the pass and reject pages: PassAdd and RejectAdd add the address in "smEmail" (and
// move the mail "MailIndex" to the inbox or the spam folder) or convert the checked entries of the
// other kind; the Return forms of the read page do the same without error pages, setting
// return_value instead; PassDelete and RejectDelete remove one entry or the checked ones.
//
// Error contract: PassAdd and RejectAdd with smEmail give 1, or 0 after an error page (LPS(125)
// present already, LPS(126) the list is full). Every other form gives 1.
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "language_pack.h"
#include "mail_selection.h"
#include "sender_lists.h"

namespace {

constexpr int8_t kFolderInbox = 1;
constexpr int8_t kFolderSpam = 5;
// The answers of the lists' changes (language pack).

}  // namespace

// The smEmail form: 1 added or converted; 0 with *lps the text of the refusal.
int CGI::AddSenderFromField(const char *text, int pass, int32_t *lps) {
  const std::string entry = std::string(text).substr(0, sizeof(SECTION900::Email) - 2);
  switch (AddSenderEntry(&userdata, entry.c_str(), pass)) {
    case SENDER_PRESENT:
      *lps = 125;
      return 0;
    case SENDER_FULL:
      *lps = 126;
      return 0;
    default:
      break;
  }
  cud9 = cud = 1;
  int32_t mail = 0;
  if (FieldNumber(this, "MailIndex", &mail)) {
    for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
      SECTION800 &r = userdata.section800[i];
      if (r.fnsector == mail) {
        r.Directory = pass ? kFolderInbox : kFolderSpam;
        MailRecordChanged(i);
      }
    }
  }
  return 1;
}

long CGI::SenderListAdd(int pass, int quiet) {
  const char *sm = search("smEmail");
  if (sm == nullptr || sm[0] == '\0') {
    if (!quiet) {
      const int32_t n = userdata.section900head.AtomNum;
      if (ConvertSenderEntries(&userdata, CheckedMarks(this, pass ? "RejectCheck" : "PassCheck", n), pass) > 0) {
        cud9 = cud = 1;
      }
    }
    return 1;
  }
  int32_t lps = 0;
  if (AddSenderFromField(sm, pass, &lps)) {
    SetSaveAnswer(kLpsSaved, sm);
    return 1;
  }
  if (quiet) {
    return_value = 1;
    return 1;
  }
  ErrorPage(LPS(lps));
  return 0;
}

long CGI::ProcessPassAdd() { return SenderListAdd(1, 0); }

long CGI::ProcessRejectAdd() { return SenderListAdd(0, 0); }

long CGI::ProcessPassAddReturn() { return SenderListAdd(1, 1); }

long CGI::ProcessRejectAddReturn() { return SenderListAdd(0, 1); }

long CGI::SenderListDelete(int pass) {
  const int32_t n = userdata.section900head.AtomNum;
  std::vector<char> marks;
  const char *sm = search("smEmail");
  if (sm != nullptr && sm[0] != '\0') {
    marks.assign(static_cast<size_t>(n), 0);
    const int32_t at = FindSenderEntry(userdata, sm, pass);
    if (at >= 0) {
      marks[static_cast<size_t>(at)] = 1;
    }
  } else {
    marks = CheckedMarks(this, pass ? "PassCheck" : "RejectCheck", n);
  }
  const long removed = RemoveSenderEntries(&userdata, marks);
  if (removed > 0) {
    cud9 = cud = 1;
  }
  if (removed > 0 && sm != nullptr && sm[0] != '\0') {
    SetSaveAnswer(kLpsDeleted, sm);
  } else {
    SetCountAnswer(kLpsEntriesRemoved, removed);
  }
  return 1;
}

long CGI::ProcessPassDelete() { return SenderListDelete(1); }

long CGI::ProcessRejectDelete() { return SenderListDelete(0); }
