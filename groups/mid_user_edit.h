// The field rules of the mid administrator's account editor (groups/mid_user_edit.cpp): which
// posted fields it reads, their accepted lengths and how numbers are bounded, and the address rule
// that puts an account's Domain under his own.
//
// MidEditFields is a pure function of the posted values, the account's data and the limits, so
// the tests run it without a server. Nothing here logs; a refusal names the field and its bounds.
#pragma once

#include <cstdint>
#include <string>

#include "userdata.h"

// The posted value of a request field; null when absent.
using MidPosted = const char *(*)(void *ctx, const char *name);

struct MidFieldRefusal {
  int32_t text = 0;  // a Domain outside the address rule: the text naming the cause
  std::string name;
  std::string value;
  long min = 0;
  long max = 0;
};

struct MidEditResult {
  SECTION100 profile{};
  int32_t max[10] = {};      // section maxima by section number / 100
  bool domain_changed = false;  // the virtual-address pair follows
  std::string old_domain;
};

// Reads the editor's fields over the account's current data. Fields are read only when posted;
// the check boxes count absent as off (MultiIP, MultiCookie and MultiAuth inverted); NotiSMS and
// FilterOnlySMS are 0 unless sms. TotalDiskSize and every field the mid editor does not have stay
// as they are. 1, or 0 with *why.
[[nodiscard]] int MidEditFields(MidPosted get, void *ctx, int32_t maxaccmail, bool sms, const char *hisdomain,
                                const USERDATA &current, MidEditResult *out, MidFieldRefusal *why);
