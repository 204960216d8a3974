// Files of a composed mail: forwarded mails staged as .eml files, parts of a stored mail attached
// again, uploads and web-folder files. When uploads and web-folder files together exceed
// MaxAttachSize they become link files in WEBDIR<ID>/_link/ (counted against the disk quota) and
// the HTML part begins with a table of download links backed by link records that name who may
// download and how often. Then the attachment parts and the end of the mail.
//
// Error contract: see compose_run.h. A source that cannot be opened is skipped; a web-folder line
// whose resolved path lies outside the user's folders is dropped and logged; a link record that
// cannot be written leaves that link without a record (logged). Over the disk quota the mail ends
// with -4. Link files and records are written whole (temporary file, sync, rename).
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "reader_form.h"
#include "charset.h"
#include "compose_run.h"
#include "forwarded_links.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mail_render.h"
#include "path_jail.h"
#include "process.h"
#include "random_source.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr size_t kBase64In = 57;             // input bytes of one Base64 line
constexpr int32_t kDotEveryLines = 1150;     // progress dot
constexpr int32_t kBreakEveryLines = 73600;  // progress line break

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

std::string BaseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FieldStartsWith1(CGI *cgi, const char *name) {
  const char *v = cgi->search(name);
  return v != nullptr && v[0] == '1';
}

bool WebFolderFilesChosen(CGI *cgi) { return FieldStartsWith1(cgi, "ObjWF") || FieldStartsWith1(cgi, "AttachWF"); }

// Links come from the picks, or from the draft the mail was opened from.
bool LinksChosen(CGI *cgi) {
  return FieldStartsWith1(cgi, "ObjWF") || FieldStartsWith1(cgi, "LinkWF") || cgi->search("KeepLink00") != nullptr;
}

std::string AttachListPath(const std::string &id) { return std::string(TEMPDIR) + id + ".attach"; }
std::string LinkListPath(const std::string &id) { return std::string(TEMPDIR) + id + ".link"; }

// Non-empty lines of a text file, each cut to max bytes.
std::vector<std::string> ListLines(const std::string &path, size_t max) {
  std::vector<std::string> out;
  std::string bytes;
  if (!ReadWholeFile(Lower(path).c_str(), &bytes)) {
    return out;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    std::string line = bytes.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    if (!line.empty()) {
      out.push_back(line.substr(0, max));
    }
    at = end + 1;
  }
  return out;
}

// The files a clipboard names, in either of its layouts: one full path a line (as the compose
// form posts it), or the web-folder picks' "attach"/"link" line, the folder, then one plain name a
// line (full paths the writer appended after them stay whole). Each path still passes the
// writer's confinement (ComposeWebFolderFile).
std::vector<std::string> ClipboardPaths(const std::string &path, size_t max) {
  std::vector<std::string> lines = ListLines(path, max);
  if (lines.empty() || (strcasecmp(lines[0].c_str(), "attach") != 0 && strcasecmp(lines[0].c_str(), "link") != 0)) {
    return lines;
  }
  std::vector<std::string> out;
  if (lines.size() < 2) {
    return out;
  }
  std::string folder = lines[1];
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].find('/') != std::string::npos) {
      out.push_back(lines[i]);
    } else if (IsStepName(lines[i].c_str())) {
      out.push_back((folder + lines[i]).substr(0, max));
    }
  }
  return out;
}

bool UsedUpload(const MultiPart &mp, int32_t i) {
  return mp.filelength[i] > 2 && mp.filename[i] != nullptr && mp.filename[i][0] != '\0';
}

std::string UploadPath(const MultiPart &mp, int32_t i) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
  return std::string(mp.tempfn) + suffix;
}

void ProgressDot(CGI *cgi, const ComposeRun &run, const char *text) {
  if (ComposeProgress(run, COMPOSE_PRINT_DOTS)) {
    cgi->sock_putstring(text);
    cgi->sock_writeflush();
  }
}

// "%s.fn" of a temporary base names the file being processed for the upload progress display.
void NoteFileName(const char *base, const char *name) {
  if (base == nullptr || base[0] == '\0') {
    return;
  }
  const std::string text = ComposeOneLine(name);
  (void)WriteNewFileUnsynced((std::string(base) + ".fn").c_str(), text.data(), text.size());
}

// Appends lines to a file, rewriting it whole.
int AppendWhole(const std::string &path, const std::string &lines) {
  std::string bytes;
  (void)ReadWholeFile(path.c_str(), &bytes);
  bytes += lines;
  return WriteDurableFile(path.c_str(), bytes.data(), bytes.size(), 0);
}

// ---- link files ----

// Counts a new link file against the disk quota. 1, or 0 when there is no room (the growth noted).
int CountLinkFile(CGI *cgi, ComposeRun &run, int64_t oldsize, const std::string &path) {
  if (rootsession.FREEWFCAPA != 0 || cgi->valideuserdata != 1 || cgi->session == nullptr) {
    return 1;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return 1;
  }
  const int64_t growth = static_cast<int64_t>(st.st_size) / 1000 - oldsize / 1000;
  SECTION100 &s = *cgi->session;
  const int64_t room = static_cast<int64_t>(s.TotalDiskSize) - s.UseDiskSize;
  if (s.TotalDiskSize != 0 && (room <= 0 || growth > room)) {
    run.quotagrowth = growth;
    return 0;
  }
  const int64_t used = static_cast<int64_t>(s.UseDiskSize) + growth;
  s.UseDiskSize = static_cast<int32_t>(used < 0 ? 0 : (used > INT32_MAX ? INT32_MAX : used));
  cgi->cud = cgi->cud1 = 1;
  return 1;
}

// Copies at most len bytes of `from` into a new link file at path. 1, or 0 (nothing left).
int MakeLinkFile(const std::string &from, const std::string &path, int64_t len) {
  FILE *in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    return 0;
  }
  (void)unlink(path.c_str());
  FILE *out = OpenDurableStream(path.c_str());
  if (out == nullptr) {
    std::fclose(in);
    return 0;
  }
  char buf[8192];
  int64_t left = len;
  while (left != 0) {
    const size_t want = left < 0 || left > static_cast<int64_t>(sizeof buf) ? sizeof buf : static_cast<size_t>(left);
    const size_t n = std::fread(buf, 1, want, in);
    if (n == 0 || std::fwrite(buf, 1, n, out) != n) {
      break;
    }
    left -= left < 0 ? 0 : static_cast<int64_t>(n);
  }
  std::fclose(in);
  return CommitDurableStream(out, path.c_str(), 0);
}

std::string LinkFolder(const std::string &id) { return Lower(std::string(WEBDIR) + id + "/_link/"); }

void MakeLinkFolders(const std::string &id) {
  MakeFolderIfMissing(WEBDIR, 0755);
  MakeFolderIfMissing(Lower(std::string(WEBDIR) + id).c_str(), 0755);
  MakeFolderIfMissing(LinkFolder(id).c_str(), 0755);
}

bool MadeByThisMail(const ComposeRun &run, const std::string &path) {
  for (const std::string &made : run.madelinks) {
    if (made == path) {
      return true;
    }
  }
  return false;
}

// One link file made from a source, counted and listed. 0 or -4.
int32_t ConvertOne(CGI *cgi, ComposeRun &run, const std::string &from, const std::string &kind,
                   const std::string &name, int64_t len) {
  const std::string id = ComposeUserId(cgi);
  char safe[64];
  const std::string file = Lower(LinkFileName(name.c_str(), safe));
  std::string path = LinkFolder(id) + run.stamp + kind + file;
  // A link file of an earlier mail of the same second keeps its bytes: this mail's files take a
  // stamp with a random tail instead. The account's compose requests run one at a time under its
  // user lock, the only writer of its link folder.
  for (int attempt = 0; attempt < 8 && access(path.c_str(), F_OK) == 0 && !MadeByThisMail(run, path); ++attempt) {
    run.stamp = LinkTimeStamp(run.mailtime) + "_" + RandomHex(6);
    path = LinkFolder(id) + run.stamp + kind + file;
  }
  struct stat st {};
  const int64_t oldsize = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (!MakeLinkFile(from, path, len)) {
    return 0;
  }
  run.madelinks.push_back(path);
  if (!CountLinkFile(cgi, run, oldsize, path)) {
    return -4;
  }
  if (!AppendWhole(LinkListPath(id), path + "\r\n")) {
    WriteLog(LOGFNe, 0, "System: Compose link list could not be written. (ID:%s)\n", id.c_str());
  }
  return 0;
}

int32_t ConvertUploads(CGI *cgi, ComposeRun &run) {
  MultiPart &mp = cgi->mp;
  for (int32_t i = 0; i < mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
    if (!UsedUpload(mp, i)) {
      continue;
    }
    NoteFileName(mp.tempfn, mp.filename[i]);
    const std::string from = UploadPath(mp, i);
    const int32_t r = ConvertOne(cgi, run, from, "_atc_", mp.filename[i], static_cast<int64_t>(mp.filelength[i]) - 2);
    (void)unlink(from.c_str());
    if (r != 0) {
      return r;
    }
  }
  return 0;
}

int32_t ConvertWebFolderFiles(CGI *cgi, ComposeRun &run) {
  for (const std::string &line : ClipboardPaths(AttachListPath(ComposeUserId(cgi)), 2047)) {
    const std::string file = ComposeWebFolderFile(cgi, line);
    if (file.empty()) {
      continue;
    }
    const int32_t r = ConvertOne(cgi, run, file, "_wfa_", BaseName(line), -1);
    if (r != 0) {
      return r;
    }
  }
  return 0;
}

// ---- Base64 parts ----

void PartHeader(CGI *cgi, ComposeRun &run, const std::string &name) {
  (void)cgi;
  const HeaderText value = ComposeHeaderValue(run, name.c_str(), true);
  std::string out = "\r\n\r\n--" + run.boundary1 + "\r\nContent-Transfer-Encoding: base64\r\n" +
                    HeaderField("Content-Disposition").Token("attachment").Param("filename", value).str() +
                    HeaderField("Content-Type").Token("application/octet-stream").Param("name", value).str();
  if (run.smd->ImageInsert) {
    out += "Content-ID: <" + ComposeOneLine(name.c_str()) + ">\r\n";
  }
  out += "\r\n";
  (void)safefwrite(out.data(), 1, out.size(), run.bf);
}

// len bytes of f (all of it when len < 0) as Base64 lines.
void Base64Lines(CGI *cgi, ComposeRun &run, FILE *f, int64_t len) {
  char in[kBase64In];
  char line[80];
  int32_t lines = 0;
  int64_t left = len;
  while (left != 0) {
    const size_t want = left < 0 || left > static_cast<int64_t>(kBase64In) ? kBase64In : static_cast<size_t>(left);
    const size_t n = std::fread(in, 1, want, f);
    if (n == 0) {
      break;
    }
    left -= left < 0 ? 0 : static_cast<int64_t>(n);
    (void)Text2Base64(in, static_cast<int32_t>(n), line, sizeof line);
    (void)safefwrite(line, 1, std::strlen(line), run.bf);
    (void)safefwrite("\r\n", 1, 2, run.bf);
    ++lines;
    if (lines % kDotEveryLines == 0) {
      ProgressDot(cgi, run, ".");
    }
    if (lines % kBreakEveryLines == 0) {
      ProgressDot(cgi, run, "<br>\r\n");
    }
  }
}

void AttachFile(CGI *cgi, ComposeRun &run, const std::string &path, const std::string &name, int64_t len) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return;
  }
  ++run.smd->AddFileNum;
  ProgressDot(cgi, run, ".");
  PartHeader(cgi, run, name);
  Base64Lines(cgi, run, f, len);
  std::fclose(f);
}

// The transfer encoding of the part whose body starts at `from`, read from the part's own head
// right before it; -1 when no head ends there (then the bytes are taken as they are).
int32_t StoredPartEncoding(FILE *f, int64_t from) {
  const int64_t start = from > 4096 ? from - 4096 : 0;
  std::string head(static_cast<size_t>(from - start), '\0');
  if (head.empty() || std::fseek(f, static_cast<long>(start), SEEK_SET) != 0 ||
      std::fread(&head[0], 1, head.size(), f) != head.size()) {
    return -1;
  }
  const bool ends = head.size() >= 2 && head.compare(head.size() - 2, 2, "\n\n") == 0;
  if (!ends && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    return -1;
  }
  head.resize(head.size() - 2);
  // The part's head begins at its boundary line (a mail without parts: at the window's start).
  const size_t boundary = head.rfind("\n--");
  std::string lower = "\n" + head.substr(boundary == std::string::npos ? 0 : boundary);
  for (char &c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t at = lower.find("\ncontent-transfer-encoding:");
  if (at == std::string::npos) {
    return MIME_ENC_7BIT;
  }
  const std::string value = lower.substr(at + 27, lower.find('\n', at + 1) - at - 27);
  if (value.find("base64") != std::string::npos) {
    return MIME_ENC_BASE64;
  }
  return value.find("quoted-printable") != std::string::npos ? MIME_ENC_QP : MIME_ENC_7BIT;
}

// A part stored in another transfer encoding is decoded and written out as Base64, as its new
// head says.
void ReencodedPart(CGI *cgi, ComposeRun &run, FILE *f, const ATTACHLIST &a, int32_t encoding) {
  MailBodyDecoder d;
  MailBodyDecoderStart(&d, encoding);
  std::string decoded;
  char buf[8192];
  int64_t left = a.aft - a.afh;
  while (left > 0) {
    const size_t n = std::fread(buf, 1, left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf, f);
    if (n == 0) {
      break;
    }
    left -= static_cast<int64_t>(n);
    MailBodyDecoderFeed(&d, buf, n, &decoded);
  }
  MailBodyDecoderEnd(&d, &decoded);
  FILE *mem = fmemopen(decoded.empty() ? buf : &decoded[0], decoded.size(), "rb");
  if (mem != nullptr) {
    Base64Lines(cgi, run, mem, static_cast<int64_t>(decoded.size()));
    std::fclose(mem);
  }
  (void)safefwrite("\r\n", 1, 2, run.bf);
}

// Base64 lines as stored, up to aft.
void CopiedPart(ComposeRun &run, FILE *f, const ATTACHLIST &a) {
  char line[2048];
  int64_t copied = 0;
  bool ended = true;
  while (a.afh + copied < a.aft) {
    const int32_t n = ReadLineFromFileCRLF(f, line, sizeof line);
    if (n <= 0) {
      ended = false;
      break;
    }
    (void)safefwrite(line, 1, static_cast<size_t>(n), run.bf);
    copied += n;
  }
  if (ended) {
    (void)safefwrite("\r\n", 1, 2, run.bf);
  }
}

// Parts of the stored mail being forwarded (AttachCategory 1): its body from afh up to aft.
void AttachStoredParts(CGI *cgi, ComposeRun &run) {
  const char *category = cgi->search("AttachCategory");
  FILE *f = run.smd->realrfp;
  if (f == nullptr || category == nullptr || std::strcmp(category, "1") != 0) {
    return;
  }
  struct stat st {};
  const int64_t size = fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  for (const ATTACHLIST &slot : cgi->attachlist) {
    // Offsets come from the request: kept inside the source mail.
    ATTACHLIST a = slot;
    a.aft = a.aft > size ? size : a.aft;
    if (a.afn[0] == '\0' || a.afh < 0 || a.afh >= a.aft) {
      continue;
    }
    const int32_t encoding = StoredPartEncoding(f, a.afh);
    if (std::fseek(f, static_cast<long>(a.afh), SEEK_SET) != 0) {
      continue;
    }
    ++run.smd->AddFileNum;
    PartHeader(cgi, run, std::string(a.afn, strnlen(a.afn, sizeof a.afn)));
    if (encoding < 0 || encoding == MIME_ENC_BASE64) {
      CopiedPart(run, f, a);
    } else {
      ReencodedPart(cgi, run, f, a, encoding);
    }
  }
}

}  // namespace

std::string ComposeWebFolderFile(CGI *cgi, const std::string &line) {
  const std::string id = ComposeUserId(cgi);
  char resolved[PATH_MAX];
  if (id.empty() || realpath(line.c_str(), resolved) == nullptr) {
    return std::string();
  }
  std::vector<std::string> roots = {std::string(WEBDIR) + id};
  if (cgi->valideuserdata == 1 && cgi->session != nullptr) {
    roots.push_back(std::string(WEBDIR) + "common[" + std::to_string(cgi->session->BoardGroup) + "]");
  }
  for (const std::string &root : roots) {
    char base[PATH_MAX];
    if (realpath(root.c_str(), base) == nullptr) {
      continue;
    }
    const size_t n = std::strlen(base);
    if (std::strncmp(resolved, base, n) == 0 && resolved[n] == '/') {
      struct stat st {};
      return stat(resolved, &st) == 0 && S_ISREG(st.st_mode) ? std::string(resolved) : std::string();
    }
  }
  WriteLog(LOGFNw, 0, "U(%s): Attachment outside the user's folders dropped. (ID:%s)\n",
           cgi->ipstr != nullptr ? cgi->ipstr : "", id.c_str());
  return std::string();
}

// The base name of this request's forward staging: the request time and three random numbers,
// the base file itself created exclusively, so that no other request stages under the same name.
bool ReserveForwardBase(CGI *cgi, ForwardEML *f) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::snprintf(f->tempfn, sizeof f->tempfn, "%s%d%d%d%d", TEMPDIR, cgi->gtime, RandomNumber(), RandomNumber(),
                  RandomNumber());
    std::FILE *base = CreateExclusive(f->tempfn, "wb");
    if (base != nullptr) {
      std::fclose(base);
      return true;
    }
  }
  f->tempfn[0] = '\0';
  return false;
}

void StageForwardedMails(CGI *cgi, ComposeRun &run) {
  const char *category = cgi->search("AttachCategory");
  const char *fwd = cgi->search("FwdIdx");
  const std::string id = ComposeUserId(cgi);
  if (cgi->board == 1 || run.cat != 0 || run.smd->MailType == MAILTYPE_ARTICLE || id.empty() ||
      (category != nullptr && std::strcmp(category, "0") != 0 && category[0] != '\0') || run.smd->realrfp != nullptr ||
      fwd == nullptr || fwd[0] == '\0' || cgi->eml_attached != 0) {
    return;
  }
  ForwardEML &f = cgi->mpf;
  if (!ReserveForwardBase(cgi, &f)) {
    return;
  }
  f.maxfile = 0;
  int64_t total = 0;
  std::string text = fwd;
  size_t at = 0;
  size_t bar;
  while ((bar = text.find('|', at)) != std::string::npos && f.maxfile < REQ_MAX_UPLOADS) {
    const std::string item = text.substr(at, bar - at).substr(0, 15);
    at = bar + 1;
    char *end = nullptr;
    const long index = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || index < 0 || *end != '\0') {
      continue;
    }
    char body[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    if (!MakeRealMailFolder(id.c_str(), nullptr, 0, 0, index, QUEUE_NONE, body, head, 0)) {
      continue;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(f.maxfile));
    FILE *in = std::fopen(body, "rb");
    FILE *out = in != nullptr ? CreateExclusive((std::string(f.tempfn) + suffix).c_str(), "wb") : nullptr;
    if (out == nullptr) {
      if (in != nullptr) {
        std::fclose(in);
      }
      continue;
    }
    // The mail as its reader has it, not in the stored transmission form.
    int32_t pieces = 0;
    int64_t len = CopyReaderForm(in, out, [&] {
      if (++pieces % 64 == 0) {
        ProgressDot(cgi, run, ".");
      }
    });
    len = len < 0 ? 0 : len;
    len += static_cast<int64_t>(std::fwrite("\r\n", 1, 2, out));
    std::fclose(in);
    std::fclose(out);
    std::snprintf(f.filename[f.maxfile], sizeof f.filename[f.maxfile], "%s_%010ld.eml", id.c_str(), index);
    f.filestart[f.maxfile] = static_cast<uint32_t>(total);
    f.filelength[f.maxfile] = static_cast<uint32_t>(len);
    total += len;
    ++f.maxfile;
    cgi->eml_attached = 1;
  }
}

namespace {

// Language text n naming the file of a clipboard line (its name, escaped for the page).
std::string FileNamedText(int32_t n, const std::string &line) {
  const std::string shown = PageText(BaseName(line));
  char text[1024];
  std::snprintf(text, sizeof text, LPS(n), shown.c_str());
  return text;
}

// Web-folder files picked as links are served from the owner's link folder only: a picked file
// that lies elsewhere is copied there (counted like any link file) and the link list names the
// copy. 0, or -4 after the page naming a file that cannot be linked (nothing is sent then).
int32_t PlaceLinkedFiles(CGI *cgi, ComposeRun &run) {
  const std::string id = ComposeUserId(cgi);
  const std::string list = LinkListPath(id);
  if (id.empty() || !LinksChosen(cgi) || access(Lower(list).c_str(), F_OK) != 0) {
    return 0;
  }
  char base[PATH_MAX];
  const std::string folder = LinkFolder(id);
  std::string lines;
  bool moved = false;
  for (const std::string &line : ClipboardPaths(list, 1023)) {
    const std::string file = ComposeWebFolderFile(cgi, line);
    if (file.empty()) {
      ComposeErrorPage(cgi, run, FileNamedText(160, line).c_str());
      return -4;
    }
    const bool inside = realpath(folder.c_str(), base) != nullptr && file.compare(0, std::strlen(base), base) == 0 &&
                        file[std::strlen(base)] == '/';
    if (inside) {
      lines += line + "\r\n";
      continue;
    }
    if (run.stamp.empty()) {
      run.stamp = LinkTimeStamp(run.mailtime);
      MakeLinkFolders(id);
    }
    char safe[64];
    const std::string path = folder + run.stamp + "_wfa_" + Lower(LinkFileName(BaseName(line).c_str(), safe));
    struct stat st {};
    const int64_t oldsize = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    if (!MakeLinkFile(file, path, -1)) {
      ComposeErrorPage(cgi, run, FileNamedText(160, line).c_str());
      return -4;
    }
    run.madelinks.push_back(path);
    if (!CountLinkFile(cgi, run, oldsize, path)) {
      ComposeErrorPage(cgi, run, ComposeNumberText(158, run.quotagrowth).c_str());
      return -4;
    }
    lines += path + "\r\n";
    moved = true;
  }
  if (moved && !WriteDurableFile(list.c_str(), lines.data(), lines.size(), 0)) {
    ComposeErrorPage(cgi, run, LPS(156));
    return -4;
  }
  return 0;
}

}  // namespace

int32_t PrepareAttachments(CGI *cgi, ComposeRun &run) {
  MultiPart &mp = cgi->mp;
  const std::string id = ComposeUserId(cgi);
  const int64_t limit = static_cast<int64_t>(rootsession.MaxAttachSize) * 1048576;
  int64_t total = 0;
  bool uploads = false;
  for (int32_t i = 0; i < mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
    if (UsedUpload(mp, i)) {
      total += mp.filelength[i];
      uploads = true;
    }
  }
  if (!id.empty() && WebFolderFilesChosen(cgi)) {
    for (const std::string &line : ClipboardPaths(AttachListPath(id), 2047)) {
      // A picked file that cannot be read is never left out of a mail that says it was sent.
      const std::string file = ComposeWebFolderFile(cgi, line);
      if (file.empty() || access(file.c_str(), R_OK) != 0) {
        ComposeErrorPage(cgi, run, FileNamedText(157, line).c_str());
        cgi->cud = cgi->cud1 = 0;
        return -4;
      }
      total += static_cast<int64_t>(simplefsize(file.c_str()));
    }
  }
  run.attachtotal = total;
  run.big = limit != 0 && total > limit ? 1 : 0;
  if (cgi->file_attached == 0 && !id.empty() && PlaceLinkedFiles(cgi, run) != 0) {
    cgi->cud = cgi->cud1 = 0;
    return -4;
  }
  if (cgi->file_attached == 0 && run.big && !id.empty()) {
    run.stamp = LinkTimeStamp(run.mailtime);
    MakeLinkFolders(id);
    int32_t r = uploads ? ConvertUploads(cgi, run) : 0;
    if (r == 0 && WebFolderFilesChosen(cgi)) {
      r = ConvertWebFolderFiles(cgi, run);
    }
    if (r != 0) {
      cgi->cud = cgi->cud1 = 0;
      ComposeErrorPage(cgi, run, ComposeNumberText(158, run.quotagrowth).c_str());
      return r;
    }
  }
  cgi->file_attached = 1;
  return 0;
}

void RemoveMadeLinks(ComposeRun &run) {
  for (const std::string &path : run.madelinks) {
    (void)unlink(path.c_str());
  }
  run.madelinks.clear();
}

namespace {

std::string LinkRecordPath(const std::string &id, const ComposeRun &run, int32_t number) {
  return "./data/userd/" + id + "/temp/" + std::to_string(run.mailtime) + "_" + std::to_string(number) + ".link";
}

// A new link record: its first lines written under a name no other record has.
bool WriteNewRecord(const std::string &record, const std::string &lines) {
  std::FILE *f = CreateExclusive(record.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool whole = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
  if (std::fclose(f) != 0 || !whole) {
    (void)unlink(record.c_str());
    return false;
  }
  return true;
}

// The link record of link n: the path line once, then the allowed downloaders.
void RecordLink(CGI *cgi, ComposeRun &run, int32_t n, const std::string &path) {
  SMTPMAILDATA &m = *run.smd;
  const std::string id = ComposeUserId(cgi);
  const std::string record = LinkRecordPath(id, run, m.unitrandom[n]);
  std::string lines = m.alreadylink[n] == 0 ? path + "\r\n" : std::string();
  if (m.MailType == MAILTYPE_OUTGOING) {
    const char *vt = cgi->search("ValidTime");
    const char *vr = cgi->search("ValidTry");
    const long days = vt != nullptr ? std::strtol(vt, nullptr, 10) : 0;
    const long tries = vr != nullptr ? std::strtol(vr, nullptr, 10) : 0;
    const int64_t validity = days > 0 && days < 100000 ? days * 86400 : LINK_DEFAULT_VALIDITY;
    const int64_t left = tries >= 1 && tries < 1000000 ? tries : LINK_DEFAULT_TRIES;
    for (long i = 0; i < run.total; ++i) {
      lines += LinkRecordLine(run.rm[static_cast<size_t>(i)].RecvMail, validity, left);
    }
  } else {
    lines += LinkRecordLine(ComposeOneLine(m.From).c_str(), LINK_OWNER_VALIDITY, LINK_OWNER_TRIES);
  }
  MakeFolderIfMissing(("./data/userd/" + id + "/temp").c_str(), 0755);
  bool written = m.alreadylink[n] != 0 && AppendWhole(record, lines);
  // A link's first record takes a number no record of that second holds yet: another mail of the
  // same second would otherwise add its receivers to this record, or hand them this file.
  for (int attempt = 0; m.alreadylink[n] == 0 && !written && attempt < 8; ++attempt) {
    if (attempt > 0) {
      m.unitrandom[n] = RandomNumber();
    }
    written = WriteNewRecord(LinkRecordPath(id, run, m.unitrandom[n]), lines);
  }
  if (!written) {
    WriteLog(LOGFNe, 0, "System: Link record could not be written. (ID:%s)\n", id.c_str());
    return;
  }
  m.alreadylink[n] = 1;
}

// One row of the link table: the link (base?query) named `shown`, its phone twin and the size.
std::string LinkRowHtml(const std::string &base, const std::string &query, const std::string &shown, int64_t size) {
  // Each link on a line of its own: a long name never makes a line the mail's peers refuse.
  return "<tr height='22' bgcolor='#FFFFFF'><td style='padding-left:10px;'>\r\n<a href='" + base + "?" + query +
         "' target='_blank'>\r\n" + shown + "</a>\r\n[ <a href='" + base + "?ML=1&" + query +
         "' target='_blank'>Mobile Link</a> ]</td><td align='right'>" + ComposeGroupedNumber(size) +
         " &nbsp;</td></tr>\r\n";
}

std::string LinkRow(CGI *cgi, ComposeRun &run, int32_t n, const std::string &name, int64_t size) {
  const SMTPMAILDATA &m = *run.smd;
  const std::string base = DownloadLinkBase();
  std::string allowed = ComposeUrlValue(ComposeOneLine(m.From).c_str());
  if (m.MailType == MAILTYPE_OUTGOING) {
    allowed = m.MultiCheck ? std::string("^r") : ComposeUrlValue(run.total > 0 ? run.rm[0].RecvMail : "");
  }
  const std::string shown = PageText(ComposeBodyText(run, name.c_str()));
  const std::string query = "LK=" + ComposeUrlValue(ComposeUserId(cgi).c_str()) + "&RM=" + allowed +
                            "&RT=" + std::to_string(run.mailtime) + "&UR=" + std::to_string(m.unitrandom[n]) +
                            "&DL=" + ComposeUrlValue(name.c_str());
  return LinkRowHtml(base, query, shown, size);
}

// The download links of a mail forwarded with its parts, as the original carried them.
void ForwardedLinkRows(CGI *cgi, ComposeRun &run) {
  for (const CarriedLink &l : cgi->forwardedlinks) {
    int64_t size = 0;
    (void)DownloadLinkWorks(l, cgi->gtime, &size);
    const size_t q = l.href.find('?');
    ComposePut(cgi, run,
               LinkRowHtml(l.href.substr(0, q), l.href.substr(q + 1), PageText(ComposeBodyText(run, l.name.c_str())),
                           size)
                   .c_str(),
               0);
  }
}

}  // namespace

void WriteLinkTable(CGI *cgi, ComposeRun &run) {
  const std::string id = ComposeUserId(cgi);
  const std::string list = LinkListPath(id);
  const bool own = !id.empty() && (run.big || LinksChosen(cgi)) && access(Lower(list).c_str(), F_OK) == 0;
  if (!own && cgi->forwardedlinks.empty()) {
    return;
  }
  ComposePut(cgi, run,
             "<table width='90%' border='0' cellpadding='0' cellspacing='1' bgcolor='#C3C3C3'>\r\n"
             "<tr><td colspan='2' height='30' bgcolor='#2B98FF'>&nbsp; <font color='#FFFFFF'><b>Link File</b></font> "
             "&nbsp;</td></tr>\r\n<tr height='25' align='center' bgcolor='#7481BE'><td align='left' "
             "style='padding-left:10px;'><b><font color='#FFFFFF'>Name</font></b></td><td width='100'><b><font "
             "color='#FFFFFF'>Size</font></b></td></tr>\r\n",
             0);
  int32_t n = 0;
  for (const std::string &line : own ? ClipboardPaths(list, 1023) : std::vector<std::string>()) {
    if (n >= COMPOSE_MAX_LINKS) {
      break;
    }
    const std::string file = ComposeWebFolderFile(cgi, line);
    if (file.empty()) {
      ++n;
      continue;
    }
    const int64_t size = static_cast<int64_t>(simplefsize(file.c_str()));
    if (size == 0) {
      continue;
    }
    RecordLink(cgi, run, n, line);
    ComposePut(cgi, run, LinkRow(cgi, run, n, BaseName(line), size).c_str(), 0);
    ++n;
  }
  ForwardedLinkRows(cgi, run);
  ComposePut(cgi, run, "</table>\r\n", 0);
}

void WriteAttachmentParts(CGI *cgi, ComposeRun &run) {
  SMTPMAILDATA &m = *run.smd;
  m.AddFileNum = 0;
  AttachStoredParts(cgi, run);
  if (cgi->eml_attached == 1) {
    const ForwardEML &f = cgi->mpf;
    for (int32_t i = 0; i < f.maxfile && i < REQ_MAX_UPLOADS; ++i) {
      if (f.filelength[i] <= 2 || f.filename[i][0] == '\0') {
        continue;
      }
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
      NoteFileName(f.tempfn, f.filename[i]);
      AttachFile(cgi, run, std::string(f.tempfn) + suffix, f.filename[i], static_cast<int64_t>(f.filelength[i]) - 2);
    }
  }
  if (m.RelayMailing) {
    const std::string mark = "\r\n\r\n^f--" + run.boundary1;
    (void)safefwrite(mark.data(), 1, mark.size(), run.bf);
  } else if (!run.big) {
    const MultiPart &mp = cgi->mp;
    for (int32_t i = 0; i < mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
      if (UsedUpload(mp, i)) {
        NoteFileName(mp.tempfn, mp.filename[i]);
        AttachFile(cgi, run, UploadPath(mp, i), mp.filename[i], static_cast<int64_t>(mp.filelength[i]) - 2);
      }
    }
  }
  if (!run.big && WebFolderFilesChosen(cgi)) {
    for (const std::string &line : ClipboardPaths(AttachListPath(ComposeUserId(cgi)), 255)) {
      const std::string file = ComposeWebFolderFile(cgi, line);
      if (!file.empty() && simplefsize(file.c_str()) > 0) {
        AttachFile(cgi, run, file, BaseName(line), -1);
      }
    }
  }
  const std::string end = "\r\n--" + run.boundary1 + "--\r\n\r\n.\r\n";
  (void)safefwrite(end.data(), 1, end.size(), run.bf);
}
