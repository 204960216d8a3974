// The settings record's layout, defaults and load rules (pure; the file side is settings_record.cpp).
#include "rootsession.h"

#include <cstring>

#include "le_bytes.h"

ROOTSESSION rootsession;

namespace {

// Clearing the full width first leaves no old bytes behind a shorter text, and copying at most
// width - 1 bytes keeps the final zero.
void SetText(char *dst, size_t width, const char *src) {
  std::memset(dst, 0, width);
  std::strncpy(dst, src, width - 1);
}

// Costs a text that fills its field its last character; a shorter one reads the same as before.
void Terminate(char *text, size_t width) { text[width - 1] = '\0'; }

// "0 or outside 1..max -> max"
int32_t ZeroOrOutside(int32_t v, int32_t max) { return (v < 1 || v > max) ? max : v; }
// "0 -> zero; outside 1..max -> max"
int32_t ZeroThenRange(int32_t v, int32_t zero, int32_t max) {
  // Zero gets its own default before the range test: with zero 32 and max 100, 0 gives 32 and 50
  // stays, but both -1 and 101 give 100.
  if (v == 0) {
    return zero;
  }
  return (v < 1 || v > max) ? max : v;
}
// "below 1 -> 1; above max -> max"
int32_t Clamp1(int32_t v, int32_t max) { return v < 1 ? 1 : (v > max ? max : v); }
// "0 -> zero; below low or above high -> high"
int32_t ZeroThenWindow(int32_t v, int32_t zero, int32_t low, int32_t high) {
  // Values on both sides of the window go to high, not to the nearer bound: with 86400, 3600 and
  // 604800, 0 gives 86400 but 60 gives 604800.
  if (v == 0) {
    return zero;
  }
  return (v < low || v > high) ? high : v;
}
// "outside lo..hi -> value"
int32_t OutsideTo(int32_t v, int32_t lo, int32_t hi, int32_t value) { return (v < lo || v > hi) ? value : v; }

}  // namespace

// Fields not named here stay zero from the memset. RootSessionRepair later gives some of those
// zeros a working value, such as 60 for SOCKETTIMEOUT and 32 for MAXSEND.
void RootSessionDefaults(ROOTSESSION *r, const RootLimits &lim) {
  std::memset(r, 0, sizeof *r);
  SetText(r->ID, sizeof r->ID, lim.defaultId);
  SetText(r->Password, sizeof r->Password, lim.defaultPw);
  SetText(r->DOMAINNAME, sizeof r->DOMAINNAME, kPlaceholderDomain);
  SetText(r->NAME, sizeof r->NAME, "POSTMASTER");
  SetText(r->EMAILID, sizeof r->EMAILID, "POSTMASTER");
  SetText(r->CurSkinName, sizeof r->CurSkinName, "wow_coolwind");
  r->BlockOutlaw = 2;
  r->BlockSpam = 2;
  r->UseTrash = 2;
  r->UseRelay = 1;
  r->CancelMailingReturn = 1;
  r->UseAuth = 1;
  r->UseIP = 1;
  r->POP3Mails = 100;
  r->TotalDiskSize = 10240;
  r->BlockVirus = 1;
  r->MAXDIRECTORY = 10;
  r->MAXFILTER = 100;
  r->MAXPOP = 5;
  r->MAXGROUP = 10;
  r->MAXADDRESS = 100;
  r->MAXMAIL = 1000;
  r->MAXREJECT = 100;
  r->MobilePOP3Mails = 10;
  r->USESINGLEMXLIST = 1;
}

// Works in place on a record as RootSessionRead leaves it. Each text is terminated before it is
// used as a string, which the empty tests on ID and Password rely on.
void RootSessionRepair(ROOTSESSION *r, const RootLimits &lim) {
  r->UseCard = 0;
  std::memset(r->etc11, 0, sizeof r->etc11);
  std::memset(r->etc12, 0, sizeof r->etc12);
  std::memset(r->etc13, 0, sizeof r->etc13);
  Terminate(r->ID, sizeof r->ID);
  if (r->ID[0] == '\0') {
    SetText(r->ID, sizeof r->ID, lim.defaultId);
  }
  Terminate(r->Password, sizeof r->Password);
  if (r->Password[0] == '\0') {
    SetText(r->Password, sizeof r->Password, lim.defaultPw);
  }
  Terminate(r->IP, sizeof r->IP);
  Terminate(r->DOMAINNAME, sizeof r->DOMAINNAME);
  Terminate(r->NAME, sizeof r->NAME);
  Terminate(r->EMAILID, sizeof r->EMAILID);
  Terminate(r->CurSkinName, sizeof r->CurSkinName);
  // Too large a value falls to 0 rather than to the bound: 104857601 gives 0.
  r->LimitSize = OutsideTo(r->LimitSize, 0, 104857600, 0);
  r->MAXRECEIVERSMTP = ZeroThenRange(r->MAXRECEIVERSMTP, 100, lim.smtpQtyLimit);
  // The helpers work in int32_t, so an upper bound for an int8_t field must not exceed 127 or the
  // cast would change the value.
  r->OutlawTryCount = static_cast<int8_t>(ZeroOrOutside(r->OutlawTryCount, 3));
  r->MaxAttachSize = static_cast<int8_t>(OutsideTo(r->MaxAttachSize, 0, 100, 0));
  r->SOCKETTIMEOUT = ZeroThenRange(r->SOCKETTIMEOUT, 60, 600);
  // Zero becomes 1 here, whereas ZeroOrOutside would turn it into the maximum.
  r->POP3Mails = Clamp1(r->POP3Mails, 10000);
  r->SENDTIMEOUT = ZeroThenWindow(r->SENDTIMEOUT, 86400, 3600, 604800);
  // Zero lies inside the range and is kept; a negative value becomes the maximum.
  r->TotalDiskSize = OutsideTo(r->TotalDiskSize, 0, 2048000000, 2048000000);
  Terminate(r->AddText, sizeof r->AddText);
  r->MAXDIRECTORY = ZeroOrOutside(r->MAXDIRECTORY, 100);
  r->MAXFILTER = ZeroOrOutside(r->MAXFILTER, 1000);
  r->MAXPOP = ZeroOrOutside(r->MAXPOP, 1000);
  r->MAXGROUP = ZeroOrOutside(r->MAXGROUP, 1000);
  r->MAXADDRESS = ZeroOrOutside(r->MAXADDRESS, 10000);
  r->MAXMAIL = ZeroOrOutside(r->MAXMAIL, lim.maxAccMail);
  r->MAXREJECT = ZeroOrOutside(r->MAXREJECT, 1000);
  Terminate(r->CHECKDOMAIN, sizeof r->CHECKDOMAIN);
  r->NotiSMSLimitQty = static_cast<int8_t>(OutsideTo(r->NotiSMSLimitQty, 0, 100, 0));
  r->SAMEDELAYLIST = static_cast<int8_t>(OutsideTo(r->SAMEDELAYLIST, 0, 60, 0));
  r->MobilePOP3Mails = Clamp1(r->MobilePOP3Mails, 10000);
  r->MonthNotiSMSLimitQty = OutsideTo(r->MonthNotiSMSLimitQty, 0, 10000, 0);
  r->RESENDDELAYLIST = OutsideTo(r->RESENDDELAYLIST, 0, 86400, 0);
  // Compared as text by the remote command check: never let it run past its field.
  Terminate(r->RemoteKey, sizeof r->RemoteKey);
  r->SOCKETTIMEOUTLIST = ZeroThenRange(r->SOCKETTIMEOUTLIST, 30, 600);
  r->SENDTIMEOUTLIST = ZeroThenWindow(r->SENDTIMEOUTLIST, 86400, 3600, 604800);
  r->SENDDELAYLIST = OutsideTo(r->SENDDELAYLIST, 0, 60, 0);
  r->SENDTRYCOUNTLIST = static_cast<int8_t>(ZeroThenRange(r->SENDTRYCOUNTLIST, 1, 10));
  r->MULTIMXDELAYLIST = static_cast<int8_t>(ZeroThenRange(r->MULTIMXDELAYLIST, 10, 120));
  r->SMTPTTL = ZeroThenRange(r->SMTPTTL, 5, 60);
  r->MAXSEND = ZeroThenRange(r->MAXSEND, 32, 100);
  r->LISTSEND = ZeroThenRange(r->LISTSEND, 100, 10000);
  r->PARSEND = ZeroThenRange(r->PARSEND, 4, 100);
  r->SENDDELAY = ZeroThenRange(r->SENDDELAY, 10, 60);
  r->SENDSLEEP = ZeroThenRange(r->SENDSLEEP, 0, 1000);
  r->DOWNSLEEP = ZeroThenRange(r->DOWNSLEEP, 0, 1000);
  r->MAXRECEIVER = ZeroThenRange(r->MAXRECEIVER, 1000, lim.rcvQtyLimit);
  // The field is signed: a stored byte of 200 is read as -56, falls outside 0..120 and ends as
  // 120.
  r->CookieTTL = static_cast<int8_t>(OutsideTo(r->CookieTTL, 0, 120, 120));
  r->SENDTRYCOUNT = static_cast<int8_t>(ZeroOrOutside(r->SENDTRYCOUNT, 10));
  r->MULTIMXDELAY = static_cast<int8_t>(ZeroThenRange(r->MULTIMXDELAY, 30, 120));
}

// KELV_RS_WRITE pastes a field's kind onto this prefix to pick the writer, so a new kind needs a
// macro here and another in the read set.
#define KELV_RS_WRITE_TEXT(name, size) PutTextField(p, r.name, size);
#define KELV_RS_WRITE_RES(name, size) std::memcpy(p, r.name, size);
#define KELV_RS_WRITE_I32(name, size) PutLe32(p, r.name);
#define KELV_RS_WRITE_I8(name, size) *p = static_cast<uint8_t>(r.name);
// The listed size, not the kind, moves p: an I32 field must be listed with 4 and an I8 field with
// 1, or the fields after it shift.
#define KELV_RS_WRITE(kind, name, size) \
  KELV_RS_WRITE_##kind(name, size) p += (size);

// The caller must give out room for the whole field list, since no length is passed.
// RootSessionRead walks the same list, which keeps order and offsets equal on both sides.
void RootSessionWrite(const ROOTSESSION &r, uint8_t *out) {
  uint8_t *p = out;
  KELV_ROOTSESSION_FIELDS(KELV_RS_WRITE)
}

// Copies the full width and adds no terminator, so a text that fills its field is not a C string
// until RootSessionRepair has cut it.
#define KELV_RS_READ_TEXT(name, size) std::memcpy(r->name, p, size);
#define KELV_RS_READ_RES(name, size) std::memcpy(r->name, p, size);
#define KELV_RS_READ_I32(name, size) r->name = GetLe32(p);
#define KELV_RS_READ_I8(name, size) r->name = static_cast<int8_t>(*p);
#define KELV_RS_READ(kind, name, size) \
  KELV_RS_READ_##kind(name, size) p += (size);

// Values come out as stored, out of range or not; the load rules are applied by RootSessionRepair.
void RootSessionRead(const uint8_t *data, size_t len, ROOTSESSION *r) {
  // A short image reads as if padded with zero bytes, field boundaries included.
  uint8_t image[ROOTSESSION_SIZE] = {};
  // Null data leaves the image all zero whatever len says, and bytes beyond ROOTSESSION_SIZE are
  // ignored.
  if (data != nullptr) {
    std::memcpy(image, data, len < sizeof image ? len : sizeof image);
  }
  const uint8_t *p = image;
  KELV_ROOTSESSION_FIELDS(KELV_RS_READ)
}
