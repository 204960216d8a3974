// The address-book CSV: the header row, one entry as an exported row, and an imported line split
// into its fifteen columns and copied into an entry. The export quotes a cell holding a separator
// or a quote, so an exported book reads back equal.
//
// SplitAddressRow: a column written as a quoted cell ("...", doubled quotes as one, ending at a
// separator or the line end) is its text between the quotes, less the apostrophe the export puts
// before a formula start. Else columns 1 to 14 end at the next ',' (with `tabs`, at the next TAB
// when the rest of the line has no ','); a column ended by a separator loses one leading quote
// (either kind) and is cut at its first double quote, else at its first single quote; column 15 is
// the rest of the line less the export's formula guard. FillAddressEntry clears the entry (group 0,
// memo empty) and copies each column into its field, a Name left empty becoming the short form of
// NickName; a column longer than its field (in the stored form) is never cut: the entry is left
// clear and the column's index returned, else -1. Nothing here logs or fails.
#pragma once

#include <string>
#include <vector>

#include "userdata.h"

#include <cstddef>

constexpr int ADDRESS_CSV_COLUMNS = 15;
constexpr int ADDRESS_CSV_LINE_MAX = 1023;

// The header row, CR LF included: English when english is set, else Korean (EUC-KR).
const char *AddressCsvHeader(int english);
// One entry as a row, CR LF included.
std::string AddressCsvRow(const SECTION700 &e);
// The fifteen columns of one line (fewer columns than that are empty).
std::vector<std::string> SplitAddressRow(const std::string &line, int tabs);
[[nodiscard]] int FillAddressEntry(const std::vector<std::string> &cols, SECTION700 *e);
// The bytes the field of a column holds, its terminator included (0 for no such column).
size_t AddressCsvFieldSize(int column);
// An empty Name becomes the short form of NickName (its first 12 bytes and "..." when longer).
void NameFromNickName(SECTION700 *e);
// The column that holds an entry's address (0-based): the third.
constexpr int ADDRESS_CSV_EMAIL_COLUMN = 2;
// 1 when the cell is one whole address by the mail store's rule (nothing but the address).
bool AddressCsvIsAddress(const std::string &cell);
// 1 when a title row names its columns in the order the book reads them: each title is the
// English or the Korean title of its column (blanks, quotes and letter case aside) or empty.
bool AddressCsvTitlesInOrder(const std::string &line, int tabs);
