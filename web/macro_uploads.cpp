// The upload progress macros. A page draws a random upload name (GetUpFn) and hands it as "upfn"
// both to its multipart request, whose decoder then names the upload's files TEMPDIR up<upfn>...,
// and to the progress page, which reloads itself while the upload runs (CheckUploadState) and shows
// its time, size, announced length, file name and end mark. A "upfn" that is not such a name is
// treated as absent.
//
// Error contract: nothing is logged; a missing file prints the fallback the macro names.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "process.h"
#include "text_utils.h"
#include "upload_gate.h"
#include "wrappers.h"

namespace {

constexpr int kProgressFiles = 10;

// The upload's base path, "" without a valid "upfn".
std::string UploadBase(CGI *c) {
  const char *upfn = c->search("upfn");
  return IsUploadName(upfn) ? std::string(TEMPDIR) + "up" + upfn : std::string();
}

std::string DataFile(const std::string &base, int n) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%02d.file", n);
  return base + suffix;
}

std::string FirstLine(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return "";
  }
  char line[256] = {};
  if (ReadLineFromFile(f, line, sizeof line) != 1) {
    line[0] = '\0';
  }
  std::fclose(f);
  return line;
}

uint64_t DataSize(const std::string &base, int64_t *atime, bool *any) {
  uint64_t total = 0;
  *any = false;
  for (int n = 0; n < kProgressFiles; ++n) {
    struct stat st {};
    if (stat(DataFile(base, n).c_str(), &st) == 0) {
      total += static_cast<uint64_t>(st.st_size);
      *atime = st.st_atime;
      *any = true;
    }
  }
  return total;
}

}  // namespace

namespace macros {

void GetUpFn(CGI *c, char *) {
  if (c->upfn[0] == '\0' && !MakeUploadName(c->upfn, sizeof c->upfn)) {
    c->upfn[0] = '\0';
  }
  c->sock_putstring(c->upfn);
}

void CheckUploadState(CGI *c, char *) {
  const std::string base = UploadBase(c);
  struct stat st {};
  if (base.empty() || (c->search("upfirst") == nullptr && stat(DataFile(base, 0).c_str(), &st) != 0)) {
    return;
  }
  const char *next = c->search("next");
  std::string url = std::string(PGNAME) + "?next=";
  AppendPercentEncoded(&url, next != nullptr ? next : "", "/");
  url += "&session=no&upfn=";
  url += c->search("upfn");
  std::string html;
  AppendHtmlEscaped(&html, url.c_str());
  c->sock_putstring(("<meta http-equiv=refresh Content='2; url=" + html + "'>\r\n").c_str());
}

void PrintUploadState(CGI *c, char *) {
  const std::string base = UploadBase(c);
  if (base.empty()) {
    return;
  }
  if (c->search("upfirst") != nullptr) {
    c->sock_printf("&nbsp; %s<br>\r\n", LPS(336));
    return;
  }
  int64_t atime = 0;
  bool any = false;
  const uint64_t total = DataSize(base, &atime, &any);
  if (!any) {
    c->sock_printf("&nbsp; %s<br>\r\n<script>\r\nthis.close();\r\n</script>\r\n", LPS(337));
    return;
  }
  const int64_t elapsed = c->gtime - atime < 0 ? 0 : c->gtime - atime;
  char num[32];
  char time[160];
  char size[160];
  std::snprintf(time, sizeof time, LPS(338), static_cast<int>(elapsed > 0x7fffffff ? 0x7fffffff : elapsed));
  std::snprintf(size, sizeof size, LPS(339),
                convnumformat(static_cast<uint32_t>(total > 0xffffffffu ? 0xffffffffu : total), num));
  c->sock_printf("&nbsp; %s<br>\r\n&nbsp; %s<br>\r\n", time, size);
}

void PrintUploadSize(CGI *c, char *) {
  const std::string base = UploadBase(c);
  int64_t atime = 0;
  bool any = false;
  const uint64_t total = base.empty() ? 0 : DataSize(base, &atime, &any);
  c->sock_putstring(std::to_string(static_cast<uint32_t>(total > 0xffffffffu ? 0xffffffffu : total)).c_str());
}

void PrintUploadCL(CGI *c, char *) {
  if (c->content_length == 0) {
    const std::string base = UploadBase(c);
    const std::string line = base.empty() ? "" : FirstLine(base + ".cl");
    c->content_length = static_cast<int32_t>(std::strtoul(line.c_str(), nullptr, 10));
  }
  c->sock_putstring(std::to_string(static_cast<uint32_t>(c->content_length)).c_str());
}

void PrintUploadFN(CGI *c, char *) {
  const std::string base = UploadBase(c);
  if (!base.empty()) {
    c->PrintEscaped(FirstLine(base + ".fn").c_str());
  }
}

void PrintUploadStep(CGI *c, char *) {
  const std::string base = UploadBase(c);
  struct stat st {};
  if (c->upload_step == 0) {
    if (base.empty() || stat((base + ".step").c_str(), &st) != 0) {
      c->sock_putstring("0");
      return;
    }
    c->upload_step = 1;
  }
  c->sock_putstring(std::to_string(c->upload_step).c_str());
}

}  // namespace macros
