// Field-by-field serialisation of the control datagrams (SCP, RCP, LCP). Readers return 0 for a
// datagram of the wrong size and never read past the byte count they were given.
#include "wire.h"

#include <cstring>

#include "le_bytes.h"

// The index sits at offset 0 and the other fields at fixed offsets that ScpRead uses too, so a
// layout change must touch both. No length is passed: out must have room for the whole datagram.
void ScpWrite(const SCP &r, uint8_t *out) {
  PutLe32(out, r.index);
  PutTextField(out + kScpIdOffset, r.id, sizeof r.id);
  PutLe32(out + kScpProtocolOffset, r.protocol);
}

void RcpWrite(const RCP &r, uint8_t *out) {
  PutLe32(out, r.index);
  PutTextField(out + kRcpFileOffset, r.file, sizeof r.file);
  PutTextField(out + kRcpRecvOffset, r.recv, sizeof r.recv);
  PutLe32(out + kRcpProtocolOffset, r.protocol);
}

void LcpWrite(const LCP &r, uint8_t *out) {
  PutLe32(out, r.index);
  PutTextField(out + kLcpMsgOffset, r.msg, sizeof r.msg);
}

int ScpRead(const uint8_t *data, size_t len, SCP *r) {
  // The exact size test is what lets the reads below use fixed offsets without further bounds
  // checks. It comes before the first store, so a refused datagram leaves *r as it was.
  if (data == nullptr || r == nullptr || len != static_cast<size_t>(SCP_SIZE)) {
    return 0;
  }
  r->index = GetLe32(data);
  GetTextField(r->id, data + kScpIdOffset, sizeof r->id);
  r->protocol = GetLe32(data + kScpProtocolOffset);
  return 1;
}

int RcpRead(const uint8_t *data, size_t len, RCP *r) {
  if (data == nullptr || r == nullptr || len != static_cast<size_t>(RCP_SIZE)) {
    return 0;
  }
  r->index = GetLe32(data);
  // The field sizes come from the struct members, so RcpWrite and this reader move the same
  // widths.
  GetTextField(r->file, data + kRcpFileOffset, sizeof r->file);
  GetTextField(r->recv, data + kRcpRecvOffset, sizeof r->recv);
  r->protocol = GetLe32(data + kRcpProtocolOffset);
  return 1;
}

int LcpRead(const uint8_t *data, size_t len, LCP *r) {
  if (data == nullptr || r == nullptr || len != static_cast<size_t>(LCP_SIZE)) {
    return 0;
  }
  r->index = GetLe32(data);
  GetTextField(r->msg, data + kLcpMsgOffset, sizeof r->msg);
  return 1;
}
