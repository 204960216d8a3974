// Turns of the tries at a published file's access code (code_tries.h).
#include "code_tries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "login_delay.h"

namespace {

constexpr int64_t kLaneMs = static_cast<int64_t>(CODE_LANE_SECONDS) * 1000;
constexpr size_t kAddressMax = 45;

struct AddressLine {
  std::string ip;
  long long failures = 0;
  long long last = 0;      // seconds of the last failure
  long long inFlight = 0;  // milliseconds: a try of the address is being compared until then
};

struct Table {
  long long laneNext = 0;  // milliseconds: the lane's next free turn
  // Seconds: until then lines with failures let go for room would still be remembered.
  long long evictedUntil = 0;
  std::vector<AddressLine> lines;
};

// ./session/code_<16 hex digits>.lock: the key is any text, so the name is its hash (FNV-1a).
std::string TablePath(const char *key) {
  uint64_t h = 1469598103934665603ULL;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != '\0'; ++p) {
    h = (h ^ *p) * 1099511628211ULL;
  }
  char name[64];
  std::snprintf(name, sizeof name, "./session/code_%016llx.lock", static_cast<unsigned long long>(h));
  return name;
}

// The address as a line's first word: address text as the server writes it, else one shared "-".
std::string AddressWord(const char *ip) {
  std::string out = ip != nullptr ? ip : "";
  if (out.empty() || out.size() > kAddressMax) {
    return "-";
  }
  for (const char ch : out) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') || ch == '.' ||
          ch == ':')) {
      return "-";
    }
  }
  return out;
}

Table ReadTable(int fd) {
  std::string text;
  char buf[8192];
  off_t at = 0;
  ssize_t got;
  while ((got = pread(fd, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<size_t>(got));
    at += got;
  }
  Table t;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      first = false;
      (void)std::sscanf(line.c_str(), "%lld %lld", &t.laneNext, &t.evictedUntil);
      continue;
    }
    char ip[64] = {};
    AddressLine a;
    if (std::sscanf(line.c_str(), "%63s %lld %lld %lld", ip, &a.failures, &a.last, &a.inFlight) == 4 &&
        a.failures >= 0 && t.lines.size() < static_cast<size_t>(CODE_TABLE_ADDRESSES)) {
      a.ip = ip;
      t.lines.push_back(a);
    }
  }
  return t;
}

void WriteTable(int fd, const Table &t) {
  std::string text = std::to_string(t.laneNext) + " " + std::to_string(t.evictedUntil) + "\n";
  for (const AddressLine &a : t.lines) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %lld %lld %lld\n", a.ip.c_str(), a.failures, a.last, a.inFlight);
    text += line;
  }
  if (ftruncate(fd, 0) == 0) {
    (void)pwrite(fd, text.data(), text.size(), 0);
  }
}

// Lines with nothing left to say: no try in flight, and no failure or only forgotten ones.
void Forget(Table *t, int64_t nowMs) {
  std::vector<AddressLine> kept;
  for (const AddressLine &a : t->lines) {
    const bool flying = a.inFlight > nowMs;
    const bool remembered = a.failures > 0 && nowMs / 1000 - a.last < CODE_FORGET_SECONDS;
    if (flying || remembered) {
      kept.push_back(a);
    }
  }
  t->lines.swap(kept);
}

AddressLine *FindLine(Table *t, const std::string &ip) {
  for (AddressLine &a : t->lines) {
    if (a.ip == ip) {
      return &a;
    }
  }
  return nullptr;
}

// The address's line, made when it has none (the longest quiet line goes when the table is full).
// Once lines with failures went for room, a new line takes the address's failures in a row from
// the slow-down's count (up to the free tries): else addresses beyond the table's room, let go in
// turn, would come back with their free tries anew. An address without failures starts clean.
AddressLine &LineOf(Table *t, const std::string &ip, int64_t nowMs) {
  if (AddressLine *a = FindLine(t, ip)) {
    return *a;
  }
  const long long now = nowMs / 1000;
  if (t->lines.size() >= static_cast<size_t>(CODE_TABLE_ADDRESSES)) {
    size_t quietest = 0;
    for (size_t i = 1; i < t->lines.size(); ++i) {
      const AddressLine &a = t->lines[i];
      const AddressLine &q = t->lines[quietest];
      if (std::max(a.last * 1000, a.inFlight) < std::max(q.last * 1000, q.inFlight)) {
        quietest = i;
      }
    }
    const AddressLine &q = t->lines[quietest];
    if (q.failures > 0) {
      t->evictedUntil = std::max(t->evictedUntil, q.last + CODE_FORGET_SECONDS);
    }
    t->lines.erase(t->lines.begin() + static_cast<std::ptrdiff_t>(quietest));
  }
  AddressLine fresh{ip, 0, 0, 0};
  if (now < t->evictedUntil) {
    fresh.failures = std::min(LoginFailuresInRow(ip.c_str(), now), CODE_FREE_TRIES);
    fresh.last = fresh.failures > 0 ? now : 0;
  }
  t->lines.push_back(fresh);
  return t->lines.back();
}

// Runs change on the key's table under its lock; false when the table cannot be kept.
template <typename Change>
bool WithTable(const char *key, bool create, Change change) {
  if (key == nullptr) {
    return false;
  }
  const int fd = open(TablePath(key).c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    return false;
  }
  (void)flock(fd, LOCK_EX);
  Table t = ReadTable(fd);
  if (change(&t)) {
    WriteTable(fd, t);
  }
  close(fd);
  return true;
}

}  // namespace

CodeTurn TakeCodeTry(const char *key, const char *ip, int64_t nowMs) {
  CodeTurn turn;
  (void)WithTable(key, true, [&](Table *t) {
    Forget(t, nowMs);
    AddressLine &a = LineOf(t, AddressWord(ip), nowMs);
    // A refusal changes nothing worth writing: under a flood of them the lock is held only to read,
    // so that the code holder's own try is not kept waiting behind their writes.
    if (a.inFlight > nowMs) {
      turn.refuseMs = 1000;  // one try of an address at a time
      return false;
    }
    if (a.failures >= CODE_FREE_TRIES) {
      const int64_t ahead = t->laneNext - nowMs;
      if (ahead > kLaneMs) {
        turn.refuseMs = static_cast<int32_t>(ahead - kLaneMs);
        return false;
      }
      turn.waitMs = ahead > 0 ? static_cast<int32_t>(ahead) : 0;
      t->laneNext = nowMs + turn.waitMs + kLaneMs;
    }
    a.inFlight = nowMs + turn.waitMs + CODE_IN_FLIGHT_MS;
    return true;
  });
  return turn;
}

void EndCodeTry(const char *key, const char *ip, CodeTryEnd how, int64_t nowMs) {
  (void)WithTable(key, false, [&](Table *t) {
    // Only a failure makes a line (its own let go meanwhile): the end of another try must not
    // push a stranger's line out.
    AddressLine *a = FindLine(t, AddressWord(ip));
    if (a == nullptr && how != CodeTryEnd::Wrong) {
      return false;
    }
    if (a == nullptr) {
      a = &LineOf(t, AddressWord(ip), nowMs);
    }
    a->inFlight = 0;
    if (how == CodeTryEnd::Wrong) {
      ++a->failures;
      a->last = nowMs / 1000;
    } else if (how == CodeTryEnd::Right) {
      a->failures = 0;  // the code's holder: its typing errors are forgotten
    }
    Forget(t, nowMs);
    return true;
  });
}
