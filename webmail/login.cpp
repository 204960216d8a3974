// Web login and logout. A login checks the password, makes a fresh session (a token and a form
// key of 128 random bits, never taken from the request), binds it to the client address, sets the
// session cookies (HttpOnly, SameSite=Lax; the password is never put in a cookie), writes the
// profile at once, backs the account up and prepares the user's folders. A wrong password is
// slowed per client address and logged once, without the password. Logout ends the session and
// runs the automatic clean-up of old trash and spam mails. The login also removes the expired link
// records of the user's large attachments, with their link files.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account_backup.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "login_delay.h"
#include "path_check.h"
#include "public_endpoints.h"
#include "rootsession.h"
#include "store_paths.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

int EndsWith(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The first lines of a link record: its path and its first receiver line are all the sweep reads.
std::string RecordHead(const std::string &path) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return out;
  }
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  out.assign(buf, n);
  return out;
}

// Removes an expired link record, and its link file when that lies in the user's link folder.
void SweepLinkRecord(const char *id, const std::string &name, const std::string &path, int64_t now) {
  const std::string bytes = RecordHead(path);
  if (!LinkRecordExpired(name.c_str(), bytes, now)) {
    return;
  }
  (void)unlink(path.c_str());
  const std::string first = bytes.substr(0, bytes.find_first_of("\r\n"));
  std::string linked;
  if (LinkFileRemovable(first, std::string(WEBDIR) + id + "/_link/", &linked)) {
    (void)unlink(linked.c_str());
  }
}

// Whether a sent mail's list of queue mails (<copy index>.lix of a mass mailing's list-queue parts,
// <copy index>.again of the send-queue copies of Send again: its first line, then one index per
// line) names a mail still in queue `queuekind`: the cancel on the delivery-status page needs it.
bool MailingInProgress(const std::string &path, int32_t queuekind) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  char line[256];
  bool first = true;
  bool queued = false;
  while (!queued && std::fgets(line, sizeof line, f) != nullptr) {
    const long part = std::strtol(line, nullptr, 10);
    if (first || part <= 0) {
      first = false;
      continue;
    }
    char fn[MAILPATH_SIZE];
    char fh[MAILPATH_SIZE];
    struct stat st {};
    queued = MakeRealMailFolder(nullptr, nullptr, 0, 0, static_cast<int32_t>(part), queuekind, fn, fh, 0) == 1 &&
             (stat(fh, &st) == 0 || stat(fn, &st) == 0);
  }
  std::fclose(f);
  return queued;
}

// Keeps the parsed-mail copies, the link records still valid and the part lists of mailings still
// in progress in the user's temp folder, removes the rest.
void SweepUserTemp(const char *id, int64_t now) {
  const std::string dir = std::string("./data/userd/") + id + "/temp/";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    const std::string path = dir + name;
    struct stat st {};
    if (name[0] == '.' || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    if (EndsWith(name, ".link")) {
      SweepLinkRecord(id, name, path, now);
    } else if (EndsWith(name, ".lix") && MailingInProgress(path, QUEUE_LIST)) {
      continue;
    } else if (EndsWith(name, ".again") && MailingInProgress(path, QUEUE_SEND)) {
      continue;
    } else if (!EndsWith(name, ".xed") && !EndsWith(name, ".rcv")) {
      (void)unlink(path.c_str());
    }
  }
  closedir(d);
}

void MakeUserFolders(const char *id, int32_t boardgroup) {
  const std::string user = std::string("./data/userd/") + id;
  const std::string web = std::string(WEBDIR) + id;
  for (const std::string &p : {user + "/cal/", user + "/ml/", user + "/temp/", std::string("./history/receiver/") + id + "/",
                               web + "/", web + "/_image/", web + "/_link/",
                               std::string(WEBDIR) + "common[" + std::to_string(boardgroup) + "]/"}) {
    (void)mkdir(p.c_str(), 0777);
  }
}

void RemoveArchive(const char *id) { (void)unlink((std::string(ZIPDIR) + "user/eml_" + id + ".zip").c_str()); }

}  // namespace

long CGI::ProcessUserLogin() {
  if (rootsession.DenyWebmail == 1 || (rootsession.DenyWebmail == 2 && session->DenyWebmail != 0)) {
    ErrorPage(LPS(138));
    return cmd_flag ? ReturnCMD(0, 8, "Webmail is denied") : 0;
  }
  const char *pw = search("Password");
  const bool wellFormed = pw != nullptr && pw[0] != '\0' && std::strlen(pw) <= 15;
  if (!wellFormed && cmd_flag) {
    return ReturnCMD(0, 1, "Valid parameter requested");
  }
  char stored[sizeof session->Password + 1] = {};
  std::memcpy(stored, session->Password, sizeof session->Password);
  // A password no account can have fails like a wrong one: an unknown ID gets that answer too.
  if (!wellFormed || !SecretEquals(pw, stored)) {
    WriteLog(LOGFNw, 0, "U(%s): User login password failed. (ID:%s)\n", ipstr, ID);
    if (!cmd_flag) {
      PauseAfterFailedLogin(ipstr);
    }
    // The answer is the one an unknown ID gets, cookies included: a login never tells which
    // names exist.
    ErrorPage(LPS(104));
    return cmd_flag ? ReturnCMD(0, 9, "Password is not same") : 0;
  }
  (void)SetCookie("userID", loginid, WEB_COOKIE_ATTRIBUTES);
  const char *skin = search("UserSkin");
  if (skin == nullptr) {
    userskin[0] = '\0';
  } else if (strcasecmp(skin, "default") == 0 || strcasecmp(skin, "mobile") == 0) {
    std::snprintf(userskin, sizeof userskin, "%.*s", static_cast<int>(sizeof rootsession.CurSkinName),
                  rootsession.CurSkinName);
  } else if (IsSafePathName(skin, std::strlen(skin), PATHNAME_SKIN)) {
    safestrlcpy(userskin, skin);
  }
  (void)SetCookie("userSkin", userskin, WEB_COOKIE_ATTRIBUTES);
  (void)SetCookie("savePW", search("SavePW") != nullptr ? "1" : "0", WEB_COOKIE_ATTRIBUTES);
  if (!mobileflag) {
    // The session is bound to the address the request came from, never to one the form names.
    safestrlcpy(session->IP, ipstr);
  }
  session->Directory = 1;
  session->PrvGroup = 0;
  session->Page = 0;
  session->SpamFoldRefTime = 0;
  session->NotiSMSCount = 100;
  session->ResentTime = gtime;
  char token[WEB_TOKEN_CHARS + 1];
  if (!MakeWebToken(token) || !MakeWebToken(formkey) || !WriteWebSession(ID, mobileflag, token, formkey,
                                                                          mobileflag ? ipstr : nullptr)) {
    WriteLog(LOGFNe, 0, "U(%s): No session could be made. (ID:%s)\n", ipstr, ID);
    ErrorPage(LPS(170));
    return cmd_flag ? ReturnCMD(0, 7, "Cannot write user information") : 0;
  }
  safestrlcpy(sessionauth, token);
  char *field = mobileflag ? session->MobileAuth : session->Auth;
  std::snprintf(field, sizeof session->Auth, "%.11s", token);
  if (rootsession.UseCookie == 1 || (rootsession.UseCookie == 2 && session->MultiCookie == 0)) {
    (void)SetCookie("userIP", session->IP, WEB_COOKIE_ATTRIBUTES);
    (void)SetCookie("userAuth", sessionauth, WEB_COOKIE_ATTRIBUTES);
    (void)SetCookie("userLogin", "1", WEB_COOKIE_ATTRIBUTES);
  }
  cud1 = cud = 1;
  (void)WriteUserData(ID, 0);
  cud1 = cud = 0;
  MakeTempAcc(ID, ACC_LOGIN_COPY);
  MakeUserFolders(ID, session->BoardGroup);
  RemoveArchive(ID);
  SweepUserTemp(ID, gtime);
  (void)unlink((std::string(TEMPDIR) + ID + ".attach").c_str());
  (void)unlink((std::string(TEMPDIR) + ID + ".link").c_str());
  WriteLog(LOGFNw, 0, "U(%s): User login. (ID:%s sessionIP:%.64s)\n", ipstr, ID, session->IP);
  return cmd_flag ? ReturnCMD(1, 0, "Success") : 1;
}

long CGI::ProcessUserLogout() {
  (void)SetCookie("userLogin", "0", WEB_COOKIE_ATTRIBUTES);
  (void)SetCookie("userAuth", "", WEB_COOKIE_ATTRIBUTES);
  if (!mobileflag) {
    session->IP[0] = '\0';
    session->Auth[0] = '\0';
  } else {
    session->MobileAuth[0] = '\0';
  }
  RemoveWebSession(ID, mobileflag);
  sessionauth[0] = '\0';
  formkey[0] = '\0';
  session->NotiSMSCount = 0;
  cud1 = cud = 1;
  if (AUTODELETE) {
    (void)AutoDeleteOldMails();
  }
  RemoveArchive(ID);
  WriteLog(LOGFNw, 0, "U(%s): User logout. (ID:%s)\n", ipstr, ID);
  return cmd_flag ? ReturnCMD(1, 0, "Success") : 1;
}

int32_t CGI::AutoDeleteOldMails() {
  SECTION800 *list = userdata.section800;
  const int32_t n = userdata.section800head.AtomNum;
  int32_t deleted = 0;
  for (int32_t i = 0; list != nullptr && i < n; ++i) {
    SECTION800 &m = list[i];
    const int32_t days = m.Directory == 3 ? session->AutoDeleteTrash : m.Directory == 5 ? session->AutoDeleteSpam : 0;
    if (m.fnsector < 0 || m.RecvTime <= 0 || days < 1 || days > 30 ||
        static_cast<int64_t>(m.RecvTime) + days * 86400LL >= gtime) {
      continue;
    }
    WriteLog(LOGFNw, 0, "U(%s): Mail deleted by auto. (ID:%s folder:%d type:%d subj:%.56s fn:%d)\n", ipstr, ID,
             m.Directory, m.ReadMail, m.Subject, m.fnsector);
    RealDeleteMail(DELETE_BY_WEB, m.fnsector, ID, m.ReadMail, m.RecvTime);
    session->UseDiskSize = session->UseDiskSize - m.FileSize / 1024 < 0 ? 0 : session->UseDiskSize - m.FileSize / 1024;
    DelMailListFile(ID, m.fnsector);
    m.Directory = -1;
    ++deleted;
  }
  if (deleted > 0) {
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (list[i].Directory != -1) {
        list[i - (i - kept)] = list[i];
        ++kept;
      }
    }
    userdata.section800head.AtomNum = kept;
    cud8 = cud1 = cud = 1;
  }
  return deleted;
}
