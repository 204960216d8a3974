// The one-time values of forms that send or create (form_once.h). The record of a claim is its
// file: "<digest of the posted fields>\n" while the first submission runs, then
// "<digest>\n<result>\n<answer line>" written under a temporary name and renamed, so a waiting
// submission never reads half of it.
#include "form_once.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "durable_files.h"
#include "random_source.h"
#include "server_secret.h"
#include "tree_walk.h"
#include "wrappers.h"

namespace {

constexpr const char *kFolder = "./session/once";
constexpr size_t kRandomChars = 16;
constexpr time_t kForgetAfter = 24 * 3600;
constexpr time_t kForgetEvery = 300;
// A claim without its result this long belongs to a request that died: the value is free again.
constexpr time_t kAbandonedAfter = 600;
constexpr int kWaitRounds = 1800;  // of 100 ms: three minutes, longer than any send
constexpr useconds_t kWaitStep = 100000;

bool LowerHex(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool FormOnceDrawnFor(const std::string &value, const std::string &owner) {
  if (value.size() != kRandomChars + FORM_ONCE_TAG_DIGITS || !LowerHex(value)) {
    return false;
  }
  std::string tag;
  if (!FormOnceTag(value.substr(0, kRandomChars), owner, &tag) || tag.size() != FORM_ONCE_TAG_DIGITS) {
    return false;
  }
  unsigned char diff = 0;
  for (size_t i = 0; i < FORM_ONCE_TAG_DIGITS; ++i) {
    diff |= static_cast<unsigned char>(tag[i] ^ value[kRandomChars + i]);
  }
  return diff == 0;
}

namespace {

// Claims older than a day, and the groups left empty, are forgotten; looked for at most every few
// minutes per process rather than at every claim.
void ForgetOld() {
  static std::atomic<time_t> last{0};
  const time_t now = std::time(nullptr);
  if (now - last.load() < kForgetEvery) {
    return;
  }
  last.store(now);
  PruneTree(std::string(kFolder) + "/", SubFolders::kWalkAndRemove,
            [now](const std::string &, const char *, const struct stat &st) {
              return now - st.st_mtime > kForgetAfter ? 1 : 0;
            });
}

// Keeps a group below its cap before a claim is added: the oldest claims are given up first.
void MakeRoom(const std::string &folder, size_t cap) {
  std::vector<std::pair<time_t, std::string>> claims;
  PruneTree(folder + "/", SubFolders::kSkip, [&claims](const std::string &path, const char *, const struct stat &st) {
    claims.emplace_back(st.st_mtime, path);
    return 0;
  });
  if (claims.size() < cap) {
    return;
  }
  std::sort(claims.begin(), claims.end());
  for (size_t i = 0; i + cap <= claims.size(); ++i) {
    (void)RemoveIfPresent(claims[i].second.c_str());
  }
}

struct Record {
  int state = -1;  // 1 done, 0 still at work, -1 gone
  std::string posted;
  long result = 0;
  std::string saved;
};

Record ReadRecord(const std::string &path) {
  Record r;
  std::string text;
  if (!ReadWholeFile(path.c_str(), &text)) {
    return r;
  }
  r.state = 0;
  const size_t first = text.find('\n');
  if (first == std::string::npos) {
    return r;
  }
  r.posted = text.substr(0, first);
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) {
    return r;
  }
  r.state = 1;
  r.result = std::strtol(text.c_str() + first + 1, nullptr, 10);
  r.saved = text.substr(second + 1);
  return r;
}

bool Abandoned(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > kAbandonedAfter &&
         ReadRecord(path).state == 0;
}

}  // namespace

std::string NewFormOnce(const std::string &owner) {
  const std::string random = RandomHex(kRandomChars);
  std::string tag;
  if (random.size() != kRandomChars || !FormOnceTag(random, owner, &tag)) {
    return "";
  }
  return random + tag;
}

FormOnce::FormOnce(const std::string &value, const std::string &owner, const std::string &group, size_t cap,
                   const std::string &posted)
    : value_(value), owner_(owner), folder_(std::string(kFolder) + "/" + group), cap_(cap), posted_(posted) {}

FormOnce::Claim FormOnce::Take(long *result, std::string *saved) {
  *result = 0;
  saved->clear();
  if (!FormOnceDrawnFor(value_, owner_)) {
    return Claim::kRefused;
  }
  path_ = folder_ + "/" + value_;
  MakeFolderIfMissing("./session", 0755);
  MakeFolderIfMissing(kFolder, 0755);
  ForgetOld();
  bool room = false;
  for (int round = 0; round < kWaitRounds; ++round) {
    // Made again each round: the ageing walk of another worker may have removed it emptied.
    MakeFolderIfMissing(folder_.c_str(), 0755);
    if (!room) {
      MakeRoom(folder_, cap_);
      room = true;
    }
    if (Abandoned(path_)) {
      (void)RemoveIfPresent(path_.c_str());
    }
    if (FILE *f = CreateExclusive(path_.c_str(), "wb")) {
      const std::string line = posted_ + "\n";
      const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
      if (safefclose(f) != 0 || !written) {
        (void)RemoveIfPresent(path_.c_str());
        return Claim::kFirst;
      }
      claimed_ = true;
      return Claim::kFirst;
    }
    if (errno != EEXIST) {
      // Nothing can be kept (the disk refuses): the submission runs as an unwatched form does.
      return Claim::kFirst;
    }
    const Record r = ReadRecord(path_);
    if (r.state >= 0 && !r.posted.empty() && r.posted != posted_) {
      return Claim::kRefused;
    }
    if (r.state == 1) {
      *result = r.result;
      *saved = r.saved;
      return Claim::kRepeat;
    }
    if (r.state == 0) {
      usleep(kWaitStep);
    }
  }
  // The first submission is still at work: this one must not act, and cannot say how it ended.
  return Claim::kRepeat;
}

void FormOnce::Keep(long result, const std::string &saved) {
  if (!claimed_) {
    return;
  }
  if (result == 0) {
    (void)RemoveIfPresent(path_.c_str());
    return;
  }
  const std::string record = posted_ + "\n" + std::to_string(result) + "\n" + saved;
  if (!WriteDurableFile(path_.c_str(), record.data(), record.size(), 0)) {
    (void)RemoveIfPresent(path_.c_str());
  }
}
