// GROUPSTRUCT: one 36-byte record of a group store file data/<gid>.grp (no header, no count; a
// trailing fragment shorter than a record is ignored). type 0 free slot, 1 name, 2 child link,
// 3 member. Field by field, little-endian; unused bytes are zero when we write them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GROUPSTRUCT_SIZE = 36;
constexpr size_t GROUP_NAME_MAX = 31;    // characters of a group name
constexpr size_t GROUP_MEMBER_MAX = 15;  // characters of a member's ID and of its display name

enum GroupRecordType : int32_t {
  GROUP_FREE = 0,
  GROUP_NAME = 1,
  GROUP_CHILD = 2,
  GROUP_MEMBER = 3,
};

union GROUPSTRUCTDATA {
  char name[32];
  int32_t gid;
  char user[2][16];
};

struct GROUPSTRUCT {
  int32_t type;
  GROUPSTRUCTDATA data;
};
static_assert(sizeof(GROUPSTRUCT) == GROUPSTRUCT_SIZE, "GROUPSTRUCT is 36 bytes");
static_assert(offsetof(GROUPSTRUCT, data) == 4, "GROUPSTRUCT data offset");

void GroupRecordRead(const uint8_t in[GROUPSTRUCT_SIZE], GROUPSTRUCT *r);
void GroupRecordWrite(const GROUPSTRUCT &r, uint8_t out[GROUPSTRUCT_SIZE]);
