// NoteSearchIt: the articles of the open board that match a search, newest first, written as the
// board's search-result file (TEMPDIR<board>.<kind>.<text>.ser, board_records.h), which the board
// page list pages through. The same search within the hour reuses the file; the main role removes
// it after an hour. The board lock is given up first: the index was read whole at the open.
//
// Error contract: a refusal prints its page and gives 0; a result file that cannot be written is
// logged and gives 0 without a page.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_list.h"
#include "board_pages.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "language_pack.h"
#include "le_bytes.h"
#include "log.h"
#include "wrappers.h"

namespace {

template <size_t N>
bool Holds(const char (&field)[N], const std::string &text) {
  return std::string(field, strnlen(field, N)).find(text) != std::string::npos;
}

bool Matches(CGI *c, char kind, const BOARDINDEX &r, const std::string &text) {
  switch (kind) {
    case '1':
      return Holds(r.subject, text) || Holds(r.sendmail, text);
    case '2':
      return Holds(r.category, text);
    case '3':
      return c->RealFindInText(nullptr, 1, -1 - r.dbsector, text.c_str(), r.date) == 1;
    default:
      return false;
  }
}

}  // namespace

long CGI::ProcessNoteSearchIt() {
  if (boardlock_flag == 1 && boardname != nullptr && UnlockBoard(boardname) == 0) {
    boardlock_flag = 0;
  }
  if (board != 1 || bl == nullptr || boardhead.permision <= 1) {
    ErrorPage(LPS(322));
    return 0;
  }
  const char *sert = search("sert");
  std::string given = search("sers") != nullptr ? search("sers") : "";
  const std::string text = trim(&given[0] + std::strspn(given.c_str(), " \t"));
  if (sert == nullptr || sert[0] == '\0' || text.empty()) {
    return 1;
  }
  const std::string path = BoardSearchResultPath(bl->activefn, sert, text.c_str());
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) {
    return 1;
  }
  const int32_t rows = bl->PageRows(RequestPerLine(search("PerLine")));
  std::vector<uint8_t> out(BOARD_SEARCH_HEAD_SIZE);
  PutLe32(out.data(), gtime);
  int32_t count = 0;
  uint8_t rec[BOARD_RECORD_SIZE];
  for (int32_t page = 0;; ++page) {
    if (NoteIndexList(board, page, rows, &bo_list) != 1 || bo_list.datanum == 0) {
      break;
    }
    for (int32_t i = 0; i < bo_list.datanum; ++i) {
      if (Matches(this, sert[0], bo_list.data[i], text)) {
        RecordToBytes(bo_list.data[i], rec);
        out.insert(out.end(), rec, rec + sizeof rec);
        count++;
      }
    }
    if (page + 1 >= bo_list.maxpage) {
      break;
    }
  }
  eps = nullptr;
  bo_list.maxpage = 0;  // the page list is filled again from the result
  PutLe32(out.data() + 4, count);
  if (!WriteDurableFile(path.c_str(), reinterpret_cast<const char *>(out.data()), out.size(), 0)) {
    WriteLog(LOGFNe, 0, "U(%s): Board search result not written. (%s)\n", ipstr != nullptr ? ipstr : "", path.c_str());
    return 0;
  }
  char *page = search("BoardPage");
  if (page != nullptr && page[0] != '\0') {
    page[0] = '0';
    page[1] = '\0';
  }
  boardhead.lines = count;
  return 1;
}
