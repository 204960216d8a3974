// CGI: the session object of one forked connection child (HTTP, SMTP, POP3, IMAP). It is large and
// always allocated on the heap. Each block below is owned by one group of units; a folder's methods
// live in that folder's files. Add members to your own block only.
#pragma once

#include <sys/select.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "acceptance.h"
#include "compose_mail.h"
#include "board_records.h"
#include "email_parse.h"
#include "hostsession.h"
#include "userdata.h"
#include "httpserver.h"
#include "request_vars.h"
#include "sockets.h"
#include "userdata.h"
#include "web_session.h"

struct AccountSidePlan;
struct CLIENTDATA;
struct EMAILPARSESTRUCT;
struct MaildropRules;
struct POP3DATA;
struct POPSTRUCT;
struct TAILLIST;
struct ReturnQueueOps;
struct DeliveryOps;
struct AcceptanceTransaction;
struct RBLSTRUCT;
class BOARDLIST;
struct PCCID;
struct ComposeRun;
struct CalendarDate;

// The pack's answer lines that saves and removals of every page share ("%s" the thing named), and
// the question before removing one named thing.
constexpr int32_t kLpsSaved = 619;
constexpr int32_t kLpsNotSaved = 617;
constexpr int32_t kLpsDeleted = 392;
constexpr int32_t kLpsAskRemove = 353;
// "%d {entry was|entries were} removed." after the removal of ticked entries of a list.
constexpr int32_t kLpsEntriesRemoved = 455;

class CGI {
 public:
  // ---- core: construction, connection child state ----
  // Members that several blocks share and their values after construction. Blocks that own
  // members listed in the session object's construction table give those values as default
  // member initialisers (receive buffer empty, send buffer 1,024 free, gtsp null, http zeroed).
  CGI();
  ~CGI();
  CGI(const CGI &) = delete;
  CGI &operator=(const CGI &) = delete;
  // Ends the connection before the server stops: drops what the peer has sent already, sends the
  // buffered output, closes the socket. Returns the result of flushing the output streams.
  int ExitProgramFirst();

  int32_t logtracetag = 0;  // trace number of this connection's log lines
  int32_t gtime = 0;        // the request's current time
  int32_t mobileflag = 0;
  char sessionauth[24] = {};
  int32_t valideuserdata = 0;
  int32_t TITLE_FIRST = 1;
  EMAILPARSESTRUCT *eps = nullptr;
  char loginid[128] = {};
  char userskin[16] = {};
  int32_t eml_attached = 0;
  int32_t file_attached = 0;
  char upfn[64] = {};
  int32_t cbl = 0, cud = 0, cud_ = 0;
  int32_t cud0 = 0, cud1 = 0, cud2 = 0, cud3 = 0, cud4 = 0, cud5 = 0, cud6 = 0, cud7 = 0, cud8 = 0, cud9 = 0;
  int32_t cud6c = 0, cud7c = 0;
  char selfid[128] = {};
  int32_t unknown_count = 0;
  int32_t maxreceiver = 0;
  int32_t board = -1;
  int32_t userlock_flag = 0, boardlock_flag = 0, bglock_flag = 0, groupuser_flag = 0, newacc_flag = 0;
  int32_t multicheck_flag = 0;
  int32_t cmd_flag = 0;
  uint16_t dnsidx = 1;
  uint32_t ns1ip = 0;  // DNS1 and DNS2 as addresses, set by the constructor
  uint32_t ns2ip = 0;
  int32_t method_get = 0;
  char auth[24] = {};
  int32_t mailwriting = 0;
  int32_t content_length = 0;
  int32_t upload_step = 0;
  int32_t return_value = 0;
  TAILLIST *taillist = nullptr;
  char RecvMail[64] = {}, RecvName[64] = {};
  char RecvMailTo[64] = {}, RecvNameTo[16] = {};
  char RecvMailCc[64] = {}, RecvNameCc[16] = {};
  char RecvMailBcc[64] = {}, RecvNameBcc[16] = {};
  int32_t ExtPopResult[1000] = {};
  // Each account the last collection read: mails stored, and the language text (0 none) with its
  // value that tells why it stopped.
  struct PopAccountResult {
    std::string email;
    int32_t stored = 0;
    int32_t reason = 0;
    std::string value;
  };
  std::vector<PopAccountResult> popresults;
  int32_t orgsendfileindex = -1;

  // ---- core: connection output and line buffer ----
  // Session I/O of a connection child (core/cgi_io.cpp): 1 KB read and write buffers on `sock`.
  // Reads wait up to 10 s; send errors are not reported (a peer that went away loses the output).
  int32_t sock = -1;
  char srp_buff[1024] = {};
  char *srp_sp = srp_buff;  // next unread byte
  int32_t srp_bl = 0;       // unread bytes
  int64_t bodyleft = -1;    // bytes of a request body still to be read; -1 no limit
  int64_t readdeadline = 0; // CLOCK_MONOTONIC ms by which the awaited request head must be whole; 0 none
  int32_t readwait = 0;     // the receive timeout last set on sock, ms; 0 none set yet
  // Bytes of sock read before the session began (by the worker that kept the connection), read
  // first.
  std::string preread;
  size_t preread_at = 0;
  char swp_buff[16384] = {};
  char *swp_sp = swp_buff;  // next free byte
  int32_t swp_bl = 16384;   // free bytes
  int32_t musthead = 0;     // the page head is still to be sent
  int32_t headless = 0;     // the request writes its own content head (downloads)
  const char *gtsp = nullptr;  // non-null while output is wrapped as script text
  HTTPSERVER http;

  int32_t sock_readflush();
  int32_t sock_getstr(char *buf, int32_t len);
  void sock_writeflush();
  void sock_flush();
  void sock_putstr(const char *data, int32_t len);
  void sock_putstring(const char *text);
  // Output beyond 4095 bytes is cut.
  void sock_printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // One request environment field by name (case ignored); null for any other name.
  const char *GetHttpEnv(const char *name) const;
  // The protocol engines' line buffer (see sockets.h).
  [[nodiscard]] int ReadData(int32_t s, char *buf, int32_t *wp);
  int ReadLineFromBuff(char *buf, int32_t *rp, int32_t *wp);

  // ---- core: request variables, cookies, form decoding ----
  // Stores of one request; the request reader empties them before decoding. Result contracts:
  // InsertCookie 1 stored / 0 dropped; processMultiPart 0 complete or the codes of MULTIPART_*.
  CookieData cookie;
  SearchData sd;
  MultiPart mp;
  std::vector<char> querytext;  // decoded copy of QUERY_STRING, so the request environment stays intact
  std::deque<std::string> querystored;  // query values a page script sent in UTF-8, in the stored form

  int InsertCookie(const char *text);
  char *GetCookie(const char *name);
  // Sends "Set-Cookie: name=value; expires=...attributes\r\n" while the page head is pending;
  // CR, LF and ';' are removed from name and value. Returns musthead.
  int SetCookie(const char *name, const char *value, const char *attributes = nullptr);
  char *search(const char *name);
  char *searchN(int32_t position);
  // 1 when the request is a POST whose URL query names neither "ID" nor "Password": a login takes
  // its credentials only from a form's body, never from an address that logs and histories keep.
  [[nodiscard]] int CredentialsPosted();
  void insert(char *text);
  void processGet();
  void processPost();
  int processMultiPart(const char *contenttype);
  int ReadLineFromSock(char *buff, int32_t size);
  int32_t ReadLineFromSockCRLF(char *buff, int32_t size);
  void PrintHTMLHeader();
  void PrintHTMLTrailer();
  void AddLength(uint32_t *total, uint32_t length);
  // Helpers of the decoders: the next byte of the connection (-1 when nothing more arrives), a
  // line read like ReadLineFromSock that returns the bytes it consumed (0: the data ended), and
  // the decoding of a copy of QUERY_STRING.
  int ReadSockByte();
  int32_t ReadLineCounted(char *buff, int32_t size);
  void DecodeQueryString();

  // ---- core: settings record ----
  // Stores `rootsession` in ./data/root.data and orders the reload from the roles that read it;
  // 0 when refused (no free space, no domain) or when the file could not be written whole.
  [[nodiscard]] int WriteRootData();

  // ---- core: virtual-address table ----
  // The connection child's copy of ./data/hosts.data (core/virtual_addresses.cpp).
  HOSTSESSION *hostsession = nullptr;
  int32_t hostsessionnum = 0;
  // 1 loaded (a missing file gives an empty table); 0 (an empty table) when the file exists but
  // cannot be opened.
  [[nodiscard]] int ReadHostData();
  const char *VaddrGet(const char *vaddr) const;
  void ReleaseHostData();
  // Free-space test, then the table into ./data/hosts.data. 1 written; 0 refused for lack of
  // space, short write (logged) or the file could not be created.
  [[nodiscard]] int WriteHostData();

  // ---- core: base64 body writer ----
  // Writes one body part into one or two spool files (core/base64_body_writer.cpp): Base64 in
  // lines of 76 characters, or, while multicheck_flag is set, as quoted-printable that keeps the
  // receiver placeholders whole for the delivery to fill.
  // Write errors are not reported here; callers check their files.
  int32_t bodytype = 0;         // 0 plain text; 1 and 2 turn the text into HTML
  char base64buff[64] = {};     // bytes waiting for a whole group
  int32_t locbase64buff = 0;    // number of waiting bytes
  int32_t numbase64token = 0;   // groups already on the current line
  FILE *realbase64fp = nullptr;
  FILE *realbase64afp = nullptr;
  void RealStartBase64(FILE *fp, FILE *afp, int32_t type);
  void RealWriteBase64(const char *text);
  void RealEndBase64();

  // ---- core: store paths, account backups, archives, status marks ----
  // Folder archives (core/folder_archive.cpp, see folder_archive.h); a non-zero print flag writes
  // the progress lines to the page.
  long ZipFolder(const char *folder, const char *zipfn, long print);
  long UnzipFile(const char *zipfn, const char *folder, long print);

  // ---- store: user data, mailbox index, mail loading, POP3, IMAP ----
  // The loaded account (store/user_data_session.cpp, see user_store.h); `session` is its profile
  // record while valideuserdata is 1. ReadUserData and WriteUserData lower-case id in place.
  USERDATA userdata{};
  SECTION100 *session = nullptr;
  // The ID whose data `userdata` holds ("" when none was loaded or it was made in memory).
  char loadedid[32] = {};
  // 0, -2 (no id, unusable id, 100.sec unreadable even from its login copy) or -3 (no 000.sec).
  // mode 0 writes repairs back at once; repeat is not used.
  int32_t ReadUserData(char *id, int32_t mode, int32_t repeat);
  // ReadUserData (mode 0) that reads of 800.sec only its head when the file matches it:
  // userdata.section800 may then be null, and WriteUserData leaves 800.sec as it is.
  int32_t ReadUserDataHeadOfIndex(char *id);
  // ReadUserDataHeadOfIndex for a reader that holds no user lock: nothing is written back, and an
  // index append in progress is read by its head.
  int32_t ReadUserDataUnlocked(char *id);
  // ReadUserData for a page view without the user lock: the mailbox index mapped (its records
  // read as they are touched), nothing written back, an index append in progress read by its head.
  int32_t ReadUserDataForView(char *id);
  int32_t LoadUserDataWith(char *id, int32_t mode, int32_t mailrecords, int32_t unlocked = 0, int32_t mapped = 0);
  // Writes the sections marked by cud_, cud0..cud9, cud6c, cud7c; mode 1 allows an account
  // without its account file, newacc_flag 1 writes that file. 1, or 0 when refused or not written.
  int32_t WriteUserData(char *id, int32_t mode);
  void FreeUserData();
  // Straight from 100.sec and 800.sec, for lists of accounts; one-byte fields go into the lowest
  // byte of the caller's number. name holds 40 bytes. 1, or 0 when either file is missing.
  int32_t ReadUserDataBasic(const char *id, char *name, long *mailnum, long *maxmailnum, long *usedisksize,
                            long *totaldisksize, long *registertime, long *state, char *domain, long *boardgroup,
                            long *userelay, long *midadmin, long *maxuser, long *maxcapa, long *curuser,
                            long *curcapa, long *listmailing, long *stackeml);
  // Password (16 bytes), name (40) and domain (64) straight from the files; 1, or 0.
  int32_t ReadUserDataBrief(const char *id, char *pw, char *name, char *domain);
  // The mailbox index mirror (store/mail_deletion.cpp).
  void MakeMailListFile(const char *ID, const SECTION800 *s8);
  void DelMailListFile(const char *ID, int32_t sector);
  int32_t TakeMailListFile(const char *ID, int32_t sector, SECTION800 *temp800);
  // Mirror of the loaded index: the count written, -1 when 800.max exists, 0 for a null ID.
  int32_t MakeMailList(const char *ID, int32_t print_flag);
  // Loaded index rebuilt from the mirror (AtomNum and MaxAtomNum set): the count, -1 without
  // 800.max, 0 for a null ID. The caller marks section 800 changed.
  int32_t TakeMailList(const char *ID, int32_t print_flag);
  // Removes one mailbox mail (Category DELETE_BY_*): body unless kept, head, parse cache, index.
  // A ReadMail with its top bit set names a queued copy: only its head goes, when it is that copy.
  void RealDeleteMail(int32_t Category, int32_t fnsector, const char *ID, int32_t ReadMail, int32_t createtime);
  int32_t DeleteUser(FILE *fp, int32_t idx);
  void DeleteEML(const char *ID, int32_t fnsector, int32_t createtime);
  void DeleteArticle(const char *name, int32_t fnsector, int32_t createtime);
  char *boardname = nullptr;    // the board opened in this request, null when none
  // The parser of this session; `eps` points to its result once a mail is loaded. ep.receivers
  // is not freed with the session (see EMAILPARSE).
  EMAILPARSE ep;

  // Loads the parse result of one stored mail into `eps` (store/mail_loading.cpp). mailidx >= 0
  // is a position in userdata.section800 (ignored when not below its AtomNum); < 0 is the open
  // board's article with mail index -mailidx-1. Request variables FP and TP select an attached
  // message (used only when 0 < FP < TP <= file size). READMAIL_MARK repairs bare line ends and
  // marks a mailbox mail read (AddFile and ReadMail reach the mirror file, cud and cud8 are set);
  // READMAIL_PEEK only reads: no repair, no mark, no mirror write. `eps` stays as it was when the
  // mail cannot be read; while no board is open the first mail loaded stays until eps is cleared.
  void RealReadEmail(const char *ID, int32_t mailidx, int32_t createtime, int32_t mode = READMAIL_MARK);
  // Parses mailbox mail `sector` of account ID whole (no repair, no mark) and points eps at the
  // result; null (eps unchanged) when the file cannot be opened. Allocates ep.receivers when absent.
  EMAILPARSESTRUCT *RealReadEML(const char *ID, int32_t sector, int32_t createtime);

  // POP3 sessions (store/pop3_session.cpp, store/pop3_transfer.cpp) and the maildrop they share
  // with IMAP (store/pop3_maildrop.cpp); see pop3data.h and pop3_maildrop.h. The long results are
  // 1 go on / 0 end the session, except POP3PostWork and MaildropPostWork (1 done, 0 user locked
  // or unreadable) and MaildropAfterLogin (1 logged in, 0 user data unreadable after the
  // automatic deletion; the lock is then released and the caller replies).
  void RealPOP3Connect(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  long RealPOP3Data(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  long RealProcessPop3Data(POP3DATA *pd, fd_set *writefd);
  long RealProcessPop3DataCore(POP3DATA *pd, fd_set *writefd);
  long RealPOP3Write(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  long RealWritePOP3DataByRETR(POP3DATA *pd, fd_set *writefd);
  long RealWritePOP3DataByTOP(POP3DATA *pd, fd_set *writefd);
  long POP3PostWork(POP3DATA *pd);
  int32_t MaildropAfterLogin(POP3DATA *pd, const MaildropRules &rules);
  long MaildropPostWork(POP3DATA *pd, const MaildropRules &rules);
  void ReleaseMaildrop(POP3DATA *pd);
  // The session loop POP3 and IMAP share: select over the connection (socket timeout), a read or
  // write turn per wake-up until a step or the stop request ends the session, then postWork when
  // logged in and the release of maildrop, user data, host data and user lock.
  using MaildropStep = long (CGI::*)(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  void RunMaildropSession(POP3DATA *pd, fd_set *readfd, fd_set *writefd, MaildropStep readStep, MaildropStep writeStep,
                          long (CGI::*postWork)(POP3DATA *pd));
  // The read turn both share: reads what arrived and hands each whole line to lineStep; 1 go on,
  // 0 end the session (an open transfer file is closed and the session marked ended).
  using MaildropLineStep = long (CGI::*)(POP3DATA *pd, fd_set *writefd);
  long ReadMaildropLines(POP3DATA *pd, fd_set *writefd, MaildropLineStep lineStep);
  // The answer and log line of a POP3 or IMAP session over its pre-login bound (prelogin_bound.h).
  void EndBeforeLogin(POP3DATA *pd);
  // UnlockUser, and userlock_flag 0 when it released the lock.
  void Pop3ReleaseUserLock(const char *ID);
  // IMAP sessions (store/imap_session.cpp, store/imap_fetch.cpp) on the same session record and
  // maildrop. The long results are 1 go on / 0 end the session, except IMAPPostWork (1 done, 0
  // user locked or unreadable).
  void RealIMAPConnect(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  long RealIMAPData(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  long RealProcessImapData(POP3DATA *pd, fd_set *writefd);
  long RealProcessImapDataCore(POP3DATA *pd, fd_set *writefd);
  long RealIMAPWrite(POP3DATA *pd, fd_set *readfd, fd_set *writefd);
  long RealWriteIMAPDataByFETCH(POP3DATA *pd, fd_set *writefd);
  long IMAPPostWork(POP3DATA *pd);
  // The command being put together from its lines and literals (store/imap_io.h).
  std::string imapcommand;
  // A running AUTHENTICATE LOGIN (POP3DATA.authstep 1 or 2): its tag and the decoded user name.
  std::string imapauthtag;
  std::string imapauthname;
  // Set at login: the UID of each maildrop entry (0: none) and the folders' UIDVALIDITY and UIDNEXT.
  std::vector<uint32_t> imapuids;
  uint32_t imapuidvalidity = 0;
  uint32_t imapuidnext = 0;

  // ---- transfer: SMTP session, delivery, generated mails ----
  // Generated mails into the RETURN queue (transfer/generated_mails.cpp, see generated_mails.h).
  // Nothing is reported: a mail that cannot be written whole is dropped. The auto-reply and the
  // notices take the account's name, texts and auto-reply record from the loaded user data.
  ReturnQueueOps *returnops = nullptr;  // null: FREE and the RETURN channel's mailing lock
  void RealErrorMail(const char *sendmail, const char *recvmail, const char *domain, const char *Subject, int32_t code,
                     const char *oms, FILE *rfp_head, FILE *rfp);
  void PostErrorMail(const char *sendmail, const char *recvmail, const char *id, int32_t code, const char *oms,
                     const char *rfn_head, const char *rfn);
  void RealWriteReplyMail(const char *recvmail, const char *sendmail, const char *ID, const char *Domain,
                          const char *Subject);
  void RealWriteNotiMail(const char *sendmail, const char *ID, const char *Domain, const char *Subject, int32_t sector,
                         int32_t createtime);
  void RealWriteForwardingMail(const char *sendmail, const char *ID, int32_t sector, int32_t createtime);
  // Queues a copy of the stored mail `sector` of ID to each forward address of the account
  // through the RETURN queue; the number of copies queued (createtime is not used).
  int32_t RealForwardMail(const char *ID, int32_t sector, int32_t createtime);
  void MakeWarningMail(const char *sendmail, const char *ID, const char *Domain);
  // Per-recipient acceptance (transfer/acceptance_session.cpp, see acceptance.h). msg is the
  // caller's reply buffer of msgsize bytes: a refusal writes its reply text there.
  DeliveryOps *deliveryops = nullptr;  // null: FREE, the main role's user locks, sleep
  // The whole transaction: 1 no recipient line, -2 spool head unreadable, else the last line's result.
  // ACCEPT_TRANSIENT when a failure of the system undid it (RollBackAcceptance).
  int32_t AcceptTransaction(AcceptanceTransaction *t, char *msg, size_t msgsize);
  // One recipient line; a result other than 0 and -1 adds a bounce to t.bounces (queued by
  // FlushAcceptanceBounces once the transaction is kept).
  int32_t RealProcessSaveOneRecvMailHead(FILE *realfp_head, FILE *realfp, AcceptanceTransaction &t,
                                         const char *ID, const char *Receiver, int32_t FileSize, int32_t folder,
                                         char *msg, size_t msgsize);
  // The decision for account ID; *domain receives the recipient's own address; a transient
  // failure is noted in t.transient.
  int32_t RealProcessRecvMailHead(AcceptanceTransaction &t, const char *ID, const char *Receiver,
                                  int32_t FileSize, int32_t folder, std::string *domain, char *msg, size_t msgsize);
  // Loads account id for its decision without its user lock, with the common address book only
  // when it can matter; REFUSE_NONE, REFUSE_UNKNOWN, or with POSTCOPY (the delivery follows the
  // answer) REFUSE_LOCKED for an account whose lock is not to be had.
  int32_t LoadForAcceptance(char *id, const AcceptanceTransaction &t, const std::string &fromaddress);
  void RollBackAcceptance(AcceptanceTransaction *t);
  void FlushAcceptanceBounces(AcceptanceTransaction *t);
  void FlushAcceptanceBounces(CLIENTDATA *cd, int32_t slot);
  std::vector<PendingBounce> pendingbounces;  // of the transaction whose delivery is under way
  std::string localfault;                     // the 4xx answer of the last failed local hand-over
  int32_t insertfault = 0;                    // why InsertMailIntoList failed (a REFUSE_ value)
  // A new mailbox mail index for ID and its line in the spool index file; the index or -1.
  int32_t MakeRealRecvFileIndex(const char *ID, const char *Receiver, const char *Sender, int32_t fnsector,
                                int32_t createtime);
  // Local delivery (transfer/local_delivery.cpp, see local_delivery.h). InsertMailIntoList appends
  // temp800 to ID's mailbox index under the user lock and leaves the account loaded for the
  // follow-ups; 1 when the account data was written and the record synced, 0 when nothing was
  // appended, -1 when the record was appended but its sync failed (insertfault REFUSE_STORAGE).
  int32_t InsertMailIntoList(const char *ID, const char *sendmail, SECTION800 *temp800, int32_t reply);
  // Its two ways under the lock: the in-place append after a load of the index's head only, and
  // the whole rewrite of the loaded index. 1 when the record is in the index on disk.
  int32_t AppendIntoList(char *id, const char *sendmail, SECTION800 *temp800, int32_t reply);
  int32_t RewriteListWith(char *id, const char *sendmail, SECTION800 *temp800, int32_t reply);
  // The SMS notice of new mail when the account and the settings ask for it.
  void SendNewMailSms(const char *ID, const char *sendmail, const SECTION800 &rec, int32_t reply);
  int32_t profileunsynced = 0;  // AppendIntoList wrote 100.sec; it is synced after the unlock
  // One transaction; finalattempt 0 keeps what acceptance prepared when a failure undoes it.
  int32_t DeliverTransaction(CLIENTDATA *cd, int32_t slot, int32_t finalattempt);
  // Takes mail index `index` out of ID's mailbox index again; 1 when it is not there any more.
  int32_t RemoveMailFromList(const char *ID, int32_t index, int32_t filesize);
  void RunDeliveryFollowUps(CLIENTDATA *cd, const char *account, const char *sender, const char *receiver,
                            const char *senderaddress, const SECTION800 &rec, int32_t reply, int32_t autoreply,
                            int32_t fn);

  // The SMTP receiving session (transfer/smtp_session.cpp, smtp_recipients.cpp, smtp_spool.cpp).
  // Command handlers send their own replies and return 1 to keep the session, 0 to end it.
  // Classifiers (CheckRepMail, CheckMailList, CheckNormalEmail) return 1 accepted, 0 not theirs,
  // -1 refused and answered; CheckSelfEmail 1 when it added the sender's own copy.
  struct SmtpCheckData {
    char sendmail[SMTP_ADDRESS_SIZE] = {};  // the envelope sender as the checks see it
  } ServerData;

  void RealSMTPClientData(CLIENTDATA *cd, fd_set *readfd);
  long RealProcessClientData(CLIENTDATA *cd, fd_set *readfd);
  long RealProcessClientDataCore(CLIENTDATA *cd, long line_flag);
  // Interprets every complete line in the receive buffer (and an over-long line's first piece);
  // 0 when the session is to end.
  long SmtpServeBuffer(CLIENTDATA *cd);
  // Counts a command line against the pre-login bound (prelogin_bound.h); 0 after the 421 that
  // ends a session over it.
  long SmtpPreLoginHolds(CLIENTDATA *cd);
  long SmtpHelo(CLIENTDATA *cd, char *args);
  long SmtpEhlo(CLIENTDATA *cd, char *args);
  long SmtpKelv(CLIENTDATA *cd, char *args);
  long SmtpAuthCommand(CLIENTDATA *cd, char *args);
  long SmtpMail(CLIENTDATA *cd, char *args);
  long SmtpRcpt(CLIENTDATA *cd, char *args);
  long SmtpData(CLIENTDATA *cd, char *args);
  long SmtpRset(CLIENTDATA *cd, char *args);
  long SmtpNoop(CLIENTDATA *cd, char *args);
  long SmtpKadm(CLIENTDATA *cd, char *args);
  long SmtpQuit(CLIENTDATA *cd, char *args);
  long SmtpDataLine(CLIENTDATA *cd, long line_flag);
  long SmtpEndOfData(CLIENTDATA *cd);
  // Closes and removes one spool of the current transaction and gives its index back when a file
  // of it existed; keepbody leaves the body (TESTRESERVE at the end of the session).
  void SmtpDropSpool(CLIENTDATA *cd, int relay, int keepbody);
  void SmtpDropTransaction(CLIENTDATA *cd, int keepbody);
  // Writes one recipient line into the local (relay 0) or relay spool head of the transaction; the
  // relay spool is made at its first recipient. 0 when it could not be made (nothing written).
  long SmtpWriteRecipient(CLIENTDATA *cd, int relay, const char *address);
  long SmtpOpenRelaySpool(CLIENTDATA *cd);
  long SmtpOpenLocalSpool(CLIENTDATA *cd);
  long CheckRepMail(CLIENTDATA *cd, char *addstr, char *token);
  long CheckMailList(CLIENTDATA *cd, char *addstr, char *token);
  long CheckNormalEmail(CLIENTDATA *cd, char *addstr, char *token);
  long CheckSelfEmail(CLIENTDATA *cd, char *token);
  // 1 when the transaction is an allowed sender (domainallow.cfg, receive.cfg, relay.cfg, AUTH).
  long SmtpAllowedSender(CLIENTDATA *cd);

  // Client and sender checks (transfer/smtp_checks.cpp): admission at connect, the sender checks
  // at MAIL and at the end of the data (1 go on, 0 refused and answered: at connect and MAIL the
  // session then ends, at the end of the data the transaction is discarded). SmtpOutlawTest: 1
  // when the client address is verified for the sender's domain (transfer/smtp_checks_outlaw.cpp).
  long SmtpAdmitClient(CLIENTDATA *cd);
  long SmtpCheckMailFrom(CLIENTDATA *cd);
  long SmtpCheckEndOfData(CLIENTDATA *cd, EMAILPARSESTRUCT *eps);
  long SmtpSpamAtMail(CLIENTDATA *cd);
  void SmtpSpamAtEnd(CLIENTDATA *cd, EMAILPARSESTRUCT *eps, const std::string &fromaddress);
  long SmtpOutlawTest(CLIENTDATA *cd);
  // Logs a failed SPF or MX question (r -1..-4) and gives whether the later stages run.
  int OutlawFailure(CLIENTDATA *cd, int32_t r, int32_t level, const char *record);
  void SmtpAutoBlockListUpdate(CLIENTDATA *cd);
  void SmtpBlockListRefusal(CLIENTDATA *cd);
  void SmtpOutlawRefusal(CLIENTDATA *cd);
  // Block-list download (transfer/blocklist_download.cpp, see blocklist_download.h): 1 when the
  // lists were received. The line reader gives the offset after the next line's LF (the line
  // starts at offset 0 of the buffer) or -1; sendexit sends "exit" and reads one more line.
  long RealProcessRblRecvCore();
  int32_t readlinefromsocketforrbl(RBLSTRUCT *rbls);
  int32_t sendexit(RBLSTRUCT *rbls);

  // Steps that later work fills in (transfer/smtp_stand_ins.cpp holds their first forms) and the
  // authentication rules of MAIL and DATA (transfer/smtp_auth.cpp; 1 go on, 0 refused with
  // *result the interpreter's answer).
  // AUTH (transfer/smtp_auth.cpp): word is the first word of a continuation line. The step
  // handlers below it return like the command handlers.
  long SmtpAuthContinue(CLIENTDATA *cd, char *word);
  long SmtpAuthUser(CLIENTDATA *cd, const std::string &word);
  long SmtpAuthSecret(CLIENTDATA *cd, const std::string &word);
  long SmtpAuthAccount(CLIENTDATA *cd, const std::string &secret);
  // A one-line PLAIN response: 1 with both outputs (64 bytes each) set, 0 when not Base64.
  long convauth(char *token, char *username, char *password);
  // The loaded account's own address (its Domain when that is a whole address).
  std::string SmtpAccountAddress(CLIENTDATA *cd) const;
  long SmtpMailAuthRule(CLIENTDATA *cd, long *result);
  // After AUTH: 1 when the envelope sender is one of the account's own addresses (its address, its
  // ID at one of our domains, a virtual address of it) or listed in data/authsender.cfg; else 0
  // after the 553 answer.
  long SmtpMailSenderRule(CLIENTDATA *cd, const char *sender);
  long SmtpMailPathRule(CLIENTDATA *cd, const std::string &args);
  // After AUTH, at the end of the data: 1 when the parsed mail's From passes (see
  // smtp_auth_sender.cpp), else 0 after the 550 answer with the transaction dropped.
  long SmtpHeaderFromRule(CLIENTDATA *cd);
  // The 550 reply of originator headers that do not pass (*cause for the log), null when they do.
  const char *SmtpOriginatorFault(CLIENTDATA *cd, const char **cause);
  bool SmtpIsAccountAddress(CLIENTDATA *cd, const std::string &address);
  // 1 when value is a readable mailbox-list whose every mailbox (and address in a display name)
  // is the account's.
  bool SmtpNamesOnlyAccount(CLIENTDATA *cd, const std::string &value);
  long SmtpDataAuthRule(CLIENTDATA *cd, long *result);
  // 1 when the authenticated account keeps a copy of what it relays (its own StoreSelfRelay flag).
  long SmtpAccountStoresSelf(CLIENTDATA *cd);
  long RealNotifyMailRecv(CLIENTDATA *cd, char *replytext);
  long MakeRealRecvFile(CLIENTDATA *cd);
  long MakeRealRelayFile(CLIENTDATA *cd, long mode);
  void RelayStackCopy(CLIENTDATA *cd, const char *spool_body, int32_t queueindex);
  // End of data: the local spool to local delivery; the relay spool to a relay mailing. 1 to
  // go on, 0 when the client has been answered already.
  long SmtpLocalHandOver(CLIENTDATA *cd, char *replytext);
  long SmtpRelayMailingHandOver(CLIENTDATA *cd, const EMAILPARSESTRUCT *eps);

  // ---- web ----
  // The web child's request (web/http_request_reader.cpp): the read set holding only `sock`, and
  // the request's account and client as the dispatcher prepares them.
  fd_set readfd{};
  ForwardEML mpf{};        // staging files of forwarded mails; endsession removes their companions
  char *ID = nullptr;      // the request's account, or null
  char myid[32] = {};      // its local part
  char *idp = nullptr;     // the account after the virtual-address mapping
  char *ipstr = nullptr;   // the client's dotted address
  FILE *emfp = nullptr;    // the error template open between its head and its tail
  int32_t keepalive = 0;   // this static answer is followed by another request on the connection

  // Template engine state: the current loop state, its saved copies, the page figures of the
  // lists and the walkers and list files of the file-based loops.
  LOOPSTRUCT loopidx{};
  LOOPSTRUCT stack[LOOP_STACK_SLOTS]{};
  int32_t stack_height = 0;
  int32_t MailPickCategory = 0;
  int32_t MailPerPage = 0, MaxPage = 0;
  int32_t FilterPerPage = 0, FilterMaxPage = 0;
  int32_t PrvAddressPerPage = 0, PrvAddressMaxPage = 0;
  int32_t ComAddressPerPage = 0, ComAddressMaxPage = 0;
  int32_t PassPerPage = 0, PassMaxPage = 0;
  int32_t RejectPerPage = 0, RejectMaxPage = 0;
  int32_t SendCheckPerPage = 0, SendCheckMaxPage = 0, SendCheckRecvQty = 0, SendCheckCategory = 0;
  int32_t MailingRefusingPerPage = 0, MailingRefusingMaxPage = 0, MailingRefusingRecvQty = 0;
  FILESEARCH fsip, fstail, fswfaf, fswflf, fsfe;
  char fnip[256] = {}, fnwfaf[256] = {}, fnwflf[256] = {}, fnfe[256] = {};
  FILE *fpwfafl = nullptr, *fpwflfl = nullptr;
  char fnwfafl[256] = {}, fnwflfl[256] = {};
  // The open board (board == 1) and the article whose comments are listed.
  BOARDLIST *bl = nullptr;
  int32_t curnoteindex = 0;
  int32_t tailcount = 0;  // comment numbers held in taillist
  int OpenCommentList();

  // One connection's requests: the HTTP date, the status line and common headers, the 404 answer,
  // the static file server, the application entry and the end of a web request.
  static void GetGMT(const struct tm *gmt, char *os);
  void printHTTPhead(int32_t HTTPV, int32_t reqcode);
  void printError();
  void printHTML(const char *fn, const char *ext, const char *httpver, const char *method, const char *if_modified);
  // The application entry; its result says which road the request took (0 dispatched).
  int32_t Realcgimain();
  CGI *endsession();
  // Ends the session and the process (status 0); killall runs the stop handler first.
  [[noreturn]] void ExitProgramSecond(long killall);

  // Error and message pages (web/error_pages.cpp) and page frames (web/page_frames.cpp). In
  // remote command mode the pages print nothing and ReturnCMD's "%d|%s" line is the answer.
  void PrintErrorMsgHead(const char *fn);
  void PrintErrorMsgTail();
  void ErrorPage(const char *msg);
  void MessagePage(const char *msg, const char *Job);
  void ReadVarErr(const char *var, const char *name, long min, long max);
  long ReturnCMD(long rv, long code, const char *msg);
  void PrintCommonHTMLHead();
  void PrintCommonHTMLTail();
  void PrintBriefHTMLHead();
  // The page-head comment block alone, once per response.
  void PrintHeadCommentOnce();
  // The client's skin: userskin when set, else the cookie userSkin when it names a skin folder,
  // else the server's skin. Fills userskin from the cookie on first use.
  const char *ClientSkin();

  // ---- web: request dispatch ----
  // The dispatcher of application requests (web/user_dispatch*.cpp) and the run of a user Job found
  // in the Job tables the folders own (job_tables.h, web/user_job_run.cpp). RunUserJob: 1 when a
  // table has the Job (its result in *result), 0 for an unknown Job. JobNotBuilt answers as an
  // unknown Job does and logs that the handler is not built yet; it returns 0. Console Jobs go to
  // the dispatcher the console registers (PrintRootHTMLBody, admin block below).
  void PrintNormalHTMLBody();
  int RunUserJob(const char *job, long *result);
  long JobNotBuilt(const char *job);
  void UnknownJobPage(const char *job);
  void ShowLoginPage();
  // Sets ID (null when none) from the request's account name: a virtual address becomes its real
  // one, an address of one of the server's domains its local part; a name the path validator
  // refuses counts as none.
  void MapAccount(const char *given);
  // 0 when the request passes the session token and form key rules of a logged-in user Job (else
  // the refusal was printed and logged).
  int CheckWebSession(const char *job);
  void ReleaseDispatchLocks();
  int32_t destboardadmin = 0;
  // The board steps of the dispatcher (web/user_dispatch_board.cpp): the target board of a copy
  // (its administrator), the request's board opened with the right in force put into
  // boardhead.permision, the guest pages, the save of a changed board. 1 go on, 0 refused (the
  // page is printed and the locks taken so far released).
  int CheckTargetBoard(const char *dest);
  int OpenRequestBoard(const char *name, int member, int lock);
  // Whether the board Job `job` runs on the board loaded under its lock: any Job but NoteWrite,
  // which writes its article first and takes the lock only to add the record (NoteAppend).
  static bool BoardJobLocks(const char *job);
  void RunBoardGuest(const char *job, const char *next);
  int SaveChangedBoard();

  // ---- web: boards ----
  // The open board (web/board_session.cpp): board 1 and `bl` while one is open. Every operation
  // that takes a board argument acts only when it is 1 and `bl` exists, else gives its no-board
  // value (-1; 0 for BoardSave, BoardOpen and BoardCreate). Board list files are written at once;
  // the index only by BoardSave (0 when not written whole), BoardCreate and an open's rebuild.
  BOARDHEAD boardhead{};
  RVLIST bo_list{};
  char requestboard[128] = {};  // the name boardname points to
  int32_t BoardCreate(const char *fn, const char *name, const char *admin, int32_t perline, int32_t permision,
                      int32_t notimail, int32_t thumbnail, int32_t MaxMailSize, int32_t group);
  // 1 opened (a lost or damaged index rebuilt from the list files), 0 none; head copied out.
  int32_t BoardOpen(const char *fn, BOARDHEAD *head);
  int32_t BoardChange(int32_t board, const char *name, const char *admin, int32_t perline, int32_t permision,
                      int32_t notimail, int32_t thumbnail, int32_t MaxMailSize, int32_t group);
  int32_t BoardSave(int32_t board);
  int32_t BoardClose(int32_t board);
  int32_t BoardDestroy(int32_t board);
  int32_t NoteInsert(int32_t board, const char *sendmail, const char *category, const char *subject,
                     const char *password, int32_t dbsector, int32_t redbsector, int32_t addfilenum, int32_t fixtop);
  // A new article's record added and saved; the position, -1 when it could not be saved (nothing
  // of it left in the index or the list files), -2 when the board lock was not had, or -3 when it
  // was not had while a holder of the lock was adding the record (which may stand: the article's
  // files must stay). On a board opened as a view, the files are written first and the lock is
  // taken only for the record: a new thread waits in the board's queue (BoardAddQueue), and the
  // first writer to hold the lock appends every waiting one in place with one pair of syncs (each
  // list file synced by its writer after the lock is given back); a reply is inserted into the
  // index loaded whole; the view is then opened again on the saved file.
  int32_t NoteAppend(int32_t board, const char *sendmail, const char *category, const char *subject,
                     const char *password, int32_t dbsector, int32_t redbsector, int32_t addfilenum, int32_t fixtop);
  // The position, or -1 for no board, no record or a wrong password.
  int32_t NoteModify(int32_t board, const char *category, const char *subject, int32_t oldsector, int32_t newsector,
                     const char *password, int32_t addfilenum, int32_t fixtop);
  int32_t NoteDelete(int32_t board, int32_t dbsector, const char *password);
  int32_t NoteAddCount(int32_t board, int32_t dbsector, uint32_t IP);
  int32_t NoteIndexList(int32_t board, int32_t page, int32_t perline, RVLIST *rvlist);
  int32_t NoteIndexOne(int32_t board, int32_t dbsector, int32_t perline, RVLIST *rvlist);
  // Positions first..last (file order) as far as they exist, with their comments and caches.
  int32_t NoteDelFromTo(int32_t board, int32_t first, int32_t last);
  void DelBoardListFile(int32_t board, int32_t dbsector);
  void MakeBoardListFile(int32_t board, int32_t dbsector, int32_t position);
  int32_t MakeBoardList(int32_t board, int32_t print);
  int32_t TakeBoardList(const char *name, int32_t print);
  // The board page list of the templates (web/board_page_list.cpp): notices, guides, a page of a
  // search result or of the board; filled once per page.
  void LoadNoteIndexList();
  // Removes an article's body, head, comments and parse caches and gives its index back.
  void RemoveArticleFiles(int32_t dbsector, int32_t date);
  // One part of an article of the open board (web/board_downloads.cpp): 1 sent, 0 refused.
  int SendBoardAttachment(const char *name, int32_t right);
  // DL without LK, OW or IMG: the board of the request opened unlocked, the guest's right; 1
  // sent, 0 refused (nothing sent).
  int DownloadBoardAttachment(const char *name);
  int BSClass(const char *var, int32_t index, char *out);

  // ---- web: endpoints outside the login ----
  // Query fields DL, RM and DM (web/public_downloads.cpp, web/read_notices.cpp): downloads by link
  // record, published web-folder files and web-folder images; the read beacon; the mailing
  // refusal. Each writes its own content headers after the status lines; a request missing a
  // field, or naming a place the path rules refuse, gets nothing more. RealWriteCheckMail queues
  // the read-check notice (transfer/generated_mails.cpp); nothing is reported.
  void RealProcessDownload(const char *DL);
  void ProcessReadNoti();
  void ProcessDenyNoti();
  void RealWriteCheckMail(const char *sendmail, const char *recvmail, const char *Subject, int32_t sector);
  // Sends the open file f whole as a download named name (image 1: shown, not saved), pausing
  // DOWNSLEEP ms after each piece when pause is set; closes f.
  void SendDownloadFile(FILE *f, const char *name, int image, int pause);
  // Sends ./skin/common/khtmls/<name> with its content headers; nothing when it cannot be opened.
  void SendCommonPage(const char *name);
  // The file a published record names, accepted only inside its owner's trees (the personal one
  // and the common one of the owner's board group): 1 with *clean, else 0.
  int PublishedFilePath(const char *owner, const std::string &path, std::string *clean);

  // ---- web: template engine ----
  // Skin templates (web/template_*.cpp), their conditions and loops and the class variables
  // (web/class_variables*.cpp), on the loop state and list figures of the block above. Nothing
  // here reports failure: a missing or refused template gives the error page, a name that does
  // not resolve prints "unknown[name]".
  // Renders template next with the page set-up; nothing for a refused name or in command mode.
  void ShowProcess(const char *next);
  // Finds and streams one template; recalldepth 0 for the page, one more per include level.
  void ShowProcessCore(const char *next, int32_t recalldepth, char *subj, char *prvpeople, char *compeople,
                       char *filterstring);
  // One token met outside skipped text: 0 go on, -1 skip to the matching end, > 0 the offset of
  // the next loop round.
  int32_t tokenprocess(char *token, int32_t rp, char *subj, char *prvpeople, char *compeople, char *filterstring);
  // The number a macro argument names: a final ')' removed in place, then the variable's value or
  // the text itself read as a decimal.
  int32_t GetNextTokenValue(char *text);
  // 1 true (a condition frame is open), 0 false or malformed.
  int IfProcess(const char *text);
  // 1 opened (or a kind without a frame), 0 the loop has no element.
  int LoopProcess(const char *sp, int32_t rp, char *subj, char *prvpeople, char *compeople, char *filterstring);
  // The loop's backpoint for a further round, else -1 (closed, or nothing open).
  int32_t EndProcess(char *subj, char *prvpeople, char *compeople, char *filterstring);
  void pushloopidx(const LOOPSTRUCT &state);
  LOOPSTRUCT poploopidx();
  // out holds TEMPLATE_VALUE_SIZE bytes; 1 resolved (or a true bare test), 0 not (out empty).
  int GetClassVariable(const char *name, char *out);
  int UserClass(const char *var, char *out);
  int RootClass(const char *var, char *out);
  // Position of the mailbox mail with mail index n, of the pass entry "*addr", of the reject
  // entry addr; -1 when there is none.
  int32_t findmail(int32_t n);
  int32_t findpass(const char *addr);
  int32_t findreject(const char *addr);
  // Removes the mails of one folder (spam: those older than the last showing of the spam list),
  // at most FLUSH_MAILS_PER_REQUEST of them; the number removed.
  int32_t FlushTrash(int32_t folder);
  // 1 when Delete moves a mail of folder into the trash (the trash is in use and the mail is
  // neither there nor in the spam folder); 0 when Delete removes it for good.
  [[nodiscard]] int DeleteMovesToTrash(int32_t folder) const;
  // The template engine's own steps.
  void PrintTemplateValue(const char *value);
  void PrintSignature();
  void TemplateErrorPage(int32_t lps, const char *next);
  void TemplatePageSetup(char *subj, char *prvpeople, char *compeople, char *filterstring);
  void TemplatePagers();
  void TemplateSort();
  int32_t CountPageMails(const char *subj);
  int ListMatches(int32_t slot, int32_t i, int32_t paging, char *prvpeople, char *compeople, char *filterstring);
  void CloseLoopSlot(int32_t slot);
  int32_t AdvanceFileLoop(int32_t slot);

  // ---- web: list classes, mail variables and macros ----
  // Providers of the list classes and of the mail and board-note classes (web/list_classes*.cpp,
  // web/mail_class.cpp) and the macro table (web/macro_*.cpp). Providers follow GetClassVariable's
  // contract: 1 resolved (value in out, TEMPLATE_VALUE_SIZE bytes, or printed escaped), 0 not.
  // MacroFunction: 1 when a macro of the table matched (whatever it printed), 0 when none did.
  int FoldClass(const char *var, int32_t index, char *out);
  int FilterClass(const char *var, int32_t index, char *out);
  int PopClass(const char *var, int32_t index, char *out);
  int GroupClass(const char *var, int32_t index, char *out);
  int CommonGroupClass(const char *var, int32_t index, char *out);
  int AddressClass(const char *var, int32_t index, char *out);
  int CommonAddressClass(const char *var, int32_t index, char *out);
  int AutoreplyClass(const char *var, char *out);
  int SpamfilterClass(const char *var, char *out);
  int PassClass(const char *var, int32_t index, char *out);
  int RejectClass(const char *var, int32_t index, char *out);
  int FileEntryClass(const char *prefix, const char *var, char *out);
  int WFFilesClass(const char *folder, const char *var, char *out);
  int SendCheckClass(const char *var, char *out);
  int MailingRefusingClass(const char *var, char *out);
  int MailClass(const char *var, int32_t index, char *out);
  int NoteClass(const char *var, int32_t index, char *out);
  // The mail renderers' variables of MailClass (web/mail_class_renderers.cpp): 1 resolved, 0 not,
  // -1 when var is none of theirs.
  int MailRendererVariable(const char *var, int32_t index, char *out);
  int MacroFunction(char *token);
  // The check-box rows of the personal _attach/ or _link/ folder and the save of the checked
  // names (web/webfolder_picks.cpp); path outside the personal tree prints "Access Denied.".
  void ShowWebFolder(const char *path);
  // Job UserDownload (webmail/user_download.cpp): one decoded part of the reader's own mail.
  long ProcessUserDownload();
  // Its archive case: the account's own mailbox archive; 1 sent, 0 refused or missing.
  long SendMailboxArchive(const char *ud);
  // Its web-folder cases (webmail/user_download_files.cpp): a file of the user's own trees (1
  // sent, 0 refused or missing) and a published file of any account (1 after any answer).
  long SendWebFolderFile(const char *ud);
  long SendPublishedFile(const char *ud);
  // Text printed into the page escaped for HTML, whatever its length: convsafe mode 2 (one line,
  // fit for attribute values) or mode 0 (line ends become "<br>").
  void PrintEscaped(const char *text, int mode = 2);

  // ---- webmail ----
  // Login and logout (webmail/login*.cpp): 1 done (Next is rendered), 0 refused with its page or
  // answer line. formkey is the session's anti-forgery value, set by a login or by the dispatcher.
  char formkey[24] = {};
  long ProcessUserLogin();
  long ProcessUserLogout();
  // Logout's clean-up of old trash and spam mails; the number deleted.
  int32_t AutoDeleteOldMails();
  // Sign-up without a login (webmail/registration.cpp): UserRegister 1 created (Next is rendered),
  // 0 refused with its page or answer line; UserCheck and EmailCheck 1 with the page to show in
  // checkpage (the request's field success or fail, may be null), 0 after the remote answer.
  // SystemNotice writes the "[SystemNoti]" mail about account ID to the administrator address.
  const char *checkpage = nullptr;
  long ProcessUserCheck();
  long ProcessEmailCheck();
  long ProcessUserRegister();
  void MakeGreetingMail(const char *id, const char *domain);
  void SystemNotice(const char *subject, const char *what);
  // UserInfoBrief (webmail/account_info.cpp): the remote answer; 0 outside remote command mode.
  long ProcessUserInfoBrief();
  // Profile and settings of the logged-in user (webmail/profile_commands.cpp): 1 render Next, 0
  // after the error page or the remote answer.
  long ProcessUserModify();
  long ProcessAutoReply();
  long ProcessUserEditSpam();
  long ProcessUserInitSpam();
  long ProcessUserRemoveOld();
  // Backup, restore, archive and deletion request (webmail/account_upkeep.cpp): 1 render Next
  // (UserZip prints its own progress page first), 0 after the error page.
  long ProcessUserBackup();
  long ProcessUserRestore();
  long ProcessUserZip();
  long ProcessUserDelete();
  // Private and common address books (webmail/address_books.cpp, address_csv.cpp): 1 render Next
  // (the exports print the CSV), 0 after the error page (an export without UD prints nothing).
  long ProcessAddressEdit();
  long ProcessCommonAddressEdit();
  long ProcessAddressDelete();
  long ProcessCommonAddressDelete();
  long ProcessAddressMove();
  long ProcessCommonAddressMove();
  long ProcessAddressSel();
  long ProcessCommonAddressSel();
  long ProcessGroupOpen();
  long ProcessGroupAdd();
  long ProcessCommonGroupAdd();
  long ProcessGroupDelete();
  long ProcessCommonGroupDelete();
  long ProcessAddressImport();
  long ProcessCommonAddressImport();
  long ProcessAddressExport();
  long ProcessCommonAddressExport();

  // ---- webmail: composed mail writer ----
  // The one writer of every mail composed on the web (webmail/compose_*.cpp, compose_mail.h).
  // RealCreateMail expands the receivers, takes a mail index and writes head and body whole
  // (temporary file, sync, rename); the index, or -1 (list, file or index not available), -2
  // (receiver limit), -3 (no receiver, or a group-tree path outside the sender's), -4 (too large
  // or over the disk quota). Every failure leaves no file and gives the index back; recvname
  // (16 bytes) is then empty. The receiver helpers follow the same contract: CreateMail_AddEmail
  // 1 limit reached, 0 added or a duplicate, -1 no address; ScanUserDeepGroupTree 1 when the limit
  // stopped it; RetriveGroup the member records met.
  SMTPMAILDATA smd{};
  ATTACHLIST attachlist[COMPOSE_MAX_ATTACHLIST]{};
  ComposeRun *composerun = nullptr;  // the running call
  // The download links of a mail forwarded with its parts, carried into the forward's link table.
  std::vector<CarriedLink> forwardedlinks;
  long RealCreateMail(SMTPMAILDATA *mail, long cat, long mailtime, long tag, char *recvname);
  long CreateMail_AddEmail(const char *token, const char *recvname, long *MaxReceiver, long *MaxRcvPart,
                           long recvmailsize, RECVMAIL *rm, long printoption, long sameflag);
  long ScanUserDeepGroupTree(const char *folder, long *MaxReceiver, long *MaxRcvPart, long recvmailsize,
                             RECVMAIL *rm, long printoption);
  long RetriveGroup(long gid, long *MaxReceiver, long *MaxRcvPart, long recvmailsize, RECVMAIL *rm,
                    long printoption);
  // The hand-over of the staged outgoing mail m->FnSector to the send queue, after the connection
  // has closed (webmail/send_handover.cpp). No result: a failure is logged and keeps the staged
  // pair. Only MailType 3 is handed over.
  void MakeRealSendFile(SMTPMAILDATA *m);
  void SendStackCopy(const char *body, int32_t queueindex);
  // A relay-mailing retry's list (webmail/send_check_actions.cpp), handed to the relay check after
  // the connection has closed: the check's own request needs the account's lock this one holds.
  std::string relaycheck_list;
  void StartPendingRelayCheck();
  // 1 when the request field HtmlText begins with '1'; stores the choice in the loaded account.
  long SetIsHTML();
  // The mail template (request field MailTemplate, only ./mailskin/template_<digits>.html) up to
  // its "$msg;" marker, and the rest of it; without one "<html><body>" and "</body></html>".
  void RealPrintTemplateHead(const char *fn);
  void RealPrintTemplateTail();

  // The compose flow (webmail/compose_flow*.cpp, form_mail.cpp): MailWrite and MailPass print the
  // progress frame (MailWrite's answer line in remote command mode) around the one working routine
  // RealProcessMailWriteCore(attach category, source mail index or -1), which the WAP pages and
  // the console call too; 1 stored or written (a draft too), 0 after the page of the failure.
  // FormMail mails a form to the administrator: 1 written, else 0.
  long ProcessMailWrite();
  long ProcessMailPass();
  long RealProcessMailWriteCore(long category, long source);
  long RealProcessMailPassCore(long source);
  long WriteFormMail();

  // The small-phone front end of the "wap." host (webmail/wap_front_end.cpp, wap_pages.cpp): each
  // page a WML 1.1 deck (flag 1) or small HTML (flag 0). wapmain prints the frame around
  // WAPPrintJob, which maps and checks the account and its session and runs the Job; the page
  // builders print one page (ID the checked account, the bounds checked by WAPPrintJob).
  void wapmain(int32_t flag);
  void WAPPrintJob(int32_t flag);
  void WAPErrorPage(int32_t flag, const char *msg);
  void WAPLoginPage(int32_t flag);
  void WAPLogin(int32_t flag, const char *ID, const char *Password);
  void WAPBoxList(int32_t flag, const char *ID);
  void WAPMailList(int32_t flag, const char *ID, int32_t box, int32_t page);
  void RealWAPMailRead(int32_t flag, const char *ID, int32_t mail, int32_t box, int32_t page);
  void WAPMailReplyPage(int32_t flag, const char *ID, int32_t mail, int32_t box, int32_t page);
  void WAPMailWritePage(int32_t flag, const char *ID);
  void WAPMailReply(int32_t flag, const char *ID, int32_t box, int32_t page);
  void WAPMailWrite(int32_t flag, const char *ID);

  // The board Jobs (webmail/board_*.cpp) on the board the dispatcher opened, with the requester's
  // right in boardhead.permision: 1 render Next (NoteWrite and NoteModify print the progress
  // frame first), 0 after the error page (NoteAddCount and NoteSearchIt may give 0 without one).
  // ProcessNoteWrite(index, password): -1 writes a new article, else modifies that one (the
  // caller checked the password); RealProcessNoteWriteCore writes the article, saves its record
  // and sends the board's notice mail.
  long ProcessNoteWriteNew();
  long ProcessNoteWrite(int32_t index, const char *password);
  long RealProcessNoteWriteCore(const char *email, const char *category, const char *name, int32_t oldsector,
                                const char *password, int32_t fixtop);
  long ProcessNoteModify();
  long ProcessNoteDelete();
  long ProcessNoteCopy(int32_t destadmin);
  long ProcessNoteCopyJob() { return ProcessNoteCopy(destboardadmin); }
  long ProcessNoteAddCount();
  long ProcessNoteIsWrite();
  long ProcessNoteSearchIt();
  long ProcessTailAdd();
  long ProcessTailDelete();

  // Mail actions of the list and read pages (webmail/mail_actions.cpp): 1 render Next, 0 after
  // the error page. ProcessMailDelete's force 1 deletes for good; the two Jobs call it.
  long ProcessMailDelete(int32_t force);
  long ProcessMailDeleteToTrash();
  long ProcessMailDeleteForce();
  long ProcessNewMail();
  long ProcessMailMove();
  long ProcessMailAllow();
  long ProcessMailBlock();
  long MailSenderToList(int pass);
  long ProcessMailReply();
  long ProcessGradeCheck();
  // Marks the record at position changed and rewrites its mirror file.
  void MailRecordChanged(int32_t position);
  // Downloads of mails and attachments (webmail/mail_downloads.cpp): 0 (no template follows).
  long ProcessMailDownload();
  long ProcessAttachDownload();
  // Delivery report of a sent mail as CSV (webmail/send_check_download.cpp): 1, or 0 without UD.
  long ProcessSendCheckDownload();
  void SendFolderArchive(const std::string &folder, const std::string &zip, const std::string &name);
  void WriteAttachments(int32_t position, const std::string &folder);
  // Folders, filters, sender lists, access markers, forward addresses and POP accounts
  // (webmail/folder_commands.cpp, folder_zip.cpp, filter_commands.cpp, sender_list_commands.cpp,
  // access_markers.cpp, pop_accounts.cpp): 1 render Next, 0 after the error page.
  long ProcessFoldAdd();
  long ProcessFoldModify();
  long ProcessFoldHidden();
  long ProcessFoldPOP3();
  long ProcessFoldShow();
  long ProcessFoldDelete();
  long ProcessFoldMove();
  long ProcessFoldZip();
  long ToggleFolderFlag(int pop3);
  // Field `name` as a folder number from lowest to the folder count; 0 after the error page.
  int FolderIndexField(const char *name, int32_t lowest, int32_t *folder);
  // Every folder reference x becomes map[x]; -1 in the map sends mails to mailmoved and filter and
  // account targets to listmoved.
  void RenumberFolders(const std::vector<int32_t> &map, int32_t mailmoved, int32_t listmoved);
  long ProcessFilterAdd();
  long ProcessFilterDelete();
  long ProcessPassAdd();
  long ProcessRejectAdd();
  long ProcessPassAddReturn();
  long ProcessRejectAddReturn();
  long ProcessPassDelete();
  long ProcessRejectDelete();
  long SenderListAdd(int pass, int quiet);
  long SenderListDelete(int pass);
  int AddSenderFromField(const char *text, int pass, int32_t *lps);
  long ProcessAllowIP();
  long ProcessDenyIP();
  long ProcessDeleteAllowIP();
  long ProcessDeleteDenyIP();
  long SetAccessMarker(int allow);
  long ProcessAddForwardEmail();
  long ProcessDeleteForwardEmail();
  long ProcessPopEdit();
  long ProcessPopDelete();
  // Collection from the external POP3 accounts (webmail/external_pop3.cpp, pop_read.cpp): PopRead
  // prints its own page (or the command's answer line); RealProcessPopReadCore gives 1, or 0 after
  // a printed failure. The helpers: PopCollectAccount 1 done, 0 account failed, -1 stop;
  // PopFetchMessage and PopStoreRecord 1 stored, 2 duplicate, 0 transfer error, -1 stop.
  long ProcessPopRead();
  long RealProcessPopReadCore();
  int PopCollectAccount(int32_t i, const SECTION500 &acc, int32_t *mailboxfull);
  int32_t PopFetchMessage(POPSTRUCT *p, const SECTION500 &acc, SECTION800 *rec);
  int32_t PopStoreRecord(const SECTION500 &acc, SECTION800 *rec, const char *body, const char *head);
  int PopIsDuplicate(const SECTION800 &rec);
  void PopSortByReceiveTime();
  void PopAutoDelete();
  void PopPrint(const char *text);
  void PopPrintText(int32_t n, const char *value);
  // Why the account being read gave no more mail: language text n with its value, printed as
  // progress and kept for the answer of the page.
  void PopReason(int32_t n, const std::string &value = std::string());
  void PrintPopResults();

  // ---- web: stored-mail renderers ----
  // Bodies (web/mail_body_render.cpp), header values and recipients
  // (web/mail_header_render.cpp), attachment lists and images (web/mail_attach_render.cpp,
  // web/mail_image_link.cpp), raw text, body download and queue count
  // (web/mail_raw_render.cpp); their pieces are in web/mail_render.h. Each parses the mail with
  // RealReadEmail (index >= 0 a mailbox position, < 0 the open board's article -1 - index) and
  // prints into the page; every text taken from the mail is escaped where it is printed and mail
  // HTML always passes the sanitiser. A mail that cannot be read prints only the stated fallback.
  // Results: RealFindInText and RealPrintMailBody 1 when a search found substr, else 0;
  // RealPrintMailBodyCharset 0; SendCheck 0 while the mail is queued, else 1.
  void RealPrintHtmlBody(const char *ID, int32_t cat, int32_t index, int32_t createtime);
  void RealPrintHtmlBodyEUCKR(const char *ID, int32_t cat, int32_t index, int32_t createtime);
  void RealPrintTextBody(const char *ID, int32_t cat, int32_t index, int32_t createtime);
  void RealPrintTextBodyEUCKR(const char *ID, int32_t cat, int32_t index, int32_t createtime);
  // The body as plain text in the stored form (EUC-KR, characters it lacks as references; an HTML
  // body without its markup), converted as the read page converts it, into *out, at most limit
  // bytes; the mail is read without its read mark. Empty when it cannot be read.
  void RealMailBodyText(const char *ID, int32_t cat, int32_t index, int32_t createtime, size_t limit,
                        std::string *out);
  // The HTML part of mailbox mail `index` as its markup in EUC-KR, at most limit bytes; empty
  // without an HTML part or when it cannot be read.
  void RealMailHtmlText(const char *ID, int32_t index, int32_t createtime, size_t limit, std::string *out);
  int32_t RealFindInText(const char *ID, int32_t cat, int32_t index, const char *substr, int32_t createtime);
  // Re 0 display, 1 raw, 2 search; SubType 0 text, 1 HTML.
  int32_t RealPrintMailBody(const char *ID, int32_t cat, int32_t createtime, const EMAILDATASTRUCT *Add,
                            int32_t SubType, int32_t Re, const char *substr);
  int32_t RealPrintMailBodyCharset(const char *ID, int32_t cat, int32_t createtime, const EMAILDATASTRUCT *Add,
                                   const char *srccharset, const char *destcharset, int32_t SubType, int32_t Re,
                                   const char *substr);
  // Feeds s through the link filter into the page; null s drains it.
  void PrintConvCID(const char *s, PCCID *pccid, int32_t createtime);
  void RealRenewal(int32_t index, int32_t createtime);
  void RealPrintReplyTo(int32_t index, int32_t createtime);
  void RealPrintDate(int32_t index, int32_t createtime);
  void RealPrintDateSimple(int32_t index, int32_t createtime);
  void RealPrintSubjectAll(int32_t index, int32_t createtime);
  void RealPrintSubjectOrg(int32_t index, int32_t createtime);
  void RealPrintSenderEmailRFC822(int32_t index, int32_t createtime);
  void RealPrintRecversEmailList(int32_t index, int32_t createtime);
  void RealPrintRecversEmail(int32_t index, int32_t createtime);
  // A draft's To and Cc receivers as the composer reads them back ("Name <address>; ...").
  void RealPrintDraftTo(int32_t index, int32_t createtime);
  void RealPrintDraftCc(int32_t index, int32_t createtime);
  // A draft's Bcc receivers, kept in the draft's own Bcc header.
  void RealPrintDraftBcc(int32_t index, int32_t createtime);
  void RealPrintPrimaryRecversEmail(int32_t index, int32_t createtime);
  void RealPrintPrimaryRecversEmailTotal(int32_t index, int32_t createtime);
  void RealPrintReferersEmail(int32_t index, int32_t createtime);
  void RealPrintContentType(int32_t index, int32_t createtime);
  void RealPrintCharset(int32_t index, int32_t createtime);
  void RealPrintSenderDomain(int32_t index, int32_t createtime);
  void RealPrintSenderIP(int32_t index, int32_t createtime);
  void RealPrintAttach(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintAttachPlain(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintAttachVert(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintAttachCheck(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintAttachKeep(int32_t cat, int32_t index, int32_t createtime);
  // The link files of the stored copy of mail time createtime (a draft), as boxes that keep them
  // for the mail sent from it (KeepLink00..); StoredCopyLinkFiles gives their paths.
  void RealPrintLinkKeep(int32_t createtime);
  std::vector<std::string> StoredCopyLinkFiles(int32_t createtime);
  void RealPrintAttachURL(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintAttachOrder(int32_t cat, int32_t index, int32_t createtime, int32_t order);
  void RealOpenImage(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintImage(int32_t cat, int32_t index, int32_t createtime);
  void RealLinkImage(int32_t cat, int32_t index, int32_t createtime);
  void RealPrintThumbnail(int32_t index, int32_t createtime);
  void RealPrintOriginalHeader(int32_t index, int32_t createtime);
  void RealPrintOriginalData(int32_t index, int32_t createtime);
  void RealDownloadText(int32_t index, int32_t createtime);
  int32_t SendCheck(int32_t sector, int32_t createtime, int32_t mode);

  // ---- groups ----
  // (the mid administrator's pages, web folders, calendars, mailing lists and the group tree)
  // The mid page frame (groups/mid_page_frame.cpp): the skin's midcommonhead.html with the login
  // token before every '?', the tail, and midscript.js with the token before every '?' after its
  // first 221 lines. MidAccessDenied prints the "Access Denied." answer and gives 0;
  // MidAdminRefused gives 1 after printing it when the logged-in account is no mid administrator.
  void PrintMidHTMLHead(const char *title = nullptr);
  void PrintMidHTMLTail();
  void PrintMidJS();
  long MidAccessDenied();
  long MidAdminRefused();
  // The mid console's Jobs (groups/mid_*.cpp): the handlers apply the mid administrator's scope
  // themselves; 1 done (a page of their own printed), 0 refused with the "Access Denied." answer or
  // an error page.
  long ProcessMidUserList();
  void ShowMidUserList(long sort, long listtype);
  // Registers a new account into his board group within his two quotas; 1 and Next is rendered.
  long ProcessMidUserRegister();
  // The editor of one account of his group: its form, save, Backup and Delete
  // (groups/mid_user_edit*.cpp).
  long ProcessMidUserEdit();
  void ShowMidUserEdit(char *workid, const char *hisdomain);
  // The bulk jobs on the accounts ticked in the list, and the bulk editor's form
  // (groups/mid_user_bulk*.cpp).
  long ProcessMidUserListEdit();
  void ShowMidUserListEdit();
  long ProcessMidUserListDelete();
  long ProcessMidUserListSum();
  long ProcessMidUserListBackup();
  long ProcessMidUserListDate();
  // The look of his board group: the footer and logo, and the notice (groups/mid_group_pages.cpp).
  long ProcessMidSkinEdit();
  long ProcessMidNoticeMessage();
  // The boards of his scope (groups/mid_board.cpp over groups/board_admin.h).
  long ProcessMidBoard();
  void ShowMidBoard();
  // Account state and deletion (groups/account_removal.cpp), shared by the console and the mid
  // console. WorkRootUserState prints the ID, then sets the state under the account's lock; 1 when
  // written. WorkRootUserDelete: state >= 0 sets the state, -1 does nothing (0), below -1 deletes
  // (1 when deleted).
  long WorkRootUserState(char *id, long state);
  long WorkRootUserDelete(char *id, long state);
  // Deletes an account with every file of it; an AccountRemoval code. logline writes the
  // deletion's web log line before the lock is released.
  int32_t RemoveAccount(char *id, long logline);
  // The deletion steps on an account that this request has locked and loaded.
  void RemoveLoadedAccount(char *id, long logline);
  // The calendar (groups/calendar_pages.cpp, calendar_memo.cpp): the month and year pages and the
  // day memo popup; from_request as SelectedCalendarDate gives it (1 a checked date of the request).
  long ProcessCalendar();
  long ProcessCalendarYear();
  long ProcessCalendarMemo();
  void ShowCalendar(const CalendarDate &sel);
  void ShowCalendarYear(const CalendarDate &sel);
  void ShowCalendarMemo(const CalendarDate &d, int32_t from_request, const char *wday);
  // Personal mailing lists and the refusal list (groups/mailing_lists.cpp): 0 with the "Access
  // Denied." answer for an account without ListMailing, else 1.
  long ProcessListMailing();
  void ShowListMailing();
  long ProcessMailingRefusing();
  // Web folders (groups/webfolder_*.cpp, groups/open_files.cpp): the manager, the list of
  // published files and the attachment and link picks.
  long ProcessUserFV();
  long ProcessOpenFV();
  long ProcessUserWF();

  // ---- admin ----
  // Edits ./data/multiadmin.dat (admin/root_multiadmin_page.cpp over core/multiadmin.h): ip null
  // and num >= 0 removes entry num, ip given and num < 0 adds ip. 1 done, 0 refused; mode 1 prints
  // nothing, mode 0 shows the refusal's page.
  long WorkRootMultiAdmin(const char *ip, long num, long mode);

  // Console session and pages (admin/root_*.cpp, admin/console_session.cpp). consoletoken is the
  // anti-forgery token of the request's console session (empty without one); the forms of the
  // console carry it in the field kConsoleTokenField.
  std::string consoletoken;
  // One line saying what a save kept (class "saved"), printed on the page that follows the save.
  void PrintSavedLine(const char *text);
  // The answer a save or removal of this request left in savedline, in a page's frame.
  void PrintSaveAnswer();
  // Keeps the one line that answers a save or removal: the language pack's text, "%s" taking what
  // (kLpsSaved, kLpsNotSaved, kLpsDeleted or a page's own).
  void SetSaveAnswer(int32_t text, const std::string &what = std::string());
  // The same with a count: "%d" takes n and "{one|many}" agrees with it (FillLpsText).
  void SetCountAnswer(int32_t text, long n, const std::string &what = std::string());
  // The same naming several things: each "%s" in turn takes the next of names.
  void SetSaveAnswerNames(int32_t text, const std::vector<std::string> &names);
  // Set once the request's console session may see the console's pages (not while the drawn or
  // built-in password must first be replaced): the console frame then links the start page.
  int consolehome = 0;
  // Set by the console's dispatcher: error and message pages then come in the console's frame
  // with a way back to the form that was sent.
  int consolepage = 0;
  // Set by the console's dispatcher: the language-pack text naming the Job's page, which the
  // console frame's title puts before the console's own name (0: the console's name alone).
  int32_t consoletitle = 0;
  // What a save of this request kept, for the template variable SavedLine (empty: nothing).
  std::string savedline;
  long ProcessRootLogin();
  long ProcessRootLogout();
  long ProcessRootModifyID();
  // saved: the line that tells what was saved, or null.
  void ShowRootModifyID(const char *saved = nullptr);
  long ProcessRootMultiAdmin();
  void ShowRootMultiAdmin();
  // The server settings form and its save (admin/root_settings_*.cpp).
  long ProcessRootModifyEnv();
  void ShowRootModifyEnv(const char *saved = nullptr);
  // The login form (a GET of RootLogin: credentials travel only in a POST).
  void ShowRootLogin();
  // The hidden anti-forgery field of a console form.
  void PrintConsoleTokenField();
  // Accounts (admin/root_user_register.cpp, account_removal.cpp, root_user_list*.cpp): 1 done,
  // 0 refused with its page, answer line or (mode 1) log line.
  long ProcessRootUserRegister(char *id, char *pw, char *name, char *domain, long mode);
  long ProcessRootUserRegisterJob();
  long ProcessRootUserList();
  void ShowRootUserList(long sort, long listtype);
  void PrintRootUserListBody(long sort, long listtype);  // the list page after its page head
  long ProcessRootUserListDelete();
  long ProcessRootUserListEdit();
  // Accounts in bulk (admin/root_user_import.cpp, root_user_export.cpp, root_user_list_*.cpp,
  // root_mid_list.cpp): each handler returns 1 after its page, 0 when nothing was sent.
  long ProcessRootUserImport();
  long ProcessRootUserExport();
  long ProcessRootUserSearchDownload();
  long ProcessRootUserListSum();
  long ProcessRootUserListBackup();
  long ProcessRootUserListDate();
  long ProcessRootUserListMove();
  long ProcessRootUserListImport();
  // Per account: print the ID first; 1 done, 0 failed (lock, read or write).
  long WorkRootUserListSum(char *id);
  long WorkRootUserListBackup(char *id);
  long WorkRootUserListDate(char *id);
  // The bodies of the shared store copied into the account's own folder; 1 when all are there.
  int MoveRootUserBodies(char *id);
  // One dropped mail file stored as a mail of the account (rcpt: its address for the head file);
  // 1 stored and the file removed (its mail index in stored_index), 0 passed over (why in skip).
  int ImportOneMailFile(char *id, const std::string &path, const std::string &rcpt, int32_t *stored_index = nullptr,
                        const char **skip = nullptr);
  // The mail import from an old POP3 server (admin/old_server_import.cpp, root_data_page.cpp): the
  // loaded account's mail fetched into its folder 4; the mails stored, -1 without a session.
  long ProcessRootPopRead(char *id, long mode);
  long ProcessRootUserListPOP();
  long ProcessRootData();
  void ShowRootData(long sort, long listtype);
  long ProcessRootMidList();
  void ShowRootMidList(long sort, long listtype);
  long ProcessRootMidUserList();
  void ShowRootMidUserList(long sort, long listtype);
  // The account editor (admin/root_user_edit*.cpp, root_user_rename.cpp, account_maintenance.cpp,
  // account_archive.cpp): id is the locked, loaded account. 1 done, 0 refused with its page or
  // answer line.
  long ProcessRootUserEdit();
  void ShowRootUserEdit(char *id);
  long SaveRootUserEdit(char *id);
  long RenameRootUser(char *id, const char *newid);
  void MoveRootUserStorage(const char *id, const std::string &f0, const std::string &f1, bool move,
                           const AccountSidePlan &plan);
  long RunRootUserOperation(int32_t op, char *id);
  long RootUserPop(char *id);
  // The mailbox index and store operations of the editor (admin/mailbox_repair.cpp).
  long RootUserListMails(char *id);
  long RootUserRecover(char *id);
  long RootUserImportFiles(char *id);
  long RootUserMoveStore(char *id);
  int32_t MoveForceEML(char *id, char *name, long cat, long index, long createtime);
  long RootUserZip(char *id);
  long RootUserUnzip(char *id);
  // The size recount of the loaded account: fills UseDiskSize and writes the account; the number
  // of records. print 1 prints a line per mail.
  int32_t RecountRootUser(char *id, int print);
  // The group store pages and the account group editors (admin/group_store_pages.cpp and
  // admin/group_store_print.cpp): SRPrintGroup prints a group and its subtree (option 0 with
  // member links, 1 group lines only) or one group with its members (option 4); 1 printed, 0 when
  // the group's file cannot be opened.
  long SRPrintGroup(int32_t gid, int32_t depth, int32_t option);
  long ProcessRootGroupList();
  void ShowRootGroupList();
  long ProcessRootUserGroupEdit();
  void ShowRootUserGroupEdit(char *id);
  long ProcessRootUserListGroupEdit();
  void ShowRootUserListGroupEdit();
  // The organisation group tree pages (admin/group_tree_pages.cpp): the tree page and the account
  // picker, each performing the tree operations its request names before it prints.
  long ProcessRootGT();
  void ShowRootGT(const char *path, long sort, long listtype);
  long ProcessRootGTUserList();
  void ShowRootGTUserList(const char *path, long sort, long listtype);
  // The site calendar (admin/root_calendar.cpp): the month page with its bulk actions and the memo
  // popup of one date; from_request as SelectedCalendarDate gives it (groups/calendar_pages.h).
  long ProcessRootCalendar();
  void ShowRootCalendar(const CalendarDate &sel);
  long ProcessRootCalendarMemo();
  void ShowRootCalendarMemo(const CalendarDate &d, int32_t from_request, const char *wday);
  // Virtual addresses and board categories (admin/root_hosts.cpp): 1 shown or done, 0 refused with
  // its page or answer line.
  long ProcessRootHost();
  void ShowRootVirtualEmail();
  long ProcessRootCategory();
  void ShowRootCategory();
  // Board administration (admin/root_board.cpp over groups/board_admin.h): 1 done or shown, 0 after
  // an error page.
  long ProcessRootBoard();
  void ShowRootBoard();

  // The whole-file editors (admin/root_file_editors.cpp) and the skin chooser
  // (admin/root_select_skin.cpp): 1 shown or saved, 0 after the error page.
  long ProcessRootGreetingMail();
  long ProcessRootWarningMail();
  long ProcessRootNoticeMessage();
  long ProcessRootVirusFilter();
  long ProcessRootSpamFilter();
  long ProcessRootBaseConfig();
  long ProcessRootComAddr();
  long ProcessRootSelectSkin();
  // The console's file manager and download (admin/root_file_manager.cpp, admin/root_download.cpp).
  long ProcessRootFV();
  long ProcessRootDownload();
  void ShowRootSelectSkin();
  // The system page and its actions (admin/root_system_info.cpp), the log and queue viewer behind
  // ViewLog (admin/root_log_view.cpp, admin/root_queue_view.cpp). ProcessRootSystemInfo gives 0
  // once a restart or stop was taken and answered, else 1; CommonControl 5 gives the boot state.
  long ProcessRootSystemInfo();
  void ShowRootSystemInfo();
  long CommonControl(long code);
  void ShowRootSystemInfoView(long code);
  // The administrator's mail (admin/root_write_mail.cpp): 1 shown or composed, 0 when the composer
  // refused the mail.
  long ProcessRootWriteMail();

  // The administrator Jobs (admin/root_dispatch.cpp): the console session check, the handler of the
  // Job, the settings record saved when cud is set, then the Next template. Result 1 rendered or
  // answered, 0 refused.
  long PrintRootHTMLBody(const char *Job, const char *Next);
};
