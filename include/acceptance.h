// Per-recipient acceptance of a received mail: for each local recipient line of a transaction's
// local spool, whether that account takes the mail, into which folder and with which junk class;
// the prepared mailbox record goes into the account's mail list file and one line per accepted
// recipient into the spool index file TEMPDIR recv/<n>.idx, from which local delivery copies.
//
//   DecideAcceptance      the pure decision for one account's loaded data (allow tests, refuse
//                         list, junk classes, filters, state, quotas, folder overrides).
//   RefusalReply / RefusalLogLine / ClassifiedLogLine / AllowLogLine: the texts of a decision.
//   PairSpoolReceivers    the RCPT address that belongs to each recipient line of a spool head.
//   SpoolIndexLine        one line of the spool index file.
// The session object's members (cgi.h, "transfer" block) run it: RealNotifyMailRecv for a
// transaction, RealProcessSaveOneRecvMailHead / RealProcessRecvMailHead for one recipient line,
// MakeRealRecvFileIndex for the index line.
//
// Error contract: the pure functions cannot fail. The session members log every refusal to the
// receive and block logs and answer through their result (0 accepted, -1 refused without a bounce,
// 421 / 450 / 552 refused with a bounce, -2 spool head unreadable, ACCEPT_TRANSIENT a failure of
// the system that undid the transaction). Bounces are queued only once the transaction is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "userdata.h"

// Which refusal (or none) a decision came to.
enum Refusal : int32_t {
  REFUSE_NONE = 0,
  REFUSE_LOCKED,
  REFUSE_UNKNOWN,
  REFUSE_NOT_ALLOWED,
  REFUSE_USER_REFUSE,
  REFUSE_BLOCKLIST,
  REFUSE_OUTLAW,
  REFUSE_SPAM,
  REFUSE_VIRUS,
  REFUSE_FILTER,
  REFUSE_INACTIVE,
  REFUSE_SENDONLY,
  REFUSE_QTY,
  REFUSE_CAPA,
  REFUSE_WORK,
  REFUSE_INDEX,
  REFUSE_SELF_DROPPED,  // a self copy the settings do not want: dropped without a word
  REFUSE_STORAGE,       // the spool index file or the mail list file could not be written
};

// A failure of the system rather than a decision about the account (locked or unreadable account,
// no mail index, a write that failed): the transaction is answered 4xx and undone, nobody is
// bounced, and the client sends the mail again.
bool RefusalIsTransient(int32_t refusal);
// AcceptTransaction's result when a transient failure stopped it (msg holds the 4xx answer).
constexpr int32_t ACCEPT_TRANSIENT = -4;
// The answer to a write that found no room.
constexpr const char *STORAGE_FULL_REPLY = "452 Error. Insufficient system storage. Try again.\r\n";
// 1 when the file system holding path has room for `need` more bytes (and a little more).
int StorageHasRoom(const char *path, int64_t need);
// The free-space rule of the settings (FREESPACE) over the working directory, the data tree and
// the temporary folder: 1 when mail may be taken in; 0 after the free-space log line.
int StorageRuleAllows();

// Why a mail was allowed past the junk tests (for the allow log lines).
enum AllowReason : int32_t {
  ALLOW_NONE = 0,
  ALLOW_SELF = 1,
  ALLOW_PRIVATE_BOOK = 2,
  ALLOW_COMMON_BOOK = 3,
  ALLOW_SENDER_LIST = 4,
  ALLOW_LOCAL_LOOP = 5,
};

// Doubt bits of the session and the junk classes of a mailbox record.
constexpr int32_t DOUBT_BLOCKLIST = 1;
constexpr int32_t DOUBT_OUTLAW = 2;
constexpr int32_t DOUBT_SPAM = 4;
constexpr int32_t DOUBT_VIRUS = 8;
constexpr int32_t JUNK_BLOCKLIST = 1;
constexpr int32_t JUNK_OUTLAW = 2;
constexpr int32_t JUNK_SPAM = 3;
constexpr int32_t JUNK_VIRUS = 4;
constexpr int32_t JUNK_FILTERED = 11;
constexpr size_t RECORD_SENDER_MAX = 115;
constexpr size_t RECORD_SUBJECT_MAX = 55;

// What the session knows about the mail and the recipient line.
struct AcceptanceFacts {
  std::string account;      // the recipient line's account
  std::string from;         // the From header
  std::string envsender;    // the envelope sender (empty: null sender)
  std::string subject;
  int64_t filesize = 0;     // size of the spool body
  int32_t recvtime = 0;     // receive time from the spool head
  int32_t fnsector = 0;     // the spool index
  int32_t addfile = 0;
  int32_t vn = 0;
  int32_t doubtflag = 0;
  int32_t localloop = 0;
  int32_t folder = 0;       // 2 when the envelope sender is of the server's own domain
  int32_t messageid_time = 0;
  int32_t messageid_random = 0;
  int32_t selfcopy = 0;     // the account is the session's self-copy account
  // With only the head of the mailbox index loaded: whether a record numbered fnsector is in it.
  int32_t indexlisted = 0;
};

// The settings the decision reads.
struct AcceptanceSettings {
  std::string domain;       // DOMAINNAME
  std::string emailid;      // EMAILID
  std::string notiid;       // NOTIID
  int32_t storeselfrelay = 0;
  int32_t limitsize = 0;
};

struct AcceptanceDecision {
  int32_t refusal = REFUSE_NONE;
  int32_t allow = 0;         // bit (1 << reason) for every allow test that hit
  std::string ownaddress;   // the recipient's own address (the bounce's domain)
  std::string fromaddress;  // the address in the From header ("" when none)
  std::string fromdomain;
  int32_t classified = 0;   // junk class kept (1..4) with its governing value in keptvalue
  int32_t keptvalue = 0;
  SECTION800 record{};      // the prepared mailbox record (fnsector not yet set)
};

// The decision for one account whose data is loaded in ud (steps after the lock and the load).
AcceptanceDecision DecideAcceptance(const AcceptanceFacts &f, const USERDATA &ud, const AcceptanceSettings &s);
// Whether the board group's common address book can change the decision: only through the allow
// tests, which run for a From address and matter for a doubted mail, allow-only mode, a sender
// list or a filter that refuses.
bool CommonBookMatters(const USERDATA &ud, int32_t doubtflag, const std::string &fromaddress);
// The recipient's own address: account@domain for an empty Domain, Domain itself when it holds
// '@', else account@Domain.
std::string RecipientOwnAddress(const std::string &account, const char *domainfield, const std::string &domain);

// The reply text of a refusal ("" for none); ip fills the block-list and outlaw texts.
std::string RefusalReply(int32_t refusal, const char *ip);
// The result code of a refusal: its code with several local recipient lines (innum not 1), -1
// with one; locked and unknown accounts give 450 in both cases.
int32_t RefusalResult(int32_t refusal, int32_t innum);

// The fields of the log lines.
struct AcceptanceLogFields {
  std::string ip, envsender, receiver, account, from, fromaddress, fromdomain, subject, pattern;
  int32_t grade = 0;
  int64_t size = 0;
  int32_t fn = 0;
};
std::string RefusalLogLine(int32_t refusal, const AcceptanceLogFields &l);
// The "classified" line of a kept junk class (value 0: to the junk folder, 2: validated).
std::string ClassifiedLogLine(int32_t junkclass, int32_t keptvalue, const AcceptanceLogFields &l);
// The allow line of an allow reason ("" for a reason without one).
std::string AllowLogLine(int32_t allow, const AcceptanceLogFields &l);

// The RCPT address paired with the next recipient line: the running position *j (start at -1)
// moves on by one per line and then to the next non-empty address of category 0; without one the
// first address is taken.
std::string NextSpoolReceiver(int32_t *j, const std::vector<std::string> &recvmail,
                              const std::vector<int32_t> &recvcategory);
// "%010d %010d %s %s %s\r\n": mailbox mail index, receive time, account, receiver, sender.
std::string SpoolIndexLine(int32_t index, int32_t recvtime, const std::string &account, const std::string &receiver,
                           const std::string &sender);
// Removes a transaction's spool index file and the parse cache files of its spool.
void RemoveSpoolIndexAndCaches(int32_t fnsector);
// The spool file names TEMPDIR recv/%010d.<ext>.
std::string SpoolPath(int32_t sector, const char *ext);
// 1 when substr occurs in str without regard to ASCII case (an empty substr always occurs).
int findstr(const char *str, const char *substr);

// Where acceptance and delivery get mail indexes and user locks, and how they wait; tests replace
// them. The server's: realcreateidx, realremoveidx, LockUser, UnlockUser, RetryPause (pause
// takes the retry's number and waits a few milliseconds).
struct DeliveryOps {
  int32_t (*create_index)(int32_t code);
  int32_t (*remove_index)(int32_t n);
  int32_t (*lock_user)(const char *name, int32_t tries);
  int32_t (*unlock_user)(const char *name);
  void (*pause)(int32_t attempt);
};
DeliveryOps ServerDeliveryOps();
// What the session object uses when its own `deliveryops` is null; ServerDeliveryOps() unless a
// test replaced it.
extern DeliveryOps delivery_env;

// A bounce decided by acceptance, queued once the transaction is kept.
struct PendingBounce {
  std::string sender, receiver, domain, subject, msg;
  int32_t code = 0;
};
// A recipient line acceptance took: its account and mailbox mail index.
struct AcceptedLine {
  std::string account;
  int32_t index = -1;
};

// One transaction as the session hands it to acceptance.
struct AcceptanceTransaction {
  int32_t fnsector = -1;    // the local spool index
  int32_t innum = 0;        // recipient lines of the local spool head
  std::string sender;       // envelope sender
  std::string from;         // the From header
  std::string subject;
  std::string pattern;
  std::string ip;
  int32_t addfile = 0;
  int32_t vn = 0;
  int32_t doubtflag = 0;
  int32_t localloop = 0;
  int32_t messageid_time = 0;
  int32_t messageid_random = 0;
  std::vector<std::string> recvmail;   // the distinct RCPT addresses
  std::vector<int32_t> recvcategory;   // 0: a local recipient
  int32_t reply = 0;        // set by acceptance: 1 when the mail has a sender
  int32_t recvtime = 0;     // set by acceptance: the spool head's time
  int32_t transient = REFUSE_NONE;      // set by acceptance: the failure that stopped it
  std::vector<PendingBounce> bounces;   // set by acceptance: the refused lines' bounces
  std::vector<AcceptedLine> accepted;   // set by acceptance: what the index file names
};
