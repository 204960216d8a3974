// The root. class variables: server-wide values of the settings record, two configuration tests,
// the request's host name and the server notice. The settings' password and remote key are not
// among them.
//
// Error contract: 1 resolved, 0 for an unknown name or (HOST) a request without a Host header.
#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cgi.h"
#include "config.h"
#include "rootsession.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Answers a variable name in two stages. RootClass first walks a table that pairs each name with a
// type tag and a byte offset into the settings record, and formats what lies there as text or a
// decimal number. Names not in the table fall through to a chain of comparisons whose values are
// worked out on each call from configuration, the request, the notice file or the console token.
// The table is searched first, so an entry there hides a later comparison of the same name.
enum RootKind { R_TEXT, R_I8, R_I32 };

struct RootField {
  const char *name;
  RootKind kind;
  size_t offset;
  size_t size;
};

// TXT takes the template name apart from the member, while I8 and I32 turn the member's own name
// into the template name. A member shown under another name is written out in full, as MaxDiskSize
// is for TotalDiskSize.
#define TXT(v, n) {v, R_TEXT, offsetof(ROOTSESSION, n), sizeof(ROOTSESSION::n)}
#define I8(n) {#n, R_I8, offsetof(ROOTSESSION, n), 1}
#define I32(n) {#n, R_I32, offsetof(ROOTSESSION, n), 4}
const RootField kRootFields[] = {
    TXT("DomainName", DOMAINNAME), TXT("Name", NAME), TXT("EmailId", EMAILID),
    {"MaxDiskSize", R_I32, offsetof(ROOTSESSION, TotalDiskSize), 4},
    I32(CurrentUser), I32(LimitSize), I32(POP3Mails), I32(MAXDIRECTORY), I32(MAXFILTER), I32(MAXPOP), I32(MAXGROUP),
    I32(MAXADDRESS), I32(MAXMAIL), I32(MAXREJECT),
    I8(State), I8(BlockBlack), I8(BlockOutlaw), I8(SharePOP3), I8(MobileSharePOP3), I8(KeepPOP3), I8(UseCard),
    I8(StoreSelfRelay), I8(UseBombWall), I8(BlockSpam), I8(UseIP), I8(UseCookie), I8(UseAuth), I8(UseTrash),
    I8(UseRelay), I8(UseForward), I8(BlockVirus), I8(CancelReply), I8(BlockJunk), I8(MaxAttachSize),
};
#undef TXT
#undef I8
#undef I32

const char kNoticeFile[] = "./data/notice.msg";

}  // namespace

int CGI::RootClass(const char *var, char *out) {
  out[0] = '\0';
  const char *base = reinterpret_cast<const char *>(&rootsession);
  for (const RootField &f : kRootFields) {
    if (strcasecmp(var, f.name) != 0) {
      continue;
    }
    if (f.kind == R_TEXT) {
      // The length is bounded by the member's size, so a text that fills its field without a
      // terminator is not read past its end.
      const size_t n = strnlen(base + f.offset, f.size);
      const size_t m = n < TEMPLATE_VALUE_SIZE - 1 ? n : TEMPLATE_VALUE_SIZE - 1;
      std::memcpy(out, base + f.offset, m);
      out[m] = '\0';
    } else if (f.kind == R_I8) {
      // The byte is read as signed: 0xFF prints as -1, not 255.
      std::snprintf(out, TEMPLATE_VALUE_SIZE, "%d", static_cast<int>(static_cast<int8_t>(base[f.offset])));
    } else {
      int32_t v = 0;
      // Copies four bytes whatever the entry's size says, so an R_I32 entry must name a four-byte
      // member.
      std::memcpy(&v, base + f.offset, sizeof v);
      std::snprintf(out, TEMPLATE_VALUE_SIZE, "%d", v);
    }
    return 1;
  }
  if (strcasecmp(var, "UseSMS") == 0) {
    return safestrlcpy(out, TEMPLATE_VALUE_SIZE, COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0' ? "1" : "0"), 1;
  }
  if (strcasecmp(var, "RelayMailing") == 0) {
    return safestrlcpy(out, TEMPLATE_VALUE_SIZE, RELAYMAILING ? "1" : "0"), 1;
  }
  if (strcasecmp(var, "HOST") == 0) {
    const char *host = GetHttpEnv("HTTP_HOST");
    if (host == nullptr) {
      return 0;
    }
    // A copy is cut at the first colon to drop the port: "mail.example.com:8080" gives
    // "mail.example.com".
    char h[1024];
    (void)safestrlcpy(h, sizeof h, host);
    char *colon = std::strchr(h, ':');
    if (colon != nullptr) {
      *colon = '\0';
    }
    (void)safestrlcpy(out, TEMPLATE_VALUE_SIZE, h);
    return 1;
  }
  if (strcasecmp(var, "IsNoticeMessage") == 0) {
    FILE *fp = OpenLowerCased(kNoticeFile, "rb");
    char line[256];
    const int ok = fp != nullptr && ReadLineFromFile(fp, line, sizeof line);
    safefclose(fp);
    return safestrlcpy(out, TEMPLATE_VALUE_SIZE, ok ? "1" : "0"), 1;
  }
  if (strcasecmp(var, "CurrentNoticeTime") == 0) {
    struct stat st {};
    // A missing notice file gives 0 rather than an unresolved name.
    const long t = stat(kNoticeFile, &st) == 0 ? static_cast<long>(st.st_mtime) : 0;
    std::snprintf(out, TEMPLATE_VALUE_SIZE, "%ld", t);
    return 1;
  }
  // The anti-forgery token the console's forms carry (empty outside a console session).
  if (strcasecmp(var, "ConsoleToken") == 0) {
    return safestrlcpy(out, TEMPLATE_VALUE_SIZE, consoletoken.c_str()), 1;
  }
  return 0;
}
