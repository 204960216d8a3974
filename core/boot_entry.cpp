// The boot-script entry of the administration console. The install puts this installation's own
// start script in the working directory, named "smtpd"; start at boot is on while it is named
// "smtp" and the system's rc file runs it by its absolute path. The state is judged from both,
// as found, so the page never reports a switch that did not take.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "durable_files.h"
#include "process.h"

namespace {

const char kOnName[] = "smtp";
const char kOffName[] = "smtpd";

bool Exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

const char *RcFile(const char *rcfile) { return rcfile != nullptr ? rcfile : "/etc/rc.d/rc.local"; }

// The rc file's line: the start script of this installation by its absolute path.
std::string StartCommand() {
  char dir[PATH_MAX];
  if (getcwd(dir, sizeof dir) == nullptr) {
    return std::string();
  }
  return std::string(dir) + "/" + kOnName;
}

std::string CommentLine() { return std::string("# ") + SZAPPNAME + " Mail Server Daemon"; }

bool ReadLines(const char *path, std::vector<std::string> *lines) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return false;
  }
  std::string all;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    all.append(buf, n);
  }
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  size_t at = 0;
  while (at < all.size()) {
    const size_t nl = all.find('\n', at);
    const size_t end = nl == std::string::npos ? all.size() : nl;
    lines->push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return ok;
}

// Replaces the rc file whole, keeping its mode (it must stay executable).
bool WriteLines(const char *path, const std::vector<std::string> &lines) {
  struct stat st;
  if (stat(path, &st) != 0) {
    return false;
  }
  std::string all;
  for (const std::string &l : lines) {
    all += l + "\n";
  }
  return WriteDurableFile(path, all.data(), all.size(), 1) == 1 && chmod(path, st.st_mode & 07777) == 0;
}

bool HoldsLine(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

// The command goes before a closing "exit 0" of the script, where it still runs.
bool AddEntry(const char *rcfile, const std::string &command) {
  std::vector<std::string> lines;
  if (!ReadLines(rcfile, &lines)) {
    return false;
  }
  if (HoldsLine(lines, command)) {
    return true;
  }
  size_t at = lines.size();
  while (at > 0 && lines[at - 1].find_first_not_of(" \t\r") == std::string::npos) {
    at--;
  }
  if (at > 0 && lines[at - 1].compare(0, 4, "exit") == 0) {
    at--;
  } else {
    at = lines.size();
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {"", CommentLine(), command});
  return WriteLines(rcfile, lines);
}

bool RemoveEntry(const char *rcfile, const std::string &command) {
  std::vector<std::string> lines;
  if (!ReadLines(rcfile, &lines)) {
    return false;
  }
  if (!HoldsLine(lines, command)) {
    return true;
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); i++) {
    const bool comment = lines[i] == CommentLine() && i + 1 < lines.size() && lines[i + 1] == command;
    if (comment && !kept.empty() && kept.back().empty()) {
      kept.pop_back();  // the empty line the entry was added with
    }
    if (!comment && lines[i] != command) {
      kept.push_back(lines[i]);
    }
  }
  return WriteLines(rcfile, kept);
}

}  // namespace

int RegisterService(int32_t startupFlag, const char *rcfile) {
  const std::string command = StartCommand();
  if (command.empty()) {
    return 0;
  }
  if (startupFlag == 0) {
    if (!RemoveEntry(RcFile(rcfile), command)) {
      return 0;
    }
    return !Exists(kOnName) || std::rename(kOnName, kOffName) == 0 ? 1 : 0;
  }
  // Without the start script the install provides, the rc file would name nothing.
  if (!Exists(kOnName) && (!Exists(kOffName) || std::rename(kOffName, kOnName) != 0)) {
    return 0;
  }
  if (!AddEntry(RcFile(rcfile), command)) {
    (void)std::rename(kOnName, kOffName);
    return 0;
  }
  return 1;
}

int IsRegisterService(const char *rcfile) {
  std::vector<std::string> lines;
  const std::string command = StartCommand();
  return !command.empty() && Exists(kOnName) && ReadLines(RcFile(rcfile), &lines) && HoldsLine(lines, command) ? 1
                                                                                                               : 0;
}
