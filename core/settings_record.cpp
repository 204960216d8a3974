// Loading, repairing and storing the settings record, and the backup copies of ./data/.
#include "settings_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "free_space.h"
#include "log.h"
#include "mailserver.h"
#include "process.h"

namespace {

const char kRootFile[] = "./data/root.data";
const char kHostFile[] = "./data/hosts.data";

const char *BackupFolder(int32_t mode) { return mode == -2 ? "./backup/" : "./data/backup/"; }

// Copies src over dst in 1,024-byte blocks; a destination that cannot be created copies nothing.
void CopyFile(const std::string &src, const std::string &dst) {
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return;
  }
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    (void)fchmod(out, 0600);  // a copy made before with wider permissions is narrowed too
    char buf[1024];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
      if (write(out, buf, static_cast<size_t>(n)) != n) {
        break;
      }
    }
    close(out);
  }
  close(in);
}

std::string Lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

void CopyIfNotEmpty(const char *file, int32_t mode) {
  struct stat st;
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return;
  }
  const char *base = std::strrchr(file, '/');
  CopyFile(file, Lower(std::string(BackupFolder(mode)) + (base != nullptr ? base + 1 : file)));
}

// Reads up to 1,176 bytes of path into r (cleared first); 0 when the file cannot be opened.
int ReadRootFile(const char *path, ROOTSESSION *r) {
  std::memset(r, 0, sizeof *r);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  uint8_t img[ROOTSESSION_SIZE];
  size_t got = 0;
  while (got < sizeof img) {
    const ssize_t n = read(fd, img + got, sizeof img - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  RootSessionRead(img, got, r);
  return 1;
}

}  // namespace

RootLimits CurrentRootLimits() { return {MAXACCMAIL, KXRCVQTYLIMIT, KXSMTPQTYLIMIT, ROOTID, ROOTPASSWORD}; }

void InitRootSession() { RootSessionDefaults(&rootsession, CurrentRootLimits()); }

void MakeTempSystemEnv(int32_t mode) {
  DIR *d = opendir("./data/");
  if (d == nullptr) {
    return;
  }
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    CopyIfNotEmpty((std::string("./data/") + e->d_name).c_str(), mode);
  }
  closedir(d);
}

void MakeTempRoot(int32_t mode) { CopyIfNotEmpty(kRootFile, mode); }
void MakeTempHost(int32_t mode) { CopyIfNotEmpty(kHostFile, mode); }

void TakeTempRoot(int32_t mode) { CopyFile(std::string(BackupFolder(mode)) + "root.data", kRootFile); }
void TakeTempHost(int32_t mode) { CopyFile(std::string(BackupFolder(mode)) + "hosts.data", kHostFile); }

int WriteRootFile(const char *path, const ROOTSESSION &r) {
  uint8_t img[ROOTSESSION_SIZE];
  RootSessionWrite(r, img);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  const ssize_t n = write(fd, img, sizeof img);
  const int closed = close(fd) == 0;
  return (n == static_cast<ssize_t>(sizeof img) && closed) ? 1 : 0;
}

namespace {
struct timespec settings_seen {};
off_t settings_seen_size = -1;

// Notes the record file as it was (st) when the settings in memory were read from it.
void NoteSettingsSeen(const struct stat &st) {
  settings_seen = st.st_mtim;
  settings_seen_size = st.st_size;
}
}  // namespace

int32_t MAILSERVER::ReadRootData() {
  int32_t result = 1;
  // Taken before the read: a change made while reading is seen by the next refresh.
  struct stat before;
  const bool stated = stat(kRootFile, &before) == 0;
  if (!ReadRootFile(kRootFile, &rootsession)) {
    InitRootSession();
    result = 0;
  } else if (rootsession.DOMAINNAME[0] == '\0') {
    TakeTempRoot(-1);
    if (!ReadRootFile(kRootFile, &rootsession)) {
      InitRootSession();
      result = 0;
    }
  }
  RootSessionRepair(&rootsession, CurrentRootLimits());
  if (result == 1 && stated) {
    NoteSettingsSeen(before);
  }
  return result;
}

int RefreshRootSession() {
  struct stat st;
  ROOTSESSION r;
  if (stat(kRootFile, &st) != 0 || st.st_size != ROOTSESSION_SIZE || !ReadRootFile(kRootFile, &r) ||
      r.DOMAINNAME[0] == '\0') {
    return 0;
  }
  RootSessionRepair(&r, CurrentRootLimits());
  // The account count is made at start, not read: a worker whose settings did not change must
  // not look changed (it would be retired after every request).
  r.CurrentUser = rootsession.CurrentUser;
  rootsession = r;
  return 1;
}

void RefreshSettingsIfChanged() {
  struct stat st;
  if (stat(kRootFile, &st) != 0 || (st.st_mtim.tv_sec == settings_seen.tv_sec &&
                                    st.st_mtim.tv_nsec == settings_seen.tv_nsec && st.st_size == settings_seen_size)) {
    return;
  }
  if (RefreshRootSession()) {
    NoteSettingsSeen(st);
  }
}

int32_t MAILSERVER::WriteRootData() {
  if (CheckStorageCapa() < 0) {
    return 0;
  }
  if (!WriteRootFile(kRootFile, rootsession)) {
    WriteLog(LOGFNe, 0, "System: Root data save error.\n");
    return 0;
  }
  return 1;
}

int CGI::WriteRootData() {
  if (!CheckFreeSpace()) {
    return 0;
  }
  if (CheckStorageCapa() < 0) {
    WriteLog(LOGFNe, 0, "System: freespace lack.\n");
    return 0;
  }
  if (rootsession.DOMAINNAME[0] == '\0') {
    return 0;
  }
  if (!WriteRootFile(kRootFile, rootsession)) {
    WriteLog(LOGFNe, 0, "System: Root data save error.\n");
    return 0;
  }
  int32_t roles[12];
  int n = 0;
  roles[n++] = ROLE_HTTP;
  if (MULTIHTTP) {
    roles[n++] = ROLE_HTTP1;
    roles[n++] = ROLE_HTTP2;
    roles[n++] = ROLE_HTTP3;
  }
  if (!emlconv_flag) {
    for (int32_t r : {ROLE_IMAP, ROLE_POP3, ROLE_SMTP, ROLE_RELAY, ROLE_SEND, ROLE_RETURN, ROLE_LIST}) {
      roles[n++] = r;
    }
  }
  for (int i = 0; i < n; ++i) {
    // A role that is not running loads the record when it starts; asking it would only make the
    // console wait out the time-out.
    if (RoleHoldsControlPort(roles[i])) {
      (void)systemcall(CTRL_RELOAD_SETTINGS, "", PROTOCOL, AUTHPORT + roles[i]);
    }
  }
  return 1;
}
