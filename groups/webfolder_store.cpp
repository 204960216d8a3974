// The web folder store (groups/webfolder_store.h).
#include "webfolder_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "durable_files.h"
#include "rootsession.h"
#include "share_code.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// The limit is tested before each read, so the result can exceed it by up to 4095 bytes. A file
// that cannot be opened reads as empty.
std::string ReadWhole(const std::string &path, size_t limit) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return out;
  }
  char buf[4096];
  size_t n;
  while (out.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
  }
  std::fclose(f);
  return out;
}

}  // namespace

std::string PersonalRoot(const char *id) { return std::string(WEBDIR) + (id != nullptr ? id : "") + "/"; }

std::string CommonRoot(long group) { return std::string(WEBDIR) + "common[" + std::to_string(group) + "]/"; }

std::string CommonCapacityFile(long group) {
  return std::string(WEBDIR) + "common[" + std::to_string(group) + "]_capa.max";
}

// Without a capacity file the configured default holds. A file that exists but has no usable line
// gives 0, not the default, and with 0 QuotaRefuses turns down every common rule.
long GetCommonFVMaxCapa(long group) {
  FILE *f = std::fopen(CommonCapacityFile(group).c_str(), "rb");
  if (f == nullptr) {
    return COMMONWFCAPA > 0 ? COMMONWFCAPA : 0;
  }
  char line[1024];
  const char *first = GetLineFromCFG(f, line, sizeof line);
  std::fclose(f);
  const long v = first != nullptr ? std::atol(first) : 0;
  return v < 0 ? 0 : v;
}

// Measured from the folder on each call rather than kept in a counter, so files still under a
// temporary name can count too.
long GetCommonFVCurCapa(long group) {
  const long used = static_cast<long>(calcdeepsize(CommonRoot(group).c_str()));
  return used < 0 ? 0 : used;
}

// The rule keeps the pointer, so the counter must outlive it; QuotaAdd writes through it. When
// FREEWFCAPA is not 0 the rule stays as FreeRule gives it.
QuotaRule PersonalRule(int32_t *use, int32_t total) {
  QuotaRule r;
  if (rootsession.FREEWFCAPA == 0) {
    r.kind = QuotaRule::kPersonal;
    r.use = use;
    r.total = total;
  }
  return r;
}

QuotaRule CommonRule(long group, int32_t *use, int32_t total) {
  QuotaRule r;
  if (rootsession.FREEWFCAPA == 0) {
    r.kind = QuotaRule::kCommon;
    r.group = group;
    r.use = use;
    r.total = total;
  }
  return r;
}

namespace {

// The account's own room: 1 when growth fits its limit (none, or a release, always fits).
bool AccountRoom(const QuotaRule &r, long growth) {
  // With a total of 1000 and 990 used, growth of 10 fits and 11 does not.
  return r.use == nullptr || r.total == 0 || growth <= 0 || growth <= static_cast<long>(r.total) - *r.use;
}

}  // namespace

QuotaRule FreeRule() { return QuotaRule{}; }

// Asked without a file size: standing exactly at the limit already refuses. A common rule is
// refused when either the group's folder or the account's own counter is full.
int QuotaRefuses(const QuotaRule &r) {
  switch (r.kind) {
    case QuotaRule::kCommon:
      return GetCommonFVCurCapa(r.group) >= GetCommonFVMaxCapa(r.group) ||
                     (r.use != nullptr && r.total != 0 && *r.use >= r.total)
                 ? 1
                 : 0;
    case QuotaRule::kPersonal:
      return r.use != nullptr && r.total != 0 && *r.use >= r.total ? 1 : 0;
    case QuotaRule::kFree:
      break;
  }
  return 0;
}

// Judges the growth, not the whole size: replacing 30 units by 40 needs room for 10. With a group
// limit of 1000 and 1010 measured, both files are in the 1010; taking off the old 30 leaves 980,
// which fits.
int QuotaFits(const QuotaRule &r, uint64_t old_bytes, uint64_t new_bytes) {
  const long growth = QuotaUnits(new_bytes) - QuotaUnits(old_bytes);
  if (r.kind == QuotaRule::kFree || !AccountRoom(r, growth)) {
    return r.kind == QuotaRule::kFree ? 1 : 0;
  }
  // The new file already lies in the tree under its temporary name, beside the one it replaces.
  return r.kind != QuotaRule::kCommon || growth <= 0 ||
                 GetCommonFVCurCapa(r.group) - QuotaUnits(old_bytes) <= GetCommonFVMaxCapa(r.group)
             ? 1
             : 0;
}

// For a common rule the smaller remainder counts: 100 left to the account and 40 to the group give
// 40. A free rule gives -1.
long QuotaLeft(const QuotaRule &r) {
  long left = -1;
  if (r.kind != QuotaRule::kFree && r.use != nullptr && r.total != 0) {
    left = static_cast<long>(r.total) - *r.use;
  }
  if (r.kind == QuotaRule::kCommon) {
    const long group = GetCommonFVMaxCapa(r.group) - GetCommonFVCurCapa(r.group);
    left = left < 0 || group < left ? group : left;
  }
  return left < -1 ? 0 : left;
}

// Growth may be negative after a removal; the sum is held between 0 and INT32_MAX. The dirty mark
// is what makes ProcessUserFV set cud and cud1.
void QuotaAdd(QuotaRule *r, long growth) {
  if (r->kind == QuotaRule::kFree || r->use == nullptr) {
    return;
  }
  long v = static_cast<long>(*r->use) + growth;
  v = v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : v;
  *r->use = static_cast<int32_t>(v);
  r->dirty = 1;
}

// An empty file and a missing one both give 0 bytes; only exists tells them apart. Anything but a
// regular file counts as missing.
uint64_t FileBytes(const std::string &path, int *exists) {
  struct stat st {};
  const bool ok = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (exists != nullptr) {
    *exists = ok ? 1 : 0;
  }
  return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

// The folder must end in a slash. Eight random bytes become 16 hex digits, for example 0x3f
// becomes 3f; an empty result means no random bytes were had.
std::string TempNameIn(const std::string &folder) {
  uint8_t raw[8];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    return "";
  }
  static const char digits[] = "0123456789abcdef";
  std::string name = folder + WEBFOLDER_TEMP_PREFIX;
  for (uint8_t b : raw) {
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  return name;
}

// Uses up tmp either way: it is renamed to dest or deleted. The old size must be read before the
// rename, which replaces that file.
int PlaceNewFile(const std::string &tmp, const std::string &dest, QuotaRule *rule, int *over_quota) {
  const uint64_t old_bytes = FileBytes(dest, nullptr);
  int have = 0;
  const uint64_t new_bytes = FileBytes(tmp, &have);
  const bool fits = have && QuotaFits(*rule, old_bytes, new_bytes);
  if (over_quota != nullptr) {
    *over_quota = have && !fits ? 1 : 0;
  }
  // The data is synced before the rename, so that a crash cannot leave dest naming contents that
  // never reached the disk.
  if (!fits || !SyncFilePath(tmp.c_str()) || std::rename(tmp.c_str(), dest.c_str()) != 0) {
    (void)unlink(tmp.c_str());
    return 0;
  }
  QuotaAdd(rule, QuotaUnits(new_bytes) - QuotaUnits(old_bytes));
  return 1;
}

// The copy is built beside dest so that the rename stays within one file system and dest is never
// seen half written.
int CopyIntoPlace(const std::string &from, const std::string &dest, QuotaRule *rule) {
  const std::string tmp = TempNameIn(FolderOf(dest.c_str()) + "/");
  if (tmp.empty()) {
    return 0;
  }
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Checking the open descriptor rather than the path ensures that the file tested is the file
  // read.
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in >= 0) {
      close(in);
    }
    return 0;
  }
  // O_EXCL makes the open fail if the name already exists, so no other file is overwritten.
  const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return 0;
  }
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  // read ends with 0 at the end of the file and -1 on an error; only the former is a complete
  // copy.
  ok = ok && n == 0;
  close(in);
  // close comes first in the test so that the descriptor is released even after a failed copy, and
  // because it can report a late write error.
  if (close(out) != 0 || !ok) {
    (void)unlink(tmp.c_str());
    return 0;
  }
  return PlaceNewFile(tmp, dest, rule);
}

// The size is taken before unlink, since afterwards there is nothing to measure.
int RemoveCounted(const std::string &path, QuotaRule *rule) {
  int exists = 0;
  const uint64_t bytes = FileBytes(path, &exists);
  if (!exists || unlink(path.c_str()) != 0) {
    return 0;
  }
  QuotaAdd(rule, -QuotaUnits(bytes));
  return 1;
}

std::string ClipboardFile(const char *id) { return std::string("./data/userd/") + id + "/temp/paste"; }

// Line one is the mode, line two the source folder, then one name a line up to the first empty
// line. Any mode but cut reads as copy.
void ParseClipboard(const std::string &bytes, Clipboard *out) {
  *out = Clipboard{};
  size_t at = 0;
  int line = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    std::string text = bytes.substr(at, end - at);
    at = end + 1;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.pop_back();
    }
    // An overlong line ends the parsing, but what was read before it stays in out.
    if (text.size() > CLIPBOARD_LINE_MAX) {
      return;
    }
    ++line;
    if (line == 1) {
      out->cut = strcasecmp(text.c_str(), "cut") == 0 ? 1 : 0;
    } else if (line == 2) {
      out->source = text;
    } else if (text.empty()) {
      return;
    } else {
      out->names.push_back(text);
    }
  }
}

// lstat does not follow links, so a symbolic link at this path is refused.
int ReadClipboardFile(const std::string &file, Clipboard *out) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  ParseClipboard(ReadWhole(file, 1 << 20), out);
  return 1;
}

// Writes the layout ParseClipboard reads; an empty name would end the list there.
int WriteClipboardFile(const std::string &file, const Clipboard &c) {
  std::string bytes = std::string(c.cut ? "cut" : "copy") + "\r\n" + c.source + "\r\n";
  for (const std::string &n : c.names) {
    bytes += n + "\r\n";
  }
  if (!WriteDurableFile(file.c_str(), bytes.data(), bytes.size(), 0)) {
    return 0;
  }
  (void)chmod(file.c_str(), 0600);
  return 1;
}

int ReadClipboard(const char *id, Clipboard *out) { return ReadClipboardFile(ClipboardFile(id), out); }

int WriteClipboard(const char *id, const Clipboard &c) { return WriteClipboardFile(ClipboardFile(id), c); }

// With root /w/joe/ the folder /w/joe/a/b/ becomes a+b+ and then loses its last character, giving
// a+b. The folder must therefore end in a slash. The root itself, or a folder outside it, gives an
// empty name.
std::string MarkerName(const std::string &folder, const std::string &root) {
  if (folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0) {
    return "";
  }
  std::string m = folder.substr(root.size());
  for (char &c : m) {
    c = c == '/' ? '+' : c;
  }
  m.pop_back();
  return m;
}

// Lowercasing makes folders that differ only in case share one marker.
std::string MarkerFile(const char *id, const std::string &marker) {
  return std::string("./data/userd/") + id + "/temp/" + Lower(marker);
}

std::string OpenRecordFile(const char *owner, const char *name) {
  return std::string("./wf/open/") + Lower(owner) + "/" + Lower(name);
}

// A code that is given but too short is refused before anything is written. The mkdir results are
// ignored because the folders usually exist; if one is really missing, the write fails and its
// result says so.
int WriteOpenRecord(const char *owner, const char *name, const std::string &path, const char *code) {
  std::string stored;
  if ((code != nullptr && code[0] != '\0' && !ShareCodeLongEnough(code)) || !MakeShareCode(code, &stored)) {
    return 0;
  }
  (void)mkdir("./wf/", 0777);
  (void)mkdir("./wf/open/", 0777);
  (void)mkdir((std::string("./wf/open/") + Lower(owner) + "/").c_str(), 0777);
  const std::string bytes = std::string(owner) + "\r\n" + path + "\r\n" + stored + "\r\n";
  return WriteDurableFile(OpenRecordFile(owner, name).c_str(), bytes.data(), bytes.size(), 0);
}
