// MAILSERVER (global `ms`): the server-side state of a role: DNS servers, the outbound SMTP session,
// the virtual-address table, one loaded user's data, the base64 writer's state; starts and stops a
// role, serves the control service, keeps the mail-index map, delivers outbound mail.
// Each block below is owned by one group of units; add members to your own block only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hostsession.h"
#include "lock_tables.h"
#include "userdata.h"

struct ReturnQueueOps;

class MAILSERVER {
 public:
  // ---- core: construction and shared members ----
  // Blocks that own members with a construction value give it as a default member initialiser
  // (virtualsession null, hostsessionnum 0). The destructor does nothing.
  MAILSERVER();
  ~MAILSERVER();
  MAILSERVER(const MAILSERVER &) = delete;
  MAILSERVER &operator=(const MAILSERVER &) = delete;

  uint32_t ns1ip = 0;  // DNS servers of the DNS client
  uint32_t ns2ip = 0;
  int32_t logtracetag = 0;
  int32_t valideuserdata = 0;  // 1 while user data is loaded
  uint16_t dnsidx = 1;         // identifier of the next DNS query
  // Reserved: a base64 writer state that no operation of this class uses.
  char base64buff[10] = {};
  int32_t locbase64buff = 0;
  int32_t numbase64token = 0;
  FILE *base64fp = nullptr;
  FILE *base64afp = nullptr;
  int32_t bodytype = 0;

  // ---- core: role start, loop, stop ----
  // Common start checks of every role (stop handler, settings, start report, lock tables, FREE's
  // map); 0 when the role must end.
  [[nodiscard]] int StartServerFunc();
  // Releases what the role holds at its end; FREE saves its map.
  void EndServerFunc();

  // ---- core: control service and locks ----
  // Reads and serves the datagrams waiting on the control socket `authsock`, up to a batch, one
  // at a time; datagrams of other users are dropped unread. A stop order ends the batch.
  void AUTHConnect();
  // Serves one received datagram; len is its real size. 1 when *answer is to be sent back, 0 when
  // the request is dropped unanswered (wrong size, unknown code, not served by this role) or
  // parked until its lock is free (ServeControlFrom, whose caller gives the sender).
  [[nodiscard]] int ServeControl(const uint8_t *data, size_t len, int32_t *answer);
  [[nodiscard]] int ServeControlFrom(const uint8_t *data, size_t len, const LockCaller &caller, int32_t *answer);
  // Serves one datagram of `size` buffered bytes from `who` and sends its answer.
  void ServeDatagram(const uint8_t *buf, size_t size, const CtlSender &who);
  // Gives released locks to their parked requests; a request whose process is gone is passed over.
  void HandOverLocks();
  // The LOG role's side: appends an LCP line, obeys restart, stop and recover.
  [[nodiscard]] int ServeLogDatagram(const uint8_t *data, size_t len, int32_t *answer);
  // Writes one relay-mailing list line (request -67); 1 written, 0 not, 2 list lock held.
  [[nodiscard]] int32_t RegisterListLine(const char *file, const char *recv);
  // The main role's lock tables (allocated by the start checks of the main role).
  LockTables locks;
  // A reload that ServeControl ordered, run by AUTHConnect after the answer went out (or 0).
  int32_t after_answer = 0;
  // Settings record: loads and repairs `rootsession`; 1 when a stored record was read.
  int32_t ReadRootData();
  // Writes `rootsession` to ./data/root.data; 0 when refused or not written whole.
  [[nodiscard]] int32_t WriteRootData();

  // ---- core: mail-index map ----
  // The bit of one mail index in FREE's map `mailindexmap` (freemap_service.h); callers pass
  // 0 <= index < freemapsize.
  void SetFreemapIndex(int32_t index);
  void ClearFreemapIndex(int32_t index);
  int GetFreemapIndex(int32_t index) const;
  // 1 when substr occurs in str without regard to ASCII case (an empty substr occurs everywhere).
  int findstr(const char *str, const char *substr) const;
  // FREE's part of the start checks, of the control service and of the end (core/free_role.cpp,
  // on freemap_service.h). FreeRoleStart removes the marker files "makefreemap.ing",
  // "sweepzombi.ing" and "start.ing" also when it fails (0); FreeRoleEnd removes "stop.ing" last.
  [[nodiscard]] int FreeRoleStart();
  // Answers an allocation (-1, -3, -5, -9) or a release (n >= 0).
  int32_t FreeRoleServe(int32_t index);
  int32_t FreeRoleTake(int32_t index);
  void FreeRoleEnd();

  // ---- core: line buffer ----
  [[nodiscard]] int ReadData(int32_t s, char *buf, int32_t *wp);
  int ReadLineFromBuff(char *buf, int32_t *rp, int32_t *wp);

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
  // One user's account record for the queue roles (store/mailserver_user_data.cpp): only the
  // version marker and SECTION100. ReadUserData: 0, -2 or -3 (as the session side), repairs
  // nothing; WriteUserData rewrites 100.sec alone: 1, or 0 when refused or not written.
  USERDATA userdata{};
  SECTION100 *session = nullptr;
  int32_t ReadUserData(char *id, int32_t mode, int32_t repeat);
  int32_t WriteUserData(char *id, int32_t mode);
  void FreeUserData();

  // ---- transfer: queue runners, delivery, SMTP client, DNS ----
  // Bounce of an outbound delivery into the RETURN queue (transfer/generated_mails.cpp): the open
  // queued head and body of the failed mail. Nothing is reported.
  ReturnQueueOps *returnops = nullptr;  // null: FREE and the RETURN channel's mailing lock
  void RealErrorMail(const char *sendmail, const char *recvmail, int32_t code, const char *oms, FILE *rfp_head,
                     FILE *rfp);
};

extern MAILSERVER ms;
