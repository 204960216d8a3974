// The steps of the compose flow (webmail/compose_flow.cpp, compose_flow_steps.cpp): the request's
// texts that the mail description points into, the sender's own addresses, the stored copy's
// index record, the answered mark and the send counters.
//
// Error contract: the steps log what the user cannot see and return 1 done / 0 refused; none of
// them prints a page (the flow does).
#pragma once

#include <cstdint>
#include <string>

#include "compose_mail.h"
#include "userdata.h"

class CGI;

// What one run of the flow keeps alive while smd points into it.
struct ComposeFlowTexts {
  std::string to, cc, bcc;
  std::string from, fromname, replyto, sender, subject, body, cs;
};

// The account's address: its Domain when that is a full address, else ID at Domain, or ID at
// DOMAINNAME when Domain is empty.
std::string AccountAddress(CGI *cgi);
// 1 when address is one of the account's own: the account address, ID at one of the server's
// domains, or a virtual address that names the account.
int IsOwnAddress(CGI *cgi, const std::string &address);
// Sender, reply address and subject of an ordinary mail from the request into t and smd. 1, or
// 0 (logged) when the sender name, typed or the profile's Name or NickName, shows an address that
// is not the account's (the rule authenticated SMTP holds a From to).
int ReadComposeSender(CGI *cgi, ComposeFlowTexts &t, SMTPMAILDATA &m);
// The language-pack text of that refusal.
constexpr int32_t LPS_NAME_SHOWS_ADDRESS = 632;
// A relay mailing's list TEMPDIR list/<RM>.list into t and smd. 1, or 0 (logged) when the list
// name is not one of this account's, cannot be read, or names a stored copy it does not have.
int ReadRelayList(CGI *cgi, ComposeFlowTexts &t, SMTPMAILDATA &m);
// The web-folder clipboards of the request (ObjWF, kxAttachFile, kxLinkFile, AttachWF, LinkWF),
// and the link files a reopened draft keeps (KeepLink00.., one path each) added to the link list.
void PrepareWebFolderLists(CGI *cgi);
// The KeepLink00.. paths of the request as list lines; "" when there are none.
std::string KeptLinkLines(CGI *cgi);
void RemoveWebFolderLists(CGI *cgi);
// The lines of a clipboard value: every non-empty piece followed by '|'.
std::string ClipboardLines(const char *value);
// The display form of the stored copy's sender (Sender of its index record): the copy is the
// sender's own mail, draft or sent.
std::string CopySenderText(const SMTPMAILDATA &m);
// Mailbox position of the record with mail index fnsector, or -1.
int32_t FindMailRecord(CGI *cgi, int32_t fnsector);
// Appends the stored copy's record (replacing an earlier one of the same index) and writes its
// mirror; the position.
int32_t AppendCopyRecord(CGI *cgi, const SECTION800 &rec);
// The parts of the source mail the request keeps (Include00..: "<start>_<end>_<name>") into
// attachlist; taken only with AttachCategory 1.
void ReadIncludeFields(CGI *cgi);
// Marks the mail answered that ReplyIndex names (ReadMail 0 or 1 becomes 3).
void MarkAnswered(CGI *cgi);
// Starts the send counters anew for a new day and month (while SENDLIMIT is set), writing the
// month's total into monthlysent_YYYYMM.txt of the previous month.
void RollSendCounters(CGI *cgi, int64_t now);
// The previous month's file name and the yyyymmdd of a local time (pure).
std::string MonthlySentFile(int year, int month);
