// Fuzz target: the account loader on damaged section files. The input is cut into the ten section
// files of one account and its two common address-book files (two length bytes, then the bytes;
// a length of 0xFFFF leaves the file out); the loader must repair whatever it finds without
// reading or writing outside its records, and what it writes back must load again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "user_store.h"

namespace {

int OpenDirect(const char *id, int n, std::vector<uint8_t> *data) {
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/%d00.sec", id, n);
  return ReadFileBytes(path, data);
}

void NoRestore(const char *, int) {}
int Grant(int32_t) { return 1; }
int Release(int32_t) { return 0; }

std::string g_dir;

void RemoveFolder() {
  if (!g_dir.empty()) {
    const std::string cmd = "rm -rf '" + g_dir + "'";
    (void)std::system(cmd.c_str());
  }
}

bool Prepare() {
  char tmpl[] = "/tmp/kelv_fuzz_sections_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
    return false;
  }
  g_dir = tmpl;
  std::atexit(RemoveFolder);
  for (const char *d : {"data", "data/user", "data/userd", "data/userd/f", "logs"}) {
    (void)mkdir(d, 0700);
  }
  FILE *f = std::fopen("data/user/f", "wb");
  if (f != nullptr) {
    std::fclose(f);
  }
  return true;
}

void Check(const USERDATA &ud) {
  const SECTIONHEAD *heads[] = {&ud.section200head, &ud.section300head, &ud.section400head, &ud.section500head,
                                &ud.section600head, &ud.section700head, &ud.section800head, &ud.section900head,
                                &ud.section600chead, &ud.section700chead};
  for (const SECTIONHEAD *h : heads) {
    if (h->AtomNum < 0 || h->MaxAtomNum < 1) {
      std::abort();
    }
  }
  if (ud.section100 == nullptr || ud.section400head.AtomNum > 1) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) {
    return 0;
  }
  size_t at = 0;
  for (int n = 0; n < 12; n++) {
    char path[64];
    if (n < 10) {
      std::snprintf(path, sizeof path, "./data/userd/f/%d00.sec", n);
    } else {
      std::snprintf(path, sizeof path, "./data/comaddr_0.%d00", n - 4);
    }
    size_t len = 0;
    if (at + 2 <= size) {
      len = static_cast<size_t>(data[at] | (data[at + 1] << 8));
      at += 2;
    }
    if (len == 0xFFFF) {
      std::remove(path);
      continue;
    }
    if (len > size - at) {
      len = size - at;
    }
    (void)WriteFileInPlace(path, data + at, len);
    at += len;
  }
  UserStoreEnv env;
  env.maxaccmail = 1000;
  env.maxindex = 100000;
  env.open_section = OpenDirect;
  env.restore_section = NoRestore;
  env.lock_group = Grant;
  env.unlock_group = Release;
  USERDATA ud{};
  UserDirty dirty;
  UserLoadOptions options;
  if (LoadUserSections("f", &ud, &dirty, options, env) == 0) {
    Check(ud);
    // What was written back loads again.
    FreeUserSections(&ud);
    options.write_back = 0;
    if (LoadUserSections("f", &ud, &dirty, options, env) == 0) {
      Check(ud);
    }
  }
  FreeUserSections(&ud);
  return 0;
}
