// Shared text routines: the reader of list-file lines, byte-wise line readers, HTML escaping,
// storable file names, EUC-KR-safe shortening, header and recipient tokenizers, address
// extraction and the split of a sender text, and the small readers of per-user group and
// published-file records.
//
// Error contract: everything works in the caller's buffers and keeps no state. Missing files and
// null arguments give the neutral results documented below (null, 0, empty outputs); nothing is
// logged. Output buffers are never written past the size documented for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- list files and line readers ----

// The next entry of a list file in buf (at most size-1 bytes per read), or null at end of file.
// Lines beginning with ';', '#', a blank, a tab or NUL are comments; trailing blanks, tabs, CR and
// LF are cut and a line that becomes empty is skipped. A longer line is judged piece by piece.
char *GetLineFromCFG(FILE *f, char *buf, int32_t size);
// One line byte by byte: CR dropped, LF ends it (not stored), at most size-1 bytes stored,
// trailing blanks and tabs cut. 1 when a byte was read (an empty line too), 0 at end of file.
// A longer line continues on the next call.
int ReadLineFromFile(FILE *f, char *buf, int32_t size);
// Bytes up to and including LF, at most size-1, CR and LF kept, terminated. The count stored,
// 0 at end of file.
int32_t ReadLineFromFileCRLF(FILE *f, char *buf, int32_t size);
// As ReadLineFromFile on standard input, at most size-1 bytes, blanks kept; 0 at end of input.
int ReadLineFromStdin(char *buf, int32_t size);
// Standard input up to and including LF, at most size bytes, not terminated; the count.
int32_t ReadLineFromStdinCRLF(char *buf, int32_t size);

// ---- text ----

// Removes every CR in place.
char *delr(char *s);
// A text posted from a text area (whose line ends the browser makes CR LF) with the line ends of
// the file it replaces, line by line (a file saved unchanged keeps every byte, mixed ends too);
// lines beyond the file's take the end most of its lines have; as posted when it has none.
std::string WithLineEndsOf(const std::string &posted, const std::string &original);
// The first len bytes of text (to its NUL) without leading and trailing blanks and tabs.
std::string TrimmedText(const char *text, size_t len);
// Lower-case hexadecimal digits of n bytes.
std::string HexOfBytes(const uint8_t *p, size_t n);
// Appends text with &, <, >, " and ' as entities: safe in element text and quoted attributes.
void AppendHtmlEscaped(std::string *out, const char *text, size_t len);
void AppendHtmlEscaped(std::string *out, const char *text);
// The same, but a reference to a character EUC-KR lacks in the form a browser posts ("&#9749;",
// how a stored text holds such a character) is kept as it is, so the page shows the character and
// a form posts the same bytes back; any other "&#" is text. Every page prints a stored name or text
// through these (PageText), so none shows "&#" text or escapes twice.
void AppendHtmlEscapedKeepingRefs(std::string *out, const char *text);
void AppendHtmlEscapedKeepingRefs(std::string *out, const char *text, size_t len);
std::string PageText(const std::string &text);
std::string PageText(const char *text);
// Appends text with every byte outside A-Z a-z 0-9 - _ . ~ and the bytes of keep written as %XX.
void AppendPercentEncoded(std::string *out, const char *text, const char *keep);
// An HTML-safe copy of text in out (size bytes, always terminated, at most size-1 bytes; the
// copy stops 6 bytes before the end). Mode < 0: only '<' opening script, link, frame or iframe
// is escaped (HTML bodies). Mode 0: text bodies (LF becomes "<br>\n"). Mode 1: the sender line of
// a full header view. Mode 2: names, subjects and one-line texts. Modes 0 and 2 keep existing
// entities (&lt; &gt; &amp; &nbsp; &quot; &#).
char *convsafe(const char *text, int mode, char *out, int32_t size);
// A storable file name (out holds 64 bytes): letters, digits, '-', '_', '.', '(', ')' and bytes
// 0x80..0xFF kept, blanks written as '_', everything else dropped, at most 63 characters. A name
// of 64 characters or more is shortened to 50 bytes and "..." followed by its extension (at most
// 8 characters from the last '.', filtered the same way) or ".unknown".
char *safefilename(const char *name, char *out);
// The same for a name shown and offered for download, not a file of ours: blanks stay blanks and
// a reference to a character beyond ASCII ("&#9749;") stays whole, so no character of the name is
// lost.
char *ShownFileName(const char *name, char *out);
// The same for a link file that a receiver downloads by its name: blanks written as '_' as in
// safefilename, references to characters beyond ASCII whole.
char *LinkFileName(const char *name, char *out);
// The text shortened for display without splitting a Korean character: copied whole when it has
// at most limit bytes, else its first limit-4 bytes (a lone lead byte dropped) and "...". With a
// limit of 4 or less a longer text gives its first 4 bytes. out holds limit+1 bytes, at least 5.
char *MakeShortString(const char *text, int32_t limit, char *out);
// Index of the first occurrence of c, -1 when absent or s is null.
int32_t findChar(const char *s, int c);
// Cleans a header value in place: trailing blanks and tabs, then one trailing ';', then one pair
// of enclosing double quotes. Returns the cleaned text (null for null).
char *CatchString(char *s);
// Ends the token at pos at the first blank, tab, ':', '<', '>', ';', CR or LF outside double
// quotes and character references, NULs the whole run of separators and returns what follows; null when nothing follows.
char *NextToken(char *pos);
// Ends the recipient entry at pos at the first ';', CR or LF outside double quotes and
// parentheses (the ';' closing a character reference such as "&#235;" ends nothing), NULs that run and returns what follows; null when nothing follows.
char *NextTokenForReceivers(char *pos);
// The address a free text names (FindAddressIn of mailbox_list.h: whole, never a piece of one),
// terminated in place; null when there is none.
char *GetEmail(char *text);

constexpr size_t kSenderNameSize = 128;      // 127 characters and the terminator
constexpr size_t kSenderAddressSize = 256;   // 255 characters and the terminator
// Splits a sender text (a From value) into the display name (HTML-safe, mode 2) and the address
// of its first mailbox as ReadMailboxList reads it (mailbox_list.h); "none" for both when no
// address is found, the address as the name when there is no name.
// Either output may be null; the three-argument form expects kSenderNameSize and
// kSenderAddressSize bytes.
void AnalyzeSender(const char *sender, char *name, size_t namesize, char *address, size_t addresssize);
void AnalyzeSender(const char *sender, char *name, char *address);
// 1 when fn ends with ext without regard to case, else 0 (and 0 when either is null).
int extcheck(const char *fn, const char *ext);
// The number a file name begins with (the digits before anything else; a name of letters reads
// as 0), or -1 when it is beyond 32 bits.
int64_t NameLeadingNumber(const char *name);

// ---- per-user records ----

// The user's group code (first entry of ./data/userd/<id>/group.dat) and group tree text (first
// entry of ./data/group/<code><id> when that file exists). 0 when group.dat cannot be opened or
// the names are not safe as path parts (outputs untouched), else 1.
int GetGroupTreeInfo(const char *id, char *code, size_t codesize, char *tree, size_t treesize);
// 1 when ./wf/open/<id>/<fn> names id as its owner and folder+fn as its path (case ignored).
int IsOpen(const char *id, const char *fn, const char *folder);
// Reads ./wf/open/<id>/<fn>: when id owns it and it has a path line, the path and the access code
// (or "") go to the outputs and the result is 1; else both outputs are emptied, 0.
int GetOpenFileInfo(const char *id, const char *fn, std::string *path, std::string *code);

// ---- network and checksums ----

// Connects to host:port over TCP, sends "GET <path>\r\n" and writes every byte received until the
// peer closes into fn (opened through safefopen). Failures leave what was received so far.
void DownloadWebFile(const char *host, int port, const char *path, const char *fn);
// CRC-16/ARC update (reflected, polynomial 0xA001) continuing from start, no final inversion.
uint16_t crc16(const uint8_t *data, size_t len, uint16_t start);
