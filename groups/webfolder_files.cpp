// The file verbs of a tree: delete, rename, upload, the clipboard and paste (groups/webfolder_verbs.h).
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cgi.h"
#include "httpserver.h"
#include "language_pack.h"
#include "path_jail.h"
#include "webfolder_text.h"
#include "webfolder_verbs.h"
#include "wrappers.h"

namespace {

}  // namespace

// Cuts the folder off a full path and gives the bare name, or "" as a refusal, which VerbDelete
// and VerbRename take as "do nothing". With the folder /a/b/, the path \a\b\c.txt gives c.txt,
// while /a/b/ itself and /a/x/c.txt give "". The match is on text alone, so w.folder must end in
// '/' and use forward slashes.
std::string NameInFolder(const FolderWork &w, const char *fn) {
  if (fn == nullptr) {
    return "";
  }
  std::string p = fn;
  for (char &c : p) {
    c = c == '\\' ? '/' : c;
  }
  if (p.size() <= w.folder.size() || p.compare(0, w.folder.size(), w.folder) != 0) {
    return "";
  }
  const std::string name = p.substr(w.folder.size());
  return IsStepName(name.c_str()) ? name : "";
}

namespace {

// lstat does not follow a link, so a symbolic link is not a regular file here, whatever it points
// to.
bool IsRegular(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// realpath resolves links and drops a closing slash, which is why callers add '/' again before
// they compare. A path that does not exist gives "".
std::string Canonical(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// Moves the upload's data file to a temporary name in the target folder: a rename, or a copy when
// the two lie on different file systems. "" when it failed.
std::string MoveUploadIn(const std::string &data, const std::string &folder) {
  const std::string tmp = TempNameIn(folder);
  if (tmp.empty()) {
    return "";
  }
  if (std::rename(data.c_str(), tmp.c_str()) == 0) {
    return tmp;
  }
  // Only a move between file systems is worth a copy; after another error the upload is given up.
  if (errno != EXDEV) {
    return "";
  }
  const int in = open(data.c_str(), O_RDONLY | O_CLOEXEC);
  // O_EXCL makes the open fail when the name is already taken, so the copy starts in a new file.
  const int out = in >= 0 ? open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
  bool ok = in >= 0 && out >= 0;
  char buf[65536];
  ssize_t n = 0;
  while (ok && (n = read(in, buf, sizeof buf)) > 0) {
    // A short write counts as a failure and ends the loop, so a full disk cannot leave a cut file
    // that passes for whole.
    ok = write(out, buf, static_cast<size_t>(n)) == n;
  }
  // The loop also ends when read fails with -1; only n == 0 means the end of the data was reached.
  ok = ok && n == 0;
  if (in >= 0) {
    close(in);
  }
  // Some file systems report a write error only at close, so the copy counts as done after this.
  if (out >= 0 && close(out) != 0) {
    ok = false;
  }
  if (!ok) {
    (void)unlink(tmp.c_str());
    return "";
  }
  return tmp;
}

}  // namespace

// Every path taken from a request or the clipboard file goes through here before use. The jail
// call picks the tree and sets which; with nolinks set, the part below that root must hold no link
// either. *tree is set only on success, and *clean must be read only after a 1.
int WorkPath(const FolderWork &w, const char *path, int folder, std::string *clean, size_t *tree) {
  size_t which = 0;
  const int ok = folder ? JailFolder(path, w.roots, w.count, w.roots[w.tree], clean, &which)
                        : JailPath(path, w.roots, w.count, w.roots[w.tree], clean, &which);
  if (!ok || (w.nolinks && !NoLinkOnPath(*clean, w.roots[which].size()))) {
    return 0;
  }
  if (tree != nullptr) {
    *tree = which;
  }
  return 1;
}

// Compares the resolved path, so a link or a detour in the spelling does not hide a protected
// target. An entry ending in '/' covers that folder and all below it; another entry names one
// path, compared without regard to case. Entries must not be empty, since back() reads their last
// character.
int IsProtected(const FolderWork &w, const std::string &path) {
  if (w.protect.empty()) {
    return 0;
  }
  std::string real = Canonical(path);
  if (real.empty()) {
    // Not there yet: judge it by its folder and name.
    const size_t slash = path.rfind('/', path.size() > 1 ? path.size() - 2 : 0);
    // For /a/b/new/ the search for the slash skips the closing one, so /a/b/ is resolved and new/
    // is put behind it. The closing slash goes in the next step.
    real = Canonical(path.substr(0, slash + 1)) + "/" + path.substr(slash + 1);
  }
  if (!real.empty() && real.back() == '/') {
    real.pop_back();
  }
  for (const std::string &p : w.protect) {
    // The added '/' keeps neighbours apart: the entry /d/x/ covers /d/x and /d/x/y, but not /d/xy.
    if (p.back() == '/' ? (real + "/").compare(0, p.size(), p) == 0 : strcasecmp(real.c_str(), p.c_str()) == 0) {
      return 1;
    }
  }
  return 0;
}

// Turns a typed or uploaded name into the one to be stored, with "" as a refusal. IsStepName comes
// last because it has to judge the name in its final form.
std::string NewEntryName(const char *name) {
  if (name == nullptr) {
    return "";
  }
  std::string buf(name);
  if (buf.size() > JAIL_PATH_MAX) {
    return "";
  }
  buf.push_back('\0');
  std::string out = replaceplus(&buf[0], '_');
  // Only A to Z are lowered, so names that differ just in the case of these letters end as the
  // same entry.
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return IsStepName(out.c_str()) ? out : "";
}

// Counts the bytes of the name as sent. VerbUpload needs it because NewEntryName answers ""
// without a reason.
bool EntryNameTooLong(const char *name) { return name != nullptr && std::strlen(name) > JAIL_NAME_MAX; }

// Fields come in pairs, the name at an even index and its value at the next; the first null name
// ends the list. Check0=a.txt and Check4=b.txt give a.txt and b.txt. The values are not judged
// here: each list verb tests them with IsStepName.
std::vector<std::string> CheckedValues(CGI *cgi) {
  std::vector<std::string> out;
  for (int32_t i = 0;; i += 2) {
    const char *name = cgi->searchN(i);
    if (name == nullptr) {
      break;
    }
    const char *value = cgi->searchN(i + 1);
    if (strncasecmp(name, "Check", 5) == 0 && value != nullptr) {
      out.emplace_back(value);
    }
  }
  return out;
}

// Takes the full path that the page's delete link carries, not a bare name. RemoveCounted gets the
// rule of the current tree, so the space is given back there.
int VerbDelete(FolderWork *w, const char *fn) {
  const std::string name = NameInFolder(*w, fn);
  return !name.empty() && !IsProtected(*w, w->folder + name) && RemoveCounted(w->folder + name, &w->rules[w->tree])
             ? 1
             : 0;
}

// A name that fails a test is skipped and the rest go on. A name given twice counts once, as the
// second time the file is no longer there.
int VerbDeleteList(FolderWork *w, const std::vector<std::string> &names) {
  int done = 0;
  for (const std::string &n : names) {
    if (IsStepName(n.c_str()) && IsRegular(w->folder + n) && !IsProtected(*w, w->folder + n)) {
      done += RemoveCounted(w->folder + n, &w->rules[w->tree]);
    }
  }
  return done;
}

// Both ends are asked for protection, so a protected file cannot be renamed and no file can take a
// protected name.
int VerbRename(FolderWork *w, const char *fn, const char *newname) {
  const std::string from = NameInFolder(*w, fn);
  const std::string to = NewEntryName(newname);
  if (from.empty() || to.empty() || !IsRegular(w->folder + from) || IsProtected(*w, w->folder + from) ||
      IsProtected(*w, w->folder + to)) {
    return 0;
  }
  // Never over another entry: that one would be lost.
  return renameat2(AT_FDCWD, (w->folder + from).c_str(), AT_FDCWD, (w->folder + to).c_str(), RENAME_NOREPLACE) == 0
             ? 1
             : 0;
}

namespace {

constexpr int32_t kLpsOverQuota = 428;
constexpr int32_t kLpsUploaded = 380;

// The answer to a file the folder's quota keeps out: its name and the room left.
std::string QuotaRefusal(const QuotaRule &rule, const std::string &name) {
  // The room left can be negative once a folder is over its limit; the answer then says 0.
  const long left = std::max(0L, QuotaLeft(rule));
  return FillLpsText(LPS(kLpsOverQuota), name.c_str(), &left, 1);
}

}  // namespace

// Part i of the request lies in its own data file. It is trimmed, moved into the folder under a
// temporary name, and only then placed under its final name with the quota rule. One bad part does
// not stop the others, but a full quota does.
int VerbUpload(FolderWork *w, CGI *cgi) {
  int done = 0;
  std::string first;    // the first file stored, which the answer names
  std::string refused;  // the quota's answer, after the stored files'
  bool toolong = false;  // a file's name was longer than a name may be: said, never dropped unsaid
  QuotaRule *rule = &w->rules[w->tree];
  for (int32_t i = 0; i < cgi->mp.maxfile && i < REQ_MAX_UPLOADS && cgi->mp.tempfn[0] != '\0'; ++i) {
    if (QuotaRefuses(*rule)) {
      refused = QuotaRefusal(*rule, NewEntryName(cgi->mp.filename[i]));
      break;
    }
    const uint32_t stored = cgi->mp.filelength[i];
    const std::string name = NewEntryName(cgi->mp.filename[i]);
    // Asked only for a part with content, so an empty file box brings no complaint.
    if (stored > 2 && EntryNameTooLong(cgi->mp.filename[i])) {
      toolong = true;
    }
    // The length includes the two bytes of the closing line end: 12 means 10 bytes of file, and 2
    // or less means nothing was sent.
    if (stored <= 2 || name.empty()) {
      continue;
    }
    char suffix[16];
    // Part 3 is the data file ending in _03.file.
    std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
    const std::string data = std::string(cgi->mp.tempfn) + suffix;
    // The stored bytes end with the line end that closes the part.
    if (truncate(data.c_str(), static_cast<off_t>(stored - 2)) != 0) {
      continue;
    }
    if (IsProtected(*w, w->folder + name)) {
      continue;
    }
    const std::string tmp = MoveUploadIn(data, w->folder);
    int over_quota = 0;
    if (!tmp.empty() && PlaceNewFile(tmp, w->folder + name, rule, &over_quota)) {
      first = first.empty() ? name : first;
      ++done;
    } else if (over_quota) {
      refused = QuotaRefusal(*rule, name);
    }
  }
  if (done > 0) {
    cgi->SetSaveAnswer(kLpsUploaded, first);
  }
  if (toolong) {
    refused = refused.empty() ? WT(W_NAMELONG) : std::string(WT(W_NAMELONG)) + " " + refused;
  }
  if (!refused.empty()) {
    // After a success the refusal follows the stored files' answer; otherwise it stands alone.
    cgi->savedline = done > 0 ? cgi->savedline + " " + refused : refused;
  }
  return done;
}

// Touches no file of the tree: a cut removes its sources only when VerbPaste has copied them.
// Whether the names still exist is asked at the paste.
int VerbClipboard(FolderWork *w, int cut, const std::vector<std::string> &names) {
  Clipboard c;
  c.cut = cut;
  c.source = w->folder;
  for (const std::string &n : names) {
    if (IsStepName(n.c_str())) {
      c.names.push_back(n);
    }
  }
  return WriteClipboardFile(ClipPath(*w), c);
}

namespace {

// One file a paste would place: from the clipboard's folder into the current one.
struct PasteStep {
  std::string src;
  std::string dest;
};

// What a paste into w's folder would do, item by item; 0 when the clipboard cannot be read or its
// folder is outside the trees. *from gets the tree of the clipboard's folder.
int PastePlan(const FolderWork &w, Clipboard *c, size_t *from, std::vector<PasteStep> *steps) {
  if (!ReadClipboardFile(ClipPath(w), c)) {
    return 0;
  }
  std::string source;
  // The folder read from the clipboard file is checked anew against this user's trees. An empty
  // one stands for the root of the current tree.
  if (!WorkPath(w, c->source.empty() ? w.roots[w.tree].c_str() : c->source.c_str(), 1, &source, from)) {
    return 0;
  }
  const std::string here = Canonical(w.folder);
  for (const std::string &name : c->names) {
    if (!IsStepName(name.c_str()) || !IsRegular(source + name)) {
      continue;
    }
    const std::string src = source + name;
    // True when the file would land on itself. It then gets another name, a.txt becoming
    // copy_a.txt.
    const bool same = !here.empty() && Canonical(src) == here + "/" + name;
    const std::string placed = same ? "copy_" + name : name;
    const std::string dest = w.folder + placed;
    // The prefix makes the name longer, so it is tested again. The source's protection matters
    // only for a cut, which removes it.
    if (!IsStepName(placed.c_str()) || IsProtected(w, dest) || (c->cut && IsProtected(w, src))) {
      continue;
    }
    steps->push_back({src, dest});
  }
  return 1;
}

}  // namespace

// The whole plan is made before the first copy, so files placed here do not change what is still
// to come.
int VerbPaste(FolderWork *w) {
  Clipboard c;
  size_t from = 0;
  std::vector<PasteStep> steps;
  if (!PastePlan(*w, &c, &from, &steps)) {
    return 0;
  }
  QuotaRule *rule = &w->rules[w->tree];
  int done = 0;
  for (const PasteStep &step : steps) {
    if (QuotaRefuses(*rule)) {
      break;
    }
    if (!CopyIntoPlace(step.src, step.dest, rule)) {
      continue;
    }
    ++done;
    // The source goes only after its copy is in place. The space is given back to the tree it came
    // from, while the copy was charged to the current one.
    if (c.cut) {
      (void)RemoveCounted(step.src, &w->rules[from]);
    }
  }
  // A cut clipboard serves one paste; a copied one stays for more.
  if (c.cut) {
    (void)VerbRemoveClip(w);
  }
  return done;
}

namespace {

// The pack's text with its "%d" marks filled in order.
std::string WithCounts(const char *text, std::initializer_list<long> counts) {
  return FillLpsText(text, "", counts.begin(), static_cast<int>(counts.size()));
}

constexpr int32_t kLpsAskPasteMove = 461;
constexpr int32_t kLpsAskPasteReplace = 462;
constexpr int32_t kLpsAskPasteBoth = 463;

}  // namespace

// Gives the text that the page puts into the tag of its paste link, or "" when nothing would be
// moved or replaced. A cut of 3 files, one of which already exists here, asks with the counts 3
// and 1.
std::string PasteQuestion(const FolderWork &w) {
  const PasteOutlook o = PasteWouldDo(w);
  if (o.moved > 0 && o.replaced > 0) {
    return AskQuestion(WithCounts(LPS(kLpsAskPasteBoth), {static_cast<long>(o.moved), static_cast<long>(o.replaced)}));
  }
  if (o.replaced > 0) {
    return AskQuestion(WithCounts(LPS(kLpsAskPasteReplace), {static_cast<long>(o.replaced)}));
  }
  return o.moved > 0 ? AskQuestion(WithCounts(LPS(kLpsAskPasteMove), {static_cast<long>(o.moved)})) : std::string();
}

// Uses the same plan as VerbPaste but writes nothing, so question and deed follow the same rules.
// Quota is not looked at, so a paste may place fewer files.
PasteOutlook PasteWouldDo(const FolderWork &w) {
  Clipboard c;
  size_t from = 0;
  std::vector<PasteStep> steps;
  PasteOutlook out;
  if (!PastePlan(w, &c, &from, &steps)) {
    return out;
  }
  for (const PasteStep &step : steps) {
    out.moved += c.cut ? 1 : 0;
    out.replaced += IsRegular(step.dest) ? 1 : 0;
  }
  return out;
}

int VerbRemoveClip(FolderWork *w) { return unlink(ClipPath(*w).c_str()) == 0 ? 1 : 0; }

// Writing, reading and removing all ask here for the path, so they meet the same file. A path set
// in w goes before the owner's own.
std::string ClipPath(const FolderWork &w) { return w.clipboard.empty() ? ClipboardFile(w.owner.c_str()) : w.clipboard; }
