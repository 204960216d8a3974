// Pieces of the POP3 engine (store/pop3_session.cpp) that the IMAP engine shares: the resolution
// of a login name, the checks before a secret is compared, and the POP3 verbs that an IMAP client
// may send after a tag (_LIST, _UIDL, RETR, TOP, DELE) with their POP3 replies and log lines.
// The verbs take the first argument as the POP3 interpreter hands it over and give 0 only when
// the session must end.
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "pop3data.h"

class CGI;

// The account a login name stands for, into id (idsize bytes): a virtual address is resolved,
// a local part whose domain is served here is taken, and only a name that passes the path
// validator and has an account file counts. 1 found; 0 unknown (id emptied). Nothing is sent.
[[nodiscard]] int ResolveMailboxName(CGI &c, const char *name, char *id, size_t idsize);
// The user lock (60 tries), the account's data, the POP3 deny rule and the account state. Null
// when all passed (the lock is then held and the data loaded); else the refusal text without its
// prefix ("The user is locked", ...), the lock released when it had been taken.
const char *MailboxLoginRefusal(CGI &c, const char *id);
// The loaded account's password as text.
std::string MailboxPassword(const CGI &c);

// LIST (uidl 0) or UIDL (uidl 1), all entries or the one named by args.
int Pop3ListOrUidl(CGI &c, POP3DATA *pd, char *args, int uidl);
// RETR and TOP; with imap set they keep the IMAP engine's forms (RETR resets only Transfer and
// streams through RealWriteIMAPDataByFETCH; the success lines carry no line count).
int Pop3Retr(CGI &c, POP3DATA *pd, char *args, fd_set *writefd, int imap);
int Pop3Top(CGI &c, POP3DATA *pd, char *args, fd_set *writefd, int imap);
int Pop3Dele(CGI &c, POP3DATA *pd, char *args);
// The refusals of RETR, TOP and DELE outside the transaction state.
void Pop3RefuseRetr(CGI &c, POP3DATA *pd);
void Pop3RefuseTop(CGI &c, POP3DATA *pd);
void Pop3RefuseDele(CGI &c, POP3DATA *pd);
// The body of maildrop message n (from 1) opened for reading, or null.
FILE *Pop3OpenBody(POP3DATA *pd, int32_t n);
