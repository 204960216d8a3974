// Fuzz target: the IMAP command parser. The input is one command line as a client sends it; it
// is split into tag, command and arguments, its FETCH set and items are read as FETCH and UID
// FETCH read them, and the same bytes are scanned as a mail header.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imap_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = reinterpret_cast<const char *>(data);

  // The header scans see the raw bytes, NULs included.
  ImapHeaderScan scan;
  scan.Feed(bytes, size);
  if (scan.end > static_cast<int64_t>(size)) {
    __builtin_trap();
  }
  const size_t headerLen = scan.end >= 0 ? static_cast<size_t>(scan.end) : size;
  (void)ImapHeaderFieldLines(bytes, headerLen, kImapHeaderFields, kImapHeaderFieldCount);

  // The session sees a NUL-terminated line.
  std::vector<char> line(bytes, bytes + size);
  line.push_back('\0');
  ImapCommandLine l{};
  ImapSplitLine(line.data(), &l);
  (void)ImapFolderByName(l.command);
  char *rest = l.rest;
  if (rest != nullptr) {
    // FETCH: the set up to the first blank, the items after it.
    std::string set(rest, std::strcspn(rest, " "));
    const char *items = rest + set.size();
    for (int uid = 0; uid <= 1; uid++) {
      for (int32_t star : {0, 1, 7, INT32_MAX}) {
        int32_t first = 0;
        int32_t last = 0;
        if (ImapParseSet(set.c_str(), star, uid, &first, &last) && (first < 0 || last < first)) {
          __builtin_trap();
        }
      }
    }
    (void)ImapUidReplyKind(items);
  }
  int guard = 0;
  for (char *arg = ImapNextArg(&rest); arg != nullptr; arg = ImapNextArg(&rest)) {
    (void)ImapFolderByName(arg);
    if (++guard > static_cast<int>(size) + 1) {
      __builtin_trap();  // every argument consumes input
    }
  }
  return 0;
}
