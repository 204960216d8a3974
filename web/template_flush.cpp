// Emptying a folder from the mail list page (FoldIndex with FlushTrash): every mail of the folder
// is removed, in the spam folder only mails that arrived before the spam list was last shown. One
// request removes at most FLUSH_MAILS_PER_REQUEST mails and stops after FLUSH_TIME_BUDGET_MS, so a
// large folder never outlives the user lock; the rest goes with the next flush.
//
// Error contract: returns the number removed; each removal is logged to the web log.
#include <unistd.h>

#include <vector>

#include "cgi.h"
#include "config.h"
#include "log.h"
#include "sockets.h"
#include "template_engine.h"

int32_t CGI::FlushTrash(int32_t folder) {
  if (!valideuserdata || session == nullptr || userdata.section800 == nullptr || ID == nullptr) {
    return 0;
  }
  const int32_t count = userdata.section800head.AtomNum;
  std::vector<char> removed(count > 0 ? static_cast<size_t>(count) : 0, 0);
  const char *ip = GetHttpEnv("REMOTE_ADDR");
  const uint32_t start = timeGetTime();
  int32_t done = 0;
  int complete = 1;
  for (int32_t i = 0; i < count; ++i) {
    SECTION800 &m = userdata.section800[i];
    if (m.Directory != folder || (folder == FOLDER_SPAM && m.RecvTime >= session->SpamFoldRefTime)) {
      continue;
    }
    if (done >= FLUSH_MAILS_PER_REQUEST || timeGetTime() - start > FLUSH_TIME_BUDGET_MS) {
      complete = 0;
      break;
    }
    WriteLog(LOGFNw, logtracetag, "U(%s): Mail deleted by flush. (ID:%s folder:%d type:%d subj:%.56s fn:%d)\n",
             ip != nullptr ? ip : "", ID, m.Directory, m.ReadMail, m.Subject, m.fnsector);
    RealDeleteMail(DELETE_BY_WEB, m.fnsector, ID, m.ReadMail, m.RecvTime);
    removed[static_cast<size_t>(i)] = 1;
    if (m.fnsector >= 0) {
      session->UseDiskSize -= m.FileSize / 1024;
      if (session->UseDiskSize < 0) {
        session->UseDiskSize = 0;
      }
    }
    cud8 = 1;
    cud1 = 1;
    cud = 1;
    DelMailListFile(ID, m.fnsector);
    ++done;
    usleep(FLUSH_PAUSE_USEC);
  }
  int32_t w = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!removed[static_cast<size_t>(i)]) {
      if (w != i) {
        userdata.section800[w] = userdata.section800[i];
      }
      ++w;
    }
  }
  userdata.section800head.AtomNum = w;
  // The spam list's reference time moves on only once every older spam mail is gone.
  if (folder == FOLDER_SPAM && complete) {
    session->SpamFoldRefTime = static_cast<int32_t>(gtime);
    cud1 = 1;
    cud = 1;
  }
  return done;
}
