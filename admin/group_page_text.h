// Texts of the console's group pages (the group store and the group tree), with the value
// escapes of page_values.h.
//   GT: a fixed text in the language LANGUAGE selects (English when set, else Korean).
#pragma once

#include <string>

#include "page_values.h"

enum GroupTextId {
#define GROUP_TEXT(id, en, ko) id,
#include "group_page_texts.def"
#undef GROUP_TEXT
};

const char *GT(GroupTextId id);
