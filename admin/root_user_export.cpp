// The console's two account downloads: the export of every account as userlist.csv (Job
// RootUserExport) and the last account search TEMPDIR usersearch.csv (Job RootUserSD).
//
// UD names the attachment (and, for the search download, the file inside TEMPDIR): after its
// encoded words are decoded it must be a plain name (letters, digits, '.', '-', '_', not beginning
// with '.'), so no path leaves TEMPDIR and no CR, LF or quote reaches the header line; otherwise
// nothing is sent and no page follows (result 0). The export writes passwords only while the
// configuration asks for them (USERPW); every stored value goes out as a CSV cell that a
// spreadsheet shows without running it (account_csv.h).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "account_csv.h"
#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "csv_cells.h"
#include "httpserver.h"
#include "log.h"
#include "path_check.h"
#include "sockets.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The decoded UD when it is a plain name; false otherwise.
bool DownloadName(const char *ud, std::string *name) {
  if (ud == nullptr || ud[0] == '\0' || std::strlen(ud) > PATHNAME_MAX) {
    return false;
  }
  std::string v = ud;
  conv_ks_c_5601(&v[0]);
  v.resize(std::strlen(v.c_str()));
  if (!IsSafePathName(v.c_str(), PATHNAME_ID)) {
    return false;
  }
  *name = v;
  return true;
}

// The account's export line: its values, or empty fields when its files cannot be read.
std::string AccountLine(CGI *cgi, const char *id) {
  char pw[64] = {};
  char name[64] = {};
  char domain[128] = {};
  if (cgi->ReadUserDataBrief(id, pw, name, domain) != 1) {
    return CsvCell(id) + ",,,\r\n";
  }
  return ExportLine(id, USERPW != 0 ? pw : nullptr, name, domain);
}

}  // namespace

long CGI::ProcessRootUserExport() {
  std::string name;
  if (!DownloadName(search("UD"), &name)) {
    return 0;
  }
  // The lines are EUC-KR, and the type says so.
  sock_putstring(("Content-type: text/csv; charset=EUC-KR\r\nContent-Transfer-Encoding: 8bit\r\n" +
                  DispositionHeader(name.c_str(), true) + "\r\n")
                     .c_str());
  sock_putstring(SPECLANGUAGE != 0 ? "#ID,Password,Name,Email\r\n"
                                   : "#\xbe\xc6\xc0\xcc\xb5\xf0,\xc6\xd0\xbd\xba\xbf\xf6\xb5\xe5,\xc0\xcc\xb8\xa7,"
                                     "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2\r\n");
  FILESEARCH fs;
  int32_t count = 0;
  for (int ok = fs.FindFirst("./data/user/"); ok; ok = fs.FindNext()) {
    const char *id = fs.FindFileName();
    if (id[0] == '.' || fs.FindFileType() != 0 || !IsSafePathName(id, PATHNAME_ID)) {
      continue;
    }
    const std::string line = AccountLine(this, id);
    sock_putstr(line.data(), static_cast<int32_t>(line.size()));
    count += 1;
  }
  fs.FindClose();
  WriteLog(LOGFNw, 0, "R(%s): Export users list. (%d)\n", Text(ipstr), count);
  return 1;
}

long CGI::ProcessRootUserSearchDownload() {
  std::string name;
  if (!DownloadName(search("UD"), &name)) {
    return 0;
  }
  const std::string path = std::string(TEMPDIR) + name;
  std::FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  // The size of the file opened: the list page replaces it whole, never in place.
  struct stat st {};
  const unsigned long long size = ::fstat(fileno(f), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  sock_printf("Content-type: text/csv; charset=EUC-KR\r\nContent-Transfer-Encoding: 8bit\r\n%sContent-Length: %llu\r\n\r\n",
              DispositionHeader(name.c_str(), true).c_str(), size);
  char block[1024];
  for (size_t got; (got = safefread(block, 1, sizeof block, f)) > 0;) {
    sock_putstr(block, static_cast<int32_t>(got));
  }
  safefclose(f);
  return 1;
}
