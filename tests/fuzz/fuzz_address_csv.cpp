// Fuzz target of the address-book CSV row splitter: any line, with and without TAB separators,
// gives exactly fifteen columns, and the entry filled from them keeps every field within its
// width (terminated, nothing written past it), with group and memo cleared; the entry's exported
// row ends in CR LF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "address_csv.h"

namespace {

void CheckEntry(const SECTION700 &e) {
  const char *fields[] = {e.Name, e.NickName, e.Email, e.Tel2, e.Tel3, e.Tel1, e.Company, e.Address,
                          e.Part, e.Position, e.Fax, e.Home, e.Birthday, e.Specialday, e.HomePage, e.Memo};
  const size_t sizes[] = {sizeof e.Name, sizeof e.NickName, sizeof e.Email, sizeof e.Tel2, sizeof e.Tel3,
                          sizeof e.Tel1, sizeof e.Company, sizeof e.Address, sizeof e.Part, sizeof e.Position,
                          sizeof e.Fax, sizeof e.Home, sizeof e.Birthday, sizeof e.Specialday, sizeof e.HomePage,
                          sizeof e.Memo};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    if (strnlen(fields[i], sizes[i]) >= sizes[i]) {
      std::abort();
    }
  }
  if (e.Group != 0 || e.Memo[0] != '\0') {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > ADDRESS_CSV_LINE_MAX) {
    size = ADDRESS_CSV_LINE_MAX;
  }
  const std::string line(reinterpret_cast<const char *>(data), size);
  for (int tabs = 0; tabs < 2; ++tabs) {
    const std::vector<std::string> cols = SplitAddressRow(line, tabs);
    if (cols.size() != ADDRESS_CSV_COLUMNS) {
      std::abort();
    }
    size_t total = 0;
    for (const std::string &c : cols) {
      total += c.size();
    }
    if (total > line.size()) {
      std::abort();
    }
    SECTION700 e;
    std::memset(&e, 0x5a, sizeof e);
    (void)FillAddressEntry(cols, &e);
    CheckEntry(e);
    const std::string row = AddressCsvRow(e);
    if (row.size() < 2 || row.compare(row.size() - 2, 2, "\r\n") != 0) {
      std::abort();
    }
  }
  return 0;
}
