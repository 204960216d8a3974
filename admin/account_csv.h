// The account lists moved in and out of the console as text (Jobs RootUserImport, RootUserExport):
// the reader of one import line, the checks a line passes before anything is written, the reasons
// shown for a refused line and the cells of an exported line.
//
// A line is read whole: a field that begins with '"' runs to its closing quote ('""' is one quote,
// separators inside are data); any other field ends at the first ',' of the rest of the line, or
// the first TAB when the rest has no ','. One leading apostrophe of a field is dropped: the export
// puts it before a value that a spreadsheet would take for a formula (and before a value that
// itself begins with one), so an exported row reads back equal.
//
// Pure functions; nothing here logs or touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Longest line the import reads; a longer one is refused whole.
constexpr size_t IMPORT_LINE_MAX = 1023;

// Why a line of the import was not carried out.
enum ImportReason : int32_t {
  IMPORT_OK = 0,
  IMPORT_BAD_ID,
  IMPORT_QUOTE,      // a quote not closed, or text after a closing quote, or a quote inside a field
  IMPORT_EXTRA,      // a non-empty field after the last one of the mode
  IMPORT_NO_PW,
  IMPORT_PW_LONG,
  IMPORT_PW_DOTS,    // the placeholder of an export without passwords
  IMPORT_NAME_LONG,
  IMPORT_DOMAIN,     // neither empty, a domain nor one address
  IMPORT_STATE,      // not a number
  IMPORT_LINE_LONG,
  IMPORT_EXISTS,     // the ID is taken
  IMPORT_ADDRESS,    // the address is another account's or reserved
  IMPORT_WRITE,      // the account could not be written
  IMPORT_LOCKED,     // the lock was not granted (or, for a state, the account not read)
  IMPORT_UNREADABLE,
  IMPORT_NOOP,       // State -1 changes nothing
  IMPORT_NO_ACCOUNT,
  IMPORT_HEADER,     // the first line holds column titles: reported, never an account
  IMPORT_RESERVED,   // the ID is a reserved name or begins with '-'
  IMPORT_REASON_COUNT
};

// The text of a reason in the console's language.
const char *ImportReasonText(ImportReason r, bool english);

// Cuts trailing blanks, TABs, CR and LF; false for a line the import passes over (empty, or
// beginning with ';', '#', a blank or a TAB).
bool ImportLineUsed(std::string *line);

// Splits a line into its fields (every field of the line, not only those of the mode). 1, or 0
// when its quotes are not well formed (fields then hold what was read up to there).
[[nodiscard]] int SplitImportLine(const std::string &line, std::vector<std::string> *fields);

// 1 when the fields of the first line are column titles (every non-empty one, at least one), as a
// spreadsheet writes at the top: "ID,Password,Name,Email".
bool ImportHeaderRow(const std::vector<std::string> &fields);
// The checks of a whole register line (ID, Password, Name, Domain); namemax is the longest name
// stored (15, or 39 while the nickname stands for the name).
ImportReason CheckRegisterLine(const std::vector<std::string> &fields, size_t namemax);
// The checks of a whole delete line (ID, State); *state the state to apply.
ImportReason CheckDeleteLine(const std::vector<std::string> &fields, long *state);

// A Domain field a registration takes: empty, a domain name, or one address local@domain.
bool ImportDomainAcceptable(const std::string &domain);

// One account line of the export ("......" for the password when pw is null), CR LF ended.
std::string ExportLine(const std::string &id, const char *pw, const std::string &name, const std::string &domain);

// Set by a registration of the import (mode 1) when it refuses; IMPORT_OK when it registered.
extern int32_t g_register_refusal;
