// The settings of the console's bulk account editor (Job RootUserListEdit): the table of every
// setting it offers (selector, request field, stored field, rule, page group and labels), the
// check of the posted values, done once before the first account, and their application to one
// loaded account.
//
// CheckBulkEdit reads only the settings whose selector is posted: a text value outside its length
// (1 to 15 characters, 0 to 15 for the one-byte fields) or a one-byte number outside -128..127
// refuses the whole request. ApplyBulkEdit then cannot fail; the mid administrator's limits change
// only accounts that are mid administrators. Pure functions; nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "account_fields.h"
#include "userdata.h"

enum BulkKind : int32_t {
  BULK_SECTION_MAX = 0,  // a section's maximum; 0, negative or above its bound gives the bound
  BULK_DISK,             // megabytes stored as kilobytes
  BULK_CLAMP_ZERO,       // negative or above arg gives 0
  BULK_WHOLE,            // a 32-bit number taken unchanged
  BULK_BYTE,             // a one-byte number taken unchanged (0 to 15 characters)
  BULK_DAYS,             // the same, offered as days
  BULK_LEVEL,            // the same, offered as levels 0, 1 and 2
  BULK_MID_USER,         // mid administrators only; below 1 or above MIDMAXUSER gives MIDMAXUSER
  BULK_MID_CAPA,         // mid administrators only; megabytes, bounded by MIDMAXCAPA
  BULK_CHECK,            // 1 when posted, 0 when not
  BULK_CHECK_INVERTED,   // 0 when posted, 1 when not
};

struct BulkSetting {
  const char *selector;
  const char *field;
  BulkKind kind;
  int32_t arg;     // the section number / 100 (BULK_SECTION_MAX) or the upper bound (BULK_CLAMP_ZERO)
  size_t offset;   // the stored field in SECTION100 (width 1 or 4; 0 for section maxima)
  size_t width;
  int32_t group;   // the page's heading
  const char *en;  // labels
  const char *ko;
};

// Every setting, in the order the editor applies them.
extern const BulkSetting kBulkSettings[];
extern const size_t kBulkSettingCount;
constexpr int32_t BULK_GROUPS = 6;
const char *BulkGroupTitle(int32_t group, bool english);
// The help notes and the page's fixed words (BT_*), in the console's language.
enum BulkTextId : int32_t {
  BT_ONLY_SELECTED = 0,
  BT_NOTE_MAXIMUM,
  BT_NOTE_DISK,
  BT_NOTE_ZERO,
  BT_NOTE_WHOLE,
  BT_NOTE_MID,
  BT_NOTE_CHECK,
  BT_NOTE_DAYS,
  BT_SAVE,
  BT_COUNT
};
const char *BulkText(BulkTextId id, bool english);

// One selected setting with the value checked for it.
struct BulkChoice {
  const BulkSetting *setting;
  int32_t value;
};

// The values of the selected settings (PostedField as account_fields.h); 1 with *plan, or 0 with
// *why (FIELD_LENGTH or FIELD_WRAP).
[[nodiscard]] int CheckBulkEdit(PostedField get, void *ctx, const AccountFieldLimits &limits,
                                std::vector<BulkChoice> *plan, FieldRefusal *why);

// What applying a plan to one account changes besides its profile and maxima.
struct BulkSideEffects {
  bool capa_write = false;  // WEBDIR common[<BoardGroup>]_capa.max := capa_kb
  int32_t boardgroup = 0;
  int64_t capa_kb = 0;
};

// Applies the plan to one account's profile and section maxima (indexed by section number / 100).
void ApplyBulkEdit(const std::vector<BulkChoice> &plan, SECTION100 *profile, SectionMaxima *maxima,
                   BulkSideEffects *side);
