// The board steps of the dispatcher: the target board of a copy, the request's board with the
// right in force, the guest pages and the save of a changed board.
//
// Board names pass the path validator's board rule, and a board with neither its index nor its
// head copy is refused, before any lock, file or folder is taken or made. The right in force is
// put into boardhead.permision: 9 for the board's or the server's administrator, the tens digit
// for any other member whose login was verified (0 for a board of another board group that his
// board.dat does not name), the units digit for a guest page or a page without login, whatever ID
// the request names. Error contract: each refusal prints its page, releases the locks and gives 0.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "control_client.h"
#include "language_pack.h"
#include "path_check.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Board-name lines longer than this are no board names.
constexpr int32_t kBoardDatLine = 256;

bool IsServerAdmin(const char *id) {
  char emailid[sizeof rootsession.EMAILID + 1] = {};
  std::memcpy(emailid, rootsession.EMAILID, sizeof rootsession.EMAILID);
  return id != nullptr && emailid[0] != '\0' && strcasecmp(id, emailid) == 0;
}

bool AdministersBoard(const char *id, const BOARDHEAD &h) {
  return id != nullptr && (IsServerAdmin(id) || (h.admin[0] != '\0' && strcasecmp(id, h.admin) == 0));
}

// A line of ./data/userd/<id>/board.dat names the board.
bool ListedInBoardDat(const char *id, const char *board) {
  if (id == nullptr || !IsSafePathName(id, PATHNAME_ID)) {
    return false;
  }
  FILE *f = OpenLowerCased((std::string("./data/userd/") + id + "/board.dat").c_str(), "r");
  if (f == nullptr) {
    return false;
  }
  char line[kBoardDatLine];
  bool found = false;
  while (!found && GetLineFromCFG(f, line, sizeof line) != nullptr) {
    found = strcasecmp(line, board) == 0;
  }
  std::fclose(f);
  return found;
}

int Digit(int8_t permision, int tens) {
  const int p = permision < 0 ? 0 : permision;
  return tens ? (p / 10) % 10 : p % 10;
}

}  // namespace

int CGI::CheckTargetBoard(const char *dest) {
  if (!IsSafePathName(dest, PATHNAME_BOARD) || !BoardExists(dest)) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(305));
    return 0;
  }
  if (LockBoard(dest) != 1) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(307));
    return 0;
  }
  BOARDLIST target;
  const bool opened = target.LoadView(dest) == 1;
  (void)UnlockBoard(dest);
  if (!opened) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(305));
    return 0;
  }
  if (!AdministersBoard(ID, target.boardhead)) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(323));
    return 0;
  }
  destboardadmin = 1;
  return 1;
}

bool CGI::BoardJobLocks(const char *job) {
  return job != nullptr && job[0] != '\0' && strcasecmp(job, "NoteWrite") != 0;
}

int CGI::OpenRequestBoard(const char *asked, int member, int lock) {
  if (!IsSafePathName(asked, PATHNAME_BOARD) || !BoardExists(asked)) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(305));
    return 0;
  }
  // One board in every case of its name: its lock, files and folders go by the lower-case name.
  safestrlcpy(requestboard, asked);
  const char *name = makelo(requestboard);
  boardname = requestboard;
  if (!lock) {
    // A request that changes nothing (or only adds an article, which locks for its record)
    // reads the index unlocked, as a view of the file it opened: in place, the index only ever
    // grows past the count a view read.
    bl = new BOARDLIST;
    if (bl->LoadView(name) == 1) {
      boardhead = bl->boardhead;
      board = 1;
    } else {
      delete bl;
      bl = nullptr;
      lock = 1;  // a rebuild writes: under the lock
    }
  }
  if (lock) {
    if (LockBoard(name) != 1) {
      ReleaseDispatchLocks();
      ErrorPage(LPS(307));
      return 0;
    }
    boardlock_flag = 1;
    if (BoardOpen(name, &boardhead) != 1) {
      ReleaseDispatchLocks();
      ErrorPage(LPS(305));
      return 0;
    }
  }
  int right = Digit(boardhead.permision, 0);
  if (member) {
    if (AdministersBoard(ID, boardhead)) {
      right = 9;
    } else {
      right = Digit(boardhead.permision, 1);
      const int32_t group = session != nullptr ? session->BoardGroup : 0;
      if (boardhead.group != 0 && boardhead.group != group && !ListedInBoardDat(ID, name)) {
        right = 0;
      }
    }
  }
  boardhead.permision = static_cast<int8_t>(right);
  if (right < 1) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(323));
    return 0;
  }
  return 1;
}

namespace {

// The Jobs a guest page may run (every board Job but NoteCopy).
bool IsGuestJob(const char *job) {
  for (const char *j : {"TailAdd", "TailDelete", "NoteWrite", "NoteModify", "NoteDelete", "NoteAddCount",
                        "NoteIsWrite", "NoteSearchIt"}) {
    if (strcasecmp(job, j) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CGI::RunBoardGuest(const char *job, const char *next) {
  // A guest is nobody: whatever ID the request names writes no comment or article as his.
  ID = nullptr;
  valideuserdata = 0;
  long result = 1;
  if (job[0] != '\0' && (!IsGuestJob(job) || !RunUserJob(job, &result))) {
    ReleaseDispatchLocks();
    UnknownJobPage(job);
    return;
  }
  if (result != 0 && next != nullptr) {
    ShowProcess(next);
  }
  (void)SaveChangedBoard();
  ReleaseDispatchLocks();
}

int CGI::SaveChangedBoard() {
  if (!cbl) {
    return 1;
  }
  cbl = 0;
  if (BoardSave(board) != 1) {
    ErrorPage(LPS(310));
    return 0;
  }
  return 1;
}
