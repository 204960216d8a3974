// The POP3 server's connection engine (store/pop3_session.cpp): registered for SERVICE_POP3, it
// takes the accepted connection from client_sock and client_address (engines.h), serves the whole
// session and returns; the session object lives on the heap for that time.
#pragma once

void RealPOP3Core();
