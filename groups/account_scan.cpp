// The account scan and the rules every account list shares (see account_list.h): search targets,
// sort codes, paging, the CSV of a listing and the administrators' mailing list, and the side
// files they are written to. Nothing here logs; a side file that cannot be written stays as it was.
#include "account_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cgi.h"
#include "config.h"
#include "csv_cells.h"
#include "path_check.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

bool Contains(const char *hay, const std::string &needle) { return std::strstr(hay, needle.c_str()) != nullptr; }

// A text of a fixed field, terminated within it.
std::string FieldText(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// A stored value as a CSV cell: quoted when it holds a separator or line end, never a formula.
std::string CsvValue(const char *field, size_t size) { return CsvCell(FieldText(field, size)); }

}  // namespace

// A target outside 1 to 9, or an empty text, gives back the search as constructed, without setting
// active.
AccountSearch MakeAccountSearch(int32_t target, const char *text) {
  AccountSearch s;
  if (target < 1 || target > 9 || text == nullptr || text[0] == '\0') {
    return s;
  }
  s.active = true;
  s.target = target;
  s.text = text;
  // Text without leading digits gives 0 and "12abc" gives 12. Only the numeric targets 4, 5, 8 and
  // 9 read this number; the others compare the text.
  s.number = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  return s;
}

void TagAddress(const char *id, const char *domain, const char *maindomain, char out[64]) {
  if (domain == nullptr || domain[0] == '\0') {
    std::snprintf(out, 64, "(R)%.31s@%s", id, maindomain);
  } else if (std::strchr(domain, '@') != nullptr) {
    std::snprintf(out, 64, "(V)%s", domain);
  } else {
    std::snprintf(out, 64, "(M)%.31s@%s", id, domain);
  }
}

bool RowMatches(const USERLIST &row, const AccountSearch &s, const char *datetext, const char *statetext) {
  if (!s.active) {
    return true;
  }
  // Widened to 64 bits because the products below can pass the 32-bit range: 3,000,000 * 1024 is
  // 3,072,000,000.
  const int64_t n = s.number;
  switch (s.target) {
    case 1:
      return Contains(FieldText(row.ID, sizeof row.ID).c_str(), s.text);
    case 2:
      // The field still carries its tag, so a search for "(V)" finds the rows tagged that way.
      return Contains(FieldText(row.Domain, sizeof row.Domain).c_str(), s.text);
    case 3:
      return Contains(FieldText(row.Name, sizeof row.Name).c_str(), s.text);
    case 4:
      return row.MaxMailNum == n;
    case 5:
      // An exact match in units of 1024: a search for 100 finds only a limit of 102400.
      return static_cast<int64_t>(row.TotalDiskSize) == n * 1024;
    case 6:
      return datetext != nullptr && Contains(datetext, s.text);
    case 7:
      return statetext != nullptr && Contains(statetext, s.text);
    case 8:
      return row.BoardGroup == n;
    case 9:
      // Matches when either the mail count or the disk use reaches n percent of its limit: with
      // 2000 mails allowed and n = 90, from 2000 / 100 * 90 = 1800 mails on.
      return static_cast<int64_t>(row.MailNum) >= static_cast<int64_t>(row.MaxMailNum / 100) * n ||
             static_cast<int64_t>(row.UseDiskSize) >= static_cast<int64_t>(row.TotalDiskSize / 100) * n;
    default:
      return true;
  }
}

// Gives the byte offset and width of the field to sort by. Codes come in pairs sharing one key,
// such as 3 and 4 for the name; the direction is not decided here but by SortRemainder and
// DisplayRow.
SortKey SortKeyOf(int32_t code, int32_t listtype) {
  // AccountScan loads account data only for list type 2, so a list of type 1 has nothing but the
  // ID to sort by.
  if (listtype == 1) {
    return {static_cast<int32_t>(offsetof(USERLIST, ID)), 32};
  }
  switch (code) {
    case 3:
    case 4:
      return {static_cast<int32_t>(offsetof(USERLIST, Name)), 40};
    case 5:
    case 6:
      return {static_cast<int32_t>(offsetof(USERLIST, MailNum)), 4};
    case 7:
    case 8:
      return {static_cast<int32_t>(offsetof(USERLIST, UseDiskSize)), 4};
    case 9:
    case 10:
      return {static_cast<int32_t>(offsetof(USERLIST, RegisterTime)), 4};
    case 11:
    case 12:
      return {static_cast<int32_t>(offsetof(USERLIST, State)), 4};
    case 13:
    case 14:
      // Starts behind the tag so that rows sort by address and not by kind. The width shrinks by
      // the same amount to keep the key inside the 64-byte field.
      return {static_cast<int32_t>(offsetof(USERLIST, Domain) + USERLIST_TAG), 64 - static_cast<int32_t>(USERLIST_TAG)};
    case 15:
    case 16:
      return {static_cast<int32_t>(offsetof(USERLIST, BoardGroup)), 4};
    default:
      return {static_cast<int32_t>(offsetof(USERLIST, ID)), 32};
  }
}

// Odd codes give a non-zero value, which makes DisplayRow read the sorted rows backwards: code 3
// shows the reverse of code 4.
int32_t SortRemainder(int32_t code) { return code % 2; }

void SortAccountRows(std::vector<USERLIST> *rows, int32_t code, int32_t listtype) {
  if (rows->size() < 2) {
    return;
  }
  const SortKey k = SortKeyOf(code, listtype);
  SortUDQ(0, static_cast<int32_t>(rows->size()) - 1, rows->data(), static_cast<int32_t>(sizeof(USERLIST)), 'u',
          k.offset, k.width);
}

void SortMidAdminRows(std::vector<USERLIST> *rows, int32_t code) {
  if (rows->size() < 2) {
    return;
  }
  // Codes 17 to 20 exist only for this list; the rest use the keys of the full account list.
  SortKey k = SortKeyOf(code, 2);
  if (code == 17 || code == 18) {
    k = {static_cast<int32_t>(offsetof(USERLIST, MaxUser)), 4};
  } else if (code == 19 || code == 20) {
    k = {static_cast<int32_t>(offsetof(USERLIST, MaxCapa)), 4};
  }
  SortUDQ(0, static_cast<int32_t>(rows->size()) - 1, rows->data(), static_cast<int32_t>(sizeof(USERLIST)), 'u',
          k.offset, k.width);
}

// Reverses at display time, leaving the sorted rows in place: with n = 5 and a non-zero remainder,
// position 0 shows row 4. i must be below n, or the unsigned subtraction wraps.
size_t DisplayRow(size_t i, size_t n, int32_t remainder) { return remainder != 0 ? n - 1 - i : i; }

int32_t PageCount(int32_t n, int32_t perpage) {
  if (perpage < 1) {
    perpage = 1;
  }
  if (n <= 0) {
    return 1;
  }
  // Rounds up: 41 rows at 20 per page give (20 + 41 - 1) / 20 = 3. The 64-bit sum keeps a very
  // large perpage from overflowing.
  return static_cast<int32_t>((static_cast<int64_t>(perpage) + n - 1) / perpage);
}

// The date is in local time. A time of 0 is not treated as missing but is shown as a date around
// the start of 1970; none is returned only when the conversion fails.
std::string RegisterDate(int32_t t, const char *none) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  if (localtime_r(&tt, &tmv) == nullptr) {
    return none;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  return buf;
}

std::string SearchCsv(const std::vector<USERLIST> &rows, int32_t remainder, bool english,
                      const char *(*statetext)(int32_t state)) {
  std::string out = english ? "#ID,Password,Name,Email,State,Date,Mails,MaxMails,Size,MaxSize\r\n"
                            : "#\xbe\xc6\xc0\xcc\xb5\xf0,\xc6\xd0\xbd\xba\xbf\xf6\xb5\xe5,\xc0\xcc\xb8\xa7,"
                              "\xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2,\xbb\xf3\xc5\xc2,\xb0\xa1\xc0\xd4\xc0\xcf,"
                              "\xc7\xf6\xc0\xe7\xc6\xed\xc1\xf6\xbc\xf6,\xc3\xd6\xb4\xeb\xc6\xed\xc1\xf6\xbc\xf6,"
                              "\xc7\xf6\xc0\xe7\xbf\xeb\xb7\xae,\xc3\xd6\xb4\xeb\xbf\xeb\xb7\xae\r\n";
  out.reserve(out.size() + rows.size() * 80);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Uses the same row mapping as DisplayRow's other callers need, so rows must already be sorted
    // with the code that remainder came from.
    const USERLIST &r = rows[DisplayRow(i, rows.size(), remainder)];
    const std::string address = FieldText(r.Domain, sizeof r.Domain);
    const std::string date = RegisterDate(r.RegisterTime, "-");
    char nums[96];
    // Sizes are written in units of 1024, rounded down, so 1536 becomes 1. The text brings its own
    // leading comma and the line end, which is why none follows the date cell.
    std::snprintf(nums, sizeof nums, ",%d,%d,%d,%d\r\n", r.MailNum, r.MaxMailNum, r.UseDiskSize / 1024,
                  r.TotalDiskSize / 1024);
    // Every cell through the one guard, the server's own texts too ("-" stands for the password).
    out += CsvValue(r.ID, sizeof r.ID);
    out += "," + CsvCell("-") + ",";
    out += CsvValue(r.Name, sizeof r.Name);
    out += ",";
    // The length test comes first because substr throws when its start lies beyond the end; a
    // field holding no more than a tag gives an empty cell.
    out += CsvCell(address.size() > USERLIST_TAG ? address.substr(USERLIST_TAG) : "");
    out += ",";
    out += CsvCell(statetext(r.State));
    out += ",";
    out += CsvCell(date);
    out += nums;
  }
  return out;
}

std::string RootUserListText(const std::vector<USERLIST> &rows, const char *emailid, const char *domain) {
  const std::string admin = std::string(emailid) + "@" + domain;
  std::string out = admin + "\n";
  for (const USERLIST &r : rows) {
    const std::string line = FieldText(r.ID, sizeof r.ID) + "@" + domain;
    // The administrator's address already heads the list, so the account's own row is skipped and
    // it does not appear twice.
    if (safestricmp(line.c_str(), admin.c_str()) != 0) {
      out += line;
      out += "\n";
    }
  }
  return out;
}

// Appends to rows without clearing them and only ever raises *maxgroup, so the caller sets both
// beforehand. Each file name in the user folder is one account; the cheap tests on the name run
// before the account is loaded.
void AccountScan(int32_t listtype, const AccountSearch &s, AccountLoader load, void *ctx,
                 const char *(*statetext)(int32_t state), std::vector<USERLIST> *rows, int32_t *maxgroup,
                 AccountFilter keep, void *keepctx) {
  FILESEARCH fs;
  for (int ok = fs.FindFirst("./data/user/"); ok; ok = fs.FindNext()) {
    const char *name = fs.FindFileName();
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || fs.FindFileType() != 0) {
      continue;
    }
    // The ID field needs room for the terminator; a longer name would be cut and then point to a
    // different account.
    if (std::strlen(name) >= sizeof(USERLIST::ID)) {
      continue;
    }
    // An ID search is settled here from the file name alone, which spares loading accounts that
    // cannot match; the later RowMatches call therefore starts at target 2.
    if (s.active && s.target == 1 && std::strstr(name, s.text.c_str()) == nullptr) {
      continue;
    }
    if (rows->size() == rows->capacity()) {
      // Doubling: growing by a fixed step copies the whole array once per step.
      rows->reserve(rows->capacity() < USERLIST_GROW ? USERLIST_GROW : rows->capacity() * 2);
    }
    USERLIST row;
    std::memset(&row, 0, sizeof row);
    safestrlcpy(row.ID, name);
    const int loaded = listtype == 2 ? load(ctx, name, &row) : 0;
    // With a filter, a row that was not loaded is dropped, since there is nothing to judge it by.
    // Without one it stays in the list with only its ID filled.
    if (keep != nullptr && (!loaded || !keep(keepctx, row))) {
      continue;
    }
    if (loaded) {
      row.HasData = 1;
      // Done before the search, so statetext and a state search see only values from 0 to 3.
      if (row.State < 0 || row.State > 3) {
        row.State = 0;
      }
      // Taken before the search test, so groups of accounts the search hides still count, while
      // those rejected by keep do not.
      if (row.BoardGroup > *maxgroup) {
        *maxgroup = row.BoardGroup;
      }
      if (s.active && s.target >= 2) {
        const std::string date = RegisterDate(row.RegisterTime, "none");
        if (!RowMatches(row, s, date.c_str(), statetext(row.State))) {
          continue;
        }
      }
    }
    rows->push_back(row);
  }
}

int32_t ReadBoardGroupMax() {
  FILE *f = std::fopen("./data/boardgroup.dat", "rb");
  if (f == nullptr) {
    // A missing file counts as 0, and so does one without a leading number.
    return 0;
  }
  char line[64] = {};
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  return static_cast<int32_t>(std::atol(line));
}

int WriteBoardGroupMax(int32_t m) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", m);
  return ReplaceFileWhole("./data/boardgroup.dat", reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n));
}

int WriteSearchCsv(const std::string &text) {
  const std::string path = std::string(TEMPDIR) + "usersearch.csv";
  return ReplaceFileWhole(path.c_str(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

int WriteRootUserList(const char *domain, const std::string &text) {
  const std::string name = std::string("rootuserlist@") + domain;
  // The domain becomes part of a file name, so the whole name is checked before a path is built
  // from it; a refusal writes nothing.
  if (domain[0] == '\0' || !IsSafePathName(name.c_str(), PATHNAME_ADDRESS)) {
    return 0;
  }
  // The SMTP side opens list files by their lower-cased name.
  std::string path = "./data/" + name + ".list";
  // Changes ASCII letters only, independent of the locale.
  for (char &c : path) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return ReplaceFileWhole(path.c_str(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Fills the row and also hands the raw values back in v, including some that the row does not
// keep. On a 0 result the row is left as it was given.
int LoadAccountListRow(void *ctx, const char *id, USERLIST *row, long (&v)[15]) {
  CGI *cgi = static_cast<CGI *>(ctx);
  if (!IsSafePathName(id, PATHNAME_ID)) {
    return 0;
  }
  char name[40] = {};
  char domain[64] = {};
  if (!cgi->ReadUserDataBasic(id, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], domain, &v[6], &v[7], &v[8], &v[9],
                              &v[10], &v[11], &v[12], &v[13], &v[14])) {
    return 0;
  }
  char shortname[17];
  // The row keeps the shortened name, so name search, sorting and the CSV work on that and not on
  // the full name.
  MakeShortString(name, 16, shortname);
  safestrlcpy(row->Name, shortname);
  row->MailNum = static_cast<int32_t>(v[0]);
  row->MaxMailNum = static_cast<int32_t>(v[1]);
  row->UseDiskSize = static_cast<int32_t>(v[2]);
  row->TotalDiskSize = static_cast<int32_t>(v[3]);
  row->RegisterTime = static_cast<int32_t>(v[4]);
  // Only the low byte counts, read as signed: 0xFF becomes -1, which AccountScan then turns into
  // 0. The flags below keep the byte unsigned.
  row->State = static_cast<int32_t>(static_cast<int8_t>(v[5] & 0xFF));
  row->BoardGroup = static_cast<int32_t>(v[6]);
  row->UseRelay = static_cast<int32_t>(v[7] & 0xFF);
  row->MidAdmin = static_cast<int32_t>(v[8] & 0xFF);
  row->ListMailing = static_cast<int32_t>(v[13] & 0xFF);
  TagAddress(id, domain, rootsession.DOMAINNAME, row->Domain);
  return 1;
}

// The form AccountScan can call as its loader, for callers that do not need the raw values; ctx
// must point to a CGI.
int LoadAccountListRow(void *ctx, const char *id, USERLIST *row) {
  long v[15] = {};
  return LoadAccountListRow(ctx, id, row, v);
}
