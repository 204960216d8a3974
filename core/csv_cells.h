// One cell of a CSV file the server writes, safe for the programs that open it: the one guard every
// CSV download passes each of its cells through (delivery status, address books, account export
// and search). A cell holding a comma, a quote of either kind, a line end or a TAB, or ending in a
// blank, is quoted (double quotes doubled), and a cell beginning with '=', '+', '-', '@', TAB or
// CR gets a leading apostrophe, so that no spreadsheet reads it as a formula (so does one
// beginning with an apostrophe, which a spreadsheet drops). The importers drop that apostrophe
// again, so a guarded cell reads back as it was written.
#pragma once

#include <string>
#include <vector>

std::string CsvCell(const std::string &text);
// A cell as an importer reads it back: the apostrophe CsvCell put before a formula start (or
// before a leading apostrophe) dropped, anything else as it is.
std::string CsvCellRead(const std::string &cell);
// 1 when a cell (blanks around it ignored, letters in any case) is a column title a spreadsheet
// writes at the top of a list (ID, Password, Name, Email and their Korean forms): a first row of
// such cells is the file's header row, never an account or a receiver.
bool CsvTitleCell(const std::string &cell);
// A cell written quoted (as CsvCell writes one holding a separator or a quote) at `at` of a line:
// its text between the quotes, doubled quotes read as one, read by CsvCellRead, and the position
// after the closing quote; npos when the cell at `at` is not such a cell ending at a comma (or a
// TAB, with tabs) or the line end.
size_t CsvQuotedCell(const std::string &line, size_t at, bool tabs, std::string *text);
// The comma-separated cells of one line of an uploaded list: a quoted cell (blanks before it
// allowed) read by CsvQuotedCell, any other read by CsvCellRead as it stands.
std::vector<std::string> CsvLineCells(const std::string &line);
