// The comment Jobs of a board: TailAdd writes a comment file for an article of the open board,
// TailDelete removes one for its writer, the board's administrator or its password.
//
// Comment files are ./data/board/<board>/tail/<article %010d>/<time %010d> (board_rules.h gives
// their bytes); a comment is written whole under a temporary name and renamed into place, so a
// reader never meets half of one. Comments exist only for articles on the board.
//
// Error contract: every refusal prints its page and gives 0; a comment that cannot be written is
// logged and shown as a failure.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "board_list.h"
#include "board_list_files.h"
#include "board_password_guard.h"
#include "board_rules.h"
#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsCommentDeleted = 406;

// Tries of the next second when a comment of the same second exists.
constexpr int kCommentTries = 5;

// The article of "BoardIndex" when it is on the open board, else -1.
int32_t BoardArticle(CGI *c) {
  const int32_t index = ATOI(c->search("BoardIndex"));
  if (index < 0 || c->board != 1 || c->bl == nullptr || c->bl->FindIndex(index) < 0) {
    return -1;
  }
  return index;
}

std::string CommentFolder(CGI *c, int32_t article) {
  char sub[32];
  std::snprintf(sub, sizeof sub, "tail/%010d/", article);
  return BoardFolder(c->bl->activefn, sub);
}

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Line n (1-based) of a comment file, CR LF cut; false when the file has fewer lines.
bool CommentLine(const std::string &bytes, int n, std::string *line) {
  size_t at = 0;
  for (int i = 1; i < n; ++i) {
    const size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos) {
      return false;
    }
    at = lf + 1;
  }
  if (at >= bytes.size()) {
    return false;
  }
  size_t end = bytes.find('\n', at);
  end = end == std::string::npos ? bytes.size() : end;
  *line = bytes.substr(at, end - at);
  if (!line->empty() && line->back() == '\r') {
    line->pop_back();
  }
  return true;
}

}  // namespace

long CGI::ProcessTailAdd() {
  const int32_t article = BoardArticle(this);
  if (article < 0) {
    ErrorPage(LPS(304));
    return 0;
  }
  const char *text = search("tail");
  if (text == nullptr || text[0] == '\0') {
    ErrorPage(LPS(303));
    return 0;
  }
  if (!BoardPasswordTypeable(search("Password"))) {
    ErrorPage(LPS(301));
    return 0;
  }
  const std::string folder = CommentFolder(this, article);
  if (folder.empty() || !MakeBoardFolders(bl->activefn)) {
    ErrorPage(LPS(310));
    return 0;
  }
  MakeFolderIfMissing(folder.c_str(), 0777);
  int32_t when = gtime;
  std::string path;
  for (int tries = 0;; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "%010d", when);
    path = folder + name;
    if (!Exists(path)) {
      break;
    }
    if (tries >= kCommentTries) {
      ErrorPage(LPS(307));
      return 0;
    }
    sleep(1);
    when = static_cast<int32_t>(std::time(nullptr));
  }
  const std::string bytes =
      BoardCommentFile(ID != nullptr ? ID : "", search("Name"), search("Password") != nullptr ? search("Password") : "", text);
  if (!WriteDurableFile(path.c_str(), bytes.data(), bytes.size(), 0)) {
    WriteLog(LOGFNe, 0, "U(%s): Comment not written. (ID:%s board:%s fn:%d)\n", ipstr != nullptr ? ipstr : "",
             ID != nullptr ? ID : "", bl->activefn, article);
    ErrorPage(LPS(310));
    return 0;
  }
  SetSaveAnswer(379);
  return 1;
}

long CGI::ProcessTailDelete() {
  const int32_t article = BoardArticle(this);
  if (article < 0) {
    ErrorPage(LPS(304));
    return 0;
  }
  const int32_t comment = ATOI(search("TailNumber"));
  if (comment < 0) {
    ErrorPage(LPS(302));
    return 0;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%010d", comment);
  const std::string path = CommentFolder(this, article) + name;
  std::string bytes;
  std::string writer;
  std::string password;
  const bool read = ReadWholeFile(path.c_str(), &bytes) && CommentLine(bytes, 1, &writer);
  (void)CommentLine(bytes, 3, &password);
  const char *typed = search("Password");
  const bool allowed =
      read && (boardhead.permision == 9 || (ID != nullptr && ID[0] != '\0' && strcasecmp(writer.c_str(), ID) == 0) ||
               (typed != nullptr && typed[0] != '\0' && !password.empty() &&
                GuardedBoardPassword(this, typed, password.c_str(), "comment")));
  if (!allowed || std::remove(path.c_str()) != 0) {
    ErrorPage(LPS(309));
    return 0;
  }
  SetSaveAnswer(kLpsCommentDeleted);
  return 1;
}
