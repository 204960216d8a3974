// BOARDLIST: one board index file ./data/<board>.board loaded whole (head and article records in
// file order: the newest thread last, a reply just before the article it answers), changed in
// memory and saved (new threads appended in place, anything else replaced whole). The caller holds
// the board lock from Load to Save. The head's count only grows in place, and only once the
// records it names are synced; every other change replaces the file.
//
// Error contract: nothing is logged. Load and Create give 1 or 0 (0 leaves no records); Save gives
// 0 when the file was not written whole (the old file then stays as it was). Record functions give
// a position or the BOARD_* codes below. Names must pass the path validator's board rule, else the
// file functions refuse (0) without touching the disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "board_records.h"

constexpr int32_t BOARD_NOT_FOUND = -1;
constexpr int32_t BOARD_WRONG_PASSWORD = -2;  // Modify: told apart from every position
// Rows per page used when a board's own perline lies outside 1..RVLIST_ROWS.
constexpr int32_t BOARD_DEFAULT_PERLINE = 10;

class BOARDLIST {
 public:
  BOARDLIST() = default;
  ~BOARDLIST();
  BOARDLIST(const BOARDLIST &) = delete;
  BOARDLIST &operator=(const BOARDLIST &) = delete;

  char activefn[128] = {};  // the board's name
  BOARDHEAD boardhead{};
  std::vector<BOARDINDEX> boardindex;  // `lines` records
  RVLIST bo_list{};

  // Reads ./data/<fn>.board: refuses a negative `lines` or a file shorter than its records before
  // allocating; clears the reserved head bytes and a category not beginning with '*'.
  [[nodiscard]] int32_t Load(const char *fn);
  // For a request that changes nothing: the head is read and checked as Load checks it, the file
  // stays open and records are read as they are needed (the view keeps the count it read: an
  // append adds records only past it, any other save replaces the file and the view keeps the
  // version it opened). A view is never saved or changed. 1 or 0 as Load.
  [[nodiscard]] int32_t LoadView(const char *fn);
  bool View() const { return viewfd >= 0; }
  // Record i (0..Lines()-1) into *r: 1, or 0 for a position outside or a failed read.
  [[nodiscard]] int Record(int32_t i, BOARDINDEX *r) const;
  // Writes ./data/<activefn>.board: when only new threads were added since the load, their records
  // are appended and synced before the head's count (a reader or a crash sees the old count or the
  // new one, each with its records); anything else replaces the file (temporary file, sync,
  // rename). 1 written whole, else 0.
  [[nodiscard]] int32_t Save();
  // 0 when the board file exists or cannot be written; else the result of Load on the new file.
  [[nodiscard]] int32_t Create(const char *fn, const char *name, const char *admin, int32_t perline,
                               int32_t permision, int32_t notimail, int32_t thumbnail, int32_t MaxMailSize,
                               int32_t group);
  // Sets the head fields and saves: the result of Save.
  [[nodiscard]] int32_t Change(const char *name, const char *admin, int32_t perline, int32_t permision,
                               int32_t notimail, int32_t thumbnail, int32_t MaxMailSize, int32_t group);
  void Close();

  // Position of the record of mail index dbsector, searched from the end; -1 for none.
  int32_t FindIndex(int32_t dbsector) const;
  // A reply to redbsector before that article, else a new thread at the end; date = now. The position.
  int32_t Insert(const char *sendmail, const char *category, const char *subject, const char *password,
                 int32_t dbsector, int32_t redbsector, int32_t addfilenum, int32_t fixtop, int32_t now);
  // The position, BOARD_NOT_FOUND, or BOARD_WRONG_PASSWORD (nothing changed). newsector is unused.
  int32_t Modify(const char *category, const char *subject, int32_t oldsector, int32_t newsector,
                 const char *password, int32_t addfilenum, int32_t fixtop);
  // key >= 0: the record of that mail index when the password is empty or matches (1), else 0.
  // key < 0: the record at position -key-1 without password test: its mail index, or
  // BOARD_NOT_FOUND when no record is there. Deeper replies just before it rise one level.
  int32_t Delete(int32_t key, const char *password);
  // Counts a read unless ip read it last; the position or BOARD_NOT_FOUND.
  int32_t AddCount(int32_t dbsector, uint32_t ip);
  // Page `page` (from 0, newest first) of perline rows (<= 0: the head's) into bo_list.
  RVLIST *IndexList(int32_t page, int32_t perline);
  // The article above dbsector in the list, the article and the one below it (datanum 3), or none.
  RVLIST *IndexOne(int32_t dbsector, int32_t perline);
  // Rows per page: perline when within 1..RVLIST_ROWS, else the head's, else the default.
  int32_t PageRows(int32_t perline) const;
  int32_t Lines() const { return View() ? boardhead.lines : static_cast<int32_t>(boardindex.size()); }

 private:
  // Appends the records past the loaded file's when nothing before them changed; false when the
  // file must be replaced whole instead.
  bool AppendInPlace(const char *path, const std::vector<uint8_t> &data);

  int viewfd = -1;
  std::vector<uint8_t> loaded;  // the file's bytes as last loaded or saved (head and records)
  dev_t loadedDev = 0;
  ino_t loadedIno = 0;
};

// A new article's record as Insert makes it, before its place (index1..index3) is known.
BOARDINDEX NewBoardRecord(const char *sendmail, const char *category, const char *subject, const char *password,
                          int32_t dbsector, int32_t addfilenum, int32_t fixtop, int32_t now);
// Adds the n records as new threads at the end of ./data/<name>.board in place, without loading
// the index (the caller holds the board lock): their thread numbers follow the last record's, the
// records are appended and synced before the head's count, as Save appends. The position of the
// first, or BOARD_NOT_FOUND when the file is missing, shorter than its count or could not be
// written (the count then unchanged).
[[nodiscard]] int32_t AppendBoardThreads(const char *name, BOARDINDEX *records, size_t n);
// ./data/<name>.board, lower-cased, into out; 0 for a name the path validator refuses.
[[nodiscard]] int BoardFilePath(const char *name, char *out, size_t size);
// Bytes of a whole board file; the length is checked by the caller.
[[nodiscard]] int ParseBoardFile(const uint8_t *data, size_t len, BOARDHEAD *head, std::vector<BOARDINDEX> *records);
// The head of ./data/<name>.board and the date of its last record (0 without records), read
// without loading the records. 1, or 0 when the file cannot be read or is short.
[[nodiscard]] int ReadBoardFileSummary(const char *name, BOARDHEAD *head, int32_t *lastdate);
