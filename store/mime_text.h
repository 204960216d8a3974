// Text helpers of the MIME parser: address extraction, storable file names, header decoding and
// the virus test on file names, each a thin call into the shared utilities.
#pragma once

#include <cstddef>
#include <cstdint>

// First address in s, terminated in place; null when none.
char *FindAddress(char *s);
// A storable file name (at most 63 bytes) made from name; out holds 64 bytes.
void StorableFileName(const char *name, char *out);
// Decodes the encoded words of a header value into EUC-KR in place; s holds cap bytes.
void DecodeHeaderText(char *s, size_t cap);
// The virus number whose pattern matches the name's extension, 0 for none.
int32_t VirusNumber(const char *name);
// Resizes a block as SafeRealloc does: null when memory cannot be had (the old block stays).
void *MimeRealloc(void *old, size_t oldsize, size_t newsize);
// The error log category of this unit's warnings.
const char *MimeErrorLog();
