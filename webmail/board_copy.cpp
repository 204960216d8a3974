// NoteCopy: the checked articles of the open board's first page copied into another board that
// the requester runs too, with their attachments' parse caches and comments. The destination's
// index is loaded, appended to and saved whole under its board lock (the open board's own lock
// when it is the same board); copies that cannot be saved are removed again.
//
// Error contract: a refusal prints its page and gives 0; an article whose files cannot be copied
// is passed over (logged); a destination that cannot be saved is logged and shown.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "file_copy.h"
#include "language_pack.h"
#include "log.h"
#include "mail_selection.h"
#include "path_check.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

constexpr int kIndexTries = 64;

struct Paths {
  std::string body, head;
};

bool ArticlePaths(const char *board, int32_t sector, long mode, Paths *p, long *result) {
  char b[MAILPATH_SIZE];
  char h[MAILPATH_SIZE];
  *result = MakeRealMailFolder(nullptr, board, 1, 0, sector, QUEUE_NONE, b, h, mode);
  if (b[0] == '\0') {
    return false;
  }
  p->body = b;
  p->head = h;
  return true;
}

// A fresh mail index unused in the destination board, or -1.
int32_t FreshIndex(const char *dest, Paths *p) {
  for (int i = 0; i < kIndexTries; ++i) {
    const int32_t n = realcreateidx(-1);
    if (n < 0) {
      return -1;
    }
    long free = 0;
    if (ArticlePaths(dest, n, 1, p, &free) && free == 1) {
      return n;
    }
  }
  return -1;
}

std::string Sub(const char *format, int32_t n) {
  char s[48];
  std::snprintf(s, sizeof s, format, n);
  return s;
}

// Parse caches and comments of article from in board src to article to in board dst; what
// cannot be copied is left out.
void CopySideFiles(const char *src, int32_t from, const char *dst, int32_t to) {
  for (const char *ext : {".xed", ".rcv"}) {
    const std::string a = BoardFolder(src, "temp/") + std::to_string(from) + ext;
    const std::string b = BoardFolder(dst, "temp/") + std::to_string(to) + ext;
    if (access(a.c_str(), F_OK) == 0) {
      (void)CopyFileInPlace(a.c_str(), b.c_str());
    }
  }
  const std::string in = BoardFolder(src, Sub("tail/%010d/", from).c_str());
  const std::string out = BoardFolder(dst, Sub("tail/%010d/", to).c_str());
  MakeFolderIfMissing(out.c_str(), 0777);
  DIR *d = opendir(in.c_str());
  if (d == nullptr) {
    return;
  }
  while (struct dirent *e = readdir(d)) {
    struct stat st {};
    const std::string file = in + e->d_name;
    if (e->d_name[0] != '.' && lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      (void)CopyFileInPlace(file.c_str(), (out + e->d_name).c_str());
    }
  }
  closedir(d);
}

void RemoveCopy(const char *dst, int32_t n) {
  Paths p;
  long r = 0;
  if (ArticlePaths(dst, n, 0, &p, &r)) {
    (void)unlink(p.body.c_str());
    (void)unlink(p.head.c_str());
  }
  RemoveBoardListFile(dst, n);
  const std::string tail = BoardFolder(dst, Sub("tail/%010d/", n).c_str());
  (void)deldeeppath(tail.c_str());
  (void)rmdir(tail.c_str());
  for (const char *ext : {".xed", ".rcv"}) {
    (void)unlink((BoardFolder(dst, "temp/") + std::to_string(n) + ext).c_str());
  }
  (void)realremoveidx(n);
}

// One article copied into dst: 1 with its new record appended, 0 passed over.
int CopyArticle(CGI *c, const BOARDINDEX &r, const char *dst, std::vector<BOARDINDEX> *records) {
  Paths from;
  Paths to;
  long unused = 0;
  const int32_t n = ArticlePaths(c->bl->activefn, r.dbsector, 0, &from, &unused) ? FreshIndex(dst, &to) : -1;
  if (n < 0) {
    return 0;
  }
  BOARDINDEX copy = r;
  copy.index2 = 0;
  copy.index3 = 0;
  copy.dbsector = n;
  // An article without a head file (one put in place by hand) is copied without one.
  const bool head = access(from.head.c_str(), F_OK) == 0;
  if (!CopyDurableFile(from.body.c_str(), to.body.c_str()) ||
      (head && !CopyDurableFile(from.head.c_str(), to.head.c_str())) || !WriteBoardListFile(dst, copy)) {
    WriteLog(LOGFNe, 0, "U(%s): Board article not copied. (board:%s fn:%d to:%s)\n", c->ipstr != nullptr ? c->ipstr : "",
             c->bl->activefn, r.dbsector, dst);
    RemoveCopy(dst, n);
    return 0;
  }
  CopySideFiles(c->bl->activefn, r.dbsector, dst, n);
  records->push_back(copy);
  return 1;
}

}  // namespace

long CGI::ProcessNoteCopy(int32_t destadmin) {
  if (!destadmin || board != 1 || bl == nullptr || bl->View() || boardhead.permision != 9) {
    ErrorPage(LPS(324));
    return 0;
  }
  const char *dest = search("DestBoard");
  if (dest == nullptr || dest[0] == '\0') {
    ErrorPage(LPS(306));
    return 0;
  }
  if (!IsSafePathName(dest, PATHNAME_BOARD) || !BoardExists(dest)) {
    ErrorPage(LPS(305));
    return 0;
  }
  const bool same = strcasecmp(dest, bl->activefn) == 0;
  if (!same && LockBoard(dest) != 1) {
    ErrorPage(LPS(307));
    return 0;
  }
  BOARDLIST other;
  BOARDLIST *target = same ? bl : &other;
  if (!same && (other.Load(dest) != 1 || !MakeBoardFolders(dest))) {
    (void)UnlockBoard(dest);
    ErrorPage(LPS(305));
    return 0;
  }
  (void)NoteIndexList(board, 0, 0, &bo_list);
  const RVLIST page = bo_list;
  bo_list.maxpage = 0;
  std::vector<BOARDINDEX> made;
  for (const int32_t index : CheckedNumbers(this, "Check")) {
    for (int32_t i = 0; i < page.datanum; ++i) {
      if (page.data[i].dbsector == index) {
        (void)CopyArticle(this, page.data[i], target->activefn, &made);
      }
    }
  }
  int ok = 1;
  if (!made.empty()) {
    target->boardindex.insert(target->boardindex.end(), made.begin(), made.end());
    ok = target->Save() == 1;
    if (!ok) {
      target->boardindex.resize(target->boardindex.size() - made.size());
      for (const BOARDINDEX &r : made) {
        RemoveCopy(target->activefn, r.dbsector);
      }
      WriteLog(LOGFNe, 0, "U(%s): Board copies not saved. (to:%s)\n", ipstr != nullptr ? ipstr : "", target->activefn);
    }
  }
  if (!same) {
    (void)UnlockBoard(dest);
  }
  if (!ok) {
    ErrorPage(LPS(310));
    return 0;
  }
  return 1;
}
