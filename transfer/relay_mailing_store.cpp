// Content sets of relay mailings (see relay_mailing.h): the mail, a decoded body, attachments and
// the addition line of one recipient, each in the first free slot 00..99 of its kind.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "config.h"
#include "defs.h"
#include "durable_files.h"
#include "relay_mailing.h"
#include "rootsession.h"

namespace {

// The slot is always written with two digits, here as ".%02d" and in the list line as "_%02d,", so
// 99 is the highest number both forms can hold.
constexpr int32_t kSlots = 100;
constexpr size_t kLineMax = 8192;
// A multiple of four, so a full unit decodes on its own: 76 characters give 57 bytes and leave no
// bits over for the next unit.
constexpr size_t kBase64Unit = 76;

// mtime may be null; when the file does not exist, *mtime keeps its value.
int Exists(const std::string &path, int64_t *mtime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return 0;
  }
  if (mtime != nullptr) {
    *mtime = static_cast<int64_t>(st.st_mtime);
  }
  return 1;
}

// The bound keeps an odd RELAYATTACH from making TakeSlot try more than 100 removals for each
// expired body.
int32_t AttachLimit() { return RELAYATTACH < 0 ? 0 : (RELAYATTACH > 100 ? 100 : RELAYATTACH); }

// Removes the expired sets of kind (and, for bodies, their attachments), then gives the first
// slot whose file of that kind does not exist; -1 when all are taken or the names are unfit.
int32_t TakeSlot(const std::string &sender, const std::string &recipient, const std::string &subject,
                 const char *kind, int64_t now) {
  // All slots are gone through before one is chosen, so a slot that expires here can be handed out
  // by the second loop at once.
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    const std::string path = RelayContentFile(sender, subject, recipient, kind, slot);
    // Fitness depends on the names and not on the slot, so an unfit name ends the call at slot 0
    // and the second loop needs no check of its own.
    if (path.empty()) {
      return -1;
    }
    int64_t mtime = 0;
    // The age must exceed the limit: with a limit of 3600, a file of time 1000 stays at 4600 and
    // goes at 4601.
    if (Exists(path, &mtime) && mtime + rootsession.SENDTIMEOUTLIST < now) {
      (void)std::remove(path.c_str());
      // Attachments carry the slot number of their body. Left behind, they would appear to belong
      // to the next body stored in this slot.
      if (std::strcmp(kind, "body") == 0) {
        for (int32_t k = 0; k < AttachLimit(); ++k) {
          (void)std::remove(RelayContentFile(sender, subject, recipient, "file" + std::to_string(k), slot).c_str());
        }
      }
    }
  }
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (!Exists(RelayContentFile(sender, subject, recipient, kind, slot), nullptr)) {
      return slot;
    }
  }
  return -1;
}

// An empty path is RelayContentFile's refusal of a name; turning it down here lets the callers
// pass that result on unchecked.
int Save(const std::string &path, const std::string &bytes) {
  return !path.empty() && WriteDurableFile(path.c_str(), bytes.data(), bytes.size(), 1) ? 1 : 0;
}

// The next line of body from pos (its line end removed, at most kLineMax bytes); pos moves past
// the line end. 0 at the end of the bytes.
int NextLine(const std::string &body, size_t *pos, std::string *line) {
  // An empty line also leaves *line empty but returns 1, so only the return value tells a blank
  // line from the end.
  if (*pos >= body.size()) {
    return 0;
  }
  const size_t lf = body.find('\n', *pos);
  const size_t end = lf == std::string::npos ? body.size() : lf;
  size_t len = end - *pos;
  // A longer line is handed out in pieces: pos stops inside it and the next call goes on from
  // there. With 10000 bytes before the line feed the calls give 8192 and then 1808.
  if (len > kLineMax) {
    len = kLineMax;
  }
  *line = body.substr(*pos, len);
  *pos = *pos + len == end ? (lf == std::string::npos ? end : end + 1) : *pos + len;
  if (!line->empty() && line->back() == '\r') {
    line->pop_back();
  }
  return 1;
}

// One Base64 unit: characters gathered skipping CR, '!' and blanks, ended by a line feed once a
// multiple of four is gathered, or at 76 characters.
std::string NextBase64Unit(const std::string &body, size_t *pos) {
  std::string unit;
  while (*pos < body.size()) {
    const char c = body[(*pos)++];
    if (c == '\n') {
      // Zero counts as a multiple of four, so a blank line, or the line end left over after a full
      // 76-character unit, gives an empty unit. That is not the end of the data; callers must go
      // by pos.
      if (unit.size() % 4 == 0) {
        break;
      }
      // A line cut in the middle of a group is joined with the next one: after 10 characters the
      // gathering goes on until a group is complete at a line feed or 76 are reached.
      continue;
    }
    if (c == '\r' || c == '!' || c == ' ') {
      continue;
    }
    unit.push_back(c);
    if (unit.size() >= kBase64Unit) {
      break;
    }
  }
  return unit;
}

// The converters get a NUL-terminated copy and leave their result in it, returning its length. Any
// other encoding passes through unchanged, and a negative length becomes an empty string.
std::string Decode(std::string unit, int32_t encoding) {
  std::vector<char> buf(unit.begin(), unit.end());
  buf.push_back('\0');
  int32_t len = static_cast<int32_t>(unit.size());
  if (encoding == MIME_ENC_BASE64) {
    len = convBase64(buf.data());
  } else if (encoding == MIME_ENC_QP) {
    len = convQuotedPrintable(buf.data());
  }
  return std::string(buf.data(), static_cast<size_t>(len < 0 ? 0 : len));
}

}  // namespace

std::string RelayListSubject(const std::string &subject) {
  std::string out;
  for (const char c : subject) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up (non-ASCII text) are kept and not taken for
    // control characters.
    const bool bad = std::strchr("\\/:|<>*?'\"", c) != nullptr || u < 0x20 || u == 0x7f;
    // The test looks at what was already written, so no two dots ever stand together in the
    // result: "a...b" becomes "a._.b" and "..a" becomes "_.a".
    out.push_back(bad || (c == '.' && (out.empty() || out.back() == '.')) ? '_' : c);
  }
  return out;
}

int RelayNameSafe(const std::string &text) {
  // Two dots are refused anywhere, even inside a word such as "a..b".
  if (text.empty() || text[0] == '.' || text.find("..") != std::string::npos) {
    return 0;
  }
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') {
      return 0;
    }
  }
  return 1;
}

// Only the path is chosen; when neither file exists the ".list" name is returned all the same.
std::string RelayListToSend(const std::string &name) {
  const std::string base = std::string(TEMPDIR) + "list/" + name;
  return Exists(base + ".taken", nullptr) ? base + ".taken" : base + ".list";
}

int TakeRelayList(const std::string &name) {
  const std::string base = std::string(TEMPDIR) + "list/" + name;
  // A rename replaces an existing target, so without this check a taken list still waiting would
  // be lost with its receivers.
  if (Exists(base + ".taken", nullptr)) {
    return 1;
  }
  return std::rename((base + ".list").c_str(), (base + ".taken").c_str()) == 0 ? 1 : 0;
}

std::string RelayContentFolder(const std::string &sender, const std::string &subject) {
  const std::string list = sender + "^" + subject;
  if (!RelayNameSafe(list)) {
    return std::string();
  }
  return std::string(TEMPDIR) + "content/" + list + "/";
}

std::string RelayContentFile(const std::string &sender, const std::string &subject, const std::string &recipient,
                             const std::string &kind, int32_t slot) {
  const std::string folder = RelayContentFolder(sender, subject);
  const std::string name = recipient + "^" + subject;
  if (folder.empty() || !RelayNameSafe(name) || slot < 0 || slot >= kSlots) {
    return std::string();
  }
  char number[8];
  std::snprintf(number, sizeof number, ".%02d", slot);
  return folder + name + "." + kind + number;
}

int32_t StoreMailEML(const std::string &body, const std::string &sender, const std::string &recipient,
                     const std::string &subject, int64_t now) {
  const int32_t slot = TakeSlot(sender, recipient, subject, "mail", now);
  if (slot < 0) {
    return -1;
  }
  return Save(RelayContentFile(sender, subject, recipient, "mail", slot), body) ? slot : -1;
}

int32_t PartTailWithLastLine(const std::string &body, int64_t datastart, const EMAILDATASTRUCT &part) {
  const int64_t tail = datastart + part.TailPoint;
  if (part.TailPoint < part.ReadPoint || tail < 0 || tail >= static_cast<int64_t>(body.size())) {
    return part.TailPoint;
  }
  std::string rest = body.substr(static_cast<size_t>(tail));
  // The spool body ends with the end-of-data line.
  const size_t n = rest.size();
  // Only a dot alone on its line is cut off; a text line that ends in "." keeps it.
  if (n >= 3 && rest.compare(n - 3, 3, ".\r\n") == 0 && (n == 3 || rest[n - 4] == '\n')) {
    rest.resize(n - 3);
  }
  const size_t lf = rest.find('\n');
  // Example: TailPoint 120 with "Hello\r\n.\r\n" after it. Cutting the end-of-data line leaves 7
  // bytes whose only line feed is the last one, so the result is 127.
  const bool oneline = lf == std::string::npos || lf + 1 == rest.size();
  // A line beginning with "--" is taken for a boundary and stays outside the part; the size test
  // keeps the sum within int32_t.
  if (rest.empty() || !oneline || rest.compare(0, 2, "--") == 0 ||
      rest.size() > static_cast<size_t>(INT32_MAX - part.TailPoint)) {
    return part.TailPoint;
  }
  return part.TailPoint + static_cast<int32_t>(rest.size());
}

int32_t StoreMailBody(const std::string &body, int64_t datastart, const std::string &sender,
                      const std::string &recipient, const std::string &subject, const EMAILDATASTRUCT &part, int mode,
                      int64_t now) {
  const int32_t slot = TakeSlot(sender, recipient, subject, "body", now);
  if (slot < 0) {
    return -1;
  }
  std::string out = std::string(part.Charset, strnlen(part.Charset, sizeof part.Charset)) + "\r\n";
  if (mode == 0) {
    out += "<pre>\r\n";
  }
  const size_t tail = static_cast<size_t>(datastart + part.TailPoint);
  size_t pos = static_cast<size_t>(datastart + part.ReadPoint);
  // Both values live outside the loop because the character-set state set in one unit still holds
  // in the units after it.
  int32_t designator = 0;
  int32_t shift = 0;
  while (pos < tail && pos < body.size()) {
    std::string unit;
    if (part.Encoding == MIME_ENC_BASE64) {
      unit = NextBase64Unit(body, &pos);
    } else {
      if (!NextLine(body, &pos, &unit)) {
        break;
      }
      unit += "\r\n";
    }
    // pos has already moved past this unit, so a unit that crosses the tail is dropped whole and
    // nothing behind the part gets into the body.
    if (pos > tail) {
      break;  // reaches past the part's end
    }
    // SMTP doubles a leading dot in transit, so one is removed before decoding: "..hi" becomes
    // ".hi". A lone dot ends the data; it is tested with and without a line end because Base64
    // units carry none.
    if (!unit.empty() && unit[0] == '.') {
      if (unit == "." || unit == ".\r\n") {
        break;
      }
      unit.erase(0, 1);
    }
    std::string text = Decode(unit, part.Encoding);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    const int32_t len = ISO2022KR(buf.data(), &designator, &shift);
    if (len > 0) {
      out.append(buf.data(), static_cast<size_t>(len));
    }
  }
  if (mode == 0) {
    out += "\r\n</pre>\r\n";
  }
  return Save(RelayContentFile(sender, subject, recipient, "body", slot), out) ? slot : -1;
}

int32_t StoreMailAttach(const std::string &body, int64_t datastart, const std::string &sender,
                        const std::string &recipient, const std::string &subject, int32_t seq, int32_t index,
                        const EMAILDATASTRUCT &part) {
  // index is the slot StoreMailBody returned, so no free slot is looked for here: the attachment
  // must share its body's number.
  if (index < 0 || index >= kSlots || seq < 0) {
    return -1;
  }
  std::string out = std::string(part.FileName, strnlen(part.FileName, sizeof part.FileName)) + "\r\n";
  out += part.Encoding == MIME_ENC_BASE64 ? "base64\r\n" : "7bit\r\n";
  const size_t tail = static_cast<size_t>(datastart + part.TailPoint);
  size_t pos = static_cast<size_t>(datastart + part.ReadPoint);
  std::string line;
  // The lines stay in their transfer encoding; only the doubled leading dot is undone, and the
  // part ends by the same tail rule as in StoreMailBody.
  while (pos < tail && NextLine(body, &pos, &line)) {
    if (pos > tail || line == ".") {
      break;
    }
    if (!line.empty() && line[0] == '.') {
      line.erase(0, 1);
    }
    out += line + "\r\n";
  }
  return Save(RelayContentFile(sender, subject, recipient, "file" + std::to_string(seq), index), out) ? index : -1;
}

int32_t StoreMailAddition(const std::string &sender, const std::string &recipient, const std::string &subject,
                          int32_t index, const std::string &addition) {
  // An empty addition writes no file and gives -1, which is the usual case for a subject without
  // '|'; the hand-over ignores the result.
  if (addition.empty() || index < 0 || index >= kSlots) {
    return -1;
  }
  return Save(RelayContentFile(sender, subject, recipient, "sadd", index), addition + "\r\n") ? index : -1;
}
