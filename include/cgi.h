// CGI: the session object of one forked connection child (HTTP, SMTP, POP3, IMAP). It is large and
// always allocated on the heap. Each block below is owned by one group of units; a folder's methods
// live in that folder's files. Add members to your own block only.
#pragma once

#include <cstdint>

#include "hostsession.h"
#include "httpserver.h"

class CGI {
 public:
  // ---- core: construction, connection child state ----

  // ---- core: connection output and line buffer ----
  // Session I/O of a connection child (core/cgi_io.cpp): 1 KB read and write buffers on `sock`.
  // Reads wait up to 10 s; send errors are not reported (a peer that went away loses the output).
  int32_t sock = -1;
  char srp_buff[1024] = {};
  char *srp_sp = srp_buff;  // next unread byte
  int32_t srp_bl = 0;       // unread bytes
  char swp_buff[1024] = {};
  char *swp_sp = swp_buff;  // next free byte
  int32_t swp_bl = 1024;    // free bytes
  int32_t musthead = 0;     // the page head is still to be sent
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

  // ---- core: settings record ----
  // Stores `rootsession` in ./data/root.data and orders the reload from the roles that read it;
  // 0 when refused (no free space, no domain) or when the file could not be written whole.
  [[nodiscard]] int WriteRootData();

  // ---- core: virtual-address table ----
  // The connection child's copy of ./data/hosts.data (core/virtual_addresses.cpp).
  HOSTSESSION *hostsession = nullptr;
  int32_t hostsessionnum = 0;
  // 1 loaded (a missing file gives an empty table); 0 when the file exists but cannot be read.
  [[nodiscard]] int ReadHostData();
  const char *VaddrGet(const char *vaddr) const;
  void ReleaseHostData();
  // Free-space test, then the table into ./data/hosts.data. 1 written; 0 refused for lack of
  // space, short write (logged) or the file could not be created.
  [[nodiscard]] int WriteHostData();

  // ---- core: base64 body writer ----

  // ---- core: store paths, account backups, archives, status marks ----
  // Folder archives (core/folder_archive.cpp, see folder_archive.h); a non-zero print flag writes
  // the progress lines to the page.
  long ZipFolder(const char *folder, const char *zipfn, long print);
  long UnzipFile(const char *zipfn, const char *folder, long print);

  // ---- store: user data, mailbox index, mail loading, POP3, IMAP ----

  // ---- transfer: SMTP session, delivery, generated mails ----

  // ---- web ----

  // ---- webmail ----

  // ---- admin ----
};
