// What the console's system page (admin/root_system_info.cpp) shares with its log viewer
// (admin/root_log_view.cpp) and queue viewer (admin/root_queue_view.cpp): the fixed texts in the
// language LANGUAGE selects and the small post form of one action.
#pragma once

#include <cstdint>
#include <string>

class CGI;

enum SystemTextId {
#define SYSTEM_TEXT(id, en, ko) id,
#include "system_page_texts.def"
#undef SYSTEM_TEXT
};

// English when LANGUAGE is set, else Korean (EUC-KR).
const char *ST(SystemTextId id);
// Text for element content and quoted attributes.
std::string SystemHtml(const char *text);
// A post form of the system Job with one field (and the session's form key) and its button.
// ask: a question the browser puts before the form goes (null: none).
void PrintSystemAction(CGI *cgi, const char *field, const char *value, const char *label, const char *title,
                       const char *ask = nullptr);
// The regular files directly in ./logs/.
long LogFileCount();
// Text of the language pack with its "%d" taken by n and its "%s" by what (either may be absent).
std::string PackText(int32_t text, long n, const char *what);
// The queue viewer (admin/root_queue_view.cpp): cancels the mails the request names, then lists
// the four outbound queues inside the cancel form.
void PrintRootQueueView(CGI *cgi, int32_t code);
