// Numbers and names that must neither collide nor be guessed (Message-ID tags, link record
// numbers, work files of a request) come from the kernel's random source, never from a generator
// seeded with the clock; files named by them are created exclusively.
//
// Error contract: nothing is logged. When the kernel gives no random bytes (never after boot),
// RandomNumber falls back to a mix of the time, the process and a counter, which still differs
// between calls; the exclusive creation then refuses a name that is taken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// len bytes of the kernel's random source; 0 when it gave fewer (no fallback here).
[[nodiscard]] int RandomBytes(void *out, size_t len);
// A number from 0 to 2^31 - 1.
int32_t RandomNumber();
// `chars` lower-case hexadecimal digits.
std::string RandomHex(size_t chars);
// Creates path for writing only when no file of that name exists (O_CREAT | O_EXCL, mode 0640) and
// gives it as a stream opened with `mode` ("wb" or "ab"); null when the name is taken or on error.
std::FILE *CreateExclusive(const char *path, const char *mode);
