// The mail downloads of the list and read pages: MailDownload sends one stored mail as .eml
// ("EML") or the mails named by the check boxes as one zip; AttachDownload sends the attachments
// of one mail ("EML") as a zip, each part decoded (Base64 and quoted-printable) under its own name.
// Only mails of the user's own index are sent. Zips are built in a scratch folder and an archive
// named by the account and the process number, both removed before the request ends; the user
// lock is released once the archive is made (the .eml download releases it before sending).
//
// Error contract: both return 0 (no template follows). A mail that is not in the index or whose
// body cannot be opened is left out (the single .eml download then sends nothing at all); a zip
// that cannot be made sends nothing and is logged to the error log.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "folder_archive.h"
#include "log.h"
#include "mail_render.h"
#include "mail_selection.h"
#include "reader_form.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

// A folder that lives as long as the request: made 0700 (parents too), emptied and removed.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string &path) : path_(path) {
    for (size_t at = path.find('/', 2); at != std::string::npos; at = path.find('/', at + 1)) {
      MakeFolderIfMissing(path.substr(0, at).c_str(), 0700);
    }
  }
  ~ScratchFolder() {
    (void)deldeeppath(path_.c_str());
    (void)::rmdir(path_.c_str());
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

std::string ScratchPath(const char *id, const char *kind) {
  return std::string("./backup/userd/") + id + "/" + kind + std::to_string(getpid()) + "/";
}

std::string ArchivePath(const char *id, const char *kind) {
  return std::string(ZIPDIR) + "user/" + kind + "_" + id + "_" + std::to_string(getpid()) + ".zip";
}

// The part's name as a file of the scratch folder: the text after its last '/' or '\', control
// bytes replaced, leading dots dropped, "noname" when nothing is left.
std::string PartFileName(const char *given) {
  const char *p = given;
  for (const char *q = given; *q != '\0'; ++q) {
    if (*q == '/' || *q == '\\') {
      p = q + 1;
    }
  }
  while (*p == '.') {
    ++p;
  }
  std::string name;
  for (; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name += c < 32 || c == 127 ? '_' : static_cast<char>(c);
  }
  return name.empty() ? "noname" : name;
}

// "a.pdf", then "a(2).pdf", "a(3).pdf" ... for names met before (compared without regard to case).
std::string Numbered(const std::string &name, std::map<std::string, int> *seen) {
  std::string key = name;
  for (char &c : key) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  const int n = ++(*seen)[key];
  if (n == 1) {
    return name;
  }
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  return Numbered(stem + "(" + std::to_string(n) + ")" + ext, seen);
}

// The stored body at path written to copy in the reader's form, opened for reading from its
// start; null (logged) when it cannot be made.
FILE *ReaderFormCopy(const std::string &path, const std::string &copy) {
  FILE *in = simplefopen(path.c_str(), "rb");
  if (in == nullptr) {
    return nullptr;
  }
  FILE *out = simplefopen(copy.c_str(), "w+b");
  const int64_t n = out != nullptr ? CopyReaderForm(in, out) : -1;
  safefclose(in);
  if (n < 0 || std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0) {
    WriteLog(LOGFNe, 0, "System: A mail could not be copied for its download. (%s)\n", copy.c_str());
    if (out != nullptr) {
      safefclose(out);
    }
    (void)unlink(copy.c_str());
    return nullptr;
  }
  return out;
}

}  // namespace

// Makes the archive of folder, releases the user lock and sends the archive under name.
void CGI::SendFolderArchive(const std::string &folder, const std::string &zip, const std::string &name) {
  MakeFolderIfMissing(ZIPDIR, 0700);
  MakeFolderIfMissing((std::string(ZIPDIR) + "user").c_str(), 0700);
  (void)ZipFolderForDownload(folder.c_str(), zip.c_str());
  FILE *f = simplefopen(zip.c_str(), "rb");
  // The archive is gone from the folder before anyone else may run; the open stream keeps it.
  (void)RemoveIfPresent(zip.c_str());
  if (userlock_flag == 1 && ID != nullptr && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  if (f == nullptr) {
    WriteLog(LOGFNe, 0, "System: Mail archive cannot be made. (ID:%s)\n", ID);
    return;
  }
  SendDownloadFile(f, name.c_str(), 0, 1);
}

long CGI::ProcessMailDownload() {
  int32_t eml = 0;
  if (FieldNumber(this, "EML", &eml)) {
    const int32_t at = findmail(eml);
    std::string path;
    if (at < 0 || !MailBodyPath(ID, nullptr, 0, userdata.section800[at].RecvTime, eml, &path)) {
      return 0;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%010d.eml", eml);
    // The mail as its reader has it: a copy without the stored transmission form.
    const ScratchFolder scratch(ScratchPath(ID, "eml"));
    FILE *f = ReaderFormCopy(path, scratch.path() + name);
    if (f == nullptr) {
      return 0;
    }
    if (userlock_flag == 1 && UnlockUser(ID) == 0) {
      userlock_flag = 0;
    }
    SendDownloadFile(f, name, 0, 0);
    return 0;
  }
  const ScratchFolder scratch(ScratchPath(ID, "eml"));
  for (int32_t i : SelectedMails(this, 0)) {
    const SECTION800 &r = userdata.section800[i];
    std::string path;
    if (r.fnsector < 0 || !MailBodyPath(ID, nullptr, 0, r.RecvTime, r.fnsector, &path)) {
      continue;
    }
    char copy[64];
    std::snprintf(copy, sizeof copy, "%010d.eml", r.fnsector);
    FILE *f = ReaderFormCopy(path, scratch.path() + copy);
    if (f != nullptr) {
      safefclose(f);
    }
  }
  const time_t now = gtime;
  struct tm lt {};
  (void)localtime_r(&now, &lt);
  char name[96];
  std::snprintf(name, sizeof name, "eml_%s_%04d%02d%02d_%02d%02d%02d.zip", ID, lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  SendFolderArchive(scratch.path(), ArchivePath(ID, "eml"), name);
  return 0;
}

long CGI::ProcessAttachDownload() {
  int32_t eml = 0;
  if (!FieldNumber(this, "EML", &eml)) {
    return 0;
  }
  const ScratchFolder scratch(ScratchPath(ID, "attach"));
  const int32_t at = findmail(eml);
  int32_t recvtime = 0;
  if (at >= 0) {
    recvtime = userdata.section800[at].RecvTime;
    WriteAttachments(at, scratch.path());
  }
  char name[96];
  std::snprintf(name, sizeof name, "attach_%s_%d_%d.zip", ID, eml, recvtime);
  SendFolderArchive(scratch.path(), ArchivePath(ID, "attach"), name);
  return 0;
}

// Every attachment of the mail at position `at` (parts named "RFC822.txt" left out) decoded into
// the folder.
void CGI::WriteAttachments(int32_t at, const std::string &folder) {
  const SECTION800 &r = userdata.section800[at];
  std::string path;
  if (!MailBodyPath(ID, nullptr, 0, r.RecvTime, r.fnsector, &path)) {
    return;
  }
  eps = nullptr;
  RealReadEmail(ID, at, r.RecvTime, READMAIL_PEEK);
  if (eps == nullptr) {
    return;
  }
  std::map<std::string, int> seen;
  for (int32_t k = 0; k < eps->afn && k < MIME_MAX_PARTS; ++k) {
    const EMAILDATASTRUCT &part = eps->Add[k];
    if (part.Type == 0 || strcasecmp(part.FileName, "RFC822.txt") == 0) {
      continue;
    }
    const std::string target = folder + Numbered(PartFileName(part.FileName), &seen);
    FILE *out = simplefopen(target.c_str(), "wb");
    if (out == nullptr) {
      continue;
    }
    int ok = 1;
    // The line end before the next boundary belongs to the boundary, not to a text part.
    const int text = part.Encoding != MIME_ENC_BASE64;
    std::string held;
    const int opened = ReadStoredPart(path.c_str(), *eps, part, [&](const char *data, size_t len) {
      held.append(data, len);
      const size_t keep = text && held.size() >= 2 ? 2 : (text ? held.size() : 0);
      const size_t put = held.size() - keep;
      if (ok && put > 0 && simplefwrite(out, held.data(), put) != put) {
        ok = 0;
      }
      held.erase(0, put);
    });
    if (held != "\r\n" && ok && !held.empty() && simplefwrite(out, held.data(), held.size()) != held.size()) {
      ok = 0;
    }
    if (safefclose(out) != 0 || !opened || !ok) {
      WriteLog(LOGFNe, 0, "System: Attachment cannot be written. (ID:%s fn:%d)\n", ID, r.fnsector);
    }
  }
}
