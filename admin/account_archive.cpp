// The account archive of the console's account editor: Zip writes ZIPDIR root/eml_<id>.zip from
// the account's backup copy and one entry per mail under its folder's name; Unzip restores the
// account from ZIPDIR eml_<id>.zip, only an archive whose entries all lie in the account's own
// backup folder (as Zip writes them), and only once every restored mail index is marked in use.
//
// Archives hold passwords: the archive is written under a temporary name readable by the server
// alone and renamed when whole; the work folders are the server's own. A folder name becomes a
// path part only when it is one plain name, else the folder number stands for it. Unzip extracts
// into the work folder first and changes the account only when every entry came out whole and
// at least one file did: then, under the account's lock, every file is copied beside its target
// and synced, and only when all are the old mails go and the copies take their names (each data
// file replaced whole); the archive's mailstorage.dat and mailstack.dat are never restored, and
// the mail folder keeps its storage marker.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "account_backup.h"
#include "account_edit.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "file_copy.h"
#include "log.h"
#include "process.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

const char kMarker[] = "kelv2_eml_ver.txt";

bool MakeFolder(const std::string &path) {
  struct stat st {};
  return ::mkdir(path.c_str(), 0700) == 0 || (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool EndsWithEml(const std::string &name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".eml") == 0;
}

// The plain files of a folder with their sizes.
std::map<std::string, int64_t> PlainFiles(const std::string &folder) {
  std::map<std::string, int64_t> files;
  DIR *d = ::opendir(folder.c_str());
  if (d == nullptr) {
    return files;
  }
  while (struct dirent *e = ::readdir(d)) {
    struct stat st {};
    if (::lstat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[e->d_name] = static_cast<int64_t>(st.st_size);
    }
  }
  ::closedir(d);
  return files;
}

// The file entries of an archive by their base names, with their sizes, and the archive's full
// entry names; 0 when the archive cannot be opened or its directory read.
int ArchiveEntries(const std::string &zipfn, std::map<std::string, int64_t> *entries, std::vector<std::string> *names) {
  unzFile uf = unzOpen(zipfn.c_str());
  if (uf == nullptr) {
    return 0;
  }
  int ok = 1;
  int err = unzGoToFirstFile(uf);
  while (err == UNZ_OK) {
    char name[512] = {};
    unz_file_info info {};
    if (unzGetCurrentFileInfo(uf, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = 0;
      break;
    }
    const char *bare = name;
    for (const char *p = name; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') {
        bare = p + 1;
      }
    }
    if (*bare != '\0') {
      (*entries)[bare] = static_cast<int64_t>(info.uncompressed_size);
    }
    names->emplace_back(name);
    err = unzGoToNextFile(uf);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) {
    ok = 0;
  }
  (void)unzClose(uf);
  return ok;
}

// The archive path part of folder n: its lower-cased name when that is one plain name, else the
// folder number; "" for a folder out of range (the mail then lies in eml/ itself).
std::string ArchiveFolder(const USERDATA &ud, int32_t n) {
  if (n < 1 || n > ud.section200head.AtomNum) {
    return "";
  }
  const std::string name = FolderName(ud, n, true);
  return FolderNameUsable(name) ? name : std::to_string(n);
}


// One restored file: its archive name, its staged copy beside the target, the target.
struct Restored {
  std::string name;
  std::string staged;
  std::string target;
};

// Zip writes every entry under the account's own backup folder, backup/userd/<id>/: an archive
// with any other entry is another account's (or no account's), and restoring it would replace
// this account's mails with mails its index does not list.
bool ArchiveOfAccount(const std::vector<std::string> &names, const char *id) {
  const std::string own = std::string("backup/userd/") + id + "/";
  for (const std::string &n : names) {
    if (n.compare(0, own.size(), own) != 0) {
      return false;
    }
  }
  return !names.empty();
}

// Marks the mail index of every restored body in use at FREE before the account sees a new mail,
// so no mail that arrives later is given one of them. 0 (the failing index into *failed) when
// FREE did not take one: the restore must not go on.
int TakeRestoredIndexes(const std::map<std::string, int64_t> &files, int32_t *failed) {
  for (const auto &f : files) {
    if (!EndsWithEml(f.first)) {
      continue;
    }
    char *end = nullptr;
    const long n = std::strtol(f.first.c_str(), &end, 10);
    if (end == f.first.c_str() || strcasecmp(end, ".eml") != 0 || n < 0 || n > INT32_MAX) {
      continue;  // not a mail index: no new mail can be given its name
    }
    if (realtakeidx(static_cast<int32_t>(n)) < 0) {
      *failed = static_cast<int32_t>(n);
      return 0;
    }
  }
  return 1;
}

// Puts the extracted files in place: every file is first copied beside its target and synced, so
// that a failure leaves the account as it was; only then do the old mails go (the storage marker
// stays, or the restored mails would be looked for in the shared store) and the copies take their
// names. The number of files restored.
int32_t RestoreFiles(CGI *cgi, const char *id, const std::string &folder, const std::string &work,
                     const std::map<std::string, int64_t> &files) {
  const std::string data = std::string("./data/userd/") + id + "/";
  std::vector<Restored> plan;
  std::vector<std::string> staged;
  bool ok = true;
  for (const auto &f : files) {
    if (f.first == "mailstorage.dat" || f.first == "mailstack.dat" || f.first == kMarker) {
      continue;
    }
    const std::string dir = EndsWithEml(f.first) ? folder : data;
    Restored r{f.first, dir + "." + f.first + ".restore", dir + f.first};
    if (!CopyNewFileUnsynced((work + f.first).c_str(), r.staged.c_str())) {
      ok = false;
      break;
    }
    staged.push_back(r.staged);
    plan.push_back(r);
  }
  if (ok && SyncFilePaths(staged) >= 0) {
    ok = false;
  }
  if (!ok) {
    for (const std::string &t : staged) {
      (void)::unlink(t.c_str());
    }
    return 0;
  }
  for (const auto &f : PlainFiles(folder)) {
    if (f.first != kMarker && f.first.compare(0, 1, ".") != 0) {
      (void)::unlink((folder + f.first).c_str());
    }
  }
  int32_t count = 0;
  for (const Restored &r : plan) {
    if (::rename(r.staged.c_str(), r.target.c_str()) == 0) {
      cgi->sock_printf("%s restore<br>\r\n", HtmlEscape(r.name).c_str());
      ++count;
    } else {
      (void)::unlink(r.staged.c_str());
    }
  }
  (void)SyncParentFolder((folder + "x").c_str());
  (void)SyncParentFolder((data + "x").c_str());
  return count;
}

}  // namespace

long CGI::RootUserZip(char *id) {
  MakeTempAcc(id, ACC_USER_BACKUP);
  PrintBriefHTMLHead();
  const std::string base = std::string("./backup/userd/") + id + "/";
  const std::string eml = base + "eml/";
  (void)MakeFolder(base.substr(0, base.size() - 1));
  (void)::chmod(base.c_str(), 0700);
  RemoveWholeTree(eml);  // a work folder left by an earlier run holds nothing of this one
  (void)MakeFolder(eml);
  for (int32_t n = 1; n <= userdata.section200head.AtomNum; ++n) {
    (void)MakeFolder(eml + ArchiveFolder(userdata, n));
  }
  const int32_t mails = userdata.section800 != nullptr ? userdata.section800head.AtomNum : 0;
  int32_t count = 0;
  for (int32_t i = 0; i < mails; ++i) {
    const SECTION800 &m = userdata.section800[i];
    char body[MAILPATH_SIZE] = {};
    char head[MAILPATH_SIZE] = {};
    if (MakeRealMailFolder(id, nullptr, 0, m.RecvTime, m.fnsector, 0, body, head, 0) != 1) {
      continue;
    }
    const std::string folder = ArchiveFolder(userdata, m.Directory);
    char name[32];
    std::snprintf(name, sizeof name, "%010d.eml", m.fnsector);
    const std::string to = eml + (folder.empty() ? "" : folder + "/") + name;
    if (CopyFileInPlace(body, to.c_str())) {
      sock_printf("%s -%s backup<br>\r\n", name, FolderLabel(userdata, m.Directory).c_str());
      ++count;
    }
  }
  sock_printf("%s backup %d emls END<br>\r\n", id, count);
  WriteLog(LOGFNw, 0, "R(%s): Backup user files. (ID:%s)\n", Text(ipstr), id);
  sock_putstring("<br>\r\n");
  const std::string zipfn = std::string(ZIPDIR) + "root/eml_" + id + ".zip";
  const std::string temp = zipfn + ".part";
  (void)::chmod((std::string(ZIPDIR) + "root").c_str(), 0700);
  long stored = ZipFolder(base.c_str(), temp.c_str(), 1);
  if (stored > 0 && (::chmod(temp.c_str(), 0600) != 0 || ::rename(temp.c_str(), zipfn.c_str()) != 0)) {
    stored = 0;
  }
  (void)::unlink(temp.c_str());
  sock_printf("%s zip %ld files END<br>\r\n<br>\r\n", id, stored);
  sock_printf("<a href='%s?Job=RootDownload&cat=zip&UD=eml_%s.zip&path=%s' Onfocus='this.blur()'><b>EML "
              "compression file eml_%s.zip download</b></a><br>\r\n",
              PGNAME, id, HtmlEscape(zipfn).c_str(), id);
  WriteLog(LOGFNw, 0, "R(%s): Zip user files. (ID:%s)\n", Text(ipstr), id);
  RemoveWholeTree(eml);
  return 1;
}

long CGI::RootUserUnzip(char *id) {
  PrintBriefHTMLHead();
  sock_putstring("<br>\r\n");
  const std::string base = std::string("./backup/userd/") + id + "/";
  const std::string work = base + "eml/";
  (void)MakeFolder(base.substr(0, base.size() - 1));
  (void)::chmod(base.c_str(), 0700);
  RemoveWholeTree(work);
  (void)MakeFolder(work);
  const std::string zipfn = std::string(ZIPDIR) + "eml_" + id + ".zip";
  const long extracted = UnzipFile(zipfn.c_str(), work.c_str(), 1);
  sock_printf("%s unzip %ld files END<br>\r\n", id, extracted);
  WriteLog(LOGFNw, 0, "R(%s): Unzip user files. (ID:%s)\n", Text(ipstr), id);
  sock_putstring("<br>\r\n");
  // Only a whole archive of this account restores: every entry present in the work folder at its
  // full size, every restored mail index taken at FREE, all before anything is removed.
  std::map<std::string, int64_t> entries;
  std::vector<std::string> names;
  const std::map<std::string, int64_t> files = PlainFiles(work);
  bool whole = ArchiveEntries(zipfn, &entries, &names) == 1 && !entries.empty();
  for (const auto &e : entries) {
    const auto f = files.find(e.first);
    whole = whole && f != files.end() && f->second == e.second;
  }
  int32_t count = 0;
  int32_t failed = -1;
  char folder[MAILPATH_SIZE] = {};
  if (whole && !ArchiveOfAccount(names, id)) {
    sock_printf("eml_%s.zip is not the archive of %s: nothing restored<br>\r\n", id, id);
  } else if (whole && !TakeRestoredIndexes(files, &failed)) {
    sock_printf("%010d.eml: its mail index could not be marked in use: nothing restored<br>\r\n", failed);
  } else if (whole && GetRealMailFolder(id, 1, folder) == 1) {
    count = RestoreFiles(this, id, folder, work, files);
  }
  sock_printf("%s restore %d files END<br>\r\n", id, count);
  WriteLog(LOGFNw, 0, "R(%s): Restore user files. (ID:%s)\n", Text(ipstr), id);
  RemoveWholeTree(work);
  return 1;
}
