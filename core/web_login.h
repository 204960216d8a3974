// Web sessions of the mail users: the session token and form key a login issues, where they are
// kept, and the remote-command key.
//
// A login makes a token of 128 random bits (22 characters of [A-Za-z0-9-_]) and a form key of the
// same kind. Both live in ./data/userd/<id>/web.ses (desktop) or mobile.ses (mobile), one line
// "token formkey"; the profile's Auth or MobileAuth holds only the token's first 11 characters
// (the record's width). Every request after login must offer the token (path token and cookie
// userAuth: every one offered must match, at least one must be offered); changing Jobs also need
// the form key in the POSTed field WEB_FORMKEY_FIELD.
//
// Error contract: the stores give 1 done / 0 not (nothing logged here; callers log). Secrets are
// never logged.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t WEB_TOKEN_CHARS = 22;
constexpr const char *WEB_FORMKEY_FIELD = "FormKey";
// Attributes of every session cookie the login handlers set.
constexpr const char *WEB_COOKIE_ATTRIBUTES = "; path=/; HttpOnly; SameSite=Lax";
// The remote-command key: shorter keys refuse remote mode; a generated one has this length.
constexpr size_t REMOTE_KEY_MIN = 12;
constexpr size_t REMOTE_KEY_GENERATED = 15;

// out holds at least WEB_TOKEN_CHARS + 1 bytes; 1 made from getrandom, 0 when it failed.
[[nodiscard]] int MakeWebToken(char *out, size_t chars = WEB_TOKEN_CHARS);
// Compares without an early exit on the first difference; 1 equal (both non-empty), else 0.
[[nodiscard]] int SecretEquals(const char *a, const char *b);

// The session of account id (mobile 0/1): token and form key (each WEB_TOKEN_CHARS + 1 bytes) and,
// when the session was bound to it at the login (mobile sessions, whose address the profile does
// not hold), the client address (peer: empty when none was stored).
[[nodiscard]] int ReadWebSession(const char *id, int32_t mobile, char *token, char *formkey, char *peer = nullptr,
                                 size_t peersize = 0);
[[nodiscard]] int WriteWebSession(const char *id, int32_t mobile, const char *token, const char *formkey,
                                  const char *peer = nullptr);
void RemoveWebSession(const char *id, int32_t mobile);

// 1 when the settings allow remote mode and key equals RemoteKey (at least REMOTE_KEY_MIN long).
[[nodiscard]] int RemoteKeyMatches(const char *key);
// The main role's start: an empty RemoteKey becomes a random key of REMOTE_KEY_GENERATED
// characters; 1 when it did (the caller stores the settings record).
int FillEmptyRemoteKey();
