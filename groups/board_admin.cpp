// The board operations of the console and of a mid administrator (see board_admin.h).
#include "board_admin.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

constexpr const char *kLayoutMarker = "kelv2_eml_ver.txt";
// The answer lines of the operations that end on the board page.
constexpr int32_t kLpsNoEntry = 129;
constexpr int32_t kLpsBoardNotSaved = 310;
constexpr int32_t kLpsBoardSaved = 385;
constexpr int32_t kLpsArticlesDeleted = 618;

// The form values of Create and Change.
struct BoardForm {
  std::string title;
  std::string admin;
  int32_t perline = 10;
  int32_t permision = 0;
  int32_t notimail = 0;
  int32_t thumbnail = 0;
  int32_t maxmailsize = 0;
  int32_t group = 0;
};

std::string Value(CGI *cgi, const char *name) {
  const char *v = cgi->search(name);
  return v != nullptr ? v : "";
}

// One log line: "R(ip): " or "M(ip): ", the text, and ")" or " boardadmin:<id>)".
void Log(CGI *cgi, const BoardAdmin &who, const std::string &text) {
  WriteLog(LOGFNw, 0, "%c(%s): %s%s%s)\n", who.mid ? 'M' : 'R', cgi->ipstr != nullptr ? cgi->ipstr : "",
           text.c_str(), who.mid ? " boardadmin:" : "", who.mid ? who.id.c_str() : "");
}

std::string FormLog(const char *what, const std::string &name, const BoardForm &f) {
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, " perline:%d permision:%d notimail:%d thumbnail:%d", f.perline,
                f.permision, f.notimail, f.thumbnail);
  return std::string(what) + " (name:" + name + " title:" + f.title + " admin:" + f.admin + numbers;
}

int32_t Fail(CGI *cgi, int32_t lps) {
  cgi->ErrorPage(LPS(lps));
  return BOARD_OP_FAILED;
}

// The board lock, up to 10 tries; 1 held (the session releases it at its end should a path
// forget), else the busy page was printed.
int TakeLock(CGI *cgi, const std::string &name) {
  if (LockBoard(name.c_str()) != 1) {
    cgi->ErrorPage(LPS(307));
    return 0;
  }
  safestrlcpy(cgi->requestboard, name.c_str());
  cgi->boardname = cgi->requestboard;
  cgi->boardlock_flag = 1;
  return 1;
}

void ReleaseLock(CGI *cgi, const std::string &name) {
  if (cgi->boardlock_flag == 1 && UnlockBoard(name.c_str()) == 0) {
    cgi->boardlock_flag = 0;
  }
}

// Opens the board under the lock the caller holds; on failure releases it and prints text 305.
int OpenLocked(CGI *cgi, const std::string &name) {
  if (cgi->BoardOpen(name.c_str(), nullptr) == 1) {
    return 1;
  }
  ReleaseLock(cgi, name);
  cgi->ErrorPage(LPS(305));
  return 0;
}

// Backup: the index copied to ./backup/<b>.board under the lock.
int32_t Backup(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  (void)MakeTempBoard(name.c_str());
  ReleaseLock(cgi, name);
  cgi->MessagePage(LPS(219), nullptr);
  Log(cgi, who, "Backup board. (name:" + name);
  return BOARD_OP_DONE;
}

// The article mails of the loaded index copied into folder; the number copied.
int32_t CopyArticles(CGI *cgi, const std::string &name, const std::string &folder) {
  int32_t copied = 0;
  for (const BOARDINDEX &r : cgi->bl->boardindex) {
    if (r.dbsector < 0) {
      continue;
    }
    char body[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    if (MakeRealMailFolder(nullptr, name.c_str(), 1, r.date, r.dbsector, QUEUE_NONE, body, head, 0) != 1) {
      continue;
    }
    char target[32];
    std::snprintf(target, sizeof target, "%010d.eml", r.dbsector);
    if (CopyFileReplace(body, (folder + target).c_str())) {
      cgi->sock_printf("%s backup<br>\r\n", target);
      copied++;
    }
  }
  return copied;
}

// Zip: the article mails copied to ./backup/board/<b>/eml/ from the index loaded under the lock,
// then packed into the archive of who ran it; the work copy is removed.
int32_t Zip(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  (void)MakeTempBoard(name.c_str());
  if (!OpenLocked(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  ReleaseLock(cgi, name);
  const std::string top = "./backup/board/" + name + "/";
  const std::string folder = top + "eml/";
  (void)mkdir("./backup/board", 0777);
  (void)mkdir(top.c_str(), 0777);
  (void)mkdir(folder.c_str(), 0777);
  cgi->PrintBriefHTMLHead();
  const int32_t copied = CopyArticles(cgi, name, folder);
  (void)cgi->BoardClose(1);
  cgi->sock_printf("%s backup %d emls END<br>\r\n", name.c_str(), copied);
  Log(cgi, who, "Backup board files. (name:" + name);
  cgi->sock_putstring("<br>\r\n");
  const std::string archive = std::string(ZIPDIR) + (who.mid ? "mid" : "root") + "/board_eml_" + name + ".zip";
  const long files = cgi->ZipFolder(folder.c_str(), archive.c_str(), 1);
  cgi->sock_printf("%s zip %ld files END<br>\r\n", name.c_str(), files);
  Log(cgi, who, "Zip board files. (name:" + name);
  (void)deldeeppath(folder.c_str());
  (void)rmdir(folder.c_str());
  return BOARD_OP_DONE;
}

// List: the article info files written from the index (or, when they exist already, listed).
int32_t List(CGI *cgi, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  if (!OpenLocked(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  ReleaseLock(cgi, name);
  cgi->PrintBriefHTMLHead();
  int32_t n = cgi->MakeBoardList(1, 1);
  if (n < 0) {
    n = 0;
    for (const BOARDINDEX &r : cgi->bl->boardindex) {
      if (r.dbsector >= 0) {
        cgi->sock_printf("%010d.atc<br>\r\n", r.dbsector);
        n++;
      }
    }
  }
  (void)cgi->BoardClose(1);
  cgi->sock_printf("%s list %d articles END<br>\r\n", name.c_str(), n);
  return BOARD_OP_DONE;
}

// Recover: the index rebuilt from board.head and the article info files, under the lock so no
// post interleaves with the rewrite.
int32_t Recover(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  cgi->PrintBriefHTMLHead();
  delete cgi->bl;
  cgi->bl = new BOARDLIST;
  cgi->board = 1;
  int32_t n = cgi->TakeBoardList(name.c_str(), 1);
  if (n >= 0) {
    cgi->bl->boardhead.lines = n;
    (void)cgi->BoardSave(1);
  } else {
    n = 0;
  }
  (void)cgi->BoardClose(1);
  ReleaseLock(cgi, name);
  cgi->sock_printf("%s recover %d articles END<br>\r\n", name.c_str(), n);
  Log(cgi, who, "Recover board. (name:" + name);
  return BOARD_OP_DONE;
}

std::string LayoutMarkerPath(const std::string &name, long make) {
  char folder[MAILPATH_SIZE];
  if (GetRealBoardFolder(name.c_str(), make, folder) != 1) {
    return "";
  }
  return std::string(folder) + kLayoutMarker;
}

int WriteLayoutMarker(const std::string &name) {
  const std::string marker = LayoutMarkerPath(name, 1);
  return !marker.empty() && WriteDurableFile(marker.c_str(), KELVVERSIONSTR, std::strlen(KELVVERSIONSTR), 0);
}

int32_t Create(CGI *cgi, const BoardAdmin &who, const std::string &name, const BoardForm &f) {
  // A board whose index is lost still has its head copy and articles: a new board of that name
  // would take them over (Recover brings the index back instead).
  if (BoardExists(name.c_str())) {
    return Fail(cgi, 311);
  }
  if (cgi->BoardCreate(name.c_str(), f.title.c_str(), f.admin.c_str(), f.perline, f.permision, f.notimail,
                       f.thumbnail, f.maxmailsize, f.group) != 1) {
    return Fail(cgi, 311);
  }
  (void)cgi->BoardClose(1);
  if (!who.mid) {
    (void)WriteLayoutMarker(name);
  }
  Log(cgi, who, FormLog("Create board.", name, f));
  cgi->SetSaveAnswer(kLpsBoardSaved, name);
  return BOARD_OP_PAGE;
}

bool HasHeadCopy(const std::string &name) {
  struct stat st {};
  const std::string path = BoardFolder(name.c_str(), "board.head");
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int32_t Change(CGI *cgi, const BoardAdmin &who, const std::string &name, const BoardForm &f) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  if (!OpenLocked(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  // A board whose article info files exist keeps its head copy beside them for Recover: it takes
  // the change too, or a rebuild would bring back the settings the board had before.
  if (cgi->BoardChange(1, f.title.c_str(), f.admin.c_str(), f.perline, f.permision, f.notimail, f.thumbnail,
                       f.maxmailsize, f.group) != 1 ||
      cgi->BoardSave(1) != 1 || (HasHeadCopy(name) && !WriteBoardHeadFile(name.c_str(), cgi->bl->boardhead))) {
    (void)cgi->BoardClose(1);
    ReleaseLock(cgi, name);
    return Fail(cgi, 312);
  }
  (void)cgi->BoardClose(1);
  Log(cgi, who, FormLog("Change board environment.", name, f));
  ReleaseLock(cgi, name);
  cgi->SetSaveAnswer(kLpsBoardSaved, name);
  return BOARD_OP_PAGE;
}

// One article of the shared store copied into the board's store when it is not there yet: 1
// copied, 0 already present, else the skip line was printed and written to the report.
int MoveArticle(CGI *cgi, const std::string &name, const BOARDINDEX &r, FILE *report) {
  const char *fault = nullptr;
  char target[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  char source[MAILPATH_SIZE];
  char sourcehead[MAILPATH_SIZE];
  if (r.dbsector < 0 || r.dbsector >= MAXINDEX) {
    fault = "index limit error";
  } else if (MakeRealMailFolder(nullptr, name.c_str(), 1, r.date, r.dbsector, QUEUE_NONE, target, head, 2) != 1) {
    return 0;
  } else if (MakeRealMailFolder(nullptr, nullptr, 0, r.date, r.dbsector, QUEUE_NONE, source, sourcehead, 0) != 1 ||
             access(source, R_OK) != 0) {
    fault = "source eml file open fault";
  } else if (!CopyFileReplace(source, target)) {
    fault = "destination eml file open fault";
  } else {
    cgi->sock_printf("%010d.eml move<br>\r\n", r.dbsector);
    return 1;
  }
  cgi->sock_printf("%010d.eml skip (%s)<br>\r\n", r.dbsector, fault);
  if (report != nullptr) {
    std::fprintf(report, "%010d.eml skip (%s)\r\n", r.dbsector, fault);
  }
  return -1;
}

// Move (conversion mode): the article mails still in the shared store copied into the board's
// own store, newest first; then the layout marker.
int32_t Move(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  if (!OpenLocked(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  ReleaseLock(cgi, name);
  cgi->PrintBriefHTMLHead();
  const std::string marker = LayoutMarkerPath(name, 0);
  if (marker.empty() || access(marker.c_str(), F_OK) == 0) {
    (void)cgi->BoardClose(1);
    cgi->sock_putstring("<tr><td>Already board storage moved.</td></tr>\n");
    return BOARD_OP_FAILED;
  }
  (void)LayoutMarkerPath(name, 1);
  FILE *report = std::fopen(("boardstorage_movefail_" + name + ".txt").c_str(), "wb");
  int32_t moved = 0;
  const std::vector<BOARDINDEX> &records = cgi->bl->boardindex;
  for (size_t i = records.size(); i-- > 0;) {
    if (MoveArticle(cgi, name, records[i], report) == 1) {
      moved++;
    }
  }
  (void)WriteLayoutMarker(name);
  const int32_t lines = cgi->bl->Lines();
  cgi->sock_printf("%s board storage move %d/%d articles END<br>\r\n", name.c_str(), moved, lines);
  if (report != nullptr) {
    std::fprintf(report, "%s board storage move %d/%d articles\r\n", name.c_str(), moved, lines);
    std::fclose(report);
  }
  Log(cgi, who, "Move board storage. (name:" + name);
  return BOARD_OP_DONE;
}

// Destroy: every article, the index, the board folder and the lock entry, under the lock.
int32_t Destroy(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  if (!OpenLocked(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  const int32_t done = cgi->BoardDestroy(1);
  // The lock service forgot the board with it; a refused destruction still holds the lock.
  ReleaseLock(cgi, name);
  cgi->boardlock_flag = 0;
  if (done != 1) {
    return Fail(cgi, 313);
  }
  Log(cgi, who, "Destroy board. (name:" + name);
  cgi->SetSaveAnswer(kLpsDeleted, name);
  return BOARD_OP_PAGE;
}

long Lenient(CGI *cgi, const char *field) {
  const char *v = cgi->search(field);
  return v != nullptr ? std::atol(v) : 0;
}

int32_t DelNote(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  if (!TakeLock(cgi, name)) {
    return BOARD_OP_FAILED;
  }
  const long from = Lenient(cgi, "from");
  const long to = Lenient(cgi, "to");
  cgi->SetSaveAnswer(kLpsNoEntry);
  if (from >= 1 && to >= from && to <= INT32_MAX) {
    if (!OpenLocked(cgi, name)) {
      return BOARD_OP_FAILED;
    }
    if (from <= cgi->bl->Lines() &&
        cgi->NoteDelFromTo(1, static_cast<int32_t>(from - 1), static_cast<int32_t>(to - 1)) == 1) {
      cgi->SetSaveAnswer(cgi->BoardSave(1) == 1 ? kLpsArticlesDeleted : kLpsBoardNotSaved, name);
      if (who.mid) {
        Log(cgi, who, "Delete note. (name:" + name + " from:" + std::to_string(from) + " to:" + std::to_string(to));
      }
    }
    (void)cgi->BoardClose(1);
  }
  ReleaseLock(cgi, name);
  return BOARD_OP_PAGE;
}

int32_t ReadForm(CGI *cgi, const BoardAdmin &who, BoardForm *f) {
  f->title = Value(cgi, "name");
  f->admin = Value(cgi, "admin");
  const char *perline = cgi->search("perline");
  if (perline != nullptr) {
    const int32_t n = ATOI(perline);
    if (n < 1 || n > 60) {
      return 0;
    }
    f->perline = n;
  }
  f->permision = ATOI(cgi->search("userpermision")) + ATOI(cgi->search("guestpermision"));
  f->notimail = ATOI(cgi->search("notimail"));
  f->thumbnail = ATOI(cgi->search("thumbnail"));
  // Kilobytes in the form, bytes in the head; a size beyond the field's range is held at its top.
  const long long kb = ATOI(cgi->search("MaxMailSize"));
  f->maxmailsize = kb * 1024 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb * 1024);
  f->group = who.mid ? who.group : ATOI(cgi->search("group"));
  return 1;
}

// The board name of operation field op, or null when the request does not carry it.
const char *Named(CGI *cgi, const char *op) { return cgi->search(op); }

// A name from the request checked by the board rule and lower-cased as its files are; 0 after
// text 305 when refused.
int CheckedName(CGI *cgi, const char *value, std::string *name) {
  if (!CheckPathName(value, PATHNAME_BOARD)) {
    cgi->ErrorPage(LPS(305));
    return 0;
  }
  std::string lower(value);
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  *name = lower;
  return 1;
}

// A mid administrator acts only on boards of his scope (Create names a new board).
int Allowed(CGI *cgi, const BoardAdmin &who, const std::string &name) {
  BOARDHEAD head{};
  if (!who.mid || (BoardScopeHead(name.c_str(), &head) && BoardInScope(head, who))) {
    return 1;
  }
  WriteLog(LOGFNw, 0, "M(%s): Board outside the scope refused. (name:%s boardadmin:%s)\n",
           cgi->ipstr != nullptr ? cgi->ipstr : "", name.c_str(), who.id.c_str());
  (void)cgi->MidAccessDenied();
  return 0;
}

}  // namespace

int BoardInScope(const BOARDHEAD &head, const BoardAdmin &who) {
  if (!who.mid) {
    return 1;
  }
  const std::string admin(head.admin, strnlen(head.admin, sizeof head.admin));
  const std::string emailid(rootsession.EMAILID, strnlen(rootsession.EMAILID, sizeof rootsession.EMAILID));
  return head.group == who.group || (!who.id.empty() && (admin == who.id || emailid == who.id)) ? 1 : 0;
}

int BoardScopeHead(const char *name, BOARDHEAD *head) {
  int32_t lastdate = 0;
  return ReadBoardFileSummary(name, head, &lastdate) || ReadBoardHeadFile(name, head) ? 1 : 0;
}

int32_t RunBoardOperation(CGI *cgi, const BoardAdmin &who) {
  std::string name;
  static const char *const kFirst[] = {"Backup", "Zip", "List", "Recover"};
  for (int32_t i = 0; i < 4; ++i) {
    const char *value = Named(cgi, kFirst[i]);
    if (value == nullptr) {
      continue;
    }
    if (!CheckedName(cgi, value, &name) || !Allowed(cgi, who, name)) {
      return BOARD_OP_FAILED;
    }
    switch (i) {
      case 0:
        return Backup(cgi, who, name);
      case 1:
        return Zip(cgi, who, name);
      case 2:
        return List(cgi, name);
      default:
        return Recover(cgi, who, name);
    }
  }
  BoardForm form;
  if (!ReadForm(cgi, who, &form)) {
    return Fail(cgi, 314);
  }
  static const char *const kSecond[] = {"Create", "Change", "Move", "Destroy", "DelNote"};
  for (int32_t i = 0; i < 5; ++i) {
    const char *value = Named(cgi, kSecond[i]);
    if (value == nullptr || (i == 2 && who.mid)) {
      continue;
    }
    if (!CheckedName(cgi, value, &name) || (i != 0 && !Allowed(cgi, who, name))) {
      return BOARD_OP_FAILED;
    }
    switch (i) {
      case 0:
        return Create(cgi, who, name, form);
      case 1:
        return Change(cgi, who, name, form);
      case 2:
        return Move(cgi, who, name);
      case 3:
        return Destroy(cgi, who, name);
      default:
        return DelNote(cgi, who, name);
    }
  }
  return BOARD_OP_PAGE;
}
