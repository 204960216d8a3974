// The pure rules of the composed-mail writer (see compose_mail.h): one-line texts, whole-character
// cuts, the names and paths taken from a request, link URLs and records, and the transmission
// form of an unencoded HTML part. Nothing here logs or touches a file.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "compose_mail.h"
#include "control_client.h"
#include "text_utils.h"

ComposeIndexOps compose_env = {realcreateidx, realremoveidx};

std::string ComposeOneLine(const char *text) {
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p != '\r' && *p != '\n') {
      out.push_back(*p);
    }
  }
  return out;
}

namespace {

// Bytes of the character that begins with byte c: UTF-8 lead bytes by their form, any other byte
// of 0x80 and above (an EUC-KR lead byte) two, everything else one.
size_t CharBytes(unsigned char c) {
  if (c < 0x80) {
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    return 2;
  }
  if ((c & 0xF0) == 0xE0) {
    return 3;
  }
  if ((c & 0xF8) == 0xF0) {
    return 4;
  }
  return 2;
}

}  // namespace

std::string ComposeCutWhole(const std::string &text, size_t max) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = CharBytes(static_cast<unsigned char>(text[at]));
    if (at + n > max) {
      break;
    }
    at += n;
  }
  return text.substr(0, at < text.size() ? at : text.size());
}

std::string ComposeNameTrimmed(const std::string &text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) {
    ++b;
  }
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) {
    --e;
  }
  std::string out = text.substr(b, e - b);
  for (char &c : out) {
    c = c == '\t' ? ' ' : c;
  }
  return out;
}

int IsMailTemplateName(const char *name) {
  static const char kHead[] = "./mailskin/template_";
  static const char kTail[] = ".html";
  if (name == nullptr || std::strncmp(name, kHead, sizeof kHead - 1) != 0) {
    return 0;
  }
  const char *p = name + sizeof kHead - 1;
  const size_t digits = std::strspn(p, "0123456789");
  return digits > 0 && digits <= 9 && std::strcmp(p + digits, kTail) == 0 ? 1 : 0;
}

int IsSafeGroupTreePath(const char *path) {
  if (path == nullptr || *path == '\0' || *path == '/' || std::strchr(path, '\\') != nullptr) {
    return 0;
  }
  return std::strstr(path, "..") == nullptr ? 1 : 0;
}

std::string ComposeUrlValue(const char *text) {
  std::string out;
  AppendPercentEncoded(&out, text, "@");
  return out;
}

std::string ComposeGroupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, ",");
  }
  return n < 0 ? "-" + digits : digits;
}

std::string LinkRecordLine(const char *address, int64_t validity, int64_t left) {
  char tail[64];
  std::snprintf(tail, sizeof tail, " %03lld %03lld\r\n", static_cast<long long>(validity),
                static_cast<long long>(left));
  return ComposeOneLine(address) + tail;
}

std::string LinkTimeStamp(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm lt {};
  char out[32] = "";
  if (localtime_r(&tt, &lt) != nullptr) {
    std::snprintf(out, sizeof out, "%04d%02d%02d_%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
  }
  return out;
}

