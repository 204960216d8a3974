// Fuzz target of the web folder jail, the single-name rule and the clipboard and published-record
// readers: whatever the jail accepts lies below its root with no empty, "." or ".." step; every
// accepted name is one step; the readers never give a name with a line end in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "path_jail.h"
#include "text_utils.h"
#include "webfolder_store.h"

namespace {

void CheckSteps(const std::string &clean, size_t from) {
  size_t at = from;
  while (at < clean.size()) {
    size_t end = clean.find('/', at);
    if (end == std::string::npos) {
      end = clean.size();
    }
    const std::string step = clean.substr(at, end - at);
    if (step.empty() || step == "." || step == ".." || step.find('\\') != std::string::npos) {
      std::abort();
    }
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) {
    size = 4096;
  }
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string roots[] = {"./webdir/bob/", "./webdir/common[3]/"};
  const std::string text = bytes.substr(0, bytes.find('\0'));
  for (size_t fb = 0; fb < 2; ++fb) {
    std::string clean;
    size_t which = 0;
    if (JailPath(text.c_str(), roots, 2, roots[fb], &clean, &which)) {
      if (which > 1 || clean.compare(0, roots[which].size(), roots[which]) != 0 || clean.size() > JAIL_PATH_MAX) {
        std::abort();
      }
      CheckSteps(clean, roots[which].size());
    }
    if (JailFolder(text.c_str(), roots, 2, roots[fb], &clean, &which) && clean.back() != '/') {
      std::abort();
    }
  }
  if (IsStepName(bytes.data(), bytes.size())) {
    if (bytes.empty() || bytes == "." || bytes == ".." || bytes.find_first_of(std::string("/\\\0\r\n", 5)) !=
                                                            std::string::npos) {
      std::abort();
    }
  }
  Clipboard c;
  ParseClipboard(bytes, &c);
  for (const std::string &n : c.names) {
    if (n.empty() || n.find('\n') != std::string::npos || n.find('\r') != std::string::npos) {
      std::abort();
    }
  }
  // The record reader, over a record file holding the bytes.
  static bool made = false;
  static char dir[] = "/tmp/kelv_fuzz_wf_XXXXXX";
  if (!made) {
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
      return 0;
    }
    (void)mkdir("wf", 0700);
    (void)mkdir("wf/open", 0700);
    (void)mkdir("wf/open/bob", 0700);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    made = true;
  }
  FILE *f = std::fopen("wf/open/bob/rec", "wb");
  if (f == nullptr) {
    return 0;
  }
  (void)std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::string path;
  std::string code;
  // Each output is one line of the record, whole: never a piece of another line.
  if (GetOpenFileInfo("bob", "rec", &path, &code) &&
      (path.find_first_of("\r\n") != std::string::npos || code.find_first_of("\r\n") != std::string::npos)) {
    std::abort();
  }
  (void)IsOpen("bob", "rec", "./webdir/bob/");
  return 0;
}
