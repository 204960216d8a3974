// Texts and value escapes of the web folder pages (groups/webfolder_text.h).
#include "webfolder_text.h"

#include "config.h"
#include "page_values.h"
#include "process.h"
#include "text_utils.h"

namespace {

struct WfText {
  const char *en;
  const char *ko;
};

// The same webfolder_texts.def also expands into WfTextId, so row n belongs to enumerator n; WT
// relies on this and indexes without a range check.
const WfText kTexts[] = {
#define WF_TEXT(id, en, ko) {en, ko},
#include "webfolder_texts.def"
#undef WF_TEXT
};

}  // namespace

const char *WT(WfTextId id) { return SPECLANGUAGE ? kTexts[id].en : kTexts[id].ko; }

std::string WfHtml(const char *text) { return PageText(text); }

std::string WfHtml(const std::string &text) { return WfHtml(text.c_str()); }

std::string WfUrl(const std::string &text) {
  std::string out;
  AppendPercentEncoded(&out, text.c_str(), "/");
  return out;
}

std::string PublishedFileAddress(const std::string &name, const std::string &owner) {
  return "/" + std::string(PGNAME) + "?DL=" + WfUrl(name) + "&OW=" + WfUrl(owner) + "&PW=";
}

std::string WfScript(const std::string &text) { return ScriptText(text.c_str()); }

std::string WfCommas(uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three; i > 0 keeps one off
    // the front, so 123456 gives 123,456.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  return out;
}

std::string WfSize(uint64_t bytes) {
  // Integer division drops the fraction: 2,097,151 bytes show as 1MB, while 1,048,575 falls to the
  // next branch and shows as 1,023KB.
  if (bytes >= 1048576) {
    return WfCommas(bytes / 1048576) + "MB";
  }
  if (bytes >= 1024) {
    return WfCommas(bytes / 1024) + "KB";
  }
  return WfCommas(bytes);
}
