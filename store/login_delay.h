// The slowdown of password guessing over POP3 and IMAP: every failed login from one client address
// is answered only after a delay that doubles with each failure from that address, from
// LOGIN_DELAY_FIRST_MS up to the start-up key LOGINFAILDELAYMAX (milliseconds; 0 switches it off).
// The count is kept in ./session/<address>.login, so reconnecting does not reset it; a success
// clears it, and it starts over after LOGIN_DELAY_FORGET_SECONDS without a failure.
//
// Error contract: nothing fails; a count file that cannot be read or written counts as no earlier
// failure. Nothing is logged here: the caller logs each failed login once.
#pragma once

#include <cstdint>

constexpr int32_t LOGIN_DELAY_FIRST_MS = 250;
constexpr int64_t LOGIN_DELAY_FORGET_SECONDS = 900;

// The delay after the failures-th failure in a row (1 for the first): 0 for none, else
// LOGIN_DELAY_FIRST_MS doubled for each earlier failure, at most capMs (never below 0).
[[nodiscard]] int32_t LoginDelayMs(int32_t failures, int32_t capMs);

// Counts one more failed login of the address at now and gives the count in a row, the new one
// included (1 when the address had none, or none in the last LOGIN_DELAY_FORGET_SECONDS).
int32_t RecordLoginFailure(const char *ip, int64_t now);
// Forgets the failures of the address (after a successful login).
void ClearLoginFailures(const char *ip);

// Records a failed login of the address and waits its delay.
void PauseAfterFailedLogin(const char *ip);
// The wait itself, milliseconds; tests replace it.
extern void (*login_delay_sleep)(int32_t ms);
