// The DATA of a queued body on the wire (see outbound_data.h).
#include "outbound_data.h"

namespace {

// A stored piece that is the end-of-data line, with its line end (CR LF, or a bare LF).
bool IsDotLine(const std::string &piece) { return piece == ".\r\n" || piece == ".\n"; }

}  // namespace

void OutboundData::Put(const std::string &bytes, std::string *out) {
  for (const char c : bytes) {
    if (cr_) {
      cr_ = false;
      out->append("\r\n");
      if (c == '\n') {
        wire_start_ = stored_start_ = true;
        continue;
      }
      wire_start_ = true;  // a bare CR ended a line the stored form did not know
      stored_start_ = false;
    }
    if (c == '\r') {
      cr_ = true;
      continue;
    }
    if (c == '\n') {
      out->append("\r\n");
      wire_start_ = stored_start_ = true;
      continue;
    }
    if (c == '.' && wire_start_ && !stored_start_) {
      out->push_back('.');
    }
    out->push_back(c);
    wire_start_ = stored_start_ = false;
  }
}

void OutboundData::Feed(const std::string &piece, std::string *out) {
  if (held_dot_) {
    held_dot_ = false;
    Put("..\r\n", out);
  }
  if (stored_start_ && !cr_ && IsDotLine(piece)) {
    held_dot_ = true;
    return;
  }
  Put(piece, out);
}

void OutboundData::Finish(std::string *out) {
  held_dot_ = false;
  if (cr_) {
    Put("\n", out);
  }
  if (!wire_start_) {
    out->append("\r\n");
  }
  out->append(".\r\n");
  wire_start_ = stored_start_ = true;
}
