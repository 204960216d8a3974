// The import line reader, its checks and the export cells (admin/account_csv.h).
#include "account_csv.h"

#include <cctype>
#include <cstring>

#include "account_removal.h"
#include "csv_cells.h"
#include "path_check.h"

// Turns one line of text into fields, judges those fields and builds lines of the same layout.
// ImportLineUsed trims the line in place, SplitImportLine cuts it up, and CheckRegisterLine or
// CheckDeleteLine takes the fields and gives the first reason to refuse them, which
// ImportReasonText turns into words. ExportLine goes the other way and puts its four cells in the
// order CheckRegisterLine expects. The functions work on their arguments alone; none of them reads
// or sets the variable declared here.
int32_t g_register_refusal = IMPORT_OK;

namespace {

struct ReasonText {
  const char *en;
  const char *ko;
};

// Indexed by the ImportReason value, so the rows must stay in the order of that enum, and a new
// reason needs its row at the same place. The limits 15 and 1023 are typed into the texts, so they
// must be changed together with CheckRegisterLine and IMPORT_LINE_MAX.
const ReasonText kReasons[IMPORT_REASON_COUNT] = {
    {"", ""},
    {"ID not acceptable", "\xbe\xc6\xc0\xcc\xb5\xf0\xb0\xa1 \xbf\xc3\xb9\xd9\xb8\xa3\xc1\xf6 \xbe\xca\xc0\xbd"},
    {"quote not closed", "\xb5\xfb\xbf\xc8\xc7\xa5\xb0\xa1 \xb4\xdd\xc8\xf7\xc1\xf6 \xbe\xca\xc0\xbd"},
    {"extra field", "\xb3\xb2\xb4\xc2 \xc7\xca\xb5\xe5\xb0\xa1 \xc0\xd6\xc0\xbd"},
    {"no password", "\xc6\xd0\xbd\xba\xbf\xf6\xb5\xe5 \xbe\xf8\xc0\xbd"},
    {"password longer than 15 characters",
     "\xc6\xd0\xbd\xba\xbf\xf6\xb5\xe5\xb0\xa1 15\xc0\xda\xb8\xa6 \xb3\xd1\xc0\xbd"},
    {"password not exported (......)",
     "\xb3\xbb\xba\xb8\xb3\xbd \xc6\xd0\xbd\xba\xbf\xf6\xb5\xe5(......)\xb4\xc2 \xbe\xb5 \xbc\xf6 \xbe\xf8\xc0\xbd"},
    {"name longer than its field keeps (a letter takes 1 place, a Korean character 2, other characters 6 to 9)",
     "\xc0\xcc\xb8\xa7\xc0\xcc\x20\xc4\xad\xba\xb8\xb4\xd9\x20\xb1\xe8\x20\x28\xbf\xb5\xb9\xae\xc0\xda\x20\x31\xc4\xad\x2c\x20\xc7\xd1\xb1\xdb\x20\x32\xc4\xad\x2c\x20\xb1\xd7\x20\xb9\xdb\xc0\xc7\x20\xb9\xae\xc0\xda\x20\x36\x7e\x39\xc4\xad\x29"},
    {"Domain is neither a domain nor one address",
     "\xb5\xb5\xb8\xde\xc0\xce\xc0\xcc\xb3\xaa \xb8\xde\xc0\xcf\xc1\xd6\xbc\xd2 \xc7\xcf\xb3\xaa\xb0\xa1 \xbe\xc6\xb4\xd4"},
    {"State is not a number", "\xbb\xf3\xc5\xc2\xb0\xa1 \xbc\xfd\xc0\xda\xb0\xa1 \xbe\xc6\xb4\xd4"},
    {"line longer than 1023 bytes", "\xc1\xd9\xc0\xcc 1023\xb9\xd9\xc0\xcc\xc6\xae\xb8\xa6 \xb3\xd1\xc0\xbd"},
    {"ID exists", "\xc0\xcc\xb9\xcc \xc0\xd6\xb4\xc2 \xbe\xc6\xc0\xcc\xb5\xf0"},
    {"address in use", "\xc0\xcc\xb9\xcc \xbe\xb2\xb0\xed \xc0\xd6\xb4\xc2 \xc1\xd6\xbc\xd2"},
    {"cannot write the account", "\xb0\xe8\xc1\xa4\xc0\xbb \xbe\xb5 \xbc\xf6 \xbe\xf8\xc0\xbd"},
    {"account locked or unreadable", "\xb0\xe8\xc1\xa4\xc0\xcc \xc0\xe1\xb0\xdc \xc0\xd6\xb0\xc5\xb3\xaa \xc0\xd0\xc0\xbb \xbc\xf6 \xbe\xf8\xc0\xbd"},
    {"cannot read the account", "\xb0\xe8\xc1\xa4\xc0\xbb \xc0\xd0\xc0\xbb \xbc\xf6 \xbe\xf8\xc0\xbd"},
    {"State -1 changes nothing",
     "\xbb\xf3\xc5\xc2 -1\xc0\xba \xbe\xc6\xb9\xab\xb0\xcd\xb5\xb5 \xb9\xd9\xb2\xd9\xc1\xf6 \xbe\xca\xc0\xbd"},
    {"no such account", "\xbe\xf8\xb4\xc2 \xb0\xe8\xc1\xa4"},
    {"column titles, not an account", "\xbf\xad\x20\xc1\xa6\xb8\xf1\x20\xc1\xd9\xc0\xcc\xb6\xf3\x20\xb0\xe8\xc1\xa4\xc0\xb8\xb7\xce\x20\xb8\xb8\xb5\xe9\xc1\xf6\x20\xbe\xca\xc0\xbd"},
    {"ID kept for the system (postmaster, root, abuse and the like), or of a kept form ('-' first, a dot last or doubled)",
     "\xbd\xc3\xbd\xba\xc5\xdb\xbf\xeb\xc0\xb8\xb7\xce\x20\xbf\xb9\xbe\xe0\xb5\xc8\x20\xbe\xc6\xc0\xcc\xb5\xf0\x28\x70\x6f\x73\x74\x6d\x61\x73\x74\x65\x72\x2c\x20\x72\x6f\x6f\x74\x2c\x20\x61\x62\x75\x73\x65\x20\xb5\xee\x29\x2c\x20\xb6\xc7\xb4\xc2\x20\xbe\xb5\x20\xbc\xf6\x20\xbe\xf8\xb4\xc2\x20\xc7\xfc\xbd\xc4\x28\x27\x2d\x27\xb7\xce\x20\xbd\xc3\xc0\xdb\x2c\x20\xc1\xa1\xc0\xb8\xb7\xce\x20\xb3\xa1\xb3\xaa\xb0\xc5\xb3\xaa\x20\xc1\xa1\x20\xb5\xce\x20\xb0\xb3\x20\xbf\xac\xbc\xd3\x29"},
};

// Drops the one leading apostrophe the export may have put in front.
void DropGuard(std::string *field) {
  // Only one apostrophe goes: ''abc becomes 'abc, which keeps a value that itself begins with one.
  if (!field->empty() && (*field)[0] == '\'') {
    field->erase(0, 1);
  }
}

bool LabelChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }

bool DomainName(const std::string &d) {
  // 63 is the limit for the whole name, not for one label. A single label without a dot passes;
  // "a..b" and "a." do not.
  if (d.empty() || d.size() > 63 || d.front() == '.' || d.back() == '.' || d.find("..") != std::string::npos) {
    return false;
  }
  for (char c : d) {
    if (c != '.' && !LabelChar(c)) {
      return false;
    }
  }
  return true;
}

bool LocalPart(const std::string &l) {
  if (l.empty() || l.size() > 64) {
    return false;
  }
  for (char c : l) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative. A zero byte is refused by the first test, before strchr could match it with the
    // end of its list.
    if (u <= 0x20 || u >= 0x7f || std::strchr("\"(),:;<>@[\\]", c) != nullptr) {
      return false;
    }
  }
  return true;
}

// The ID rule, without the validator's log line (a refused line is reported on the page).
bool IdPlain(const std::string &id) {
  return !id.empty() && id.size() <= ACCOUNT_ID_MAX && IsSafePathName(id.c_str(), PATHNAME_ID);
}

bool StrictNumber(const std::string &s, long *value) {
  // Eleven characters are just enough for "-2147483648". On any refusal *value is left untouched.
  if (s.empty() || s.size() > 11) {
    return false;
  }
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-') {
      return false;
    }
  }
  *value = std::strtol(s.c_str(), nullptr, 10);
  return true;
}

// Fields past `n` must be empty.
bool NoExtraField(const std::vector<std::string> &fields, size_t n) {
  // A line with n fields or fewer passes without entering the loop. Empty cells at the end are
  // accepted, so "id,pw,,,,," still counts as a four-field line.
  for (size_t i = n; i < fields.size(); ++i) {
    if (!fields[i].empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ImportHeaderRow(const std::vector<std::string> &fields) {
  bool titled = false;
  for (const std::string &f : fields) {
    // Cells that are empty or blank decide nothing, so a row made only of them leaves titled false
    // and is no title row.
    if (f.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    if (!CsvTitleCell(f)) {
      return false;
    }
    titled = true;
  }
  return titled;
}

const char *ImportReasonText(ImportReason r, bool english) {
  // The enum has a fixed int32_t base and can hold values outside its list, hence the test at both
  // ends before the table is indexed.
  if (r < 0 || r >= IMPORT_REASON_COUNT) {
    return "";
  }
  return english ? kReasons[r].en : kReasons[r].ko;
}

bool ImportLineUsed(std::string *line) {
  // strchr also finds the end of its list, so a trailing zero byte is cut as well. A line of
  // blanks and CR LF shrinks to nothing and is then passed over.
  while (!line->empty() && std::strchr(" \t\r\n", line->back()) != nullptr) {
    line->pop_back();
  }
  return !line->empty() && std::strchr(";# \t", (*line)[0]) == nullptr;
}

int SplitImportLine(const std::string &line, std::vector<std::string> *fields) {
  fields->clear();
  size_t p = 0;
  for (;;) {
    std::string field;
    // Only a quote in the very first place opens a quoted field; a blank before it makes the field
    // an unquoted one, which is then refused for holding a quote.
    if (p < line.size() && line[p] == '"') {
      size_t q = p + 1;
      for (;;) {
        if (q >= line.size()) {
          fields->push_back(field);
          return 0;  // not closed
        }
        if (line[q] == '"') {
          // A doubled quote is data: "a""b" gives a"b. A single one ends the field, with q left on
          // it.
          if (q + 1 < line.size() && line[q + 1] == '"') {
            field += '"';
            q += 2;
            continue;
          }
          break;
        }
        field += line[q++];
      }
      p = q + 1;  // past the closing quote
      DropGuard(&field);
      fields->push_back(field);
      if (p >= line.size()) {
        return 1;
      }
      // Either separator may follow a quoted field, whatever the other fields of the line use.
      if (line[p] != ',' && line[p] != '\t') {
        return 0;  // text after the closing quote
      }
      p += 1;
      continue;
    }
    // The separator is looked up anew for each field, and a comma anywhere in the rest wins over a
    // TAB. With TABs alone, a, b and c are three fields; a TAB b,c gives two, the first still
    // holding its TAB.
    size_t sep = line.find(',', p);
    if (sep == std::string::npos) {
      sep = line.find('\t', p);
    }
    const size_t end = sep == std::string::npos ? line.size() : sep;
    // p may equal line.size() after a separator at the end of the line; substr then gives "", so
    // "a," has two fields, the second empty.
    field = line.substr(p, end - p);
    if (field.find('"') != std::string::npos) {
      fields->push_back(field);
      return 0;  // a quote inside an unquoted field
    }
    DropGuard(&field);
    fields->push_back(field);
    if (sep == std::string::npos) {
      return 1;
    }
    p = sep + 1;
  }
}

bool ImportDomainAcceptable(const std::string &domain) {
  if (domain.empty()) {
    return true;
  }
  // The 63 covers a whole address too, local part and '@' included, so the 64 allowed by LocalPart
  // is not reached from here.
  if (domain.size() > 63) {
    return false;
  }
  const size_t at = domain.find('@');
  if (at == std::string::npos) {
    return DomainName(domain);
  }
  return domain.find('@', at + 1) == std::string::npos && LocalPart(domain.substr(0, at)) &&
         DomainName(domain.substr(at + 1));
}

// The order of the tests decides which reason is shown when a line has several faults. Lengths are
// counted in bytes. Name and Domain may be absent; ID and password may not.
ImportReason CheckRegisterLine(const std::vector<std::string> &fields, size_t namemax) {
  if (fields.empty() || !IdPlain(fields[0])) {
    return IMPORT_BAD_ID;
  }
  if (!NoExtraField(fields, 4)) {
    return IMPORT_EXTRA;
  }
  const std::string pw = fields.size() > 1 ? fields[1] : "";
  if (pw.empty()) {
    return IMPORT_NO_PW;
  }
  if (pw.size() > 15) {
    return IMPORT_PW_LONG;
  }
  // ExportLine writes exactly these six dots when it is given no password; taking them would give
  // the account the placeholder as its password.
  if (pw == "......") {
    return IMPORT_PW_DOTS;
  }
  if (fields.size() > 2 && fields[2].size() > namemax) {
    return IMPORT_NAME_LONG;
  }
  if (fields.size() > 3 && !ImportDomainAcceptable(fields[3])) {
    return IMPORT_DOMAIN;
  }
  return IMPORT_OK;
}

// *state is set only once the ID and the field count have passed and the number was read; with
// IMPORT_NOOP it holds -1.
ImportReason CheckDeleteLine(const std::vector<std::string> &fields, long *state) {
  if (fields.empty() || !IdPlain(fields[0])) {
    return IMPORT_BAD_ID;
  }
  if (!NoExtraField(fields, 2)) {
    return IMPORT_EXTRA;
  }
  if (fields.size() < 2 || !StrictNumber(fields[1], state)) {
    return IMPORT_STATE;
  }
  return *state == -1 ? IMPORT_NOOP : IMPORT_OK;
}

std::string ExportLine(const std::string &id, const char *pw, const std::string &name, const std::string &domain) {
  // CsvCell guards a formula and a leading apostrophe alike; the import drops the guard again.
  std::string out = CsvCell(id);
  out += ',';
  // The placeholder must stay equal to the one CheckRegisterLine refuses.
  out += pw != nullptr ? CsvCell(pw) : "......";
  out += ',';
  out += CsvCell(name);
  out += ',';
  out += CsvCell(domain);
  // ImportLineUsed cuts this line end again when the row is read back.
  out += "\r\n";
  return out;
}
