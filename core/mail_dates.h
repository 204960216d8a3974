// Mail and cookie dates: the Date header parser and the four formatters of mail headers, the IMAP
// INTERNALDATE and cookie expiry. Time values are seconds since 1970 in the machine's local time;
// `gmtshift` (hours east of Greenwich, the GMTSHIFT key) names that offset where a text needs it.
// The formatters write at most MAIL_DATE_SIZE - 1 characters and always terminate; none of them
// touches the process-wide broken-down time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr size_t MAIL_DATE_SIZE = 32;

// "Sun, 13 Dec 2026 10:20:30 +0900" -> time value of that local time (the offset is ignored);
// 0 when the text is null, empty, or any field is out of range. The text is not changed.
int32_t MakeGMTFromMailTime(const char *text);

// "%s, %02d %s %04d %02d:%02d:%02d %s" with the offset text ("+0900", "-0500", "+0000").
void MakeMailTimeFromGMT(int32_t t, int32_t gmtshift, char *out, size_t size);
// "%s, %02d %s %04d %02d:%02d:%02d" of a broken-down local time (no offset).
void MakeMailTimeFromLocal(const struct tm *lt, char *out, size_t size);
// "%02d-%s-%04d %02d:%02d:%02d %s": the IMAP INTERNALDATE.
void MakeInternalTimeFromGMT(int32_t t, int32_t gmtshift, char *out, size_t size);
// "%s, %02d-%s-%04d %02d:%02d:%02d GMT" of the value's local time; callers pass the expiry minus
// gmtshift hours so that the label is true.
void MakeCookieTimeFromGMT(int32_t t, char *out, size_t size);
// The offset text alone: "+%02d00", "-%02d00" or "+0000".
void MakeGMTOffsetText(int32_t gmtshift, char *out, size_t size);
