// One cell of a CSV file the server writes, safe for the programs that open it: the one guard every
// CSV download passes each of its cells through (delivery status, address books, account export
// and search). A cell holding a comma, a quote of either kind, a line end or a TAB, or ending in a
// blank, is quoted (double quotes doubled), and a cell beginning with '=', '+', '-', '@', TAB or
// CR gets a leading apostrophe, so that no spreadsheet reads it as a formula (so does one
// beginning with an apostrophe, which a spreadsheet drops). The importers drop that apostrophe
// again, so a guarded cell reads back as it was written.
#pragma once

#include <string>

std::string CsvCell(const std::string &text);
// A cell as an importer reads it back: the apostrophe CsvCell put before a formula start (or
// before a leading apostrophe) dropped, anything else as it is.
std::string CsvCellRead(const std::string &cell);
// 1 when a cell (blanks around it ignored, letters in any case) is a column title a spreadsheet
// writes at the top of a list (ID, Password, Name, Email and their Korean forms): a first row of
// such cells is the file's header row, never an account or a receiver.
bool CsvTitleCell(const std::string &cell);
