// Fuzz target of the mail body decoder and the display road behind it: a random stored part in a
// transfer encoding chosen by the first byte, decoded whole and in pieces (same result both ways),
// then passed through the link filter and the HTML sanitiser as an HTML body is, whose output must
// hold no event attribute, script-like element or script address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "defs.h"
#include "html_output_check.h"
#include "mail_render.h"

namespace {

std::string Decode(int32_t encoding, const std::string &in, size_t step) {
  MailBodyDecoder d;
  MailBodyDecoderStart(&d, encoding);
  std::string out;
  for (size_t at = 0; at < in.size(); at += step) {
    MailBodyDecoderFeed(&d, in.data() + at, step < in.size() - at ? step : in.size() - at, &out);
  }
  MailBodyDecoderEnd(&d, &out);
  return out;
}

EMAILPARSESTRUCT *Parts() {
  static EMAILPARSESTRUCT *eps = [] {
    auto *e = new EMAILPARSESTRUCT();
    e->afn = 1;
    e->Add[0].Type = 1;
    std::strcpy(e->Add[0].ContentID, "x");
    std::strcpy(e->Add[0].FileName, "a\"b.png");
    std::strcpy(e->Add[0].ContentType, "image/png");
    return e;
  }();
  return eps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  static const int32_t kEncodings[] = {MIME_ENC_OTHER, MIME_ENC_7BIT, MIME_ENC_BASE64, MIME_ENC_QP};
  const int32_t encoding = kEncodings[data[0] % 4];
  const std::string stored(reinterpret_cast<const char *>(data) + 2, size - 2);
  const std::string decoded = Decode(encoding, stored, stored.size() + 1);
  if (Decode(encoding, stored, 1 + data[1] % 32) != decoded || decoded.size() > 2 * stored.size() + 2) {
    std::abort();
  }
  MailLinkContext ctx;
  ctx.base = "kelv";
  ctx.id = "ann";
  ctx.eps = Parts();
  PCCID p;
  PCCIDInit(&p);
  std::string linked;
  const std::string text(decoded.c_str());  // the page road stops at a NUL byte
  ConvCID(ctx, &p, text.c_str(), &linked);
  ConvCID(ctx, &p, nullptr, &linked);
  HtmlSanitiser s;
  std::string out;
  s.Feed(linked.data(), linked.size(), &out);
  s.Finish(&out);
  html_output_check::Check(out);
  return 0;
}
