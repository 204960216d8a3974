// The field table of the account editor: every editable account field with its length, its
// reading and its bound, checked whole before anything is stored (see account_fields.h).
#include "account_fields.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "account_list.h"
#include "config.h"
#include "durable_files.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

struct Reader {
  PostedField get;
  void *ctx;
  FieldRefusal *why;

  const char *Value(const char *name) const { return get(ctx, name); }

  // The posted value when it is present and min..max characters long; refuses otherwise.
  bool Length(const char *name, const char *v, long min, long max) const {
    const long len = static_cast<long>(std::strlen(v));
    if (len >= min && len <= max) {
      return true;
    }
    why->kind = FIELD_LENGTH;
    why->name = name;
    why->value = v;
    why->min = min;
    why->max = max;
    return false;
  }
};

// Rows 1 to 8 and 58: text stored as posted (the password only when not empty).
template <size_t N>
bool Text(const Reader &r, const char *name, char (&field)[N], bool keep_empty) {
  const char *v = r.Value(name);
  if (v == nullptr) {
    return true;
  }
  if (!r.Length(name, v, 0, static_cast<long>(N - 1))) {
    return false;
  }
  if (!(keep_empty && v[0] == '\0')) {
    std::memset(field, 0, N);
    safestrlcpy(field, v);
  }
  return true;
}

// Rows 10 to 16: a section maximum, 0 or out of 1..top giving top.
bool Maximum(const Reader &r, const char *name, int32_t *field, int32_t top) {
  const char *v = r.Value(name);
  if (v == nullptr) {
    return true;
  }
  if (!r.Length(name, v, 1, 15)) {
    return false;
  }
  const int32_t n = ClampedDecimal(v);
  *field = n < 1 || n > top ? top : n;
  return true;
}

// Rows 18 to 23: outside 0..top gives 0 (no limit).
bool Limit(const Reader &r, const char *name, int32_t *field, int32_t top) {
  const char *v = r.Value(name);
  if (v == nullptr) {
    return true;
  }
  if (!r.Length(name, v, 1, 15)) {
    return false;
  }
  const int32_t n = ClampedDecimal(v);
  *field = n < 0 || n > top ? 0 : n;
  return true;
}

// Rows 25, 42 to 44, 50 and 51: a one-byte number; one that would not fit the byte is refused
// rather than stored wrapped (300 days would become 44).
bool Byte(const Reader &r, const char *name, int8_t *field) {
  const char *v = r.Value(name);
  if (v == nullptr) {
    return true;
  }
  if (!r.Length(name, v, 0, 15)) {
    return false;
  }
  const int32_t n = ClampedDecimal(v);
  if (n < -128 || n > 127) {
    r.why->kind = FIELD_WRAP;
    r.why->name = name;
    r.why->value = v;
    r.why->min = -128;
    r.why->max = 127;
    return false;
  }
  *field = static_cast<int8_t>(n);
  return true;
}

// A check box: present gives 1 (0 for the inverted session check boxes).
int8_t Box(const Reader &r, const char *name, bool inverted = false) {
  const bool on = r.Value(name) != nullptr;
  return static_cast<int8_t>(on != inverted ? 1 : 0);
}

bool StoragePath(const Reader &r, const char *name, bool *posted, std::string *base) {
  const char *v = r.Value(name);
  *posted = true;
  base->clear();
  if (v == nullptr || v[0] == '\0') {
    return true;
  }
  if (!NormaliseStorageBase(v, base)) {
    r.why->kind = FIELD_PATH;
    r.why->name = name;
    r.why->value = v;
    r.why->min = 0;
    r.why->max = static_cast<long>(ACCOUNT_STORAGE_MAX);
    return false;
  }
  return true;
}

bool BaseRows(const Reader &r, SECTION100 *p) {
  return Text(r, "Password", p->Password, true) && Text(r, "Name", p->Name, false) &&
         Text(r, "NickName", p->NickName, false) && Text(r, "Address", p->Address, false) &&
         Text(r, "Tel1", p->Tel1, false) && Text(r, "Tel2", p->Tel2, false) && Text(r, "Jumin", p->Jumin, false) &&
         Text(r, "AddonField0", p->AddonField0, false) && Text(r, "AddonField1", p->AddonField1, false) &&
         Text(r, "AddonField2", p->AddonField2, false) && Text(r, "AddonField3", p->AddonField3, false) &&
         Text(r, "AddonField4", p->AddonField4, false);
}

// Row 9: the server's own domain is stored empty.
bool DomainRow(const Reader &r, const AccountFieldLimits &limits, SECTION100 *p, AccountSidePlan *plan) {
  const char *v = r.Value("Domain");
  if (v == nullptr) {
    return true;
  }
  if (!r.Length("Domain", v, 0, 63)) {
    return false;
  }
  // A Domain stored before the rule took its present form stays as it is while it is not changed,
  // so the account's other fields (a password) can still be saved.
  if (!plan->old_domain.empty() && strcasecmp(plan->old_domain.c_str(), v) == 0) {
    plan->domain_changed = false;
    return true;
  }
  std::string normal;
  const AddressFault fault = DomainFieldRule(limits.id, v, limits.maindomain, &normal);
  if (fault != ADDRESS_OK) {
    r.why->kind = FIELD_ADDRESS;
    r.why->name = "Domain";
    r.why->value = v;
    r.why->min = AddressFaultText(fault);
    return false;
  }
  const char *value = normal.c_str();
  const bool was = DomainIsAddress(plan->old_domain.c_str());
  const bool will = DomainIsAddress(value);
  // An unchanged address keeps its pair where it is.
  plan->domain_changed = (was || will) && strcasecmp(plan->old_domain.c_str(), value) != 0;
  std::memset(p->Domain, 0, sizeof p->Domain);
  safestrlcpy(p->Domain, value);
  return true;
}

bool MaximaRows(const Reader &r, const AccountFieldLimits &limits, SectionMaxima *m) {
  return Maximum(r, "MaxMail", &m->max[8], limits.maxaccmail) && Maximum(r, "MaxDirectory", &m->max[2], 100) &&
         Maximum(r, "MaxAddress", &m->max[7], 10000) && Maximum(r, "MaxGroup", &m->max[6], 1000) &&
         Maximum(r, "MaxPop", &m->max[5], 1000) && Maximum(r, "MaxFilter", &m->max[3], 1000) &&
         Maximum(r, "MaxReject", &m->max[9], 1000);
}

// Row 17: megabytes in, kilobytes stored; 0 is no limit.
bool DiskRow(const Reader &r, SECTION100 *p) {
  const char *v = r.Value("TotalDiskSize");
  if (v == nullptr) {
    return true;
  }
  if (!r.Length("TotalDiskSize", v, 1, 15)) {
    return false;
  }
  const int32_t mb = ClampedDecimal(v);
  p->TotalDiskSize = mb < 0 || mb > 2000000 ? 2048000000 : mb * 1024;
  return true;
}

bool SendingRows(const Reader &r, SECTION100 *p) {
  return Limit(r, "SingleSendQty", &p->SingleSendQty, 10000) &&
         Limit(r, "SingleSendSize", &p->SingleSendSize, 2000000) && Limit(r, "DaySendQty", &p->DaySendQty, 10000) &&
         Limit(r, "MaxDaySendQty", &p->MaxDaySendQty, 10000) &&
         Limit(r, "DaySendCapa", &p->DaySendCapa, 2000000) &&
         Limit(r, "MaxDaySendCapa", &p->MaxDaySendCapa, 2000000);
}

// Rows 24 to 28: board group, state and the mid administrator's quota.
bool GroupRows(const Reader &r, const AccountFieldLimits &limits, SECTION100 *p, AccountSidePlan *plan) {
  if (const char *v = r.Value("BoardGroup")) {
    if (!r.Length("BoardGroup", v, 1, 15)) {
      return false;
    }
    p->BoardGroup = ClampedDecimal(v);
  }
  if (!Byte(r, "State", &p->State)) {
    return false;
  }
  p->MidAdmin = Box(r, "MidAdmin");
  if (p->MidAdmin != 1) {
    return true;
  }
  if (const char *v = r.Value("MaxUser")) {
    if (!r.Length("MaxUser", v, 1, 15)) {
      return false;
    }
    const int32_t n = ClampedDecimal(v);
    p->MaxUser = n < 1 || n > limits.midmaxuser ? limits.midmaxuser : n;
  }
  if (const char *v = r.Value("MaxCapa")) {
    if (!r.Length("MaxCapa", v, 1, 15)) {
      return false;
    }
    const int32_t n = ClampedDecimal(v);
    p->MaxCapa = n < 1 || n > limits.midmaxcapa ? limits.midmaxcapa : n;
    plan->capa_write = true;
    plan->capa_kb = static_cast<int64_t>(p->MaxCapa) * 1024;
  }
  return true;
}

// Rows 29 to 54 and 59: check boxes and the one-byte choices.
bool OptionRows(const Reader &r, SECTION100 *p) {
  p->ListMailing = Box(r, "ListMailing");
  p->DenyWebmail = Box(r, "DenyWebmail");
  p->MultiIP = Box(r, "MultiIP", true);
  p->MultiCookie = Box(r, "MultiCookie", true);
  p->MultiAuth = Box(r, "MultiAuth", true);
  p->DenyPOP3 = Box(r, "DenyPOP3");
  p->StoreSelfRelay = Box(r, "StoreSelfRelay");
  p->KEEPEMLPOP3 = Box(r, "KeepEMLPOP3");
  p->UseRelay = Box(r, "UseRelay");
  p->SharePOP3 = Box(r, "SharePOP3");
  p->MobileSharePOP3 = Box(r, "MobileSharePOP3");
  p->KeepPOP3 = Box(r, "KeepPOP3");
  p->POP3TopMode = Box(r, "POP3TopMode");
  if (!Byte(r, "AutoDeletePOP3", &p->AutoDeletePOP3) || !Byte(r, "AutoDeleteTrash", &p->AutoDeleteTrash) ||
      !Byte(r, "AutoDeleteSpam", &p->AutoDeleteSpam)) {
    return false;
  }
  p->ViewImage = Box(r, "ViewImage");
  p->UseTrash = Box(r, "UseTrash");
  p->KEEPEML = Box(r, "KeepEML");
  p->BlockMode = Box(r, "BlockMode");
  p->SendOnly = Box(r, "SendOnly");
  if (!Byte(r, "BlockOutlaw", &p->BlockOutlaw) || !Byte(r, "BlockJunk", &p->BlockJunk)) {
    return false;
  }
  p->NotiSMS = Box(r, "NotiSMS");
  p->FilterOnlySMS = Box(r, "FilterOnlySMS");
  p->StackEML = Box(r, "StackEML");
  return true;
}

bool ExtraRows(const Reader &r, const AccountFieldLimits &limits, SECTION100 *p, AccountSidePlan *plan) {
  if (!StoragePath(r, "MailStorage", &plan->storage_posted, &plan->storage_base)) {
    return false;
  }
  if (limits.emlstack != 0 && !StoragePath(r, "MailStack", &plan->stack_set, &plan->stack_base)) {
    return false;
  }
  if (const char *v = r.Value("BoardAllow")) {
    if (!r.Length("BoardAllow", v, 0, static_cast<long>(ACCOUNT_BOARD_ALLOW_MAX))) {
      return false;
    }
    plan->board_allow = true;
    plan->board_text = v;
  }
  if (!Text(r, "AddText", p->AddText, false)) {
    return false;
  }
  p->UseSign = Box(r, "UseSign");
  return true;
}

bool MakeFolder(const std::string &path) {
  struct stat st {};
  return ::mkdir(path.c_str(), 0700) == 0 || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool WriteText(const std::string &path, const std::string &text) {
  return WriteDurableFile(path.c_str(), text.data(), text.size(), 0) == 1;
}

}  // namespace

AccountFieldLimits ServerAccountFieldLimits() {
  AccountFieldLimits l;
  l.maxaccmail = MAXACCMAIL;
  l.midmaxuser = MIDMAXUSER;
  l.midmaxcapa = MIDMAXCAPA;
  l.emlstack = EMLSTACK;
  l.maindomain = rootsession.DOMAINNAME;
  return l;
}

bool DomainIsAddress(const char *domain) { return DomainIsWholeAddress(domain); }

int NormaliseStorageBase(const char *posted, std::string *out) {
  std::string s = posted != nullptr ? posted : "";
  for (char &c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return 0;
    }
    if (c == '\\') {
      c = '/';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (s.empty()) {
    return 0;
  }
  if (s.back() != '/') {
    s += '/';
  }
  if (s.size() > ACCOUNT_STORAGE_MAX) {
    return 0;
  }
  // No part of the path may climb out: "..", alone between slashes.
  size_t start = 0;
  while (start < s.size()) {
    const size_t end = s.find('/', start);
    if (s.compare(start, end - start, "..") == 0) {
      return 0;
    }
    start = end + 1;
  }
  *out = s;
  return 1;
}

int CheckAccountFields(PostedField get, void *ctx, const AccountFieldLimits &limits, const SECTION100 &current,
                       const SectionMaxima &maxima, SECTION100 *profile, SectionMaxima *newmax,
                       AccountSidePlan *plan, FieldRefusal *why) {
  const Reader r{get, ctx, why};
  *profile = current;
  *newmax = maxima;
  *plan = AccountSidePlan();
  plan->old_domain.assign(current.Domain, strnlen(current.Domain, sizeof current.Domain));
  return BaseRows(r, profile) && DomainRow(r, limits, profile, plan) && MaximaRows(r, limits, newmax) &&
                 DiskRow(r, profile) && SendingRows(r, profile) && GroupRows(r, limits, profile, plan) &&
                 OptionRows(r, profile) && ExtraRows(r, limits, profile, plan)
             ? 1
             : 0;
}

void WriteAccountSideFiles(const char *id, const SECTION100 &p, const AccountSidePlan &plan, const char *webdir) {
  if (p.BoardGroup > ReadBoardGroupMax()) {
    (void)WriteBoardGroupMax(p.BoardGroup);
  }
  if (plan.capa_write) {
    char name[64];
    std::snprintf(name, sizeof name, "common[%d]_capa.max", p.BoardGroup);
    (void)WriteText(std::string(webdir) + name, std::to_string(plan.capa_kb));
  }
  const std::string data = std::string("./data/userd/") + id + "/";
  if (plan.board_allow) {
    (void)WriteText(data + "board.dat", plan.board_text);
  }
  if (plan.stack_set) {
    if (plan.stack_base.empty()) {
      (void)::unlink((data + "mailstack.dat").c_str());
      (void)MakeFolder("./stack/userd/" + std::string(id));
    } else if (WriteText(data + "mailstack.dat", plan.stack_base)) {
      (void)MakeFolder(plan.stack_base.substr(0, plan.stack_base.size() - 1));
      (void)MakeFolder(plan.stack_base + id);
    }
  }
}
