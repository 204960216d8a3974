// Outbound delivery: the queue runner of the SEND, RETURN, LIST and TOOL roles, the delivery of one
// recipient of one queued mail per run, and the SMTP client dialogue with the next hop.
//
//   SendMail            the queue role's main loop (registered as the queue-runner engine)
//   RealSendMail        one delivery run of one queued mail, in a forked child holding its lock
//   RunSmtpDialogue     the client dialogue on a connected socket
//   DeferUser/DeleteUser the one-byte edits of a queued head
//   StartRelayMailingList / StartPOP3Client  the LIST role's local web commands
//
// Error contract: failures of peers, files and DNS are logged to LOGFNs (refusals also to LOGFNf)
// and end as a later retry or a bounce, never as a crash; a run reports 1 when the mail is gone
// or settled and 0 when it stays queued.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dns.h"

// Dialogue states.
enum SmtpClientStep : int32_t {
  CLIENT_IDLE = 0,
  CLIENT_CONNECTED = 2,
  CLIENT_GREETED = 3,
  CLIENT_MAIL = 4,
  CLIENT_RCPT = 5,
  CLIENT_DATA = 6,
  CLIENT_BODY = 7,
  CLIENT_SENT = 8,
  CLIENT_QUIT = 9,
};

// The record of one delivery run (one recipient of one queued mail).
struct OutboundRun {
  int32_t stype = 3;       // queue type: 3 SEND, 9 RETURN, 5 LIST, 7 TOOL
  int32_t fnssector = 0;   // mail index
  std::string body_path;   // the queued body
  int32_t trace = 0;
  int64_t curtime = 0;     // the time of the scan that found the mail
  FILE *head = nullptr;    // open head (r+) and body (rb)
  FILE *body = nullptr;
  FILE *head_main = nullptr;  // the head file while a LIST branch head is `head`
  std::string sendmail, sendname;
  // The address as delivered and reported: a relay-mailing copy's "_NN" goes to copynumber.
  std::string recvmail, recvname;
  char trydigit = '0';             // before this run's attempt
  int64_t recvpos = -1;            // offset of the try digit
  std::string subject;
  char kind = 0;
  int32_t checkfn = 0;
  int64_t sendtime = 0;
  int32_t copynumber = -1;
  int32_t expand_macros = 0;  // composer mail (W, M, T, LIST queue): placeholders are expanded
  // The charset that a relay mailing's ^b body named; its ^f attachment names follow it.
  mutable std::string relay_cs;
  // The charset of the part the body lines being expanded belong to (a receiver's values are
  // written in it), and whether the last line was a Content-Type line still to be continued.
  mutable std::string part_cs;
  mutable bool part_type_open = false;
  // That part is HTML (a value goes in escaped) and quoted-printable (a value goes in encoded).
  mutable bool part_html = false;
  mutable bool part_qp = false;
  NextHop hop;
  // Dialogue results.
  int32_t step = CLIENT_IDLE;
  int32_t authstep = 0;
  int32_t conn_flag = 0, send_flag = 0, deny_flag = 0, return_flag = 0;
  int32_t net_flag = -1;
  int32_t keep = 0;  // the dialogue ended between transactions: the connection may carry another
  int32_t sccode = -1;
  int32_t code = 0;
  std::string oms;
  // A 4xx to RCPT that leaves the recipient for a later try: the reply, kept for the queue's note.
  std::string deferred;
  // What went wrong with the last host when it was the connection, not a reply ("connection lost
  // ...", "time-out ..."); "" after a reply. The queue's note names it rather than the last reply.
  std::string failure;
  int32_t recv_return_flag = 0;  // the recipient's last try failed at network level: bounce it
  int32_t finished = 0;          // the recipient was settled as failed for good
  // What the run did, for the caller that runs a mail again (RunOutcome).
  int32_t attempted = 0;
  int32_t gone = 0;
  int64_t queuetime = 0;
};

// What one run did with its mail.
struct RunOutcome {
  int32_t attempted = 0;  // a recipient was taken: tried, or settled by a policy
  int32_t gone = 0;       // the mail was removed
  int64_t recvpos = -1;   // offset of the try digit of the recipient taken
  int64_t queuetime = 0;  // line 1 of the head (0 when the head was not read)
};

// The queue role's loop; returns when the role stops.
void SendMail();
// One delivery run; see the header comment. index is the mail index. Recipients whose try digit
// lies at an offset listed in `skip` are not taken (they were tried already by the caller's
// earlier runs); out (optional) tells what the run did.
int32_t RealSendMail(int32_t stype, int32_t index, int64_t curtime, int32_t trace,
                     const std::vector<int64_t> *skip = nullptr, RunOutcome *out = nullptr);
// Runs the dialogue on sock (connected, blocking) until it ends; timeout_ms bounds each wait.
// reused: sock was kept from an earlier mail (TakeKeptConnection), the transaction starts at MAIL.
// Afterwards run->keep tells whether the connection may carry the next mail (KeepConnection).
void RunSmtpDialogue(OutboundRun *run, int sock, int32_t timeout_ms, int reused);

// Connections a delivery worker keeps between mails, keyed by host, port and smarthost AUTH.
// Take gives a kept connection that answered RSET with 250, or -1 (a dead one is closed).
int TakeKeptConnection(const char *host, int32_t port, int32_t auth, int32_t timeout_ms);
void KeepConnection(const char *host, int32_t port, int32_t auth, int sock);
// Ends (QUIT) the kept connections idle for idle_ms or longer; all of them for idle_ms < 0.
void CloseKeptConnections(int32_t idle_ms);
size_t KeptConnectionCount();

struct QueueHead;
// The account whose sending limits a queued mail is charged to: the authenticated account of a
// relayed mail; none for a mail relayed without AUTH; else the sender's account (real_sender:
// the sender's virtual address resolved, or null), the address cut at '@'.
std::string ChargedAccount(const QueueHead &head, const char *real_sender);
// At byte pos of an open head: the next try digit ('9' becomes '*'); 0 when the byte was '*'.
int DeferUser(FILE *head, int64_t pos);
// At byte pos: '*'; 0 when it already was '*'.
int DeleteUser(FILE *head, int64_t pos);

// Marks the run's recipient finished, records status code sccode, bounces with code and text and
// writes the send-history failure line.
void SettleFailedRecipient(OutboundRun *run, int32_t sccode, int32_t code, const char *text);
// The send-history line of a final outcome (failure 1, success 0), when LOGSENDHISTORY is set.
void SendHistoryLine(const OutboundRun &run, int failure);
// The greeting name the client uses (MTANAME, DOMAINNAME, the sender's domain).
std::string ClientGreetingName(const std::string &sendmail);
// One body line with the placeholders expanded: r c n i d a e k in lines of at most 511 bytes; the
// relay mailing's content set by m (the mail), b (the body) and f (the attachments) in any line,
// ahead of the line's own text. Never a bare "." line.
std::string ExpandBodyLine(const OutboundRun &run, const std::string &line);
// 1 when a 554 at the end of the data says that the recipient's account at the one large provider
// (domains "yahoo." and "ymail.") is gone for good rather than refused for now.
int ProviderAccountGone(const std::string &recipient, const std::string &text);
// The base64 text of "\0user\0password" (SASL PLAIN).
std::string AuthPlainToken(const char *user, const char *password);

// Local web commands to the HTTP role; 1 when it answered code 0.
int StartRelayMailingList(const char *name);
int StartPOP3Client(const char *account);
// The code of a remote-command answer: the number just before its last '|', "-1" without one.
std::string RemoteCommandCode(const std::string &answer);
