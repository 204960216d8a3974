// Texts and value escapes of the console's group pages (the group store and the group tree).
//   GT: a fixed text in the language LANGUAGE selects (English when set, else Korean).
//   HtmlText: text for element content and quoted attributes.
//   UrlValue: a value inside a link's query (percent-encoded).
//   ScriptText: a value inside a single-quoted script string that itself stands in an HTML
//   attribute or a script block (quotes, backslash, <, >, & and control bytes as \xNN).
#pragma once

#include <string>

enum GroupTextId {
#define GROUP_TEXT(id, en, ko) id,
#include "group_page_texts.def"
#undef GROUP_TEXT
};

const char *GT(GroupTextId id);
std::string HtmlText(const char *text);
std::string UrlValue(const char *text);
std::string ScriptText(const char *text);
