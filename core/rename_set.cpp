// Several files replaced all or none across a crash (core/rename_set.h).
#include "rename_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "durable_files.h"
#include "wrappers.h"

namespace {

constexpr const char *kEnd = "end";
constexpr size_t kRecordMax = 65536;

std::string NewOf(const std::string &target) { return target + ".new"; }

// A target the record may name: relative to the working directory and never above it.
bool TargetAcceptable(const std::string &t) {
  if (t.empty() || t.size() > 512 || t[0] == '/') {
    return false;
  }
  for (const char c : t) {
    if (c == '\0' || c == '\n') {
      return false;
    }
  }
  return ("/" + t + "/").find("/../") == std::string::npos;
}

// The targets of a complete record (one per line, then the end line); false for a record cut short.
bool ParseRecord(const std::string &text, std::vector<std::string> *targets) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      return false;
    }
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line == kEnd) {
      return at == text.size();
    }
    if (!TargetAcceptable(line)) {
      return false;
    }
    targets->push_back(line);
  }
  return false;
}

// The whole record; "" when it cannot be read or is larger than any record written.
std::string ReadAllFd(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got == 0) {
      return text;
    }
    if (got < 0 || text.size() + static_cast<size_t>(got) > kRecordMax) {
      return std::string();
    }
    text.append(buf, static_cast<size_t>(got));
  }
}

}  // namespace

std::string AccountRenameRecordPath(const char *id) {
  return std::string("./data/userd/") + (id != nullptr ? id : "") + "/sections.commit";
}

RenameSetRecord::RenameSetRecord(RenameSetRecord &&other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

RenameSetRecord &RenameSetRecord::operator=(RenameSetRecord &&other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

RenameSetRecord::~RenameSetRecord() { Close(); }

void RenameSetRecord::Close() {
  if (fd_ >= 0) {
    (void)::close(fd_);  // the lock goes with it
    fd_ = -1;
  }
}

int RenameSetRecord::Write(const std::string &path, const std::vector<std::string> &targets) {
  Remove();
  std::string text;
  for (const std::string &t : targets) {
    if (!TargetAcceptable(t)) {
      return 0;
    }
    text += t + "\n";
  }
  text += std::string(kEnd) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  // Truncated only once locked: a roll-forward that holds an old record finishes first.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 || !WriteAllFd(fd, text.data(), text.size())) {
    (void)::close(fd);
    (void)::unlink(path.c_str());
    return 0;
  }
  fd_ = fd;
  path_ = path;
  return 1;
}

void RenameSetRecord::Remove() {
  if (fd_ >= 0) {
    (void)::unlink(path_.c_str());  // before the unlock: a roll-forward then finds it gone
    Close();
  }
  path_.clear();
}

int RollRenameSetForward(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  struct stat st {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    (void)::close(fd);  // its writer still runs, or it finished while this one opened
    return 0;
  }
  std::vector<std::string> targets;
  if (!ParseRecord(ReadAllFd(fd), &targets)) {
    // Cut short: its writer stopped before the record was whole, so before any rename.
    (void)::unlink(path.c_str());
    (void)::close(fd);
    return 0;
  }
  int result = 0;
  std::set<std::string> folders;
  for (const std::string &t : targets) {
    struct stat nst {};
    if (::lstat(NewOf(t).c_str(), &nst) != 0) {
      continue;  // renamed before the writer stopped
    }
    if (::rename(NewOf(t).c_str(), t.c_str()) != 0) {
      result = -1;
      continue;
    }
    folders.insert(FolderOf(t.c_str()));
    result = result < 0 ? -1 : 1;
  }
  if (result >= 0 && !SyncPathsTogether(std::vector<std::string>(folders.begin(), folders.end()))) {
    result = -1;
  }
  if (result >= 0) {
    (void)::unlink(path.c_str());
  }
  (void)::close(fd);
  return result;
}
