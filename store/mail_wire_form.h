// Stored mail bodies keep the transmission form of SMTP DATA: lines whose first character is a
// '.' carry one more '.', and the body ends with the end-of-data line ".\r\n" (store/
// mail_wire_form.cpp). POP3 sends that form as it is; IMAP clients must get the mail as its
// sender wrote it. These pure helpers map the one onto the other without changing stored files.
// Nothing here reads files, sends or logs; nothing can fail.
#pragma once

#include <cstddef>
#include <cstdint>

// The mail's part of a stored body of fileSize bytes whose last bytes are tail (tailLen of them,
// at most 5 looked at): the body less its end-of-data line when it ends with "\r\n.\r\n".
[[nodiscard]] int64_t StoredMailEnd(int64_t fileSize, const char *tail, size_t tailLen);

// What a stored body of fileSize bytes whose last bytes are tail (up to 5) must be given so that
// it ends with its end-of-data line: "" when it does ("\r\n.\r\n", or that line alone), ".\r\n"
// after a CR LF or for an empty body, else "\r\n.\r\n" (after an open last line or a bare LF).
[[nodiscard]] const char *StoredEndToAppend(int64_t fileSize, const char *tail, size_t tailLen);

// The size POP3 announces for such a body: the bytes RETR sends before the terminating ".\r\n",
// that is the mail's part, plus the CR LF that closes a last line the body leaves open (one
// without its LF).
[[nodiscard]] int64_t Pop3MailSize(int64_t fileSize, const char *tail, size_t tailLen);

// Undoes the dot-stuffing of stored bytes fed in order (the first byte fed starts a line): the
// '.' that begins a line is dropped. Lines end at LF.
class DotUnstuffer {
 public:
  // Copies the mail bytes of in[0..len) to out (room for len bytes); gives how many it wrote.
  size_t Feed(const char *in, size_t len, char *out);
  // How many bytes Feed would drop from in[0..len): the stuffed dots, without copying.
  size_t Stuffing(const char *in, size_t len);

 private:
  bool lineStart_ = true;
};
