// Header values both ways: the one decoder of the header values the server reads (RFC 2047
// encoded words, each by its own charset, into the stored form) and the one writer of the header
// fields it sends (encoded words of at most 75 characters, RFC 2231 parameters, folding).
//
// Error contract: nothing here logs or fails. A malformed encoded word (unknown charset, bad
// encoding letter or Base64, bytes its charset does not hold) stays as it came.
#pragma once

#include <cstddef>
#include <string>

// A header value read from a mail, with its encoded words decoded into the stored form (EUC-KR,
// characters EUC-KR lacks as references). Blanks between adjacent encoded words go; a Q word's '_'
// is a blank; adjacent words of one charset are decoded as one text, so a character split across
// them is whole again. Raw 8-bit text outside encoded words (phones and some programs write a From
// name or a subject so) is read in `declared`, the charset the mail declares (its top-level or
// first text part's), when that names one holding the bytes; with none it is read as UTF-8 when it
// is well-formed UTF-8, else kept as it is (EUC-KR).
std::string DecodedHeaderText(const std::string &value, const std::string &declared = std::string());
// DecodedHeaderText in place, for fixed fields: value lies in a buffer of cap bytes, and the result
// (raw UTF-8 grows where EUC-KR lacks a character) is cut at a whole character or reference to
// fit it; ISO-2022-KR in the value becomes EUC-KR.
void DecodeHeaderInPlace(char *value, size_t cap, const std::string &declared = std::string());
// A well-formed encoded word of the value that the decoder leaves as it came: its charset is one
// the decoder cannot read (UTF-16, UTF-32) or its bytes are no text of it. Mail clients may read
// it all the same, so what it shows is unknown here.
bool HoldsUnreadableWord(const std::string &value);

// Header text in a charset: the bytes and the charset's name.
struct HeaderText {
  std::string bytes;
  std::string charset;
};
// Stored text as it leaves in a header: UTF-8 when it holds a character EUC-KR lacks (or when
// utf8 is set), else its own bytes under `label` (the charset it is written in).
HeaderText StoredHeaderText(const std::string &stored, const char *label, bool utf8);

// One header field as written: "Name: value" and CR LF, folded at blanks so that lines stay within
// 76 characters wherever the pieces allow. Text needing it becomes encoded words (Base64) cut only
// between whole characters; CR and LF in any piece become blanks.
class HeaderField {
 public:
  explicit HeaderField(const char *name);
  // Unstructured text (a subject): as it is when plain printable ASCII, else encoded words.
  HeaderField &Text(const HeaderText &text);
  // Encoded words whatever the text, so that it reads as one text with words written beside it.
  HeaderField &Encoded(const HeaderText &text);
  // A display name: atoms as they are, a quoted string for other ASCII, else encoded words (never
  // inside quotes).
  HeaderField &Phrase(const HeaderText &text);
  // "<address>"; with a name first, the name's phrase before it.
  HeaderField &Mailbox(const HeaderText &name, const std::string &address);
  // A piece written as it is, after a blank (or, with glued, right behind the last piece).
  HeaderField &Token(const std::string &piece, bool glued = false);
  // A parameter "; name=value": quoted when ASCII, else RFC 2231 ("name*=charset''%XX", in
  // sections "name*0*=" ... when long), on lines of their own.
  HeaderField &Param(const char *name, const HeaderText &value);
  // The field with its line end.
  std::string str() const;

 private:
  void Put(const std::string &piece, bool glued);
  void Fold();
  void Words(const HeaderText &text);
  std::string out_;
  size_t column_ = 0;
  size_t head_ = 0;  // where the value begins: no fold before its first piece
};

// The encoded words of a text on one line, without a fold: for a value that other words are put
// beside later (a receiver's placeholder in a subject).
std::string EncodedWordsLine(const HeaderText &text);

// Where a text may be cut in front of its encoded words: the longest prefix of value within max
// bytes that ends between whole encoded words or plain characters (a word is never cut).
size_t HeaderCutLength(const std::string &value, size_t max);
