// The escapes of values printed into the pages of the mid console and the console:
//   HtmlText: text for element content and quoted attributes.
//   UrlValue: a value inside a link's query (percent-encoded, '/' kept).
//   ScriptText: a value inside a single-quoted script string that itself stands in an HTML
//   attribute or a script block (quotes, backslash, <, >, & and control bytes as \xNN).
// A null text counts as empty.
#pragma once

#include <string>

std::string HtmlText(const char *text);
std::string UrlValue(const char *text);
std::string ScriptText(const char *text);
