// Connection output of the POP3 engine, shared by its session and transfer units
// (store/pop3_transfer.cpp): whole replies, the blocking mode of the connection and the end of a
// running RETR or TOP. Nothing here logs.
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pop3data.h"

// Sends all len bytes, waiting while the socket buffer is full; 1 when every byte went.
[[nodiscard]] int Pop3SendAll(int32_t sock, const char *data, size_t len);
// Formats one reply (at most POP3_REPLY_MAX - 1 bytes) and sends it whole; 1 when it went.
int Pop3Reply(POP3DATA *pd, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One send that does not wait: the bytes that went, or -1 with errno (EAGAIN when none could).
[[nodiscard]] int32_t Pop3SendNow(int32_t sock, const char *data, size_t len);
// The line that ends a transfer of `sent` bytes of mail file f: ".\r\n" after a closed last
// line, "\r\n.\r\n" when the last byte sent was no LF (or nothing was sent).
[[nodiscard]] const char *Pop3Terminator(FILE *f, int64_t sent);
// Ends a running transfer: closes the mail file, disarms the write set, drops a reply line still
// due and returns to the transaction state.
void Pop3EndTransfer(POP3DATA *pd, fd_set *writefd);
