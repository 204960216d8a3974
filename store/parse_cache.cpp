// The parse cache of large mails (see email_parse.h): <n>.xed holds the 4-byte createtime and the
// LZW stream of the EMAILPARSESTRUCT image, <n>.rcv one "address,name" line per recipient. Both are
// written whole under a temporary name and renamed into place; a cache that is missing, stale,
// oversized or does not expand to exactly one record is not used (a damaged one is logged).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config.h"
#include "email_parse.h"
#include "le_bytes.h"
#include "log.h"
#include "lzw.h"
#include "path_check.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kStreamMax = MIME_CACHE_AREA - static_cast<int32_t>(EMAILPARSESTRUCT_SIZE);
constexpr int32_t kRcvLine = 1024;

// Writes data to path through a temporary file beside it; 1 when the whole file is in place.
int WriteWhole(const std::string &path, const std::string &data) {
  const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    return 0;
  }
  const int written = WriteAllFd(fd, data.data(), data.size());
  if (close(fd) != 0 || !written || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}

}  // namespace

int MakeParseCachePath(char *out, size_t outsize, int32_t category, const char *name, int32_t mailidx,
                       const char *ext) {
  if (out == nullptr || outsize == 0) {
    return 0;
  }
  out[0] = '\0';
  int n = 0;
  if (category > 0 || (name != nullptr && name[0] != '\0')) {
    const int32_t kind = category > 0 ? PATHNAME_BOARD : PATHNAME_ID;
    if (!IsSafePathName(name, kind)) {
      return 0;
    }
    char lower[PATHNAME_MAX + 1];
    if (!safestrlcpy(lower, name)) {
      return 0;
    }
    makelo(lower);
    n = std::snprintf(out, outsize, category > 0 ? "./data/board/%s/temp/%d.%s" : "./data/userd/%s/temp/%d.%s",
                      lower, mailidx, ext);
  } else {
    n = std::snprintf(out, outsize, "%s%d.%s", TEMPDIR, mailidx, ext);
  }
  if (n < 0 || static_cast<size_t>(n) >= outsize) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

void EMAILPARSE::KeepCache(int32_t category, const char *name, int32_t write) {
  char xed[512];
  char rcv[512];
  if (!MakeParseCachePath(xed, sizeof xed, category, name, sector, "xed") ||
      !MakeParseCachePath(rcv, sizeof rcv, category, name, sector, "rcv")) {
    return;
  }
  if (category > 0) {
    std::string folder = xed;
    folder.resize(folder.rfind('/'));
    mkdir(folder.c_str(), 0777);
  }
  // Most mails have none: looked for first, since removing a name that is not there still locks
  // the folder that every session's spool shares.
  (void)RemoveIfPresent(xed);
  (void)RemoveIfPresent(rcv);
  if (!write) {
    return;
  }
  std::string lines;
  for (int32_t i = 0; i < eps.recvnum && i < receiverssize; ++i) {
    std::string nm = receivers[i].recvname;
    for (char &c : nm) {
      if (c == '\r' || c == '\n') {
        c = ' ';  // a decoded name must not add lines of its own
      }
    }
    lines += receivers[i].recvmail;
    lines += ',';
    lines += nm;
    lines += "\r\n";
  }
  std::unique_ptr<uint8_t[]> area(new uint8_t[MIME_CACHE_AREA]);
  PutEmailParseStruct(area.get(), eps);
  const int32_t streamlen = zip(area.get(), static_cast<int32_t>(EMAILPARSESTRUCT_SIZE), MIME_CACHE_AREA);
  if (streamlen <= 0 || streamlen > kStreamMax) {
    WriteLog(LOGFNe, 0, "EMAILPARSE::End: Cannot compress the parse result of %d.\n", sector);
    return;
  }
  std::string image(4, '\0');
  PutLe32(reinterpret_cast<uint8_t *>(&image[0]), createtime);
  image.append(reinterpret_cast<const char *>(area.get()) + EMAILPARSESTRUCT_SIZE, static_cast<size_t>(streamlen));
  // The .rcv goes first: a .xed is only ever found beside its recipients.
  if (!WriteWhole(rcv, lines) || !WriteWhole(xed, image)) {
    unlink(rcv);
    WriteLog(LOGFNe, 0, "EMAILPARSE::End: Cannot write the parse cache %s.\n", xed);
  }
}

EMAILPARSESTRUCT *EMAILPARSE::Load(int32_t category, const char *name, int32_t mailidx, int32_t ctime) {
  if (category < 0) {
    return nullptr;
  }
  char xed[512];
  char rcv[512];
  if (!MakeParseCachePath(xed, sizeof xed, category, name, mailidx, "xed") ||
      !MakeParseCachePath(rcv, sizeof rcv, category, name, mailidx, "rcv")) {
    return nullptr;
  }
  FILE *f = simplefopen(xed, "rb");
  if (f == nullptr) {
    return nullptr;
  }
  uint8_t head[4];
  std::unique_ptr<uint8_t[]> area(new uint8_t[MIME_CACHE_AREA]);
  const size_t got = simplefread(f, head, 4);
  // One byte more than the bound tells an oversized stream from one that fits exactly.
  const size_t streamlen = got == 4 ? simplefread(f, area.get(), static_cast<size_t>(kStreamMax) + 1) : 0;
  safefclose(f);
  if (got != 4) {
    return nullptr;
  }
  const int32_t stored = GetLe32(head);
  if (stored != ctime && stored != -1 && ctime != -1) {
    return nullptr;
  }
  if (streamlen == 0 || streamlen > static_cast<size_t>(kStreamMax)) {
    WriteLog(LOGFNe, 0, "EMAILPARSE::Load: %s holds a stream of a wrong size.\n", xed);
    return nullptr;
  }
  const int32_t out = unzip(area.get(), static_cast<int32_t>(streamlen), MIME_CACHE_AREA);
  if (out != static_cast<int32_t>(EMAILPARSESTRUCT_SIZE)) {
    WriteLog(LOGFNe, 0, "EMAILPARSE::Load: %s does not expand to one parse result.\n", xed);
    return nullptr;
  }
  EMAILPARSESTRUCT loaded;
  if (!GetEmailParseStruct(area.get() + streamlen, EMAILPARSESTRUCT_SIZE, &loaded, xed)) {
    return nullptr;
  }
  FILE *r = simplefopen(rcv, "rb");
  if (r == nullptr) {
    return nullptr;
  }
  if (receivers == nullptr && !GrowReceivers()) {
    safefclose(r);
    return nullptr;
  }
  eps = loaded;
  int32_t taken = 0;
  char lbuf[kRcvLine];
  while (ReadLineFromFile(r, lbuf, sizeof lbuf)) {
    char *comma = std::strchr(lbuf, ',');
    char *nm = nullptr;
    if (comma != nullptr) {
      *comma = '\0';
      nm = trim(comma + 1);  // blanks inside the name stay, as the parse gave them
    }
    const char *addr = GetEmail(lbuf);
    if (addr == nullptr) {
      continue;
    }
    if (taken >= receiverssize && !GrowReceivers()) {
      break;
    }
    safestrlcpy(receivers[taken].recvmail, addr);
    safestrlcpy(receivers[taken].recvname, nm != nullptr ? nm : "");
    ++taken;
  }
  safefclose(r);
  eps.recvnum = taken;
  sector = mailidx;
  createtime = ctime;
  addfilenum = 0;
  for (int32_t i = 0; i < eps.afn; ++i) {
    if (eps.Add[i].Type == 1) {
      ++addfilenum;
    }
  }
  return &eps;
}
