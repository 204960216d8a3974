// The group store's files (see group_store.h).
#include "group_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "le_bytes.h"
#include "wrappers.h"

// Keeps each group as a flat run of fixed-size records in its own file. The SR calls build a
// record, open the file through GroupFile, step through it with Next and replace in place with
// Overwrite. Deleting turns a record into GROUP_FREE, so the others keep their positions. Only the
// type and a child's gid are converted to little-endian; other data is copied as raw bytes.
void GroupRecordRead(const uint8_t in[GROUPSTRUCT_SIZE], GROUPSTRUCT *r) {
  r->type = GetLe32(in);
  std::memcpy(&r->data, in + 4, sizeof r->data);
  if (r->type == GROUP_CHILD) {
    r->data.gid = GetLe32(in + 4);
  }
}

void GroupRecordWrite(const GROUPSTRUCT &r, uint8_t out[GROUPSTRUCT_SIZE]) {
  std::memset(out, 0, GROUPSTRUCT_SIZE);
  PutLe32(out, r.type);
  if (r.type == GROUP_CHILD) {
    PutLe32(out + 4, r.data.gid);
  } else {
    std::memcpy(out + 4, &r.data, sizeof r.data);
  }
}

void GroupFilePath(int32_t gid, char out[32]) { std::snprintf(out, 32, "data/%d.grp", static_cast<int>(gid)); }

namespace {

// A group's file, closed when it goes out of scope.
struct GroupFile {
  FILE *f = nullptr;
  GroupFile(int32_t gid, const char *mode) {
    char path[32];
    GroupFilePath(gid, path);
    f = safefopen(path, mode);
  }
  ~GroupFile() {
    if (f != nullptr) {
      safefclose(f);
    }
  }
  GroupFile(const GroupFile &) = delete;
  GroupFile &operator=(const GroupFile &) = delete;
  // A short read gives 0, so a scan ends at the end of the file or at a trailing fragment. f must
  // be open.
  int Next(GROUPSTRUCT *r) {
    uint8_t b[GROUPSTRUCT_SIZE];
    if (safefread(b, 1, sizeof b, f) != sizeof b) {
      return 0;
    }
    GroupRecordRead(b, r);
    return 1;
  }
  // Writes r over the record just read.
  int Overwrite(const GROUPSTRUCT &r) {
    uint8_t b[GROUPSTRUCT_SIZE];
    GroupRecordWrite(r, b);
    // Next has moved past the record, so this steps back before writing. The closing seek of zero
    // bytes is there because C wants a positioning call between a write and a read on one stream,
    // and SRDelete reads on right after this.
    return safefseek(f, -static_cast<int64_t>(GROUPSTRUCT_SIZE), SEEK_CUR) == 0 &&
           safefwrite(b, 1, sizeof b, f) == sizeof b && safefseek(f, 0, SEEK_CUR) == 0;
  }
};

// keep must be below width, so that the zero fill leaves a terminator after a cut text. A null src
// gives an empty field.
void CutCopy(char *dest, size_t width, const char *src, size_t keep) {
  std::memset(dest, 0, width);
  if (src != nullptr) {
    std::strncpy(dest, src, keep);
  }
}

GROUPSTRUCT Record(int32_t type) {
  GROUPSTRUCT r;
  std::memset(&r, 0, sizeof r);
  r.type = type;
  return r;
}

}  // namespace

int SRInsert(int32_t gid, const GROUPSTRUCT &rec) {
  if (gid == -1) {
    return 0;
  }
  GroupFile g(gid, "rb+");
  if (g.f == nullptr) {
    GroupFile created(gid, "wb");
    if (created.f == nullptr) {
      return 0;
    }
    uint8_t b[GROUPSTRUCT_SIZE];
    GroupRecordWrite(rec, b);
    return safefwrite(b, 1, sizeof b, created.f) == sizeof b;
  }
  GROUPSTRUCT r;
  while (g.Next(&r)) {
    if (r.type == GROUP_FREE) {
      return g.Overwrite(rec);
    }
  }
  // A trailing fragment is overwritten by the new whole record.
  const int64_t end = (safeftell(g.f) / static_cast<int64_t>(GROUPSTRUCT_SIZE)) * static_cast<int64_t>(GROUPSTRUCT_SIZE);
  // With 80 bytes in the file the division gives 2 whole records, so end is 72 and the 8 loose
  // bytes are covered.
  uint8_t b[GROUPSTRUCT_SIZE];
  GroupRecordWrite(rec, b);
  return safefseek(g.f, end, SEEK_SET) == 0 && safefwrite(b, 1, sizeof b, g.f) == sizeof b;
}

int SRGetName(int32_t gid, char *name) {
  if (gid == -1) {
    return 0;
  }
  GroupFile g(gid, "rb");
  if (g.f == nullptr) {
    return 0;
  }
  GROUPSTRUCT r;
  while (g.Next(&r)) {
    if (r.type == GROUP_NAME) {
      // A stored name may fill its field without a terminator; this bounds the strlen below.
      r.data.name[GROUP_NAME_MAX] = '\0';
      std::memcpy(name, r.data.name, std::strlen(r.data.name) + 1);
      return 1;
    }
  }
  return 0;
}

int SRChange(int32_t gid, const GROUPSTRUCT &rec) {
  if (gid == -1) {
    return 0;
  }
  GroupFile g(gid, "rb+");
  if (g.f == nullptr) {
    return 0;
  }
  GROUPSTRUCT r;
  while (g.Next(&r)) {
    if (r.type == rec.type) {
      return g.Overwrite(rec);
    }
  }
  return 0;
}

int SRDelete(int32_t gid, const GROUPSTRUCT &rec, int32_t len) {
  if (gid == -1 || len < 0 || len > static_cast<int32_t>(sizeof rec.data)) {
    return 0;
  }
  GroupFile g(gid, "rb+");
  if (g.f == nullptr) {
    return 0;
  }
  uint8_t want[GROUPSTRUCT_SIZE];
  // Both sides are compared in their stored form, past the type. With len 0 every record of the
  // type matches.
  GroupRecordWrite(rec, want);
  int cleared = 0;
  GROUPSTRUCT r;
  while (g.Next(&r)) {
    uint8_t have[GROUPSTRUCT_SIZE];
    GroupRecordWrite(r, have);
    if (r.type == rec.type && std::memcmp(have + 4, want + 4, static_cast<size_t>(len)) == 0) {
      cleared |= g.Overwrite(Record(GROUP_FREE));
    }
  }
  return cleared;
}

int32_t SRCreateGroup(int32_t gid, const char *name) {
  GROUPSTRUCT r = Record(GROUP_NAME);
  CutCopy(r.data.name, sizeof r.data.name, name, GROUP_NAME_MAX);
  return SRInsert(gid, r) ? gid : -1;
}

int SRAddGroup(int32_t gid, int32_t child) {
  GROUPSTRUCT r = Record(GROUP_CHILD);
  r.data.gid = child;
  return SRInsert(gid, r);
}

int SRRenameGroup(int32_t gid, const char *name) {
  GROUPSTRUCT r = Record(GROUP_NAME);
  CutCopy(r.data.name, sizeof r.data.name, name, GROUP_NAME_MAX);
  return SRChange(gid, r);
}

int SRDeleteGroup(int32_t gid) {
  char path[32];
  GroupFilePath(gid, path);
  (void)std::remove(path);
  // The result is 1 even when no file was removed. A parent's link to the group stays until
  // SRFreeChildLink frees it.
  return 1;
}

int SRDeleteUser(int32_t gid, const char *id) {
  GROUPSTRUCT r = Record(GROUP_MEMBER);
  CutCopy(r.data.user[0], sizeof r.data.user[0], id, GROUP_MEMBER_MAX);
  // The terminator is compared too: "ann" gives a length of 4 and so does not match "anna". The
  // member's name is not compared.
  return SRDelete(gid, r, static_cast<int32_t>(std::strlen(r.data.user[0]) + 1));
}

int SRAddUser(int32_t gid, const char *id, const char *name) {
  if (gid == 0) {
    return 0;  // the root never holds members
  }
  GROUPSTRUCT r = Record(GROUP_MEMBER);
  CutCopy(r.data.user[0], sizeof r.data.user[0], id, GROUP_MEMBER_MAX);
  CutCopy(r.data.user[1], sizeof r.data.user[1], name, GROUP_MEMBER_MAX);
  return SRInsert(gid, r);
}

int32_t NewGroupNumber(int64_t now) {
  // With 1000.grp and 1001.grp present, a now of 1000 gives 1002. Only a taken number leads to the
  // next try; another error ends the search.
  for (int64_t n = now; n > 0 && n < INT32_MAX && n < now + 100000; ++n) {
    char path[32];
    GroupFilePath(static_cast<int32_t>(n), path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::close(fd);
      return static_cast<int32_t>(n);
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

int ReadGroupRecords(int32_t gid, std::vector<GROUPSTRUCT> *out) {
  out->clear();
  if (gid == -1) {
    return 0;
  }
  GroupFile g(gid, "rb");
  if (g.f == nullptr) {
    return 0;
  }
  GROUPSTRUCT r;
  while (g.Next(&r)) {
    // Free records are kept, so an index in the vector is also the record's place in the file, as
    // SRFreeChildLink needs.
    out->push_back(r);
  }
  return 1;
}

int SRFreeChildLink(int32_t gid, size_t index, int32_t child) {
  GroupFile g(gid, "rb+");
  if (g.f == nullptr || safefseek(g.f, static_cast<int64_t>(index * GROUPSTRUCT_SIZE), SEEK_SET) != 0) {
    return 0;
  }
  GROUPSTRUCT r;
  // The record at index (3 is offset 108) is read again, since the file may have changed after the
  // caller listed it.
  if (!g.Next(&r) || r.type != GROUP_CHILD || r.data.gid != child) {
    return 0;
  }
  return g.Overwrite(Record(GROUP_FREE));
}
