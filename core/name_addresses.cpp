// Addresses a display name shows (see name_addresses.h).
#include "name_addresses.h"

#include <cstdint>
#include <cstring>

#include "charset.h"
#include "header_words.h"

namespace {

// Characters that show nothing or only steer the direction of the text around them.
bool Invisible(uint32_t cp) {
  return cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x17B4 ||
         cp == 0x17B5 || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0x1D173 && cp <= 0x1D17A) ||
         (cp >= 0xE0000 && cp <= 0xE0FFF);
}

bool WideBlank(uint32_t cp) {
  return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The ASCII character a form stands for, 0 for none.
uint32_t AsciiForm(uint32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) {
    return cp - 0xFEE0;  // full-width ASCII
  }
  if (WideBlank(cp)) {
    return ' ';
  }
  if (cp == 0xFE6B) {
    return '@';
  }
  if (cp == 0x3002 || cp == 0xFF61 || cp == 0xFE52 || cp == 0x2024) {
    return '.';  // dots a domain name is read with
  }
  return 0;
}

bool Separator(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == 127 || std::strchr("\"<>()[],;:\\", c) != nullptr;
}

// Marks around an address in running text that are no part of it.
bool Trailing(char c) { return std::strchr(".'`!?*", c) != nullptr; }

// A word shaped as local@domain: something before its first '@' and a dotted domain after its last.
bool AddressShaped(const std::string &w) {
  const size_t first = w.find('@');
  const size_t last = w.rfind('@');
  if (first == std::string::npos || first == 0 || last + 1 >= w.size()) {
    return false;
  }
  const std::string domain = w.substr(last + 1);
  const size_t dot = domain.find('.');
  return dot != std::string::npos && dot > 0 && domain.back() != '.';
}

}  // namespace

std::string FoldedNameText(const std::string &utf8) {
  std::string out;
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8At(s, utf8.size(), i, &cp);
    if (n == 0) {
      out.push_back(utf8[i++]);
      continue;
    }
    const uint32_t ascii = AsciiForm(cp);
    if (ascii != 0) {
      out.push_back(static_cast<char>(ascii));
    } else if (!Invisible(cp)) {
      out.append(utf8, i, n);
    }
    i += n;
  }
  return out;
}

NameAddresses AddressesShownInName(const std::string &name) {
  NameAddresses out;
  out.unreadable = HoldsUnreadableWord(name);
  const std::string text = FoldedNameText(StoredTextToUtf8(DecodedHeaderText(name)));
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Separator(text[i])) {
      ++i;
    }
    size_t end = i;
    while (end < text.size() && !Separator(text[end])) {
      ++end;
    }
    size_t a = i;
    size_t b = end;
    while (a < b && Trailing(text[a])) {
      ++a;
    }
    while (b > a && Trailing(text[b - 1])) {
      --b;
    }
    const std::string word = text.substr(a, b - a);
    if (AddressShaped(word)) {
      out.addresses.push_back(word);
    }
    i = end;
  }
  return out;
}
