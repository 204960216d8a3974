// The per-process columns of mailbox-index folder bytes (mail_folder_column.h).
#include "mail_folder_column.h"

#include <time.h>

#include <algorithm>
#include <utility>

namespace {

// A web worker serves many accounts; a column is one byte per mail.
constexpr size_t kMaxColumns = 64;
constexpr size_t kMaxBytes = 4u << 20;

struct Kept {
  MailIndexIdentity id;
  MailFolderColumn column;
  uint64_t used = 0;
};

struct Columns {
  std::vector<Kept> kept;
  size_t bytes = 0;
  uint64_t clock = 0;
  int64_t hits = 0;
};

Columns &Store() {
  static Columns columns;
  return columns;
}

int64_t Nanoseconds(const struct timespec &t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

void Forget(Columns *c, size_t i) {
  c->bytes -= c->kept[i].column->size();
  c->kept[i] = std::move(c->kept.back());
  c->kept.pop_back();
}

}  // namespace

MailIndexIdentity IdentityOf(const struct stat &st, int32_t count) {
  MailIndexIdentity id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = Nanoseconds(st.st_mtim);
  id.ctime_ns = Nanoseconds(st.st_ctim);
  id.count = count;
  return id;
}

int64_t WallClockNanoseconds() {
  struct timespec now {};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

bool IdentitySettled(const MailIndexIdentity &id, int64_t now_ns) {
  // A time ahead of the clock (a clock set back, a file from elsewhere) is never settled.
  return id.mtime_ns <= now_ns - kSettledNanoseconds && id.ctime_ns <= now_ns - kSettledNanoseconds;
}

MailFolderColumn FindMailFolderColumn(const MailIndexIdentity &id) {
  Columns &c = Store();
  for (Kept &k : c.kept) {
    if (k.id == id) {
      k.used = ++c.clock;
      ++c.hits;
      return k.column;
    }
  }
  return nullptr;
}

void KeepMailFolderColumn(const MailIndexIdentity &id, MailFolderColumn column) {
  Columns &c = Store();
  if (column == nullptr || column->size() > kMaxBytes) {
    return;
  }
  for (size_t i = 0; i < c.kept.size(); ++i) {
    // One column per file: an older identity of it will not be seen again.
    if (c.kept[i].id.dev == id.dev && c.kept[i].id.ino == id.ino) {
      Forget(&c, i);
      break;
    }
  }
  while (!c.kept.empty() && (c.kept.size() >= kMaxColumns || c.bytes + column->size() > kMaxBytes)) {
    const auto oldest = std::min_element(c.kept.begin(), c.kept.end(),
                                         [](const Kept &a, const Kept &b) { return a.used < b.used; });
    Forget(&c, static_cast<size_t>(oldest - c.kept.begin()));
  }
  c.bytes += column->size();
  c.kept.push_back(Kept{id, std::move(column), ++c.clock});
}

int64_t MailFolderColumnHits() { return Store().hits; }
