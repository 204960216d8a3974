// The folder Jobs of the folder page: FoldAdd, FoldModify, FoldHidden, FoldPOP3, FoldShow,
// FoldDelete and FoldMove. They change the loaded folder section and, when folders are deleted or
// moved, renumber every reference to a folder: the mails of the mailbox index (each changed record's
// mirror file rewritten at once), the filter targets, the POP account targets and the folder the
// user is looking at. The dispatcher writes the sections back under the user lock.
//
// Error contract: 1 when Next is to be rendered; 0 after an error page (LPS(110) no usable name,
// LPS(111) the folder list is full, LPS(112) no index, LPS(113) a system folder, LPS(136) no such
// folder), which leaves every section as it was.
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "language_pack.h"
#include "mail_selection.h"
#include "sender_lists.h"

namespace {

constexpr int32_t kFirstUserFolder = USERDATA_DEFAULT_FOLDERS + 1;
constexpr int32_t kFolderInbox = 1;
constexpr int32_t kFolderTrash = 3;

// A folder name as the request gives it: not empty, no '/', '\' or control byte, not beginning
// with '.'; cut to the 31 characters the record holds.
int FolderName(const char *given, std::string *name) {
  if (given == nullptr || given[0] == '\0' || given[0] == '.') {
    return 0;
  }
  for (const char *p = given; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127 || c == '/' || c == '\\') {
      return 0;
    }
  }
  *name = std::string(given).substr(0, sizeof(SECTION200::DirectoryName) - 1);
  return 1;
}

void SetName(SECTION200 *f, const std::string &name) {
  std::memset(f->DirectoryName, 0, sizeof f->DirectoryName);
  std::memcpy(f->DirectoryName, name.data(), name.size());
}

// The answers of a folder's making and removal (language pack).
constexpr int32_t kLpsFolderMade = 376;

}  // namespace

// The folder number of field `name` checked as the folder Jobs check it; 0 after the error page.
int CGI::FolderIndexField(const char *name, int32_t lowest, int32_t *folder) {
  if (!FieldNumber(this, name, folder)) {
    ErrorPage(LPS(112));
    return 0;
  }
  if (*folder < lowest) {
    ErrorPage(LPS(113));
    return 0;
  }
  if (*folder > userdata.section200head.AtomNum) {
    ErrorPage(LPS(136));
    return 0;
  }
  return 1;
}

// Gives every folder reference x the number map[x] (map covers 0..the old folder count).
void CGI::RenumberFolders(const std::vector<int32_t> &map, int32_t mailmoved, int32_t listmoved) {
  const auto mapped = [&](int32_t x, int32_t moved) {
    return x >= 0 && static_cast<size_t>(x) < map.size() ? (map[static_cast<size_t>(x)] < 0 ? moved
                                                                                            : map[static_cast<size_t>(x)])
                                                         : x;
  };
  for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
    SECTION800 &r = userdata.section800[i];
    const int32_t to = mapped(r.Directory, mailmoved);
    if (to != r.Directory) {
      r.Directory = static_cast<int8_t>(to);
      MailRecordChanged(i);
    }
  }
  for (int32_t i = 0; userdata.section300 != nullptr && i < userdata.section300head.AtomNum; ++i) {
    userdata.section300[i].MoveDirectory = mapped(userdata.section300[i].MoveDirectory, listmoved);
  }
  for (int32_t i = 0; userdata.section500 != nullptr && i < userdata.section500head.AtomNum; ++i) {
    userdata.section500[i].SaveDirectory = mapped(userdata.section500[i].SaveDirectory, listmoved);
  }
  cud2 = cud3 = cud5 = cud = 1;
}

long CGI::ProcessFoldAdd() {
  std::string name;
  if (!FolderName(search("name"), &name)) {
    ErrorPage(LPS(110));
    return 0;
  }
  SECTIONHEAD &h = userdata.section200head;
  if (h.AtomNum >= h.MaxAtomNum || h.AtomNum >= SECTION200_LIMIT) {
    ErrorPage(LPS(111));
    return 0;
  }
  SECTION200 *f = AppendSectionRecord(&userdata.section200, &h.AtomNum);
  SetName(f, name);
  cud2 = cud = 1;
  SetSaveAnswer(kLpsFolderMade, name);
  return 1;
}

long CGI::ProcessFoldModify() {
  int32_t n = 0;
  if (!FolderIndexField("index", kFirstUserFolder, &n)) {
    return 0;
  }
  std::string name;
  if (!FolderName(search("name"), &name)) {
    ErrorPage(LPS(110));
    return 0;
  }
  SetName(&userdata.section200[n - 1], name);
  cud2 = cud = 1;
  SetSaveAnswer(kLpsSaved, name);
  return 1;
}

long CGI::ToggleFolderFlag(int pop3) {
  int32_t n = 0;
  if (!FolderIndexField("index", 1, &n)) {
    return 0;
  }
  SECTION200 &f = userdata.section200[n - 1];
  int8_t &flag = pop3 ? f.BlockTransfer : f.Hidden;
  flag = flag == 0 ? 1 : 0;
  cud2 = cud = 1;
  SetSaveAnswer(kLpsSaved, std::string(f.DirectoryName, strnlen(f.DirectoryName, sizeof f.DirectoryName)));
  return 1;
}

long CGI::ProcessFoldHidden() { return ToggleFolderFlag(0); }

long CGI::ProcessFoldPOP3() { return ToggleFolderFlag(1); }

long CGI::ProcessFoldShow() {
  const std::vector<char> shown = CheckedMarks(this, "Check", userdata.section200head.AtomNum + 1);
  for (int32_t n = 1; n <= userdata.section200head.AtomNum; ++n) {
    userdata.section200[n - 1].Hidden = shown[static_cast<size_t>(n)] ? 0 : 1;
  }
  cud2 = cud = 1;
  return 1;
}

long CGI::ProcessFoldDelete() {
  int32_t d = 0;
  if (!FolderIndexField("index", kFirstUserFolder, &d)) {
    return 0;
  }
  const int32_t count = userdata.section200head.AtomNum;
  const SECTION200 &gone = userdata.section200[d - 1];
  SetSaveAnswer(kLpsDeleted, std::string(gone.DirectoryName, strnlen(gone.DirectoryName, sizeof gone.DirectoryName)));
  std::vector<int32_t> map(static_cast<size_t>(count) + 1);
  for (int32_t x = 0; x <= count; ++x) {
    map[static_cast<size_t>(x)] = x < d ? x : (x == d ? -1 : x - 1);
  }
  for (int32_t x = d; x < count; ++x) {
    userdata.section200[x - 1] = userdata.section200[x];
  }
  std::memset(static_cast<void *>(&userdata.section200[count - 1]), 0, sizeof(SECTION200));
  userdata.section200head.AtomNum = count - 1;
  // Mails of the deleted folder go to the trash; filters and accounts that pointed at it to the inbox.
  RenumberFolders(map, kFolderTrash, kFolderInbox);
  if (session->Directory > userdata.section200head.AtomNum) {
    session->Directory = kFolderInbox;
    session->Page = 0;
    cud1 = 1;
  }
  return 1;
}

long CGI::ProcessFoldMove() {
  int32_t s = 0;
  int32_t t = 0;
  if (!FolderIndexField("index", kFirstUserFolder, &s) || !FolderIndexField("destindex", kFirstUserFolder, &t)) {
    return 0;
  }
  if (t == s || t == s + 1) {
    return 1;
  }
  const int32_t count = userdata.section200head.AtomNum;
  std::vector<int32_t> map(static_cast<size_t>(count) + 1);
  for (int32_t x = 0; x <= count; ++x) {
    int32_t to = x;
    if (s < t) {
      to = x == s ? t - 1 : (x > s && x < t ? x - 1 : x);
    } else {
      to = x == s ? t : (x >= t && x < s ? x + 1 : x);
    }
    map[static_cast<size_t>(x)] = to;
  }
  std::vector<SECTION200> moved(static_cast<size_t>(count));
  for (int32_t x = 1; x <= count; ++x) {
    moved[static_cast<size_t>(map[static_cast<size_t>(x)] - 1)] = userdata.section200[x - 1];
  }
  std::memcpy(static_cast<void *>(userdata.section200), moved.data(), moved.size() * sizeof(SECTION200));
  RenumberFolders(map, 0, 0);
  const SECTION200 &f = moved[static_cast<size_t>(map[static_cast<size_t>(s)] - 1)];
  SetSaveAnswer(kLpsSaved, std::string(f.DirectoryName, strnlen(f.DirectoryName, sizeof f.DirectoryName)));
  return 1;
}
