// The shared rules of the board commands (board_rules.h).
#include "board_rules.h"

#include <sha2.h>

#include <cctype>
#include <cstring>

#include "board_records.h"
#include "charset.h"
#include "compose_mail.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Two digits a byte, high half first: 0x1f gives "1f".
std::string Hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The field as a terminated text of at most the field's bytes.
std::string FieldText(const char *stored) {
  // strnlen stops at the field's 16 bytes, so a field filled to its end without a terminator is
  // not read past.
  return stored != nullptr ? std::string(stored, strnlen(stored, BOARD_PASSWORD_FIELD)) : std::string();
}

}  // namespace

std::string BoardField(const char *text, int32_t kind) {
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '\r' || c == '\n') {
      continue;
    }
    // For the input a"b|c, NAME gives a_b_c, SENDER gives a"b_c and TEXT leaves it as it is.
    if ((c == '"' && kind == BOARD_FIELD_NAME) || (c == '|' && kind != BOARD_FIELD_TEXT)) {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

std::string BoardStoredCategory(const char *text) {
  std::string c = BoardField(text, BOARD_FIELD_TEXT);
  if (c.empty()) {
    return c;
  }
  if (c[0] != '*') {
    c.insert(0, 1, '*');  // typed in the page; the console's list offers it marked
  }
  // The mark is already in front here, so it counts towards the cut. A text of only "*" has no
  // category behind the mark and gives "".
  return c.size() > 1 ? c.substr(0, CutStoredText(c, sizeof(BOARDINDEX{}.category) - 1)) : std::string();
}

std::string BoardOneAddress(const char *text) {
  const std::string a = text != nullptr ? text : "";
  const size_t at = a.find('@');
  // The npos test must stand before the at + 1 tests, which would wrap round to 0 without an '@'.
  // An empty local part, an empty domain or a second '@' is refused.
  if (a.empty() || a.size() > 127 || at == 0 || at == std::string::npos || at + 1 >= a.size() ||
      a.find('@', at + 1) != std::string::npos) {
    return std::string();
  }
  for (unsigned char c : a) {
    if (IsControl(c) || c == ' ' || std::strchr("\"'<>,;()[]\\", c) != nullptr) {
      return std::string();
    }
  }
  return a;
}

int BoardPasswordTypeable(const char *password) {
  for (const char *p = password != nullptr ? password : ""; *p != '\0'; ++p) {
    if (IsControl(static_cast<unsigned char>(*p))) {
      return 0;
    }
  }
  return 1;
}

// Only 7 digest bytes are used, because the mark byte and 14 digits make 15 and leave one byte for
// the terminator. IDs that differ only in ASCII case get the same mark.
std::string BoardOwnerMark(const char *id) {
  std::string lower = "board-owner:";
  for (const char *p = id != nullptr ? id : ""; *p != '\0'; ++p) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const uint8_t *>(lower.data()), lower.size());
  SHA256Final(d, &ctx);
  return std::string(1, BOARD_OWNER_MARK) + Hex(d, 7);
}

int IsBoardOwnerMark(const char *stored) { return stored != nullptr && stored[0] == BOARD_OWNER_MARK; }

int IsBoardOwner(const char *stored, const char *id) {
  // An empty ID must stop here: BoardOwnerMark would still give a valid digest for it, so a caller
  // without an ID could be taken for an owner.
  if (!IsBoardOwnerMark(stored) || id == nullptr || id[0] == '\0') {
    return 0;
  }
  const std::string mark = BoardOwnerMark(id);
  const std::string have = FieldText(stored);
  // A length difference already decides the result; the loop still runs over the whole mark, with
  // 0 standing in for missing stored bytes.
  unsigned diff = have.size() != mark.size() ? 1u : 0u;
  for (size_t i = 0; i < mark.size(); ++i) {
    diff |= static_cast<unsigned char>(mark[i]) ^ static_cast<unsigned char>(i < have.size() ? have[i] : 0);
  }
  return diff == 0 ? 1 : 0;
}

int BoardPasswordMatches(const char *typed, const char *stored) {
  // An empty stored field cannot match either: typed has at least one byte from here on, so the
  // lengths differ.
  if (typed == nullptr || typed[0] == '\0' || !BoardPasswordTypeable(typed) || IsBoardOwnerMark(stored)) {
    return 0;
  }
  const std::string have = FieldText(stored);
  // Cut as the record cut it when the article was written.
  const size_t tlen = strnlen(typed, BOARD_PASSWORD_FIELD - 1);
  unsigned diff = tlen != have.size() ? 1u : 0u;
  // Over the whole field whatever the lengths, so the time tells nothing of the stored text.
  for (size_t i = 0; i < BOARD_PASSWORD_FIELD; ++i) {
    const unsigned char a = i < tlen ? static_cast<unsigned char>(typed[i]) : 0;
    const unsigned char b = i < have.size() ? static_cast<unsigned char>(have[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0 ? 1 : 0;
}

// Readers can find the fields by line number because BoardField takes CR and LF out of each one.
// The text goes last and unchanged, so its own line breaks cannot shift the lines before it.
std::string BoardCommentFile(const char *id, const char *name, const char *password, const char *text) {
  std::string n = ComposeCutWhole(BoardField(name, BOARD_FIELD_TEXT), BOARD_COMMENT_NAME_MAX);
  if (n.empty()) {
    n = "-";
  }
  std::string out = ComposeCutWhole(BoardField(id, BOARD_FIELD_TEXT), BOARD_COMMENT_ID_MAX) + "\r\n";
  out += n + "\r\n";
  out += ComposeCutWhole(BoardField(password, BOARD_FIELD_TEXT), BOARD_COMMENT_PASSWORD_MAX) + "\r\n";
  out += "\r\n\r\n\r\n\r\n\r\n";
  out += text != nullptr ? text : "";
  return out;
}
