// CGI: the session object of one forked connection child (HTTP, SMTP, POP3, IMAP). It is large and
// always allocated on the heap. Each block below is owned by one group of units; a folder's methods
// live in that folder's files. Add members to your own block only.
#pragma once

#include <cstdint>

class CGI {
 public:
  // ---- core: construction, connection child state ----

  // ---- core: connection output and line buffer ----

  // ---- core: request variables, cookies, form decoding ----

  // ---- core: settings record ----

  // ---- core: base64 body writer ----

  // ---- core: store paths, account backups, archives, status marks ----

  // ---- store: user data, mailbox index, mail loading, POP3, IMAP ----

  // ---- transfer: SMTP session, delivery, generated mails ----

  // ---- web ----

  // ---- webmail ----

  // ---- admin ----
};
