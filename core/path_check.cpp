// Validator of names that become path parts; see path_check.h for the rules.
#include "path_check.h"

#include <cstring>
#include <string>

#include "config.h"
#include "log.h"

namespace {

// Decides whether a name may serve as one part of a path, by rules chosen through its kind. The
// length form of IsSafePathName first applies the tests shared by every kind, then hands skin and
// host names to IsSafeWebName and checks the others byte by byte. The NUL-terminated form measures
// the name and calls it, and CheckPathName adds a log line on refusal.
bool IsIdChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool IsLowerAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Skin and host names: lower-case only, their own length bounds.
int IsSafeWebName(const char *name, size_t len, int32_t kind) {
  if (len > (kind == PATHNAME_SKIN ? PATHNAME_SKIN_MAX : PATHNAME_HOST_MAX)) {
    return 0;
  }
  for (size_t i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool ok = kind == PATHNAME_SKIN ? (IsLowerAlnum(c) || c == '_' || c == '-')
                                          : (IsLowerAlnum(c) || c == '.' || c == '-');
    // Looking one byte back finds a double dot: "a..b" fails at index 2, while "a.b" passes.
    if (!ok || (c == '.' && i > 0 && name[i - 1] == '.')) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int IsSafePathName(const char *name, size_t len, int32_t kind) {
  const size_t max = kind == PATHNAME_SHARED ? PATHNAME_SHARED_MAX : PATHNAME_MAX;
  if (name == nullptr || len == 0 || len > max || name[0] == '.') {
    return 0;
  }
  if (kind == PATHNAME_UPLOAD && len > PATHNAME_UPLOAD_MAX) {
    return 0;
  }
  if (kind == PATHNAME_SKIN || kind == PATHNAME_HOST) {
    return IsSafeWebName(name, len, kind);
  }
  for (size_t i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (kind == PATHNAME_ADDRESS) {
      if (c == '\0' || c == '/' || c == '\\') {
        return 0;
      }
    } else if (kind == PATHNAME_LIST || kind == PATHNAME_SHARED) {
      // c is unsigned, so the bytes of UTF-8 text (0x80 and up) are not below 0x20 and pass.
      if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') {
        return 0;
      }
    } else if (kind == PATHNAME_UPLOAD) {
      if (!IsIdChar(c) || c == '.') {
        return 0;
      }
    } else if (!IsIdChar(c)) {
      // IDs, board names and any kind value without a branch above end here, under the ID
      // character rule.
      return 0;
    }
  }
  return 1;
}

int IsSafePathName(const char *name, int32_t kind) {
  if (name == nullptr) {
    return 0;
  }
  return IsSafePathName(name, std::strlen(name), kind);
}

int CheckPathName(const char *name, int32_t kind) {
  if (IsSafePathName(name, kind)) {
    return 1;
  }
  // The name came from outside: show it without control bytes and cut short.
  std::string shown;
  // A null name skips the loop. Line breaks become '?', so a refused name cannot split the log
  // entry, and at most 64 bytes are shown.
  for (const char *p = name; p != nullptr && *p != '\0' && shown.size() < 64; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  WriteLog(LOGFNe, 0, "System: Refused name for a file. (%s)\n", name == nullptr ? "(null)" : shown.c_str());
  return 0;
}
