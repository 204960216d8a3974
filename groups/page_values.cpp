// The value escapes of the pages that groups/ and admin/ print (see page_values.h).
#include "page_values.h"

#include "charset.h"
#include "text_utils.h"

std::string HtmlText(const char *text) { return PageText(text); }

std::string UrlValue(const char *text) {
  std::string out;
  AppendPercentEncoded(&out, text, "/");
  return out;
}

std::string ScriptText(const char *text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    const size_t ref = AppendScriptCharRef(&out, p);
    if (ref != 0) {
      // The loop's own ++p makes the last step, so a reference of 8 bytes moves p on by 7 here.
      p += ref - 1;
      continue;
    }
    // Unsigned, or a byte from 0x80 up could be negative and count as a control byte.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0x7f) {
      out += "\\x";
      // High half first: a single quote is 0x27 and leaves as \x27.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}
