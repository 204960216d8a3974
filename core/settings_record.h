// The settings record's file side: ./data/root.data and its backup copies in ./data/backup/
// (normal, any mode but -2) and ./backup/ (kept, mode -2).
// Files written here are created with mode 0600. Copies report nothing; see each function.
#pragma once

#include <cstdint>

#include "rootsession.h"

// The load-rule limits and administrator defaults of the start-up keys.
RootLimits CurrentRootLimits();
// Sets the defaults of a new installation into `rootsession`.
void InitRootSession();
// Copies every non-empty plain file of ./data/ into the backup folder of the mode.
void MakeTempSystemEnv(int32_t mode);
void MakeTempRoot(int32_t mode);
void MakeTempHost(int32_t mode);
// Copies the backup copy back into ./data/ when it can be opened.
void TakeTempRoot(int32_t mode);
void TakeTempHost(int32_t mode);
// Loads ./data/root.data into `rootsession` when the file holds a whole record with a domain; 0
// (and `rootsession` unchanged) when it does not, as while another process rewrites it.
[[nodiscard]] int RefreshRootSession();
// RefreshRootSession when ./data/root.data changed since this process last loaded it here; a
// process starts not knowing, so its first call loads (the settings a child was forked with may be
// older than the file).
void RefreshSettingsIfChanged();
// Writes r to path whole (truncating in place, created 0600); 1 when all 1,176 bytes were written.
[[nodiscard]] int WriteRootFile(const char *path, const ROOTSESSION &r);
