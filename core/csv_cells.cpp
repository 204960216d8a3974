// CSV cells that a spreadsheet takes as text (include/csv_cells.h).
#include "csv_cells.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *kFormulaStarts = "=+-@\t\r'";

// Column titles in English and in Korean (ID, account, password, name, nickname, mail, e-mail,
// mail address, e-mail address, e-mail, address, state).
const char *const kTitles[] = {
    "id", "userid", "user id", "account", "password", "passwd", "pw", "name", "full name", "nickname", "email",
    "e-mail", "mail", "address", "email address", "e-mail address", "state", "\xbe\xc6\xc0\xcc\xb5\xf0",
    "\xb0\xe8\xc1\xa4", "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3", "\xbe\xcf\xc8\xa3", "\xc0\xcc\xb8\xa7",
    "\xba\xb0\xb8\xed", "\xb8\xde\xc0\xcf", "\xc0\xcc\xb8\xde\xc0\xcf", "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2",
    "\xc0\xcc\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2", "\xc0\xfc\xc0\xda\xbf\xec\xc6\xed", "\xc1\xd6\xbc\xd2",
    "\xbb\xf3\xc5\xc2"};

}  // namespace

bool CsvTitleCell(const std::string &cell) {
  const size_t b = cell.find_first_not_of(" \t\"");
  const size_t e = cell.find_last_not_of(" \t\"");
  if (b == std::string::npos) {
    return false;
  }
  const std::string t = cell.substr(b, e - b + 1);
  for (const char *title : kTitles) {
    if (strcasecmp(t.c_str(), title) == 0) {
      return true;
    }
  }
  return false;
}

std::string CsvCellRead(const std::string &cell) {
  if (cell.size() > 1 && cell[0] == '\'' && std::strchr(kFormulaStarts, cell[1]) != nullptr) {
    return cell.substr(1);
  }
  return cell;
}

size_t CsvQuotedCell(const std::string &line, size_t at, bool tabs, std::string *text) {
  if (at >= line.size() || line[at] != '"') {
    return std::string::npos;
  }
  std::string v;
  for (size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] != '"') {
      v += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '"') {
      v += '"';
      ++i;
    } else if (i + 1 == line.size() || line[i + 1] == ',' || (tabs && line[i + 1] == '\t')) {
      *text = CsvCellRead(v);
      return i + 1;
    } else {
      return std::string::npos;
    }
  }
  return std::string::npos;
}

std::vector<std::string> CsvLineCells(const std::string &line) {
  std::vector<std::string> cells;
  for (size_t at = 0;;) {
    std::string cell;
    const size_t start = line.find_first_not_of(" \t", at);
    size_t end = start == std::string::npos ? std::string::npos : CsvQuotedCell(line, start, false, &cell);
    if (end == std::string::npos) {
      end = std::min(line.find(',', at), line.size());
      cell = CsvCellRead(line.substr(at, end - at));
    }
    cells.push_back(cell);
    if (end >= line.size()) {
      return cells;
    }
    at = end + 1;
  }
}

std::string CsvCell(const std::string &text) {
  // A single quote is quoted too: importers that cut an unquoted cell at a quote keep it whole. A
  // TAB would split a cell for a reader of TAB-separated lines, and a trailing blank is cut with
  // the line end by some.
  const bool quoted = text.find_first_of(",\"'\r\n\t") != std::string::npos || (!text.empty() && text.back() == ' ');
  std::string v = text;
  // A leading apostrophe of the text itself gets one too: a spreadsheet drops the first.
  if (!v.empty() && std::strchr(kFormulaStarts, v[0]) != nullptr) {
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
