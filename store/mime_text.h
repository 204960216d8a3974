// Text helpers of the MIME parser: address extraction, storable file names, header decoding and
// the virus test on file names, each a thin call into the shared utilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// First address in s, terminated in place; null when none.
char *FindAddress(char *s);
// The name of a part as shown and offered for download (at most 63 bytes, blanks and references
// to characters EUC-KR lacks kept); out holds 64 bytes.
void StorableFileName(const char *name, char *out);
// Decodes a header value of the mail into the stored form in place (DecodeHeaderInPlace: encoded
// words, raw 8-bit bytes in the mail's declared charset or else as UTF-8 when they are UTF-8);
// s holds cap bytes.
void DecodeHeaderText(char *s, size_t cap, const char *declared = "");
// The virus number whose pattern matches the name's extension, 0 for none.
int32_t VirusNumber(const char *name);
// Resizes a block as SafeRealloc does: null when memory cannot be had (the old block stays).
void *MimeRealloc(void *old, size_t oldsize, size_t newsize);
// The error log category of this unit's warnings.
const char *MimeErrorLog();
// An RFC 2231 parameter token ("filename*=...", "filename*0*=...", "name*1=..."): 1 with its
// section (-1 for none) and whether its value is extended (charset'language'%XX); 0 for a plain
// parameter.
int Rfc2231Parameter(const char *tok, int32_t *section, bool *extended);
// %XX sequences decoded; anything else copied.
std::string PercentDecoded(const std::string &text);
// Bytes of the named charset in the stored form (EUC-KR, other characters as references); an
// empty or Korean charset leaves them as they are.
std::string StoredFromCharset(const std::string &charset, const std::string &bytes);
