// Fuzz target of the relay mailing's body end: any data, parsed as the SMTP session parses it and
// kept as the relay spool keeps it (a trace line before, the end-of-data line after), gives its
// last part an end within the spool body and never before the parser's own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "email_parse.h"
#include "relay_mailing.h"

namespace {

EMAILPARSE *ep = new EMAILPARSE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string trace = "Received: from fuzz\r\n";
  if (size == 0) {
    return 0;
  }
  // Half the inputs are made a part of a multipart mail, so that boundary lines follow parts.
  const std::string head = (data[0] & 0x80) ? "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" : "";
  const std::string mail = head + std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::string body = trace + mail + ".\r\n";
  ep->Start(1, 0, static_cast<int32_t>(trace.size()));
  int32_t virus = 0;
  if (!mail.empty()) {
    ep->Parse(mail.data(), static_cast<int32_t>(mail.size()), &virus);
  }
  const EMAILPARSESTRUCT *eps = ep->End(-1, nullptr, 0);
  if (eps->afn <= 0 || eps->afn > MIME_MAX_PARTS) {
    return 0;
  }
  const EMAILDATASTRUCT &part = eps->Add[eps->afn - 1];
  const int32_t tail = PartTailWithLastLine(body, static_cast<int64_t>(trace.size()), part);
  if (tail < part.TailPoint ||
      (tail != part.TailPoint && static_cast<int64_t>(trace.size()) + tail > static_cast<int64_t>(body.size()))) {
    std::abort();
  }
  return 0;
}
