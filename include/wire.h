// The records of the local control protocol and the role's shared-memory block.
//   SHV  (64 bytes)  the role's System V shared-memory block, shared with its forked children;
//   SHMSEG (88 bytes) the segment that holds it, stamped with the installation and role it serves;
//   FMS  (32 bytes)  a folder's place in the folder-sync meeting file, mapped by every process;
//   SCP  (40 bytes)  a control request;  RCP (520 bytes) a relay-mailing list line;
//   LCP  (388 bytes) a log line for the LOG role;  ULS one entry of the main role's lock tables.
// The datagrams are read and written field by field (little-endian, text zero-filled after its
// terminator). A reader is given the received byte count and returns 0 for any other size; a text
// field that arrives without its terminator is cut to its width less one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "defs.h"

// Lives only in shared memory between processes of one host, so its layout is the native one.
struct SHV {
  int32_t ms_live;
  int32_t ms_restart;
  int32_t ServerState;
  int32_t exceed_db_time;
  int32_t exceed_auth_time;
  int32_t exceed_cgi_time;
  int32_t exceed_smtp_time;
  int32_t exceed_pop3_time;
  int32_t exceed_imap_time;
  int32_t fault_time;
  int32_t db_time;
  int32_t auth_time;
  int32_t cgi_time;
  int32_t smtp_time;
  int32_t pop3_time;
  int32_t imap_time;
};
static_assert(sizeof(SHV) == SHV_SIZE, "SHV is 64 bytes");

// A role's segment: its block, then whose it is. A segment found under a key is used only when
// its stamp names this installation (the device and inode of its folder) and this role; anything
// else under that key belongs to another installation or program and is never touched.
constexpr uint32_t SHMSEG_STAMP = 0x4b454c56u;  // "KELV"
struct SHMSEG {
  SHV shv;
  uint64_t ownerDev;
  uint64_t ownerIno;
  int32_t role;
  uint32_t stamp;
};
static_assert(sizeof(SHMSEG) == SHV_SIZE + 24, "SHMSEG is 88 bytes");
static_assert(offsetof(SHMSEG, ownerDev) == SHV_SIZE, "the stamp follows the block");

// One folder's place in the folder-sync meeting file (SyncParentFolderShared, durable_files.h):
// FMS_SLOTS of them, mapped shared by the writers of every process. Counters only grow: `arrived`
// counts the writers that asked for a sync of the folder, `synced` is the highest arrival that a
// finished sync covers. `dev` is the folder's device number plus one (0: a free place).
struct FMS {
  std::atomic<uint64_t> dev;
  std::atomic<uint64_t> ino;
  std::atomic<uint64_t> arrived;
  std::atomic<uint64_t> synced;
};
constexpr size_t FMS_SLOTS = 64;
static_assert(std::atomic<uint64_t>::is_always_lock_free, "FMS counters are shared between processes");
static_assert(sizeof(FMS) == 32, "FMS is 32 bytes");

struct SCP {
  int32_t index;
  char id[32];
  int32_t protocol;
};
constexpr size_t kScpIdOffset = 4;
constexpr size_t kScpProtocolOffset = 36;
static_assert(kScpProtocolOffset + 4 == SCP_SIZE, "SCP is 40 bytes");

struct RCP {
  int32_t index;
  char file[256];
  char recv[256];
  int32_t protocol;
};
constexpr size_t kRcpFileOffset = 4;
constexpr size_t kRcpRecvOffset = 260;
constexpr size_t kRcpProtocolOffset = 516;
static_assert(kRcpProtocolOffset + 4 == RCP_SIZE, "RCP is 520 bytes");

struct LCP {
  int32_t index;
  char msg[384];
};
constexpr size_t kLcpMsgOffset = 4;
static_assert(kLcpMsgOffset + 384 == LCP_SIZE, "LCP is 388 bytes");

// One lock-table entry. The first byte of id tells the state: NUL never used, blank freed.
struct ULS {
  char id[32];
  int32_t lock;
  int32_t time;
  int32_t protocol;
};

// Serialise into exactly SCP_SIZE / RCP_SIZE / LCP_SIZE bytes.
void ScpWrite(const SCP &r, uint8_t *out);
void RcpWrite(const RCP &r, uint8_t *out);
void LcpWrite(const LCP &r, uint8_t *out);
// Parse a received datagram; 0 unless len is exactly the record's size.
[[nodiscard]] int ScpRead(const uint8_t *data, size_t len, SCP *r);
[[nodiscard]] int RcpRead(const uint8_t *data, size_t len, RCP *r);
[[nodiscard]] int LcpRead(const uint8_t *data, size_t len, LCP *r);
