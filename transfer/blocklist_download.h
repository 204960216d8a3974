// Block-list download: the local copies ./data/kisarbl_<i>.txt of the block lists, fetched from
// the update server UPDATEIP:UPDATEPORT over a small line protocol on TCP (hello-rbl, list-all,
// retr-<i>, exit). The session object's RealProcessRblRecvCore runs one download (cgi.h).
//
// What comes from the server is checked before it is kept: at most BLOCKLIST_COUNT_MAX lists and
// BLOCKLIST_BYTES_MAX bytes a list are taken, only lines whose first word is an IPv4 address or
// an address with "/24", "/16" or "/8" are written (one word a line), and each list replaces its
// file whole (temporary file, then rename) only once it arrived complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t BLOCKLIST_COUNT_MAX = 16;
constexpr size_t BLOCKLIST_BYTES_MAX = 16u * 1024 * 1024;
constexpr int32_t BLOCKLIST_WAIT_MS = 10000;
constexpr int32_t BLOCKLIST_DEFAULT_PORT = 9009;

// The connection of one download and its receive buffer: s holds wp bytes, the line returned
// last ends at rp.
struct RBLSTRUCT {
  int32_t sock = -1;
  int32_t wait_ms = BLOCKLIST_WAIT_MS;
  char s[1024] = {};
  int32_t rp = 0;
  int32_t wp = 0;
};

// 1 when word (up to its first blank, tab, CR or LF) is "a.b.c.d" with four decimal parts of at
// most 255, optionally followed by "/24", "/16" or "/8".
int BlockListEntryValid(const char *word, size_t len);

// Collects the entries of a list as its bytes arrive in pieces; junk lines are dropped.
class BlockListFilter {
 public:
  // Feeds len bytes; 0 once the list grew beyond BLOCKLIST_BYTES_MAX (the rest is refused).
  [[nodiscard]] int Feed(const char *data, size_t len);
  // The accepted entries, one "entry\n" each, after the last partial line was judged.
  const std::string &Finish();
  size_t received() const { return received_; }

 private:
  void TakeLine();
  std::string line_;
  std::string out_;
  size_t received_ = 0;
};

// The port of the update server: UPDATEPORT, or 9009 when it lies outside 1..65535.
int32_t BlockListPort(int32_t configured);
// n from a "list-all" answer ("+OK n"): the number from its fifth character on; -1 when there is
// none.
int32_t BlockListCount(const char *answer);
