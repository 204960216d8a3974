// Text helpers of the MIME parser (see mime_text.h).
#include "mime_text.h"

#include <cstdlib>
#include <cstring>

#include "access_lists.h"
#include "charset.h"
#include "config.h"
#include "text_utils.h"
#include "wrappers.h"

char *FindAddress(char *s) {
  return GetEmail(s);
}

void StorableFileName(const char *name, char *out) {
  safefilename(name != nullptr ? name : "", out);
}

void DecodeHeaderText(char *s, size_t cap) {
  if (s != nullptr && cap > 0) {
    conv_ks_c_5601(s);  // never grows the value
  }
}

int32_t VirusNumber(const char *name) {
  return name != nullptr ? FindVirus(name, safestrlen(name)) : 0;
}

void *MimeRealloc(void *old, size_t oldsize, size_t newsize) {
  return old == nullptr ? SafeMalloc(newsize) : SafeRealloc(old, oldsize, newsize);
}

const char *MimeErrorLog() {
  return LOGFNe;
}
