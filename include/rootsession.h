// ROOTSESSION: the server-wide settings and administrator record, stored as the 1,176 bytes of
// ./data/root.data and held in the global `rootsession` of every process.
// RootSessionRead/RootSessionWrite serialise field by field (little-endian, text zero-filled after
// its terminator); RootSessionDefaults and RootSessionRepair are pure and give the values of a new
// installation and the load rules that force every setting into its range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "defs.h"

// X(kind, name, size) in file order; kinds: TEXT, I32, I8, RES (reserved bytes kept as read).
#define KELV_ROOTSESSION_FIELDS(X)                                                                  \
  X(TEXT, ID, 16) X(TEXT, Password, 16) X(TEXT, IP, 64) X(TEXT, DOMAINNAME, 64) X(TEXT, NAME, 16)  \
  X(TEXT, EMAILID, 16) X(TEXT, etc11, 64) X(TEXT, etc12, 48) X(TEXT, CurSkinName, 16)              \
  X(I32, LimitSize, 4) X(I8, BlockOutlaw, 1) X(I8, SharePOP3, 1) X(I8, DenyWebmail, 1)             \
  X(I8, KeepPOP3, 1) X(I8, UseCard, 1) X(I8, JunkLevel, 1) X(I8, StoreSelfRelay, 1)                \
  X(I8, UseBombWall, 1) X(RES, reserved332, 4) X(I32, MAXRECEIVERSMTP, 4)                          \
  X(I8, RECEIVECONDITION, 1) X(I8, OutlawLevel, 1) X(I8, OutlawTryCount, 1) X(I8, MaxAttachSize, 1) \
  X(I8, DenyPOP3, 1) X(I8, BlockSpam, 1) X(I8, BlockJunk, 1) X(I8, UseCookie, 1) X(I8, UseTrash, 1) \
  X(I8, UseRelay, 1) X(RES, reserved350, 1) X(I8, CancelMailingReturn, 1) X(I32, SOCKETTIMEOUT, 4)  \
  X(I8, UseAuth, 1) X(RES, reserved357, 2) X(I8, UseIP, 1) X(I32, POP3Mails, 4)                    \
  X(I32, SENDTIMEOUT, 4) X(I32, TotalDiskSize, 4) X(I8, State, 1) X(I8, UseForward, 1)             \
  X(I8, BlockVirus, 1) X(I8, CancelReply, 1) X(RES, reserved376, 4) X(I32, CurrentUser, 4)         \
  X(RES, reserved384, 12) X(TEXT, AddText, 512) X(I32, MAXDIRECTORY, 4) X(I32, MAXFILTER, 4)        \
  X(I32, MAXPOP, 4) X(I32, MAXGROUP, 4) X(I32, MAXADDRESS, 4) X(I32, MAXMAIL, 4)                   \
  X(I32, MAXREJECT, 4) X(RES, reserved936, 32) X(TEXT, CHECKDOMAIN, 64) X(I8, OutlawRange, 1)      \
  X(I8, RelayJunkLevel, 1) X(I8, BlackLevel, 1) X(I8, KEEPEMLPOP3, 1)                              \
  X(I32, MobilePOP3LimitSize, 4) X(I8, BlockJunkForce, 1) X(I8, NotiSMSLimitQty, 1)                \
  X(I8, MobileSharePOP3, 1) X(I8, SAMEDELAYLIST, 1) X(I32, MobilePOP3Mails, 4)                     \
  X(I32, MonthNotiSMSLimitQty, 4) X(I32, RESENDDELAYLIST, 4) X(TEXT, etc13, 40)                    \
  X(TEXT, RemoteKey, 16) X(I32, SOCKETTIMEOUTLIST, 4) X(I32, SENDTIMEOUTLIST, 4)                   \
  X(I32, SENDDELAYLIST, 4) X(I8, SENDTRYCOUNTLIST, 1) X(I8, USESINGLEMXLIST, 1)                    \
  X(I8, MULTIMXDELAYLIST, 1) X(I8, AllowRemote, 1) X(I32, SMTPTTL, 4) X(I8, BlockJunkOutlaw, 1)    \
  X(I8, BlockBlack, 1) X(I8, SKIPRBLLOG, 1) X(I8, PRERBL, 1) X(I32, MAXSEND, 4)                    \
  X(I32, LISTSEND, 4) X(I32, PARSEND, 4) X(I32, SENDDELAY, 4) X(I32, SENDSLEEP, 4)                 \
  X(I32, DOWNSLEEP, 4) X(I32, MAXRECEIVER, 4) X(I8, SKIPLOG, 1) X(I8, SKIPSPFLOG, 1)               \
  X(I8, PRESPF, 1) X(I8, FREEWFCAPA, 1) X(I8, KEEPEML, 1) X(I8, DENYNEWACC, 1)                     \
  X(I8, AUTOMAILNOCHAR, 1) X(I8, SENDLIMIT, 1) X(I8, CookieTTL, 1) X(I8, SENDTRYCOUNT, 1)          \
  X(I8, USESINGLEMX, 1) X(I8, MULTIMXDELAY, 1)

#define KELV_RS_MEMBER_TEXT(name, size) char name[size];
#define KELV_RS_MEMBER_RES(name, size) uint8_t name[size];
#define KELV_RS_MEMBER_I32(name, size) int32_t name;
#define KELV_RS_MEMBER_I8(name, size) int8_t name;
#define KELV_RS_MEMBER(kind, name, size) KELV_RS_MEMBER_##kind(name, size)

struct ROOTSESSION {
  KELV_ROOTSESSION_FIELDS(KELV_RS_MEMBER)
};

static_assert(sizeof(ROOTSESSION) == ROOTSESSION_SIZE, "ROOTSESSION is 1,176 bytes");
static_assert(offsetof(ROOTSESSION, DOMAINNAME) == 96, "DOMAINNAME offset");
static_assert(offsetof(ROOTSESSION, LimitSize) == 320, "LimitSize offset");
static_assert(offsetof(ROOTSESSION, MAXRECEIVERSMTP) == 336, "MAXRECEIVERSMTP offset");
static_assert(offsetof(ROOTSESSION, SOCKETTIMEOUT) == 352, "SOCKETTIMEOUT offset");
static_assert(offsetof(ROOTSESSION, UseIP) == 359, "UseIP offset");
static_assert(offsetof(ROOTSESSION, CurrentUser) == 380, "CurrentUser offset");
static_assert(offsetof(ROOTSESSION, AddText) == 396, "AddText offset");
static_assert(offsetof(ROOTSESSION, MAXDIRECTORY) == 908, "MAXDIRECTORY offset");
static_assert(offsetof(ROOTSESSION, CHECKDOMAIN) == 968, "CHECKDOMAIN offset");
static_assert(offsetof(ROOTSESSION, MobilePOP3LimitSize) == 1036, "MobilePOP3LimitSize offset");
static_assert(offsetof(ROOTSESSION, etc13) == 1056, "etc13 offset");
static_assert(offsetof(ROOTSESSION, RemoteKey) == 1096, "RemoteKey offset");
static_assert(offsetof(ROOTSESSION, SOCKETTIMEOUTLIST) == 1112, "SOCKETTIMEOUTLIST offset");
static_assert(offsetof(ROOTSESSION, SMTPTTL) == 1128, "SMTPTTL offset");
static_assert(offsetof(ROOTSESSION, MAXRECEIVER) == 1160, "MAXRECEIVER offset");
static_assert(offsetof(ROOTSESSION, SKIPLOG) == 1164, "SKIPLOG offset");
static_assert(offsetof(ROOTSESSION, MULTIMXDELAY) == 1175, "MULTIMXDELAY offset");

// The limits the load rules take from the start-up keys, and the administrator's defaults.
struct RootLimits {
  int32_t maxAccMail;     // MAXACCMAIL
  int32_t rcvQtyLimit;    // KXRCVQTYLIMIT
  int32_t smtpQtyLimit;   // KXSMTPQTYLIMIT
  const char *defaultId;  // the administrator's default login name
  const char *defaultPw;  // the administrator's default password
};

// The domain a new installation starts with: a placeholder, not a working domain.
constexpr const char *kPlaceholderDomain = "domain.invalid";

// Clears r and sets the values of a new installation.
void RootSessionDefaults(ROOTSESSION *r, const RootLimits &lim);
// Forces the fields by their load rules (ranges, terminators, cleared reserved texts, UseCard 0,
// empty ID or Password to the defaults). Idempotent.
void RootSessionRepair(ROOTSESSION *r, const RootLimits &lim);
// Serialises r into exactly ROOTSESSION_SIZE bytes.
void RootSessionWrite(const ROOTSESSION &r, uint8_t *out);
// Reads len bytes (at most ROOTSESSION_SIZE are used) into r; a shorter image reads as if padded
// with zero bytes. Text fields are taken as stored: RootSessionRepair terminates them.
void RootSessionRead(const uint8_t *data, size_t len, ROOTSESSION *r);

extern ROOTSESSION rootsession;
