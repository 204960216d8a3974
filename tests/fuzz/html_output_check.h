// The property the fuzz targets of the mail display check on sanitised HTML: every '<' opens a
// tag the sanitiser wrote, with an allowed name and quoted attributes, none of them an event
// attribute, and no script-like element or script address anywhere. Aborts otherwise.
#pragma once

#include <strings.h>

#include <cstdlib>
#include <string>

namespace html_output_check {

inline bool NameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

inline void Check(const std::string &out) {
  static const char *const kForbidden[] = {"script", "style", "iframe", "frame", "object", "embed", "svg", "meta",
                                           "base",   "form",  "link",   "math",  "textarea", "title"};
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '>') {
      std::abort();  // a '>' outside a tag is always escaped
    }
    if (out[i] != '<') {
      ++i;
      continue;
    }
    ++i;
    if (i < out.size() && out[i] == '/') {
      ++i;
    }
    size_t n = i;
    while (n < out.size() && NameChar(out[n])) {
      ++n;
    }
    const std::string name = out.substr(i, n - i);
    if (name.empty()) {
      std::abort();
    }
    for (const char *f : kForbidden) {
      if (name == f) {
        std::abort();
      }
    }
    i = n;
    for (;;) {
      if (i >= out.size()) {
        std::abort();  // a tag left open
      }
      if (out[i] == '>') {
        ++i;
        break;
      }
      if (out[i] != ' ') {
        std::abort();
      }
      ++i;
      size_t a = i;
      while (a < out.size() && NameChar(out[a])) {
        ++a;
      }
      const std::string attr = out.substr(i, a - i);
      if (attr.empty() || attr.compare(0, 2, "on") == 0 || a + 1 >= out.size() || out[a] != '=' || out[a + 1] != '"') {
        std::abort();
      }
      const size_t end = out.find('"', a + 2);
      if (end == std::string::npos) {
        std::abort();
      }
      const std::string value = out.substr(a + 2, end - a - 2);
      if (value.find('<') != std::string::npos || value.find('>') != std::string::npos) {
        std::abort();
      }
      std::string squeezed;
      for (const char c : value) {
        if (static_cast<unsigned char>(c) > 0x20) {
          squeezed += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
      }
      if ((attr == "href" || attr == "src") && (squeezed.compare(0, 11, "javascript:") == 0 ||
                                                 squeezed.compare(0, 9, "vbscript:") == 0 ||
                                                 squeezed.compare(0, 10, "data:text/") == 0)) {
        std::abort();
      }
      if (attr == "style" && squeezed.find("expression") != std::string::npos) {
        std::abort();
      }
      i = end + 1;
    }
  }
}

}  // namespace html_output_check
