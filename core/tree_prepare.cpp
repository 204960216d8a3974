// The main role's preparation of the working tree at start.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "defs.h"
#include "engines.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "role_start.h"
#include "text_utils.h"
#include "tree_walk.h"

namespace {

const char *const kTree[] = {
    "./backup/", "./backup/board/", "./backup/user/", "./backup/userd/", "./data/addr/", "./data/backup/",
    "./data/cancel/", "./data/cancel/list/", "./data/cancel/return/", "./data/cancel/send/", "./data/cancel/tool/",
    "./data/backup/user/", "./data/backup/userd/", "./data/board/", "./data/cal/", "./data/cal/special/",
    "./data/group/", "./data/head/", "./data/list/", "./data/mail/", "./data/return/", "./data/send/",
    "./data/user/", "./data/userd/", "./history/", "./history/receiver/", "./mailskin/", "./mailskin/mid/",
    "./mailskin/root/", "./mailskin/user/", "./import/", "./import/userd/", "./logs/", "./mx/", "./refuse/",
    "./session/", "./session/list/", "./session/return/", "./session/send/", "./session/tool/", "./smx/",
    "./skip/", "./spam/", "./wf/", "./wf/open/",
};

void MakeFolder(const std::string &path) { mkdir(path.c_str(), 0700); }

// The administrator's console session files ("console_<id>.ses" directly in ./session/): a restart
// the console asked for keeps its administrator logged in. They still age out as before.
bool IsConsoleSessionFile(const std::string &path, const char *name) {
  const size_t n = std::strlen(name);
  return path == std::string("./session/") + name && n > 12 && std::strncmp(name, "console_", 8) == 0 &&
         std::strcmp(name + n - 4, ".ses") == 0;
}

// Removes everything below dir (not following links); dir itself stays.
void EmptyFolder(const std::string &dir) {
  PruneTree(dir, SubFolders::kWalkAndRemove, [](const std::string &, const char *, const struct stat &) { return 1; });
}

// A composed mail kept from before this start is due for its hand-over: dated back past the age
// at which BACK's clean-up, which makes its first pass once the roles run, hands it over. No web
// child of this start exists yet, and none of an earlier start works on a file this old.
void MarkDueForHandOver(const std::string &path) {
  const struct timespec times[2] = {{1, 0}, {1, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    WriteLog(LOGFNe, 0, "System: Kept composed mail not marked for its hand-over. (%s)\n", path.c_str());
  }
}

void CleanSpool(const std::string &dir, int keepIdx, int32_t restart, int64_t now, int composed) {
  std::map<int32_t, int> asked;
  PruneTree(dir, SubFolders::kSkip, [&](const std::string &path, const char *name, const struct stat &st) {
    if (!SpoolFileRemovable(name, keepIdx, restart, static_cast<int64_t>(st.st_mtime), now)) {
      return 0;  // a child of the start before may still be at work on it
    }
    if (composed && KeptComposedMail(name, 0, &asked)) {
      MarkDueForHandOver(path);
      return 0;
    }
    return 1;
  });
}

}  // namespace

void PrepareTree() {
  if (restart_flag != 0) {
    PruneTree("./session/", SubFolders::kWalkAndRemove, [](const std::string &path, const char *name,
                                                           const struct stat &st) {
      return S_ISREG(st.st_mode) && IsConsoleSessionFile(path, name) ? 0 : 1;
    });
  } else {
    EmptyFolder("./session/");
  }
  for (const std::string &f : ServerFolders()) {
    MakeFolder(f);
  }
}

std::vector<std::string> ServerFolders() {
  std::vector<std::string> out(std::begin(kTree), std::end(kTree));
  const std::string stack = STACKDIR;
  const std::string temp = TEMPDIR;
  const std::string zip = ZIPDIR;
  for (const std::string &f : {stack, stack + "userd/", temp, temp + "content/", temp + "list/", temp + "recv/",
                               temp + "report/", temp + "send/", std::string(WEBDIR), zip, zip + "mid/",
                               zip + "root/", zip + "user/"}) {
    out.push_back(f);
  }
  return out;
}

void LowerCaseAccountFiles() {
  DIR *d = opendir("./data/user/");
  if (d == nullptr) {
    return;
  }
  while (struct dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    std::string lower = name;
    for (char &c : lower) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (lower == name) {
      continue;
    }
    const std::string from = "./data/user/" + name;
    const std::string to = "./data/user/" + lower;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    // Never overwrite: two names differing only in case would lose one account.
    if (lstat(to.c_str(), &st) == 0) {
      WriteLog(LOGFNe, 0, "Mailserver: Account file %s kept, %s exists\n", name.c_str(), lower.c_str());
      continue;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
      WriteLog(LOGFNe, 0, "Mailserver: Account file %s not renamed\n", name.c_str());
    }
  }
  closedir(d);
}

int SpoolFileRemovable(const char *name, int keepIdx, int32_t restart, int64_t mtime, int64_t now) {
  if (keepIdx && extcheck(name, ".idx")) {
    return 0;
  }
  if (restart && now - mtime <= CHILD_LIFETIME) {
    return 0;
  }
  return 1;
}

int KeptComposedMail(const char *name, int handover_now, std::map<int32_t, int> *asked) {
  const KeptMailHandover handover = RegisteredKeptMailHandover();
  if (handover == nullptr || !(extcheck(name, ".pre") || extcheck(name, ".eml"))) {
    return 0;
  }
  char *end = nullptr;
  const long n = std::strtol(name, &end, 10);
  if (end != name + 10 || n < 0 || n > INT32_MAX) {
    return 0;
  }
  const auto found = asked->find(static_cast<int32_t>(n));
  if (found != asked->end()) {
    return found->second;
  }
  const int kept = handover(static_cast<int32_t>(n), handover_now) ? 1 : 0;
  (*asked)[static_cast<int32_t>(n)] = kept;
  return kept;
}

void CleanSpoolFolders(int32_t restart, int64_t now) {
  CleanSpool(std::string(TEMPDIR) + "recv/", 0, restart, now, 0);
  CleanSpool(std::string(TEMPDIR) + "send/", 1, restart, now, 1);
}

void LoadLanguagePackForRole() { LoadStartupLanguagePack(); }
