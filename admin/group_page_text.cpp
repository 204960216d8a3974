// Texts and value escapes of the console's group pages (see group_page_text.h).
#include "group_page_text.h"

#include "config.h"

namespace {

struct GroupText {
  const char *en;
  const char *ko;
};

const GroupText kGroupTexts[] = {
#define GROUP_TEXT(id, en, ko) {en, ko},
#include "group_page_texts.def"
#undef GROUP_TEXT
};

}  // namespace

const char *GT(GroupTextId id) { return SPECLANGUAGE ? kGroupTexts[id].en : kGroupTexts[id].ko; }
