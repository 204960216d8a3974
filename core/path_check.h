// The one validator for names that become part of a path: account IDs, board names, and mail
// addresses used as file names (./refuse/<address>, ./skip/<address>, report and forward files).
//   IDs and board names: only 'A'-'Z', 'a'-'z', '0'-'9', '.', '-', '_' (the ID character rule).
//   Addresses: no '/', '\' or NUL.
//   Upload names (the request's "upfn"): only 'A'-'Z', 'a'-'z', '0'-'9', '-', '_', at most
//     PATHNAME_UPLOAD_MAX bytes.
//   Skin names (cookie userSkin, settings): only 'a'-'z', '0'-'9', '_', '-', at most
//     PATHNAME_SKIN_MAX bytes.
//   Host names used as names (the request's Host cut at ':'): only 'a'-'z', '0'-'9', '.', '-', at
//     most PATHNAME_HOST_MAX bytes, no "..".
//   List names (personal mailing lists, refusal entries): no '/', '\', control byte or DEL.
//   Shared file names (a web folder's file as its published-file record names it): no '/', '\',
//     control byte or DEL, at most PATHNAME_SHARED_MAX bytes, the file systems' own limit.
//   All: not empty, at most PATHNAME_MAX bytes (shared file names excepted), not beginning with '.'.
// A caller that gets 0 must not build the path: a lookup answers "not listed", a write is not done.
// CheckPathName logs every refusal to the error log; IsSafePathName is the silent test.
#pragma once

#include <cstddef>
#include <cstdint>

enum PathNameKind : int32_t {
  PATHNAME_ID = 0,
  PATHNAME_BOARD = 1,
  PATHNAME_ADDRESS = 2,
  PATHNAME_UPLOAD = 3,
  PATHNAME_SKIN = 4,
  PATHNAME_HOST = 5,
  PATHNAME_LIST = 6,
  PATHNAME_SHARED = 7,
};

constexpr size_t PATHNAME_MAX = 127;
constexpr size_t PATHNAME_UPLOAD_MAX = 40;
constexpr size_t PATHNAME_SKIN_MAX = 15;
constexpr size_t PATHNAME_HOST_MAX = 63;
constexpr size_t PATHNAME_SHARED_MAX = 255;

// name holds len bytes (a NUL among them fails). 1 when the name is safe as a path part, else 0.
[[nodiscard]] int IsSafePathName(const char *name, size_t len, int32_t kind);
// As above for a NUL-terminated name; null fails.
[[nodiscard]] int IsSafePathName(const char *name, int32_t kind);
// IsSafePathName, logging a refusal to the error log with a printable copy of the name.
[[nodiscard]] int CheckPathName(const char *name, int32_t kind);
