// Mails the server writes itself into the RETURN queue ./data/return/: bounces (three writers, one
// per place a failure is found), auto-replies, notice mails and forwarded copies for an account's
// forward addresses, and the quota warning. Each is a recipient-first head and a body under a mail
// index of queue kind 9 (QUEUE_RETURN).
//
//   Pure builders (Generated*Head, *Body): the exact bytes of a head or a body from their inputs,
//   time and random number included, so tests can compare them.
//   WriteReturnMail: index from FREE, mailing lock on the RETURN channel, both files written under
//   temporary names, synced and renamed (body first), lock released.
//   The writers themselves are members of the session object (cgi.h, "transfer" block) and of the
//   server object (mailserver.h).
//
// Text that comes from a failed mail or a peer (subjects, reply texts) loses CR, LF and NUL, and
// every body line that begins with '.' is doubled, so that no generated mail can end early at the
// receiving server or carry extra header lines.
//
// Error contract: nothing is logged. A mail that cannot be written whole is dropped; any index
// taken is given back and no file is left. The callers are not told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGI;

// The settings the generated mails depend on, taken from the settings record and the language
// pack at the time of writing (GeneratedSettingsNow).
struct GeneratedSettings {
  std::string domain;          // DOMAINNAME
  int32_t sendtrycount = 1;    // SENDTRYCOUNT (1..10)
  int32_t automailnochar = 0;  // AUTOMAILNOCHAR: no charset in the MIME block
  int32_t cancelreply = 0;     // CancelReply
  std::string addtext;         // the settings' AddText
  std::string charset;         // language pack text 1
  int32_t gmtshift = 9;        // GMTSHIFT
};
GeneratedSettings GeneratedSettingsNow();

// What an account contributes to its auto-reply, notices and warnings.
struct GeneratedAccount {
  std::string id;
  std::string name;       // SECTION100.Name
  std::string domain;     // the Domain argument of the writer
  std::string addtext;    // SECTION100.AddText
};

// MIME blocks.
enum GeneratedMimeKind : int32_t {
  GENMIME_BOUNCE = 0,  // 8bit text/plain
  GENMIME_NOTICE = 1,  // base64 text/plain
  GENMIME_HTML = 2,    // base64 text/html (auto-replies, warnings)
};
std::string GeneratedMimeBlock(int32_t kind, int32_t automailnochar, const char *charset = "EUC-KR");
// A text/plain part (GENMIME_BOUNCE dot-stuffed, GENMIME_NOTICE in Base64) with its MIME block:
// EUC-KR, or UTF-8 when the stored text holds characters EUC-KR lacks and a charset may be named.
std::string GeneratedPlainPart(CGI *cgi, int32_t kind, const std::string &text, int32_t automailnochar);

// 1 when a mail caused by sender `sendmail` must not be written: null, empty, or
// "POSTMASTER@"+domain (compared exactly).
int GeneratedSenderRefused(const char *sendmail, const std::string &domain);
// The language pack number of an error code's text (901..923, 908..921, else 900).
int32_t ErrorCodeTextNumber(int32_t code);
// text with CR, LF and NUL removed (NUL ends a C string, so only CR and LF remain to remove).
std::string GeneratedCleanText(const char *text);
// Doubles the '.' at the start of every line of text.
std::string DotStuff(const std::string &text);
// Base64 of text through the session object's writer (76-character CRLF lines).
std::string GeneratedBase64(CGI *cgi, const std::string &text);
// The address an account sends from: domain itself when it holds '@', else id@domain.
std::string AccountAddress(const std::string &id, const std::string &domain);

// The recipient-first head of a generated mail: time, sender, first try digit and recipient, an
// empty line, and "[Subj" + kind + subject.
std::string GeneratedHead(int64_t now, const std::string &sender, int32_t sendtrycount, const std::string &recipient,
                          char kind, const std::string &subject);

// The facts a bounce body reports.
struct BounceFacts {
  std::string sendmail;   // the sender bounced to
  std::string recvmail;   // the failed recipient
  std::string target;     // the session's domain or the account word (empty for the server's form)
  std::string subject;    // the failed mail's subject
  int64_t failedtime = 0; // receive time of the failed mail
  int32_t code = 0;
  std::string oms;        // reply text; empty: none given
  int32_t has_oms = 0;
};
// The bounce subject: "ReturnMail (%s %s)" (session and delivery forms) or "ReturnMail (%s)"
// (server form, server_form 1).
std::string BounceSubject(const BounceFacts &f, int server_form);
// The whole body of a bounce, ".\r\n" line included. now is the writing time, rnd the random
// number of its Message-ID.
std::string BounceBody(const BounceFacts &f, int server_form, int64_t now, int32_t rnd, const GeneratedSettings &s);

// Auto-reply: body text is the auto-reply record's body.
std::string AutoReplySubject(const std::string &subject);
std::string AutoReplyBody(CGI *cgi, const GeneratedAccount &a, const std::string &sendmail, const std::string &subject,
                          const std::string &replytext, int64_t now, int32_t rnd, const GeneratedSettings &s);
// Notice mail to one forward address.
std::string NoticeSubject(const GeneratedAccount &a, const std::string &subject);
std::string NoticeBody(CGI *cgi, const GeneratedAccount &a, const std::string &sendmail, const std::string &forward,
                       const std::string &subject, int64_t now, int32_t rnd, const GeneratedSettings &s);
// Quota warning from the subject and HTML text of ./data/warning.mail.
std::string WarningBody(CGI *cgi, const GeneratedAccount &a, const std::string &subject, const std::string &html, int64_t now,
                        int32_t rnd, const GeneratedSettings &s);

// Greeting mail of a new account from the subject and HTML text of ./data/greeting.mail: from the
// settings' NAME at the administrator address `admin`, to the account's Domain when that is a whole
// address (else "<>"); Message-ID right side `emailid`.
std::string GreetingBody(CGI *cgi, const std::string &domain, const std::string &name, const std::string &admin,
                         const std::string &emailid, const std::string &subject, const std::string &html, int64_t now,
                         int32_t rnd, const GeneratedSettings &s);
// Notice of the system ("[SystemNoti] ...") from `from` to `to`: subject and plain text as given.
std::string SystemNoticeBody(CGI *cgi, const std::string &from, const std::string &to, const std::string &subject,
                             const std::string &text, int64_t now, int32_t rnd, const GeneratedSettings &s);

// Read-check notice to the sender of a relay mailing: subject "[Check] %s (%s)" (subject, reader)
// and the whole body, ".\r\n" line included.
std::string CheckNoticeSubject(const std::string &subject, const std::string &recvmail);
std::string CheckNoticeBody(CGI *cgi, const std::string &sendmail, const std::string &recvmail,
                            const std::string &subject, int32_t sector, int64_t now, int32_t rnd,
                            const GeneratedSettings &s);

// The forward addresses of an account: the plain files of ./data/userd/<id>/forward/, the first 10
// in directory order; a name without an address uses one of the ten and gives nothing.
std::vector<std::string> ForwardAddresses(const char *id);
// ./data/warning.mail: 1 with its first line (at most 256 bytes, "none" when the file has no line)
// and the rest (at most 65,535 bytes); 0 when it cannot be opened.
[[nodiscard]] int ReadWarningMail(std::string *subject, std::string *html);
// The same for any such text (./data/greeting.mail): first line at most 255 bytes, CR dropped and
// trailing blanks cut.
[[nodiscard]] int ReadSubjectAndHtml(const char *path, std::string *subject, std::string *html);
// The subject of a failed mail from its body's header fields (folded lines joined): the first
// (PostErrorMail, decoded, 127 bytes cut at a whole character) or the last (server form, as
// stored, 255 bytes cut between encoded words) "Subject" field.
std::string FailedMailSubject(const char *body, size_t len, int last_wins);

// Where the writer gets its index and lock; tests replace them.
struct ReturnQueueOps {
  int32_t (*create_index)(int32_t code);
  int32_t (*remove_index)(int32_t n);
  int32_t (*lock)(int32_t n);
  int32_t (*unlock)(int32_t n);
};
// The server's: realcreateidx, realremoveidx and the mailing lock on the RETURN channel.
ReturnQueueOps ServerReturnQueueOps();
// What the writers use when their object's `returnops` is null; ServerReturnQueueOps() unless a
// test replaced it.
extern ReturnQueueOps return_env;
// Writes one generated mail into the RETURN queue. The body is given whole, or (body_from set) as
// the path of a file whose bytes are copied. The mail index, or -1 when nothing was written.
int32_t WriteReturnMail(const ReturnQueueOps &ops, const std::string &head, const std::string &body,
                        const char *body_from);
