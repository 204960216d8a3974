// Feeds arbitrary bytes to the account import's line reader and checks; the first four fields
// read are exported again and must read back equal.
#include <cstdint>
#include <string>
#include <vector>

#include "account_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data), size);
  (void)ImportLineUsed(&line);
  std::vector<std::string> fields;
  const int ok = SplitImportLine(line, &fields);
  size_t total = 0;
  for (const std::string &f : fields) {
    total += f.size();
  }
  if (total > line.size()) {
    __builtin_trap();  // read past the line
  }
  long state = 0;
  (void)CheckRegisterLine(fields, 15);
  (void)CheckDeleteLine(fields, &state);
  if (ok == 1 && !fields.empty()) {
    // Values a stored account can hold: no NUL or LF inside (the export writes one line).
    std::vector<std::string> f(4);
    for (size_t i = 0; i < 4 && i < fields.size(); ++i) {
      f[i] = fields[i].substr(0, fields[i].find_first_of(std::string("\0\n", 2)));
    }
    std::string out = ExportLine(f[0], f[1].c_str(), f[2], f[3]);
    if (!ImportLineUsed(&out)) {
      return 0;  // an ID the import would take for a comment line
    }
    std::vector<std::string> back;
    if (SplitImportLine(out, &back) != 1 || back != f) {
      __builtin_trap();
    }
  }
  return 0;
}
