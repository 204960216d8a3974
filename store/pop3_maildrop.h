// The maildrop of a POP3 or IMAP session and the two moments at which such a session changes the
// mailbox (store/pop3_maildrop.cpp): the work after a login (automatic deletion, then the maildrop
// is built from the mailbox index, newest first) and the end-of-session work (DELE marks deleted,
// completed RETRs marked downloaded). Both run under the user lock; in between the session holds
// no lock and its message numbers stay fixed.
//
// The session methods are CGI::MaildropAfterLogin, CGI::MaildropPostWork, CGI::ReleaseMaildrop
// (cgi.h, store block). The pure rules below take every input, `now` included, as arguments.
// Error contract: the methods log to LOGFNo and give 1 done / 0 failed (lock or user data); the
// rules cannot fail.
#pragma once

#include <cstdint>
#include <vector>

#include "pop3data.h"
#include "userdata.h"

// What differs between the POP3 and the IMAP flavour of the shared work.
struct MaildropRules {
  const char *tag;                  // log prefix: "POP3" or "IMAP"
  int32_t autodelete_days_max;      // day settings above this switch a deletion off
  int32_t autodelete_relay_copies;  // the first pass also removes relay-mailing copies
  int32_t filter_by_state;          // leave out sent copies, SENDNEW and already-read shared mails
  int32_t imap_entries;             // entry Directory := ReadMail
  int32_t mobile_checktime;         // a mobile session stamps MobileCheckTime, not CheckTime
};
extern const MaildropRules kPop3MaildropRules;

// The user lock and the pauses of a session; tests replace them (no main role, no waiting).
struct Pop3Hooks {
  int32_t (*lock_user)(const char *id, int32_t wait);  // above 0 granted
  int32_t (*unlock_user)(const char *id);              // 0 released
  void (*pause)(uint32_t seconds);
  int (*stop_requested)();                             // 1 once the role is asked to stop
};
extern Pop3Hooks g_pop3_hooks;

// A setting of the values 0, 1, 2: 1 applies to every account, 2 to an account whose own flag is
// set, anything else to none.
[[nodiscard]] int SettingApplies(int32_t setting, int32_t own);

// Automatic deletion after a login: 1 when record r goes in pass 1 (read mails after
// AutoDeletePOP3 days, relay-mailing copies by receive time) or pass 2 (trash and spam folders
// after AutoDeleteTrash / AutoDeleteSpam days). A day setting outside 1..rules' maximum is off;
// a mail exactly that many days old stays.
[[nodiscard]] int AutoDeleteDue(const SECTION800 &r, int pass, const SECTION100 &user, const MaildropRules &rules,
                                int32_t now);

// Why a mailbox record is not offered (MAILDROP_TAKE: it is, once its body is found).
enum MaildropSkip : int32_t {
  MAILDROP_TAKE = 0,
  MAILDROP_BAD_INDEX = 1,  // negative mail index (logged)
  MAILDROP_SENT_COPY = 2,  // ReadMail 2, 4, 5
  MAILDROP_NOT_NEW = 3,    // SENDNEW and not unread
  MAILDROP_SHARED = 4,     // already read elsewhere and sharing is off
  MAILDROP_BLOCKED = 5,    // its folder has BlockTransfer
};
struct MaildropView {
  const MaildropRules *rules;
  int32_t mobile;
  int32_t sendnew;          // start-up key SENDNEW
  int32_t share;            // settings' SharePOP3 (MobileSharePOP3 for a mobile session)
  int32_t user_share;       // the account's flag of the same name
  const SECTION200 *folders;
  int32_t folder_count;
};
[[nodiscard]] int32_t MaildropSkipReason(const SECTION800 &r, const MaildropView &v);

// Size of a mail body, whether it ends with "\r\n.\r\n" and the size POP3 announces for it, the
// bytes RETR sends before its terminating ".\r\n" (only its last bytes are read; one that
// cannot be opened counts as ending so). sizeHint is the size the mailbox index records (0 when
// unknown): when the body has that size, its status is not asked for. 0 when there is no such file.
[[nodiscard]] int ProbeMailBody(const char *path, int64_t sizeHint, int64_t *size, int32_t *dataperiod,
                                int64_t *announced);

// The size of a mail as a client counts it once the byte-stuffing is undone (RFC 1939): the
// `sent` bytes of its body at path less the stuffed dots among them. The body is read whole; one
// that cannot be read keeps `sent`.
[[nodiscard]] int64_t Pop3MessageSize(const char *path, int64_t sent);

// The record position in recs of each maildrop entry, found by mail index and receive time (each
// record serves one entry at most), or -1 for an entry whose record has gone.
std::vector<int32_t> MatchMaildrop(const POP3LIST *list, int32_t n, const SECTION800 *recs, int32_t count);

// UseDiskSize after a mail of fileSize bytes left: less fileSize / 1024, never below 0.
[[nodiscard]] int32_t DiskSizeAfterRemoval(int32_t useDiskSize, int32_t fileSize);
