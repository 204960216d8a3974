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
#include <functional>
#include <string>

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
// Decodes quoted-printable in place ('_' stays '_': a header's Q words make it a blank first).
// Terminated; returns the decoded length.
int32_t convQuotedPrintable(char *text);
// Quoted-printable of a text written piece by piece: its line ends (CR LF, or a lone CR or LF)
// become CR LF, other lines are kept within 76 characters by soft breaks, a blank before a line
// end and a '.' beginning a line are encoded, and a placeholder ('^' and the character after it)
// is never split, so a later step can still find and fill it.
class QpWriter {
 public:
  std::string Put(const std::string &text);

 private:
  size_t column_ = 0;
  bool caret_ = false;  // the last byte written was '^'
  bool cr_ = false;     // the last piece ended in CR: an LF opening the next one is its line end
};
// A value filled into a quoted-printable line: every byte but printable ASCII (blanks and '='
// included) as =XX.
std::string QpValue(const std::string &value);
// A quoted-printable line (its line end kept) longer than 76 characters cut by soft breaks, never
// inside an =XX.
std::string QpSoftBroken(const std::string &line);
// ISO-2022-KR to EUC-KR in place. designator and shift carry state from line to line (either may
// be null for a one-off conversion). Returns the resulting length.
int32_t ISO2022KR(char *text, int32_t *designator, int32_t *shift);
// The encoded words of a name a page hands back (a download's UD) decoded in place, as
// DecodeHeaderInPlace (header_words.h) does, except that raw 8-bit bytes stay as they are unless
// encoded words stand beside them (they are the stored form the page printed), and that the result
// never grows beyond the value's original length.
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

// Text outside EUC-KR. Stored records hold EUC-KR; a character EUC-KR lacks is kept in them as a
// numeric character reference "&#N;" (what a browser posts from an EUC-KR page), which every page
// shows as the character and which goes out as UTF-8 where text leaves as a header or file name.
// 1 when the len bytes are well-formed UTF-8 (shortest forms, no surrogates).
bool IsValidUtf8(const char *text, size_t len);
// 1 when a byte of 0x80 or above is among the len bytes.
bool HoldsNonAscii(const char *text, size_t len);
// UTF-8 into the stored form: EUC-KR where the table holds the character, else "&#N;"; a byte
// that is not UTF-8 becomes '?'.
std::string Utf8ToStoredText(const char *text, size_t len);
// The same conversion piece by piece: each run EUC-KR holds goes to `run` converted, each
// character it lacks to `lacking` as its code point, in the order of the text.
void EachStoredPiece(const char *text, size_t len, const std::function<void(const std::string &)> &run,
                     const std::function<void(uint32_t)> &lacking);
// "&#N;" of code point cp.
std::string CharRefText(uint32_t cp);
// Code point cp in UTF-8; empty for 0, a surrogate or a value beyond Unicode.
std::string Utf8OfCodePoint(uint32_t cp);
// The UTF-8 sequence at s[i] of n bytes (shortest form only): its code point and length, or 0
// when it is not one.
size_t Utf8At(const unsigned char *s, size_t n, size_t i, uint32_t *cp);
// Charset names as mails write them: the EUC-KR family (EUC-KR, CP949, UHC, KS_C_5601-...) and
// UTF-8, compared without regard to case.
bool IsKoreanCharset(const std::string &charset);
bool IsUtf8Charset(const std::string &charset);
// The stored form as UTF-8: EUC-KR (and CP949) bytes converted, references become characters.
std::string StoredTextToUtf8(const std::string &text);
// Stored text in the charset a part of a mail declares: UTF-8 converted; no charset or one of
// the EUC-KR family keeps the bytes and references; any other through iconv ('?' for what it lacks).
std::string StoredTextInCharset(const std::string &text, const std::string &charset);
// The length of the reference to a character beyond ASCII that begins at text[at], else 0.
size_t CharRefLength(const std::string &text, size_t at);
// A reference to a character beyond ASCII at text (NUL-terminated) appended to out as the script
// string escape of that character ("\\u00eb", a surrogate pair beyond the first plane), so a
// script puts the character itself into the page; its length, else 0 and nothing appended.
size_t AppendScriptCharRef(std::string *out, const char *text);
// The length of a reference at text[at] in the form a browser posts from an EUC-KR page (decimal,
// no leading zero, a character EUC-KR lacks), else 0: a page that shows such a reference as its
// character gets the same bytes back when the value is posted again.
size_t PostedCharRefLength(const std::string &text, size_t at);
// 1 when text holds a reference to a character beyond ASCII, which EUC-KR could not carry.
bool HoldsCharRef(const std::string &text);
// Stored text for HTML: '&', '<', '>' and '"' as entities, its references to characters beyond
// ASCII kept (they stand for the characters themselves).
std::string StoredTextAsHtml(const std::string &text);
// 1 when stored text holds a character an EUC-KR label cannot carry: a reference, or a CP949 pair
// beyond EUC-KR. Such text leaves as UTF-8.
bool HoldsTextBeyondEucKr(const std::string &text);
// The length of the longest prefix of text within max bytes that splits neither a two-byte
// character nor a reference (numeric, or one of &amp; &lt; &gt; &quot; &nbsp;).
size_t CutStoredText(const std::string &text, size_t max);
// text whole when it has at most max bytes, else cut between whole characters to leave room for
// the EUC-KR ellipsis ("\xa1\xa6"), which ends it: a list shows that it was cut.
std::string CutStoredTextMarked(const std::string &text, size_t max);
// text without CR and LF, each byte of refused replaced by `by` except inside references to
// characters beyond ASCII, cut to max bytes at a whole character or reference.
std::string CleanStoredText(const std::string &text, size_t max, const char *refused, char by);
// An uploaded text file in the stored form: UTF-8 (with or without its byte-order mark, which is
// dropped) is told from EUC-KR per file and converted; *was_utf8 (may be null) says which it was.
std::string UploadedTextStored(const std::string &bytes, bool *was_utf8);
// 1 when the len bytes are text an EUC-KR page can show and post back unchanged: no NUL, and
// ASCII or EUC-KR (CP949) pairs that are not UTF-8 as a whole.
bool IsEucKrText(const char *text, size_t len);
