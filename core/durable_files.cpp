// Durable whole-file writes and syncs (see durable_files.h).
#include "durable_files.h"
#include "wire.h"
#include "wrappers.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

// Test-only: a process started with KELV_TEST_NOSYNC in its environment skips the syncs, so the
// benchmark can show what they cost.
int DurableSyncEnabled = std::getenv("KELV_TEST_NOSYNC") == nullptr ? 1 : 0;

namespace {

int SyncFd(int fd) {
  if (!DurableSyncEnabled) {
    return 1;
  }
  return fsync(fd) == 0 ? 1 : 0;
}

int SyncPath(const char *path, bool dataonly) {
  if (path == nullptr || *path == '\0') {
    return 0;
  }
  if (!DurableSyncEnabled) {
    return 1;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  const int ok = dataonly ? (fdatasync(fd) == 0 ? 1 : 0) : SyncFd(fd);
  return close(fd) == 0 ? ok : 0;
}

}  // namespace

int SyncFilePath(const char *path) { return SyncPath(path, false); }

int SyncFilePaths(const std::vector<std::string> &paths) {
  if (!DurableSyncEnabled) {
    return -1;
  }
  std::vector<int> fds;
  for (const std::string &path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // Only a hint: every file still gets its own fsync below.
      (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    fds.push_back(fd);
  }
  int failed = -1;
  for (size_t i = 0; i < fds.size(); ++i) {
    const bool ok = fds[i] >= 0 && fsync(fds[i]) == 0;
    if (fds[i] >= 0 && close(fds[i]) != 0 && failed < 0) {
      failed = static_cast<int>(i);
    }
    if (!ok && failed < 0) {
      failed = static_cast<int>(i);
    }
  }
  return failed;
}

int WriteOutFilePaths(const std::vector<std::string> &paths) {
  if (!DurableSyncEnabled) {
    return 1;
  }
  std::vector<int> fds;
  for (const std::string &path : paths) {
    fds.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fds.back() >= 0) {
      (void)sync_file_range(fds.back(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  int ok = 1;
  for (const int fd : fds) {
    ok = ok && fd >= 0 &&
         sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    if (fd >= 0 && close(fd) != 0) {
      ok = 0;
    }
  }
  return ok;
}

int SyncFileDataPath(const char *path) { return SyncPath(path, true); }

std::string FolderOf(const char *path) {
  const std::string p(path != nullptr ? path : "");
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

namespace {

// The folder that holds path, opened for a sync; -1 when it cannot be.
int OpenParentFolder(const char *path) {
  return open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int SyncParentFolder(const char *path) {
  if (path == nullptr) {
    return 0;
  }
  if (!DurableSyncEnabled) {
    return 1;
  }
  const int fd = OpenParentFolder(path);
  if (fd < 0) {
    return 0;
  }
  const int ok = SyncFd(fd);
  return close(fd) == 0 ? ok : 0;
}

namespace {

struct MeetingPlace {
  pid_t pid = 0;  // the lock belongs to an open file of this process: a forked child opens its own
  int fd = -1;
  FMS *slots = nullptr;
  dev_t dev = 0;  // the file mapped: a meeting file removed or replaced is opened anew
  ino_t ino = 0;
};
MeetingPlace g_meeting;

bool MeetingStillMapped(const char *meeting) {
  struct stat st;
  return g_meeting.slots != nullptr && stat(meeting, &st) == 0 && st.st_dev == g_meeting.dev &&
         st.st_ino == g_meeting.ino;
}

FMS *OpenMeeting(const char *meeting) {
  if (g_meeting.pid == getpid() && MeetingStillMapped(meeting)) {
    return g_meeting.slots;
  }
  if (g_meeting.slots != nullptr) {
    (void)munmap(g_meeting.slots, FMS_SLOTS * sizeof(FMS));
    (void)close(g_meeting.fd);  // the parent's open file (or the old one): its lock stays there
  }
  g_meeting = MeetingPlace{};
  g_meeting.pid = getpid();
  const size_t size = FMS_SLOTS * sizeof(FMS);
  const int fd = open(meeting, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(size) && ftruncate(fd, size) != 0)) {
    if (fd >= 0) {
      close(fd);
    }
    return nullptr;
  }
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  g_meeting.fd = fd;
  g_meeting.slots = static_cast<FMS *>(p);
  g_meeting.dev = st.st_dev;
  g_meeting.ino = st.st_ino;
  return g_meeting.slots;
}

// The folder's slot, claimed under the lock when free; null when another folder holds it (a slot
// never changes hands, so a count read in it always belongs to this folder).
FMS *MeetingSlot(FMS *slots, const struct stat &folder) {
  const uint64_t dev = static_cast<uint64_t>(folder.st_dev) + 1;  // 0 marks a free slot
  const uint64_t ino = static_cast<uint64_t>(folder.st_ino);
  FMS *slot = &slots[(dev * 31 + ino) % FMS_SLOTS];
  if (slot->dev.load() == 0) {
    if (flock(g_meeting.fd, LOCK_EX) != 0) {
      return nullptr;
    }
    if (slot->dev.load() == 0) {
      slot->ino.store(ino);
      slot->dev.store(dev);
    }
    (void)flock(g_meeting.fd, LOCK_UN);
  }
  return slot->dev.load() == dev && slot->ino.load() == ino ? slot : nullptr;
}

int SyncFolderFd(int fd) { return fsync(fd) == 0 ? 1 : 0; }

}  // namespace

int SyncParentFolderShared(const char *path, const char *meeting) {
  if (path == nullptr) {
    return 0;
  }
  if (!DurableSyncEnabled) {
    return 1;
  }
  const int fd = OpenParentFolder(path);
  if (fd < 0) {
    return 0;
  }
  struct stat st;
  FMS *slots = meeting != nullptr ? OpenMeeting(meeting) : nullptr;
  FMS *slot = slots != nullptr && fstat(fd, &st) == 0 ? MeetingSlot(slots, st) : nullptr;
  int ok = 0;
  if (slot == nullptr) {
    ok = SyncFolderFd(fd);
  } else {
    // Every arrival up to `mine` renamed before it arrived: a sync that starts after reading
    // `arrived` at `mine` or more covers this caller.
    const uint64_t mine = slot->arrived.fetch_add(1) + 1;
    const uint64_t synced = slot->synced.load();
    if (synced > slot->arrived.load()) {
      ok = SyncFolderFd(fd);  // counts this code never writes: none of them is trusted
    } else if (synced >= mine) {
      ok = 1;
    } else if (flock(g_meeting.fd, LOCK_EX) != 0) {
      ok = SyncFolderFd(fd);
    } else {
      if (slot->synced.load() >= mine) {
        ok = 1;  // a sync that began after this arrival ended while the lock was awaited
      } else {
        const uint64_t covers = slot->arrived.load();
        ok = SyncFolderFd(fd);
        if (ok && slot->synced.load() < covers) {
          slot->synced.store(covers);
        }
      }
      (void)flock(g_meeting.fd, LOCK_UN);
    }
  }
  return close(fd) == 0 ? ok : 0;
}

namespace {

// The process's context for asynchronous fsync requests; a forked child makes its own (the
// context does not pass to a child). 0 when the kernel has none to give.
struct AsyncSyncs {
  pid_t pid = 0;
  aio_context_t ctx = 0;
};
AsyncSyncs g_async;
constexpr unsigned kAsyncSyncsMax = 8;

aio_context_t AsyncContext() {
  if (g_async.pid != getpid()) {
    g_async = AsyncSyncs{};
    g_async.pid = getpid();
    aio_context_t ctx = 0;
    if (syscall(SYS_io_setup, kAsyncSyncsMax, &ctx) == 0) {
      g_async.ctx = ctx;
    }
  }
  return g_async.ctx;
}

// Hands fsyncs of fds to the kernel: how many were taken (0 when none could be).
size_t SubmitSyncs(aio_context_t ctx, const std::vector<int> &fds, struct iocb *cbs) {
  struct iocb *list[kAsyncSyncsMax];
  size_t n = 0;
  for (const int fd : fds) {
    if (n == kAsyncSyncsMax) {
      break;
    }
    std::memset(&cbs[n], 0, sizeof cbs[n]);
    cbs[n].aio_fildes = static_cast<uint32_t>(fd);
    cbs[n].aio_lio_opcode = IOCB_CMD_FSYNC;
    list[n] = &cbs[n];
    ++n;
  }
  const long taken = n == 0 ? 0 : syscall(SYS_io_submit, ctx, static_cast<long>(n), list);
  return taken > 0 ? static_cast<size_t>(taken) : 0;
}

// Waits for `n` submitted syncs; 1 when all of them succeeded.
int AwaitSyncs(aio_context_t ctx, size_t n) {
  int ok = 1;
  struct io_event events[kAsyncSyncsMax];
  while (n > 0) {
    const long got = syscall(SYS_io_getevents, ctx, 1L, static_cast<long>(n), events, nullptr);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 0;
    }
    for (long i = 0; i < got; ++i) {
      ok = ok && events[i].res == 0;
    }
    n -= static_cast<size_t>(got);
  }
  return ok;
}

}  // namespace

int SyncFilesAndFolder(const std::vector<std::string> &paths, const char *meeting) {
  if (paths.empty()) {
    return 0;
  }
  if (!DurableSyncEnabled) {
    return 1;
  }
  std::vector<int> fds;
  int ok = 1;
  for (const std::string &path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ok = 0;
      break;
    }
    fds.push_back(fd);
  }
  const aio_context_t ctx = ok ? AsyncContext() : 0;
  struct iocb cbs[kAsyncSyncsMax];
  const size_t submitted = ctx != 0 && fds.size() <= kAsyncSyncsMax ? SubmitSyncs(ctx, fds, cbs) : 0;
  // What the kernel did not take is synced here, while the taken ones run.
  for (size_t i = submitted; ok && i < fds.size(); ++i) {
    ok = fsync(fds[i]) == 0;
  }
  ok = ok && SyncParentFolderShared(paths[0].c_str(), meeting);
  // Every request taken is waited for, whatever became of the others.
  if (submitted > 0 && !AwaitSyncs(ctx, submitted)) {
    ok = 0;
  }
  for (const int fd : fds) {
    if (close(fd) != 0) {
      ok = 0;
    }
  }
  return ok ? 1 : 0;
}

namespace {

constexpr long kTogetherInFlight = 64;
constexpr size_t kTogetherOpen = 256;  // descriptors open at a time

// Hands the fsyncs of fds[i] (those at 0 or above) to the kernel, kTogetherInFlight at a time;
// ok[i] set for each that succeeded. What a submission does not take is synced at once.
void SyncDescriptorsTogether(const std::vector<int> &fds, char *ok) {
  aio_context_t ctx = 0;
  if (syscall(SYS_io_setup, kTogetherInFlight, &ctx) != 0) {
    ctx = 0;
  }
  std::vector<struct iocb> cbs(fds.size());
  size_t next = 0;
  long inflight = 0;
  while (next < fds.size() || inflight > 0) {
    struct iocb *list[kTogetherInFlight];
    size_t index[kTogetherInFlight];
    long n = 0;
    for (; next < fds.size() && inflight + n < kTogetherInFlight; ++next) {
      if (fds[next] < 0) {
        continue;
      }
      std::memset(&cbs[next], 0, sizeof cbs[next]);
      cbs[next].aio_fildes = static_cast<uint32_t>(fds[next]);
      cbs[next].aio_lio_opcode = IOCB_CMD_FSYNC;
      cbs[next].aio_data = next;
      index[n] = next;
      list[n++] = &cbs[next];
    }
    const long taken = ctx != 0 && n > 0 ? syscall(SYS_io_submit, ctx, n, list) : 0;
    for (long i = taken < 0 ? 0 : taken; i < n; ++i) {
      ok[index[i]] = fsync(fds[index[i]]) == 0 ? 1 : 0;
    }
    inflight += taken > 0 ? taken : 0;
    if (inflight == 0) {
      continue;
    }
    struct io_event events[kTogetherInFlight];
    const long got = syscall(SYS_io_getevents, ctx, 1L, inflight, events, nullptr);
    if (got < 0 && errno != EINTR) {
      break;  // the requests not collected count as failed; io_destroy waits for them
    }
    for (long i = 0; i < got; ++i) {
      ok[events[i].data] = events[i].res == 0 ? 1 : 0;
    }
    inflight -= got > 0 ? got : 0;
  }
  if (ctx != 0) {
    (void)syscall(SYS_io_destroy, ctx);
  }
}

}  // namespace

namespace {

// From this many paths on, the file systems that hold them are synced whole.
constexpr size_t kFileSystemFrom = 32;

// syncfs of every file system that holds one of paths: one journal commit and one cache flush
// each, where an fsync per path costs a flush per path. ok[i] set for every path that exists
// when all of them succeeded; false (ok untouched) when any failed.
bool SyncFileSystemsOf(const std::vector<std::string> &paths, std::vector<char> *ok) {
  std::vector<std::pair<dev_t, size_t>> devices;  // a device and the first path on it
  std::vector<char> exists(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st;
    if (stat(paths[i].c_str(), &st) != 0) {
      continue;
    }
    exists[i] = 1;
    if (std::none_of(devices.begin(), devices.end(), [&](const auto &d) { return d.first == st.st_dev; })) {
      devices.emplace_back(st.st_dev, i);
    }
  }
  for (const auto &d : devices) {
    const int fd = open(paths[d.second].c_str(), O_RDONLY | O_CLOEXEC);
    const bool done = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0) {
      (void)close(fd);
    }
    if (!done) {
      return false;
    }
  }
  *ok = std::move(exists);
  return true;
}

}  // namespace

int SyncPathsTogether(const std::vector<std::string> &paths, std::vector<char> *synced) {
  std::vector<char> ok(paths.size(), DurableSyncEnabled ? 0 : 1);
  // Where a file system's sync fails, each path is synced on its own, to tell which failed.
  const bool whole = DurableSyncEnabled && paths.size() >= kFileSystemFrom && SyncFileSystemsOf(paths, &ok);
  for (size_t first = 0; DurableSyncEnabled && !whole && first < paths.size(); first += kTogetherOpen) {
    const size_t end = std::min(paths.size(), first + kTogetherOpen);
    std::vector<int> fds;
    for (size_t i = first; i < end; ++i) {
      fds.push_back(open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
      if (fds.back() >= 0) {
        (void)sync_file_range(fds.back(), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint; folders refuse it
      }
    }
    SyncDescriptorsTogether(fds, &ok[first]);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] >= 0 && close(fds[i]) != 0) {
        ok[first + i] = 0;
      }
    }
  }
  const bool all = std::find(ok.begin(), ok.end(), 0) == ok.end();
  if (synced != nullptr) {
    *synced = std::move(ok);
  }
  return all ? 1 : 0;
}

int SyncStream(std::FILE *f) {
  if (f == nullptr || std::fflush(f) != 0) {
    return 0;
  }
  return SyncFd(fileno(f));
}

int WriteDurableFile(const char *path, const char *data, size_t len, int sync_folder) {
  if (path == nullptr || *path == '\0' || (data == nullptr && len > 0)) {
    return 0;
  }
  const std::string temp = std::string(path) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    return 0;
  }
  int ok = WriteAllFd(fd, data, len) ? SyncFd(fd) : 0;
  if (close(fd) != 0) {
    ok = 0;
  }
  if (!ok || rename(temp.c_str(), path) != 0) {
    (void)unlink(temp.c_str());
    return 0;
  }
  if (sync_folder && !SyncParentFolder(path)) {
    return 0;
  }
  return 1;
}

namespace {

int CopyFd(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t got = read(in, buf, sizeof buf);
    if (got == 0) {
      return 1;
    }
    if (got < 0 || !WriteAllFd(out, buf, static_cast<size_t>(got))) {
      return 0;
    }
  }
}

}  // namespace

int WriteNewFileUnsynced(const char *path, const char *data, size_t len) {
  if (path == nullptr || *path == '\0' || (data == nullptr && len > 0)) {
    return 0;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) {
    return 0;
  }
  const int ok = WriteAllFd(fd, data, len) ? 1 : 0;
  return close(fd) == 0 ? ok : 0;
}

int CopyNewFileUnsynced(const char *from, const char *path) {
  if (from == nullptr || path == nullptr || *path == '\0') {
    return 0;
  }
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return 0;
  }
  const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (out < 0) {
    close(in);
    return 0;
  }
  const int ok = CopyFd(in, out);
  close(in);
  return close(out) == 0 ? ok : 0;
}

int CopyDurableFile(const char *from, const char *path) {
  if (from == nullptr || path == nullptr || *path == '\0') {
    return 0;
  }
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return 0;
  }
  const std::string temp = std::string(path) + ".tmp";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (out < 0) {
    close(in);
    return 0;
  }
  int ok = CopyFd(in, out);
  close(in);
  if (ok) {
    ok = SyncFd(out);
  }
  if (close(out) != 0) {
    ok = 0;
  }
  if (!ok || rename(temp.c_str(), path) != 0) {
    (void)unlink(temp.c_str());
    return 0;
  }
  return 1;
}

std::FILE *OpenDurableStream(const char *path) {
  if (path == nullptr || *path == '\0') {
    return nullptr;
  }
  const std::string temp = std::string(path) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    (void)unlink(temp.c_str());
  }
  return f;
}

int CommitDurableStream(std::FILE *f, const char *path, int sync_folder) {
  if (f == nullptr || path == nullptr) {
    return 0;
  }
  const std::string temp = std::string(path) + ".tmp";
  int ok = std::ferror(f) == 0 && SyncStream(f) ? 1 : 0;
  if (std::fclose(f) != 0) {
    ok = 0;
  }
  if (!ok || rename(temp.c_str(), path) != 0) {
    (void)unlink(temp.c_str());
    return 0;
  }
  return sync_folder ? SyncParentFolder(path) : 1;
}

void AbandonDurableStream(std::FILE *f, const char *path) {
  if (f != nullptr) {
    (void)std::fclose(f);
  }
  if (path != nullptr) {
    (void)unlink((std::string(path) + ".tmp").c_str());
  }
}
