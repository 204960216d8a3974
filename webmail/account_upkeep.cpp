// The user's own backup, restore, archive and deletion request: UserBackup (the account's data
// files into ./backup/), UserRestore (the user's own settings back from that backup), UserZip
// (every stored mail and the data files as one zip offered by a UserDownload link) and UserDelete
// (State 3: the account waits for the administrator, who deletes it).
//
// UserRestore puts back only what the user keeps himself: his profile texts, options and password,
// folders, filters, auto-reply, external POP3 accounts, private address book and sender lists. What
// the administrator or the system keeps (state, disk sizes and limits, mid-administrator and
// group fields, board group, sending limits, session, Domain) and the mailbox index stay as they
// are; a mail in a folder the restored list lacks goes to the inbox.
// UserZip names a folder of the archive by its name only when the path validator accepts that
// name, else by its number.
//
// Error contract: UserRestore without a readable backup prints LPS(135) and returns 0; file
// copies of UserBackup and UserZip report nothing (a mail that cannot be copied is left out).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "account_backup.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mail_render.h"
#include "mail_zip_link.h"
#include "path_check.h"
#include "process.h"
#include "store_paths.h"
#include "template_engine.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsBackedUp = 457;
constexpr int32_t kLpsRestored = 458;


// Section n of the user backup, for the store's loader.
int BackupSection(const char *id, int n, std::vector<uint8_t> *data) {
  char path[PATHNAME_MAX + 64];
  std::snprintf(path, sizeof path, "./backup/userd/%s/%d00.sec", id, n);
  return ReadFileBytes(path, data);
}

// The profile fields the user keeps himself, copied from the backup's profile.
void RestoreOwnProfile(SECTION100 *to, const SECTION100 &from) {
#define KEEP_USER(field) std::memcpy(&to->field, &from.field, sizeof to->field)
  KEEP_USER(Password);
  KEEP_USER(Name);
  KEEP_USER(NickName);
  KEEP_USER(Address);
  KEEP_USER(Tel1);
  KEEP_USER(Tel2);
  KEEP_USER(Jumin);
  KEEP_USER(AddonField0);
  KEEP_USER(AddonField1);
  KEEP_USER(AddonField2);
  KEEP_USER(AddonField3);
  KEEP_USER(AddonField4);
  KEEP_USER(AddText);
  KEEP_USER(UseSign);
  KEEP_USER(UseTrash);
  KEEP_USER(AutoDeleteTrash);
  KEEP_USER(AutoDeleteSpam);
  KEEP_USER(AutoDeletePOP3);
  KEEP_USER(BlockOutlaw);
  KEEP_USER(BlockJunk);
  KEEP_USER(BlockMode);
  KEEP_USER(ViewImage);
  KEEP_USER(NotiSMS);
  KEEP_USER(FilterOnlySMS);
  KEEP_USER(StoreSelfRelay);
  KEEP_USER(SharePOP3);
  KEEP_USER(MobileSharePOP3);
  KEEP_USER(KeepPOP3);
  KEEP_USER(POP3TopMode);
  KEEP_USER(SaveOption);
  KEEP_USER(HTMLOption);
  KEEP_USER(MailPerPage);
  KEEP_USER(FilterPerPage);
  KEEP_USER(PassPerPage);
  KEEP_USER(RejectPerPage);
  KEEP_USER(PrvAddressPerPage);
  KEEP_USER(ComAddressPerPage);
  KEEP_USER(PrvGroup);
  KEEP_USER(ComGroup);
  KEEP_USER(OpenGroup);
  KEEP_USER(OpenPrvAddr);
  KEEP_USER(OpenComAddr);
#undef KEEP_USER
}

// Takes one section's records from the backup, keeping the current limit; records beyond it are
// dropped. The arrays trade places, so the old ones are freed with the backup's data.
template <typename T>
void TakeSection(T **cur, SECTIONHEAD *curhead, T **bak, SECTIONHEAD *bakhead) {
  const int32_t limit = curhead->MaxAtomNum;
  std::swap(*cur, *bak);
  std::swap(*curhead, *bakhead);
  curhead->MaxAtomNum = limit;
  if (limit > 0 && curhead->AtomNum > limit) {
    curhead->AtomNum = limit;
  }
}

// The eml/ sub-folder of folder n: its name when the path validator takes it, else its number.
std::string ArchiveFolderName(const USERDATA &ud, int32_t n) {
  std::string name;
  if (n >= 1 && n <= USERDATA_DEFAULT_FOLDERS) {
    name = LPS(40 + n);
  } else if (n >= 1 && n <= ud.section200head.AtomNum) {
    const SECTION200 &f = ud.section200[n - 1];
    name.assign(f.DirectoryName, strnlen(f.DirectoryName, sizeof f.DirectoryName));
  }
  for (char &c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (name.empty() || !IsSafePathName(name.c_str(), name.size(), PATHNAME_ADDRESS)) {
    name = std::to_string(n);
  }
  return name;
}

void MakeFolders(const std::string &path) {
  for (size_t at = path.find('/', 2); at != std::string::npos; at = path.find('/', at + 1)) {
    MakeFolderIfMissing(path.substr(0, at).c_str(), 0700);
  }
}

}  // namespace

long CGI::ProcessUserBackup() {
  MakeTempAcc(ID, ACC_USER_BACKUP);
  WriteLog(LOGFNw, 0, "U(%s): User backup. (ID:%s)\n", ipstr, ID);
  SetSaveAnswer(kLpsBackedUp);
  return 1;
}

long CGI::ProcessUserRestore() {
  UserStoreEnv env = ServerUserStoreEnv();
  env.open_section = BackupSection;
  env.open_section_fd = nullptr;
  env.restore_section = nullptr;
  UserLoadOptions opt;
  opt.common = 0;
  opt.write_back = 0;
  USERDATA bak{};
  UserDirty dirty;
  if (LoadUserSections(ID, &bak, &dirty, opt, env) != 0 || bak.section100 == nullptr || session == nullptr) {
    FreeUserSections(&bak);
    ErrorPage(LPS(135));
    return 0;
  }
  RestoreOwnProfile(session, bak.section100[0]);
  USERDATA &ud = userdata;
  TakeSection(&ud.section200, &ud.section200head, &bak.section200, &bak.section200head);
  TakeSection(&ud.section300, &ud.section300head, &bak.section300, &bak.section300head);
  TakeSection(&ud.section400, &ud.section400head, &bak.section400, &bak.section400head);
  TakeSection(&ud.section500, &ud.section500head, &bak.section500, &bak.section500head);
  TakeSection(&ud.section600, &ud.section600head, &bak.section600, &bak.section600head);
  TakeSection(&ud.section700, &ud.section700head, &bak.section700, &bak.section700head);
  TakeSection(&ud.section900, &ud.section900head, &bak.section900, &bak.section900head);
  FreeUserSections(&bak);
  // Every folder reference must name a folder of the restored list.
  const int32_t folders = ud.section200head.AtomNum;
  for (int32_t i = 0; ud.section800 != nullptr && i < ud.section800head.AtomNum; ++i) {
    if (ud.section800[i].Directory > folders) {
      ud.section800[i].Directory = 1;
      MailRecordChanged(i);
    }
  }
  for (int32_t i = 0; ud.section300 != nullptr && i < ud.section300head.AtomNum; ++i) {
    if (ud.section300[i].MoveDirectory > folders) {
      ud.section300[i].MoveDirectory = 1;
    }
  }
  for (int32_t i = 0; ud.section500 != nullptr && i < ud.section500head.AtomNum; ++i) {
    if (ud.section500[i].SaveDirectory > folders) {
      ud.section500[i].SaveDirectory = 1;
    }
  }
  cud1 = cud2 = cud3 = cud4 = cud5 = cud6 = cud7 = cud9 = 1;
  cud = 1;
  WriteLog(LOGFNw, 0, "U(%s): User restore. (ID:%s)\n", ipstr, ID);
  SetSaveAnswer(kLpsRestored);
  return 1;
}

long CGI::ProcessUserZip() {
  MakeTempAcc(ID, ACC_USER_BACKUP);
  if (userlock_flag == 1 && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  const std::string set = std::string("./backup/userd/") + ID + "/";
  const std::string eml = set + "eml/";
  MakeFolders(eml);
  for (int32_t n = 1; n <= userdata.section200head.AtomNum; ++n) {
    MakeFolderIfMissing((eml + ArchiveFolderName(userdata, n)).c_str(), 0700);
  }
  PrintBriefHTMLHead();
  int32_t copied = 0;
  for (int32_t i = 0; userdata.section800 != nullptr && i < userdata.section800head.AtomNum; ++i) {
    const SECTION800 &r = userdata.section800[i];
    std::string path;
    if (!MailBodyPath(ID, nullptr, 0, r.RecvTime, r.fnsector, &path)) {
      continue;
    }
    const bool known = r.Directory >= 1 && r.Directory <= userdata.section200head.AtomNum;
    const std::string folder = known ? ArchiveFolderName(userdata, r.Directory) : std::string();
    char name[32];
    std::snprintf(name, sizeof name, "%010d.eml", r.fnsector);
    if (!CopyNewFileUnsynced(path.c_str(), (eml + (known ? folder + "/" : std::string()) + name).c_str())) {
      continue;
    }
    ++copied;
    sock_printf("%010d.eml -", r.fnsector);
    if (known) {
      sock_putstring(" [");
      PrintEscaped(folder.c_str());
      sock_putstring("]");
    } else {
      sock_printf(" [%d]", r.Directory);
    }
    sock_putstring(" backup<br>\r\n");
  }
  sock_printf("%s backup %d emls END<br>\r\n", ID, copied);
  WriteLog(LOGFNw, 0, "U(%s): User backup files. (ID:%s)\n", ipstr, ID);
  sock_putstring("<br>\r\n");
  (void)ZipMailsForDownload(this, set, std::string("eml_") + ID + ".zip", "userziplink", false);
  WriteLog(LOGFNw, 0, "U(%s): User zip files. (ID:%s)\n", ipstr, ID);
  (void)deldeeppath(eml.c_str());
  (void)::rmdir(eml.c_str());
  return 1;
}

long CGI::ProcessUserDelete() {
  session->State = 3;
  cud1 = cud = 1;
  WriteLog(LOGFNw, 0, "U(%s): Request delete user. (ID:%s)\n", ipstr, ID);
  if (search("recvmail") != nullptr) {
    SystemNotice("[SystemNoti] Request delete user", "Request delete user");
  }
  return cmd_flag != 0 ? ReturnCMD(1, 0, "Success") : 1;
}
