// The account editor's own texts in both languages, the folder names of its archives and pages,
// and the escape of stored values for its pages (see account_edit.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "account_edit.h"
#include "charset.h"
#include "config.h"
#include "language_pack.h"

namespace {

// Supplies the wording the account editor shows: its own messages by number, the names of mail
// folders, and stored text made fit for HTML. FolderName is the base for folders; FolderLabel
// wraps its result for a page through HtmlEscape, while FolderNameUsable judges whether a name can
// serve as a path part. The language is looked up at each call, and the account data is only read.
struct EditTextPair {
  const char *en;
  const char *ko;
};

// Korean texts in EUC-KR.
const EditTextPair kTexts[ET_COUNT] = {
    {"This operation is not available in this version.",
     "\xc0\xcc \xb1\xe2\xb4\xc9\xc0\xba \xc0\xcc \xb9\xf6\xc0\xfc\xbf\xa1\xbc\xad \xbb\xe7\xbf\xeb\xc7\xd2 \xbc\xf6 "
     "\xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"%s: the number does not fit (from -128 to 127).",
     "%s: \xbc\xfd\xc0\xda\xb0\xa1 \xb9\xfc\xc0\xa7\xb8\xa6 \xb9\xfe\xbe\xee\xb3\xb5\xbd\xc0\xb4\xcf\xb4\xd9. "
     "(-128 ~ 127)"},
    {"%s: the path is not accepted (at most 128 characters, no \"..\" part, no control character).",
     "%s: \xbb\xe7\xbf\xeb\xc7\xd2 \xbc\xf6 \xbe\xf8\xb4\xc2 \xb0\xe6\xb7\xce\xc0\xd4\xb4\xcf\xb4\xd9. (128\xc0\xda "
     "\xc0\xcc\xc7\xcf, \"..\" \xbe\xf8\xc0\xcc)"},
    {"The virtual address table cannot be read; nothing was changed.",
     "\xb0\xa1\xbb\xf3 \xc1\xd6\xbc\xd2 \xc7\xa5\xb8\xa6 \xc0\xd0\xc0\xbb \xbc\xf6 \xbe\xf8\xbe\xee "
     "\xbe\xc6\xb9\xab\xb0\xcd\xb5\xb5 \xb9\xd9\xb2\xd9\xc1\xf6 \xbe\xca\xbe\xd2\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"The ID could not be changed (%s); everything was put back.",
     "\xbe\xc6\xc0\xcc\xb5\xf0\xb8\xa6 \xb9\xd9\xb2\xd9\xc1\xf6 \xb8\xf8\xc7\xdf\xbd\xc0\xb4\xcf\xb4\xd9 (%s). "
     "\xb8\xf0\xb5\xce \xb5\xc7\xb5\xb9\xb7\xc8\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"The mail storage was not changed: %s could not be copied. The mails stay where they were.",
     "\xb8\xde\xc0\xcf \xc0\xfa\xc0\xe5\xbc\xd2\xb8\xa6 \xb9\xd9\xb2\xd9\xc1\xf6 \xbe\xca\xbe\xd2\xbd\xc0\xb4\xcf"
     "\xb4\xd9: %s \xba\xb9\xbb\xe7 \xbd\xc7\xc6\xd0. \xb8\xde\xc0\xcf\xc0\xba \xb1\xd7\xb4\xeb\xb7\xce "
     "\xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"The new mail storage folder cannot be made; nothing was changed.",
     "\xbb\xf5 \xb8\xde\xc0\xcf \xc0\xfa\xc0\xe5 \xc6\xfa\xb4\xf5\xb8\xa6 \xb8\xb8\xb5\xe9 \xbc\xf6 \xbe\xf8\xbe\xee "
     "\xbe\xc6\xb9\xab\xb0\xcd\xb5\xb5 \xb9\xd9\xb2\xd9\xc1\xf6 \xbe\xca\xbe\xd2\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"The new ID or the forwarding address cannot be used as a name.",
     "\xbb\xf5 \xbe\xc6\xc0\xcc\xb5\xf0\xb3\xaa \xc0\xfc\xb4\xde \xc1\xd6\xbc\xd2\xb8\xa6 \xc0\xcc\xb8\xa7\xc0\xb8"
     "\xb7\xce \xbe\xb5 \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9."},
    {"New password (shown only this once): %s",
     "\xbb\xf5 \xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3 (\xc1\xf6\xb1\xdd \xc7\xd1 \xb9\xf8\xb8\xb8 "
     "\xba\xb8\xc0\xd3): %s"},
};

}  // namespace

// The table is indexed without a test, so id must be below ET_COUNT and the rows must follow the
// order of EditTextId. Some texts hold one %s, which the caller has to fill in.
const char *EditText(EditTextId id) { return SPECLANGUAGE != 0 ? kTexts[id].en : kTexts[id].ko; }

std::string FolderName(const USERDATA &ud, int32_t n, bool lower) {
  if (n < 1 || n > ud.section200head.AtomNum) {
    return "";
  }
  std::string name;
  if (n <= 5) {
    // The first five folders take their names from the language pack, not from their records:
    // folder 3 is text 43.
    name = LPS(40 + n);
  } else if (ud.section200 != nullptr) {
    // Folder numbers start at 1 and records at 0, so folder 6 is section200[5]. Without records
    // the name stays empty.
    const SECTION200 &f = ud.section200[n - 1];
    // strnlen stops at the size of the field, since a name that fills it has no ending zero.
    name.assign(f.DirectoryName, strnlen(f.DirectoryName, sizeof f.DirectoryName));
  }
  if (lower) {
    for (char &c : name) {
      // Only A to Z change. Both bytes of an EUC-KR character lie above that range, so Korean
      // names stay whole.
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
  }
  return name;
}

bool FolderNameUsable(const std::string &name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    // Without the cast, Korean bytes would be negative where char is signed and would be refused
    // as control bytes.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

std::string FolderLabel(const USERDATA &ud, int32_t n) {
  const std::string name = FolderName(ud, n, false);
  // An empty name alone does not mean a bad number: a folder in range without a name shows as "
  // []", while number 9 of 6 folders shows as " [9]".
  if (name.empty() && (n < 1 || n > ud.section200head.AtomNum)) {
    return " [" + std::to_string(n) + "]";
  }
  return " [" + HtmlEscape(name) + "]";
}

std::string HtmlEscape(const std::string &s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const unsigned char c = static_cast<unsigned char>(ch);
    const size_t ref = PostedCharRefLength(s, i);
    // A character reference already in the stored text is copied as it stands, since escaping its
    // '&' would show the code instead of the character. The loop adds the last step itself, hence
    // ref - 1.
    if (ref != 0) {
      out.append(s, i, ref);  // a stored character the page shows as itself
      i += ref - 1;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // CR is dropped and LF kept, so CR LF becomes a single LF.
      case '\r': break;
      case '\n': out += '\n'; break;
      case '\t': out += '\t'; break;
      default:
        // Other control bytes become visible references: byte 7 gives "&#7;". The longest,
        // "&#127;", takes 7 bytes with its ending zero and fits the buffer.
        if (c < 0x20 || c == 0x7f) {
          char ref[8];
          std::snprintf(ref, sizeof ref, "&#%u;", c);
          out += ref;
        } else {
          // Bytes from 0x80 up pass unchanged, which keeps two-byte characters together.
          out += ch;
        }
    }
  }
  return out;
}
