// One cell of a CSV file the server writes, safe for the programs that open it: a cell holding a
// comma, a quote of either kind or a line end is quoted (double quotes doubled), and a cell
// beginning with '=', '+', '-', '@', TAB or CR gets a leading apostrophe, so that no spreadsheet
// reads it as a formula (so does one beginning with an apostrophe, which a spreadsheet drops).
#pragma once

#include <string>

std::string CsvCell(const std::string &text);
