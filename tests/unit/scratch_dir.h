// A fresh temporary folder that a test works in: created and made the working directory on
// construction, left and removed with everything below it on destruction.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      old_ = cwd;
    }
    char tmpl[] = "/tmp/kelv_scratch_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      path_ = tmpl;
      ok_ = chdir(path_.c_str()) == 0;
    }
  }
  ~ScratchDir() {
    if (!old_.empty()) {
      (void)chdir(old_.c_str());
    }
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  bool ok() const { return ok_; }
  const std::string &path() const { return path_; }

  // Creates every folder along rel (which ends with '/').
  static void Folders(const std::string &rel) {
    for (size_t i = 0; i < rel.size(); i++) {
      if (rel[i] == '/') {
        (void)mkdir(rel.substr(0, i + 1).c_str(), 0777);
      }
    }
  }
  // Writes a file (creating its folders) with the given bytes.
  static void Write(const std::string &rel, const std::string &bytes) {
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) {
      Folders(rel.substr(0, slash + 1));
    }
    std::ofstream(rel, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string &rel) {
    std::ifstream in(rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string &rel) {
    struct stat st;
    return lstat(rel.c_str(), &st) == 0;
  }
  static void SetMtime(const std::string &rel, long when) {
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    (void)utimes(rel.c_str(), tv);
  }

 private:
  std::string old_;
  std::string path_;
  bool ok_ = false;
};
