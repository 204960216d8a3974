// MAILSERVER (global `ms`): the server-side state of a role: DNS servers, the outbound SMTP session,
// the virtual-address table, one loaded user's data, the base64 writer's state; starts and stops a
// role, serves the control service, keeps the mail-index map, delivers outbound mail.
// Each block below is owned by one group of units; add members to your own block only.
#pragma once

#include <cstdint>

class MAILSERVER {
 public:
  // ---- core: role start, loop, stop ----

  // ---- core: control service and locks ----

  // ---- core: mail-index map ----

  // ---- core: line buffer ----

  // ---- core: virtual-address table ----

  // ---- store ----

  // ---- transfer: queue runners, delivery, SMTP client, DNS ----
};

extern MAILSERVER ms;
