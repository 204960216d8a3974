// The rules the board commands share (webmail/board_*.cpp): posted texts made safe for the board
// record, the head lines of a mail and the comment file; the owner mark that a member's article
// keeps instead of any password of his; the password comparison; the comment file's bytes.
//
// Error contract: pure functions; nothing is logged, nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The board record's password field (16 bytes, text zero-filled after its terminator).
constexpr size_t BOARD_PASSWORD_FIELD = 16;
// The first byte of an owner mark; a typed password never holds a control byte.
constexpr char BOARD_OWNER_MARK = '\x01';
// Comment fields: writer ID, name and password at most these many bytes.
constexpr size_t BOARD_COMMENT_ID_MAX = 31;
constexpr size_t BOARD_COMMENT_NAME_MAX = 15;
constexpr size_t BOARD_COMMENT_PASSWORD_MAX = 15;

enum BoardFieldKind : int32_t {
  BOARD_FIELD_TEXT = 0,    // CR, LF and NUL leave it
  BOARD_FIELD_NAME = 1,    // also '"' and '|' become '_'
  BOARD_FIELD_SENDER = 2,  // also '|' becomes '_' (money, wname)
};

// text (null: "") as one line for the board record or a head line.
std::string BoardField(const char *text, int32_t kind);
// The stored category of an article: '*' (a record keeps only a category behind that mark) and the
// posted text, cut at a whole character to the record's 15 bytes; empty for an empty text.
std::string BoardStoredCategory(const char *text);
// text when it is one mail address (local@domain, no blank, control byte, quote, comma,
// semicolon or angle bracket), else "".
std::string BoardOneAddress(const char *text);
// 1 when a password may be typed: no control byte and no DEL.
int BoardPasswordTypeable(const char *password);
// The owner mark of an account: BOARD_OWNER_MARK and 14 hex digits of a digest of the
// lower-cased ID (15 bytes, fits the record's field with its terminator).
std::string BoardOwnerMark(const char *id);
// 1 when the stored password field (16 bytes, need not be terminated) is an owner mark.
int IsBoardOwnerMark(const char *stored);
// 1 when id is the owner the stored field marks.
int IsBoardOwner(const char *stored, const char *id);
// A typed password against the stored field: equal with case, compared over the
// whole field in a time that does not depend on where they differ; an empty or untypeable
// password, or an owner mark, never matches.
int BoardPasswordMatches(const char *typed, const char *stored);
// The comment file: writer ID, name ("-" when empty), password, five empty lines, each ending
// with CR LF, then text as sent. The fields are cleaned and cut here.
std::string BoardCommentFile(const char *id, const char *name, const char *password, const char *text);
