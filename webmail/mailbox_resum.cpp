/*
 * Walks the loaded mail index, measures each body on disk and rewrites the records in place, then
 * adds the web folder and stores the sum as the session's disk use. A size of 0 stands for "no
 * body" all the way through, so it decides whether a record is refreshed, kept as it was or
 * dropped.
 */
#include "mailbox_resum.h"

#include <sys/stat.h>

#include <string>

#include "cgi.h"
#include "config.h"
#include "rootsession.h"
#include "store_paths.h"

namespace {

// A missing path, a folder and an empty file all give 0.
int64_t RegularFileSize(const char *path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

int32_t ClampedKB(int64_t kb) { return kb < 0 ? 0 : (kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb)); }

}  // namespace

int64_t MailBodySize(const char *id, const SECTION800 &m) {
  char body[MAILPATH_SIZE] = {};
  char head[MAILPATH_SIZE] = {};
  if (MakeRealMailFolder(id, nullptr, 0, m.RecvTime, m.fnsector, 0, body, head, 0) == 1) {
    // An empty file in the account's own store counts as not found, so the shared store is tried
    // next.
    if (const int64_t n = RegularFileSize(body)) {
      return n;
    }
  }
  if (MakeRealMailFolder(nullptr, nullptr, 0, m.RecvTime, m.fnsector, 0, body, head, 0) == 1) {
    return RegularFileSize(body);
  }
  return 0;
}

MailboxResum ResumMailbox(CGI *cgi, const char *id, bool drop_missing,
                          const std::function<void(const SECTION800 &)> &each) {
  USERDATA &ud = cgi->userdata;
  MailboxResum r;
  r.before = ud.section800 != nullptr ? ud.section800head.AtomNum : 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < r.before; ++i) {
    SECTION800 m = ud.section800[i];
    const int64_t size = MailBodySize(id, m);
    if (size != 0) {
      m.FileSize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
      // Each mail is rounded down to whole KB before adding: 1,500 bytes add 1 and 1,023 bytes add
      // 0.
      r.mail_kb += size / 1024;
      cgi->MakeMailListFile(id, &m);
      if (each) {
        each(m);
      }
    } else if (drop_missing) {
      cgi->DelMailListFile(id, m.fnsector);
      continue;
    }
    // kept never passes i, so this overwrites only records already read. With the middle one of
    // three dropped, the third moves to position 1 and kept ends at 2.
    ud.section800[kept++] = m;
  }
  if (ud.section800 != nullptr) {
    ud.section800head.AtomNum = kept;
  }
  r.kept = kept;
  if (rootsession.FREEWFCAPA == 0) {
    r.web_kb = static_cast<int64_t>(calcdeepsize((std::string(WEBDIR) + id + "/").c_str()));
    r.web_counted = true;
  }
  cgi->session->UseDiskSize = ClampedKB(r.mail_kb + r.web_kb);
  return r;
}
