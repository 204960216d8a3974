// The static file server: skin images, style sheets, scripts and sounds, users' photos and the
// skin preview, answered from the file tree under the OPENDIR prefixes. Refusals (bad first
// character, length, a '/' or '\' followed by '.', no prefix, no such regular file) are the 404
// answer and are not logged. The path arrives decoded once, so an encoded ".." is refused here too.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "config.h"
#include "httpserver.h"
#include "sockets.h"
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

// Sends every byte, again after an interrupted or partial send; 0 when the connection failed.
int SendAll(int32_t sock, const char *data, size_t len) {
  while (len > 0) {
    const int32_t sent = TCPSOCK_Write(sock, data, static_cast<int32_t>(len));
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return 0;
    }
    data += sent;
    len -= static_cast<size_t>(sent);
  }
  return 1;
}

void Put(CGI *cgi, const char *text) { cgi->sock_putstr(text, static_cast<int32_t>(std::strlen(text))); }

}  // namespace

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
  FILE *f = name.size() < kFileNameSize ? OpenLowerCased(name.c_str(), "rb") : nullptr;
  struct stat st;
  if (f != nullptr && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
    safefclose(f);
    f = nullptr;
  }
  if (f == nullptr) {
    keepalive = 0;
    printError();
    return;
  }
  struct tm gmt;
  char modified[32];
  GetGMT(gmtime_r(&st.st_mtime, &gmt), modified);
  if (if_modified != nullptr && strcasecmp(if_modified, modified) == 0) {
    Put(this, "HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"
              "X-Content-Type-Options: nosniff\r\n\r\n");
    safefclose(f);
    return;
  }
  const bool head = strcasecmp(method != nullptr ? method : "", "HEAD") == 0;
  if ((httpver != nullptr && httpver[0] != '\0') || head) {
    printHTTPhead(keepalive ? 11 : 10, 200);
    char line[160];
    std::snprintf(line, sizeof line, "Content-Length: %lld\r\nLast-Modified: %s\r\nContent-type: %s\r\n\r\n",
                  static_cast<long long>(st.st_size), modified, MimeType(ext));
    Put(this, line);
  }
  if (!head) {
    // Small files go through the output buffer; larger pieces are sent directly once the buffer
    // holding the head has been sent, with the same bytes on the wire.
    char piece[16384];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
      if (n < sizeof swp_buff) {
        sock_putstr(piece, static_cast<int32_t>(n));
        continue;
      }
      sock_writeflush();
      if (!SendAll(sock, piece, n)) {
        break;  // the peer went away: the rest of the file has no reader
      }
    }
  }
  safefclose(f);
}
