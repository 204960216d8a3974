// The server's own secret, kept in ./data/server.key (32 random bytes as hex, mode 0600, made at
// its first use), outside every account's files; and what it keys:
//   SealText: a short text (at most SEALED_TEXT_MAX bytes) sealed for storage: "k1" and the hex of
//     a random nonce, the text XORed with an HMAC-SHA-256 key stream and an 8-byte tag; it fits
//     SEALED_FORM_SIZE bytes with its NUL.
//   OpenSealedText: the text of a sealed form whose tag holds under this server's key.
//   LocalCommandKey: the credential the server's own roles send with their local web commands.
//   LinkKeyTag / LinkKeyMatches: the key a receiver's read and refusal links carry, so that one
//     receiver cannot turn his links into another's: LINK_KEY_DIGITS lower-case hex digits of the
//     HMAC-SHA-256 of "link", a NUL and "<fn>|<rt>|<address>" (the mail index and time the links
//     name, the receiver's address in lower case without a relay mailing's ".c").
//   FormOnceTag: the keyed half of a form's one-time value: FORM_ONCE_TAG_DIGITS lower-case hex
//     digits of the HMAC-SHA-256 of "form once", a NUL and "<random part>|<owner>". The key is read
//     once per process, so checking a value a stranger made up reads no file after the first.
// Error contract: nothing is logged; 0 when the key file cannot be read or made, when no random
// bytes could be had, or when a sealed form is malformed or its tag does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t SEALED_TEXT_MAX = 15;
constexpr size_t SEALED_FORM_SIZE = 64;
constexpr size_t LINK_KEY_DIGITS = 24;
constexpr size_t FORM_ONCE_TAG_DIGITS = 16;

[[nodiscard]] int SealText(const std::string &text, std::string *sealed);
[[nodiscard]] int OpenSealedText(const char *sealed, size_t size, std::string *text);
[[nodiscard]] int LocalCommandKey(std::string *key);
[[nodiscard]] int LinkKeyTag(int64_t fn, int64_t rt, const char *address, std::string *tag);
// 1 when tag is the key of those links; never makes the server's key (links were made with it).
[[nodiscard]] int LinkKeyMatches(const char *tag, int64_t fn, int64_t rt, const char *address);
[[nodiscard]] int FormOnceTag(const std::string &random, const std::string &owner, std::string *tag);
