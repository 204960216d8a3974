// The reader of a receiver field (see receiver_field.h).
#include "receiver_field.h"

#include <cstring>
#include <vector>

#include "charset.h"
#include "text_utils.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string &s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && Blank(s[a])) {
    ++a;
  }
  while (b > a && Blank(s[b - 1])) {
    --b;
  }
  return s.substr(a, b - a);
}

// A name as shown: trimmed, one pair of surrounding quotes dropped, inner runs of blanks as one.
std::string CleanName(const std::string &text) {
  std::string s = Trimmed(text);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    // A quoted string reads as its characters: each quoted pair ("\"" or "\\") is the character.
    std::string inner;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      i += s[i] == '\\' && i + 2 < s.size() ? 1 : 0;
      inner.push_back(s[i]);
    }
    s = Trimmed(inner);
  }
  std::string out;
  for (char c : s) {
    if (Blank(c)) {
      if (!out.empty() && out.back() != ' ') {
        out.push_back(' ');
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The closing character of a group form opened by c, or 0.
char GroupCloser(char c) {
  switch (c) {
    case '[':
      return ']';
    case '$':
      return '$';
    case '{':
      return '}';
    case '/':
      return '/';
    case '!':
      return '!';
    default:
      return 0;
  }
}

// Whether word is one whole address by the mail store's rules (GetEmail finds all of it).
bool WholeAddress(const std::string &word) {
  if (word.empty() || word.size() > 63) {
    return false;
  }
  std::vector<char> buf(word.begin(), word.end());
  buf.push_back('\0');
  const char *found = GetEmail(buf.data());
  return found != nullptr && word == found;
}

// The words of text outside double quotes (a quoted run is one word, quotes kept).
std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      cur.push_back(c);
    } else if (Blank(c) && !quoted) {
      if (!cur.empty()) {
        words.push_back(cur);
        cur.clear();
      }
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) {
    words.push_back(cur);
  }
  return words;
}

}  // namespace

std::vector<std::string> SplitReceiverField(const std::string &field) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  int angle = 0;
  int paren = 0;
  char closer = 0;  // the group form the item is in
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    const size_t ref = CharRefLength(field, i);
    if (ref != 0) {
      cur.append(field, i, ref);  // one character: its ';' ends nothing
      i += ref - 1;
      continue;
    }
    if (closer != 0) {
      cur.push_back(c);
      if (c == closer) {
        closer = 0;
      }
      continue;
    }
    if (!quoted && angle == 0 && paren == 0 && Trimmed(cur).empty() && GroupCloser(c) != 0) {
      closer = GroupCloser(c);
      cur.push_back(c);
      continue;
    }
    if (c == '"' && angle == 0) {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '<') {
        ++angle;
      } else if (c == '>' && angle > 0) {
        --angle;
      } else if (c == '(') {
        ++paren;
      } else if (c == ')' && paren > 0) {
        --paren;
      } else if ((c == ';' || c == ',' || c == '\r' || c == '\n') && angle == 0 && paren == 0) {
        if (!Trimmed(cur).empty()) {
          items.push_back(Trimmed(cur));
        }
        cur.clear();
        continue;
      }
    }
    cur.push_back(c);
  }
  if (!Trimmed(cur).empty()) {
    items.push_back(Trimmed(cur));
  }
  return items;
}

int ReadReceiverItem(const std::string &item, const std::string &domain, std::string *address, std::string *name) {
  std::string text = Trimmed(item);
  std::string shown;
  std::string addr;
  const size_t lt = text.find('<');
  if (lt != std::string::npos) {
    const size_t gt = text.find('>', lt);
    if (gt == std::string::npos || text.find('<', lt + 1) < gt || text.find('<', gt) != std::string::npos) {
      return 0;
    }
    addr = Trimmed(text.substr(lt + 1, gt - lt - 1));
    shown = text.substr(0, lt) + " " + text.substr(gt + 1);
    if (addr.empty() || Words(addr).size() != 1) {
      return 0;
    }
  } else {
    const size_t open = text.find('(');
    if (open != std::string::npos) {
      const size_t close = text.find(')', open);
      if (close == std::string::npos) {
        return 0;
      }
      shown = text.substr(open + 1, close - open - 1);
      text = text.substr(0, open) + " " + text.substr(close + 1);
    }
    std::string rest;
    int found = 0;
    for (const std::string &w : Words(text)) {
      if (w.find('@') != std::string::npos && w.front() != '"') {
        ++found;
        addr = w;
      } else {
        rest += " " + w;
      }
    }
    if (found > 1) {
      return 0;
    }
    if (found == 0) {
      // An account ID alone; words without an address are no receiver.
      const std::vector<std::string> words = Words(text);
      if (words.size() != 1) {
        return 0;
      }
      addr = words[0];
      rest.clear();
    }
    shown = shown.empty() ? rest : shown + " " + rest;
  }
  if (addr.find('@') == std::string::npos) {
    if (addr.find('"') != std::string::npos) {
      return 0;
    }
    addr += "@" + domain;
  }
  if (!WholeAddress(addr)) {
    return 0;
  }
  *address = addr;
  *name = CleanName(shown);
  return 1;
}
