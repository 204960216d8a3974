// Command lines, folders, message sets and header scans of the IMAP engine (see imap_commands.h).
#include "imap_commands.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text_utils.h"

void ImapSplitLine(char *line, ImapCommandLine *out) {
  out->tag = line;
  out->command = NextToken(line);
  out->rest = nullptr;
  if (out->command == nullptr) {
    // No command: point at the tag's terminator, an empty text.
    out->command = line + std::strlen(line);
    return;
  }
  out->rest = NextToken(out->command);
}

char *ImapNextArg(char **rest) {
  char *arg = *rest;
  if (arg == nullptr || arg[0] == '\0') {
    *rest = nullptr;
    return nullptr;
  }
  *rest = NextToken(arg);
  return CatchString(arg);
}

int32_t ImapFolderByName(const char *name) {
  if (name == nullptr) {
    return IMAP_FOLDER_NONE;
  }
  if (strcasecmp(name, "Inbox") == 0) {
    return IMAP_FOLDER_INBOX;
  }
  if (strcasecmp(name, "Outbox") == 0) {
    return IMAP_FOLDER_OUTBOX;
  }
  return IMAP_FOLDER_NONE;
}

int ImapInFolder(int32_t readMail, int32_t folder) {
  const bool received = readMail == 0 || readMail == 1 || readMail == 3 || readMail == 6;
  const bool sent = readMail == 2 || readMail == 4 || readMail == 5;
  return (folder == IMAP_FOLDER_INBOX && received) || (folder == IMAP_FOLDER_OUTBOX && sent) ? 1 : 0;
}

int ImapRecent(int32_t readMail, int32_t folder) { return folder == IMAP_FOLDER_INBOX && readMail == 0 ? 1 : 0; }

namespace {

// One end of a message set: '*' is star; else digits only, a number past 32 bits clamped to
// INT32_MAX (never wrapped); -1 for anything else.
int64_t SetEnd(const char *text, size_t len, int32_t star) {
  if (len == 1 && text[0] == '*') {
    return star;
  }
  if (len == 0) {
    return -1;
  }
  int64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    if (v <= INT32_MAX) {
      v = v * 10 + (text[i] - '0');
    }
  }
  return v > INT32_MAX ? INT32_MAX : v;
}

}  // namespace

int ImapParseSet(const char *set, int32_t star, int uid, int32_t *first, int32_t *last) {
  if (set == nullptr) {
    return 0;
  }
  const size_t len = std::strcspn(set, ",");
  const char *colon = static_cast<const char *>(std::memchr(set, ':', len));
  int64_t a = SetEnd(set, colon != nullptr ? static_cast<size_t>(colon - set) : len, star);
  int64_t b = colon != nullptr ? SetEnd(colon + 1, len - static_cast<size_t>(colon - set) - 1, star) : a;
  if (a < 0 || b < 0) {
    return 0;
  }
  if (!uid) {
    a -= 1;
    b -= 1;
  }
  if (a < 0 || b < 0 || b < a) {
    return 0;
  }
  *first = static_cast<int32_t>(a);
  *last = static_cast<int32_t>(b);
  return 1;
}

namespace {

// Whether the upper-cased items hold `item` as a whole item: not followed by a '.' or a letter.
bool HoldsItem(const std::string &items, const char *item) {
  const size_t len = std::strlen(item);
  for (size_t at = items.find(item); at != std::string::npos; at = items.find(item, at + 1)) {
    const bool startOk = at == 0 || !std::isalnum(static_cast<unsigned char>(items[at - 1]));
    const char next = at + len < items.size() ? items[at + len] : '\0';
    if (startOk && next != '.' && !std::isalnum(static_cast<unsigned char>(next))) {
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t ImapFetchReplyKind(const char *items) {
  if (items == nullptr) {
    return IMAP_FETCH_SUMMARY;
  }
  std::string up(items);
  for (char &ch : up) {
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  if (up.find("HEADER.FIELDS") != std::string::npos) {
    return IMAP_FETCH_HEADER_FIELDS;
  }
  if (HoldsItem(up, "RFC822")) {
    return IMAP_FETCH_RFC822;
  }
  // BODY[] asks for the whole mail as much as BODY.PEEK[] does (curl sends it).
  if (up.find("BODY.PEEK[]") != std::string::npos || up.find("BODY[]") != std::string::npos) {
    return IMAP_FETCH_WHOLE;
  }
  if (up.find("FLAGS") != std::string::npos) {
    return IMAP_FETCH_FLAGS;
  }
  if (up.find("BODY") != std::string::npos) {
    return IMAP_FETCH_TEXT;
  }
  return IMAP_FETCH_SUMMARY;
}

const char *const kImapHeaderFields[] = {"date", "subject", "from", "content-type", "to", "cc", "message-id"};
const size_t kImapHeaderFieldCount = sizeof kImapHeaderFields / sizeof kImapHeaderFields[0];

void ImapHeaderScan::Feed(const char *data, size_t len) {
  for (size_t i = 0; i < len && end < 0; i++) {
    pos++;
    const char c = data[i];
    if (c == '\n') {
      if (lineStart) {
        end = pos;
      }
      lineStart = true;
    } else if (c != '\r') {
      lineStart = false;
    }
  }
}

std::string ImapHeaderFieldLines(const char *header, size_t len, const char *const *names, size_t count) {
  std::string out;
  bool keep = false;  // whether the field the current line belongs to is wanted
  size_t at = 0;
  while (at < len) {
    const char *nl = static_cast<const char *>(std::memchr(header + at, '\n', len - at));
    const size_t end = nl != nullptr ? static_cast<size_t>(nl - header) + 1 : len;
    const char *line = header + at;
    const size_t n = end - at;
    at = end;
    size_t content = n;
    while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r')) {
      content--;
    }
    if (content == 0) {
      break;  // the empty line that ends the header
    }
    if (line[0] != ' ' && line[0] != '\t') {
      const char *colon = static_cast<const char *>(std::memchr(line, ':', content));
      keep = false;
      if (colon != nullptr) {
        const size_t nameLen = static_cast<size_t>(colon - line);
        for (size_t k = 0; k < count && !keep; k++) {
          keep = std::strlen(names[k]) == nameLen && strncasecmp(line, names[k], nameLen) == 0;
        }
      }
    }
    if (keep) {
      out.append(line, content);
      out += "\r\n";
    }
  }
  out += "\r\n";
  return out;
}
