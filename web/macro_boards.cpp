// The board macros: the boards a member may see (OptionBoard, UserBoardList), the board page
// picker (BoardPerPage), the comments of an article (PrintTail*) and the board list mode
// (SetBoard*Mode).
//
// A board is visible to a member when its group is 0 or his BoardGroup, when he runs it, or when
// he is the server's administrator; boards of other groups that his board.dat names follow. Board
// names that the path rule refuses are skipped, titles and comment texts print escaped.
// Error contract: a missing file or folder prints nothing (or the stated fallback); nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "config.h"
#include "httpserver.h"
#include "language_pack.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The heading of the login page's guest boards (language pack).
constexpr int32_t kLpsBoards = 740;

struct VisibleBoard {
  std::string name;
  BOARDHEAD head;
  int32_t lastdate;
};

bool Visible(const CGI *c, const BOARDHEAD &h) {
  if (c->ID == nullptr) {
    return h.group == 0;
  }
  char emailid[sizeof rootsession.EMAILID + 1] = {};
  std::memcpy(emailid, rootsession.EMAILID, sizeof rootsession.EMAILID);
  const int32_t group = c->valideuserdata && c->session != nullptr ? c->session->BoardGroup : 0;
  return h.group == 0 || h.group == group || std::strcmp(h.admin, c->ID) == 0 ||
         (emailid[0] != '\0' && std::strcmp(c->ID, emailid) == 0);
}

// Both passes: the visible board files of ./data/, then the other boards board.dat names. False
// when ./data/ cannot be listed.
bool ListBoards(const CGI *c, std::vector<VisibleBoard> *out) {
  FILESEARCH fs;
  if (!fs.FindFirst("./data/")) {
    return false;
  }
  do {
    const char *entry = fs.FindFileName();
    const size_t len = entry != nullptr ? std::strlen(entry) : 0;
    if (len <= 6 || fs.FindFileType() == 1 || strcasecmp(entry + len - 6, ".board") != 0) {
      continue;
    }
    VisibleBoard b{std::string(entry, len - 6), {}, 0};
    if (ReadBoardFileSummary(b.name.c_str(), &b.head, &b.lastdate) && Visible(c, b.head)) {
      out->push_back(b);
    }
  } while (fs.FindNext());
  if (c->ID == nullptr || !IsSafePathName(c->ID, PATHNAME_ID)) {
    return true;
  }
  FILE *f = OpenLowerCased((std::string("./data/userd/") + c->ID + "/board.dat").c_str(), "r");
  if (f == nullptr) {
    return true;
  }
  char line[256];
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    VisibleBoard b{line, {}, 0};
    if (ReadBoardFileSummary(line, &b.head, &b.lastdate) && !Visible(c, b.head)) {
      out->push_back(b);
    }
  }
  std::fclose(f);
  return true;
}

// ./data/board/<open board>/tail/<article>/<comment>, opened; null when any part is missing.
FILE *OpenComment(CGI *c, char *arg) {
  const int32_t n = c->GetNextTokenValue(arg);
  if (c->bl == nullptr || c->curnoteindex < 0 || n < 0) {
    return nullptr;
  }
  char sub[48];
  std::snprintf(sub, sizeof sub, "tail/%010d/%010d", c->curnoteindex, n);
  const std::string path = BoardFolder(c->bl->activefn, sub);
  return path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
}

// Line `which` (1-based) of a comment, or "-"; the skin places the blanks around it.
void PrintCommentLine(CGI *c, char *arg, int which) {
  FILE *f = OpenComment(c, arg);
  char line[1024];
  bool got = f != nullptr;
  for (int i = 0; got && i < which; i++) {
    got = ReadLineFromFile(f, line, sizeof line) == 1;
  }
  if (f != nullptr) {
    std::fclose(f);
  }
  if (got && line[0] != '\0') {
    c->PrintEscaped(line);
  } else {
    c->sock_putstring("-");
  }
}

void SetMode(int32_t mode) {
  if (boardmode != mode) {
    boardmode = mode;
    boardmodechange = 1;
  }
}

}  // namespace

namespace macros {

void OptionBoard(CGI *c, char *) {
  std::vector<VisibleBoard> boards;
  (void)ListBoards(c, &boards);
  for (const VisibleBoard &b : boards) {
    c->sock_printf("<option value=%s>%s</option>\r\n", b.name.c_str(), HtmlSafe(b.head.name).c_str());
  }
}

void UserBoardList(CGI *c, char *) {
  std::vector<VisibleBoard> boards;
  if (!ListBoards(c, &boards)) {
    return;
  }
  const std::string token(c->sessionauth, strnlen(c->sessionauth, sizeof c->sessionauth));
  c->sock_putstring("<table>\r\n");
  for (const VisibleBoard &b : boards) {
    c->sock_printf("<tr height=30><td>&nbsp; &nbsp; <img src='%s/images/folderoffgray.gif' width=15 height=14 "
                   "border=0> <a href='/%s%s?ID=%s&amp;board=%s&amp;next=khtmls/boardlist.html'>%s</a>",
                   IMGHOST, PGNAME, token.c_str(), c->ID != nullptr ? c->ID : "", b.name.c_str(),
                   HtmlSafe(b.head.name).c_str());
    if (b.lastdate > 0 && c->gtime < b.lastdate + 3600) {
      c->sock_printf(" <img src='%s/images/rootfresh.gif'>", IMGHOST);
    } else if (b.lastdate > 0 && c->gtime < b.lastdate + 86400) {
      c->sock_printf(" <img src='%s/images/rootnew.gif'>", IMGHOST);
    }
    c->sock_putstring("</td></tr>\r\n");
  }
  c->sock_putstring("</table>\r\n");
}

// The boards a guest may read (the ones digit of the rights: 2 and above), linked from the login
// page to their guest lists; nothing when there are none.
void GuestBoardList(CGI *c, char *) {
  FILESEARCH fs;
  if (!fs.FindFirst("./data/")) {
    return;
  }
  std::string links;
  do {
    const char *entry = fs.FindFileName();
    const size_t len = entry != nullptr ? std::strlen(entry) : 0;
    if (len <= 6 || fs.FindFileType() == 1 || strcasecmp(entry + len - 6, ".board") != 0) {
      continue;
    }
    const std::string name(entry, len - 6);
    BOARDHEAD head{};
    int32_t lastdate = 0;
    if (IsSafePathName(name.c_str(), PATHNAME_BOARD) && ReadBoardFileSummary(name.c_str(), &head, &lastdate) &&
        head.permision % 10 >= 2) {
      links += "<a class=\"guestboard\" href=\"/" + std::string(PGNAME) + "?Board=" + name +
               "&amp;next=khtmls/guestboardlist.html\">" + HtmlSafe(head.name) + "</a>\r\n";
    }
  } while (fs.FindNext());
  if (!links.empty()) {
    c->sock_printf("<nav class=\"links\" id=\"guestboards\"><span>%s:</span>\r\n", LPS(kLpsBoards));
    c->sock_putstring(links.c_str());
    c->sock_putstring("</nav>\r\n");
  }
}

void BoardPerPage(CGI *c, char *) {
  c->LoadNoteIndexList();
  for (int32_t i = 0; i < c->bo_list.maxpage; ++i) {
    c->sock_printf("<option value='%d'%s>%d</option>\n", i, i == c->bo_list.thispage ? " selected" : "", i + 1);
  }
}

void PrintTailTime(CGI *c, char *a) {
  const time_t t = c->GetNextTokenValue(a);
  struct tm lt {};
  if (t == 0 || localtime_r(&t, &lt) == nullptr) {
    c->sock_putstring("-");
    return;
  }
  c->sock_printf("%04d.%02d.%02d %02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min);
}

void PrintTailID(CGI *c, char *a) { PrintCommentLine(c, a, 1); }

void PrintTailName(CGI *c, char *a) { PrintCommentLine(c, a, 2); }

// The comment text from line 9 on; line 3 holds the comment's password and is never shown.
void PrintTailText(CGI *c, char *a) {
  FILE *f = OpenComment(c, a);
  char line[1024];
  int lines = 0;
  while (f != nullptr && lines < 8 && ReadLineFromFile(f, line, sizeof line) == 1) {
    lines++;
  }
  if (lines < 8) {
    c->sock_putstring("&nbsp;");
  } else {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      text.append(buf, n);
    }
    c->PrintEscaped(text.c_str(), 0);
  }
  if (f != nullptr) {
    std::fclose(f);
  }
}

void SetBoardNormalMode(CGI *, char *) { SetMode(0); }
void SetBoardNoticeMode(CGI *, char *) { SetMode(1); }
void SetBoardGuideMode(CGI *, char *) { SetMode(2); }

}  // namespace macros
