// The editable fields of one account, as the console's account editor saves them: the rule of
// every field (its accepted length, how its number is read and bounded, which check boxes are
// inverted), the checks of the side files' values, and the plan of the side files a save writes.
//
// CheckAccountFields reads every posted value first and changes nothing on disk: a save either
// passes every check, and the caller then writes the profile, the section maxima and the side
// files of the plan, or it is refused as a whole. It is a pure function of the posted values, the
// account's current data and the limits, so the tests run it without a server.
//
// WriteAccountSideFiles writes the side files that follow the account's own write: the board-group
// counter raised, the board group's common capacity, board.dat and the mail stack setting.
//
// Error contract: nothing is logged. A refusal names the field, its value and its bounds. A side
// file that cannot be written is passed over, as the account list's own side files are.
#pragma once

#include <cstdint>
#include <string>

#include "userdata.h"

// The posted value of a request field (name matched without regard to case); null when absent.
using PostedField = const char *(*)(void *ctx, const char *name);

struct AccountFieldLimits {
  int32_t maxaccmail = 1000000;  // MAXACCMAIL
  int32_t midmaxuser = 1000;     // MIDMAXUSER
  int32_t midmaxcapa = 1000000;  // MIDMAXCAPA
  int32_t emlstack = 0;          // EMLSTACK: the mail stack field is read
  const char *maindomain = "";   // DOMAINNAME
  const char *id = "";           // the account edited (its own address is no pair)
};

// The limits of a running server.
AccountFieldLimits ServerAccountFieldLimits();

// The section maxima the editor sets, indexed by section number / 100 (2, 3, 5, 6, 7, 8, 9).
struct SectionMaxima {
  int32_t max[10] = {};
};

// What a save changes besides the profile record and the section maxima.
struct AccountSidePlan {
  bool domain_changed = false;      // the virtual-address table follows Domain
  std::string old_domain;           // the Domain before the save
  bool capa_write = false;          // WEBDIR common[<BoardGroup>]_capa.max
  int64_t capa_kb = 0;
  bool storage_posted = false;      // MailStorage was read (absent counts as empty: the default)
  std::string storage_base;         // normalised; empty: the default storage
  bool stack_set = false;           // MailStack was read (only while EMLSTACK is on)
  std::string stack_base;           // normalised; empty: the default stack folder
  bool board_allow = false;         // BoardAllow posted: board.dat is replaced
  std::string board_text;
};

// Why a save was refused.
enum FieldRefusalKind : int32_t {
  FIELD_LENGTH = 1,  // outside its accepted length (the field error page)
  FIELD_WRAP = 2,    // a one-byte number outside -128..127
  FIELD_PATH = 3,    // a storage path that is too long, holds a ".." part or a control byte
  FIELD_ADDRESS = 4, // a Domain outside the address rule: min holds the text naming the cause
};

struct FieldRefusal {
  int32_t kind = 0;
  std::string name;
  std::string value;
  long min = 0;
  long max = 0;
};

// Longest accepted storage base (the mail folder lookup reads at most 128 bytes of the file).
constexpr size_t ACCOUNT_STORAGE_MAX = 128;
// Longest accepted board list (board.dat).
constexpr size_t ACCOUNT_BOARD_ALLOW_MAX = 8191;

// 1 when a Domain value is a whole mail address (the account's virtual address), else 0.
bool DomainIsAddress(const char *domain);

// A storage base as the editor stores it: every '\' made '/', a '/' appended, letters A-Z
// lower-cased. 1 with the result, 0 when it is longer than ACCOUNT_STORAGE_MAX, holds a ".."
// part or a control byte.
[[nodiscard]] int NormaliseStorageBase(const char *posted, std::string *out);

// Reads every posted field over `current` and `maxima` into *profile and *newmax, and the side
// plan into *plan. 1 when every value passed, else 0 with *why (profile and plan then unusable).
[[nodiscard]] int CheckAccountFields(PostedField get, void *ctx, const AccountFieldLimits &limits,
                                     const SECTION100 &current, const SectionMaxima &maxima,
                                     SECTION100 *profile, SectionMaxima *newmax, AccountSidePlan *plan,
                                     FieldRefusal *why);

// The side files of a save that passed, after the account was written (paths relative to the
// installation folder; webdir is WEBDIR).
void WriteAccountSideFiles(const char *id, const SECTION100 &profile, const AccountSidePlan &plan,
                           const char *webdir);
