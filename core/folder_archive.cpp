// Folder archives over minizip; see folder_archive.h.
#include "folder_archive.h"

#include <dirent.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr size_t kZipBufferSize = 16384;
constexpr size_t kUnzipBufferSize = 8192;
constexpr size_t kArchivePathMax = 255;
constexpr size_t kEntryNameMax = 256;
constexpr int kMemLevel = 8;

std::string EscapeHtml(const char *text) { return PageText(text); }

void Print(const ArchiveOutput *out, const char *format, const char *name) __attribute__((format(printf, 2, 0)));

// One progress line with one (escaped) name in it.
void Print(const ArchiveOutput *out, const char *format, const char *name) {
  if (out == nullptr || out->line == nullptr) {
    return;
  }
  const std::string safe = EscapeHtml(name != nullptr ? name : "");
  const int len = std::snprintf(nullptr, 0, format, safe.c_str());
  if (len < 0) {
    return;
  }
  std::vector<char> text(static_cast<size_t>(len) + 1);
  std::snprintf(text.data(), text.size(), format, safe.c_str());
  out->line(out->ctx, text.data());
}

void PrintDataError(const ArchiveOutput *out) {
  if (out != nullptr && out->line != nullptr) {
    out->line(out->ctx, "Zip file data error<br>\r\n");
  }
}

// How entries are named: the path without its first `strip` bytes, and with utf8 the stored
// (EUC-KR) name converted to UTF-8 and the entry flagged so (general purpose bit 11).
struct EntryStyle {
  size_t strip;
  bool utf8;
};

constexpr uLong kZipUtf8Flag = 0x800;

// Adds one file as an entry; 1 when every byte went in.
int AddFile(zipFile zf, const std::string &path, const std::string &entry, bool utf8, char *buf) {
  // The file is opened before its entry, so a file that vanished leaves no empty entry behind.
  FILE *in = simplefopen(path.c_str(), "rb");
  if (in == nullptr) {
    return 0;
  }
  zip_fileinfo zi;
  std::memset(&zi, 0, sizeof zi);
  (void)filetime(path.c_str(), &zi.tmz_date, &zi.dosDate);
  if (zipOpenNewFileInZip4(zf, entry.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                           Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                           utf8 ? kZipUtf8Flag : 0) != ZIP_OK) {
    safefclose(in);
    return 0;
  }
  int ok = 1;
  for (;;) {
    const size_t n = std::fread(buf, 1, kZipBufferSize, in);
    if (n < kZipBufferSize && !std::feof(in)) {
      ok = 0;
      break;
    }
    if (n > 0 && zipWriteInFileInZip(zf, buf, static_cast<unsigned>(n)) < 0) {
      ok = 0;
      break;
    }
    if (n < kZipBufferSize) {
      break;
    }
  }
  safefclose(in);
  if (zipCloseFileInZip(zf) != ZIP_OK) {
    ok = 0;
  }
  return ok;
}

// Adds one folder's files and, where their names come up, its subfolders; the new count.
long ZipSubFolder(const std::string &folder, zipFile zf, long count, const ArchiveOutput *out, const EntryStyle &style,
                  char *buf) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return count;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  closedir(dir);
  for (const std::string &name : names) {
    const std::string path = folder + name;
    struct stat st;
    // A link to a folder is not walked, so a loop of links cannot recurse without end.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Print(out, "[%s]<br>\r\n", name.c_str());
      count = ZipSubFolder(path + "/", zf, count, out, style, buf);
      continue;
    }
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    Print(out, "%s zip<br>\r\n", name.c_str());
    const std::string entry = path.size() > style.strip ? path.substr(style.strip) : path;
    count += AddFile(zf, path, style.utf8 ? StoredTextToUtf8(entry) : entry, style.utf8, buf);
  }
  return count;
}

// Writes the current entry's data into temp; 1 when every byte was read and written.
int CopyEntry(unzFile uf, FILE *fout, char *buf) {
  for (;;) {
    const int n = unzReadCurrentFile(uf, buf, static_cast<unsigned>(kUnzipBufferSize));
    if (n < 0) {
      return 0;
    }
    if (n == 0) {
      return 1;
    }
    if (std::fwrite(buf, 1, static_cast<size_t>(n), fout) != static_cast<size_t>(n)) {
      return 0;
    }
  }
}

// Unpacks the current entry flat into folder; UNZ_OK, minizip's error code, or UNZ_INTERNALERROR
// (-104) without a work buffer. The data goes to a temporary file beside the target, which
// replaces the target only when the entry was read whole and its checksum held.
int do_extract_currentfile(unzFile uf, const std::string &folder, const ArchiveOutput *out) {
  char name[kEntryNameMax];
  unz_file_info info;
  int err = unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) {
    return err;
  }
  name[sizeof name - 1] = '\0';
  const char *bare = name;
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == '/' || *p == '\\') {
      bare = p + 1;
    }
  }
  if (*bare == '\0') {
    return UNZ_OK;  // a folder entry
  }
  char *buf = static_cast<char *>(SafeMalloc(kUnzipBufferSize));
  if (buf == nullptr) {
    return UNZ_INTERNALERROR;
  }
  err = unzOpenCurrentFilePassword(uf, nullptr);
  if (err != UNZ_OK) {
    std::free(buf);
    return err;
  }
  // "." and ".." would name the folder itself or its parent: such an entry is not unpacked, just
  // as one whose target cannot be created.
  FILE *fout = nullptr;
  const std::string target = folder + bare;
  const std::string temp = target + ".unzip" + std::to_string(static_cast<long>(getpid()));
  if (std::strcmp(bare, ".") != 0 && std::strcmp(bare, "..") != 0) {
    fout = simplefopen(temp.c_str(), "wb");
  }
  int ok = fout != nullptr ? CopyEntry(uf, fout, buf) : 0;
  std::free(buf);
  err = unzCloseCurrentFile(uf);
  if (fout != nullptr) {
    if (std::fclose(fout) != 0 || err != UNZ_OK) {
      ok = 0;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
      ok = 0;
    }
    if (!ok) {
      std::remove(temp.c_str());
    }
    Print(out, ok ? "%s unzip<br>\r\n" : "%s unzip failure<br>\r\n", bare);
  }
  return err;
}

long do_extract(unzFile uf, const std::string &folder, const ArchiveOutput *out) {
  unz_global_info gi;
  if (unzGetGlobalInfo(uf, &gi) != UNZ_OK) {
    PrintDataError(out);
    return 0;
  }
  long count = 0;
  for (uLong i = 0; i < gi.number_entry; i++) {
    if (do_extract_currentfile(uf, folder, out) != UNZ_OK) {
      PrintDataError(out);
      break;
    }
    count++;
    if (i + 1 < gi.number_entry && unzGoToNextFile(uf) != UNZ_OK) {
      PrintDataError(out);
      break;
    }
  }
  return count;
}

}  // namespace

int filetime(const char *f, tm_zip *tmzip, uLong *dt) {
  (void)dt;
  int ret = 0;
  time_t when = 0;
  if (f != nullptr && std::strcmp(f, "-") != 0) {
    std::string path = f;
    if (!path.empty() && path.back() == '/') {
      path.pop_back();
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      when = st.st_mtime;
      ret = 1;
    }
  }
  if (tmzip != nullptr) {
    struct tm lt;
    std::memset(&lt, 0, sizeof lt);
    localtime_r(&when, &lt);
    tmzip->tm_sec = static_cast<uInt>(lt.tm_sec);
    tmzip->tm_min = static_cast<uInt>(lt.tm_min);
    tmzip->tm_hour = static_cast<uInt>(lt.tm_hour);
    tmzip->tm_mday = static_cast<uInt>(lt.tm_mday);
    tmzip->tm_mon = static_cast<uInt>(lt.tm_mon);
    tmzip->tm_year = static_cast<uInt>(lt.tm_year);
  }
  return ret;
}

namespace {

long ZipFolderStyled(const char *folder, const char *zipfn, const ArchiveOutput *out, const EntryStyle &style) {
  if (folder == nullptr || zipfn == nullptr || std::strlen(zipfn) > kArchivePathMax) {
    return 0;
  }
  char *buf = static_cast<char *>(SafeMalloc(kZipBufferSize));
  if (buf == nullptr) {
    return 0;
  }
  zipFile zf = zipOpen(zipfn, APPEND_STATUS_CREATE);
  if (zf == nullptr) {
    std::free(buf);
    return 0;
  }
  const long count = ZipSubFolder(folder, zf, 0, out, style, buf);
  std::free(buf);
  // An archive that could not be finished is unreadable whatever went into it.
  return zipClose(zf, nullptr) == ZIP_OK ? count : 0;
}

}  // namespace

long ZipFolder(const char *folder, const char *zipfn, const ArchiveOutput *out) {
  return ZipFolderStyled(folder, zipfn, out, EntryStyle{2, false});
}

long ZipFolderInUtf8(const char *folder, const char *zipfn) {
  return ZipFolderStyled(folder, zipfn, nullptr, EntryStyle{2, true});
}

long ZipFolderForDownload(const char *folder, const char *zipfn) {
  return folder == nullptr ? 0 : ZipFolderStyled(folder, zipfn, nullptr, EntryStyle{std::strlen(folder), true});
}

long UnzipFile(const char *zipfn, const char *folder, const ArchiveOutput *out) {
  if (zipfn == nullptr || folder == nullptr) {
    return 0;
  }
  unzFile uf = unzOpen(zipfn);
  if (uf == nullptr) {
    Print(out, "Cannot open %s<br>\r\n", zipfn);
    return 0;
  }
  const long count = do_extract(uf, folder, out);
  (void)unzClose(uf);
  return count;
}

namespace {

void PageLine(void *ctx, const char *text) {
  static_cast<CGI *>(ctx)->sock_putstring(text);
}

}  // namespace

long CGI::ZipFolder(const char *folder, const char *zipfn, long print) {
  const ArchiveOutput page = {PageLine, this};
  return ::ZipFolder(folder, zipfn, print != 0 ? &page : nullptr);
}

long CGI::UnzipFile(const char *zipfn, const char *folder, long print) {
  const ArchiveOutput page = {PageLine, this};
  return ::UnzipFile(zipfn, folder, print != 0 ? &page : nullptr);
}
