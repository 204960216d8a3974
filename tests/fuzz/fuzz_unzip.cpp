// Unpacking damaged archives: the input patches bytes of a valid archive (names, headers, data,
// directory), which is then unpacked flat into out/t/. Whatever the damage, nothing may appear
// beside out/t/ and nothing may crash.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "folder_archive.h"
#include "store_paths.h"

namespace {

// Filled once by Setup and not changed afterwards; each run patches its own copy, so an input
// gives the same archive whatever ran before.
std::vector<uint8_t> g_seed;
std::string g_top;

// Uses the error_code form so that a failed removal does not throw during exit.
void RemoveTop() {
  std::error_code ec;
  std::filesystem::remove_all(g_top, ec);
}

void WriteFile(const char *path, const std::string &bytes) {
  FILE *f = std::fopen(path, "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

bool Setup() {
  char tmpl[] = "/tmp/kelv_fuzz_unzip_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
    return false;
  }
  g_top = tmpl;
  std::atexit(RemoveTop);
  mkdir("src", 0777);
  mkdir("src/sub", 0777);
  mkdir("out", 0777);
  mkdir("out/t", 0777);
  WriteFile("src/a.txt", "hello hello hello\r\n");
  WriteFile("src/sub/b", std::string(300, 'b'));
  // The two files packed are a.txt and sub/b; any other result means there is no usable seed.
  if (ZipFolder("./src/", "./seed.zip", nullptr) != 2) {
    return false;
  }
  FILE *f = std::fopen("seed.zip", "rb");
  if (f == nullptr) {
    return false;
  }
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    g_seed.insert(g_seed.end(), buf, buf + n);
  }
  std::fclose(f);
  return !g_seed.empty();
}

// Counts what lies directly in out/ apart from t. A folder that can't be opened gives -1, which
// the caller's test against 0 also treats as a failure.
int EntriesBeside() {
  int count = 0;
  DIR *d = opendir("out");
  if (d == nullptr) {
    return -1;
  }
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && std::strcmp(e->d_name, "t") != 0) {
      count++;
    }
  }
  closedir(d);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = Setup();
  if (!ready) {
    std::abort();
  }
  std::vector<uint8_t> archive = g_seed;
  // Each three bytes are one patch: offset low byte, offset high byte, new value. One or two bytes
  // left over are ignored, and a later patch may overwrite an earlier one.
  for (size_t i = 0; i + 2 < size; i += 3) {
    // Setup refuses an empty seed, so the modulo never divides by zero. With a 400-byte archive,
    // F4 01 is 500 and lands at 100.
    const size_t at = (static_cast<size_t>(data[i]) | static_cast<size_t>(data[i + 1]) << 8) % archive.size();
    archive[at] = data[i + 2];
  }
  WriteFile("in.zip", std::string(archive.begin(), archive.end()));
  (void)UnzipFile("./in.zip", "./out/t/", nullptr);
  if (EntriesBeside() != 0) {
    std::abort();
  }
  (void)deldeeppath("./out/t/");
  return 0;
}
