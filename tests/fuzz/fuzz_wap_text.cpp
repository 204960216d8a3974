// Fuzz target of the small-phone decks' text: random mail HTML built from markup pieces and raw
// bytes is turned into plain text and escaped for WML. The result must be well-formed character
// data of an XML document: no '<', '>' or quote, every '&' the start of one of the entities the
// escaper writes, every '$' doubled, no control byte but tab and line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail_render.h"
#include "wap_deck.h"

namespace {

const char *const kPieces[] = {
    "<script>", "</script>", "<style>", "</style>", "<br>", "<p>", "</div>", "&amp;", "&lt;", "&#36;",
    "&#x3c;",   "&nbsp;",    "&#10;",   "&bogus;",  "<!--", "-->", "$",      "$(x)", "<b",    "\"",
    "'",        "<title>",   "</",      "&#1234567;", "&",
};

void Check(const std::string &out) {
  static const char *const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '<' || c == '>' || c == '"' || c == '\'' || (c < 0x20 && c != '\t' && c != '\n')) {
      std::abort();
    }
    if (c == '&') {
      bool known = false;
      for (const char *e : kEntities) {
        known = known || out.compare(i, std::strlen(e), e) == 0;
      }
      if (!known) {
        std::abort();
      }
    }
    if (c == '$') {
      if (i + 1 >= out.size() || out[i + 1] != '$') {
        std::abort();
      }
      ++i;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string html;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      html += kPieces[b % (sizeof kPieces / sizeof kPieces[0])];
    } else {
      html += static_cast<char>(b);
    }
  }
  const std::string text = HtmlToPlainText(html);
  if (text.size() > html.size()) {
    std::abort();  // decoding only ever shortens
  }
  Check(WapEscape(1, text));
  Check(WapEscape(1, html));
  return 0;
}
