// The session's open board: create, open (rebuilding a lost or damaged index from the board list
// files), change, save, close and destroy, and the article operations that keep each article's
// list file in step with the index. The caller holds the board lock around changes.
//
// Error contract: nothing is logged here; results as cgi.h states them. File removals report
// nothing; a list file that cannot be written leaves its older copy.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_add_queue.h"
#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "store_paths.h"

namespace {

bool Open(const CGI *c, int32_t board) { return board == 1 && c->bl != nullptr; }

// A board opened as a view (a request that changes nothing) is never changed.
bool Changeable(const CGI *c, int32_t board) { return Open(c, board) && !c->bl->View(); }

void RemoveCaches(const char *name, int32_t sector) {
  const std::string temp = BoardFolder(name, "temp/");
  if (!temp.empty() && sector >= 0) {
    (void)std::remove((temp + std::to_string(sector) + ".xed").c_str());
    (void)std::remove((temp + std::to_string(sector) + ".rcv").c_str());
  }
}

// Where the writers of one board's list files meet to share the sync of the folder.
constexpr const char *kBoardSyncMeeting = "./session/board.sync";

// A new article's record inserted into the board loaded whole and the index saved: the position,
// or -1 with the record and its list file taken back.
int32_t InsertAndSave(CGI *c, int32_t b, const char *sendmail, const char *category, const char *subject,
                      const char *password, int32_t dbsector, int32_t redbsector, int32_t addfilenum, int32_t fixtop) {
  const int32_t pos = c->NoteInsert(b, sendmail, category, subject, password, dbsector, redbsector, addfilenum, fixtop);
  if (pos >= 0 && c->BoardSave(b) == 1) {
    return pos;
  }
  if (pos >= 0) {
    (void)c->bl->Delete(dbsector, nullptr);
    c->DelBoardListFile(b, dbsector);
  }
  return -1;
}

// As InsertAndSave, but a record the index holds already (added by a holder of the lock that
// could not say so) is only synced, never added twice.
int32_t AddToLoaded(CGI *c, int32_t b, const char *sendmail, const char *category, const char *subject,
                    const char *password, int32_t dbsector, int32_t redbsector, int32_t addfilenum, int32_t fixtop) {
  const int32_t held = c->bl->FindIndex(dbsector);
  char path[256];
  if (held < 0) {
    return InsertAndSave(c, b, sendmail, category, subject, password, dbsector, redbsector, addfilenum, fixtop);
  }
  return BoardFilePath(c->bl->activefn, path, sizeof path) && SyncFileDataPath(path) ? held : -1;
}

}  // namespace

int32_t CGI::BoardCreate(const char *fn, const char *name, const char *admin, int32_t perline, int32_t permision,
                         int32_t notimail, int32_t thumbnail, int32_t MaxMailSize, int32_t group) {
  delete bl;
  bl = new BOARDLIST;
  if (bl->Create(fn, name, admin, perline, permision, notimail, thumbnail, MaxMailSize, group) != 1 ||
      !WriteBoardHeadFile(fn, bl->boardhead)) {
    delete bl;
    bl = nullptr;
    return 0;
  }
  board = 1;
  return 1;
}

int32_t CGI::BoardOpen(const char *fn, BOARDHEAD *head) {
  delete bl;
  bl = new BOARDLIST;
  int32_t ok = bl->Load(fn);
  if (ok != 1 && BoardExists(fn)) {
    const int32_t n = TakeBoardList(fn, 0);
    ok = n >= 0 && bl->Save() == 1 && bl->Load(fn) == 1 ? 1 : 0;
  }
  if (ok != 1) {
    delete bl;
    bl = nullptr;
    return 0;
  }
  if (head != nullptr) {
    *head = bl->boardhead;
  }
  board = 1;
  return 1;
}

int32_t CGI::BoardChange(int32_t b, const char *name, const char *admin, int32_t perline, int32_t permision,
                         int32_t notimail, int32_t thumbnail, int32_t MaxMailSize, int32_t group) {
  if (!Changeable(this, b)) {
    return -1;
  }
  return bl->Change(name, admin, perline, permision, notimail, thumbnail, MaxMailSize, group) == 1 ? 1 : 0;
}

int32_t CGI::BoardSave(int32_t b) { return Changeable(this, b) ? bl->Save() : 0; }

int32_t CGI::BoardClose(int32_t b) {
  if (!Open(this, b)) {
    return -1;
  }
  delete bl;
  bl = nullptr;
  board = -1;
  return 1;
}

void CGI::RemoveArticleFiles(int32_t dbsector, int32_t date) {
  if (bl == nullptr || dbsector < 0) {
    return;
  }
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, bl->activefn, 1, date, dbsector, QUEUE_NONE, body, head, 0) == 1) {
    (void)std::remove(body);
    (void)std::remove(head);
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "tail/%010d/", dbsector);
  const std::string folder = BoardFolder(bl->activefn, tail);
  if (!folder.empty()) {
    (void)deldeeppath(folder.c_str());
    (void)rmdir(folder.c_str());
  }
  RemoveCaches(bl->activefn, dbsector);
  (void)realremoveidx(dbsector);
}

int32_t CGI::BoardDestroy(int32_t b) {
  if (!Changeable(this, b)) {
    return -1;
  }
  for (const BOARDINDEX &r : bl->boardindex) {
    RemoveArticleFiles(r.dbsector, r.date);
  }
  char path[256];
  if (BoardFilePath(bl->activefn, path, sizeof path)) {
    (void)std::remove(path);
  }
  const std::string folder = BoardFolder(bl->activefn, "");
  if (!folder.empty()) {
    (void)deldeeppath(folder.c_str());
    (void)rmdir(folder.c_str());
  }
  (void)DelBoard(bl->activefn);
  return BoardClose(1);
}

void CGI::MakeBoardListFile(int32_t b, int32_t dbsector, int32_t position) {
  BOARDINDEX r{};
  if (Changeable(this, b) && dbsector >= 0 && bl->Record(position, &r)) {
    (void)WriteBoardListFile(bl->activefn, r);
  }
}

void CGI::DelBoardListFile(int32_t b, int32_t dbsector) {
  if (Open(this, b)) {
    RemoveBoardListFile(bl->activefn, dbsector);
  }
}

int32_t CGI::NoteInsert(int32_t b, const char *sendmail, const char *category, const char *subject,
                        const char *password, int32_t dbsector, int32_t redbsector, int32_t addfilenum,
                        int32_t fixtop) {
  if (!Changeable(this, b)) {
    return -1;
  }
  const int32_t pos = bl->Insert(sendmail, category, subject, password, dbsector, redbsector, addfilenum, fixtop, gtime);
  MakeBoardListFile(b, dbsector, pos);
  return pos;
}

int32_t CGI::NoteAppend(int32_t b, const char *sendmail, const char *category, const char *subject,
                        const char *password, int32_t dbsector, int32_t redbsector, int32_t addfilenum,
                        int32_t fixtop) {
  if (!Open(this, b)) {
    return -1;
  }
  if (!bl->View()) {
    return InsertAndSave(this, b, sendmail, category, subject, password, dbsector, redbsector, addfilenum, fixtop);
  }
  char name[sizeof bl->activefn];
  std::memcpy(name, bl->activefn, sizeof name);
  BOARDINDEX r = NewBoardRecord(sendmail, category, subject, password, dbsector, addfilenum, fixtop, gtime);
  // A new thread waits in the board's queue, so that one holder of the lock adds all that wait
  // with one append and its syncs.
  BoardAddQueue queue;
  int slot = redbsector <= 0 ? queue.Put(name, r, gtime) : -1;
  int32_t pos = BOARD_NOT_FOUND;
  int32_t locked = LockBoard(name);
  for (int tries = 0; locked != 1 && slot >= 0; tries++) {
    // Without the lock the record is taken back, unless a holder of the lock is adding it: its
    // writer then waits for that holder rather than leave a record that names removed files.
    const BoardAddQueue::Left left = queue.Withdraw(slot, &pos, &r);
    if (left != BoardAddQueue::Left::kTaken) {
      slot = -1;
      break;
    }
    if (tries == 3) {
      return -3;
    }
    locked = LockBoard(name);
  }
  if (locked != 1 && pos < 0) {
    return -2;
  }
  if (locked == 1) {
    boardlock_flag = 1;
  }
  if (slot >= 0) {
    pos = queue.Settle(slot, &r);
  } else if (locked == 1 && redbsector <= 0 && pos < 0) {
    pos = AppendBoardThreads(name, &r, 1);
  }
  const std::string placed = pos >= 0 ? PlaceBoardListFile(name, r) : std::string();
  if (pos < 0) {
    // A reply, or an index that cannot be appended to: loaded whole (rebuilt when lost) and saved.
    pos = BoardOpen(name, nullptr) == 1 ? AddToLoaded(this, b, sendmail, category, subject, password, dbsector,
                                                      redbsector, addfilenum, fixtop)
                                        : -1;
  }
  if (locked == 1 && UnlockBoard(name) == 0) {
    boardlock_flag = 0;
  }
  if (!placed.empty()) {
    // As for any list file, the record stands whatever becomes of it.
    (void)SyncFilesAndFolder({placed}, kBoardSyncMeeting);
  }
  if (bl == nullptr) {
    bl = new BOARDLIST;
  }
  (void)bl->LoadView(name);
  board = 1;
  return pos;
}

int32_t CGI::NoteModify(int32_t b, const char *category, const char *subject, int32_t oldsector, int32_t newsector,
                        const char *password, int32_t addfilenum, int32_t fixtop) {
  if (!Changeable(this, b)) {
    return -1;
  }
  const int32_t pos = bl->Modify(category, subject, oldsector, newsector, password, addfilenum, fixtop);
  if (pos < 0) {
    return -1;
  }
  MakeBoardListFile(b, oldsector, pos);
  RemoveCaches(bl->activefn, newsector);
  RemoveCaches(bl->activefn, oldsector);
  return pos;
}

int32_t CGI::NoteDelete(int32_t b, int32_t dbsector, const char *password) {
  if (!Changeable(this, b)) {
    return -1;
  }
  const int32_t pos = bl->FindIndex(dbsector);
  if (dbsector < 0 || pos < 0) {
    return 0;
  }
  const int32_t date = bl->boardindex[pos].date;
  if (bl->Delete(dbsector, password) != 1) {
    return 0;
  }
  RemoveBoardListFile(bl->activefn, dbsector);
  RemoveArticleFiles(dbsector, date);
  return 1;
}

int32_t CGI::NoteAddCount(int32_t b, int32_t dbsector, uint32_t IP) {
  if (!Changeable(this, b)) {
    return -1;
  }
  const int32_t pos = bl->AddCount(dbsector, IP);
  if (pos >= 0) {
    MakeBoardListFile(b, dbsector, pos);
  }
  return pos;
}

int32_t CGI::NoteIndexList(int32_t b, int32_t page, int32_t perline, RVLIST *rvlist) {
  if (!Open(this, b)) {
    return -1;
  }
  *rvlist = *bl->IndexList(page, perline);
  return 1;
}

int32_t CGI::NoteIndexOne(int32_t b, int32_t dbsector, int32_t perline, RVLIST *rvlist) {
  if (!Open(this, b)) {
    return -1;
  }
  *rvlist = *bl->IndexOne(dbsector, perline);
  return 1;
}

int32_t CGI::NoteDelFromTo(int32_t b, int32_t first, int32_t last) {
  if (!Changeable(this, b)) {
    return -1;
  }
  // Positions counted when the operation starts: each delete moves the next one down to `first`.
  const int32_t from = first < 0 ? 0 : first;
  for (int32_t i = from; i <= last && from < bl->Lines(); i++) {
    const BOARDINDEX r = bl->boardindex[from];
    if (bl->Delete(-from - 1, nullptr) == BOARD_NOT_FOUND) {
      break;
    }
    RemoveBoardListFile(bl->activefn, r.dbsector);
    RemoveArticleFiles(r.dbsector, r.date);
  }
  return 1;
}

int32_t CGI::MakeBoardList(int32_t b, int32_t print) {
  if (!Changeable(this, b)) {
    return 0;
  }
  BOARDHEAD existing{};
  if (ReadBoardHeadFile(bl->activefn, &existing)) {
    return -1;
  }
  (void)WriteBoardHeadFile(bl->activefn, bl->boardhead);
  // One batch: a board of many articles is not held up by one sync per file.
  std::vector<int32_t> written;
  WriteBoardListFiles(bl->activefn, bl->boardindex, MAXINDEX, &written);
  int32_t n = 0;
  for (const BOARDINDEX &r : bl->boardindex) {
    if (r.dbsector >= 0 && r.dbsector < MAXINDEX) {
      if (print == 1) {
        sock_printf("%010d.atc<br>\r\n", r.dbsector);
      }
      n++;
    }
  }
  return n;
}

int32_t CGI::TakeBoardList(const char *name, int32_t print) {
  if (bl == nullptr) {
    return -1;
  }
  BOARDHEAD head{};
  std::vector<BOARDINDEX> records;
  const int32_t n = RebuildBoardRecords(name, MAXINDEX, &head, &records);
  if (n < 0) {
    return -1;
  }
  std::snprintf(bl->activefn, sizeof bl->activefn, "%s", name);
  bl->boardhead = head;
  bl->boardindex = records;
  if (print == 1) {
    for (const BOARDINDEX &r : records) {
      sock_printf("%010d.atc recover<br>\r\n", r.dbsector);
    }
  }
  return n;
}
