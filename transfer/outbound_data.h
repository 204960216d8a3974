// The DATA of a queued body on the wire. A stored body is in transmission form (lines beginning
// with '.' carry one more, see mail_wire_form.h) and should end with the end-of-data line; what
// the peer gets is always a complete DATA in CR LF lines:
//   - a bare CR or a bare LF becomes CR LF, and a line this makes that begins with '.' is stuffed
//     (a line after an LF is stuffed in the stored form already), so that no peer, whichever line
//     end it reads, finds the end of the data before its end;
//   - the stored "." line ends the data only as the body's last line; one found earlier is sent
//     stuffed, so the bytes after it never reach the peer as commands;
//   - the end-of-data line is sent whether the body had it or not.
// Pure: nothing reads files, sends or logs.
#pragma once

#include <string>

class OutboundData {
 public:
  // One piece of the stored body in order (a line through its LF, or a part of a longer line), as
  // it is to be sent (placeholders expanded); the wire bytes it gives now go to *out.
  void Feed(const std::string &piece, std::string *out);
  // After the last piece: the rest and the end-of-data line.
  void Finish(std::string *out);

 private:
  void Put(const std::string &bytes, std::string *out);
  bool wire_start_ = true;    // the next byte begins a line on the wire
  bool stored_start_ = true;  // ... and a line of the stored form (stuffed there already)
  bool cr_ = false;           // a CR waits for the byte after it
  bool held_dot_ = false;     // a "." line, the end only when nothing follows it
};
