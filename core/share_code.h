// Access codes of published web-folder files: a record keeps "s256$<salt>$<digest>" instead of
// the code itself, the digest being SHA-256 iterated SHARE_CODE_ROUNDS times over the salt and
// the code, so a record that leaks does not hand out the code.
//   MakeShareCode: the stored form of code (a fresh 16-byte salt from getrandom); "" for an empty
//     code, which leaves the file open to everybody.
//   ShareCodeMatches: 1 when code gives the stored digest; a stored line that is not in the stored
//     form matches nothing.
//   ShareCodeLongEnough: 1 when code has at least SHARE_CODE_MIN characters (an EUC-KR pair counts
//     as one). A shorter code is never set, and never compared: a shorter code set before this
//     rule opens nothing until the owner sets a new one (the digest does not tell its length).
// Error contract: nothing is logged. MakeShareCode gives 0 when no random bytes could be had.
#pragma once

#include <string>

constexpr int SHARE_CODE_ROUNDS = 4096;
constexpr int SHARE_CODE_MIN = 6;

[[nodiscard]] int MakeShareCode(const char *code, std::string *stored);
[[nodiscard]] int ShareCodeMatches(const char *code, const char *stored);
[[nodiscard]] int ShareCodeLongEnough(const char *code);
