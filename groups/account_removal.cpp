// Account state and deletion: CGI::WorkRootUserState sets an account's state under its lock,
// CGI::RemoveAccount deletes an account with every file of it (its virtual address, group-tree
// membership, mails and their indexes, backups, folders, web folder, paste file and lock-table
// entry; the mail stack folder is renamed with the registration stamp), and CGI::WorkRootUserDelete
// is the single entry of the CSV import's delete mode.
//
// The ID passes AccountIdAcceptable first. A deletion whose lock is not granted, or whose account
// cannot be loaded, removes nothing and logs why; once loaded every step runs and failed removals
// are passed over. Removals stay inside the account's own folders and never follow a link.
#include "account_removal.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "log.h"
#include "path_check.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "tree_walk.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

int RemoveEntry(const std::string &path, const char *, const struct stat &) {
  (void)::unlink(path.c_str());
  return 0;
}

bool IsRealFolder(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Step D3: every pair whose real address is the account leaves ./data/hosts.data, so no later
// account of the name receives their mail.
void RemoveVirtualAddresses(CGI *cgi, const char *id) {
  if (cgi->ReadHostData() != 1) {
    // A table that could not be read is never written over: the pairs stay.
    cgi->ReleaseHostData();
    return;
  }
  if (DropPairsOf(cgi, id) > 0) {
    (void)cgi->WriteHostData();
  }
  cgi->ReleaseHostData();
}

// Steps D4 and D5: the member file of the group tree and group.dat.
void RemoveGroupMembership(const char *id) {
  char code[256] = {};
  char tree[256] = {};
  if (GetGroupTreeInfo(id, code, sizeof code, tree, sizeof tree) == 1 && std::strstr(code, "..") == nullptr) {
    (void)::unlink((std::string("./data/group/") + code + id).c_str());
  }
  (void)::unlink((std::string("./data/userd/") + id + "/group.dat").c_str());
}

}  // namespace

int32_t g_account_lock_tries = 60;

bool AccountIdAcceptable(const char *id) {
  return id != nullptr && id[0] != '\0' && std::strlen(id) <= ACCOUNT_ID_MAX && CheckPathName(id, PATHNAME_ID) != 0;
}

std::string StackFolderRetired(const std::string &folder, int32_t registertime) {
  if (folder.empty()) {
    return "";
  }
  std::string base = folder;
  if (base.back() == '/') {
    base.pop_back();
  }
  char stamp[32] = "00000000000000";
  const time_t t = static_cast<time_t>(registertime);
  struct tm tmv {};
  if (localtime_r(&t, &tmv) != nullptr) {
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  }
  return base + "_" + stamp + "/";
}

// A folder that is a link, or a file, goes as a link or file; a real folder loses its entries
// (its sub-folders too when asked) and then itself.
void RemoveFolder(const std::string &path, SubFolders subs) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') {
    p.pop_back();
  }
  if (!IsRealFolder(p)) {
    (void)::unlink(p.c_str());
    return;
  }
  PruneTree(p + "/", subs, RemoveEntry);
  (void)::rmdir(p.c_str());
}

void RemoveWholeTree(const std::string &path) { RemoveFolder(path, SubFolders::kWalkAndRemove); }

void RemoveFlatFolder(const std::string &path) { RemoveFolder(path, SubFolders::kSkip); }

long CGI::WorkRootUserState(char *id, long state) {
  if (!AccountIdAcceptable(id)) {
    char shown[TEMPLATE_ESCAPED_SIZE];
    sock_putstring(EscapeTemplateValue(Text(id), shown, sizeof shown));
    return 0;
  }
  makelo(id);
  sock_putstring(id);
  if (LockUser(id, g_account_lock_tries) < 1) {
    WriteLog(LOGFNw, 0, "R(%s): User state not changed: the user is locked. (ID:%s)\n", Text(ipstr), id);
    return 0;
  }
  userlock_flag = 1;
  long rv = 0;
  if (ReadUserData(id, 0, 0) == 0 && session != nullptr) {
    session->State = static_cast<int8_t>(state);
    cud1 = 1;
    cud = 1;
    rv = WriteUserData(id, 0) != 0 ? 1 : 0;
  }
  cud = cud_ = cud1 = 0;  // the console's settings record did not change
  FreeUserData();
  if (UnlockUser(id) == 0) {
    userlock_flag = 0;
  }
  return rv;
}

long CGI::WorkRootUserDelete(char *id, long state) {
  if (state >= 0) {
    return WorkRootUserState(id, state);
  }
  if (state == -1) {
    return 0;
  }
  return RemoveAccount(id, 0) == ACCOUNT_REMOVED ? 1 : 0;
}

int32_t CGI::RemoveAccount(char *id, long logline) {
  if (!AccountIdAcceptable(id)) {
    return ACCOUNT_REFUSED;
  }
  makelo(id);
  // D1, D2: without the lock, or without the account's data, nothing is removed.
  const int32_t locked = LockUser(id, g_account_lock_tries);
  if (locked < 1) {
    WriteLog(LOGFNw, 0, "R(%s): Delete user refused: %s. (ID:%s)\n", Text(ipstr),
             locked == 0 ? "the user is locked" : "no such user or no answer", id);
    return ACCOUNT_LOCKED;
  }
  userlock_flag = 1;
  if (ReadUserData(id, 0, 0) != 0 || session == nullptr) {
    FreeUserData();
    if (UnlockUser(id) == 0) {
      userlock_flag = 0;
    }
    WriteLog(LOGFNw, 0, "R(%s): Delete user refused: the user cannot be read. (ID:%s)\n", Text(ipstr), id);
    return ACCOUNT_UNREADABLE;
  }
  RemoveLoadedAccount(id, logline);
  return ACCOUNT_REMOVED;
}

void CGI::RemoveLoadedAccount(char *id, long logline) {
  const std::string uid = id;
  const int32_t registertime = session->RegisterTime;
  RemoveVirtualAddresses(this, id);         // D3
  RemoveGroupMembership(id);                // D4, D5
  // D6: every mail of the index with its head, parse cache and mail index.
  const int32_t mails = userdata.section800 != nullptr ? userdata.section800head.AtomNum : 0;
  for (int32_t i = 0; i < mails; ++i) {
    const SECTION800 &m = userdata.section800[i];
    RealDeleteMail(DELETE_BY_ADMIN, m.fnsector, id, m.ReadMail, m.RecvTime);
  }
  FreeUserData();
  // D7: the stack folder is looked up before mailstack.dat goes with the data folder.
  char stack[MAILPATH_SIZE] = {};
  if (EMLSTACK != 0 && GetRealMailStackFolder(id, 0, stack) != 1) {
    stack[0] = '\0';
  }
  (void)::unlink(("./data/backup/user/" + uid).c_str());  // D8
  RemoveFlatFolder("./data/backup/userd/" + uid);          // D9
  (void)::unlink(("./data/user/" + uid).c_str());         // D10
  RemoveWholeTree("./data/userd/" + uid);                  // D11
  RemoveFlatFolder("./history/receiver/" + uid);           // D12
  RemoveFlatFolder("./import/userd/" + uid);               // D13
  RemoveWholeTree(std::string(WEBDIR) + uid);              // D14
  (void)::unlink((std::string(TEMPDIR) + uid + ".paste").c_str());  // D15
  if (stack[0] != '\0') {                                  // D16
    std::string from = stack;
    from.pop_back();
    std::string to = StackFolderRetired(stack, registertime);
    to.pop_back();
    (void)::rename(from.c_str(), to.c_str());
  }
  if (logline != 0) {
    WriteLog(LOGFNw, 0, "R(%s): Delete user. (ID:%s)\n", Text(ipstr), id);
  }
  (void)DelUser(id);  // D17
  (void)UnlockUser(id);
  userlock_flag = 0;
}
