// Images of a mailbox mail shown through the external image converter (CGI::RealLinkImage) and the
// run of that converter. The converter is started only when IMAGECONVERTERPATH names an executable
// file, without a shell and with an argument array; its input and output live in the account's own
// temporary folder under names no other request uses, and both are removed before the renderer
// returns. The picture goes into the page itself (a data: address), so it reaches nobody but the
// logged-in reader. A converter that fails is logged to LOGFNe and its image is skipped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "log.h"
#include "mail_render.h"
#include "path_check.h"
#include "wrappers.h"

namespace {

constexpr size_t kConvertedMax = 8 * 1024 * 1024;  // a larger picture is not put into the page

// The account's temporary folder, "./data/userd/<id>/temp/"; 0 for an unsafe ID.
int TempFolder(const char *id, std::string *folder) {
  if (id == nullptr || !IsSafePathName(id, PATHNAME_ID)) {
    return 0;
  }
  std::string lower(id);
  for (char &c : lower) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  *folder = "./data/userd/" + lower + "/temp/";
  return 1;
}

// Decodes part a of the stored body into a new file at `path`; 1 when written whole.
int WritePart(const char *body, const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &a, const std::string &path) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    return 0;
  }
  int ok = 1;
  const int read = ReadStoredPart(body, eps, a, [&](const char *d, size_t n) { ok = ok && WriteAllFd(fd, d, n); });
  if (close(fd) != 0) {
    ok = 0;
  }
  return read && ok;
}

}  // namespace

int ConverterUsable(const char *path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
                 access(path, X_OK) == 0
             ? 1
             : 0;
}

int RunImageConverter(const char *path, const char *in, const char *out) {
  // The web child ignores SIGCHLD so that its helpers leave no zombies; the converter's status is
  // wanted here, so it is waited for with the default disposition.
  struct sigaction dfl {};
  struct sigaction old {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, &dfl, &old);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int s = 1; s < NSIG; ++s) {
      signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
      if (null >= 0) {
        dup2(null, fd);
      }
    }
    const long maxfd = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (maxfd > 0 && maxfd < 65536 ? maxfd : 1024); ++fd) {
      close(fd);
    }
    char *const argv[] = {const_cast<char *>(path), const_cast<char *>(in), const_cast<char *>(out), nullptr};
    execv(path, argv);
    _exit(127);
  }
  int status = 0;
  pid_t got = -1;
  if (pid > 0) {
    do {
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
  }
  sigaction(SIGCHLD, &old, nullptr);
  if (pid < 0 || got != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    WriteLog(LOGFNe, 0, "RealLinkImage: Image converter %s failed (%s).\n", path,
             pid < 0 ? "fork" : (got != pid ? "wait" : (WIFEXITED(status) ? "exit status" : "signal")));
    return 0;
  }
  return 1;
}

void CGI::RealLinkImage(int32_t cat, int32_t index, int32_t createtime) {
  const char *converter = IMAGECONVERTERPATH;
  std::string folder;
  std::string body;
  if (!ConverterUsable(converter) || cat != 0 || index < 0 || !valideuserdata || !TempFolder(ID, &folder)) {
    return;
  }
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr || !MailBodyPath(ID, nullptr, 0, createtime, ep.sector, &body)) {
    return;
  }
  const int32_t afn = eps->afn < 0 ? 0 : (eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : eps->afn);
  for (int32_t i = 0; i < afn; ++i) {
    const EMAILDATASTRUCT &a = eps->Add[i];
    if (a.Type == 0 || IsEmbeddedMessage(a) || !IsImageName(ShownName(a), 0)) {
      continue;
    }
    const std::string stem = folder + "apv_" + std::to_string(getpid()) + "_" + std::to_string(i);
    const std::string in = stem + ".tif";
    const std::string out = stem + ".jpg";
    unlink(out.c_str());
    std::string jpeg;
    if (WritePart(body.c_str(), *eps, a, in) && RunImageConverter(converter, in.c_str(), out.c_str()) &&
        simplefsize(out.c_str()) <= kConvertedMax && ReadWholeFile(out.c_str(), &jpeg) && !jpeg.empty()) {
      std::vector<char> b64(Base64Length(static_cast<int32_t>(jpeg.size())) + 1);
      if (Text2Base64(jpeg.data(), static_cast<int32_t>(jpeg.size()), b64.data(), b64.size()) != nullptr) {
        sock_putstring("<img src='data:image/jpeg;base64,");
        sock_putstring(b64.data());
        sock_printf("' width='%d' height='%d' border='0'><br><br>", IMAGEWIDTH, IMAGEHEIGHT);
      }
    }
    unlink(in.c_str());
    unlink(out.c_str());
  }
}
