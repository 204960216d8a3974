// Small text helpers of the mail renderers: the display charset class, iconv names, attachment
// size texts and shown names, image names, URL and HTML escaping, part byte ranges. Pure
// functions; nothing is logged.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "httpserver.h"
#include "language_pack.h"
#include "mail_render.h"
#include "mailbox_list.h"
#include "text_utils.h"

// The class is the table position plus one, so the order of kNames is part of the contract: "big5"
// matches position 4, case ignored, and gives 5. A null or unknown name gives 0.
int32_t DisplayCharsetClass(const char *name) {
  if (name == nullptr) {
    return 0;
  }
  static const char *const kNames[] = {"EUC-KR", "KS_C_5601-1987", "ISO-2022-JP", "GB2312",
                                       "BIG5",   "ISO-8859-1",     "UTF-8"};
  for (int32_t i = 0; i < 7; ++i) {
    if (strcasecmp(name, kNames[i]) == 0) {
      return i + 1;
    }
  }
  return 0;
}

std::string IconvSourceName(const char *charset) {
  std::string name(charset != nullptr ? charset : "");
  // The cut comes before the comparisons, but it cannot create a false match: a name cut to 31
  // characters is longer than all the names tested below.
  if (name.size() > 31) {
    name.resize(31);
  }
  for (const char *latin : {"iso-8859-5", "iso-8859-7", "iso-8859-12"}) {
    if (strcasecmp(name.c_str(), latin) == 0) {
      return "iso-8859-1";
    }
  }
  if (strcasecmp(name.c_str(), "iso-8859-11") == 0) {
    return "TIS-620";
  }
  return name;
}

std::string ResentByShown(const std::string &stored) {
  const std::string resender = ResentByOf(stored);
  if (resender.empty()) {
    return std::string();
  }
  std::string escaped;
  AppendHtmlEscaped(&escaped, resender.c_str());
  return ", " + FillLpsText(LPS(LPS_RESENT_BY), escaped.c_str(), nullptr, 0);
}

std::string WithoutResentMark(const std::string &stored) {
  // Starts as the whole text, so a sender that ResentByOf leaves untouched comes back unchanged.
  std::string from = stored;
  (void)ResentByOf(stored, &from);
  return from;
}

std::string AttachSizeText(int64_t encodedbytes) {
  // Estimates the decoded size in KB: 1401242 stored bytes give about 1000 and print as "1000KB".
  // Anything below 1 is raised to 1, so even an empty part shows "1KB".
  double k = static_cast<double>(encodedbytes) / 1.3684 / 1024.0;
  if (k < 1.0) {
    k = 1.0;
  }
  char text[64];
  // The unit is chosen before rounding, so 1023.6 still prints as "1024KB", while 2000 becomes
  // "2.0MB".
  if (k >= 1024.0) {
    std::snprintf(text, sizeof text, "%.1fMB", k / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0fKB", k);
  }
  return text;
}

const char *ShownName(const EMAILDATASTRUCT &part) {
  return part.FileName[0] != '\0' ? part.FileName : "noname";
}

int IsImageName(const char *name, int withpdf) {
  if (name == nullptr) {
    return 0;
  }
  // Only the text from the last dot on counts: "a.png.txt" is no image, and a name that is just
  // ".gif" is one.
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) {
    return 0;
  }
  for (const char *ext : {".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"}) {
    if (strcasecmp(dot, ext) == 0) {
      return 1;
    }
  }
  return withpdf && strcasecmp(dot, ".pdf") == 0 ? 1 : 0;
}

int IsEmbeddedMessage(const EMAILDATASTRUCT &part) { return strcasecmp(ShownName(part), "RFC822.txt") == 0; }

void AppendUrlEncoded(std::string *out, const char *text) { AppendPercentEncoded(out, text, ""); }

void PartRange(const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part, int64_t filesize, int64_t *fp, int64_t *tp) {
  // Widened first so that the sum is formed in 64 bits.
  int64_t a = static_cast<int64_t>(eps.startpoint) + part.ReadPoint;
  int64_t b = static_cast<int64_t>(eps.startpoint) + part.TailPoint;
  // The start is clamped first because it is the lower bound for the end. With a file of 1000
  // bytes, a start of 1100 and an end of 950 both become 1000, an empty range.
  a = a < 0 ? 0 : (a > filesize ? filesize : a);
  b = b < a ? a : (b > filesize ? filesize : b);
  *fp = a;
  *tp = b;
}

int SendStoredPartDownload(CGI *cgi, const char *path, const EMAILDATASTRUCT &part, const std::string &name,
                           int text) {
  // A fresh structure has startpoint 0, so the offsets in part must already count from the start
  // of the file, as the FP and TP values of a download address do.
  auto eps = std::make_unique<EMAILPARSESTRUCT>();
  cgi->sock_putstring(("Content-Transfer-Encoding: 8bit\r\n" + DispositionHeader(name.c_str(), true) +
                       "Content-type: application/octet-stream\r\n\r\n")
                          .c_str());
  // Both live outside the callback so that a shift opened in one piece still holds in the next.
  int32_t designator = 0;
  int32_t shift = 0;
  return ReadStoredPart(path, *eps, part, [&](const char *data, size_t len) {
    if (!text) {
      cgi->sock_putstr(data, static_cast<int32_t>(len));
      return;
    }
    // ISO2022KR rewrites the text in place, so it gets a writable copy; the new length is then
    // taken from the terminator.
    std::string piece(data, len);
    (void)ISO2022KR(&piece[0], &designator, &shift);
    cgi->sock_putstr(piece.c_str(), static_cast<int32_t>(std::strlen(piece.c_str())));
  });
}
