// Fuzz target of the control service's readers: arbitrary datagrams served as the main role (lock
// tables), as FREE-less roles and as the LOG role, and arbitrary bytes cut by the line buffer.
// The first input byte picks the role and the datagram size; the rest is the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "defs.h"
#include "mailserver.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static SHV block;
  static int ready = 0;
  if (!ready) {
    ready = LockTablesInit(&ms.locks);
    // No log lines: they would go to a log file or a LOG role of whatever runs on this host.
    rootsession.SKIPLOG = 1;
  }
  if (size == 0) {
    return 0;
  }
  std::memset(&block, 0, sizeof block);
  block.ms_live = LIVE_RUNNING;
  shv = &block;
  gtime = 1000000 + data[0];
  const uint8_t pick = data[0];
  ++data;
  --size;
  // Sizes near the accepted ones reach the readers' edges more often than random lengths.
  const size_t sizes[] = {static_cast<size_t>(SCP_SIZE), static_cast<size_t>(RCP_SIZE),
                          static_cast<size_t>(LCP_SIZE), size};
  uint8_t buf[RCP_SIZE] = {};
  const size_t len = sizes[pick % 4] < sizeof buf ? sizes[pick % 4] : sizeof buf;
  std::memcpy(buf, data, size < len ? size : len);
  // Keep the requests that touch files out: the disk test and the relay-mailing lines.
  const int32_t code = static_cast<int32_t>(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<uint32_t>(buf[3]) << 24));
  int32_t answer = 0;
  if (code != CTRL_DISK_TEST && code != CTRL_RML_LINE) {
    PROTOCOL = (pick & 0x10) ? ROLE_HTTP : ROLE_MAIN;
    (void)ms.ServeControl(buf, len, &answer);
  }
  if (code >= 0 || code == CTRL_STOP || code == CTRL_RESTART || code == CTRL_RECOVER) {
    PROTOCOL = ROLE_LOG;
    // Appending a log line needs ./logs/ of the working directory; without it the line is lost.
    (void)ms.ServeLogDatagram(buf, len == static_cast<size_t>(LCP_SIZE) ? len : SCP_SIZE, &answer);
  }
  char line[LINEBUF_SIZE];
  const size_t n = size < sizeof line ? size : sizeof line;
  std::memcpy(line, data, n);
  int32_t rp = 0;
  int32_t wp = static_cast<int32_t>(n);
  while (ReadLineFromBuff(line, &rp, &wp) == 1) {
  }
  shv = nullptr;
  return 0;
}
