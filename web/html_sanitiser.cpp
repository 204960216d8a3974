// The HTML sanitiser of mail bodies (see HtmlSanitiser in mail_render.h). A streaming tokeniser
// that follows the browser's tag, attribute and comment rules closely enough to find where each
// tag ends; what it writes is only text with '<' and '>' escaped and tags it built itself from the
// allow-list, so a byte it misreads can change what is shown but never add markup. Nothing is
// logged.
#include <cstring>
#include <string>
#include <vector>

#include "mail_render.h"

namespace {

// Cleans a mail body handed over in pieces: Feed moves each byte through these states, and since
// the state lives in the HtmlSanitiser object a piece may end anywhere, even inside a quoted
// value. TextByte writes text, TagByte gathers a tag's name and attributes, and RawByte waits for
// the end of dropped raw content. At a tag's end EmitTag writes it, drops it or starts a skip;
// WriteStartTag decodes, checks and rewrites each attribute it keeps. The stack of open elements
// keeps the output nested, so Finish has to come last to close what remains.
enum SanState : int32_t {
  S_TEXT = 0,
  S_TAGOPEN,       // after '<'
  S_ENDTAGOPEN,    // after "</"
  S_TAGNAME,
  S_BEFOREATTR,
  S_ATTRNAME,
  S_AFTERATTRNAME,
  S_BEFOREVALUE,
  S_VALUE_Q,
  S_VALUE_UQ,
  S_SELFCLOSE,     // after '/' inside a tag
  S_MARKUP,        // after "<!"
  S_COMMENT,
  S_BOGUS,         // "<?", "<!x" and the like, up to '>'
  S_RAW,           // content of a raw-text element being dropped
  S_PLAINTEXT,     // everything after <plaintext> is dropped
};

// The list must end in nullptr and hold lower-case names: the match is exact, and TagByte
// lower-cases the names before they get here.
bool InList(const std::string &name, const char *const *list) {
  for (const char *const *p = list; *p != nullptr; ++p) {
    if (name == *p) {
      return true;
    }
  }
  return false;
}

// A tag missing from this list loses only its markup; the text inside it is still shown. Dropping
// the content as well takes an entry in kRaw or kDropContent.
const char *const kAllowed[] = {
    "a",      "abbr",   "acronym", "address", "b",     "bdo",  "big",   "blockquote", "br",    "caption", "center",
    "cite",   "code",   "col",     "colgroup", "dd",   "del",  "dfn",   "dir",        "div",   "dl",      "dt",
    "em",     "font",   "h1",      "h2",      "h3",    "h4",   "h5",    "h6",         "hr",    "i",       "img",
    "ins",    "kbd",    "li",      "ol",      "p",     "pre",  "q",     "s",          "samp",  "small",   "span",
    "strike", "strong", "sub",     "sup",     "table", "tbody", "td",   "tfoot",      "th",    "thead",   "tr",
    "tt",     "u",      "ul",      "var",     "wbr",   nullptr};
// These have no end tag, so EmitTag writes them without putting them on the open stack; otherwise
// a "</br>" would be written later.
const char *const kVoid[] = {"br", "hr", "img", "col", "wbr", nullptr};
// Raw-text elements: the browser reads their content as text up to the matching end tag.
const char *const kRaw[] = {"script", "style",    "title",    "textarea", "xmp", "iframe",
                            "noembed", "noframes", "noscript", nullptr};
// Dropped with everything inside them.
const char *const kDropContent[] = {"object", "applet", "svg", "math", "template", "form", "select", "frameset",
                                    nullptr};
// Attributes copied without a check of their value, so nothing that holds an address, a style or a
// script belongs here. Names found in no list, such as id, class or onclick, are dropped.
const char *const kPlainAttrs[] = {"title",   "alt",     "align",   "valign",      "bgcolor",     "color",
                                   "face",    "size",    "width",   "height",      "border",      "cellpadding",
                                   "cellspacing", "colspan", "rowspan", "nowrap",   "dir",         "lang",
                                   "hspace",  "vspace",  "start",   "type",        "value",       "span",
                                   "clear",   "noshade", "summary", "scope",       "headers",     "abbr",
                                   nullptr};
// Their values have to pass UrlAllowed before they are written.
const char *const kUrlAttrs[] = {"href", "src", "background", "cite", nullptr};

// The blanks that HTML itself uses between attributes. The vertical tab is not one of them, so
// isspace would split a tag at places where a browser does not.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
// ASCII only, whatever the locale, so bytes of the mail's charset pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One character of a decoded attribute value: an ASCII or decoded code point, a raw byte of the
// mail's charset, or a named reference the sanitiser does not know (kept as written).
struct ValueChar {
  // CODE is compared and escaped as a character, RAW is copied byte for byte, and NAMED uses only
  // the named field, its code being 0.
  enum Kind { CODE, RAW, NAMED } kind;
  uint32_t code;
  std::string named;
};

struct NamedRef {
  const char *name;
  char value;
};
// The named references that stand for ASCII characters (the rest stand for none that a URL scheme
// or a style rule could use).
const NamedRef kNamed[] = {
    {"amp", '&'},    {"lt", '<'},     {"gt", '>'},      {"quot", '"'},    {"apos", '\''},   {"colon", ':'},
    {"Tab", '\t'},   {"NewLine", '\n'}, {"sol", '/'},   {"lpar", '('},    {"rpar", ')'},    {"period", '.'},
    {"comma", ','},  {"semi", ';'},   {"equals", '='},  {"num", '#'},     {"excl", '!'},    {"quest", '?'},
    {"percnt", '%'}, {"commat", '@'}, {"lowbar", '_'},  {"dollar", '$'},  {"plus", '+'},    {"ast", '*'},
    {"midast", '*'}, {"bsol", '\\'},  {"lsqb", '['},    {"rsqb", ']'},    {"lbrack", '['},  {"rbrack", ']'},
    {"lcub", '{'},   {"rcub", '}'},   {"lbrace", '{'},  {"rbrace", '}'},  {"verbar", '|'},  {"vert", '|'},
    {"grave", '`'},  {"Hat", '^'},    {"AMP", '&'},     {"LT", '<'},      {"GT", '>'},      {"QUOT", '"'},
    {"hyphen", '-'}, {"dash", '-'},   {"UnderBar", '_'}, {"VerticalLine", '|'}, {"DiacriticalGrave", '`'},
};

// Decodes character references the way a browser does inside an attribute value.
std::vector<ValueChar> DecodeValue(const std::string &v) {
  std::vector<ValueChar> out;
  size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (c != '&') {
      const unsigned char u = static_cast<unsigned char>(c);
      out.push_back({u < 0x80 ? ValueChar::CODE : ValueChar::RAW, u, {}});
      ++i;
      continue;
    }
    if (i + 1 < v.size() && v[i + 1] == '#') {
      size_t j = i + 2;
      const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) {
        ++j;
      }
      uint64_t n = 0;
      size_t digits = 0;
      while (j < v.size()) {
        const char d = v[j];
        int dv = -1;
        if (d >= '0' && d <= '9') {
          dv = d - '0';
        } else if (hex && Lower(d) >= 'a' && Lower(d) <= 'f') {
          dv = Lower(d) - 'a' + 10;
        }
        if (dv < 0) {
          break;
        }
        // n stops growing once it is past 0x10FFFF, so a long run of digits cannot wrap round to a
        // valid character, yet the loop still consumes them all. "&#x6A;" gives 6, then 6 * 16 +
        // 10 = 106, the letter 'j'.
        if (n <= 0x10FFFF) {
          n = n * (hex ? 16 : 10) + static_cast<uint64_t>(dv);
        }
        ++digits;
        ++j;
      }
      // With no digits, as in "&#;", control falls through to the name branch, finds an empty name
      // there and keeps the '&' as a plain character.
      if (digits > 0) {
        if (j < v.size() && v[j] == ';') {
          ++j;
        }
        // Zero, surrogates and values beyond Unicode become the replacement character, as in a
        // browser.
        if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
          n = 0xFFFD;
        }
        out.push_back({ValueChar::CODE, static_cast<uint32_t>(n), {}});
        i = j;
        continue;
      }
    }
    size_t j = i + 1;
    // Takes at most 32 characters of name; j - i is one more than the length read so far.
    while (j < v.size() && IsAlnum(v[j]) && j - i <= 32) {
      ++j;
    }
    const std::string name = v.substr(i + 1, j - i - 1);
    const bool semi = j < v.size() && v[j] == ';';
    if (!name.empty()) {
      char ascii = 0;
      for (const NamedRef &r : kNamed) {
        if (name == r.name) {
          ascii = r.value;
          break;
        }
      }
      // Only these eight names count without their ';'. "&lt" gives '<', but "&colon" without ';'
      // stays text, and so does "&ampx", because the whole run of letters is looked up as one
      // name.
      const bool legacy = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "AMP" ||
                          name == "LT" || name == "GT" || name == "QUOT";
      if (ascii != 0 && (semi || legacy)) {
        out.push_back({ValueChar::CODE, static_cast<unsigned char>(ascii), {}});
        i = j + (semi ? 1 : 0);
        continue;
      }
      if (ascii == 0 && semi) {
        out.push_back({ValueChar::NAMED, 0, "&" + name + ";"});
        i = j + 1;
        continue;
      }
    }
    // Only the '&' is consumed here; the characters after it are read again as ordinary ones.
    out.push_back({ValueChar::CODE, '&', {}});
    ++i;
  }
  return out;
}

// The value as the address or style parsers would see it: ASCII lower-cased, anything else '\x80'.
std::string CheckForm(const std::vector<ValueChar> &value) {
  // One byte for each ValueChar. The '\x80' marker keeps a foreign character visible to the
  // checks, so a scheme with one in the middle cannot match an allowed name.
  std::string s;
  for (const ValueChar &c : value) {
    s.push_back(c.kind == ValueChar::CODE && c.code < 0x80 ? Lower(static_cast<char>(c.code)) : '\x80');
  }
  return s;
}

// Writes the decoded value back for use between double quotes. Raw bytes stay as they are, in the
// mail's charset, while decoded characters above ASCII become decimal references, which mean the
// same in any charset: U+20AC is written as "&#8364;".
void Serialise(const std::vector<ValueChar> &value, std::string *out) {
  for (const ValueChar &c : value) {
    if (c.kind == ValueChar::NAMED) {
      out->append(c.named);
    } else if (c.kind == ValueChar::RAW) {
      out->push_back(static_cast<char>(c.code));
    } else if (c.code >= 0x80) {
      out->append("&#" + std::to_string(c.code) + ";");
    } else {
      const char ch = static_cast<char>(c.code);
      AppendHtmlEscaped(out, &ch, 1);
    }
  }
}

bool StartsWith(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// 1 when the address may stay: a relative one or an allowed scheme (data: only for images).
bool UrlAllowed(const std::string &check, bool image) {
  std::string s;
  for (const char c : check) {
    if (static_cast<unsigned char>(c) > 0x20 || c == '\x80') {
      s.push_back(c);  // browsers drop blanks and controls anywhere in a scheme
    }
  }
  const size_t colon = s.find(':');
  const size_t stop = s.find_first_of("/?#");
  // A colon after the first '/', '?' or '#' belongs to a path, query or fragment, so "a/b:c" is
  // relative. For "java\nscript:x" the newline is already gone, and the scheme compared below is
  // "javascript", which is refused.
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) {
    return true;
  }
  const std::string scheme = s.substr(0, colon);
  if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto") {
    return true;
  }
  // The check form is lower-cased, so "data:image/PNG;base64," matches too. Other image types, SVG
  // among them, are refused.
  if (image && scheme == "data") {
    for (const char *t : {"data:image/png;base64,", "data:image/gif;base64,", "data:image/jpeg;base64,",
                          "data:image/jpg;base64,", "data:image/webp;base64,", "data:image/bmp;base64,"}) {
      if (StartsWith(s, t)) {
        return true;
      }
    }
  }
  return false;
}

bool StyleAllowed(const std::string &check) {
  std::string s;
  for (size_t i = 0; i < check.size(); ++i) {
    if (check[i] == '/' && i + 1 < check.size() && check[i + 1] == '*') {
      const size_t end = check.find("*/", i + 2);
      if (end == std::string::npos) {
        break;
      }
      i = end + 1;
      continue;
    }
    if (static_cast<unsigned char>(check[i]) > 0x20) {
      s.push_back(check[i]);
    }
  }
  for (const char *bad : {"expression", "javascript", "vbscript", "behavior", "behaviour", "binding", "@import",
                          "\\", "<", "&"}) {
    if (s.find(bad) != std::string::npos) {
      return false;
    }
  }
  for (size_t at = s.find("url("); at != std::string::npos; at = s.find("url(", at + 4)) {
    size_t v = at + 4;
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
      ++v;
    }
    // Relative and data: addresses are refused here, unlike in UrlAllowed. v is at most s.size(),
    // where compare finds a mismatch instead of throwing.
    if (s.compare(v, 7, "http://") != 0 && s.compare(v, 8, "https://") != 0) {
      return false;
    }
  }
  return true;
}

void WriteStartTag(const HtmlSanitiser &h, std::string *out) {
  out->push_back('<');
  out->append(h.tagname);
  std::vector<std::string> seen;
  for (const auto &a : h.attrs) {
    const std::string &name = a.first;
    bool dup = false;
    for (const std::string &s : seen) {
      dup = dup || s == name;
    }
    if (dup) {
      continue;  // the browser keeps the first
    }
    // Recorded before any check, so a refused first attribute still shuts out its repeats: after a
    // refused href, a second href is not used in its place.
    seen.push_back(name);
    const bool url = InList(name, kUrlAttrs);
    if (!url && name != "style" && !InList(name, kPlainAttrs)) {
      continue;
    }
    const std::vector<ValueChar> value = DecodeValue(a.second);
    const std::string check = CheckForm(value);
    // Only the src of an img may hold a data: address; its other address attributes may not.
    if (url && !UrlAllowed(check, h.tagname == "img" && name == "src")) {
      continue;
    }
    if (name == "style" && !StyleAllowed(check)) {
      continue;
    }
    out->push_back(' ');
    out->append(name);
    out->append("=\"");
    Serialise(value, out);
    out->push_back('"');
  }
  // Neither target nor rel is in an attribute list, so the mail's own are dropped and these are
  // the only ones on the link.
  if (h.tagname == "a") {
    out->append(" target=\"_blank\" rel=\"noopener noreferrer\"");
  }
  out->push_back('>');
}

// Clears what belongs to a single tag. The open stack, the skip and the raw-text fields outlive a
// tag and are left alone.
void ResetTag(HtmlSanitiser *h) {
  h->endtag = 0;
  h->selfclose = 0;
  h->toolong = 0;
  h->taglen = 0;
  h->tagname.clear();
  h->attrs.clear();
  h->attrname.clear();
  h->attrvalue.clear();
}

// Stores the attribute just read, with an empty value if it had none, and clears both buffers for
// the next one. Attributes past the 256th are read but not kept.
void PushAttr(HtmlSanitiser *h) {
  if (!h->attrname.empty() && h->attrs.size() < 256) {
    h->attrs.emplace_back(h->attrname, h->attrvalue);
  }
  h->attrname.clear();
  h->attrvalue.clear();
}

// A whole tag was read: acts on it and says which state follows.
int32_t EmitTag(HtmlSanitiser *h, std::string *out) {
  const std::string &name = h->tagname;
  if (h->toolong || name.empty()) {
    return S_TEXT;
  }
  // While content is dropped only tags named skipname are counted: "<svg><svg></svg></svg>" goes
  // 1, 2, 1, 0, so the inner end tag does not bring the text back early.
  if (h->skipdepth > 0) {
    if (name == h->skipname) {
      if (h->endtag) {
        --h->skipdepth;
      } else if (!h->selfclose) {
        ++h->skipdepth;
      }
    }
    // Raw text is recognised during a skip too; otherwise a "</svg>" inside a script would be
    // counted as a real end tag.
    if (!h->endtag && InList(name, kRaw)) {
      h->rawname = name;
      h->rawmatch = 0;
      return S_RAW;
    }
    return S_TEXT;
  }
  if (h->endtag) {
    // Searches from the innermost element and closes all those above the match first: with div, b,
    // i open, "</div>" writes "</i></b></div>". An end tag that matches nothing open writes
    // nothing.
    for (size_t i = h->open.size(); i-- > 0;) {
      if (h->open[i] == name) {
        while (h->open.size() > i) {
          out->append("</" + h->open.back() + ">");
          h->open.pop_back();
        }
        break;
      }
    }
    return S_TEXT;
  }
  if (InList(name, kRaw)) {
    h->rawname = name;
    h->rawmatch = 0;
    return S_RAW;
  }
  if (name == "plaintext") {
    return S_PLAINTEXT;
  }
  if (InList(name, kDropContent)) {
    // A self-closed tag starts no skip, or a lone "<svg/>" would drop the rest of the mail.
    if (!h->selfclose) {
      h->skipdepth = 1;
      h->skipname = name;
    }
    return S_TEXT;
  }
  if (!InList(name, kAllowed)) {
    return S_TEXT;
  }
  const bool isvoid = InList(name, kVoid);
  // Caps the open stack. Past the limit the start tag is left out but its text is kept; void tags
  // still pass, since they take no place on the stack.
  if (!isvoid && h->open.size() >= HtmlSanitiser::kDepthMax) {
    return S_TEXT;
  }
  WriteStartTag(*h, out);
  if (!isvoid) {
    h->open.push_back(name);
  }
  return S_TEXT;
}

// One byte inside a tag; returns the next state.
int32_t TagByte(HtmlSanitiser *h, char c, std::string *out) {
  // Past kTagMax nothing more is stored, which bounds memory, but the states keep running so that
  // the tag's true end is found, even after a quoted '>'. EmitTag then drops the whole tag.
  if (++h->taglen > HtmlSanitiser::kTagMax) {
    h->toolong = 1;
  }
  const bool keep = !h->toolong;
  switch (h->state) {
    case S_TAGNAME:
      if (IsSpace(c)) {
        return S_BEFOREATTR;
      }
      if (c == '/') {
        return S_SELFCLOSE;
      }
      if (c == '>') {
        return EmitTag(h, out);
      }
      if (keep && c != '\0') {
        h->tagname.push_back(Lower(c));
      }
      return S_TAGNAME;
    // A '/' counts as self-closing only directly before '>'. Before anything else it merely
    // separates, and the byte is handled as in S_BEFOREATTR.
    case S_SELFCLOSE:
      if (c == '>') {
        h->selfclose = 1;
        return EmitTag(h, out);
      }
      [[fallthrough]];
    case S_BEFOREATTR:
      if (IsSpace(c) || c == '/') {
        return c == '/' ? S_SELFCLOSE : S_BEFOREATTR;
      }
      if (c == '>') {
        return EmitTag(h, out);
      }
      if (keep) {
        h->attrname.assign(1, Lower(c));
      }
      return S_ATTRNAME;
    case S_ATTRNAME:
    case S_AFTERATTRNAME:
      if (IsSpace(c)) {
        return S_AFTERATTRNAME;
      }
      if (c == '/' || c == '>') {
        PushAttr(h);
        return c == '>' ? EmitTag(h, out) : S_SELFCLOSE;
      }
      if (c == '=') {
        return S_BEFOREVALUE;
      }
      // A new name after a blank means the previous attribute had no value: in "<td nowrap
      // width=5>" the 'w' stores nowrap as empty and starts width.
      if (h->state == S_AFTERATTRNAME) {
        PushAttr(h);
        if (keep) {
          h->attrname.assign(1, Lower(c));
        }
      } else if (keep && c != '\0') {
        h->attrname.push_back(Lower(c));
      }
      return S_ATTRNAME;
    case S_BEFOREVALUE:
      if (IsSpace(c)) {
        return S_BEFOREVALUE;
      }
      if (c == '"' || c == '\'') {
        h->quote = c;
        return S_VALUE_Q;
      }
      if (c == '>') {
        PushAttr(h);
        return EmitTag(h, out);
      }
      if (keep) {
        h->attrvalue.push_back(c);
      }
      return S_VALUE_UQ;
    case S_VALUE_Q:
      if (c == h->quote) {
        PushAttr(h);
        return S_BEFOREATTR;
      }
      if (keep && c != '\0') {
        h->attrvalue.push_back(c);
      }
      return S_VALUE_Q;
    // Only a blank or '>' ends an unquoted value. In "<a href=/x/>" the value is "/x/" and the tag
    // is not self-closed.
    case S_VALUE_UQ:
      if (IsSpace(c)) {
        PushAttr(h);
        return S_BEFOREATTR;
      }
      if (c == '>') {
        PushAttr(h);
        return EmitTag(h, out);
      }
      if (keep && c != '\0') {
        h->attrvalue.push_back(c);
      }
      return S_VALUE_UQ;
    default:
      return S_TEXT;
  }
}

// A '<' is followed up even during a skip, since the end tag that stops the skip must be found.
// '&' is written unchanged, so references in the text stay as the mail wrote them.
void TextByte(HtmlSanitiser *h, char c, std::string *out) {
  if (c == '<') {
    ResetTag(h);
    h->state = S_TAGOPEN;
    return;
  }
  if (h->skipdepth > 0 || c == '\0') {
    return;
  }
  if (c == '>') {
    out->append("&gt;");
  } else {
    out->push_back(c);
  }
}

// Content of a raw-text element: looks for "</name" and a byte that ends the name.
void RawByte(HtmlSanitiser *h, char c) {
  const std::string target = "</" + h->rawname;
  // The whole target has matched, so this byte decides: "</script>" ends the content, while
  // "</scripts" does not and the search starts over. rawmatch is kept between calls, so the end
  // tag may be split over two pieces.
  if (h->rawmatch == target.size()) {
    if (IsSpace(c) || c == '/' || c == '>') {
      ResetTag(h);
      h->endtag = 1;
      h->tagname = h->rawname;
      h->taglen = target.size();
      h->state = c == '>' ? S_TEXT : S_BEFOREATTR;  // the end tag is dropped either way
      return;
    }
    h->rawmatch = 0;
  }
  if (Lower(c) == target[h->rawmatch]) {
    ++h->rawmatch;
  } else {
    // The target has its only '<' at the start, so a failed match can restart only there: in
    // "<</script>" the second '<' counts as the first matched byte.
    h->rawmatch = c == '<' ? 1 : 0;
  }
}

}  // namespace

HtmlSanitiser::HtmlSanitiser()
    : state(S_TEXT), skipdepth(0), rawmatch(0), endtag(0), selfclose(0), toolong(0), taglen(0), quote('"'),
      dashes(0) {}

void HtmlSanitiser::Feed(const char *data, size_t len, std::string *out) {
  for (size_t i = 0; i < len; ++i) {
    const char c = data[i];
    switch (state) {
      case S_TEXT:
        TextByte(this, c, out);
        break;
      case S_TAGOPEN:
        if (IsAlpha(c)) {
          tagname.assign(1, Lower(c));
          taglen = 1;
          state = S_TAGNAME;
        } else if (c == '/') {
          state = S_ENDTAGOPEN;
        } else if (c == '!') {
          dashes = 0;
          state = S_MARKUP;
        } else if (c == '?') {
          state = S_BOGUS;
        } else {
          if (skipdepth == 0) {
            out->append("&lt;");
          }
          // Set before TextByte, which may change it again: in "<<b>" the first '<' is written as
          // text and the second opens a tag.
          state = S_TEXT;
          TextByte(this, c, out);
        }
        break;
      case S_ENDTAGOPEN:
        if (IsAlpha(c)) {
          endtag = 1;
          tagname.assign(1, Lower(c));
          taglen = 2;
          state = S_TAGNAME;
        } else {
          state = c == '>' ? S_TEXT : S_BOGUS;
        }
        break;
      case S_MARKUP:
        if (c == '-' && dashes == 0) {
          dashes = 1;
        } else if (c == '-' && dashes == 1) {
          dashes = 2;  // "<!-->" and "<!--->" are whole comments
          state = S_COMMENT;
        } else {
          state = c == '>' ? S_TEXT : S_BOGUS;
        }
        break;
      case S_COMMENT:
        if (c == '>' && dashes >= 2) {
          state = S_TEXT;
        } else {
          // Counts the dashes in a row, so "--->" closes a comment as "-->" does, while any other
          // byte starts the count again.
          dashes = c == '-' ? dashes + 1 : 0;
        }
        break;
      case S_BOGUS:
        if (c == '>') {
          state = S_TEXT;
        }
        break;
      case S_RAW:
        RawByte(this, c);
        break;
      case S_PLAINTEXT:
        break;
      default:
        state = TagByte(this, c, out);
        break;
    }
  }
}

// Closes the elements still open, innermost first, so that the mail's formatting does not run on
// into whatever follows it. A tag, comment or lone '<' left unfinished at the end writes nothing.
void HtmlSanitiser::Finish(std::string *out) {
  while (!open.empty()) {
    out->append("</" + open.back() + ">");
    open.pop_back();
  }
  // Ends any skip or raw content, so that the next body fed to the same object starts as plain
  // text.
  ResetTag(this);
  skipdepth = 0;
  state = S_TEXT;
}
