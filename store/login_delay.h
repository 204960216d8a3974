// The slowdown of password guessing, one for every door (web, console, POP3, IMAP, SMTP AUTH and
// the remote-command key): every failed login from one client address is answered only after a
// delay that doubles with each failure from that address, from LOGIN_DELAY_FIRST_MS up to the
// start-up key LOGINFAILDELAYMAX (milliseconds; 0 switches it off). Until that delay has passed the
// address is in its slow-down: any further attempt from it, on any connection and in any role, is
// refused at once as a failure, without its password being compared, so parallel connections
// guess no faster than one (an address with failures in a row has one attempt in flight at a
// time). The count lives in ./session/<address>.login (under a file lock, so
// every process of every role shares it); a successful login does not clear it (an attacker's own
// account must not reset the count of the address); it starts over after
// LOGIN_DELAY_FORGET_SECONDS without a failure.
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

// Counts one more failed login of the address at now (seconds) and gives the count in a row, the
// new one included (1 when the address had none, or none in the last LOGIN_DELAY_FORGET_SECONDS).
int32_t RecordLoginFailure(const char *ip, int64_t now);
// Forgets the failures of the address (the administrator's remedy; logins do not call it).
void ClearLoginFailures(const char *ip);

// Asked before a password is compared: 1 while the address is in its slow-down (the attempt is to
// be answered as a failure at once). Else 0; an address with failures in a row is then held for
// this attempt (at most for the delay its failure would cost) until PauseAfterFailedLogin or
// LoginAttemptEnded, so that parallel connections take their turns.
[[nodiscard]] int LoginSlowedDown(const char *ip);
// The attempt ended without a failed password (a success, or a refusal that compared none): the
// hold ends; the count of failures and the slow-down of the last failure stay.
void LoginAttemptEnded(const char *ip);

// Ends the hold of an attempt when it goes out of scope (every way out of a login).
class LoginAttempt {
 public:
  explicit LoginAttempt(const char *ip) : ip_(ip) {}  // null: no attempt to end
  ~LoginAttempt() {
    if (ip_ != nullptr) {
      LoginAttemptEnded(ip_);
    }
  }
  LoginAttempt(const LoginAttempt &) = delete;
  LoginAttempt &operator=(const LoginAttempt &) = delete;

 private:
  const char *ip_;
};
// Records a failed login of the address and waits its delay.
void PauseAfterFailedLogin(const char *ip);
// Records a failed login of the address without waiting: the milliseconds of its slow-down, for a
// door that answers at once and says when to try again rather than hold its worker.
[[nodiscard]] int32_t NoteFailedLogin(const char *ip);
// Milliseconds until the address's slow-down (or the hold of an attempt in flight) ends; 0 none.
[[nodiscard]] int32_t LoginSlowDownLeftMs(const char *ip);
// The address's failures in a row not yet forgotten at now (seconds); 0 none.
[[nodiscard]] int32_t LoginFailuresInRow(const char *ip, int64_t now);

// The wait itself and the clock, milliseconds; tests replace them.
extern void (*login_delay_sleep)(int32_t ms);
extern int64_t (*login_delay_clock_ms)();
