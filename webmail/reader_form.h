// A stored mail body as its reader gets it (a download, a mail forwarded whole): without the
// end-of-data line and with the dot-stuffing of the transmission form undone (store/
// mail_wire_form.h), so the bytes are the mail as it was written.
//
//   CopyReaderForm: copies in's body to out from the start; `piece`, when given, is called after
//     every 2048-byte piece read. Returns the bytes written, or -1 when a read or write failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

[[nodiscard]] int64_t CopyReaderForm(FILE *in, FILE *out, const std::function<void()> &piece = nullptr);
