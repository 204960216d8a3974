// The text of mail HTML, for pages that cannot show markup (the small-phone decks): tags dropped,
// the content of elements that hold no reading text dropped, block ends as line breaks, the common
// entities decoded. Pure; nothing is logged, bad markup gives less text, never a failure.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "charset.h"
#include "mail_render.h"

namespace {

// Elements whose content is not text to read.
bool IsHiddenElement(const std::string &name) {
  for (const char *n : {"script", "style", "head", "title", "textarea", "xmp", "noscript", "template", "svg"}) {
    if (name == n) {
      return true;
    }
  }
  return false;
}

bool IsBreakElement(const std::string &name) {
  for (const char *n : {"br", "p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "table", "blockquote",
                        "pre", "hr"}) {
    if (name == n) {
      return true;
    }
  }
  return false;
}

// The entity at html[at] ('&'): its text into *out and the bytes it takes, or 0 when it is none we
// know (the '&' then stands as it is).
size_t Entity(const std::string &html, size_t at, std::string *out) {
  const size_t semi = html.find(';', at);
  if (semi == std::string::npos || semi - at > 10) {
    return 0;
  }
  const std::string name = html.substr(at + 1, semi - at - 1);
  static const struct {
    const char *name;
    const char *text;
  } kNamed[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto &e : kNamed) {
    if (strcasecmp(name.c_str(), e.name) == 0) {
      *out = e.text;
      return semi - at + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 6) {
      return 0;
    }
    long v = 0;
    for (char c : digits) {
      if (!(hex ? isxdigit(static_cast<unsigned char>(c)) : isdigit(static_cast<unsigned char>(c)))) {
        return 0;
      }
      v = v * (hex ? 16 : 10) + (isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10));
    }
    // A control character reads as a blank; beyond ASCII the character in the stored form (EUC-KR,
    // or a reference where EUC-KR lacks it); no character at all, '?'.
    if (v < 128) {
      *out = v >= 32 && v < 127 ? std::string(1, static_cast<char>(v)) : (v == 10 ? "\n" : " ");
    } else {
      const std::string utf8 = Utf8OfCodePoint(static_cast<uint32_t>(v));
      *out = utf8.empty() ? "?" : Utf8ToStoredText(utf8.data(), utf8.size());
      // Decoding never lengthens the text: a hex reference beyond 999,999 (private use) is '?'.
      if (out->size() > semi - at + 1) {
        *out = "?";
      }
    }
    return semi - at + 1;
  }
  return 0;
}

// Adds a blank unless the text ends in one (or in a line break, or is empty).
void Blank(std::string *out) {
  if (!out->empty() && out->back() != ' ' && out->back() != '\n') {
    *out += ' ';
  }
}

// Adds a line break, keeping at most one empty line in a row.
void Break(std::string *out) {
  while (!out->empty() && out->back() == ' ') {
    out->pop_back();
  }
  const size_t n = out->size();
  if (n >= 2 && (*out)[n - 1] == '\n' && (*out)[n - 2] == '\n') {
    return;
  }
  if (!out->empty()) {
    *out += '\n';
  }
}

}  // namespace

std::string HtmlToPlainText(const std::string &html) {
  std::string out;
  std::string hidden;  // the element whose content is being skipped
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string::npos ? html.size() : end + 3;
        continue;
      }
      const size_t end = html.find('>', i + 1);
      if (end == std::string::npos) {
        break;  // an unfinished tag gives nothing
      }
      size_t p = i + 1;
      const bool closing = p < end && html[p] == '/';
      if (closing) {
        ++p;
      }
      std::string name;
      while (p < end && (isalnum(static_cast<unsigned char>(html[p])) != 0)) {
        name += static_cast<char>(tolower(static_cast<unsigned char>(html[p])));
        ++p;
      }
      i = end + 1;
      if (!hidden.empty()) {
        if (closing && name == hidden) {
          hidden.clear();
        }
        continue;
      }
      if (!closing && IsHiddenElement(name) && html[end - 1] != '/') {
        hidden = name;
      } else if (IsBreakElement(name)) {
        Break(&out);
      }
      continue;
    }
    ++i;
    if (!hidden.empty()) {
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      Blank(&out);
      continue;
    }
    if (c == '&') {
      std::string text;
      const size_t used = Entity(html, i - 1, &text);
      if (used > 0) {
        i += used - 1;
        if (text == " ") {
          Blank(&out);
        } else if (text == "\n") {
          Break(&out);
        } else {
          out += text;
        }
        continue;
      }
    }
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) {
    out.pop_back();
  }
  return out;
}
