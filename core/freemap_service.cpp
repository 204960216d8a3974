// FREE's mail-index map service; see freemap_service.h.
#include "freemap_service.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "config.h"
#include "engines.h"
#include "log.h"
#include "mailserver.h"

// Keeps the map of mail indexes in use and runs it from start to clean stop. FreemapStart builds
// the map, lets a registered sweep work on it when asked, and clears the start markers;
// FreemapServe and FreemapTake then change single indexes, and FreemapEnd saves and releases it.
// The MAILSERVER accessors work directly on this one global map, while the Freemap functions take
// theirs as a parameter.
MailIndexMap mailindexmap;

namespace {

void RemoveStartMarkers() {
  std::remove("makefreemap.ing");
  std::remove("sweepzombi.ing");
  std::remove("start.ing");
}

}  // namespace

int FreemapStart(MailIndexMap &map) {
  if (FILE *m = std::fopen("makefreemap.ing", "wb")) {
    std::fclose(m);
  }
  FreemapBuildReport r;
  if (!BuildFreemap(map, ".", MAXINDEX, FREEMAP, &r)) {
    RemoveStartMarkers();
    return 0;
  }
  // freemapsize counts bits, one for each index: 8000 indexes take 1000 bytes.
  WriteLog(LOGFNw, 0, "Mailserver: Create %d Bytes freemap for %d indexes\n", map.freemapsize / 8, map.freemapsize);
  if (r.from_file) {
    WriteLog(LOGFNw, 0, "Mailserver: Read %d/%d used maps\n", r.marked, r.taken);
  } else {
    WriteLog(LOGFNw, 0, "Mailserver: Found %d used maps\n", r.marked);
  }
  struct stat st;
  if (stat("sweepzombi.ing", &st) == 0) {
    const ZombieSweep sweep = RegisteredZombieSweep();
    // The sweep needs the built map. When it fails, the start fails too, and the saved map goes so
    // that no later start can read it.
    if (sweep != nullptr && !sweep(map)) {
      map.Release();
      std::remove("./data/freemap.dat");
      RemoveStartMarkers();
      return 0;
    }
  }
  RemoveStartMarkers();
  return 1;
}

int32_t FreemapServe(MailIndexMap &map, int32_t index) {
  // The sign picks the operation: 5 releases index 5, -1 allocates. A refused release still
  // answers 0; only the log tells.
  if (index >= 0) {
    if (!map.Free(index)) {
      WriteLog(LOGFNe, 0, "Mailserver: Freemap mail index is over. (%d)\n", index);
    }
    return 0;
  }
  const int32_t n = map.Allocate();
  if (n < 0) {
    WriteLog(LOGFNe, 0, "Mailserver: Freemap is full.\n");
  }
  return n;
}

int32_t FreemapTake(MailIndexMap &map, int32_t n) {
  const int taken = map.Take(n);
  if (taken < 0) {
    WriteLog(LOGFNe, 0, "Mailserver: Freemap mail index is over. (%d)\n", n);
  }
  return taken;
}

void FreemapEnd(MailIndexMap &map) {
  if (!SaveFreemap(map, ".", FREEMAP)) {
    WriteLog(LOGFNe, 0, "Mailserver: Freemap save error.\n");
  }
  map.Release();
  std::remove("stop.ing");
}

void MAILSERVER::SetFreemapIndex(int32_t index) { mailindexmap.Set(index); }

void MAILSERVER::ClearFreemapIndex(int32_t index) { mailindexmap.Clear(index); }

int MAILSERVER::GetFreemapIndex(int32_t index) const { return mailindexmap.Get(index); }

int MAILSERVER::findstr(const char *str, const char *substr) const {
  if (str == nullptr || substr == nullptr) {
    return 0;
  }
  const size_t n = std::strlen(substr);
  for (const char *p = str;; p++) {
    // Compared before the end test, so an empty substr is found even in an empty str.
    if (strncasecmp(p, substr, n) == 0) {
      return 1;
    }
    if (*p == '\0') {
      return 0;
    }
  }
}
