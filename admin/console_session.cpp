// Console session files (see console_session.h): one small text file per session below
// ./session/, written 0600 through a temporary file so a reader never sees half of one.
#include "console_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The id becomes part of a file name, so it must be 32 hex digits before it gets here:
// ConsoleSessionCheck and ConsoleSessionRemove test it, ConsoleSessionCreate draws it.
std::string SessionPath(const std::string &id) { return "./session/console_" + id + ".ses"; }

// 16 random bytes become 32 lower-case digits, the form ConsoleIdWellFormed accepts; byte 0xa7
// gives a7.
bool RandomHex(std::string *out) {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  out->clear();
  for (unsigned char b : bytes) {
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
  }
  return true;
}

bool SaveSession(const ConsoleSession &s) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%s %s %lld %s\n", s.id.c_str(), s.peer.c_str(),
                              static_cast<long long>(s.lastuse), s.token.c_str());
  // snprintf returns the length it wanted, so a line that did not fit is refused here instead of
  // being stored cut off.
  if (n <= 0 || n >= static_cast<int>(sizeof line)) {
    return false;
  }
  // A temporary name of this process's own: two requests of one session refresh it at once, and a
  // shared name let one truncate the file the other was about to rename into place.
  const std::string path = SessionPath(s.id);
  const std::string temp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
  unlink(temp.c_str());  // left by an ended process that had our pid
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, line, static_cast<size_t>(n)) == n;
  // close can report a late write error, so it comes before rename. If a step fails, the earlier
  // session file stays and the temporary one is removed.
  if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool LoadSession(const std::string &id, ConsoleSession *s) {
  FILE *f = std::fopen(SessionPath(id).c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  char sid[40] = {}, peer[72] = {}, token[40] = {};
  long long lastuse = 0;
  // Each width is one below its buffer, leaving room for the terminator. Fields end at white
  // space, which is why ConsoleSessionCreate refuses a peer containing a space.
  const int got = std::fscanf(f, "%39s %71s %lld %39s", sid, peer, &lastuse, token);
  std::fclose(f);
  if (got != 4 || id != sid || !ConsoleIdWellFormed(token)) {
    return false;
  }
  *s = ConsoleSession{sid, peer, lastuse, token};
  return true;
}

// Sessions nobody came back to: their files go when the next session is issued.
void SweepIdleSessions(int64_t now) {
  DIR *d = opendir("./session");
  if (d == nullptr) {
    return;
  }
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    // 8 + 32 + 4 is console_, the id and .ses; temporary files have longer names and are passed
    // over.
    if (name.size() != 8 + 32 + 4 || name.compare(0, 8, "console_") != 0 ||
        name.compare(name.size() - 4, 4, ".ses") != 0) {
      continue;
    }
    const std::string path = "./session/" + name;
    struct stat st {};
    // A saved refresh replaces the file, so its modification time follows the last use and the
    // file need not be opened.
    if (stat(path.c_str(), &st) == 0 && now - static_cast<int64_t>(st.st_mtime) > CONSOLE_IDLE_SECONDS) {
      unlink(path.c_str());
    }
  }
  closedir(d);
}

}  // namespace

// Runs to the end of the longer string and gathers differences in diff, so the time taken does not
// show where the first mismatch lies.
bool ConsoleSecretEqual(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) {
    return false;
  }
  const size_t la = std::strlen(a), lb = std::strlen(b);
  const size_t n = la > lb ? la : lb;
  unsigned diff = static_cast<unsigned>(la ^ lb);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(ca ^ cb);
  }
  return diff == 0;
}

bool ConsoleIdWellFormed(const char *id) {
  if (id == nullptr || std::strlen(id) != 32) {
    return false;
  }
  for (const char *p = id; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool ConsoleSessionCreate(const char *peer, int64_t now, ConsoleSession *out) {
  if (peer == nullptr || peer[0] == '\0' || std::strlen(peer) > 63 || std::strchr(peer, ' ') != nullptr) {
    return false;
  }
  // Takes the system clock, not now, because the sweep compares it with file times.
  SweepIdleSessions(static_cast<int64_t>(time(nullptr)));
  ConsoleSession s{"", peer, now, ""};
  if (!RandomHex(&s.id) || !RandomHex(&s.token) || !SaveSession(s)) {
    return false;
  }
  *out = s;
  return true;
}

bool ConsoleSessionCheck(const char *id, const char *peer, int64_t now, ConsoleSession *out) {
  if (!ConsoleIdWellFormed(id) || peer == nullptr) {
    return false;
  }
  ConsoleSession s;
  if (!LoadSession(id, &s)) {
    return false;
  }
  // With lastuse 1000, a now of 940 still passes and 939 ends the session: a clock set back by up
  // to 60 seconds is tolerated.
  if (now - s.lastuse > CONSOLE_IDLE_SECONDS || now < s.lastuse - 60) {
    ConsoleSessionRemove(id);
    return false;
  }
  // A wrong peer is refused but the file stays, so a request from another address does not end the
  // owner's session.
  if (!ConsoleSecretEqual(s.peer.c_str(), peer)) {
    return false;
  }
  // A failed save does not refuse this request; the file then keeps its older lastuse, and idle
  // time counts from there.
  s.lastuse = now;
  (void)SaveSession(s);
  *out = s;
  return true;
}

void ConsoleSessionRemove(const char *id) {
  if (ConsoleIdWellFormed(id)) {
    unlink(SessionPath(id).c_str());
  }
}

int ConsoleSessionValidNow(const char *id, const char *peer) {
  ConsoleSession s;
  return ConsoleSessionCheck(id, peer, static_cast<int64_t>(std::time(nullptr)), &s) ? 1 : 0;
}
