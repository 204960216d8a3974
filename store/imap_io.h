// What the IMAP session (store/imap_session.cpp) and its FETCH (store/imap_fetch.cpp) share:
// whole replies of any length, the maildrop rules of IMAP and the FETCH command itself.
#pragma once

#include <cstdint>
#include <vector>

#include "pop3_maildrop.h"
#include "pop3data.h"

class CGI;

// Formats one reply (no length limit: tags come from the client) and sends it whole; 1 when it went.
int ImapReply(POP3DATA *pd, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The IMAP flavour of the work after login and at the end of the session: day limits up to 7, no
// relay-mailing copies removed, no record left out for its read state, entries keep ReadMail,
// sender and subject, check times only in CheckTime.
extern const MaildropRules kImapMaildropRules;

// The mails of a folder as maildrop entry numbers (from 1) in ascending order of UID: mail number
// s of the folder is entry view[s - 1]. Entries without a UID are left out.
std::vector<int32_t> ImapFolderView(const CGI &c, const POP3DATA *pd, int32_t folder);

// The reading of IMAP commands, for the reader POP3 and IMAP share (CGI::ReadMaildropLines).
// A command is put together in c.imapcommand from its lines and literals (RFC 3501 4.3).
// Adds the line in pd->s; *whole 1 when the command is whole. A literal's announcement is answered
// with the continuation request, a command too long with its tagged refusal; 0 when a send failed.
int ImapGatherLine(CGI &c, POP3DATA *pd, int *whole);
// Moves the bytes of the announced literal that the buffer holds into the command.
void ImapTakeLiteral(CGI &c, POP3DATA *pd);
// The tagged answer to a line longer than the buffer (IMAP_LINE_MAX); what was gathered of its
// command is dropped. 0 when the send failed.
int ImapRefuseLongLine(CGI &c, POP3DATA *pd);

// FETCH and UID FETCH (uid 1) of the selected folder: rest is the text after the command. Sends
// every reply, the completion line included; 0 when a send failed and the session must end.
int ImapFetch(CGI &c, POP3DATA *pd, const char *tag, char *rest, int uid);
