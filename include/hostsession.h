// HOSTSESSION: one virtual address and the local address it stands for, 128 bytes in memory and in
// ./data/hosts.data (a 32-bit little-endian count, then the records).
//   VaddrParse: the table from the file's bytes, with the local side moved into the current domain.
//   VaddrFind / VaddrFree / VaddrImage: lookup, release and the file image of a table.
//   VaddrLoadFile / VaddrSaveFile: the file itself.
// Damaged input never reads past the data: a negative count reads no entry, a count beyond the
// file's length reads the entries present, and an entry whose address has no terminator within
// its field, or whose local address with "@" and the domain would not fit, is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "defs.h"

struct HOSTSESSION {
  char virtualemail[HOSTSESSION_FIELD];
  char realemail[HOSTSESSION_FIELD];
};
static_assert(sizeof(HOSTSESSION) == HOSTSESSION_SIZE, "HOSTSESSION is 128 bytes");
static_assert(offsetof(HOSTSESSION, realemail) == 64, "realemail offset");

// Reads one record; 0 when a field holds no terminator (the field is then cut to 63 bytes).
[[nodiscard]] int HostSessionRead(const uint8_t *in, HOSTSESSION *h);
void HostSessionWrite(const HOSTSESSION &h, uint8_t *out);

struct VaddrLoadReport {
  int32_t count = 0;    // the count the file gives
  int32_t present = 0;  // whole records the file holds
  int32_t loaded = 0;   // entries in the table
  int32_t refused = 0;  // records left out for an over-long address
};

// A table of the loaded entries plus one spare (never null afterwards unless memory is out: then
// 0). Each realemail becomes its part before the first '@', "@" and domain.
[[nodiscard]] int VaddrParse(const uint8_t *data, size_t len, const char *domain, HOSTSESSION **table,
                             int32_t *num, VaddrLoadReport *report);
// The realemail of the first entry whose virtualemail equals vaddr without regard to ASCII case.
const char *VaddrFind(const HOSTSESSION *table, int32_t num, const char *vaddr);
void VaddrFree(HOSTSESSION **table, int32_t *num);
std::string VaddrImage(const HOSTSESSION *table, int32_t num);

// A file that cannot be opened gives an empty table and 1 (*opened 0); 0 only without memory.
[[nodiscard]] int VaddrLoadFile(const char *path, const char *domain, HOSTSESSION **table, int32_t *num,
                                VaddrLoadReport *report, int *opened);
// Replaces the file whole (a new file synced and renamed over it, its folder synced); 1, 0 when
// it was not written, -1 when its folder cannot be written to.
[[nodiscard]] int VaddrSaveFile(const char *path, const HOSTSESSION *table, int32_t num);
