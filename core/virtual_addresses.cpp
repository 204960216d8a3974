// Virtual-address table: the HOSTSESSION record and ./data/hosts.data; see hostsession.h.
#include "hostsession.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "free_space.h"
#include "le_bytes.h"
#include "log.h"
#include "mailserver.h"
#include "rootsession.h"
#include "wrappers.h"

// Keeps the table that maps virtual addresses to real ones, stored as a 4-byte count followed by
// fixed-size records of two text fields. Loading reads the file into memory and hands it to
// VaddrParse, which frees the caller's old table and gives a new one; saving builds a full image
// and replaces the file. MAILSERVER and CGI each pass their own table pointer and count, but share
// the file through LoadTable and SaveTable. Pointers that VaddrFind returns point into the table,
// so a reload or release ends their life.
int HostSessionRead(const uint8_t *in, HOSTSESSION *h) {
  const bool v_ok = std::memchr(in, 0, HOSTSESSION_FIELD) != nullptr;
  const bool r_ok = std::memchr(in + HOSTSESSION_FIELD, 0, HOSTSESSION_FIELD) != nullptr;
  GetTextField(h->virtualemail, in, HOSTSESSION_FIELD);
  GetTextField(h->realemail, in + HOSTSESSION_FIELD, HOSTSESSION_FIELD);
  return v_ok && r_ok;
}

void HostSessionWrite(const HOSTSESSION &h, uint8_t *out) {
  PutTextField(out, h.virtualemail, HOSTSESSION_FIELD);
  PutTextField(out + HOSTSESSION_FIELD, h.realemail, HOSTSESSION_FIELD);
}

namespace {

// The local side of a stored record: its bytes before the first '@' (or its terminator), then
// "@" and the domain. False when no '@' or terminator lies within the field or the result would
// not fit.
bool MoveIntoDomain(const uint8_t *field, const char *domain, char *out) {
  size_t local = 0;
  while (local < static_cast<size_t>(HOSTSESSION_FIELD) && field[local] != '@' && field[local] != '\0') {
    local++;
  }
  if (local == static_cast<size_t>(HOSTSESSION_FIELD)) {
    return false;
  }
  const size_t dl = std::strlen(domain);
  // The last byte of the field is kept for the terminator: "bob" with "example.org" takes 3 + 1 +
  // 11 = 15 characters, so the field must have at least 16 bytes.
  if (local + 1 + dl > static_cast<size_t>(HOSTSESSION_FIELD) - 1) {
    return false;
  }
  std::memcpy(out, field, local);
  out[local] = '@';
  std::memcpy(out + local + 1, domain, dl);
  // Terminates the text and clears the rest of the field, since VaddrParse passes an uninitialised
  // record and then copies it whole.
  std::memset(out + local + 1 + dl, 0, static_cast<size_t>(HOSTSESSION_FIELD) - (local + 1 + dl));
  return true;
}

}  // namespace

// The old table is freed first, so *table must be null or heap memory on entry, and a return of 0
// (allocation failed) leaves the caller with null and 0. Missing or short data is no failure.
int VaddrParse(const uint8_t *data, size_t len, const char *domain, HOSTSESSION **table, int32_t *num,
               VaddrLoadReport *report) {
  VaddrLoadReport r;
  VaddrFree(table, num);
  if (domain == nullptr) {
    domain = "";
  }
  if (data != nullptr && len >= 4) {
    r.count = GetLe32(data);
    // The division drops an incomplete record at the end of the data.
    const size_t present = (len - 4) / HOSTSESSION_SIZE;
    r.present = present > INT32_MAX ? INT32_MAX : static_cast<int32_t>(present);
  }
  // The stored count is not relied on alone: a count of 10 over 3 whole records takes 3, and a
  // negative count takes none.
  const int32_t take = r.count < 0 ? 0 : (r.count < r.present ? r.count : r.present);
  // The extra entry makes the size nonzero, so that an empty table is still a non-null pointer.
  const size_t bytes = (static_cast<size_t>(take) + 1) * sizeof(HOSTSESSION);
  HOSTSESSION *t = static_cast<HOSTSESSION *>(SafeMalloc(bytes));
  if (t != nullptr) {
    std::memset(t, 0, bytes);
  } else {
    if (report != nullptr) {
      *report = r;
    }
    return 0;
  }
  int32_t n = 0;
  for (int32_t i = 0; i < take; i++) {
    const uint8_t *rec = data + 4 + static_cast<size_t>(i) * HOSTSESSION_SIZE;
    HOSTSESSION h;
    // A refused record leaves no gap, because n advances only when one is stored: of three records
    // with the second refused, two are loaded, at indexes 0 and 1.
    if (std::memchr(rec, 0, HOSTSESSION_FIELD) == nullptr ||
        !MoveIntoDomain(rec + HOSTSESSION_FIELD, domain, h.realemail)) {
      r.refused++;
      continue;
    }
    GetTextField(h.virtualemail, rec, HOSTSESSION_FIELD);
    t[n++] = h;
  }
  r.loaded = n;
  *table = t;
  *num = n;
  if (report != nullptr) {
    *report = r;
  }
  return 1;
}

// The search ignores case and stops at the first match, so of duplicate virtual addresses the
// earlier record wins.
const char *VaddrFind(const HOSTSESSION *table, int32_t num, const char *vaddr) {
  if (table == nullptr || vaddr == nullptr) {
    return nullptr;
  }
  for (int32_t i = 0; i < num; i++) {
    if (strcasecmp(table[i].virtualemail, vaddr) == 0) {
      return table[i].realemail;
    }
  }
  return nullptr;
}

// May be called again on a table already released, since the pointer is reset and free accepts
// null.
void VaddrFree(HOSTSESSION **table, int32_t *num) {
  std::free(*table);
  *table = nullptr;
  *num = 0;
}

// A null table or a negative num gives the image of an empty table: four bytes with count 0.
std::string VaddrImage(const HOSTSESSION *table, int32_t num) {
  if (table == nullptr || num < 0) {
    num = 0;
  }
  std::string out(4 + static_cast<size_t>(num) * HOSTSESSION_SIZE, '\0');
  uint8_t *p = reinterpret_cast<uint8_t *>(&out[0]);
  PutLe32(p, num);
  for (int32_t i = 0; i < num; i++) {
    HostSessionWrite(table[i], p + 4 + static_cast<size_t>(i) * HOSTSESSION_SIZE);
  }
  return out;
}

// A file that cannot be opened still gives an empty table and 1; only *opened tells it from an
// empty file.
int VaddrLoadFile(const char *path, const char *domain, HOSTSESSION **table, int32_t *num, VaddrLoadReport *report,
                  int *opened) {
  std::string bytes;
  FILE *f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (opened != nullptr) {
    *opened = f != nullptr;
  }
  if (f != nullptr) {
    char buf[8192];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
      bytes.append(buf, got);
    }
    std::fclose(f);
  }
  return VaddrParse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), domain, table, num, report);
}

// Gives -1 without trying when the path is null or its folder is not writable, otherwise the
// result of WriteDurableFile.
int VaddrSaveFile(const char *path, const HOSTSESSION *table, int32_t num) {
  if (path == nullptr || access(FolderOf(path).c_str(), W_OK) != 0) {
    return -1;
  }
  // A temporary file this old was left by a writer that was killed; a live one lasts a moment.
  const std::string temp = std::string(path) + ".tmp";
  struct stat st;
  if (stat(temp.c_str(), &st) == 0 && st.st_mtime < time(nullptr) - 60) {
    (void)unlink(temp.c_str());
  }
  // Replaced whole: a reader, or a crash at any moment, finds the old table or the new one.
  const std::string image = VaddrImage(table, num);
  return WriteDurableFile(path, image.data(), image.size(), 1);
}

namespace {

const char kHostsFile[] = "./data/hosts.data";

int LoadTable(HOSTSESSION **table, int32_t *num) {
  VaddrLoadReport r;
  int opened = 0;
  const int ok = VaddrLoadFile(kHostsFile, rootsession.DOMAINNAME, table, num, &r, &opened);
  // Damage is logged, yet the records that could be read stay in use. A count of 5 over 3 records
  // is reported; a count of 3 over 5 records loads three without a message.
  if (ok && (r.count < 0 || r.count > r.present || r.refused > 0)) {
    WriteLog(LOGFNe, 0, "System: Virtual address file is damaged. (count %d, records %d, refused %d)\n", r.count,
             r.present, r.refused);
  }
  return ok;
}

// Folds the three results into 1 or 0; the -1 of an unwritable folder gets no log line here.
int SaveTable(const HOSTSESSION *table, int32_t num) {
  const int r = VaddrSaveFile(kHostsFile, table, num);
  if (r == 0) {
    WriteLog(LOGFNe, 0, "System: Virtual address save error.\n");
  }
  return r == 1;
}

}  // namespace

int MAILSERVER::VaddrRead() { return LoadTable(&virtualsession, &hostsessionnum); }

const char *MAILSERVER::VaddrGet(const char *vaddr) const { return VaddrFind(virtualsession, hostsessionnum, vaddr); }

void MAILSERVER::VaddrRelease() { VaddrFree(&virtualsession, &hostsessionnum); }

int MAILSERVER::VaddrWrite() { return SaveTable(virtualsession, hostsessionnum); }

// When stat fails the table is empty and the result is that of the allocation, normally 1; a file
// that is there but cannot be opened gives 0.
int CGI::ReadHostData() {
  struct stat st;
  if (stat(kHostsFile, &st) != 0) {
    VaddrFree(&hostsession, &hostsessionnum);
    return VaddrParse(nullptr, 0, rootsession.DOMAINNAME, &hostsession, &hostsessionnum, nullptr);
  }
  // Tried here first because LoadTable would report an unopenable file as a successfully loaded
  // empty table.
  FILE *probe = std::fopen(kHostsFile, "rb");
  if (probe == nullptr) {
    // Unreadable: the callers refuse the connection, but the table is still a usable empty one.
    (void)VaddrParse(nullptr, 0, rootsession.DOMAINNAME, &hostsession, &hostsessionnum, nullptr);
    return 0;
  }
  std::fclose(probe);
  return LoadTable(&hostsession, &hostsessionnum);
}

const char *CGI::VaddrGet(const char *vaddr) const { return VaddrFind(hostsession, hostsessionnum, vaddr); }

void CGI::ReleaseHostData() { VaddrFree(&hostsession, &hostsessionnum); }

// Without enough free space the save is not begun and the stored file stays as it was.
int CGI::WriteHostData() {
  if (!CheckFreeSpace()) {
    return 0;
  }
  return SaveTable(hostsession, hostsessionnum);
}
