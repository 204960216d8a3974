// The table of the server settings (see root_settings.h): every posted parameter of the settings
// form with its field, kind and range rule, and the list files that the form edits.
#include <cstddef>

#include "config.h"
#include "root_settings.h"
#include "rootsession.h"

namespace {

// Out-of-range numbers are replaced, never refused.
int64_t Upto(int64_t v, int64_t hi) { return v <= 0 || v > hi ? hi : v; }
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int64_t ZeroOutside(int64_t v, int64_t hi) { return v < 0 || v > hi ? 0 : v; }
// 0 takes dflt, below 0 or above hi takes hi.
int64_t ZeroIs(int64_t v, int64_t dflt, int64_t hi) { return v == 0 ? dflt : (v < 0 || v > hi) ? hi : v; }
int64_t Same(int64_t v) { return v; }

#define F(n) offsetof(ROOTSESSION, n), sizeof(ROOTSESSION::n)
#define TEXT(p, l, n, min) {p, l, SET_TEXT, F(n), min, 0, 1, nullptr}
#define NUM(p, l, n, rule) {p, l, SET_NUMBER1, F(n), 0, 0, 1, [](int64_t v) -> int64_t { return rule; }}
#define NUMU(p, l, n, unit, rule) {p, l, SET_NUMBER1, F(n), 0, 0, unit, [](int64_t v) -> int64_t { return rule; }}
#define NUM0(p, l, n, unit, rule) {p, l, SET_NUMBER0, F(n), 0, 0, unit, [](int64_t v) -> int64_t { return rule; }}
#define CODE(p, l, n, hi) {p, l, SET_CODE, F(n), 0, hi, 1, &Same}
#define CHECK(p, l, n) {p, l, SET_CHECK, F(n), 0, 0, 1, nullptr}

const SettingRow kRows[] = {
    TEXT("Domain", "Base domain", DOMAINNAME, 1),
    TEXT("Name", "Admin name", NAME, 1),
    TEXT("EmailID", "Admin email", EMAILID, 1),
    NUM("MaxMail", "Max mails", MAXMAIL, Upto(v, MAXACCMAIL)),
    NUM("MaxDirectory", "Max mailboxes", MAXDIRECTORY, Upto(v, 100)),
    NUM("MaxAddress", "Max addressbooks", MAXADDRESS, Upto(v, 10000)),
    NUM("MaxGroup", "Max groups", MAXGROUP, Upto(v, 1000)),
    NUM("MaxPop", "Max ext POP3s", MAXPOP, Upto(v, 1000)),
    NUM("MaxFilter", "Max filters", MAXFILTER, Upto(v, 1000)),
    NUM("MaxReject", "Max denied senders", MAXREJECT, Upto(v, 1000)),
    NUMU("TotalDiskSize", "Max capacity", TotalDiskSize, 1024, v < 0 || v > 2000000 ? 2000000 : v),
    CODE("State", "State", State, 3),
    CODE("BlockJunkOutlaw", "RBL/SPF check", BlockJunkOutlaw, 2),
    CODE("BlockJunk", "Spam/Virus", BlockJunk, 2),
    CODE("DenyWebmail", "Webmail approach", DenyWebmail, 2),
    CODE("UseIP", "Using IP session", UseIP, 2),
    CODE("UseAuth", "Using auth session", UseAuth, 2),
    CODE("UseCookie", "Using cookie session", UseCookie, 2),
    NUM("CookieTTL", "Effective period", CookieTTL, v < 0 || v > 120 ? 120 : v),
    NUM("MaxReceiver", "Max receives", MAXRECEIVER, v == 0 ? 1000 : (v < 0 || v > KXRCVQTYLIMIT) ? KXRCVQTYLIMIT : v),
    NUM("MaxAttachSize", "Attachment limit", MaxAttachSize, ZeroOutside(v, 100)),
    CODE("UseTrash", "Using trashbox", UseTrash, 2),
    CODE("KeepEML", "EML file preservation", KEEPEML, 2),
    CHECK("FreeWFCapa", "Unlimited webfolder", FREEWFCAPA),
    CHECK("DenyNewAcc", "Deny new account", DENYNEWACC),
    TEXT("CheckDomain", "Mailserver IP", CHECKDOMAIN, 0),
    CODE("DenyPOP3", "POP3 approach", DenyPOP3, 2),
    CODE("SharePOP3", "Repeated transmission", SharePOP3, 2),
    CODE("MobileSharePOP3", "Mobile repeated transmission", MobileSharePOP3, 2),
    CODE("KeepPOP3", "Transfered mail preservation", KeepPOP3, 2),
    NUM("POP3Mails", "Transmission mails", POP3Mails, Clamp(v, 1, 10000)),
    NUM("MobilePOP3Mails", "Mobile transmission mails", MobilePOP3Mails, Clamp(v, 1, 10000)),
    NUM0("MobilePOP3LimitSize", "Mobile attachment limit", MobilePOP3LimitSize, 1048576, ZeroOutside(v, 1000)),
    CODE("UseRelay", "Relay sender cirtification", UseRelay, 2),
    CODE("RelayJunkLevel", "Relay sender check level", RelayJunkLevel, 3),
    CODE("StoreSelfRelay", "Relay mail storation", StoreSelfRelay, 2),
    CODE("KeepEMLPOP3", "POP3 EML file preservation", KEEPEMLPOP3, 2),
    NUM("SocketTimeOut", "Response waiting time", SOCKETTIMEOUT, Clamp(v, 1, 600)),
    NUM0("SendTryCount", "Tries", SENDTRYCOUNT, 1, v < 1 || v > 10 ? 10 : v),
    NUMU("ResendTimeOut", "Retry", SENDTIMEOUT, 3600, Clamp(v, 1, 168)),
    NUM("SendDelay", "Delay time between sending", SENDDELAY, ZeroIs(v, 10, 60)),
    CHECK("UseSingleMX", "Using single MX", USESINGLEMX),
    NUM("MultiMXDelay", "Delay time between MX", MULTIMXDELAY, ZeroIs(v, 30, 120)),
    NUM("MaxSend", "Simultaneous processes", MAXSEND, ZeroIs(v, 32, 100)),
    NUM0("LimitSize", "Processing limit", LimitSize, 1048576, ZeroOutside(v, 100)),
    CHECK("SendLimit", "Sending limit application", SENDLIMIT),
    CHECK("AutomailNoChar", "Auto mail characterset omission", AUTOMAILNOCHAR),
    CHECK("CancelReply", "Auto mail cancellation", CancelReply),
    CHECK("CancelMailingReturn", "Return mail cancellation", CancelMailingReturn),
    NUM("ListSend", "Mass mailing from recipients", LISTSEND, ZeroIs(v, 100, 10000)),
    NUM("ParSend", "Parallel channels", PARSEND, ZeroIs(v, 4, 100)),
    NUM("SocketTimeOutList", "Response waiting time (mass mailing)", SOCKETTIMEOUTLIST, Clamp(v, 1, 600)),
    NUM0("SendTryCountList", "Tries (mass mailing)", SENDTRYCOUNTLIST, 1, v < 1 || v > 10 ? 10 : v),
    NUMU("ResendTimeOutList", "Retry (mass mailing)", SENDTIMEOUTLIST, 3600, Clamp(v, 1, 168)),
    NUM("SendDelayList", "Delay time between sending (mass mailing)", SENDDELAYLIST, ZeroOutside(v, 60)),
    NUM("SameDelayList", "Delay time for same receiver group", SAMEDELAYLIST, ZeroOutside(v, 60)),
    NUM("ResendDelayList", "Interval between tries (mass mailing)", RESENDDELAYLIST, ZeroOutside(v, 86400)),
    CHECK("UseSingleMXList", "Using single MX (mass mailing)", USESINGLEMXLIST),
    NUM("MultiMXDelayList", "Delay time between MX (mass mailing)", MULTIMXDELAYLIST, ZeroIs(v, 30, 120)),
    CODE("BlockBlack", "Block-list check", BlockBlack, 2),
    CHECK("PreRBL", "Early block-list check", PRERBL),
    CHECK("SkipRBLLog", "No log of block-list hits", SKIPRBLLOG),
    CODE("BlackLevel", "Sender IP check level", BlackLevel, 2),
    CODE("BlockOutlaw", "SPF check", BlockOutlaw, 2),
    CHECK("PreSPF", "Early SPF check", PRESPF),
    CHECK("SkipSPFLog", "No log of SPF results", SKIPSPFLOG),
    CHECK("OutlawRange", "SPF check on TXT only", OutlawRange),
    CODE("OutlawLevel", "Level on a DNS error", OutlawLevel, 2),
    NUM0("OutlawTryCount", "DNS query tries", OutlawTryCount, 1, v < 1 || v > 3 ? 3 : v),
    CODE("BlockSpam", "Spam check", BlockSpam, 2),
    CODE("JunkLevel", "Header check level", JunkLevel, 2),
    CODE("BlockVirus", "Virus check", BlockVirus, 2),
    CHECK("BlockJunkForce", "Forced pattern check", BlockJunkForce),
    CHECK("UseBombWall", "Deny mailbomb", UseBombWall),
    NUM("SMTPTTL", "Mail bomb period", SMTPTTL, ZeroIs(v, 5, 60)),
    CODE("ReceiveCondition", "Recipient limit condition", RECEIVECONDITION, 1),
    NUM("MaxReceiverSMTP", "Recipients per mail", MAXRECEIVERSMTP,
        v == 0 ? 100 : (v < 0 || v > KXSMTPQTYLIMIT) ? KXSMTPQTYLIMIT : v),
    CODE("UseForward", "Using forwarding mail", UseForward, 2),
    NUM("MonthNotiSMSLimitQty", "SMS notices per month", MonthNotiSMSLimitQty, ZeroOutside(v, 10000)),
    NUM("NotiSMSLimitQty", "SMS notices after logout", NotiSMSLimitQty, ZeroOutside(v, 100)),
    CHECK("SkipLog", "Log omission", SKIPLOG),
    NUM("SendSleep", "Sending delay time", SENDSLEEP, v == 0 ? 0 : (v < 0 || v > 1000) ? 1000 : v),
    NUM("DownSleep", "Downloading delay time", DOWNSLEEP, v == 0 ? 0 : (v < 0 || v > 1000) ? 1000 : v),
    CHECK("UseCard", nullptr, UseCard),
    CHECK("AllowRemote", "Remote control permission", AllowRemote),
    TEXT("RemoteKey", "Cirtification key", RemoteKey, 0),
    {"AddText", "Signature text", SET_ADDTEXT, F(AddText), 0, 0, 1, nullptr},
};
static_assert(sizeof kRows / sizeof kRows[0] == 87, "87 settings");

const SettingFile kFiles[] = {
    {"SendDomainLimit", "./data/domainlimit.cfg", "Denied receiver"},
    {"SenderLimit", "./data/senderlimit.cfg", "Denied sender"},
    {"MultiDomain", "./data/domain.cfg", "Extra domain"},
    {"AllowDomain", "./data/domainallow.cfg", "Allowed sender"},
    {"SelectiveReceive", "./data/receive.cfg", "Allowed IP"},
    {"SelectiveRelay", "./data/relay.cfg", "Allowed relay IP"},
    {"SelectiveDeny", "./data/deny.cfg", "Denied IP"},
    {"SelectiveMTADeny", "./data/mtadeny.cfg", "Denied MTA"},
    {"SelectiveRemote", "./data/remote.cfg", "Remote control IP"},
    {"HeaderText", "./data/bodyheader.txt", "Head text of sent mails"},
    {"TrailerText", "./data/bodytrailer.txt", "Tail text of sent mails"},
};

}  // namespace

const SettingRow *SettingRows(size_t *count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

const SettingFile *SettingFiles(size_t *count) {
  *count = sizeof kFiles / sizeof kFiles[0];
  return kFiles;
}
