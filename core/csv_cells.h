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
