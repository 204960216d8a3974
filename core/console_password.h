// No built-in console password: a settings record without one gets a random password at the main
// role's start. The run command shows it once from kConsolePasswordNote (mode 0600, removed after
// it is shown); kConsolePasswordDrawn marks that the drawn password is still in force, so the
// console shows only its ID and password page until the administrator sets a new one.
//   DrawConsolePassword: 1 when it drew a password into rootsession (the caller stores the
//   record), 0 when the record has one or no random bytes could be had.
// Nothing here logs; the secret is never logged.
#pragma once

constexpr const char *kConsolePasswordNote = "./data/console.pw";
constexpr const char *kConsolePasswordDrawn = "./data/console.new";
constexpr int CONSOLE_PASSWORD_CHARS = 12;

[[nodiscard]] int DrawConsolePassword();
