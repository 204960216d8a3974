// When an account's auto-reply may answer a mail (RFC 3834): never to mail that says it was sent
// automatically (Auto-Submitted other than "no"), to bulk, junk or list mail (Precedence, List-Id),
// to a null sender or to MAILER-DAEMON or postmaster of any domain; and at most once a day per
// sender for each account.
//   AutoReplyAllowed: the header rules, on the mail's header block and its envelope sender.
//   AutoReplyDue: the daily rule; records the reply in ./data/userd/<id>/autoreply.dat (one line
//     "day sender" per sender answered that day, under a file lock).
// Error contract: nothing is logged. A stamp file that cannot be read or written lets no reply out.
#pragma once

#include <cstdint>
#include <string>

// The header block of a stored mail (up to the first empty line, at most 64 KB read); empty when
// the file cannot be read.
std::string AutoReplyHeaderBlock(const std::string &path);
// 1 when the header block and the envelope sender allow an auto-reply, else 0.
[[nodiscard]] int AutoReplyAllowed(const std::string &headers, const char *envsender);
// 1 when account id has not answered sender on the day of now (and records that it now does).
[[nodiscard]] int AutoReplyDue(const char *id, const char *sender, int64_t now);
