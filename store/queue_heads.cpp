// Head files of queued mail: reader, writers, in-place changes and companion file names
// (see queue_heads.h).
#include "queue_heads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset.h"
#include "defs.h"
#include "durable_files.h"
#include "path_check.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

// One line of a head file, cut by SplitHeadLines. The offset is kept because the in-place setters
// further down need the byte position in the file, and the dropped CRs and trimmed blanks mean it
// cannot be worked out from the texts.
struct HeadLine {
  std::string text;
  int64_t offset;  // offset of the first stored byte (the try digit of a recipient line)
};

// Splits like ReadLineFromFile: CR dropped, LF ends a line, at most HEAD_LINE_SIZE-1 bytes per
// line, trailing blanks and tabs cut.
std::vector<HeadLine> SplitHeadLines(const char *data, size_t len) {
  std::vector<HeadLine> lines;
  size_t i = 0;
  while (i < len) {
    // An offset of -1 stays on a line that holds nothing but its line end; the setters refuse a
    // negative offset.
    HeadLine line{std::string(), -1};
    bool ended = false;
    while (i < len) {
      const char c = data[i];
      if (c == '\n') {
        ++i;
        ended = true;
        break;
      }
      if (c != '\r') {
        if (line.offset < 0) {
          line.offset = static_cast<int64_t>(i);
        }
        line.text.push_back(c);
      }
      ++i;
      // The length limit ends a line without consuming more input, so the rest of a longer line
      // comes out as a further line with its own offset.
      if (line.text.size() >= static_cast<size_t>(HEAD_LINE_SIZE - 1)) {
        break;
      }
    }
    (void)ended;
    // A line of blanks alone becomes empty here and so counts as a section separator in the
    // parsers.
    while (!line.text.empty() && (line.text.back() == ' ' || line.text.back() == '\t')) {
      line.text.pop_back();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Reads an optional sign and the digits after it, stopping at the first other character: "-12 x"
// gives -12, and text without digits gives 0.
int64_t LeadingNumber(const std::string &s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Digits are skipped once the value has reached 10^12, so v has at most 13 digits and cannot
    // overflow: "12345678901234" gives 1234567890123.
    if (v < INT64_C(1000000000000)) {
      v = v * 10 + (s[i] - '0');
    }
  }
  return neg ? -v : v;
}

void TakeRecipient(const HeadLine &line, QueueHead *head) {
  if (line.text.empty()) {
    return;
  }
  const char c = line.text[0];
  if (!(c == '*' || (c >= '0' && c <= '9'))) {
    return;
  }
  HeadRecipient r;
  r.trydigit = c;
  r.offset = line.offset;
  // For a line that is just the digit, rest is empty and rest[0] reads the string's terminating
  // null, which is defined.
  const std::string rest = line.text.substr(1);
  // A quoted local part may hold the ',' that ends the address elsewhere.
  const size_t quoted = rest[0] == '"' ? rest.find('"', 1) : std::string::npos;
  // The search starts at the closing quote: in "a,b"@example.org,Ann with its quotes, the comma
  // inside them is passed over and the one before Ann splits. Without a closing quote the search
  // covers the whole text.
  const size_t comma = rest.find(',', quoted == std::string::npos ? 0 : quoted);
  r.address = rest.substr(0, comma);  // whole: a piece of an address would be another one
  if (comma != std::string::npos) {
    r.name = rest.substr(comma + 1);
    r.name.resize(CutStoredText(r.name, HEAD_NAME_MAX));  // whole characters
  }
  head->recipients.push_back(std::move(r));
}

// Shared by TakeTrailer and HeadAccountLine, so that reading and writing keep the same prefix.
constexpr char kAccountTrailer[] = "[Auth ";

// Sorts a trailer line by its start: the account prefix, any other '[' line as the subject, and
// the rest as a number. The account test has to come first because its prefix also begins with
// '['. A later line of the same form replaces an earlier one.
void TakeTrailer(const std::string &text, QueueHead *head) {
  if (text.compare(0, sizeof kAccountTrailer - 1, kAccountTrailer) == 0) {
    head->account = text.substr(sizeof kAccountTrailer - 1, HEAD_ADDRESS_MAX);
    return;
  }
  if (text[0] == '[') {
    // In "[SubjRHello" position 5 is the kind 'R' and the subject starts at position 6; the
    // letters before the kind are not checked.
    head->kind = text.size() > 5 ? text[5] : 0;
    head->subject = text.size() > 6 ? text.substr(6, HEAD_SUBJECT_MAX) : std::string();
    return;
  }
  head->checksector = static_cast<int32_t>(LeadingNumber(text));
}

// The format must take exactly one int64_t; 32 bytes hold its longest decimal form with sign and
// CR LF.
std::string Printf64(const char *format, int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// The first two lines are taken by position (time, sender); the third decides the order of the
// remaining sections. Lines that are absent leave the defaults of a new QueueHead.
void ParseQueueHead(const char *data, size_t len, QueueHead *head) {
  *head = QueueHead();
  const std::vector<HeadLine> lines = SplitHeadLines(data == nullptr ? "" : data, data == nullptr ? 0 : len);
  size_t n = 0;
  if (n < lines.size()) {
    head->queuetime = LeadingNumber(lines[n++].text);
  }
  if (n < lines.size()) {
    const std::string &s = lines[n++].text;
    const size_t comma = s.find(',');
    head->sender = s.substr(0, comma).substr(0, HEAD_SENDER_MAX);
    if (comma != std::string::npos) {
      head->sendername = s.substr(comma + 1, HEAD_SENDERNAME_MAX);
    }
  }
  // An empty third line is the sign of the trailer-first layout: try line, trailers, empty line,
  // recipients. Otherwise the recipients start here and the trailers follow their empty line.
  if (n < lines.size() && lines[n].text.empty()) {
    head->layout = HEAD_TRAILER_FIRST;
    ++n;
    head->pass = 0;
    if (n < lines.size()) {
      const std::string &t = lines[n].text;
      // SetHeadTryLine needs this position to rewrite the line in place. "2 1700000000" gives pass
      // 2 and passtime 1700000000.
      head->tryline_offset = lines[n].offset;
      head->pass = static_cast<int32_t>(LeadingNumber(t));
      const size_t blank = t.find(' ');
      head->passtime = blank == std::string::npos ? 0 : LeadingNumber(t.substr(blank + 1));
      ++n;
    }
    for (; n < lines.size() && !lines[n].text.empty(); ++n) {
      TakeTrailer(lines[n].text, head);
    }
    // The first ++n steps over the separator; when the file ended before it, n passes the size and
    // the loop does not run.
    for (++n; n < lines.size() && !lines[n].text.empty(); ++n) {
      TakeRecipient(lines[n], head);
    }
    return;
  }
  for (; n < lines.size() && !lines[n].text.empty(); ++n) {
    TakeRecipient(lines[n], head);
  }
  for (++n; n < lines.size() && !lines[n].text.empty(); ++n) {
    TakeTrailer(lines[n].text, head);
  }
}

// Takes a bare recipient list, without time and sender lines, up to its first empty line. The
// result replaces what the caller's vector held.
void ParseHeadRecipients(const char *data, size_t len, std::vector<HeadRecipient> *recipients) {
  QueueHead head;
  for (const HeadLine &line : SplitHeadLines(data == nullptr ? "" : data, data == nullptr ? 0 : len)) {
    if (line.text.empty()) {
      break;
    }
    TakeRecipient(line, &head);
  }
  *recipients = std::move(head.recipients);
}

// Gives 0 with a reset head when the file cannot be opened or read. An empty file still gives 1,
// with the defaults.
int ReadQueueHead(const char *path, QueueHead *head) {
  *head = QueueHead();
  if (path == nullptr) {
    return 0;
  }
  // Binary mode keeps the parsed offsets equal to the file's byte offsets.
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  std::string bytes;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, got);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // Bytes read before an error are not parsed: a truncated head would look like one with fewer
  // recipients.
  if (failed) {
    return 0;
  }
  ParseQueueHead(bytes.data(), bytes.size(), head);
  return 1;
}

// Counts recipients that still carry a digit; those marked '*' are left out.
int32_t HeadWaitingCount(const QueueHead &head) {
  int32_t n = 0;
  for (const auto &r : head.recipients) {
    n += (r.trydigit >= '0' && r.trydigit <= '9') ? 1 : 0;
  }
  return n;
}

const char *HeadCategory(char kind) {
  switch (kind) {
    case 'A':
      return "Auto";
    case 'E':
      return "Error";
    case 'F':
      return "Forward";
    case 'R':
      return "Relay";
    case 'M':
      return "Mailing";
    case 'T':
      return "Tool";
    case 'W':
      return "Webmail";
    default:
      return "Unknown";
  }
}

int32_t HeadCopyNumber(const std::string &address, std::string *delivery) {
  const size_t n = address.size();
  if (n >= 3 && address[n - 3] == '_' && address[n - 2] >= '0' && address[n - 2] <= '9' && address[n - 1] >= '0' &&
      address[n - 1] <= '9') {
    if (delivery != nullptr) {
      *delivery = address.substr(0, n - 3);
    }
    return (address[n - 2] - '0') * 10 + (address[n - 1] - '0');
  }
  if (delivery != nullptr) {
    *delivery = address;
  }
  return -1;
}

// Line ends are removed because a head is read line by line: one inside a value would start a new
// line and be parsed as another field. Null gives an empty text.
std::string HeadCleanText(const char *text) {
  std::string out;
  for (const char *p = text == nullptr ? "" : text; *p; ++p) {
    if (*p != '\r' && *p != '\n') {
      out.push_back(*p);
    }
  }
  return out;
}

std::string HeadTimeLine(int64_t queuetime) { return Printf64("%" PRId64 "\r\n", queuetime); }

// The parser splits at the first comma, so the name may contain commas but the sender may not.
std::string HeadSenderLine(const char *sender, const char *name) {
  std::string line = HeadCleanText(sender);
  if (name != nullptr && *name != '\0') {
    line += ',' + HeadCleanText(name);
  }
  return line + "\r\n";
}

// With trydigit 0 the line starts at the address itself, whereas TakeRecipient expects a digit or
// '*' first.
std::string HeadRecipientLine(char trydigit, const char *address, const char *name) {
  std::string line;
  if (trydigit != 0) {
    line.push_back(trydigit);
  }
  line += HeadCleanText(address);
  if (name != nullptr && *name != '\0') {
    line += ',' + HeadCleanText(name);
  }
  return line + "\r\n";
}

std::string HeadSubjectLine(char kind, const char *subject) {
  std::string line = "[Subj";
  line.push_back(kind);
  return line + HeadCleanText(subject) + "\r\n";
}

std::string HeadAccountLine(const char *account) {
  return std::string(kAccountTrailer) + HeadCleanText(account) + "\r\n";
}

std::string HeadNumberLine(int64_t number) { return Printf64("%" PRId64 "\r\n", number); }

// The time is padded to ten digits, so with a one-digit pass the line is always 12 bytes before
// its CR LF ("0 0000000000"). SetHeadTryLine relies on this width.
std::string HeadTryLine(int32_t pass, int64_t passtime) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d %010" PRId64 "\r\n", pass < 0 ? 0 : pass, passtime);
  return buf;
}

// Builds the text that ParseQueueHead reads back, in the layout named by the head. The offsets
// stored in head are not updated, so they must be parsed anew before an in-place change to the
// written file.
std::string QueueHeadBytes(const QueueHead &head) {
  std::string trailers;
  // An empty account is left out: its line would lose the trailing blank on reading and no longer
  // match the prefix.
  if (!head.account.empty()) {
    trailers += HeadAccountLine(head.account.c_str());
  }
  if (head.kind != 0) {
    trailers += HeadSubjectLine(head.kind, head.subject.c_str());
  }
  if (head.checksector > 0) {
    trailers += HeadNumberLine(head.checksector);
  }
  std::string recipients;
  for (const auto &r : head.recipients) {
    recipients += HeadRecipientLine(r.trydigit, r.address.c_str(), r.name.c_str());
  }
  std::string out = HeadTimeLine(head.queuetime) + HeadSenderLine(head.sender.c_str(), head.sendername.c_str());
  if (head.layout == HEAD_TRAILER_FIRST) {
    out += "\r\n" + HeadTryLine(head.pass, head.passtime) + trailers + "\r\n" + recipients;
  } else {
    out += recipients + "\r\n" + trailers;
  }
  return out;
}

// Writes a temporary file beside the target and renames it, so a reader sees either the old head
// or the complete new one.
int WriteQueueHead(const char *path, const QueueHead &head) {
  if (path == nullptr || *path == '\0') {
    return 0;
  }
  const std::string bytes = QueueHeadBytes(head);
  const std::string temp = std::string(path) + ".tmp";
  // O_EXCL keeps two writers from sharing one temporary file; if it already exists the call gives
  // 0.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return 0;
  }
  // The data is synced before the rename, so that after a crash the name does not lead to contents
  // that had not reached the disk.
  const bool ok = WriteAllFd(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // close comes first in the condition so the descriptor is released on every path; a failure of
  // any step removes the temporary file and leaves the target as it was.
  if (close(fd) != 0 || !ok || rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    return 0;
  }
  return 1;
}

// Overwrites one byte at HeadRecipient's offset, so the file keeps its length and the other
// offsets stay valid. The stream must be open for update, not for appending, where writes go to
// the end regardless of the seek.
int SetHeadTryDigit(FILE *f, int64_t offset, char digit) {
  if (f == nullptr || offset < 0 || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
    return 0;
  }
  if (std::fputc(static_cast<unsigned char>(digit), f) == EOF) {
    return 0;
  }
  return std::fflush(f) == 0 ? 1 : 0;
}

int SetHeadTryLine(FILE *f, int64_t offset, int32_t pass, int64_t passtime) {
  // A pass above 9 would need a second digit and run over the bytes that follow, so it is refused.
  if (f == nullptr || offset < 0 || pass < 0 || pass > 9 || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
    return 0;
  }
  std::string line = HeadTryLine(pass, passtime);
  line.resize(line.size() - 2);  // the line end stays as it is in the file
  if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
    return 0;
  }
  return std::fflush(f) == 0 ? 1 : 0;
}

// The lines must bring their own CR LF, as the Head...Line builders supply it. They land in
// whichever section is last in the file's layout; a file that does not exist is created.
int AppendHeadLines(const char *path, const std::string &lines) {
  if (path == nullptr) {
    return 0;
  }
  FILE *f = std::fopen(path, "ab");
  if (f == nullptr) {
    return 0;
  }
  const bool ok = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
  // fclose is evaluated first so the stream is closed even after a short write, and because
  // buffered data may fail to be written only then.
  return (std::fclose(f) == 0 && ok) ? 1 : 0;
}

namespace {

const char *CancelFolderName(int32_t queuekind) {
  switch (queuekind) {
    case QUEUE_SEND:
      return "send";
    case QUEUE_RETURN:
      return "return";
    case QUEUE_LIST:
      return "list";
    case QUEUE_TOOL:
      return "tool";
    default:
      return nullptr;
  }
}

}  // namespace

// Kind QUEUE_SEND with index 42 gives "./data/cancel/send/42.cancel"; an unknown kind or a
// negative index gives an empty string.
std::string HeadCancelFile(int32_t queuekind, int32_t index) {
  const char *folder = CancelFolderName(queuekind);
  if (folder == nullptr || index < 0) {
    return std::string();
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "./data/cancel/%s/%d.cancel", folder, index);
  return buf;
}

// Gives 2 when the marker was newly placed, 1 when it was there already, and 0 when it could not
// be written or the entry is gone.
int PlaceCancelMarker(int32_t queuekind, int32_t index, const char *entry) {
  const std::string marker = HeadCancelFile(queuekind, index);
  if (marker.empty()) {
    return 0;
  }
  (void)mkdir("./data/cancel", 0700);
  (void)mkdir(FolderOf(marker.c_str()).c_str(), 0700);
  struct stat st {};
  const bool placed = stat(marker.c_str(), &st) != 0;
  if (placed && !WriteDurableFile(marker.c_str(), "", 0, 1)) {
    return 0;
  }
  // The entry is checked after the marker is in place: checked before, it could disappear in
  // between and leave a marker for nothing.
  if (stat(entry, &st) != 0) {
    (void)std::remove(marker.c_str());
    return 0;
  }
  return placed ? 2 : 1;
}

// Removes the markers of one queue whose mail has neither of its two files left, and returns how
// many were removed.
int32_t DropStaleCancelMarkers(int32_t queuekind) {
  // Index 0 serves just to form a path from which the folder is taken.
  const std::string folder = FolderOf(HeadCancelFile(queuekind, 0).c_str());
  DIR *d = folder.empty() ? nullptr : opendir(folder.c_str());
  if (d == nullptr) {
    return 0;
  }
  int32_t dropped = 0;
  while (const dirent *e = readdir(d)) {
    char *end = nullptr;
    const long index = std::strtol(e->d_name, &end, 10);
    // The name must be a number followed by exactly ".cancel": "42.cancel" passes, while "." and
    // "42.cancel.tmp" are skipped.
    if (end == e->d_name || std::strcmp(end, ".cancel") != 0 || index < 0 || index > INT32_MAX) {
      continue;
    }
    char fn[MAILPATH_SIZE];
    char fh[MAILPATH_SIZE];
    struct stat st {};
    // Either file is enough to keep the marker. When no path can be built for the index, the
    // marker counts as stale.
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, static_cast<int32_t>(index), queuekind, fn, fh, 0) == 1 &&
        (stat(fn, &st) == 0 || stat(fh, &st) == 0)) {
      continue;
    }
    if (std::remove((folder + "/" + e->d_name).c_str()) == 0) {
      dropped++;
    }
  }
  closedir(d);
  return dropped;
}

// Index 42 gives "./data/list/0000000042.pl".
std::string HeadListAppendFile(int32_t index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "./data/list/%010d.pl", index);
  return buf;
}

std::string HeadBranchFile(int32_t index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "./data/list/%010d.branch", index);
  return buf;
}

// Gives the branch number 1 to 99; 0 stands for a missing file, one without a number, or a value
// outside that range.
int32_t ReadHeadBranch(const char *path) {
  FILE *f = path == nullptr ? nullptr : std::fopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  char buf[16] = {};
  const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const int64_t v = LeadingNumber(std::string(buf, got));
  return (v >= 1 && v <= 99) ? static_cast<int32_t>(v) : 0;
}

// Appends the branch as two digits: 7 gives ".07". The remainder keeps it at two digits, so 107
// gives ".07" as well.
std::string HeadBranchHead(const char *headpath, int32_t branch) {
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%02d", branch < 0 ? 0 : branch % 100);
  return std::string(headpath == nullptr ? "" : headpath) + buf;
}

// The domain becomes part of a path, so a name the path check refuses gives an empty string, which
// callers must test for before using it as a file name.
std::string HeadDomainHoldFile(const char *domain) {
  if (domain == nullptr || !IsSafePathName(domain, PATHNAME_ADDRESS)) {
    return std::string();
  }
  return std::string("./session/list/") + domain + ".try";
}
