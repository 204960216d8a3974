// Fuzz target of the HTML sanitiser of mail bodies: random HTML built from markup pieces and raw
// bytes, fed whole and in pieces of a size taken from the input. Both give the same output, and the
// output holds no event attribute, no script-like element and no script address (see
// html_output_check.h). Bytes below 0x20 other than tab, CR and LF stand for whole pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html_output_check.h"
#include "mail_render.h"

namespace {

const char *const kPieces[] = {
    "<script>",  "</script>", "<img src=",  " onerror=",  "javascript:", "&#106;", "&#x0A;", "<!--",
    "-->",       "<svg ",     "</",         "\"",         "'",           "=",      ">",      "<a href=",
    "<style>",   "expression(", "<textarea>", "<form>",   "<meta ",      "<b>",    "&colon;", " style=",
    "<p ",       "data:text/html,", "<iframe>", "/>", "cid:x",
};

std::string Build(const uint8_t *data, size_t size) {
  std::string html;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      html += kPieces[b % (sizeof kPieces / sizeof kPieces[0])];
    } else {
      html += static_cast<char>(b);
    }
  }
  return html;
}

std::string Clean(const std::string &html, size_t step) {
  HtmlSanitiser s;
  std::string out;
  for (size_t at = 0; at < html.size(); at += step) {
    s.Feed(html.data() + at, step < html.size() - at ? step : html.size() - at, &out);
  }
  s.Finish(&out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string html = Build(data + 1, size - 1);
  const std::string whole = Clean(html, html.size() + 1);
  if (Clean(html, 1 + data[0] % 16) != whole) {
    std::abort();
  }
  html_output_check::Check(whole);
  return 0;
}
