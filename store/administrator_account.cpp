// The administrator's account made at the main role's start (administrator_account.h).
#include "administrator_account.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "account_backup.h"
#include "config.h"
#include "defs.h"
#include "log.h"
#include "path_check.h"
#include "process.h"
#include "text_utils.h"
#include "tree_walk.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

// The account file made exclusively: a registration of the same ID never meets a half-made one.
int ClaimAccountFile(const std::string &id) {
  const int fd = ::open(("./data/user/" + id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  ::close(fd);
  return 1;
}

// A half-made account leaves nothing behind.
void RemoveMadeAccount(const std::string &id) {
  (void)::unlink(("./data/user/" + id).c_str());
  for (const std::string &dir : {"./data/userd/" + id, "./import/userd/" + id}) {
    PruneTree(dir, SubFolders::kWalkAndRemove, [](const std::string &, const char *, const struct stat &) { return 1; });
    (void)::rmdir(dir.c_str());
  }
}

}  // namespace

int MakeAdministratorAccount(const ROOTSESSION &rs, int32_t now, const UserStoreEnv &env) {
  char id[sizeof rs.EMAILID + 1] = {};
  std::memcpy(id, rs.EMAILID, sizeof rs.EMAILID);
  makelo(id);
  if (id[0] == '\0' || !IsSafePathName(id, PATHNAME_ID) || AccountFileExists(id)) {
    return 0;
  }
  USERDATA ud{};
  char secret[sizeof ud.section100->Password] = {};
  if (!InitNewUserData(&ud, rs, now)) {
    return 0;
  }
  // Nobody knows this password: the account takes mail, and logs in once the console sets one.
  if (!MakeWebToken(secret, sizeof secret - 1) || !ClaimAccountFile(id)) {
    FreeUserSections(&ud);
    return 0;
  }
  safestrlcpy(ud.section100->Password, secret);
  MakeNewAccountFolders(id, rs.MAXMAIL, KELVVERSIONSTR);
  UserDirty dirty;
  dirty.any = 1;
  dirty.all = 1;
  const int written = WriteUserSections(id, 1, 1, &ud, &dirty, env);
  FreeUserSections(&ud);
  if (!written) {
    RemoveMadeAccount(id);
    return 0;
  }
  MakeTempAcc(id, ACC_LOGIN_COPY);
  return 1;
}

void MakeMissingAdministratorAccount() {
  UserStoreEnv env = ServerUserStoreEnv();
  // No other role runs yet, so there is no lock service to ask; the new account has no group.
  env.lock_group = nullptr;
  env.unlock_group = nullptr;
  if (MakeAdministratorAccount(rootsession, static_cast<int32_t>(std::time(nullptr)), env)) {
    WriteLog(LOGFNw, 0, "Mailserver: Made the administrator's account %.*s (it takes postmaster and abuse mail; "
             "set its password in the console).\n", static_cast<int>(sizeof rootsession.EMAILID),
             rootsession.EMAILID);
  }
}
