// The administrator's own account (the settings' EMAILID), which takes the mail of postmaster@
// and abuse@ of every local domain: the main role's start makes it when it is missing.
//
// MakeAdministratorAccount: 1 when it made the account, 0 when there was nothing to make (the
// account exists, EMAILID is empty or no usable ID) or it could not be written (logged to the
// error log, nothing left half-made). The account gets no password anyone knows: one drawn from
// the kernel's random source that is neither shown nor logged, until the console sets one.
#pragma once

#include <cstdint>

#include "rootsession.h"
#include "user_store.h"

[[nodiscard]] int MakeAdministratorAccount(const ROOTSESSION &rs, int32_t now, const UserStoreEnv &env);
// The main role's start: the account from the loaded settings, its line in the work log.
void MakeMissingAdministratorAccount();
