// CSV cells that a spreadsheet takes as text (include/csv_cells.h).
#include "csv_cells.h"

#include <cstring>

std::string CsvCell(const std::string &text) {
  // A single quote is quoted too: importers that cut an unquoted cell at a quote keep it whole. A
  // TAB would split a cell for a reader of TAB-separated lines, and a trailing blank is cut with
  // the line end by some.
  const bool quoted = text.find_first_of(",\"'\r\n\t") != std::string::npos || (!text.empty() && text.back() == ' ');
  std::string v = text;
  // A leading apostrophe of the text itself gets one too: a spreadsheet drops the first.
  if (!v.empty() && std::strchr("=+-@\t\r'", v[0]) != nullptr) {
    v.insert(0, 1, '\'');
  }
  if (!quoted) {
    return v;
  }
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
  return out;
}
