// The escapes of values printed into the pages of the mid console and the console:
//   HtmlText: text for element content and quoted attributes (PageText: a stored character
//   reference stays one, so the page shows the character).
//   UrlValue: a value inside a link's query (percent-encoded, '/' kept).
//   ScriptText: a value inside a single-quoted script string that itself stands in an HTML
//   attribute or a script block (quotes, backslash, <, >, & and control bytes as \xNN; a stored
//   character reference as the character's \uNNNN).
// A null text counts as empty.
#pragma once

#include <string>

std::string HtmlText(const char *text);
std::string UrlValue(const char *text);
std::string ScriptText(const char *text);
