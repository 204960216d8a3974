// The rules that let an auto-reply out (include/auto_reply_rules.h).
#include "auto_reply_rules.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "path_check.h"

namespace {

// The size is tested before each read of a line piece, so the block returned can pass this by up
// to 1023 bytes.
constexpr size_t kHeaderReadMax = 64 * 1024;

// Strips blanks and tabs at both ends, but CR only at the end, where a CR LF line leaves it once
// the newline is cut. A text of blanks alone gives "".
std::string Trim(const std::string &s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) {
    ++a;
  }
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) {
    --b;
  }
  return s.substr(a, b - a);
}

// The next line of text from *at, as std::getline gives it (a last line without its newline
// too); false at the end. No string stream: its locale costs a delivering child hundreds of
// kilobytes of library code brought into memory.
bool NextLine(const std::string &text, size_t *at, std::string *line) {
  if (*at >= text.size()) {
    return false;
  }
  const size_t nl = text.find('\n', *at);
  const size_t end = nl == std::string::npos ? text.size() : nl;
  line->assign(text, *at, end - *at);
  *at = end == text.size() ? end : end + 1;
  return true;
}

// The value's first word, lower-cased, without a comment.
std::string FirstWord(const std::string &value) {
  // " No (manual)\r" gives "no" and "auto-replied; x" gives "auto-replied". A value that begins
  // with a comment gives "".
  std::string out;
  for (char c : Trim(value)) {
    if (c == '(' || c == ';' || c == ' ' || c == '\t') {
      break;
    }
    out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The local part of an address, "<>" and brackets removed.
std::string LocalPart(const char *address) {
  std::string a = address != nullptr ? address : "";
  a = Trim(a);
  if (!a.empty() && a.front() == '<') {
    a.erase(0, 1);
  }
  if (!a.empty() && a.back() == '>') {
    a.pop_back();
  }
  const size_t at = a.rfind('@');
  return at == std::string::npos ? a : a.substr(0, at);
}

}  // namespace

std::string AutoReplyHeaderBlock(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return "";
  }
  std::string out;
  char line[1024];
  while (out.size() < kHeaderReadMax && std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '\r' || line[0] == '\n') {
      break;
    }
    out += line;
  }
  std::fclose(f);
  return out;
}

// The sender is judged first, then the fields one by one; the first field that forbids a reply
// ends the search. With an empty header block the sender alone decides.
int AutoReplyAllowed(const std::string &headers, const char *envsender) {
  const std::string local = LocalPart(envsender);
  if (local.empty() || strcasecmp(local.c_str(), "mailer-daemon") == 0 ||
      strcasecmp(local.c_str(), "postmaster") == 0) {
    return 0;
  }
  // Header fields, continuation lines joined to their field.
  size_t at = 0;
  std::string line;
  std::string field;
  // Gives 1 for a field that does not stand against a reply, which includes a line without a
  // colon.
  auto judge = [](const std::string &f) {
    const size_t colon = f.find(':');
    if (colon == std::string::npos) {
      return 1;
    }
    const std::string name = Trim(f.substr(0, colon));
    const std::string value = f.substr(colon + 1);
    if (strcasecmp(name.c_str(), "Auto-Submitted") == 0) {
      // Anything but "no" forbids the reply, an empty value too.
      return FirstWord(value) == "no" ? 1 : 0;
    }
    if (strcasecmp(name.c_str(), "Precedence") == 0) {
      const std::string w = FirstWord(value);
      return w == "bulk" || w == "junk" || w == "list" ? 0 : 1;
    }
    if (strcasecmp(name.c_str(), "List-Id") == 0) {
      return 0;
    }
    return 1;
  };
  while (NextLine(headers, &at, &line)) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      field += line;
      continue;
    }
    // A field is judged only when the next one begins, since continuation lines may still add to
    // it.
    if (!field.empty() && !judge(field)) {
      return 0;
    }
    field = line;
  }
  // The last field has no successor to trigger its judgement in the loop, so it is judged here.
  return field.empty() || judge(field) ? 1 : 0;
}

int AutoReplyDue(const char *id, const char *sender, int64_t now) {
  // The id becomes a folder name in the path below, so it must pass the path check before any file
  // is opened.
  if (id == nullptr || sender == nullptr || sender[0] == '\0' || !IsSafePathName(id, PATHNAME_ID)) {
    return 0;
  }
  std::string who;
  for (const char *p = sender; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 0x7f) {
      return 0;  // a sender that cannot stand on one line of the stamp file
    }
    who += static_cast<char>(tolower(c));
  }
  // Keeps the name well within the 511 characters sscanf reads back below; a cut name would never
  // equal its sender.
  if (who.size() > 255) {
    return 0;
  }
  const std::string path = std::string("./data/userd/") + id + "/autoreply.dat";
  // Creates the file on the first reply, but not its folder: an account without one gets 0.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  (void)flock(fd, LOCK_EX);
  std::string text;
  char buf[4096];
  ssize_t got;
  off_t at = 0;
  while ((got = pread(fd, buf, sizeof buf, at)) > 0 && text.size() < 1024 * 1024) {
    text.append(buf, static_cast<size_t>(got));
    at += got;
  }
  // Days are counted in UTC from the epoch: 1700000000 / 86400 gives 19675. The count changes at
  // midnight UTC, not 24 hours after the last reply.
  const long long today = static_cast<long long>(now / 86400);
  // Only today's lines are kept.
  size_t pos = 0;
  std::string line;
  std::string kept;
  int due = 1;
  while (NextLine(text, &pos, &line)) {
    long long day = 0;
    char name[512] = {};
    if (std::sscanf(line.c_str(), "%lld %511s", &day, name) != 2 || day != today) {
      continue;
    }
    if (who == name) {
      due = 0;
    }
    kept += line + "\n";
  }
  if (due) {
    kept += std::to_string(today) + " " + who + "\n";
  }
  // Rewritten even when no reply is due, which drops the lines of other days. Truncating first
  // leaves no old tail behind a shorter text.
  int ok = ftruncate(fd, 0) == 0 && pwrite(fd, kept.data(), kept.size(), 0) == static_cast<ssize_t>(kept.size());
  // Closing releases the lock, so it must follow the write; otherwise another process could read
  // the file before this sender is in it.
  close(fd);
  return due && ok ? 1 : 0;
}
