// The small HTTP answers of the web engine: the date format of response heads, the status line
// with the common headers, and the 404 answer. Everything goes into the session's output buffer;
// the caller flushes it. Every response head carries "X-Content-Type-Options: nosniff".
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "httpserver.h"
#include "process.h"

namespace {

void Put(CGI *cgi, const char *text) { cgi->sock_putstr(text, static_cast<int32_t>(std::strlen(text))); }

}  // namespace

void CGI::GetGMT(const struct tm *gmt, char *os) {
  char a[32];
  if (gmt == nullptr || asctime_r(gmt, a) == nullptr || std::strlen(a) < 24) {
    os[0] = '\0';
    return;
  }
  // "Www Mmm dd hh:mm:ss yyyy\n" rearranged; the day keeps asctime's leading blank.
  std::snprintf(os, 30, "%.3s, %.2s %.3s %.4s %.8s GMT", a, a + 8, a + 4, a + 20, a + 11);
}

void CGI::printHTTPhead(int32_t HTTPV, int32_t reqcode) {
  if (reqcode == 200) {
    Put(this, "HTTP/1.0 200 OK\r\n");
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "HTTP/1.0 %d FileNotFound\r\n", static_cast<int>(reqcode));
    Put(this, line);
  }
  Put(this, "Server: ");
  Put(this, SERVERNAME);
  Put(this, "\r\n");
  Put(this, HTTPV == 10 ? "Connection: close\r\n" : "Keep-Alive: timeout=5\r\nConnection: Keep-Alive\r\n");
  // The Date text changes once a second: formatted again only then.
  static time_t dated = -1;
  static char date[32];
  const time_t now = time(nullptr);
  if (now != dated) {
    struct tm gmt;
    GetGMT(gmtime_r(&now, &gmt), date);
    dated = now;
  }
  Put(this, "Date: ");
  Put(this, date);
  Put(this, "\r\nX-Content-Type-Options: nosniff\r\n");
}

void CGI::printError() {
  printHTTPhead(10, 404);
  Put(this, "Content-type: text/html\r\n\r\n<body><h1>HTTP/1.0 404 FileNotFound</h1></body>\r\n");
}

std::string DispositionFileName(const char *name) {
  std::string out;
  for (const char *p = name; p != nullptr && *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f && c != '"' && c != ';') {
      out += *p;
    }
  }
  return out;
}

std::string DispositionHeader(const char *name, bool attachment) {
  // Control bytes out first; '"' and ';' leave only the quoted fallback (a reference ends in ';').
  std::string clean;
  for (const char *p = name; p != nullptr && *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) {
      clean += *p;
    }
  }
  const std::string utf8 = StoredTextToUtf8(clean);
  std::string fallback;
  std::string encoded;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) {
        fallback += '_';  // one per character
      }
    } else if (c != '\\' && c != '"' && c != ';') {
      fallback += c == '%' ? '_' : static_cast<char>(c);  // some browsers would decode a '%' there
    }
    // RFC 5987 attr-chars as they are, everything else %XX.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        std::strchr("!#$&+-.^_`|~", c) != nullptr) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (fallback.empty()) {
    fallback = "download";
  }
  return std::string("Content-Disposition: ") + (attachment ? "attachment; " : "") + "filename=\"" + fallback +
         "\"; filename*=UTF-8''" + encoded + "\r\n";
}
