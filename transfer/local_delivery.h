// Local delivery into mailboxes: after acceptance has written the spool index file of a
// transaction, each accepted recipient gets a copy of the spool head and body under its mailbox
// mail index, the prepared record is appended to its mailbox index under the user lock (disk use,
// quota warning time, SMS notice), and the follow-ups run: the delivery report into the sender's
// stored copy, the auto-reply, notice or forwarded mails and the quota warning.
//
// The session object's members (cgi.h, "transfer" block): MakeRealRecvFile for the session's
// transactions, InsertMailIntoList for one record. The pure rules below are what they decide with.
//
// Error contract: every failure of one recipient is logged to the receive log and bounced to the
// sender with code 450; what was written for that mail index is removed and the index given back.
// MakeRealRecvFile gives 0 when anything failed. A failure of the system (a full disk, an I/O
// error, a lock that cannot be had) bounces no one: everything the transaction wrote is taken
// out again and the session's `localfault` holds the 4xx answer (452 for a full disk). Only with
// POSTCOPY, when the client has had its answer already, is such a delivery tried again for a
// while and then bounced. Durability: every mailbox head and body, the mail list file and their
// folders are synced before any record is appended, and 800.sec after its append, each once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Deliveries after the close (POSTCOPY) that meet a failure of the system are tried this often,
// a short pause apart, before the sender is told.
constexpr int32_t POSTCOPY_DELIVERY_TRIES = 100;

// The parsed line of a spool index file.
struct SpoolIndexEntry {
  int32_t index = 0;
  int32_t recvtime = 0;
  std::string account;   // at most 31 characters
  std::string receiver;  // at most 127
  std::string sender;    // at most 127
};
// Parses one line; receiver and sender keep the values in *e when the fourth blank is missing.
// 0 when the first, second or third blank is missing.
[[nodiscard]] int ParseSpoolIndexLine(const char *line, SpoolIndexEntry *e);

// The status lines of the sender's stored copy: for every non-empty RCPT address that differs
// (case ignored) from the envelope sender, "*%s() 0000000000\r\n" for a local recipient (category
// 0) or "?%s() 0000000000\r\n" for a relayed one; then an empty line.
std::string StatusLines(const std::vector<std::string> &recvmail, const std::vector<int32_t> &recvcategory,
                        const char *envsender);

// The folder name of an EML stack copy: receive, send, delete, temp, spam, else user.
const char *StackFolderName(int32_t folder);

// The quota warning condition after the append: records at least nine tenths of a non-zero
// maximum, else the disk use above nine tenths of a non-zero quota.
int QuotaWarningCondition(int32_t records, int32_t maxrecords, int32_t usedisk, int32_t totaldisk);
// The account's NoticeTime after the append: now when the condition holds, WARNINGCYCLE is above 0
// and the last warning is at least that many days old or lies in the future; else unchanged.
int32_t NextNoticeTime(int32_t noticetime, int32_t condition, int32_t warningcycle, int32_t now);

// The SMS allowance of the month: month00 is YYYYMM00 of the current month.
int SmsMonthOpen(int32_t lastsenddate, int32_t monthqty, int32_t monthlimit, int32_t month00);
// YYYYMM00 and YYYYMMDD of a time's local date; the report file name of the month before now.
int32_t MonthNumber(int64_t now);
int32_t DateNumber(int64_t now);
std::string MonthlySmsReportName(int64_t now);
