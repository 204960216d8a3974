// The static file server: skin images, style sheets, scripts and sounds, users' photos and the
// skin preview, answered from the file tree under the OPENDIR prefixes. Refusals (bad first
// character, length, a '/' or '\' followed by '.', no prefix, no such regular file) are the 404
// answer and are not logged. The path arrives decoded once, so an encoded ".." is refused here too.
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "httpserver.h"
#include "path_check.h"
#include "sockets.h"
#include "web_worker_loop.h"
#include "wrappers.h"

namespace {

constexpr size_t kPathMax = 253;
constexpr size_t kFileNameSize = 256;

struct MimeRow {
  const char *ext;
  const char *type;
};
// Style sheets, scripts and modern images carry their types: every answer says nosniff.
const MimeRow kMimeTypes[] = {
    {"htm", "text/html"},       {"html", "text/html"},       {"txt", "text/plain"},
    {"text", "text/plain"},     {"au", "audio/basic"},       {"snd", "audio/basic"},
    {"wav", "audio/x-wav"},     {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},      {"tiff", "image/tiff"},      {"bmp", "image/x-xbitmap"},
    {"gif", "image/gif"},       {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"},
    {"css", "text/css"},        {"js", "text/javascript"},   {"png", "image/png"},
    {"ico", "image/x-icon"},    {"mp3", "audio/mpeg"},       {"svg", "image/svg+xml"},
};

const char *MimeType(const char *ext) {
  for (const auto &row : kMimeTypes) {
    if (ext != nullptr && strcasecmp(row.ext, ext) == 0) {
      return row.type;
    }
  }
  return "application/octet-stream";
}

// 1 when no '/' or '\' is directly followed by '.': no parent steps, hidden names or "/.".
int HasNoDotStep(const char *fn) {
  for (const char *p = fn; *p != '\0'; ++p) {
    if ((*p == '/' || *p == '\\') && p[1] == '.') {
      return 0;
    }
  }
  return 1;
}

// 1 when a segment of OPENDIR begins the path (letter case ignored).
int UnderOpenDir(const char *fn) {
  const char *seg = OPENDIR;
  while (seg != nullptr && *seg != '\0') {
    const char *end = std::strchr(seg, ';');
    const size_t len = end != nullptr ? static_cast<size_t>(end - seg) : std::strlen(seg);
    if (len > 0 && strncasecmp(fn, seg, len) == 0) {
      return 1;
    }
    seg = end != nullptr ? end + 1 : nullptr;
  }
  return 0;
}

void Put(CGI *cgi, const char *text) { cgi->sock_putstr(text, static_cast<int32_t>(std::strlen(text))); }

// Sends both pieces whole, again after an interrupted or partial write; 0 when the connection
// failed.
int SendTwo(int32_t sock, const char *a, size_t alen, const char *b, size_t blen, int flags = 0) {
  while (alen + blen > 0) {
    struct iovec v[2] = {{const_cast<char *>(a), alen}, {const_cast<char *>(b), blen}};
    struct msghdr m {};
    m.msg_iov = alen > 0 ? v : v + 1;
    m.msg_iovlen = alen > 0 ? 2 : 1;
    const ssize_t sent = sendmsg(sock, &m, flags | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return 0;
    }
    size_t n = static_cast<size_t>(sent);
    const size_t fromA = n < alen ? n : alen;
    a += fromA;
    alen -= fromA;
    n -= fromA;
    b += n;
    blen -= n;
  }
  return 1;
}

// Files up to this size leave in one write together with the answer's head.
constexpr off_t kWholeFileMax = 16 * 1024;
// A larger answer may keep a slow peer's worker for long: the worker's other kept connections do
// not wait for it.
constexpr off_t kLongAnswer = 256 * 1024;

// Sends the answer's head waiting in the output buffer and then the file's bytes: a small file is
// read in one piece and leaves with the head, a larger one goes from the file to the socket in
// the kernel. 0 when not all of it left (a file that became shorter, a peer gone or not reading):
// the connection must end, so that the peer sees the answer cut.
int SendFileBody(CGI *cgi, int fd, off_t size) {
  if (cgi->musthead) {
    cgi->sock_writeflush();
  }
  const size_t used = sizeof cgi->swp_buff - static_cast<size_t>(cgi->swp_bl);
  if (size <= kWholeFileMax) {
    static std::vector<char> body;
    body.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < body.size()) {
      const ssize_t n = pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      got += static_cast<size_t>(n);
    }
    const int sent = SendTwo(cgi->sock, cgi->swp_buff, used, body.data(), got);
    cgi->swp_sp = cgi->swp_buff;
    cgi->swp_bl = sizeof cgi->swp_buff;
    return sent && got == body.size() ? 1 : 0;
  }
  // The head goes out with the file's first bytes.
  const int sent = SendTwo(cgi->sock, cgi->swp_buff, used, nullptr, 0, MSG_MORE);
  cgi->swp_sp = cgi->swp_buff;
  cgi->swp_bl = sizeof cgi->swp_buff;
  off_t at = 0;
  while (sent && at < size) {
    const ssize_t n = sendfile(cgi->sock, fd, &at, static_cast<size_t>(size - at));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // the peer went away, or the file ended early: the rest has no reader
    }
  }
  return sent && at == size ? 1 : 0;
}

// The files a connection was answered from stay open until it ends: a later request of the same
// name is served from the kept descriptor while the name still leads to that very file (device
// and inode, by a stat of the name). Bytes, size and time are read fresh on every request; only
// the open, fstat and close are saved, and the head's last lines while size and time are unchanged.
struct KeptFile {
  std::string name;
  FILE *f = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  time_t mtime = 0;
  off_t size = -1;
  char modified[32] = {};
  // The name decides the extension (letter case aside), so the type is the same for every request.
  const char *type = nullptr;
  char tail[160] = {};  // Content-Length, Last-Modified and Content-type lines, and the empty line
};
constexpr size_t kKeptFilesMax = 8;
std::vector<KeptFile> kept_files;

// The kept entry of a regular file by that name, with st filled in; null when none: then the file
// is opened as on a connection's first request.
KeptFile *FindKeptFile(const std::string &name, struct stat *st) {
  for (KeptFile &k : kept_files) {
    if (k.name == name) {
      if (stat(name.c_str(), st) == 0 && S_ISREG(st->st_mode) && st->st_dev == k.dev && st->st_ino == k.ino) {
        return &k;
      }
      safefclose(k.f);
      if (&k != &kept_files.back()) {
        k = std::move(kept_files.back());
      }
      kept_files.pop_back();
      return nullptr;
    }
  }
  return nullptr;
}

// Opens a regular file by its name and keeps it for the connection; null (nothing kept) when it is
// missing or not a regular file.
KeptFile *OpenKeptFile(const std::string &name, const char *ext, struct stat *st) {
  FILE *f = OpenLowerCased(name.c_str(), "rb");
  if (f == nullptr) {
    return nullptr;
  }
  if (fstat(fileno(f), st) != 0 || !S_ISREG(st->st_mode)) {
    safefclose(f);
    return nullptr;
  }
  if (kept_files.size() >= kKeptFilesMax) {
    safefclose(kept_files.front().f);
    kept_files.erase(kept_files.begin());
  }
  kept_files.emplace_back();
  KeptFile &k = kept_files.back();
  k.name = name;
  k.f = f;
  k.dev = st->st_dev;
  k.ino = st->st_ino;
  k.mtime = -1;  // no Last-Modified text yet
  k.type = MimeType(ext);
  return &k;
}

// A skin image with words has a twin per language pack under images/<LANGUAGE>/, served while
// LANGUAGE names that pack; "" when there is no twin to look for.
std::string LanguageTwin(const std::string &name) {
  if (!SPECLANGUAGE || LANGUAGE == nullptr || !IsSafePathName(LANGUAGE, PATHNAME_ID)) {
    return "";
  }
  const size_t at = name.rfind("/images/");
  if (at == std::string::npos || name.find('/', at + 8) != std::string::npos) {
    return "";
  }
  std::string twin = name;
  twin.insert(at + 8, std::string(LANGUAGE) + "/");
  makelo(&twin[0]);
  return twin;
}

// The time a file is said to be modified. A language twin is said to be newer than the image it
// stands in for, so the two never share a Last-Modified: a browser that cached one pack's image
// asks with that exact time and gets the other pack's file after LANGUAGE changed.
time_t ShownModifiedTime(const std::string &served, const std::string &name, const struct stat &st) {
  struct stat base;
  if (served == name || stat(name.c_str(), &base) != 0 || !S_ISREG(base.st_mode) || base.st_mtime < st.st_mtime) {
    return st.st_mtime;
  }
  return base.st_mtime + 1;
}

}  // namespace

void ForgetStaticFiles() {
  for (KeptFile &k : kept_files) {
    safefclose(k.f);
  }
  kept_files.clear();
}

void CGI::printHTML(const char *fn, const char *ext, const char *httpver, const char *method,
                    const char *if_modified) {
  if (fn == nullptr) {
    return;
  }
  if ((fn[0] != '/' && fn[0] != '\\') || std::strlen(fn) > kPathMax || !HasNoDotStep(fn) || !UnderOpenDir(fn)) {
    keepalive = 0;
    printError();
    return;
  }
  std::string name = ".";
  if (std::strstr(fn, "/images/notify.wav") != nullptr || std::strstr(fn, "/images/root") != nullptr ||
      std::strstr(fn, "/images/mid") != nullptr) {
    name += "/skin/common";
  } else if (std::strstr(fn, "/temp") == nullptr && std::strstr(fn, "/mailskin") == nullptr &&
             std::strstr(fn, "/skin/preview") == nullptr) {
    const char *skin = ClientSkin();
    if (skin[0] == '\0') {
      keepalive = 0;
      printError();
      return;
    }
    name += "/skin/";
    name += skin;
  }
  name += fn;
  // Opened lower-cased, as every file of the tree.
  makelo(&name[0]);
  struct stat st;
  KeptFile *k = nullptr;
  std::string served;
  for (const std::string &n : {LanguageTwin(name), name}) {
    if (k == nullptr && !n.empty() && n.size() < kFileNameSize) {
      k = FindKeptFile(n, &st);
      if (k == nullptr) {
        k = OpenKeptFile(n, ext, &st);
      }
      served = k != nullptr ? n : served;
    }
  }
  if (k == nullptr) {
    keepalive = 0;
    printError();
    return;
  }
  const time_t shown = ShownModifiedTime(served, name, st);
  if (k->mtime != shown || k->size != st.st_size) {
    struct tm gmt;
    GetGMT(gmtime_r(&shown, &gmt), k->modified);
    k->mtime = shown;
    k->size = st.st_size;
    std::snprintf(k->tail, sizeof k->tail, "Content-Length: %lld\r\nLast-Modified: %s\r\nContent-type: %s\r\n\r\n",
                  static_cast<long long>(st.st_size), k->modified, k->type);
  }
  const char *modified = k->modified;
  if (if_modified != nullptr && strcasecmp(if_modified, modified) == 0) {
    Put(this, "HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"
              "X-Content-Type-Options: nosniff\r\n\r\n");
    return;
  }
  const bool head = strcasecmp(method != nullptr ? method : "", "HEAD") == 0;
  if ((httpver != nullptr && httpver[0] != '\0') || head) {
    printHTTPhead(keepalive ? 11 : 10, 200);
    Put(this, k->tail);
  }
  if (!head) {
    if (st.st_size > kLongAnswer) {
      LetGoOfOtherKeptConnections(sock);
    }
    if (!SendFileBody(this, fileno(k->f), st.st_size)) {
      keepalive = 0;
    }
  }
}
