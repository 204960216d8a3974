// The bulk account editor's settings, their check and their application (admin/bulk_edit.h).
#include "bulk_edit.h"

#include <cstring>

#include "wrappers.h"

namespace {

// 2048000000 KB is 2000000 MB times 1024. It lies below the 32-bit maximum of 2147483647, so the
// clamped disk size still fits an int32_t.
constexpr int32_t kDiskMaxKb = 2048000000;

}  // namespace

// Drives both steps: CheckBulkEdit walks the rows in this order and ApplyBulkEdit follows the plan
// in the same order, so a row's place matters. BoardGroup must stay ahead of MaxCapa, because
// applying MaxCapa reads the profile's board group. BULK_SECTION_MAX rows carry offset and width
// 0, since their value goes to SectionMaxima at index arg; the other rows take both from the
// SECTION100 field itself. A new BULK_CLAMP_ZERO row needs its bound in arg, a new section row
// needs its bound in Bounded.
const BulkSetting kBulkSettings[] = {
    {"SelMaxMail", "MaxMail", BULK_SECTION_MAX, 8, 0, 0, 0, "Mailbox size (mails)", "\xb8\xde\xc0\xcf\xc7\xd4 \xc5\xa9\xb1\xe2(\xc5\xeb)"},
    {"SelMaxDirectory", "MaxDirectory", BULK_SECTION_MAX, 2, 0, 0, 0, "Folders", "\xb8\xde\xc0\xcf\xc7\xd4 \xc6\xfa\xb4\xf5 \xbc\xf6"},
    {"SelMaxAddress", "MaxAddress", BULK_SECTION_MAX, 7, 0, 0, 0, "Addresses", "\xc1\xd6\xbc\xd2\xb7\xcf \xc1\xd6\xbc\xd2 \xbc\xf6"},
    {"SelMaxGroup", "MaxGroup", BULK_SECTION_MAX, 6, 0, 0, 0, "Address groups", "\xc1\xd6\xbc\xd2\xb7\xcf \xb1\xd7\xb7\xec \xbc\xf6"},
    {"SelMaxPop", "MaxPop", BULK_SECTION_MAX, 5, 0, 0, 0, "External POP3 accounts", "\xbf\xdc\xba\xce POP3 \xb0\xe8\xc1\xa4 \xbc\xf6"},
    {"SelMaxFilter", "MaxFilter", BULK_SECTION_MAX, 3, 0, 0, 0, "Filters", "\xc7\xca\xc5\xcd \xbc\xf6"},
    {"SelMaxReject", "MaxReject", BULK_SECTION_MAX, 9, 0, 0, 0, "Sender list", "\xbc\xf6\xbd\xc5 \xb0\xc5\xba\xce \xb8\xf1\xb7\xcf \xbc\xf6"},
    {"SelTotalDiskSize", "TotalDiskSize", BULK_DISK, 0, offsetof(SECTION100, TotalDiskSize), sizeof(SECTION100::TotalDiskSize), 0, "Mailbox size", "\xb8\xde\xc0\xcf\xc7\xd4 \xbf\xeb\xb7\xae"},
    {"SelSingleSendQty", "SingleSendQty", BULK_CLAMP_ZERO, 10000, offsetof(SECTION100, SingleSendQty), sizeof(SECTION100::SingleSendQty), 3, "Recipients of one mail", "\xc7\xd1 \xb9\xf8\xbf\xa1 \xba\xb8\xb3\xbe \xbc\xf6\xbd\xc5\xc0\xda \xbc\xf6"},
    {"SelSingleSendSize", "SingleSendSize", BULK_CLAMP_ZERO, 2000000, offsetof(SECTION100, SingleSendSize), sizeof(SECTION100::SingleSendSize), 3, "Size of one mail", "\xc7\xd1 \xb9\xf8\xbf\xa1 \xba\xb8\xb3\xbe \xb8\xde\xc0\xcf \xc5\xa9\xb1\xe2"},
    {"SelMaxDaySendQty", "MaxDaySendQty", BULK_CLAMP_ZERO, 10000, offsetof(SECTION100, MaxDaySendQty), sizeof(SECTION100::MaxDaySendQty), 3, "Mails a day", "\xc7\xcf\xb7\xe7\xbf\xa1 \xba\xb8\xb3\xbe \xb8\xde\xc0\xcf \xbc\xf6"},
    {"SelMaxDaySendCapa", "MaxDaySendCapa", BULK_CLAMP_ZERO, 2000000, offsetof(SECTION100, MaxDaySendCapa), sizeof(SECTION100::MaxDaySendCapa), 3, "Sending a day", "\xc7\xcf\xb7\xe7\xbf\xa1 \xba\xb8\xb3\xbe \xb8\xde\xc0\xcf \xbf\xeb\xb7\xae"},
    {"SelBoardGroup", "BoardGroup", BULK_WHOLE, 0, offsetof(SECTION100, BoardGroup), sizeof(SECTION100::BoardGroup), 1, "Board group", "\xb0\xd4\xbd\xc3\xc6\xc7 \xb1\xd7\xb7\xec"},
    {"SelState", "State", BULK_BYTE, 0, offsetof(SECTION100, State), sizeof(SECTION100::State), 1, "State", "\xbb\xf3\xc5\xc2"},
    {"SelMaxUser", "MaxUser", BULK_MID_USER, 0, offsetof(SECTION100, MaxUser), sizeof(SECTION100::MaxUser), 1, "Accounts of the mid administrator", "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xc0\xc7 \xb0\xe8\xc1\xa4 \xbc\xf6"},
    {"SelMaxCapa", "MaxCapa", BULK_MID_CAPA, 0, offsetof(SECTION100, MaxCapa), sizeof(SECTION100::MaxCapa), 1, "Capacity of the mid administrator", "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xc0\xc7 \xbf\xeb\xb7\xae"},
    {"SelDenyWebmail", "DenyWebmail", BULK_CHECK, 0, offsetof(SECTION100, DenyWebmail), sizeof(SECTION100::DenyWebmail), 1, "Deny web mail", "\xc0\xa5\xb8\xde\xc0\xcf \xbb\xe7\xbf\xeb \xb1\xdd\xc1\xf6"},
    {"SelMultiIP", "MultiIP", BULK_CHECK_INVERTED, 0, offsetof(SECTION100, MultiIP), sizeof(SECTION100::MultiIP), 1, "Log in from one address only", "\xc7\xd1 \xc1\xd6\xbc\xd2\xbf\xa1\xbc\xad\xb8\xb8 \xb7\xce\xb1\xd7\xc0\xce"},
    {"SelMultiCookie", "MultiCookie", BULK_CHECK_INVERTED, 0, offsetof(SECTION100, MultiCookie), sizeof(SECTION100::MultiCookie), 1, "One login at a time", "\xc7\xd1 \xb9\xf8\xbf\xa1 \xc7\xd1 \xb7\xce\xb1\xd7\xc0\xce\xb8\xb8"},
    {"SelMultiAuth", "MultiAuth", BULK_CHECK_INVERTED, 0, offsetof(SECTION100, MultiAuth), sizeof(SECTION100::MultiAuth), 1, "One login token", "\xb7\xce\xb1\xd7\xc0\xce \xc5\xe4\xc5\xab \xc7\xcf\xb3\xaa\xb8\xb8"},
    {"SelDenyPOP3", "DenyPOP3", BULK_CHECK, 0, offsetof(SECTION100, DenyPOP3), sizeof(SECTION100::DenyPOP3), 2, "Deny POP3", "POP3 \xbb\xe7\xbf\xeb \xb1\xdd\xc1\xf6"},
    {"SelStoreSelfRelay", "StoreSelfRelay", BULK_CHECK, 0, offsetof(SECTION100, StoreSelfRelay), sizeof(SECTION100::StoreSelfRelay), 3, "Keep a copy of relayed mail", "\xb8\xb1\xb7\xb9\xc0\xcc\xc7\xd1 \xb8\xde\xc0\xcf \xbb\xe7\xba\xbb \xba\xb8\xb0\xfc"},
    {"SelKeepEMLPOP3", "KeepEMLPOP3", BULK_CHECK, 0, offsetof(SECTION100, KEEPEMLPOP3), sizeof(SECTION100::KEEPEMLPOP3), 2, "Keep mail read over POP3", "POP3\xb7\xce \xc0\xd0\xc0\xba \xb8\xde\xc0\xcf \xba\xb8\xb0\xfc"},
    {"SelUseRelay", "UseRelay", BULK_CHECK, 0, offsetof(SECTION100, UseRelay), sizeof(SECTION100::UseRelay), 3, "Relay allowed", "\xb8\xb1\xb7\xb9\xc0\xcc \xc7\xe3\xbf\xeb"},
    {"SelSharePOP3", "SharePOP3", BULK_CHECK, 0, offsetof(SECTION100, SharePOP3), sizeof(SECTION100::SharePOP3), 2, "Share the mailbox with POP3", "POP3\xbf\xcd \xb8\xde\xc0\xcf\xc7\xd4 \xb0\xf8\xc0\xaf"},
    {"SelMobileSharePOP3", "MobileSharePOP3", BULK_CHECK, 0, offsetof(SECTION100, MobileSharePOP3), sizeof(SECTION100::MobileSharePOP3), 2, "Share the mobile mailbox with POP3", "\xb8\xf0\xb9\xd9\xc0\xcf \xb8\xde\xc0\xcf\xc7\xd4\xc0\xbb POP3\xbf\xcd \xb0\xf8\xc0\xaf"},
    {"SelKeepPOP3", "KeepPOP3", BULK_CHECK, 0, offsetof(SECTION100, KeepPOP3), sizeof(SECTION100::KeepPOP3), 2, "Leave mail on the server", "\xbc\xad\xb9\xf6\xbf\xa1 \xb8\xde\xc0\xcf \xb3\xb2\xb1\xe2\xb1\xe2"},
    {"SelPOP3TopMode", "POP3TopMode", BULK_CHECK, 0, offsetof(SECTION100, POP3TopMode), sizeof(SECTION100::POP3TopMode), 2, "POP3 TOP mode", "POP3 TOP \xb9\xe6\xbd\xc4"},
    {"SelAutoDeletePOP3", "AutoDeletePOP3", BULK_DAYS, 0, offsetof(SECTION100, AutoDeletePOP3), sizeof(SECTION100::AutoDeletePOP3), 2, "Delete POP3 mail after (days)", "POP3 \xb8\xde\xc0\xcf \xc0\xda\xb5\xbf \xbb\xe8\xc1\xa6(\xc0\xcf)"},
    {"SelAutoDeleteTrash", "AutoDeleteTrash", BULK_DAYS, 0, offsetof(SECTION100, AutoDeleteTrash), sizeof(SECTION100::AutoDeleteTrash), 1, "Empty the trash after (days)", "\xc8\xde\xc1\xf6\xc5\xeb \xc0\xda\xb5\xbf \xba\xf1\xbf\xec\xb1\xe2(\xc0\xcf)"},
    {"SelAutoDeleteSpam", "AutoDeleteSpam", BULK_DAYS, 0, offsetof(SECTION100, AutoDeleteSpam), sizeof(SECTION100::AutoDeleteSpam), 1, "Empty the spam folder after (days)", "\xbd\xba\xc6\xd4 \xb8\xde\xc0\xcf\xc7\xd4 \xc0\xda\xb5\xbf \xba\xf1\xbf\xec\xb1\xe2(\xc0\xcf)"},
    {"SelViewImage", "ViewImage", BULK_CHECK, 0, offsetof(SECTION100, ViewImage), sizeof(SECTION100::ViewImage), 1, "Show images", "\xc0\xcc\xb9\xcc\xc1\xf6 \xba\xb8\xb1\xe2"},
    {"SelUseTrash", "UseTrash", BULK_CHECK, 0, offsetof(SECTION100, UseTrash), sizeof(SECTION100::UseTrash), 1, "Use the trash", "\xc8\xde\xc1\xf6\xc5\xeb \xbb\xe7\xbf\xeb"},
    {"SelKeepEML", "KeepEML", BULK_CHECK, 0, offsetof(SECTION100, KEEPEML), sizeof(SECTION100::KEEPEML), 4, "Keep deleted mail files", "\xc1\xf6\xbf\xee \xb8\xde\xc0\xcf \xc6\xc4\xc0\xcf \xba\xb8\xb0\xfc"},
    {"SelBlockMode", "BlockMode", BULK_CHECK, 0, offsetof(SECTION100, BlockMode), sizeof(SECTION100::BlockMode), 4, "Block mode", "\xc2\xf7\xb4\xdc \xb8\xf0\xb5\xe5"},
    {"SelSendOnly", "SendOnly", BULK_CHECK, 0, offsetof(SECTION100, SendOnly), sizeof(SECTION100::SendOnly), 3, "Send only", "\xba\xb8\xb3\xbb\xb1\xe2\xb8\xb8 \xc7\xe3\xbf\xeb"},
    {"SelBlockOutlaw", "BlockOutlaw", BULK_LEVEL, 0, offsetof(SECTION100, BlockOutlaw), sizeof(SECTION100::BlockOutlaw), 4, "Sender check level", "\xb9\xdf\xbd\xc5\xc0\xda \xb0\xcb\xbb\xe7 \xbc\xf6\xc1\xd8"},
    {"SelBlockJunk", "BlockJunk", BULK_LEVEL, 0, offsetof(SECTION100, BlockJunk), sizeof(SECTION100::BlockJunk), 4, "Junk mail level", "\xbd\xba\xc6\xd4 \xb8\xde\xc0\xcf \xbc\xf6\xc1\xd8"},
    {"SelNotiSMS", "NotiSMS", BULK_CHECK, 0, offsetof(SECTION100, NotiSMS), sizeof(SECTION100::NotiSMS), 5, "SMS notice", "SMS \xbe\xcb\xb8\xb2"},
    {"SelFilterOnlySMS", "FilterOnlySMS", BULK_CHECK, 0, offsetof(SECTION100, FilterOnlySMS), sizeof(SECTION100::FilterOnlySMS), 5, "SMS notice for filtered mail only", "\xc7\xca\xc5\xcd\xb5\xc8 \xb8\xde\xc0\xcf\xb8\xb8 SMS \xbe\xcb\xb8\xb2"},
};

const size_t kBulkSettingCount = sizeof kBulkSettings / sizeof kBulkSettings[0];

namespace {

struct Words {
  const char *en;
  const char *ko;
};

// Indexed by BulkSetting::group, so the order is tied to the group numbers in kBulkSettings: group
// 2 picks the POP3 client heading. A missing row would still compile and leave null pointers for
// BulkGroupTitle to return.
const Words kGroups[BULK_GROUPS] = {
    {"Storage limit setting", "\xc0\xfa\xc0\xe5 \xc7\xd1\xb5\xb5 \xbc\xb3\xc1\xa4"},
    {"Webmail setting", "\xc0\xa5\xb8\xde\xc0\xcf \xbc\xb3\xc1\xa4"},
    {"POP3 client setting", "POP3 \xc5\xac\xb6\xf3\xc0\xcc\xbe\xf0\xc6\xae \xbc\xb3\xc1\xa4"},
    {"Sending setting", "\xba\xb8\xb3\xbb\xb1\xe2 \xbc\xb3\xc1\xa4"},
    {"Reception setting", "\xb9\xde\xb1\xe2 \xbc\xb3\xc1\xa4"},
    {"Extra setting", "\xb1\xe2\xc5\xb8 \xbc\xb3\xc1\xa4"},
};

// Indexed by BulkTextId, so each row must stand at its enumerator's position: BT_NOTE_DISK is 2
// and picks the third row. BT_COUNT sizes the array, so an enumerator added at the end without a
// row gives null pointers, not a compile error, and one inserted in the middle shifts the texts
// after it.
const Words kTexts[BT_COUNT] = {
    {"Only selected items will apply.", "\xbc\xb1\xc5\xc3\xc7\xd1 \xc7\xd7\xb8\xf1\xb8\xb8 \xc0\xfb\xbf\xeb\xb5\xcb\xb4\xcf\xb4\xd9."},
    {"0, or a value above the maximum, gives the maximum.", "0\xc0\xcc\xb3\xaa \xc3\xd6\xb4\xeb\xb0\xaa\xba\xb8\xb4\xd9 \xc5\xab \xb0\xaa\xc0\xba \xc3\xd6\xb4\xeb\xb0\xaa\xc0\xcc \xb5\xcb\xb4\xcf\xb4\xd9."},
    {"In megabytes; 0 means no limit.", "\xb8\xde\xb0\xa1\xb9\xd9\xc0\xcc\xc6\xae \xb4\xdc\xc0\xa7\xc0\xcc\xb8\xe7 0\xc0\xba \xc1\xa6\xc7\xd1 \xbe\xf8\xc0\xbd\xc0\xd4\xb4\xcf\xb4\xd9."},
    {"A value above the maximum, or a negative one, means no limit (0).", "\xc3\xd6\xb4\xeb\xb0\xaa\xba\xb8\xb4\xd9 \xc5\xa9\xb0\xc5\xb3\xaa \xc0\xbd\xbc\xf6\xc0\xcc\xb8\xe9 \xc1\xa6\xc7\xd1 \xbe\xf8\xc0\xbd(0)\xc0\xd4\xb4\xcf\xb4\xd9."},
    {"Stored as given.", "\xc0\xd4\xb7\xc2\xc7\xd1 \xb0\xaa \xb1\xd7\xb4\xeb\xb7\xce \xc0\xfa\xc0\xe5\xb5\xcb\xb4\xcf\xb4\xd9."},
    {"Changes mid administrators only.", "\xc1\xdf\xb0\xa3 \xb0\xfc\xb8\xae\xc0\xda\xb8\xb8 \xb9\xd9\xb2\xf2\xb4\xcf\xb4\xd9."},
    {"Checked turns it on, unchecked off.", "\xbc\xb1\xc5\xc3\xc7\xcf\xb8\xe9 \xc4\xd1\xc1\xf6\xb0\xed \xbc\xb1\xc5\xc3\xc7\xcf\xc1\xf6 \xbe\xca\xc0\xb8\xb8\xe9 \xb2\xa8\xc1\xfd\xb4\xcf\xb4\xd9."},
    {"Days; 0 never.", "\xc0\xcf \xb4\xdc\xc0\xa7\xc0\xcc\xb8\xe7 0\xc0\xba \xc7\xcf\xc1\xf6 \xbe\xca\xc0\xbd\xc0\xd4\xb4\xcf\xb4\xd9."},
    {"Save", "\xc0\xfa\xc0\xe5"},
};

// Kinds whose value is whether the field was posted at all. HTML forms leave an unchecked box out
// of the request, so absence is a value here, not an error.
bool IsCheck(BulkKind k) { return k == BULK_CHECK || k == BULK_CHECK_INVERTED; }
// Text kinds stored in one byte; CheckBulkEdit holds their numbers to the byte's range. A new
// one-byte text kind must be added here, or Store would cut its number down without notice.
bool IsByte(BulkKind k) { return k == BULK_BYTE || k == BULK_DAYS || k == BULK_LEVEL; }

// Writes one value into the profile through the row's offset and width. memcpy makes no demand on
// the alignment or type of the address. A width other than 1 or 4 stores nothing, so a field
// changed to two bytes would be skipped silently.
void Store(SECTION100 *p, const BulkSetting &s, int32_t v) {
  uint8_t *at = reinterpret_cast<uint8_t *>(p) + s.offset;
  if (s.width == 1) {
    const int8_t b = static_cast<int8_t>(v);
    std::memcpy(at, &b, 1);
  } else if (s.width == 4) {
    std::memcpy(at, &v, 4);
  }
}

// The value a text setting stores, from the posted number.
int32_t Bounded(const BulkSetting &s, int32_t n, const AccountFieldLimits &limits) {
  switch (s.kind) {
    case BULK_SECTION_MAX: {
      // The bound depends on the section: 8 takes limits.maxaccmail, 2 takes 100, 7 takes 10000,
      // and the remaining rows (3, 5, 6 and 9) share 1000. MaxDirectory posted as 250 or as 0
      // gives 100, posted as 40 it stays 40.
      const int32_t bound = s.arg == 8 ? limits.maxaccmail : (s.arg == 2 ? 100 : (s.arg == 7 ? 10000 : 1000));
      return n <= 0 || n > bound ? bound : n;
    }
    case BULK_DISK: {
      // Widened before multiplying, since 2097152 MB times 1024 already passes the int32_t range.
      // 500 gives 512000; 2000001 gives 2048001024, over the cap, so 2048000000 is stored. A
      // negative number also ends at the cap, while 0 stays 0.
      const int64_t kb = static_cast<int64_t>(n) * 1024;
      return kb < 0 || kb > kDiskMaxKb ? kDiskMaxKb : static_cast<int32_t>(kb);
    }
    case BULK_CLAMP_ZERO:
      // For SingleSendQty with arg 10000, 10000 stays, while 10001 and -1 become 0. By the page's
      // own note 0 stands for no limit, so too large a number lifts the limit instead of capping
      // it.
      return n < 0 || n > s.arg ? 0 : n;
    case BULK_MID_USER:
      return n < 1 || n > limits.midmaxuser ? limits.midmaxuser : n;
    case BULK_MID_CAPA:
      // Still megabytes: the profile keeps this figure, and ApplyBulkEdit converts it to kilobytes
      // only for the side effect.
      return n < 1 || n > limits.midmaxcapa ? limits.midmaxcapa : n;
    default:
      return n;
  }
}

}  // namespace

const char *BulkGroupTitle(int32_t group, bool english) {
  if (group < 0 || group >= BULK_GROUPS) {
    return "";
  }
  return english ? kGroups[group].en : kGroups[group].ko;
}

const char *BulkText(BulkTextId id, bool english) {
  if (id < 0 || id >= BT_COUNT) {
    return "";
  }
  return english ? kTexts[id].en : kTexts[id].ko;
}

// Two lookups decide each row: the selector says whether the setting takes part, the field gives
// its value. Looping over the table, not the request, puts the plan in table order with each
// setting at most once. Entries point into kBulkSettings, which lives for the whole program. On 0
// the plan may already hold rows accepted before the refusal, so it must not be applied.
int CheckBulkEdit(PostedField get, void *ctx, const AccountFieldLimits &limits, std::vector<BulkChoice> *plan,
                  FieldRefusal *why) {
  plan->clear();
  for (const BulkSetting &s : kBulkSettings) {
    if (get(ctx, s.selector) == nullptr) {
      continue;
    }
    const char *v = get(ctx, s.field);
    if (IsCheck(s.kind)) {
      const bool posted = v != nullptr;
      // The value is 1 when kind and presence agree. DenyPOP3 posted gives 1, absent 0; MultiIP is
      // inverted, so posted gives 0 and absent 1.
      plan->push_back({&s, (s.kind == BULK_CHECK) == posted ? 1 : 0});
      continue;
    }
    const size_t len = v != nullptr ? std::strlen(v) : 0;
    const size_t min = IsByte(s.kind) ? 0 : 1;
    if (len < min || len > 15) {
      why->kind = FIELD_LENGTH;
      why->name = s.field;
      why->value = v != nullptr ? v : "";
      why->min = static_cast<long>(min);
      why->max = 15;
      return 0;
    }
    const int32_t n = ClampedDecimal(v);
    // Tested before the value is narrowed: 200 cast to one byte would be stored as -56.
    if (IsByte(s.kind) && (n < -128 || n > 127)) {
      why->kind = FIELD_WRAP;
      why->name = s.field;
      why->value = v;
      why->min = -128;
      why->max = 127;
      return 0;
    }
    plan->push_back({&s, Bounded(s, n, limits)});
  }
  return 1;
}

// The plan is only read, so one plan can serve many accounts. side is written only when MaxCapa is
// applied and is not reset otherwise, so the caller needs a fresh BulkSideEffects for each
// account, or an earlier account's capa_write would carry over.
void ApplyBulkEdit(const std::vector<BulkChoice> &plan, SECTION100 *profile, SectionMaxima *maxima,
                   BulkSideEffects *side) {
  for (const BulkChoice &c : plan) {
    const BulkSetting &s = *c.setting;
    const bool mid = s.kind == BULK_MID_USER || s.kind == BULK_MID_CAPA;
    if (mid && profile->MidAdmin == 0) {
      continue;  // only accounts that are mid administrators have these limits
    }
    // Must branch off before Store, as these rows have no profile field. arg runs from 2 to 9 in
    // the table, so max needs at least ten elements.
    if (s.kind == BULK_SECTION_MAX) {
      maxima->max[s.arg] = c.value;
      continue;
    }
    Store(profile, s, c.value);
    if (s.kind == BULK_MID_CAPA) {
      side->capa_write = true;
      // Read after the earlier rows were stored, so a BoardGroup changed by the same plan is the
      // one used here.
      side->boardgroup = profile->BoardGroup;
      // 500 MB gives 512000 KB; the cast comes first so that a large limit cannot overflow 32
      // bits.
      side->capa_kb = static_cast<int64_t>(c.value) * 1024;
    }
  }
}
