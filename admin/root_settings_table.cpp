// The table of the server settings (see root_settings.h): every posted parameter of the settings
// form with its field, kind and range rule, and the list files that the form edits.
#include <cstddef>

#include "config.h"
#include "root_settings.h"
#include "rootsession.h"

namespace {

// Out-of-range numbers are replaced, never refused.
int64_t Upto(int64_t v, int64_t hi) { return v <= 0 || v > hi ? hi : v; }
// Moves a value to the nearer end of the range. Clamp(v, 1, 600) turns 0 into 1 and 700 into 600,
// so an empty or zero time cannot be stored as 0.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Takes 0 for a value that is out of range on either side, not the nearer limit: with hi 100, 100
// stays, while 101 and -1 both become 0.
int64_t ZeroOutside(int64_t v, int64_t hi) { return v < 0 || v > hi ? 0 : v; }
// 0 takes dflt, below 0 or above hi takes hi.
int64_t ZeroIs(int64_t v, int64_t dflt, int64_t hi) { return v == 0 ? dflt : (v < 0 || v > hi) ? hi : v; }
// For code rows, whose upper end is carried in codes. It lets them have a rule like the number
// rows without altering the value.
int64_t Same(int64_t v) { return v; }

// Expands to two initialisers, offset and size, in the order the row expects. Taking both from the
// same member keeps them matched when a field changes its width, and NumberOf picks the type to
// read by that size.
#define F(n) offsetof(ROOTSESSION, n), sizeof(ROOTSESSION::n)
// min is 1 for the three texts whose labels carry a star in the form and 0 for those that may stay
// empty. The rule is null, as there is no number to correct.
#define TEXT(p, n, min) {p, SET_TEXT, F(n), min, 0, 1, nullptr}
// rule is an expression in v, wrapped in a lambda. It captures nothing, so it converts to a plain
// function pointer and may use constants but no local variables.
#define NUM(p, n, rule) {p, SET_NUMBER1, F(n), 0, 0, 1, [](int64_t v) -> int64_t { return rule; }}
// The limits in rule are in the posted unit, as in the hints of the form, not in the stored one.
// The product has to fit the field: 2000000 times 1024 is 2048000000, just below the largest
// signed 32-bit number.
#define NUMU(p, n, unit, rule) {p, SET_NUMBER1, F(n), 0, 0, unit, [](int64_t v) -> int64_t { return rule; }}
// Takes the same arguments as NUMU and differs in the kind alone. The form makes no difference
// between the two number kinds when it prints them.
#define NUM0(p, n, unit, rule) {p, SET_NUMBER0, F(n), 0, 0, unit, [](int64_t v) -> int64_t { return rule; }}
// hi is the largest code, not the number of options. A row with 2 offers three of them, so the
// select in the form needs three texts in a row.
#define CODE(p, n, hi) {p, SET_CODE, F(n), 0, hi, 1, &Same}
// The field is read as a number, where anything but 0 is on, so it needs neither range nor rule.
#define CHECK(p, n) {p, SET_CHECK, F(n), 0, 0, 1, nullptr}

// Names must differ by more than case, since lookup ignores case and returns the first match. The
// rules treat 0 differently: for MaxPop, Upto turns 0 into 1000, while for MaxSend, ZeroIs turns 0
// into 32 and 500 into 100.
const SettingRow kRows[] = {
    TEXT("Domain", DOMAINNAME, 1),
    TEXT("Name", NAME, 1),
    TEXT("EmailID", EMAILID, 1),
    NUM("MaxMail", MAXMAIL, Upto(v, MAXACCMAIL)),
    NUM("MaxDirectory", MAXDIRECTORY, Upto(v, 100)),
    NUM("MaxAddress", MAXADDRESS, Upto(v, 10000)),
    NUM("MaxGroup", MAXGROUP, Upto(v, 1000)),
    NUM("MaxPop", MAXPOP, Upto(v, 1000)),
    NUM("MaxFilter", MAXFILTER, Upto(v, 1000)),
    NUM("MaxReject", MAXREJECT, Upto(v, 1000)),
    NUMU("TotalDiskSize", TotalDiskSize, 1024, v < 0 || v > 2000000 ? 2000000 : v),
    CODE("State", State, 3),
    CODE("BlockJunkOutlaw", BlockJunkOutlaw, 2),
    CODE("BlockJunk", BlockJunk, 2),
    CODE("DenyWebmail", DenyWebmail, 2),
    CODE("UseIP", UseIP, 2),
    CODE("UseAuth", UseAuth, 2),
    CODE("UseCookie", UseCookie, 2),
    NUM("CookieTTL", CookieTTL, v < 0 || v > 120 ? 120 : v),
    NUM("MaxReceiver", MAXRECEIVER, v == 0 ? 1000 : (v < 0 || v > KXRCVQTYLIMIT) ? KXRCVQTYLIMIT : v),
    NUM("MaxAttachSize", MaxAttachSize, ZeroOutside(v, 100)),
    CODE("UseTrash", UseTrash, 2),
    CODE("KeepEML", KEEPEML, 2),
    CHECK("FreeWFCapa", FREEWFCAPA),
    CHECK("DenyNewAcc", DENYNEWACC),
    TEXT("CheckDomain", CHECKDOMAIN, 0),
    CODE("DenyPOP3", DenyPOP3, 2),
    CODE("SharePOP3", SharePOP3, 2),
    CODE("MobileSharePOP3", MobileSharePOP3, 2),
    CODE("KeepPOP3", KeepPOP3, 2),
    NUM("POP3Mails", POP3Mails, Clamp(v, 1, 10000)),
    NUM("MobilePOP3Mails", MobilePOP3Mails, Clamp(v, 1, 10000)),
    NUM0("MobilePOP3LimitSize", MobilePOP3LimitSize, 1048576, ZeroOutside(v, 1000)),
    CODE("UseRelay", UseRelay, 2),
    CODE("RelayJunkLevel", RelayJunkLevel, 3),
    CODE("StoreSelfRelay", StoreSelfRelay, 2),
    CODE("KeepEMLPOP3", KEEPEMLPOP3, 2),
    NUM("SocketTimeOut", SOCKETTIMEOUT, Clamp(v, 1, 600)),
    NUM0("SendTryCount", SENDTRYCOUNT, 1, v < 1 || v > 10 ? 10 : v),
    NUMU("ResendTimeOut", SENDTIMEOUT, 3600, Clamp(v, 1, 168)),
    NUM("SendDelay", SENDDELAY, ZeroIs(v, 10, 60)),
    CHECK("UseSingleMX", USESINGLEMX),
    NUM("MultiMXDelay", MULTIMXDELAY, ZeroIs(v, 30, 120)),
    NUM("MaxSend", MAXSEND, ZeroIs(v, 32, 100)),
    NUM0("LimitSize", LimitSize, 1048576, ZeroOutside(v, 100)),
    CHECK("SendLimit", SENDLIMIT),
    CHECK("AutomailNoChar", AUTOMAILNOCHAR),
    CHECK("CancelReply", CancelReply),
    CHECK("CancelMailingReturn", CancelMailingReturn),
    NUM("ListSend", LISTSEND, ZeroIs(v, 100, 10000)),
    NUM("ParSend", PARSEND, ZeroIs(v, 4, 100)),
    NUM("SocketTimeOutList", SOCKETTIMEOUTLIST, Clamp(v, 1, 600)),
    NUM0("SendTryCountList", SENDTRYCOUNTLIST, 1, v < 1 || v > 10 ? 10 : v),
    NUMU("ResendTimeOutList", SENDTIMEOUTLIST, 3600, Clamp(v, 1, 168)),
    NUM("SendDelayList", SENDDELAYLIST, ZeroOutside(v, 60)),
    NUM("SameDelayList", SAMEDELAYLIST, ZeroOutside(v, 60)),
    NUM("ResendDelayList", RESENDDELAYLIST, ZeroOutside(v, 86400)),
    CHECK("UseSingleMXList", USESINGLEMXLIST),
    NUM("MultiMXDelayList", MULTIMXDELAYLIST, ZeroIs(v, 30, 120)),
    CODE("BlockBlack", BlockBlack, 2),
    CHECK("PreRBL", PRERBL),
    CHECK("SkipRBLLog", SKIPRBLLOG),
    CODE("BlackLevel", BlackLevel, 2),
    CODE("BlockOutlaw", BlockOutlaw, 2),
    CHECK("PreSPF", PRESPF),
    CHECK("SkipSPFLog", SKIPSPFLOG),
    CHECK("OutlawRange", OutlawRange),
    CODE("OutlawLevel", OutlawLevel, 2),
    NUM0("OutlawTryCount", OutlawTryCount, 1, v < 1 || v > 3 ? 3 : v),
    CODE("BlockSpam", BlockSpam, 2),
    CODE("JunkLevel", JunkLevel, 2),
    CODE("BlockVirus", BlockVirus, 2),
    CHECK("BlockJunkForce", BlockJunkForce),
    CHECK("UseBombWall", UseBombWall),
    NUM("SMTPTTL", SMTPTTL, ZeroIs(v, 5, 60)),
    CODE("ReceiveCondition", RECEIVECONDITION, 1),
    NUM("MaxReceiverSMTP", MAXRECEIVERSMTP,
        v == 0 ? 100 : (v < 0 || v > KXSMTPQTYLIMIT) ? KXSMTPQTYLIMIT : v),
    CODE("UseForward", UseForward, 2),
    NUM("MonthNotiSMSLimitQty", MonthNotiSMSLimitQty, ZeroOutside(v, 10000)),
    NUM("NotiSMSLimitQty", NotiSMSLimitQty, ZeroOutside(v, 100)),
    CHECK("SkipLog", SKIPLOG),
    NUM("SendSleep", SENDSLEEP, v == 0 ? 0 : (v < 0 || v > 1000) ? 1000 : v),
    NUM("DownSleep", DOWNSLEEP, v == 0 ? 0 : (v < 0 || v > 1000) ? 1000 : v),
    CHECK("UseCard", UseCard),
    CHECK("AllowRemote", AllowRemote),
    TEXT("RemoteKey", RemoteKey, 0),
    {"AddText", SET_ADDTEXT, F(AddText), 0, 0, 1, nullptr},
};
// Stops the build when a row is added or dropped without adjusting the number, so a setting cannot
// vanish unnoticed.
static_assert(sizeof kRows / sizeof kRows[0] == 87, "87 settings");

// The paths are relative, so the program must run in the directory that holds data. A name must
// not also occur in kRows, because the form looks here first.
const SettingFile kFiles[] = {
    {"SendDomainLimit", "./data/domainlimit.cfg"},
    {"SenderLimit", "./data/senderlimit.cfg"},
    {"MultiDomain", "./data/domain.cfg"},
    {"AllowDomain", "./data/domainallow.cfg"},
    {"SelectiveReceive", "./data/receive.cfg"},
    {"SelectiveRelay", "./data/relay.cfg"},
    {"SelectiveDeny", "./data/deny.cfg"},
    {"SelectiveMTADeny", "./data/mtadeny.cfg"},
    {"SelectiveRemote", "./data/remote.cfg"},
    {"HeaderText", "./data/bodyheader.txt"},
    {"TrailerText", "./data/bodytrailer.txt"},
};

}  // namespace

// Writes the length through count, which must not be null. The rows are shared constants that the
// caller neither frees nor changes.
const SettingRow *SettingRows(size_t *count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// Follows the same contract as SettingRows, for the list files.
const SettingFile *SettingFiles(size_t *count) {
  *count = sizeof kFiles / sizeof kFiles[0];
  return kFiles;
}
