// The address-book CSV (address_csv.h).
#include "address_csv.h"

#include <strings.h>

#include <cstring>

#include "charset.h"
#include "csv_cells.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The entry fields in column order.
template <typename F>
void EachColumn(SECTION700 *e, F f) {
  // The index i is the only link between a field, its size below and its title in
  // AddressCsvHeader, so all three lists must change together. The phone fields do not run in
  // number order: Tel2 stands under Cellphone, Tel3 under the home number, Tel1 under the office
  // number.
  char *fields[ADDRESS_CSV_COLUMNS] = {e->Name,    e->NickName, e->Email,   e->Tel2,     e->Tel3,
                                       e->Tel1,    e->Company,  e->Address, e->Part,     e->Position,
                                       e->Fax,     e->Home,     e->Birthday, e->Specialday, e->HomePage};
  // Taken from the members themselves, because the entries of fields are plain pointers and sizeof
  // on them would give the pointer's size.
  const size_t sizes[ADDRESS_CSV_COLUMNS] = {sizeof e->Name,     sizeof e->NickName, sizeof e->Email,
                                             sizeof e->Tel2,     sizeof e->Tel3,     sizeof e->Tel1,
                                             sizeof e->Company,  sizeof e->Address,  sizeof e->Part,
                                             sizeof e->Position, sizeof e->Fax,      sizeof e->Home,
                                             sizeof e->Birthday, sizeof e->Specialday, sizeof e->HomePage};
  for (int i = 0; i < ADDRESS_CSV_COLUMNS; ++i) {
    f(i, fields[i], sizes[i]);
  }
}

// A field filled to its last byte has no terminator; strnlen keeps the read inside it.
std::string Field(const char *f, size_t size) { return std::string(f, strnlen(f, size)); }

// A column ended by a separator: one leading quote dropped, cut at the first double quote, else
// at the first single quote.
std::string Unquote(std::string c) {
  if (!c.empty() && (c[0] == '"' || c[0] == '\'')) {
    c.erase(0, 1);
  }
  size_t cut = c.find('"');
  // A single quote cuts only when no double quote is left: a'b"c gives a'b, while 'Kim' Lee gives
  // Kim.
  if (cut == std::string::npos) {
    cut = c.find('\'');
  }
  return cut == std::string::npos ? c : c.substr(0, cut);
}

}  // namespace

const char *AddressCsvHeader(int english) {
  if (english) {
    return "Name,Nickname,Email,Cellphone,Telephone(Home),Telephone(Office),Workplace,Address(Office),Department,"
           "Title,Fax(Office),Address(Home),Birthday,Anniversary,Homepage\r\n";
  }
  // A hex escape takes in every hex digit after it, so a title character 0-9 or a-f right behind
  // one would need a split literal.
  return "\xc0\xcc\xb8\xa7,\xba\xb0\xb8\xed,\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2,\xc8\xde\xb4\xeb\xc6\xf9,"
         "\xc0\xfc\xc8\xad\xb9\xf8\xc8\xa3(\xc0\xda\xc5\xc3),\xc0\xfc\xc8\xad\xb9\xf8\xc8\xa3(\xc1\xf7\xc0\xe5),"
         "\xc1\xf7\xc0\xe5\xb8\xed,\xc1\xd6\xbc\xd2(\xc1\xf7\xc0\xe5),\xba\xce\xbc\xad,\xc1\xf7\xc7\xd4,"
         "\xc6\xd1\xbd\xba(\xc1\xf7\xc0\xe5),\xc1\xd6\xbc\xd2(\xc0\xda\xc5\xc3),\xbb\xfd\xc0\xcf,"
         "\xb1\xe2\xb3\xe4\xc0\xcf,\xc8\xa8\xc6\xe4\xc0\xcc\xc1\xf6\r\n";
}

std::string AddressCsvRow(const SECTION700 &e) {
  // EachColumn hands out writable pointers, which a const entry cannot give.
  SECTION700 copy = e;
  std::string row;
  EachColumn(&copy, [&](int i, char *f, size_t size) {
    if (i > 0) {
      row += ',';
    }
    // Cells as the account export writes them: no formula, no column shifted by a comma.
    row += CsvCell(Field(f, size));
  });
  return row + "\r\n";
}

std::vector<std::string> SplitAddressRow(const std::string &line, int tabs) {
  // Sized before any parsing, so every early return still gives fifteen strings, which
  // AddressCsvTitlesInOrder relies on when it indexes by column.
  std::vector<std::string> cols(ADDRESS_CSV_COLUMNS);
  size_t at = 0;
  for (int i = 0; i < ADDRESS_CSV_COLUMNS - 1; ++i) {
    // A separator at the very end leaves at equal to line.size(), which still reads as an empty
    // column; beyond that substr would throw.
    if (at > line.size()) {
      return cols;
    }
    size_t end = CsvQuotedCell(line, at, tabs != 0, &cols[i]);
    // npos means the column is not a well-formed quoted cell, and the plain rules below read it
    // from the same place.
    if (end != std::string::npos) {
      if (end == line.size()) {
        return cols;
      }
      at = end + 1;
      continue;
    }
    end = line.find(',', at);
    if (end == std::string::npos && tabs) {
      end = line.find('\t', at);
    }
    if (end == std::string::npos) {
      cols[i] = line.substr(at);
      return cols;
    }
    cols[i] = Unquote(line.substr(at, end - at));
    at = end + 1;
  }
  // A quoted cell counts here only if it closes exactly at the line end; otherwise whatever it
  // stored is overwritten by the whole rest, so x,y stays one column.
  if (at <= line.size() && CsvQuotedCell(line, at, tabs != 0, &cols[ADDRESS_CSV_COLUMNS - 1]) != line.size()) {
    cols[ADDRESS_CSV_COLUMNS - 1] = CsvCellRead(line.substr(at));
  }
  return cols;
}

void NameFromNickName(SECTION700 *e) {
  if (e->Name[0] != '\0') {
    return;
  }
  // One byte more than the field, so the copy is terminated even when NickName fills all its
  // bytes.
  char nick[sizeof e->NickName + 1] = {};
  std::memcpy(nick, e->NickName, sizeof e->NickName);
  char out[sizeof e->Name + 8] = {};
  (void)MakeShortString(nick, static_cast<int32_t>(sizeof e->Name), out);
  safestrlcpy(e->Name, out);
}

int FillAddressEntry(const std::vector<std::string> &cols, SECTION700 *e) {
  std::memset(e, 0, sizeof *e);
  int longer = -1;
  EachColumn(e, [&](int i, char *f, size_t size) {
    // EachColumn cannot be stopped early, so after a too long column the remaining calls do
    // nothing. Columns missing from cols keep the zeros set above.
    if (static_cast<size_t>(i) >= cols.size() || longer >= 0) {
      return;
    }
    // Equal length is refused too, since the terminator needs a byte: a 13-byte field takes at
    // most 12.
    if (cols[i].size() >= size) {
      longer = i;  // never cut: the row is refused by name
      return;
    }
    safestrlcpy(f, size, cols[i].c_str());
  });
  if (longer >= 0) {
    // Columns before the long one were already copied; clearing again keeps a refused row from
    // leaving half an entry.
    std::memset(e, 0, sizeof *e);
    return longer;
  }
  NameFromNickName(e);
  return -1;
}

size_t AddressCsvFieldSize(int column) {
  // Only the member sizes matter here, not the contents.
  SECTION700 e{};
  size_t found = 0;
  EachColumn(&e, [&](int i, char *, size_t size) { found = i == column ? size : found; });
  return found;
}

bool AddressCsvIsAddress(const std::string &cell) {
  if (cell.empty()) {
    return false;
  }
  // GetEmail gets a writable copy, so the comparison below is against the untouched cell.
  std::string work = cell;
  const char *found = GetEmail(&work[0]);
  return found != nullptr && cell == found;
}

bool AddressCsvTitlesInOrder(const std::string &line, int tabs) {
  // The expected titles go through the same splitter as the imported line, so the header strings
  // stay the single source of the order.
  const std::vector<std::string> english = SplitAddressRow(AddressCsvHeader(1), 0);
  const std::vector<std::string> korean = SplitAddressRow(AddressCsvHeader(0), 0);
  const std::vector<std::string> titles = SplitAddressRow(line, tabs);
  for (size_t i = 0; i < titles.size(); ++i) {
    const size_t b = titles[i].find_first_not_of(" \t\"'");
    // Blank titles pass, as do columns a short row lacks, so a wholly empty line gives true.
    if (b == std::string::npos) {
      continue;
    }
    const std::string t = titles[i].substr(b, titles[i].find_last_not_of(" \t\"'\r\n") - b + 1);
    auto same = [&](const std::string &title) {
      // The last column takes the rest of the header row, so its title can still carry the CR LF.
      const size_t end = title.find_last_not_of("\r\n");
      return strcasecmp(t.c_str(), title.substr(0, end == std::string::npos ? 0 : end + 1).c_str()) == 0;
    };
    // Each column is judged alone, so a row mixing English and Korean titles is accepted.
    if (!same(english[i]) && !same(korean[i])) {
      return false;
    }
  }
  return true;
}
