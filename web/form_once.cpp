// The one-time values of forms that send or create (form_once.h). The record of a value is its
// file: empty while the first submission runs, then "<result>\n<answer line>" written under a
// temporary name and renamed, so a waiting submission never reads half of it.
#include "form_once.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "durable_files.h"
#include "random_source.h"
#include "tree_walk.h"
#include "wrappers.h"

namespace {

constexpr const char *kFolder = "./session/once";
constexpr size_t kChars = 32;
constexpr time_t kForgetAfter = 24 * 3600;
constexpr time_t kForgetEvery = 300;
// A claim left empty this long belongs to a request that died: the value is free again.
constexpr time_t kAbandonedAfter = 600;
constexpr int kWaitRounds = 1800;  // of 100 ms: three minutes, longer than any send
constexpr useconds_t kWaitStep = 100000;

bool Drawn(const char *value) {
  if (value == nullptr) {
    return false;
  }
  size_t n = 0;
  for (; value[n] != '\0'; ++n) {
    if (n >= kChars || !std::isxdigit(static_cast<unsigned char>(value[n])) ||
        std::isupper(static_cast<unsigned char>(value[n]))) {
      return false;
    }
  }
  return n == kChars;
}

// Values older than a day are forgotten, looked for at most every few minutes per process rather
// than at every claim.
void ForgetOld() {
  static std::atomic<time_t> last{0};
  const time_t now = std::time(nullptr);
  if (now - last.load() < kForgetEvery) {
    return;
  }
  last.store(now);
  PruneTree(std::string(kFolder) + "/", SubFolders::kSkip,
            [now](const std::string &, const char *, const struct stat &st) {
              return now - st.st_mtime > kForgetAfter ? 1 : 0;
            });
}

// The file's record: 1 with the result read, 0 while it is still empty, -1 when it is gone.
int ReadRecord(const std::string &path, long *result, std::string *saved) {
  std::string text;
  if (!ReadWholeFile(path.c_str(), &text)) {
    return -1;
  }
  const size_t nl = text.find('\n');
  if (nl == std::string::npos) {
    return 0;
  }
  *result = std::strtol(text.c_str(), nullptr, 10);
  *saved = text.substr(nl + 1);
  return 1;
}

bool Abandoned(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size == 0 && std::time(nullptr) - st.st_mtime > kAbandonedAfter;
}

}  // namespace

std::string NewFormOnce() { return RandomHex(kChars); }

FormOnce::FormOnce(const char *value) {
  if (Drawn(value)) {
    path_ = std::string(kFolder) + "/" + value;
  }
}

bool FormOnce::Repeated(long *result, std::string *saved) {
  if (path_.empty()) {
    return false;
  }
  MakeFolderIfMissing("./session", 0755);
  MakeFolderIfMissing(kFolder, 0755);
  for (int round = 0; round < kWaitRounds; ++round) {
    if (Abandoned(path_)) {
      (void)RemoveIfPresent(path_.c_str());
    }
    if (FILE *f = CreateExclusive(path_.c_str(), "wb")) {
      (void)safefclose(f);
      claimed_ = true;
      ForgetOld();
      return false;
    }
    if (ReadRecord(path_, result, saved) == 1) {
      return true;
    }
    usleep(kWaitStep);
  }
  // The first submission is still at work: this one must not act, and cannot say how it ended.
  *result = 0;
  saved->clear();
  return true;
}

void FormOnce::Keep(long result, const std::string &saved) {
  if (!claimed_) {
    return;
  }
  if (result == 0) {
    (void)RemoveIfPresent(path_.c_str());
    return;
  }
  const std::string record = std::to_string(result) + "\n" + saved;
  if (!WriteDurableFile(path_.c_str(), record.data(), record.size(), 0)) {
    (void)RemoveIfPresent(path_.c_str());
  }
}
