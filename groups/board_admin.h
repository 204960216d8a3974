// Board administration shared by the console (Job RootBoard) and a mid administrator's page (Job
// MidBoard): the operations on one named board (Backup, Zip, List, Recover, Create, Change, Move,
// Destroy, DelNote) and the board page's body. Who runs them is told by BoardAdmin: a mid
// administrator gets no Move, his board group in Create and Change, no layout marker at Create, his
// archive folder and the "M(...)" log lines, and only the boards of his scope.
//
// Every board name from the request passes the path validator's board rule before any file, lock
// or log line; a refused name gets text 305 and nothing is touched. Every operation that reads or
// changes the index holds the board lock while it does (Recover and Destroy included), and every
// path gives back the lock it took before returning.
//
// Error contract: the operations print their own error page (texts 305, 307, 311-314) or the
// "Access Denied." answer and give BOARD_OP_FAILED; log lines go to the web log as the table of the
// operations says; nothing else is logged.
#pragma once

#include <cstdint>
#include <string>

#include "board_records.h"

class CGI;

struct BoardAdmin {
  int32_t mid = 0;     // 1: a mid administrator's request
  std::string id;      // his account ID (mid)
  int32_t group = 0;   // his board group (mid)
  std::string job;     // "RootBoard" or "MidBoard"
  std::string action;  // where the page's forms post
  std::string link;    // the start of the page's links, ending in '?' or '&'
  std::string hidden;  // hidden fields every changing form carries (the anti-forgery field, his ID)
};

enum BoardOpResult : int32_t {
  BOARD_OP_FAILED = 0,  // an error page or the refusal was printed: result 0
  BOARD_OP_PAGE = 1,    // done or none named: the caller shows the board page
  BOARD_OP_DONE = 2,    // done with a page of its own: result 1
};

// 1 when the board of head belongs to the mid administrator's scope: its group is his, its
// administrator is he, or he is the administrator's mailbox EMAILID (exact comparisons). The
// console's scope holds every board.
[[nodiscard]] int BoardInScope(const BOARDHEAD &head, const BoardAdmin &who);
// The head a scope test reads for board name: its index's, else its board.head's; 0 when neither.
[[nodiscard]] int BoardScopeHead(const char *name, BOARDHEAD *head);

// Runs the operation the request names, in the order Backup, Zip, List, Recover, then (after the
// form values) Create, Change, Move, Destroy, DelNote; the first one present is carried out.
[[nodiscard]] int32_t RunBoardOperation(CGI *cgi, const BoardAdmin &who);

// The body of the board page (between the caller's frame): the list of the boards in scope, the
// editor of "boardfn" when given, the creation row of the next free name and the help block.
void PrintBoardAdminPage(CGI *cgi, const BoardAdmin &who);
