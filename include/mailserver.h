// MAILSERVER (global `ms`): the server-side state of a role: DNS servers, the outbound SMTP session,
// the virtual-address table, one loaded user's data, the base64 writer's state; starts and stops a
// role, serves the control service, keeps the mail-index map, delivers outbound mail.
// Each block below is owned by one group of units; add members to your own block only.
#pragma once

#include <cstdint>

#include "hostsession.h"

class MAILSERVER {
 public:
  // ---- core: role start, loop, stop ----

  // ---- core: control service and locks ----

  // ---- core: mail-index map ----

  // ---- core: line buffer ----

  // ---- core: virtual-address table ----
  // The table of ./data/hosts.data (core/virtual_addresses.cpp); see hostsession.h.
  HOSTSESSION *virtualsession = nullptr;
  int32_t hostsessionnum = 0;
  // Releases the old table and loads the file; a file that cannot be opened gives an empty table.
  // 0 only without memory.
  int VaddrRead();
  // The local address of a virtual address (case ignored), or null.
  const char *VaddrGet(const char *vaddr) const;
  void VaddrRelease();
  // 1 written; 0 short write (logged) or the file could not be created.
  [[nodiscard]] int VaddrWrite();

  // ---- store ----

  // ---- transfer: queue runners, delivery, SMTP client, DNS ----
};

extern MAILSERVER ms;
