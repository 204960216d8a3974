// Delivery status marks in the head of a sender's stored copy, and deferred report files; see
// status_marks.h.
#include "status_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config.h"
#include "defs.h"
#include "path_check.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

constexpr long kCodeCancelled = 10;
constexpr int kNumberWidth = 10;

struct Line {
  size_t start;  // offset of the line in the file
  std::string text;  // without its CR and LF
};

// Splits the file's bytes into lines; the text of each loses its trailing CR and LF.
std::vector<Line> SplitLines(const std::string &bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    const size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) {
      end = bytes.size();
    }
    std::string text = bytes.substr(at, end - at);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
      text.pop_back();
    }
    lines.push_back({at, text});
    at = next;
  }
  return lines;
}

bool StartsWithNoCase(const std::string &text, size_t from, const std::string &key) {
  if (text.size() < from + key.size()) {
    return false;
  }
  return safememicmp(text.c_str() + from, key.c_str(), static_cast<int32_t>(key.size())) == 0;
}

bool ReadAll(FILE *f, std::string &out) {
  char chunk[4096];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    out.append(chunk, n);
    if (n < sizeof chunk) {
      return std::ferror(f) == 0;
    }
  }
}

bool WriteAt(FILE *f, size_t offset, const char *bytes, size_t len) {
  return safefseek(f, static_cast<int64_t>(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, len, f) == len;
}

// The number goes over the line's last ten characters, never over its mark or the `keep` bytes
// before them (mark and address).
void WriteNumber(FILE *f, const Line &line, size_t keep, const char *digits, int width) {
  if (width == kNumberWidth && line.text.size() >= keep + kNumberWidth) {
    (void)WriteAt(f, line.start + line.text.size() - kNumberWidth, digits, kNumberWidth);
  }
}

void MarkHead(long fn, long rt, const char *sm, const char *rm, long code, long number, long index) {
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, fn, QUEUE_NONE, body, head, 0) == 0) {
    return;
  }
  FILE *f = safefopen(head, "r+b");
  if (f == nullptr) {
    return;
  }
  std::string bytes;
  if (!ReadAll(f, bytes)) {
    safefclose(f);
    return;
  }
  const std::vector<Line> lines = SplitLines(bytes);
  // Line 1 names the copy's time: a report for another mail of this index changes nothing.
  if (lines.size() < 2 || std::strtoll(lines[0].text.c_str(), nullptr, 10) != rt) {
    safefclose(f);
    return;
  }
  const bool cancel = code >= kCodeCancelled;
  if (!cancel) {
    const std::string sender = lines[1].text.substr(0, lines[1].text.find(','));
    if (sm == nullptr || safestricmp(sender.c_str(), sm) != 0 || rm == nullptr) {
      safefclose(f);
      return;
    }
  }
  size_t i = 2;
  while (i < lines.size() && !lines[i].text.empty()) {
    i++;
  }
  i++;  // past the empty line that opens the status section

  std::string key;
  if (!cancel) {
    char suffix[16] = "(";
    if (index >= 0 && index <= 99) {
      std::snprintf(suffix, sizeof suffix, "_%02ld(", index);
    }
    key = std::string(rm) + suffix;
  }
  char digits[32];
  const int width = std::snprintf(digits, sizeof digits, "%010ld", number);
  const char mark = StatusCharacter(code);

  for (; i < lines.size() && !lines[i].text.empty(); i++) {
    const Line &line = lines[i];
    if (line.text[0] == '[') {
      continue;
    }
    if (cancel) {
      if (line.text[0] == '?' || line.text[0] == '>') {
        (void)WriteAt(f, line.start, &mark, 1);
        WriteNumber(f, line, 2, digits, width);
      }
      continue;
    }
    if (!StartsWithNoCase(line.text, 1, key)) {
      continue;
    }
    // A cancelled receiver stays cancelled: only a delivery that really happened (a transaction
    // under way when the cancel came) is written over it. Send again sets its receivers back to
    // '?' before their new try.
    if (line.text[0] == '/' && code != 0) {
      break;
    }
    (void)WriteAt(f, line.start, &mark, 1);
    WriteNumber(f, line, 1 + key.size(), digits, width);
    break;
  }
  safefclose(f);
}

// An address may be empty (a cancellation) or a plain file-name part; anything else could name a
// file outside the report folder.
bool UsableInName(const char *address) {
  return address == nullptr || address[0] == '\0' || IsSafePathName(address, PATHNAME_ADDRESS);
}

void WriteReport(long fn, long rt, const char *sm, const char *rm, long code, long rcvidx, long index) {
  if (!UsableInName(sm) || !UsableInName(rm)) {
    return;
  }
  const std::string sender = sm != nullptr ? sm : "";
  const std::string recipient = rm != nullptr ? rm : "";
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%010ld_%010ld_", fn, rt);
  std::string path = std::string(TEMPDIR != nullptr ? TEMPDIR : "") + "report/" + numbers + sender + "_" + recipient;
  if (index >= 0 && index <= 99) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "_%02ld", index);
    path += suffix;
  }
  path += ".report";
  FILE *f = simplefopen(path.c_str(), "wb");
  if (f == nullptr) {
    return;
  }
  std::fprintf(f, "%ld\r\n%ld\r\n%s\r\n%s\r\n%ld\r\n%ld\r\n%ld\r\n", fn, rt, sender.c_str(), recipient.c_str(), code,
               rcvidx, index);
  safefclose(f);
}

}  // namespace

char StatusCharacter(long code) {
  static const char kMarks[] = "*#=~$&:+.-";
  if (code < 0) {
    return '>';
  }
  if (code > 9) {
    return '/';
  }
  return kMarks[code];
}

void SendingReportAt(long mode, long fn, long rt, const char *sm, const char *rm, long code, long rcvidx,
                     long index, long now) {
  if (rt == 0) {
    return;
  }
  if (mode == 0) {
    WriteReport(fn, rt, sm, rm, code, rcvidx, index);
    return;
  }
  // Every mark carries its time, a local delivery's too, so the status page can tell when each
  // receiver got there; the receiver's own copy is found by the mail's Message-ID, not by an index
  // kept here (a report file still carries it).
  MarkHead(fn, rt, sm, rm, code, now, index);
}

void SendingReport(long mode, long fn, long rt, const char *sm, const char *rm, long code, long rcvidx,
                   long index) {
  SendingReportAt(mode, fn, rt, sm, rm, code, rcvidx, index, static_cast<long>(std::time(nullptr)));
}
