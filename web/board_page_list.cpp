// The board page list of the templates (bo_list): filled on first use in a page with the board's
// notices, its guides, a page of a search result or a page of the board; and the count of the
// boards on the server (CalcBS).
//
// Error contract: a missing board, search-result file or folder gives an empty list or a count of
// 0; nothing is logged.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_list.h"
#include "board_list_files.h"
#include "board_pages.h"
#include "cgi.h"
#include "config.h"
#include "httpserver.h"
#include "path_check.h"
#include "text_utils.h"
#include "wrappers.h"

int32_t MAXBS = 0;
char BSNAME[64] = {};

namespace {

constexpr int32_t kNoticeRows = 10;
constexpr int32_t kGuideRows = 5;

// Rows beyond RVLIST_ROWS are dropped, since data has no room for them.
void Fill(RVLIST *l, const std::vector<BOARDINDEX> &rows) {
  l->datanum = 0;
  for (const BOARDINDEX &r : rows) {
    if (l->datanum >= RVLIST_ROWS) {
      break;
    }
    l->data[l->datanum++] = r;
  }
}

}  // namespace

std::string BoardSearchResultPath(const char *board, const char *sert, const char *sers) {
  if (board == nullptr || sert == nullptr || sers == nullptr || !std::isalnum(static_cast<unsigned char>(sert[0]))) {
    return std::string();
  }
  // trim gets a writable copy, as sers is const.
  std::string text = sers;
  char safe[64];
  safefilename(trim(&text[0]), safe);
  const std::string name = std::string(board) + "." + sert[0] + "." + safe + ".ser";
  if (safe[0] == '\0' || !IsSafePathName(board, PATHNAME_BOARD) || !IsSafePathName(name.c_str(), PATHNAME_LIST)) {
    return std::string();
  }
  std::string path = std::string(TEMPDIR) + name;
  // Lower-casing lets searches that differ only in case share one result file.
  for (char &ch : path) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return path;
}

// The value is clamped while still a long, so a huge number cannot wrap when narrowed; text
// without digits gives 0.
int32_t RequestPerLine(const char *perline) {
  const long v = perline != nullptr ? std::strtol(perline, nullptr, 10) : 0;
  return v < 0 ? 0 : v > RVLIST_ROWS ? RVLIST_ROWS : static_cast<int32_t>(v);
}

int32_t RequestBoardPage(const char *page) {
  const long v = page != nullptr ? std::strtol(page, nullptr, 10) : 0;
  return v < 0 ? 0 : v > 1000000 ? 1000000 : static_cast<int32_t>(v);
}

void CGI::LoadNoteIndexList() {
  if (boardmodechange == 1) {
    bo_list.maxpage = 0;
  }
  boardmodechange = 0;
  if (bo_list.maxpage > 0 || board != 1 || bl == nullptr) {
    return;
  }
  if (boardmode == 1 || boardmode == 2) {
    bo_list.maxpage = 1;
    bo_list.thispage = 0;
    std::vector<BOARDINDEX> rows;
    ReadFixtopRecords(bl->activefn, boardhead.lines, boardmode, boardmode == 1 ? kNoticeRows : kGuideRows, &rows);
    Fill(&bo_list, rows);
    // Read after Fill, which sets datanum.
    bo_list.firstnumber = bo_list.datanum;
    return;
  }
  if (boardmode != 0) {
    return;
  }
  const int32_t page = RequestBoardPage(search("BoardPage"));
  const char *sert = search("sert");
  std::string given = search("sers") != nullptr ? search("sers") : "";
  const std::string sers = trim(&given[0]);
  if (sert != nullptr && sert[0] != '\0' && !sers.empty()) {
    // An empty but filled list is set first, so a missing result is not looked up again on the
    // next call.
    bo_list.maxpage = 1;
    bo_list.thispage = page;
    bo_list.datanum = 0;
    bo_list.firstnumber = 0;
    const std::string path = BoardSearchResultPath(bl->activefn, sert, sers.c_str());
    const int32_t rows = bl->PageRows(0);
    // Stays negative when no path could be built, which keeps the empty list.
    int32_t count = -1;
    std::vector<BOARDINDEX> found;
    if (!path.empty()) {
      ReadSearchResultPage(path.c_str(), rows, page, &count, &found);
    }
    if (count >= 0) {
      // From here the session's boardhead.lines holds the number of hits, not of articles.
      boardhead.lines = count;
      // With 45 hits, 20 rows and page 1, maxpage is 44 / 20 + 1 = 3 and firstnumber is 45 - 20 =
      // 25.
      bo_list.maxpage = count > 0 ? (count - 1) / rows + 1 : 1;
      bo_list.firstnumber = count - page * rows;
      Fill(&bo_list, found);
    }
    return;
  }
  (void)NoteIndexList(board, page, RequestPerLine(search("PerLine")), &bo_list);
}

void CalcBS(int32_t idx) {
  MAXBS = 0;
  BSNAME[0] = '\0';
  FILESEARCH fs;
  if (!fs.FindFirst("./data/")) {
    return;
  }
  do {
    const char *entry = fs.FindFileName();
    const char *dot = entry != nullptr ? std::strstr(entry, ".board") : nullptr;
    if (dot == nullptr || fs.FindFileType() == 1) {
      continue;
    }
    const std::string name(entry, static_cast<size_t>(dot - entry));
    if (!IsSafePathName(name.c_str(), PATHNAME_BOARD)) {
      continue;
    }
    // MAXBS still counts only the boards before this one, so it serves as the 0-based number. The
    // loop runs on after a match to complete the total; an idx out of range leaves BSNAME empty.
    if (MAXBS == idx) {
      std::snprintf(BSNAME, sizeof BSNAME, "%s", name.c_str());
    }
    MAXBS++;
  } while (fs.FindNext());
}
