// FoldZip: the mails of one folder as a zip archive, offered by a link of the UserDownload Job.
// The account is backed up first and the user lock released, so the copying and packing do not
// hold up the account's other requests; the user data is not changed. Mails are copied into a
// scratch folder named by the account and the process number, which is removed at the end; the
// archive is ZIPDIR user/eml_<ID>.zip, offered under the folder's name.
//
// Error contract: 1 after the progress page; 0 after an error page (LPS(112) no index or below 1,
// LPS(136) no such folder). A body that cannot be opened or copied is left out, and the counts
// printed show what was copied and packed.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "account_backup.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mail_render.h"
#include "mail_selection.h"
#include "mail_zip_link.h"
#include "process.h"
#include "store_paths.h"
#include "template_engine.h"
#include "wrappers.h"

long CGI::ProcessFoldZip() {
  int32_t n = 0;
  if (!FieldNumber(this, "index", &n) || n < 1) {
    ErrorPage(LPS(112));
    return 0;
  }
  if (n > userdata.section200head.AtomNum) {
    ErrorPage(LPS(136));
    return 0;
  }
  MakeTempAcc(ID, ACC_USER_BACKUP);
  if (userlock_flag == 1 && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  std::string name = n <= USERDATA_DEFAULT_FOLDERS ? LPS(40 + n) : userdata.section200[n - 1].DirectoryName;
  for (char &c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string scratch = std::string("./backup/userd/") + ID + "/fold" + std::to_string(getpid()) + "/";
  for (size_t at = scratch.find('/', 2); at != std::string::npos; at = scratch.find('/', at + 1)) {
    MakeFolderIfMissing(scratch.substr(0, at).c_str(), 0700);
  }
  PrintBriefHTMLHead();
  int32_t copied = 0;
  for (int32_t i = 0; i < userdata.section800head.AtomNum; ++i) {
    const SECTION800 &r = userdata.section800[i];
    std::string path;
    if (r.Directory != n || !MailBodyPath(ID, nullptr, 0, r.RecvTime, r.fnsector, &path)) {
      continue;
    }
    char copy[32];
    std::snprintf(copy, sizeof copy, "%010d.eml", r.fnsector);
    if (!CopyNewFileUnsynced(path.c_str(), (scratch + copy).c_str())) {
      continue;
    }
    ++copied;
    sock_printf("%010d.eml -", r.fnsector);
    sock_putstring(" [");
    PrintEscaped(name.c_str());
    sock_putstring("] backup<br>\r\n");
  }
  sock_printf("%s backup %d emls END<br>\r\n", ID, copied);
  WriteLog(LOGFNw, 0, "U(%s): Backup user folder. (ID:%s)\n", ipstr, ID);
  sock_putstring("<br>\r\n");
  (void)ZipMailsForDownload(this, scratch, std::string("eml_") + ID + "_" + name + ".zip", "foldziplink", true);
  WriteLog(LOGFNw, 0, "U(%s): Zip user folder. (ID:%s)\n", ipstr, ID);
  (void)deldeeppath(scratch.c_str());
  (void)::rmdir(scratch.c_str());
  return 1;
}
