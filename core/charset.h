// Character sets and MIME encodings at the borders of the EUC-KR rule: Base64, quoted-printable,
// ISO-2022-KR, encoded words in header values, the table-driven EUC-KR <-> UCS-2 <-> UTF-8
// conversion through ./data/unicode.map, and a wrapper over the C library's iconv.
//
// Error contract: nothing here logs or fails loudly. Null inputs give 0, null or the empty string;
// outputs never run past the sizes given. The Base64 body writer of the session object lives in
// cgi.h (RealStartBase64 / RealWriteBase64 / RealEndBase64).
#pragma once

#include <cstddef>
#include <cstdint>

// Where the three data bytes of a Base64 group lie in a packed 32-bit group; set by SerByteOrder.
extern uint8_t byteorder[3];
// Tests the processor's byte order once at role start; the main role (main_role != 0) also
// announces the CPU type on standard output and in the web log.
void SerByteOrder(int main_role);

// Decodes Base64 in place (characters outside the alphabet count as 'A'; a trailing group of
// fewer than four characters is ignored; '=' ends decoding). Terminated; returns the decoded length.
int32_t convBase64(char *text);
// Number of characters Text2Base64 writes for len bytes (without the terminator).
size_t Base64Length(int32_t len);
// Base64 of len bytes with '=' padding and no line breaks, terminated. Returns out; null when out
// is null or the encoding does not fit in outsize (out is then emptied).
char *Text2Base64(const char *data, int32_t len, char *out, size_t outsize);
// Decodes quoted-printable in place ('_' stays '_'). Terminated; returns the decoded length.
int32_t convQuotedPrintable(char *text);
// ISO-2022-KR to EUC-KR in place. designator and shift carry state from line to line (either may
// be null for a one-off conversion). Returns the resulting length.
int32_t ISO2022KR(char *text, int32_t *designator, int32_t *shift);
// Decodes the encoded words of a header value and converts the whole value into EUC-KR, in place.
// The result never grows beyond the value's original length.
void conv_ks_c_5601(char *value);
// The header form of text: "=?charset?B?...?=" when text holds anything other than ASCII letters,
// digits, '+' and '/', else text unchanged. Returns out; null when it does not fit (out emptied).
char *ConvKSbase64(const char *text, char *out, size_t outsize, const char *charset);

// The conversion table: entry u is the EUC-KR form of UCS-2 code point u (lead byte low), 0 when
// it has none. Loaded on first use from ./data/unicode.map; a missing file leaves it all zero.
void LoadUniTable();
// Loads the table from another path (tools and tests). 1 when a whole table was read, else 0
// (the table then holds what the file had, the rest zero).
[[nodiscard]] int LoadUniTableFile(const char *path);

// The four table conversions write into a static 1024-byte buffer each, overwritten by the next
// call of the same routine; longer results are cut at a whole character.
// EUC-KR to UCS-2; *count receives the number of units (not terminated). At most 512 units.
uint16_t *AscToUni(const char *text, int32_t *count);
// UCS-2 to EUC-KR, terminated; an unmapped unit writes a NUL and so ends the text. At most 1023 bytes.
char *UniToAsc(const uint16_t *units, int32_t count);
// UTF-8 to UCS-2; *count receives the number of units (not terminated). At most 512 units. A stray
// continuation byte or a sequence cut by the end of the text ends the conversion.
uint16_t *UtfToUni(const char *text, int32_t *count);
// UCS-2 to UTF-8, terminated. At most 1023 bytes.
char *UniToUtf(const uint16_t *units, int32_t count);

// The same conversions into caller buffers of any size; each returns the units or bytes written.
size_t AscToUniBuf(const char *text, size_t len, uint16_t *out, size_t outmax);
size_t UniToAscBuf(const uint16_t *units, size_t count, char *out, size_t outsize);
size_t UtfToUniBuf(const char *text, size_t len, uint16_t *out, size_t outmax);
size_t UniToUtfBuf(const uint16_t *units, size_t count, char *out, size_t outsize);

// Converts src from one charset to another with the C library's iconv. Source "UCS-2" (any case)
// converts exactly one 2-byte character. Unconvertible input becomes '?'. The output holds at most
// outsize - 1 bytes and is terminated. Returns the bytes written, or -1 when the converter cannot
// be opened (out untouched).
int32_t IconvString(const char *from, const char *to, const char *src, char *out, int32_t outsize);
