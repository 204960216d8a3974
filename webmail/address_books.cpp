// The private address book (sections 600 and 700 of the account) and the common book of the
// account's board group (./data/comaddr_<group>.600/.700): entries added, replaced by address,
// deleted and regrouped, groups added, deleted with renumbering and opened, and CSV import and
// export (address_csv.h). The twin Jobs whose names hold "Common" work on the common book.
//
// A common-book Job holds the board-group lock from reading the book afresh to writing it back, so
// the changes of two users of one group both survive; the dispatcher's own write leaves the common
// files alone. An import reads the uploaded file where the upload left it and removes it. Export
// file names lose CR, LF and '"'.
//
// Error contract: a refusal prints its error page, changes nothing and returns 0. An import takes
// every row it can and reports the rest on the page that follows (line number and reason: no
// address in the row or in its address column, the book full); the first row without an address
// is the header, and a header in another order than the book's is told the order it is read in.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "address_csv.h"
#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "control_client.h"
#include "httpserver.h"
#include "language_pack.h"
#include "log.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// One book as the handlers see it.
struct Book {
  SECTION600 **groups;
  SECTIONHEAD *ghead;
  SECTION700 **entries;
  SECTIONHEAD *ehead;
  int common;
};

Book BookOf(CGI *cgi, int common) {
  USERDATA &ud = cgi->userdata;
  if (common) {
    return Book{&ud.section600c, &ud.section600chead, &ud.section700c, &ud.section700chead, 1};
  }
  return Book{&ud.section600, &ud.section600head, &ud.section700, &ud.section700head, 0};
}

// Texts of the import's report.
constexpr int32_t kLpsImported = 123;
constexpr int32_t kLpsNoAddress = 124;
constexpr int32_t kLpsBookFull = 127;
constexpr int32_t kLpsCellLonger = 2;
constexpr int32_t kLpsNotAnAddress = 139;
constexpr int32_t kLpsTitleOrder = 140;

bool Full(const SECTIONHEAD &h) { return h.MaxAtomNum != 0 && h.AtomNum >= h.MaxAtomNum; }

// Keeps room for one record behind the last.
template <typename T>
bool GrowSpare(T **array, const SECTIONHEAD &h) {
  const size_t want = (static_cast<size_t>(h.AtomNum) + 1) * sizeof(T);
  void *p = SafeRealloc(*array, static_cast<size_t>(h.AtomNum) * sizeof(T), want);
  if (p == nullptr) {
    return false;
  }
  *array = static_cast<T *>(p);
  std::memset(&(*array)[h.AtomNum], 0, sizeof(T));
  return true;
}

void MarkEntries(CGI *cgi, const Book &b) {
  (b.common ? cgi->cud7c : cgi->cud7) = 1;
  cgi->cud = 1;
}

void MarkGroups(CGI *cgi, const Book &b) {
  (b.common ? cgi->cud6c : cgi->cud6) = 1;
  cgi->cud = 1;
}

// The number of a request field; false when absent.
bool NumberField(CGI *cgi, const char *name, int32_t *out) {
  const char *v = cgi->search(name);
  if (v == nullptr) {
    return false;
  }
  *out = ClampedDecimal(v);
  return true;
}

long Refuse(CGI *cgi, int32_t text) {
  cgi->ErrorPage(LPS(text));
  return 0;
}

int LockHeld(int32_t) { return 1; }

// Runs one common-book Job under the board-group lock: the book is read afresh, changed, and
// written back before the lock is released.
long CommonBookJob(CGI *cgi, long (*job)(CGI *, const Book &)) {
  if (cgi->session == nullptr) {
    return Refuse(cgi, 186);
  }
  const int32_t group = cgi->session->BoardGroup;
  const UserStoreEnv env = ServerUserStoreEnv();
  if (env.lock_group == nullptr || env.lock_group(group) <= 0) {
    return Refuse(cgi, 164);
  }
  UserStoreEnv held = env;
  held.lock_group = LockHeld;
  held.unlock_group = nullptr;
  USERDATA &ud = cgi->userdata;
  std::free(ud.section600c);
  std::free(ud.section700c);
  ud.section600c = nullptr;
  ud.section700c = nullptr;
  LoadCommonBookOnly(held, group, &ud);
  const long result = job(cgi, BookOf(cgi, 1));
  if (cgi->cud6c || cgi->cud7c) {
    UserDirty dirty;
    dirty.any = 1;
    dirty.com6 = cgi->cud6c;
    dirty.com7 = cgi->cud7c;
    if (!WriteUserSections(cgi->ID, 0, 0, &ud, &dirty, held)) {
      WriteLog(LOGFNw, 0, "U(%s): Common address book not saved. (ID:%s group:%d)\n", cgi->ipstr, cgi->ID, group);
    }
    cgi->cud6c = cgi->cud7c = 0;
  }
  if (env.unlock_group != nullptr) {
    (void)env.unlock_group(group);
  }
  return result;
}

long EditEntry(CGI *cgi, const Book &b) {
  int32_t index = -1;
  if (!NumberField(cgi, "index", &index)) {
    index = -1;
  }
  SECTIONHEAD &h = *b.ehead;
  bool append = false;
  if (index == -1) {
    if (Full(h)) {
      return Refuse(cgi, 114);
    }
    const char *email = cgi->search("Email");
    index = h.AtomNum;
    for (int32_t i = 0; email != nullptr && i < h.AtomNum; ++i) {
      if (strcasecmp((*b.entries)[i].Email, email) == 0) {
        index = i;
        break;
      }
    }
    append = index == h.AtomNum;
  }
  if (!append && (index < 0 || index >= h.AtomNum)) {
    return Refuse(cgi, 114);
  }
  int32_t group = 0;
  (void)NumberField(cgi, "Group", &group);
  if (group < 0 || group > b.ghead->AtomNum) {
    return Refuse(cgi, 116);
  }
  SECTION700 e{};
  e.Group = group;
  struct Text {
    const char *name;
    char *field;
    size_t size;
  };
  const Text texts[] = {{"Name", e.Name, sizeof e.Name},
                        {"Email", e.Email, sizeof e.Email},
                        {"Address", e.Address, sizeof e.Address},
                        {"Tel1", e.Tel1, sizeof e.Tel1},
                        {"Tel2", e.Tel2, sizeof e.Tel2},
                        {"HomePage", e.HomePage, sizeof e.HomePage},
                        {"Company", e.Company, sizeof e.Company},
                        {"Part", e.Part, sizeof e.Part},
                        {"Position", e.Position, sizeof e.Position},
                        {"Fax", e.Fax, sizeof e.Fax},
                        {"Home", e.Home, sizeof e.Home},
                        {"Tel3", e.Tel3, sizeof e.Tel3},
                        {"Birthday", e.Birthday, sizeof e.Birthday},
                        {"Specialday", e.Specialday, sizeof e.Specialday},
                        {"Memo", e.Memo, sizeof e.Memo},
                        {"NickName", e.NickName, sizeof e.NickName}};
  for (const Text &t : texts) {
    const std::string given = cgi->search(t.name) != nullptr ? cgi->search(t.name) : "";
    if (given.size() >= t.size) {
      // Refused rather than cut: the page says the field's room and what fits.
      cgi->ReadVarErr(given.c_str(), t.name, 0, static_cast<long>(t.size) - 1);
      return 0;
    }
    safestrlcpy(t.field, t.size, given.c_str());
  }
  NameFromNickName(&e);
  (*b.entries)[index] = e;
  if (append) {
    h.AtomNum += 1;
    if (!GrowSpare(b.entries, h)) {
      h.AtomNum -= 1;
      return Refuse(cgi, 114);
    }
  }
  MarkEntries(cgi, b);
  cgi->SetSaveAnswer(375, e.Email);
  return 1;
}

// Removes the entries whose group is -1; the others keep their order.
void DropMarked(const Book &b) {
  SECTIONHEAD &h = *b.ehead;
  int32_t kept = 0;
  for (int32_t i = 0; i < h.AtomNum; ++i) {
    if ((*b.entries)[i].Group != -1) {
      (*b.entries)[kept++] = (*b.entries)[i];
    }
  }
  h.AtomNum = kept;
}

// Every "Check<n>" field with a valid entry index n.
template <typename F>
void EachChecked(CGI *cgi, int32_t count, F f) {
  for (int32_t i = 0;; i += 2) {
    const char *name = cgi->searchN(i);
    if (name == nullptr) {
      break;
    }
    if (strncasecmp(name, "Check", 5) != 0 || name[5] < '0' || name[5] > '9') {
      continue;
    }
    const int32_t n = ClampedDecimal(name + 5);
    if (n >= 0 && n < count) {
      f(n);
    }
  }
}

long DeleteEntries(CGI *cgi, const Book &b) {
  int32_t index = 0;
  long removed = 0;
  if (NumberField(cgi, b.common ? "CommonAddressIndex" : "AddressIndex", &index)) {
    if (index >= 0 && index < b.ehead->AtomNum) {
      (*b.entries)[index].Group = -1;
      DropMarked(b);
      MarkEntries(cgi, b);
      removed = 1;
    }
    cgi->SetCountAnswer(kLpsEntriesRemoved, removed);
    return 1;
  }
  EachChecked(cgi, b.ehead->AtomNum, [&](int32_t n) {
    (*b.entries)[n].Group = -1;
    ++removed;
  });
  if (removed > 0) {
    DropMarked(b);
    MarkEntries(cgi, b);
  }
  cgi->SetCountAnswer(kLpsEntriesRemoved, removed);
  return 1;
}

long MoveEntries(CGI *cgi, const Book &b) {
  int32_t group = 0;
  if (!NumberField(cgi, "Group", &group)) {
    return Refuse(cgi, 117);
  }
  if (group < 0 || group > b.ghead->AtomNum) {
    return Refuse(cgi, 116);
  }
  bool changed = false;
  EachChecked(cgi, b.ehead->AtomNum, [&](int32_t n) {
    if ((*b.entries)[n].Group != group) {
      (*b.entries)[n].Group = group;
      changed = true;
    }
  });
  if (changed) {
    MarkEntries(cgi, b);
  }
  return 1;
}

long AddGroup(CGI *cgi, const Book &b) {
  const char *name = cgi->search("name");
  if (name == nullptr || name[0] == '\0') {
    return Refuse(cgi, 118);
  }
  SECTIONHEAD &h = *b.ghead;
  for (int32_t i = 0; i < h.AtomNum; ++i) {
    if (strcasecmp((*b.groups)[i].GroupName, name) == 0) {
      return Refuse(cgi, 125);
    }
  }
  if (Full(h)) {
    return Refuse(cgi, 119);
  }
  char clean[1024] = {};
  safestrlcpy(clean, name);
  (void)replacespace(clean, '_');
  SECTION600 &g = (*b.groups)[h.AtomNum];
  std::memset(&g, 0, sizeof g);
  safestrlcpy(g.GroupName, clean);
  g.Seq = h.AtomNum + 1;
  h.AtomNum += 1;
  if (!GrowSpare(b.groups, h)) {
    h.AtomNum -= 1;
    return Refuse(cgi, 119);
  }
  MarkGroups(cgi, b);
  cgi->SetSaveAnswer(kLpsSaved, clean);
  return 1;
}

long DeleteGroup(CGI *cgi, const Book &b) {
  int32_t index = 0;
  if (!NumberField(cgi, "index", &index)) {
    return Refuse(cgi, 120);
  }
  SECTIONHEAD &h = *b.ghead;
  if (index < 1 || index > h.AtomNum) {
    return Refuse(cgi, 116);
  }
  for (int32_t i = index; i < h.AtomNum; ++i) {
    (*b.groups)[i - 1] = (*b.groups)[i];
    (*b.groups)[i - 1].Seq = i;
  }
  h.AtomNum -= 1;
  bool changed = false;
  for (int32_t i = 0; i < b.ehead->AtomNum; ++i) {
    SECTION700 &e = (*b.entries)[i];
    if (e.Group == index) {
      e.Group = 0;
      changed = true;
    } else if (e.Group > index) {
      e.Group -= 1;
      changed = true;
    }
  }
  if (changed) {
    MarkEntries(cgi, b);
  }
  int32_t &shown = b.common ? cgi->session->ComGroup : cgi->session->PrvGroup;
  if (h.AtomNum < shown) {
    shown = 0;
    cgi->cud1 = 1;
  }
  MarkGroups(cgi, b);
  return 1;
}

// Opens a group in a picker or the listing; the same group again closes it.
long OpenGroupField(CGI *cgi, int32_t *field) {
  int32_t n = 0;
  if (!NumberField(cgi, "Index", &n)) {
    return Refuse(cgi, 134);
  }
  *field = n == *field && *field != -1 ? -1 : n;
  cgi->cud1 = cgi->cud = 1;
  return 1;
}

// What an import took and which lines it refused, for the page that follows: the count line, then
// one line a refused row.
struct ImportReport {
  static constexpr size_t kListedMax = 1000;  // a page stays readable; the counts cover the rest
  long seen = 0;
  long taken = 0;
  long refused = 0;
  std::string lines;

  void Refuse(int32_t text, long lineno) {
    if (refused++ < static_cast<long>(kListedMax)) {
      lines += "\n" + FillLpsText(LPS(text), "", &lineno, 1);
    }
  }
  // A row whose address column holds something else: named with what it holds.
  void RefuseNotAddress(long lineno, const std::string &cell) {
    if (refused++ < static_cast<long>(kListedMax)) {
      lines += "\n" + FillLpsText(LPS(kLpsNotAnAddress), cell.c_str(), &lineno, 1);
    }
  }
  // A line that refuses nothing but says how the rows were read.
  void Note(const std::string &text) { lines += "\n" + text; }
  // A cell the record could keep only cut: named with its field's room, never cut silently.
  void RefuseLonger(long lineno, const std::string &cell, size_t fieldsize) {
    const long numbers[2] = {lineno, static_cast<long>(fieldsize) - 1};
    if (refused++ < static_cast<long>(kListedMax)) {
      lines += "\n" + FillLpsText(LPS(kLpsCellLonger), cell.c_str(), numbers, 2);
    }
  }
  std::string Text() const {
    const long counts[2] = {taken, refused};
    return FillLpsText(LPS(kLpsImported), "", counts, 2) + lines;
  }
};

// The entry of the row's address (the first of it, ignoring case), else a new one at the end;
// false when no room for the next is left. A row with a cell longer than its field changes
// nothing and is refused by line.
bool AddImportedRow(const Book &b, const std::vector<std::string> &cols, long lineno, ImportReport *report) {
  SECTIONHEAD &h = *b.ehead;
  int32_t index = h.AtomNum;
  for (int32_t i = 0; i < h.AtomNum; ++i) {
    if (strcasecmp((*b.entries)[i].Email, cols[ADDRESS_CSV_EMAIL_COLUMN].c_str()) == 0) {
      index = i;
      break;
    }
  }
  SECTION700 e{};
  const int longer = FillAddressEntry(cols, &e);
  if (longer >= 0) {
    report->RefuseLonger(lineno, cols[static_cast<size_t>(longer)], AddressCsvFieldSize(longer));
    return true;
  }
  (*b.entries)[index] = e;
  if (index == h.AtomNum) {
    h.AtomNum += 1;
    if (!GrowSpare(b.entries, h)) {
      h.AtomNum -= 1;
      return false;
    }
  }
  report->taken += 1;
  return true;
}

long ImportEntries(CGI *cgi, const Book &b) {
  if (Full(*b.ehead)) {
    return Refuse(cgi, 114);
  }
  if (cgi->mp.tempfn[0] == '\0' || cgi->mp.maxfile < 1) {
    return Refuse(cgi, 115);
  }
  const int32_t last = cgi->mp.maxfile - 1;
  char fn[sizeof cgi->mp.tempfn + 16];
  std::snprintf(fn, sizeof fn, "%s_%02d.file", cgi->mp.tempfn, last);
  FILE *f = std::fopen(fn, "rb");
  if (f == nullptr) {
    return Refuse(cgi, 115);
  }
  // Only the part's own bytes: the CR LF before the closing boundary is not the file's.
  const long len = cgi->mp.filelength[last] >= 2 ? static_cast<long>(cgi->mp.filelength[last]) - 2 : 0;
  std::string data(static_cast<size_t>(len), '\0');
  data.resize(len > 0 ? std::fread(&data[0], 1, static_cast<size_t>(len), f) : 0);
  std::fclose(f);
  data = UploadedTextStored(data, nullptr);  // a book saved in UTF-8 is stored in EUC-KR
  for (int32_t i = 0; i < cgi->mp.maxfile; ++i) {
    std::snprintf(fn, sizeof fn, "%s_%02d.file", cgi->mp.tempfn, i);
    (void)unlink(fn);
  }
  SECTIONHEAD &h = *b.ehead;
  ImportReport report;
  long result = 1;
  size_t at = 0;
  int32_t lineno = 0;
  while (at < data.size() && result == 1) {
    size_t end = data.find('\n', at);
    std::string line = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? data.size() : end + 1;
    lineno += 1;
    if (line.size() > ADDRESS_CSV_LINE_MAX) {
      line.resize(ADDRESS_CSV_LINE_MAX);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.pop_back();
    }
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == ' ' || line[0] == '\t') {
      continue;
    }
    if (line.find('@') == std::string::npos) {
      // The first such row is the header row of an export, not a refused entry; one that names
      // the columns in another order (a spreadsheet's own) is told the order the rows are read in.
      if (report.seen++ > 0) {
        report.Refuse(kLpsNoAddress, lineno);
      } else if (!AddressCsvTitlesInOrder(line, b.common)) {
        std::string order = AddressCsvHeader(SPECLANGUAGE);
        order.erase(order.find_last_not_of("\r\n") + 1);
        const long at = lineno;
        report.Note(FillLpsText(LPS(kLpsTitleOrder), order.c_str(), &at, 1));
      }
      continue;
    }
    report.seen += 1;
    const std::vector<std::string> cols = SplitAddressRow(line, b.common);
    // Never an entry whose address is a phone number, a name or nothing.
    if (!AddressCsvIsAddress(cols[ADDRESS_CSV_EMAIL_COLUMN])) {
      report.RefuseNotAddress(lineno, cols[ADDRESS_CSV_EMAIL_COLUMN]);
      continue;
    }
    if (Full(h)) {
      report.Refuse(kLpsBookFull, lineno);
      continue;
    }
    result = AddImportedRow(b, cols, lineno, &report) ? 1 : 0;
  }
  cgi->savedline = report.Text();
  MarkEntries(cgi, b);
  return result;
}

long ExportEntries(CGI *cgi, const Book &b) {
  if (cgi->userlock_flag == 1 && UnlockUser(cgi->ID) == 0) {
    cgi->userlock_flag = 0;
  }
  const char *ud = cgi->search("UD");
  if (ud == nullptr) {
    return 0;
  }
  std::string name = ud;
  conv_ks_c_5601(&name[0]);
  name.resize(std::strlen(name.c_str()));
  if (name.size() > 200) {
    name.resize(CutStoredText(name, 200));
  }
  // The rows are EUC-KR, and the type says so.
  cgi->sock_putstring(("Content-Transfer-Encoding: 8bit\r\n" + DispositionHeader(name.c_str(), true) +
                       "Content-type: text/csv; charset=EUC-KR\r\n\r\n")
                          .c_str());
  const char *head = AddressCsvHeader(SPECLANGUAGE);
  cgi->sock_putstr(head, static_cast<int32_t>(std::strlen(head)));
  for (int32_t i = 0; i < b.ehead->AtomNum; ++i) {
    const std::string row = AddressCsvRow((*b.entries)[i]);
    cgi->sock_putstr(row.c_str(), static_cast<int32_t>(row.size()));
  }
  return 1;
}

long Private(CGI *cgi, long (*job)(CGI *, const Book &)) { return job(cgi, BookOf(cgi, 0)); }

}  // namespace

long CGI::ProcessAddressEdit() { return Private(this, EditEntry); }
long CGI::ProcessCommonAddressEdit() { return CommonBookJob(this, EditEntry); }
long CGI::ProcessAddressDelete() { return Private(this, DeleteEntries); }
long CGI::ProcessCommonAddressDelete() { return CommonBookJob(this, DeleteEntries); }
long CGI::ProcessAddressMove() { return Private(this, MoveEntries); }
long CGI::ProcessCommonAddressMove() { return CommonBookJob(this, MoveEntries); }
long CGI::ProcessGroupAdd() { return Private(this, AddGroup); }
long CGI::ProcessCommonGroupAdd() { return CommonBookJob(this, AddGroup); }
long CGI::ProcessGroupDelete() { return Private(this, DeleteGroup); }
long CGI::ProcessCommonGroupDelete() { return CommonBookJob(this, DeleteGroup); }
long CGI::ProcessAddressImport() { return Private(this, ImportEntries); }
long CGI::ProcessCommonAddressImport() { return CommonBookJob(this, ImportEntries); }
long CGI::ProcessAddressExport() { return Private(this, ExportEntries); }
long CGI::ProcessCommonAddressExport() { return ExportEntries(this, BookOf(this, 1)); }
long CGI::ProcessAddressSel() { return OpenGroupField(this, &session->OpenPrvAddr); }
long CGI::ProcessCommonAddressSel() { return OpenGroupField(this, &session->OpenComAddr); }
long CGI::ProcessGroupOpen() { return OpenGroupField(this, &session->OpenGroup); }
