// One account's data: the byte-exact records of the section files ./data/userd/<id>/NNN.sec, the
// account file ./data/user/<id> and the common address books, and the in-memory USERDATA.
//
// Every record has one RecordToBytes (field by field, little-endian, text zero-filled after its
// terminator; reserved fields carried unchanged) and one RecordFromBytes, which reads the leading
// `len` bytes and leaves the rest of the record zero, so that an older, shorter record reads into
// the leading part of the current one. Neither can fail; callers decide which lengths they accept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "defs.h"

// Format versions of the version marker (000.sec and the head of 100.sec) and of the account file.
constexpr int32_t USERDATA_VERSION = 105;
constexpr int32_t USERDATA_ACCOUNT_FILE_VERSION = 104;
// Up to this version the password field is stored plain, later through the scramble.
constexpr int32_t USERDATA_PLAIN_PASSWORD_VERSION = 103;

struct USERDATAHEAD {
  int32_t version;
  int32_t etc;
};

struct SECTIONHEAD {
  int32_t AtomNum;
  int32_t MaxAtomNum;
};

// The account record: profile, options and counters (100.sec).
struct SECTION100 {
  char Password[16];
  char Name[16];
  char Address[64];
  char Tel1[16];
  char Tel2[16];
  char Jumin[16];
  char etc7[64];
  int32_t RegisterTime;
  int32_t ResentTime;
  int32_t TotalDiskSize;
  int32_t UseDiskSize;
  char IP[64];
  int32_t Directory;
  int32_t PrvGroup;
  int8_t State;
  int8_t IsNewMail;
  int8_t UseTrash;
  int8_t AutoDeleteTrash;
  int32_t Page;
  int32_t ART;
  int8_t SaveOption;
  int8_t HTMLOption;
  int8_t MultiIP;
  int8_t StoreSelfRelay;
  char AddText[512];
  char Domain[64];
  int32_t MailPerPage;
  int32_t rootgid;
  int32_t mygid;
  int32_t BoardGroup;
  int32_t OpenGroup;
  int32_t OpenComAddr;
  int32_t OpenPrvAddr;
  int8_t SharePOP3;
  int8_t MultiCookie;
  int8_t BlockJunk;
  int8_t ViewImage;
  int8_t UseRelay;
  int8_t MidAdmin;
  int8_t BlockOutlaw;
  int8_t BlockMode;
  int32_t MaxUser;
  int32_t MaxCapa;
  int32_t CurUser;
  int32_t CurCapa;
  int32_t SpamFoldRefTime;
  int8_t MultiAuth;
  int8_t CloseMailFolder;
  int8_t ListMailing;
  int8_t AutoDeleteSpam;
  int32_t NoticeTime;
  int32_t ComGroup;
  int32_t PrvAddressPage;
  int32_t PrvAddressPerPage;
  int32_t ComAddressPage;
  int32_t ComAddressPerPage;
  int32_t LastSendDate;
  int32_t SingleSendQty;
  int32_t SingleSendSize;
  int32_t MaxDaySendQty;
  int32_t MaxDaySendCapa;
  int32_t DaySendQty;
  int32_t DaySendCapa;
  int32_t MonthSendQty;
  int32_t CommonNoticeTime;
  char NickName[40];
  int32_t FilterPage;
  int32_t FilterPerPage;
  int32_t PassPage;
  int32_t PassPerPage;
  int32_t RejectPage;
  int32_t RejectPerPage;
  int8_t KeepPOP3;
  int8_t AutoDeletePOP3;
  int8_t DenyWebmail;
  int8_t DenyPOP3;
  int32_t WarningTime;
  int8_t SendOnly;
  int8_t KEEPEML;
  int8_t KEEPEMLPOP3;
  int8_t POP3TopMode;
  int8_t NotiSMS;
  int8_t NotiSMSCount;
  int8_t FilterOnlySMS;
  int8_t MobileSharePOP3;
  char Auth[12];
  char MobileAuth[12];
  int32_t LastSendDateSMS;
  int32_t MonthSendQtySMS;
  int32_t SendCheckPage;
  int8_t SendCheckCategory;
  int8_t SendCheckFailCategory;
  int8_t StackEML;
  int8_t UseSign;
  int32_t MailingRefusingPage;
  char etc4[12];
  char etc5[64];
  char etc6[64];
  char AddonField0[64];
  char AddonField1[64];
  char AddonField2[64];
  char AddonField3[64];
  char AddonField4[64];
};

// A mail folder (200.sec); its position counted from 1 is the folder number.
struct SECTION200 {
  char DirectoryName[32];
  int8_t Hidden;
  int8_t BlockTransfer;
  int8_t etc2;
  int8_t etc3;
  char etc4[28];
};

// A filter (300.sec).
struct SECTION300 {
  int8_t clause;
  int8_t etc1;
  int8_t etc2;
  int8_t SMS;
  int32_t MoveDirectory;
  char str[64];
};

// The auto-reply (400.sec, at most one record).
struct SECTION400 {
  int32_t use;
  int32_t etc;
  char body[1024];
};

// An external POP3 account (500.sec); the password is stored plain.
struct SECTION500 {
  char Email[64];
  char Server[64];
  char ID[16];
  char Password[16];
  int32_t SaveDirectory;
  int8_t Reserve;
  int8_t etc1;
  int8_t etc2;
  int8_t etc3;
  int32_t Port;
  char etc4[64];
};

// An address group (600.sec and the common .600).
struct SECTION600 {
  char GroupName[64];
  int32_t Seq;
  char etc4[60];
};

// An address entry (700.sec and the common .700).
struct SECTION700 {
  int32_t Group;
  int8_t etc1;
  int8_t etc2;
  int8_t etc3;
  int8_t etc4;
  char Name[16];
  char Email[64];
  char Address[64];
  char Tel1[16];
  char Tel2[16];
  char HomePage[64];
  char Company[64];
  char Part[64];
  char Position[32];
  char Fax[16];
  char Home[64];
  char Tel3[16];
  char Birthday[16];
  char Specialday[16];
  char Memo[448];
  char NickName[64];
};

// One mail of the mailbox index (800.sec and the mail list files).
struct SECTION800 {
  int8_t Directory;
  int8_t doubtflag;
  int8_t etc6;
  int8_t etc7;
  int8_t AddFile;
  int8_t ReadMail;
  int8_t exttype;
  uint8_t grade;
  int32_t fnsector;
  int32_t CheckTime;
  int32_t RecvTime;
  int32_t FileSize;
  char Sender[116];
  int32_t MobileCheckTime;
  int32_t MessageIDTime;
  int32_t MessageIDRandom;
  char Subject[56];
  int32_t sendsector;
  int8_t searchflag;
  int8_t etc2;
  int8_t etc3;
  int8_t etc4;
};

// A sender allow/reject entry (900.sec).
struct SECTION900 {
  char Email[64];
};

// On-disk sizes (the in-memory structs have exactly this layout, checked below).
constexpr size_t USERDATAHEAD_SIZE = 8;
constexpr size_t SECTIONHEAD_SIZE = 8;
constexpr size_t SECTION100_SIZE = 1592;
constexpr size_t SECTION100_OLD1_SIZE = 1464;  // 100.sec of 1,472 bytes
constexpr size_t SECTION100_OLD2_SIZE = 1208;  // 100.sec of 1,216 bytes
constexpr size_t SECTION200_SIZE = 64;
constexpr size_t SECTION300_SIZE = 72;
constexpr size_t SECTION400_SIZE = 1032;
constexpr size_t SECTION500_SIZE = 236;
constexpr size_t SECTION500_OLD_SIZE = 168;
constexpr size_t SECTION600_SIZE = 128;
constexpr size_t SECTION600_OLD_SIZE = 64;
constexpr size_t SECTION700_SIZE = 1048;
constexpr size_t SECTION700_OLD_SIZE = 248;
constexpr size_t SECTION800_SIZE = 216;
constexpr size_t SECTION900_SIZE = 64;

static_assert(sizeof(USERDATAHEAD) == USERDATAHEAD_SIZE, "USERDATAHEAD is 8 bytes");
static_assert(sizeof(SECTIONHEAD) == SECTIONHEAD_SIZE, "SECTIONHEAD is 8 bytes");
static_assert(sizeof(SECTION100) == SECTION100_SIZE, "SECTION100 is 1,592 bytes");
static_assert(SECTION100_FILE_SIZE == USERDATAHEAD_SIZE + SECTION100_SIZE, "100.sec is 1,600 bytes");
static_assert(sizeof(SECTION200) == SECTION200_SIZE, "SECTION200 is 64 bytes");
static_assert(sizeof(SECTION300) == SECTION300_SIZE, "SECTION300 is 72 bytes");
static_assert(sizeof(SECTION400) == SECTION400_SIZE, "SECTION400 is 1,032 bytes");
static_assert(sizeof(SECTION500) == SECTION500_SIZE, "SECTION500 is 236 bytes");
static_assert(sizeof(SECTION600) == SECTION600_SIZE, "SECTION600 is 128 bytes");
static_assert(sizeof(SECTION700) == SECTION700_SIZE, "SECTION700 is 1,048 bytes");
static_assert(sizeof(SECTION800) == SECTION800_SIZE, "SECTION800 is 216 bytes");
static_assert(sizeof(SECTION900) == SECTION900_SIZE, "SECTION900 is 64 bytes");

static_assert(offsetof(SECTION100, Name) == 16 && offsetof(SECTION100, etc7) == 144, "SECTION100 layout");
static_assert(offsetof(SECTION100, RegisterTime) == 208 && offsetof(SECTION100, TotalDiskSize) == 216,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, UseDiskSize) == 220 && offsetof(SECTION100, IP) == 224, "SECTION100 layout");
static_assert(offsetof(SECTION100, State) == 296 && offsetof(SECTION100, Page) == 300, "SECTION100 layout");
static_assert(offsetof(SECTION100, StoreSelfRelay) == 311 && offsetof(SECTION100, AddText) == 312,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, Domain) == 824 && offsetof(SECTION100, MailPerPage) == 888, "SECTION100 layout");
static_assert(offsetof(SECTION100, BoardGroup) == 900 && offsetof(SECTION100, SharePOP3) == 916,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, UseRelay) == 920 && offsetof(SECTION100, MidAdmin) == 921, "SECTION100 layout");
static_assert(offsetof(SECTION100, MaxUser) == 924 && offsetof(SECTION100, CurCapa) == 936, "SECTION100 layout");
static_assert(offsetof(SECTION100, ListMailing) == 946 && offsetof(SECTION100, NoticeTime) == 948,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, PrvAddressPerPage) == 960 && offsetof(SECTION100, ComAddressPerPage) == 968,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, CommonNoticeTime) == 1004 && offsetof(SECTION100, NickName) == 1008,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, FilterPerPage) == 1052 && offsetof(SECTION100, PassPerPage) == 1060,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, RejectPerPage) == 1068 && offsetof(SECTION100, KeepPOP3) == 1072,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, WarningTime) == 1076 && offsetof(SECTION100, KEEPEML) == 1081,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, KEEPEMLPOP3) == 1082 && offsetof(SECTION100, Auth) == 1088, "SECTION100 layout");
static_assert(offsetof(SECTION100, MobileAuth) == 1100 && offsetof(SECTION100, LastSendDateSMS) == 1112,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, StackEML) == 1126 && offsetof(SECTION100, MailingRefusingPage) == 1128,
              "SECTION100 layout");
static_assert(offsetof(SECTION100, etc4) == 1132 && offsetof(SECTION100, etc5) == 1144, "SECTION100 layout");
static_assert(offsetof(SECTION100, etc6) == SECTION100_OLD2_SIZE, "older record ends before etc6");
static_assert(offsetof(SECTION100, AddonField3) == SECTION100_OLD1_SIZE, "older record ends before AddonField3");
static_assert(offsetof(SECTION100, AddonField4) == 1528, "SECTION100 layout");
static_assert(offsetof(SECTION200, Hidden) == 32 && offsetof(SECTION200, etc4) == 36, "SECTION200 layout");
static_assert(offsetof(SECTION300, MoveDirectory) == 4 && offsetof(SECTION300, str) == 8, "SECTION300 layout");
static_assert(offsetof(SECTION400, body) == 8, "SECTION400 layout");
static_assert(offsetof(SECTION500, ID) == 128 && offsetof(SECTION500, Password) == 144, "SECTION500 layout");
static_assert(offsetof(SECTION500, SaveDirectory) == 160 && offsetof(SECTION500, Reserve) == 164,
              "SECTION500 layout");
static_assert(offsetof(SECTION500, Port) == SECTION500_OLD_SIZE && offsetof(SECTION500, etc4) == 172,
              "SECTION500 layout");
static_assert(offsetof(SECTION600, Seq) == SECTION600_OLD_SIZE && offsetof(SECTION600, etc4) == 68,
              "SECTION600 layout");
static_assert(offsetof(SECTION700, Name) == 8 && offsetof(SECTION700, Email) == 24, "SECTION700 layout");
static_assert(offsetof(SECTION700, HomePage) == 184 && offsetof(SECTION700, Company) == SECTION700_OLD_SIZE,
              "SECTION700 layout");
static_assert(offsetof(SECTION700, Memo) == 536 && offsetof(SECTION700, NickName) == 984, "SECTION700 layout");
static_assert(offsetof(SECTION800, grade) == 7 && offsetof(SECTION800, fnsector) == 8, "SECTION800 layout");
static_assert(offsetof(SECTION800, RecvTime) == 16 && offsetof(SECTION800, Sender) == 24, "SECTION800 layout");
static_assert(offsetof(SECTION800, MobileCheckTime) == 140 && offsetof(SECTION800, Subject) == 152,
              "SECTION800 layout");
static_assert(offsetof(SECTION800, sendsector) == 208 && offsetof(SECTION800, searchflag) == 212,
              "SECTION800 layout");

// The fields of SECTION100 in file order, for code that walks them (serialisation, setting a field
// by name): define X_TXT (text), X_TXTK (text the loader does not terminate), X_RAW (reserved
// bytes), X_I32 and X_I8 before expanding it.
#define SECTION100_FIELDS                                                                                      \
  X_TXT(Password) X_TXT(Name) X_TXT(Address) X_TXT(Tel1) X_TXT(Tel2) X_TXT(Jumin) X_RAW(etc7)                  \
  X_I32(RegisterTime) X_I32(ResentTime) X_I32(TotalDiskSize) X_I32(UseDiskSize) X_TXT(IP) X_I32(Directory)     \
  X_I32(PrvGroup) X_I8(State) X_I8(IsNewMail) X_I8(UseTrash) X_I8(AutoDeleteTrash) X_I32(Page) X_I32(ART)      \
  X_I8(SaveOption) X_I8(HTMLOption) X_I8(MultiIP) X_I8(StoreSelfRelay) X_TXT(AddText) X_TXT(Domain)            \
  X_I32(MailPerPage) X_I32(rootgid) X_I32(mygid) X_I32(BoardGroup) X_I32(OpenGroup) X_I32(OpenComAddr)         \
  X_I32(OpenPrvAddr) X_I8(SharePOP3) X_I8(MultiCookie) X_I8(BlockJunk) X_I8(ViewImage) X_I8(UseRelay)          \
  X_I8(MidAdmin) X_I8(BlockOutlaw) X_I8(BlockMode) X_I32(MaxUser) X_I32(MaxCapa) X_I32(CurUser)                \
  X_I32(CurCapa) X_I32(SpamFoldRefTime) X_I8(MultiAuth) X_I8(CloseMailFolder) X_I8(ListMailing)                \
  X_I8(AutoDeleteSpam) X_I32(NoticeTime) X_I32(ComGroup) X_I32(PrvAddressPage) X_I32(PrvAddressPerPage)        \
  X_I32(ComAddressPage) X_I32(ComAddressPerPage) X_I32(LastSendDate) X_I32(SingleSendQty)                      \
  X_I32(SingleSendSize) X_I32(MaxDaySendQty) X_I32(MaxDaySendCapa) X_I32(DaySendQty) X_I32(DaySendCapa)        \
  X_I32(MonthSendQty) X_I32(CommonNoticeTime) X_TXT(NickName) X_I32(FilterPage) X_I32(FilterPerPage)           \
  X_I32(PassPage) X_I32(PassPerPage) X_I32(RejectPage) X_I32(RejectPerPage) X_I8(KeepPOP3)                     \
  X_I8(AutoDeletePOP3) X_I8(DenyWebmail) X_I8(DenyPOP3) X_I32(WarningTime) X_I8(SendOnly) X_I8(KEEPEML)        \
  X_I8(KEEPEMLPOP3) X_I8(POP3TopMode) X_I8(NotiSMS) X_I8(NotiSMSCount) X_I8(FilterOnlySMS)                     \
  X_I8(MobileSharePOP3) X_TXTK(Auth) X_TXTK(MobileAuth) X_I32(LastSendDateSMS) X_I32(MonthSendQtySMS)            \
  X_I32(SendCheckPage) X_I8(SendCheckCategory) X_I8(SendCheckFailCategory) X_I8(StackEML) X_I8(UseSign)        \
  X_I32(MailingRefusingPage) X_RAW(etc4) X_RAW(etc5) X_RAW(etc6) X_TXT(AddonField0) X_TXT(AddonField1)         \
  X_TXT(AddonField2) X_TXT(AddonField3) X_TXT(AddonField4)

// Sets the field of that name (as in the record; case is not ignored) from text: numbers as
// decimal, text cut to the field. 1, or 0 for an unknown or reserved name.
int SetSection100Field(SECTION100 *r, const char *name, const char *value);

// Most records a section may hold; a stored MaxAtomNum outside 1..limit is replaced by the limit.
// Section 400 always holds at most one; section 800's limit is the start-up key MAXACCMAIL.
constexpr int32_t SECTION200_LIMIT = 100;
constexpr int32_t SECTION300_LIMIT = 1000;
constexpr int32_t SECTION400_LIMIT = 1;
constexpr int32_t SECTION500_LIMIT = 1000;
constexpr int32_t SECTION600_LIMIT = 1000;
constexpr int32_t SECTION700_LIMIT = 10000;
constexpr int32_t SECTION900_LIMIT = 1000;
// Quota ceiling and page-size bounds applied when an account is loaded.
constexpr int32_t USERDATA_MAX_DISK = 2048000000;
constexpr int32_t USERDATA_DEFAULT_PER_PAGE = 10;
constexpr int32_t USERDATA_MAX_PER_PAGE = 100;
// A new account's folders and the fixed folder numbers (position in 200.sec, from 1).
constexpr int32_t USERDATA_DEFAULT_FOLDERS = 5;
constexpr int32_t FOLDER_RECEIVE = 1;
constexpr int32_t FOLDER_SEND = 2;
constexpr int32_t FOLDER_DELETE = 3;
constexpr int32_t FOLDER_TEMP = 4;
constexpr int32_t FOLDER_SPAM = 5;
extern const char *const kDefaultFolderNames[USERDATA_DEFAULT_FOLDERS];

// One user's data in memory. Every array holds room for one record more than its AtomNum.
struct MailIndexMapping;

struct USERDATA {
  USERDATAHEAD userdatahead;
  USERDATAHEAD section100head;  // the head as read from 100.sec; the account file carries it
  SECTION100 *section100;
  SECTIONHEAD section200head;
  SECTION200 *section200;
  SECTIONHEAD section300head;
  SECTION300 *section300;
  SECTIONHEAD section400head;
  SECTION400 *section400;
  SECTIONHEAD section500head;
  SECTION500 *section500;
  SECTIONHEAD section600head;
  SECTION600 *section600;
  SECTIONHEAD section700head;
  SECTION700 *section700;
  SECTIONHEAD section900head;
  SECTION900 *section900;
  SECTIONHEAD section800head;
  SECTION800 *section800;
  SECTIONHEAD section600chead;  // the board group's common address book
  SECTION600 *section600c;
  SECTIONHEAD section700chead;
  SECTION700 *section700c;
  // Set when a view mapped the mailbox index instead of reading it: section800 then points into
  // a private mapping of 800.sec (store/user_store.h, MapsMailIndex).
  MailIndexMapping *section800map;
};

void RecordToBytes(const USERDATAHEAD &r, uint8_t *out);
void RecordToBytes(const SECTIONHEAD &r, uint8_t *out);
void RecordToBytes(const SECTION100 &r, uint8_t *out);
void RecordToBytes(const SECTION200 &r, uint8_t *out);
void RecordToBytes(const SECTION300 &r, uint8_t *out);
void RecordToBytes(const SECTION400 &r, uint8_t *out);
void RecordToBytes(const SECTION500 &r, uint8_t *out);
void RecordToBytes(const SECTION600 &r, uint8_t *out);
void RecordToBytes(const SECTION700 &r, uint8_t *out);
void RecordToBytes(const SECTION800 &r, uint8_t *out);
void RecordToBytes(const SECTION900 &r, uint8_t *out);

void RecordFromBytes(USERDATAHEAD *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTIONHEAD *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION100 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION200 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION300 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION400 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION500 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION600 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION700 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION800 *r, const uint8_t *in, size_t len);
void RecordFromBytes(SECTION900 *r, const uint8_t *in, size_t len);

// Writes NUL into the last byte of every text field the loader terminates.
void TerminateTextFields(SECTION100 *r);
void TerminateTextFields(SECTION200 *r);
void TerminateTextFields(SECTION300 *r);
void TerminateTextFields(SECTION400 *r);
void TerminateTextFields(SECTION500 *r);
void TerminateTextFields(SECTION600 *r);
void TerminateTextFields(SECTION700 *r);
void TerminateTextFields(SECTION800 *r);
void TerminateTextFields(SECTION900 *r);
