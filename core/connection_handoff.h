// Passing an accepted connection from one process to another over a seqpacket channel: the socket
// goes as a carried descriptor, the client's address and the trace number beside it.
#pragma once

#include <cstdint>

// Sends client_sock with client_address and logtracecount over chan; 1 when sent.
[[nodiscard]] int SendConnection(int chan, int flags);

enum : int {
  kHandoffNone = 0,        // nothing waits (MSG_DONTWAIT), or the channel closed or failed
  kHandoffConnection = 1,  // client_sock and client_address set, *trace the sender's number
  kHandoffOther = 2,       // a message with no usable connection: a note, or a broken hand-off (closed)
};

// Reads one message of chan (retrying an interrupted read).
[[nodiscard]] int ReceiveConnection(int chan, int flags, int32_t *trace);
