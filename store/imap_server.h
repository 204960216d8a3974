// The IMAP server's connection engine (store/imap_session.cpp): registered for SERVICE_IMAP, it
// takes the accepted connection from client_sock and client_address (engines.h), serves the whole
// session on the POP3 session record and maildrop and returns; the session object lives on the
// heap for that time.
#pragma once

void RealIMAPCore();
