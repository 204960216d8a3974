// The maintenance operations of the console's account editor on the account as a whole:
// Backup, RestoreBase, Resum (the size recount), Initialize (the profile reset), Flush (every mail
// and file removed, the account kept) and Delete; Zip and Unzip are in account_archive.cpp, the
// operations of the mailbox index in mailbox_repair.cpp, the old-server import in
// old_server_import.cpp.
//
// Each runs on the account the editor locked and loaded, and keeps the lock until it ends.
// Initialize's new password is random, printed once on its progress page and never logged. An
// unreadable virtual-address table stops Initialize before anything changes.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "account_backup.h"
#include "account_edit.h"
#include "account_fields.h"
#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "file_copy.h"
#include "language_pack.h"
#include "log.h"
#include "mailbox_resum.h"
#include "process.h"
#include "rootsession.h"
#include "store_paths.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Backups hold passwords: their folders are the server's own.
void CloseBackupFolders(const char *id) {
  (void)::chmod((std::string("./backup/userd/") + id).c_str(), 0700);
}

long Backup(CGI *cgi, char *id) {
  MakeTempAcc(id, ACC_USER_BACKUP);
  CloseBackupFolders(id);
  WriteLog(LOGFNw, 0, "R(%s): Backup user. (ID:%s)\n", Text(cgi->ipstr), id);
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(1, 0, "Success");
  }
  cgi->MessagePage(LPS(218), nullptr);
  return 1;
}

long RestoreBase(CGI *cgi, char *id) {
  cgi->PrintBriefHTMLHead();
  const std::string from = std::string("./backup/userd/") + id + "/100.sec";
  struct stat st {};
  if (::stat(from.c_str(), &st) == 0 && CopyFileReplace(from.c_str(), (std::string("./data/userd/") + id + "/100.sec").c_str())) {
    cgi->sock_printf("%s base restore<br>\r\n", id);
  }
  cgi->sock_printf("%s restore base file END<br>\r\n", id);
  WriteLog(LOGFNw, 0, "R(%s): Restore user base file. (ID:%s)\n", Text(cgi->ipstr), id);
  return 1;
}

long Resum(CGI *cgi, char *id) {
  const bool page = cgi->cmd_flag == 0;
  if (page) {
    cgi->PrintBriefHTMLHead();
  }
  const int32_t n = cgi->RecountRootUser(id, page ? 1 : 0);
  WriteLog(LOGFNw, 0, "R(%s): Resum user. (ID:%s)\n", Text(cgi->ipstr), id);
  if (!page) {
    return cgi->ReturnCMD(1, 0, "Success");
  }
  cgi->sock_printf("%s resum %d mails %d KB END<br>\r\n", id, n, cgi->session->UseDiskSize);
  return 1;
}

// Removes the pair {Domain, <id>@<DOMAINNAME>}; 0 (nothing changed) when the table cannot be read.
int DropVirtualAddress(CGI *cgi, const char *id, const char *domain) {
  if (!DomainIsAddress(domain)) {
    return 1;
  }
  if (!cgi->ReadHostData()) {
    cgi->ReleaseHostData();
    return 0;
  }
  const std::string own = std::string(id) + "@" + rootsession.DOMAINNAME;
  int32_t kept = 0;
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    const HOSTSESSION &h = cgi->hostsession[i];
    if (strcasecmp(h.virtualemail, domain) == 0 && strcasecmp(h.realemail, own.c_str()) == 0) {
      continue;
    }
    cgi->hostsession[kept++] = h;
  }
  cgi->hostsessionnum = kept;
  const int ok = cgi->WriteHostData();
  cgi->ReleaseHostData();
  return ok;
}

long Initialize(CGI *cgi, char *id) {
  char password[16] = {};
  if (!MakeWebToken(password, 12)) {
    return EditRefuse(cgi, 187, 7, "Cannot write user information");
  }
  char domain[sizeof(SECTION100::Domain) + 1] = {};
  std::memcpy(domain, cgi->session->Domain, sizeof cgi->session->Domain);
  if (!DropVirtualAddress(cgi, id, domain)) {
    return EditRefuse(cgi, 0, 7, "Cannot write user information", EditText(ET_HOSTS));
  }
  cgi->PrintBriefHTMLHead();
  SECTION100 &p = *cgi->session;
  std::memset(&p, 0, sizeof p);
  safestrlcpy(p.Password, password);
  safestrlcpy(p.Name, "name");
  p.RegisterTime = cgi->gtime;
  p.TotalDiskSize = rootsession.TotalDiskSize;
  p.State = rootsession.State;
  p.MultiCookie = p.UseTrash = p.SaveOption = 1;
  p.MailPerPage = p.FilterPerPage = p.PrvAddressPerPage = p.ComAddressPerPage = p.PassPerPage = p.RejectPerPage = 10;
  p.BlockJunk = rootsession.BlockJunk;
  p.BlockOutlaw = rootsession.BlockJunkOutlaw;
  const int32_t n = cgi->RecountRootUser(id, 1);
  char line[128];
  std::snprintf(line, sizeof line, EditText(ET_NEW_PASSWORD), password);
  cgi->sock_printf("%s<br>\r\n", line);
  cgi->sock_printf("%s initialize and resum %d mails %d KB END<br>\r\n", id, n, p.UseDiskSize);
  WriteLog(LOGFNw, 0, "R(%s): Initialize user. (ID:%s)\n", Text(cgi->ipstr), id);
  return 1;
}

long Flush(CGI *cgi, char *id) {
  cgi->PrintBriefHTMLHead();
  USERDATA &ud = cgi->userdata;
  const int32_t mails = ud.section800 != nullptr ? ud.section800head.AtomNum : 0;
  for (int32_t i = 0; i < mails; ++i) {
    const SECTION800 &m = ud.section800[i];
    cgi->RealDeleteMail(DELETE_BY_ADMIN, m.fnsector, id, m.ReadMail, m.RecvTime);
    cgi->DelMailListFile(id, m.fnsector);
    cgi->sock_printf("%010d.eml - delete<br>\r\n", m.fnsector);
  }
  char folder[MAILPATH_SIZE] = {};
  if (GetRealMailFolder(id, 1, folder) == 1) {
    (void)deldeeppath(folder);
    const std::string marker = std::string(folder) + "kelv2_eml_ver.txt";
    if (std::FILE *f = std::fopen(marker.c_str(), "wb")) {
      (void)std::fputs(KELVVERSIONSTR, f);
      std::fclose(f);
    }
  }
  const std::string data = std::string("./data/userd/") + id + "/";
  (void)deldeeppath((data + "cal/").c_str());
  (void)deldeeppath((data + "temp/").c_str());
  (void)deldeeppath((std::string(WEBDIR) + id + "/").c_str());
  (void)::unlink((std::string(TEMPDIR) + id + ".paste").c_str());
  cgi->sock_putstring("webfolder flush<br>\r\n");
  ud.section200head.AtomNum = ud.section200head.AtomNum < 5 ? ud.section200head.AtomNum : 5;
  ud.section300head.AtomNum = ud.section400head.AtomNum = ud.section500head.AtomNum = 0;
  ud.section600head.AtomNum = ud.section700head.AtomNum = ud.section800head.AtomNum = 0;
  ud.section900head.AtomNum = 0;
  cgi->session->UseDiskSize = 0;
  cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud4 = cgi->cud5 = cgi->cud6 = cgi->cud7 = cgi->cud8 = cgi->cud9 = 1;
  (void)cgi->WriteUserData(id, 0);
  cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud4 = cgi->cud5 = cgi->cud6 = cgi->cud7 = cgi->cud8 = cgi->cud9 = 0;
  cgi->sock_printf("%s flush data END<br>\r\n", id);
  WriteLog(LOGFNw, 0, "R(%s): Flush data user. (ID:%s)\n", Text(cgi->ipstr), id);
  return 1;
}

long Delete(CGI *cgi, char *id) {
  cgi->RemoveLoadedAccount(id, 0);
  cgi->FreeUserData();
  WriteLog(LOGFNw, 0, "R(%s): Delete user. (ID:%s)\n", Text(cgi->ipstr), id);
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(1, 0, "Success");
  }
  cgi->MessagePage(LPS(203), nullptr);
  return 1;
}

}  // namespace

int32_t CGI::RecountRootUser(char *id, int print) {
  std::function<void(const SECTION800 &)> each;
  if (print != 0) {
    each = [this](const SECTION800 &m) {
      sock_printf("%010d.eml -%s resum %d Bytes<br>\r\n", m.fnsector, FolderLabel(userdata, m.Directory).c_str(),
                  m.FileSize);
    };
  }
  const MailboxResum r = ResumMailbox(this, id, false, each);
  if (print != 0 && r.web_counted) {
    sock_printf("WebFolder resum %lld KB<br>\r\n", static_cast<long long>(r.web_kb));
  }
  const int32_t mails = r.before;
  cud1 = cud8 = 1;
  (void)WriteUserData(id, 0);
  cud1 = cud8 = 0;
  return mails;
}

long CGI::RunRootUserOperation(int32_t op, char *id) {
  switch (op) {
    case EDIT_OP_BACKUP:
      return Backup(this, id);
    case EDIT_OP_ZIP:
      return RootUserZip(id);
    case EDIT_OP_UNZIP:
      return RootUserUnzip(id);
    case EDIT_OP_RESTOREBASE:
      return RestoreBase(this, id);
    case EDIT_OP_RESUM:
      return Resum(this, id);
    case EDIT_OP_INITIALIZE:
      return Initialize(this, id);
    case EDIT_OP_FLUSH:
      return Flush(this, id);
    case EDIT_OP_DELETE:
      return Delete(this, id);
    case EDIT_OP_LIST:
      return RootUserListMails(id);
    case EDIT_OP_RECOVER:
      return RootUserRecover(id);
    case EDIT_OP_IMPORT:
      return RootUserImportFiles(id);
    case EDIT_OP_MOVE:
      return RootUserMoveStore(id);
    case EDIT_OP_POP:
      return RootUserPop(id);
    default:
      WriteLog(LOGFNw, 0, "R(%s): %s is not available in this version. (ID:%s)\n", Text(ipstr),
               EditOperationName(static_cast<EditOperation>(op)), id);
      return EditRefuse(this, 0, 12, "Remote work denied", EditText(ET_NOT_BUILT));
  }
}
