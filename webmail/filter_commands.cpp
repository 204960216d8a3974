// The filter Jobs of the filter page: FilterAdd appends a delivery filter (the text searched in
// the sender, the subject or both, and the folder a match goes to, 0 refusing the mail), and
// FilterDelete removes one filter or the checked ones. The dispatcher writes section 300 back.
//
// Error contract: FilterAdd gives 1, or 0 after an error page (LPS(121) a field missing or a
// target that is no folder of the account, LPS(122) the list is full, LPS(125) the text is there
// already). FilterDelete always gives 1; numbers outside the list change nothing.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "language_pack.h"
#include "mail_selection.h"
#include "sender_lists.h"

long CGI::ProcessFilterAdd() {
  int32_t condition = 0;
  int32_t fold = 0;
  const char *text = search("string");
  if (!FieldNumber(this, "Condition", &condition) || text == nullptr || text[0] == '\0' ||
      !FieldNumber(this, "fold", &fold) || fold < 0 ||
      fold > userdata.section200head.AtomNum) {
    ErrorPage(LPS(121));
    return 0;
  }
  SECTIONHEAD &h = userdata.section300head;
  if ((h.MaxAtomNum != 0 && h.AtomNum >= h.MaxAtomNum) || h.AtomNum >= SECTION300_LIMIT) {
    ErrorPage(LPS(122));
    return 0;
  }
  const std::string str = std::string(text).substr(0, sizeof(SECTION300::str) - 1);
  for (int32_t i = 0; i < h.AtomNum; ++i) {
    if (strcasecmp(userdata.section300[i].str, str.c_str()) == 0) {
      ErrorPage(LPS(125));
      return 0;
    }
  }
  SECTION300 *f = AppendSectionRecord(&userdata.section300, &h.AtomNum);
  f->clause = static_cast<int8_t>(condition);
  std::memcpy(f->str, str.data(), str.size());
  f->MoveDirectory = fold;
  // A refused mail or one sorted into the spam folder never sends the arrival notice.
  f->SMS = search("SMS") != nullptr && fold != 0 && fold != 5 ? 1 : 0;
  cud3 = cud = 1;
  SetSaveAnswer(377);
  return 1;
}

long CGI::ProcessFilterDelete() {
  SECTIONHEAD &h = userdata.section300head;
  std::vector<char> marks;
  int32_t one = 0;
  if (FieldNumber(this, "Index", &one)) {
    marks.assign(static_cast<size_t>(h.AtomNum), 0);
    if (one >= 0 && one < h.AtomNum) {
      marks[static_cast<size_t>(one)] = 1;
    }
  } else {
    marks = CheckedMarks(this, "Check", h.AtomNum);
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < h.AtomNum; ++i) {
    if (!marks[static_cast<size_t>(i)]) {
      userdata.section300[kept++] = userdata.section300[i];
    }
  }
  SetCountAnswer(kLpsEntriesRemoved, h.AtomNum - kept);
  if (kept != h.AtomNum) {
    h.AtomNum = kept;
    cud3 = cud = 1;
  }
  return 1;
}
