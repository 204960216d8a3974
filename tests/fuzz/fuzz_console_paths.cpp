// Fuzz target of the console file manager's confinement: random path, fn and name values over a
// fixture tree that holds links out of it. Whatever WorkPath accepts lies inside the tree and has no
// link on it; whatever NameInFolder accepts is one name of the shown folder.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "path_jail.h"
#include "webfolder_verbs.h"

namespace {

char dir[] = "/tmp/kelv_fuzz_fm_XXXXXX";
std::string real_root;

bool Setup() {
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
    return false;
  }
  (void)mkdir("inside", 0700);
  (void)mkdir("inside/a", 0700);
  (void)mkdir("inside/a/b", 0700);
  (void)mkdir("outside", 0700);
  if (chdir("inside") != 0 || symlink("../outside", "a/out") != 0 || symlink("/etc/passwd", "a/b/pw") != 0 ||
      symlink(".", "a/self") != 0) {
    return false;
  }
  char buf[PATH_MAX];
  real_root = realpath(".", buf) != nullptr ? buf : "";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return !real_root.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = Setup();
  if (!ready) {
    return 0;
  }
  const std::string bytes(reinterpret_cast<const char *>(data), size > 2048 ? 2048 : size);
  const size_t cut = bytes.find('\0');
  const std::string first = bytes.substr(0, cut);
  const std::string second = cut == std::string::npos ? "" : bytes.substr(cut + 1);
  FolderWork w;
  w.count = 1;
  w.roots[0] = "./";
  w.nolinks = 1;
  std::string clean;
  for (int folder = 0; folder < 2; ++folder) {
    if (!WorkPath(w, first.c_str(), folder, &clean, nullptr)) {
      continue;
    }
    if (clean.compare(0, 2, "./") != 0 || !NoLinkOnPath(clean, 2)) {
      std::abort();
    }
    char buf[PATH_MAX];
    if (realpath(clean.c_str(), buf) != nullptr && std::string(buf).compare(0, real_root.size(), real_root) != 0) {
      std::abort();
    }
  }
  w.folder = "./a/";
  const std::string name = NameInFolder(w, second.c_str());
  if (!name.empty() && (!IsStepName(name.c_str()) || name.find('/') != std::string::npos)) {
    std::abort();
  }
  const std::string made = NewEntryName(second.c_str());
  if (!made.empty() && !IsStepName(made.c_str())) {
    std::abort();
  }
  return 0;
}
