// The mail-index map of the FREE role; see mail_index_map.h.
#include "mail_index_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text_utils.h"
#include "wrappers.h"

// Keeps one bit per mail index, set while the index is in use, and hands out the lowest free one.
// BuildFreemap fills the map from the saved file or, without it, from the .pre files in the queue
// folders; Take, Allocate and Free then change it, and SaveFreemap writes it out for the next
// start. lastindex is a lower bound for the search and maxindex an upper bound for what is saved,
// so a change of a bit must keep both true.
MailIndexMap::~MailIndexMap() { Release(); }

int MailIndexMap::Create(int32_t size) {
  Release();
  if (size < 8) {
    return 0;
  }
  // Rounding down to whole bytes (20 becomes 16, two bytes) lets Allocate skip a full byte without
  // running past the end, and keeps its counter within int32_t.
  size -= size % 8;
  freemap = static_cast<uint8_t *>(SafeMalloc(static_cast<size_t>(size) / 8));
  if (freemap == nullptr) {
    return 0;
  }
  std::memset(freemap, 0, static_cast<size_t>(size) / 8);
  freemapsize = size;
  lastindex = 0;
  maxindex = -1;
  return 1;
}

void MailIndexMap::Release() {
  std::free(freemap);
  freemap = nullptr;
  freemapsize = 0;
  lastindex = 0;
  maxindex = -1;
}

// Index 13 is bit 5 of byte 1. Set, Clear and Get check neither the range nor a null map, so
// callers must.
void MailIndexMap::Set(int32_t index) { freemap[index / 8] |= static_cast<uint8_t>(1u << (index % 8)); }

void MailIndexMap::Clear(int32_t index) { freemap[index / 8] &= static_cast<uint8_t>(~(1u << (index % 8))); }

int MailIndexMap::Get(int32_t index) const { return (freemap[index / 8] >> (index % 8)) & 1; }

int MailIndexMap::Take(int32_t n) {
  if (freemap == nullptr || n < 0 || n >= freemapsize) {
    return -1;
  }
  if (Get(n)) {
    return 0;
  }
  Set(n);
  if (n > maxindex) {
    maxindex = n;
  }
  return 1;
}

int32_t MailIndexMap::Allocate() {
  if (freemap == nullptr) {
    return -1;
  }
  // Index 0 is never handed out: a queue head's read-check trailer "0" means "no stored copy",
  // so a sender's copy under index 0 would get no delivery reports.
  for (int32_t n = lastindex < FIRST_MAIL_INDEX ? FIRST_MAIL_INDEX : lastindex; n < freemapsize; n++) {
    // Whole used bytes are passed over at once; the map may hold two billion bits.
    if (n % 8 == 0 && freemap[n / 8] == 0xFF) {
      // The loop's own n++ adds the eighth step: from 8 this gives 15, then 16.
      n += 7;
      continue;
    }
    if (!Get(n)) {
      Set(n);
      lastindex = n;
      if (n > maxindex) {
        maxindex = n;
      }
      return n;
    }
  }
  // With the map full, later calls fail at once instead of searching again, until Free lowers
  // lastindex. maxindex now lies one past the last valid index, so code that saves the map has to
  // clamp it.
  lastindex = freemapsize;
  maxindex = freemapsize;
  return -1;
}

int MailIndexMap::Free(int32_t n) {
  if (freemap == nullptr || n < 0 || n >= freemapsize) {
    return 0;
  }
  Clear(n);
  if (n < lastindex) {
    lastindex = n;
  }
  // Only one step down: the index below may be free as well, so maxindex can exceed the highest
  // one in use, which merely saves some trailing zeros.
  if (n == maxindex) {
    maxindex = n - 1;
  }
  return 1;
}

int32_t FreemapFromFileBytes(MailIndexMap &map, int32_t first, const uint8_t *data, size_t len, int32_t *taken) {
  int32_t count = 0;
  size_t limit = 0;
  if (map.freemap != nullptr && data != nullptr && first >= 0 && first < map.freemapsize) {
    limit = static_cast<size_t>(map.freemapsize - first);
    if (limit > len) {
      limit = len;
    }
  }
  for (size_t i = 0; i < limit; i++) {
    if (data[i] >= '1' && data[i] <= '9') {
      const int32_t n = first + static_cast<int32_t>(i);
      map.Set(n);
      // Overwrites without comparing, so the pieces of a file must come in ascending order.
      map.maxindex = n;
      count++;
    }
  }
  if (taken != nullptr) {
    *taken = static_cast<int32_t>(limit);
  }
  return count;
}

int32_t FreemapFromFileBytes(MailIndexMap &map, const uint8_t *data, size_t len, int32_t *taken) {
  return FreemapFromFileBytes(map, 0, data, len, taken);
}

std::string FreemapFileBytes(const MailIndexMap &map) {
  std::string out;
  if (map.freemap == nullptr) {
    return out;
  }
  int32_t last = map.maxindex;
  if (last > map.freemapsize - 1) {
    last = map.freemapsize - 1;
  }
  if (last < 0) {
    return out;
  }
  out.resize(static_cast<size_t>(last) + 1);
  for (int32_t n = 0; n <= last; n++) {
    out[static_cast<size_t>(n)] = map.Get(n) ? '1' : '0';
  }
  return out;
}

namespace {

// The decimal number at the start of a file name, as the C library reads it; out of range for
// the map when it does not fit.
long NameIndex(const char *name) {
  // strtol sets errno only on failure, so an old ERANGE would turn a good name into -1. "12.pre"
  // gives 12, a name without digits 0.
  errno = 0;
  const long v = std::strtol(name, nullptr, 10);
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
    return -1;
  }
  return v;
}

bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks two levels down, queue/bucket/N.pre; queue must end in a slash. The result counts files,
// so an index found twice adds two but sets one bit.
int32_t ScanOneQueue(MailIndexMap &map, const std::string &queue) {
  int32_t count = 0;
  DIR *top = opendir(queue.c_str());
  if (top == nullptr) {
    return 0;
  }
  while (struct dirent *bucket = readdir(top)) {
    if (std::strcmp(bucket->d_name, ".") == 0 || std::strcmp(bucket->d_name, "..") == 0) {
      continue;
    }
    const std::string folder = queue + bucket->d_name;
    if (!IsFolder(folder)) {
      continue;
    }
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) {
      continue;
    }
    while (struct dirent *e = readdir(d)) {
      if (!extcheck(e->d_name, ".pre")) {
        continue;
      }
      const long n = NameIndex(e->d_name);
      if (n >= 0 && n < map.freemapsize) {
        map.Set(static_cast<int32_t>(n));
        if (n > map.maxindex) {
          map.maxindex = static_cast<int32_t>(n);
        }
        count++;
      }
    }
    closedir(d);
  }
  closedir(top);
  return count;
}

std::string Under(const char *top, const char *rel) {
  std::string p = (top != nullptr && top[0] != '\0') ? top : ".";
  p += '/';
  p += rel;
  return p;
}

}  // namespace

int32_t ScanQueueHeads(MailIndexMap &map, const char *top) {
  if (map.freemap == nullptr) {
    return 0;
  }
  // The tool queue holds queued mails too; leaving it out would hand its indexes out twice.
  static const char *const kQueues[] = {"data/head/", "data/list/", "data/return/", "data/send/", "data/tool/"};
  int32_t count = 0;
  for (const char *q : kQueues) {
    count += ScanOneQueue(map, Under(top, q));
  }
  return count;
}

int BuildFreemap(MailIndexMap &map, const char *top, int32_t size, int use_file, FreemapBuildReport *report) {
  FreemapBuildReport r;
  if (!map.Create(size)) {
    return 0;
  }
  const std::string file = Under(top, "data/freemap.dat");
  FILE *fp = use_file ? std::fopen(file.c_str(), "rb") : nullptr;
  if (fp != nullptr) {
    r.from_file = 1;
    // Read in pieces: a map of two billion indexes has a file of as many bytes.
    uint8_t buf[65536];
    size_t got;
    while (r.taken < map.freemapsize && (got = std::fread(buf, 1, sizeof buf, fp)) > 0) {
      int32_t taken = 0;
      // r.taken is both the index of the piece's first byte and the stop: after a full first piece
      // the second starts at 65536, and bytes beyond the map are ignored.
      r.marked += FreemapFromFileBytes(map, r.taken, buf, got, &taken);
      r.taken += taken;
    }
    std::fclose(fp);
  } else {
    r.marked = ScanQueueHeads(map, top);
  }
  // The file is used up once the map is live: if the program ends without SaveFreemap, the next
  // start finds none and scans the queues instead of loading old marks.
  std::remove(file.c_str());
  if (report != nullptr) {
    *report = r;
  }
  return 1;
}

int SaveFreemap(const MailIndexMap &map, const char *top, int use_file) {
  const std::string file = Under(top, "data/freemap.dat");
  if (map.freemap == nullptr) {
    return 1;  // never built: a file left from the last clean stop stays for the next start
  }
  std::remove(file.c_str());
  if (!use_file) {
    return 1;
  }
  const std::string tmp = file + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return 0;
  }
  int32_t last = map.maxindex < map.freemapsize - 1 ? map.maxindex : map.freemapsize - 1;
  bool ok = true;
  char buf[65536];
  for (int32_t n = 0; ok && n <= last;) {
    size_t fill = 0;
    while (fill < sizeof buf && n <= last) {
      buf[fill++] = map.Get(n++) ? '1' : '0';
    }
    ok = WriteAllFd(fd, buf, fill) == 1;
  }
  ok = ok && fsync(fd) == 0;
  // close comes first so the descriptor is released on either outcome; the rename runs only after
  // a full write, fsync and close, so a partial file does not get the final name.
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}
