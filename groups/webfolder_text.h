// Texts and value escapes of the web folder pages.
//   WT: a fixed text in the language LANGUAGE selects (English when set, else Korean).
//   WfHtml: text for element content and quoted attributes.
//   WfUrl: a value inside a link's query (percent-encoded, '/' kept).
//   WfScript: a value inside a single-quoted script string standing in an HTML attribute
//     (ScriptText: a stored character reference becomes the character, never reference text).
//   PublishedFileAddress: the address of a published file that works without an account
//     (program path, file and owner; a protected file's code goes after "PW=").
//   WfSize: a byte count as the pages show it (MB from 1,048,576, KB from 1024, else bytes; commas).
#pragma once

#include <cstdint>
#include <string>

enum WfTextId {
#define WF_TEXT(id, en, ko) id,
#include "webfolder_texts.def"
#undef WF_TEXT
};

const char *WT(WfTextId id);
std::string WfHtml(const char *text);
std::string WfHtml(const std::string &text);
std::string WfUrl(const std::string &text);
std::string WfScript(const std::string &text);
std::string PublishedFileAddress(const std::string &name, const std::string &owner);
std::string WfSize(uint64_t bytes);
std::string WfCommas(uint64_t v);
