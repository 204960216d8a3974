// The boards of the server as the templates count them, and the rules the board pages share.
//
// Error contract: nothing is logged; a folder or file that cannot be read counts as empty.
#pragma once

#include <cstdint>
#include <string>

// Boards found by the last CalcBS, and the name of the one it selected (empty when none).
extern int32_t MAXBS;
extern char BSNAME[64];
// Recounts the board files of ./data/ (names the board rule refuses are not boards) and selects
// board number idx (0-based, in directory order).
void CalcBS(int32_t idx);
// The request's rows per page (PerLine, 0..RVLIST_ROWS) and page (BoardPage, 0 or more).
int32_t RequestPerLine(const char *perline);
int32_t RequestBoardPage(const char *page);
// TEMPDIR<board>.<kind>.<text>.ser, lower-cased (the kind's first character, the text trimmed and
// made file-safe); empty when the kind is no letter or digit or the name is refused.
std::string BoardSearchResultPath(const char *board, const char *sert, const char *sers);
