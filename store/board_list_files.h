// The files of a board beside its index: ./data/board/<b>/board.head (a copy of the head as the
// board was made) and article/<mail index %010d>.atc (one article record each, written as it
// changes), from which a lost or damaged index is rebuilt; the notice and guide lists read from the
// index on disk; the board search-result files (TEMPDIR<board>.<kind>.<text>.ser).
//
// Error contract: nothing is logged. Writers go through a temporary file, sync and rename, so a
// reader never sees half a file; they give 1 or 0. Every board name must pass the path
// validator's board rule, else nothing is read, made or written (0, or -1 where stated).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_records.h"

// ./data/board/<name>/ followed by sub, lower-cased; empty for a refused name.
std::string BoardFolder(const char *name, const char *sub);
// 1 when ./data/<name>.board or ./data/board/<name>/board.head exists.
[[nodiscard]] int BoardExists(const char *name);
// The board folder with article/, eml/, tail/ and temp/ (existing ones are left). 1 or 0.
[[nodiscard]] int MakeBoardFolders(const char *name);
[[nodiscard]] int WriteBoardHeadFile(const char *name, const BOARDHEAD &head);
// 1 read whole, 0 missing or short.
[[nodiscard]] int ReadBoardHeadFile(const char *name, BOARDHEAD *head);
// article/<r.dbsector>.atc replaced by r (folders made when missing); 0 for a negative index.
[[nodiscard]] int WriteBoardListFile(const char *name, const BOARDINDEX &r);
// article/<r.dbsector>.atc of an article just added, written under its own name and not synced,
// so that the board lock need not wait for the disk; the caller syncs it and its folder before
// the article counts as stored. Its path, or empty when it could not be written.
std::string PlaceBoardListFile(const char *name, const BOARDINDEX &r);
// The list files of every record whose mail index lies within 0..maxindex-1, written as a batch:
// under temporary names, synced together, then renamed over their targets and the folder synced
// once. The mail indexes of the files put in place, in record order, into *written.
void WriteBoardListFiles(const char *name, const std::vector<BOARDINDEX> &records, int32_t maxindex,
                         std::vector<int32_t> *written);
void RemoveBoardListFile(const char *name, int32_t dbsector);
// The records of the .atc files whose name (read as a decimal up to its first '.') lies within
// 0..maxindex-1, that hold exactly one record and whose record carries that mail index, sorted by
// date, oldest first; head from board.head. The count taken, or -1 when board.head cannot be read.
int32_t RebuildBoardRecords(const char *name, int32_t maxindex, BOARDHEAD *head, std::vector<BOARDINDEX> *records);

// The last `keep` records whose fixtop equals `fixtop` among the first `lines` records of the
// board file on disk, newest date first. A missing or short file gives what it holds.
void ReadFixtopRecords(const char *name, int32_t lines, int32_t fixtop, int32_t keep, std::vector<BOARDINDEX> *out);

// Search-result page: the count of the file into *count (-1 when it could not be read), and
// records page*rows .. page*rows+rows-1 (as far as the file holds them) into out.
void ReadSearchResultPage(const char *path, int32_t rows, int32_t page, int32_t *count, std::vector<BOARDINDEX> *out);
// The same over bytes already read (the fuzz target's entry).
void ParseSearchResultPage(const uint8_t *data, size_t len, int32_t rows, int32_t page, int32_t *count,
                           std::vector<BOARDINDEX> *out);
