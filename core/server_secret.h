// The server's own secret, kept in ./data/server.key (32 random bytes as hex, mode 0600, made at
// its first use), outside every account's files; and what it keys:
//   SealText: a short text (at most SEALED_TEXT_MAX bytes) sealed for storage: "k1" and the hex of
//     a random nonce, the text XORed with an HMAC-SHA-256 key stream and an 8-byte tag; it fits
//     SEALED_FORM_SIZE bytes with its NUL.
//   OpenSealedText: the text of a sealed form whose tag holds under this server's key.
//   LocalCommandKey: the credential the server's own roles send with their local web commands.
// Error contract: nothing is logged; 0 when the key file cannot be read or made, when no random
// bytes could be had, or when a sealed form is malformed or its tag does not hold.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t SEALED_TEXT_MAX = 15;
constexpr size_t SEALED_FORM_SIZE = 64;

[[nodiscard]] int SealText(const std::string &text, std::string *sealed);
[[nodiscard]] int OpenSealedText(const char *sealed, size_t size, std::string *text);
[[nodiscard]] int LocalCommandKey(std::string *key);
