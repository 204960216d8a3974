// The tries at one secret from every address together (a published file's access code), beside
// the slow-down of each address (login_delay.h). Each address may try a file's code
// CODE_FREE_TRIES times wrongly with its code compared at once, one try in flight at a time; its
// further tries of that file take turns in the file's lane with every other such address: one
// compare per CODE_LANE_SECONDS. A try finds the lane free (compared at once), or takes the lane's
// next turn when nobody holds it (waits for it, then compared), or is refused at once with the
// milliseconds until a turn can be taken. So many addresses together guess a file's code no faster
// than CODE_FREE_TRIES each plus one per lane turn, while an address without failures on the
// file, the code holder's, is never held up by strangers.
//
// One file per secret, ./session/code_<hash of key>.lock, under a file lock shared by every
// process: its first line the lane's next free turn and until when lines with failures that went
// for room would be remembered, then a line per address
// ("address failures last-failure-seconds in-flight-until-ms"), at most CODE_TABLE_ADDRESSES (the
// longest quiet ones go first; once one with failures went, an address new to the table starts
// with its failures in a row of the slow-down, so that going for room gives no free tries anew).
// An address's line is forgotten CODE_FORGET_SECONDS after its last failure. Nothing fails: a
// file that cannot be kept counts nothing.
#pragma once

#include <cstdint>

constexpr int32_t CODE_FREE_TRIES = 3;
constexpr int32_t CODE_LANE_SECONDS = 5;
constexpr int64_t CODE_FORGET_SECONDS = 900;
constexpr int32_t CODE_TABLE_ADDRESSES = 256;
// How long a try is in flight at most when nobody ends it (its worker or client gone).
constexpr int32_t CODE_IN_FLIGHT_MS = 10000;

struct CodeTurn {
  int32_t waitMs = 0;    // > 0: compare once this has passed (the lane's turn taken)
  int32_t refuseMs = 0;  // > 0: refused, not compared; a turn may be taken after this
};

// Asked before a code is compared (nowMs: milliseconds of the wall clock). Unless refused, the try
// is in flight until EndCodeTry.
[[nodiscard]] CodeTurn TakeCodeTry(const char *key, const char *ip, int64_t nowMs);

enum class CodeTryEnd { Right, Wrong, NotCompared };
// The try taken by TakeCodeTry ended: a wrong code counts one more failure of the address.
void EndCodeTry(const char *key, const char *ip, CodeTryEnd how, int64_t nowMs);
