// Admission predicates, mail-bomb test, spam and virus rules; see access_lists.h.
#include "access_lists.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"
#include "path_check.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int kListLine = 256;
constexpr int kSpamLine = 128;
constexpr int kVirusLine = 1024;
// Counts the dot: FindVirus compares at most the dot and 14 characters after it.
constexpr size_t kMaxExtension = 15;

// Hands safefopen a private writable copy of the path, so whatever it does to the name cannot
// touch the callers' string literals.
FILE *OpenList(const char *path) {
  std::string p(path);
  return safefopen(&p[0], "rb");
}

bool Empty(const char *s) { return s == nullptr || s[0] == '\0'; }

bool EqualNoCase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Runs test on every entry of the list file; 1 at the first entry it accepts.
template <typename Test>
int AnyLine(const char *path, int size, Test test) {
  FILE *f = OpenList(path);
  if (f == nullptr) {
    return 0;
  }
  std::string buf(static_cast<size_t>(size), '\0');
  int found = 0;
  while (GetLineFromCFG(f, &buf[0], size) != nullptr) {
    if (test(buf.c_str())) {
      found = 1;
      // Leaves the loop instead of returning, so that the file is closed on a hit as well as at
      // the end of the list.
      break;
    }
  }
  std::fclose(f);
  return found;
}

// An empty address is answered "not listed" here. A caller that needs the opposite, such as
// IsDeny, has to deal with it before calling.
int PrefixList(const char *path, const char *ip, int allow_port) {
  if (Empty(ip)) {
    return 0;
  }
  return AnyLine(path, kListLine, [&](const char *line) { return AddressPrefixMatches(line, ip, allow_port) != 0; });
}

bool FileExists(std::string path) {
  // Marker files are written through the lower-casing file opener; look them up the same way.
  for (char &c : path) {
    // Folds only ASCII letters, whatever the locale; other bytes of the name stay as they are. The
    // path came in by value, so the caller's string is not changed.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The domain rule shared by the limit and allow lists.
int DomainOrAddressList(const char *path, const char *email) {
  if (Empty(email)) {
    return 0;
  }
  const char *at = std::strchr(email, '@');
  const char *domain = at != nullptr ? at + 1 : nullptr;
  return AnyLine(path, kListLine, [&](const char *line) {
    return (domain != nullptr && extdomaincompare(line, domain) == 0) || EqualNoCase(line, email);
  });
}

// The three tab-separated fields of a virus.dat line; false without a second tab.
bool SplitVirusLine(const char *line, int32_t *number, std::string *name, std::string *pattern) {
  const char *t1 = std::strchr(line, '\t');
  if (t1 == nullptr) {
    return false;
  }
  const char *t2 = std::strchr(t1 + 1, '\t');
  if (t2 == nullptr) {
    return false;
  }
  int32_t n = 0;
  for (const char *p = line; p < t1 && *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + (*p - '0');
    // Stops before the number can overflow: n is at most 100,000,000 when a digit is added, so it
    // ends at 1,000,000,009 or less, which fits in 32 bits. A field that does not start with a
    // digit gives 0.
    if (n > 100000000) {
      break;
    }
  }
  *number = n;
  // The name is what lies between the tabs. In "12<tab>Worm<tab>.scr" they stand at 2 and 7, so
  // the length is 7 - 2 - 1 = 4. The pattern takes the whole rest of the line, further tabs
  // included.
  name->assign(t1 + 1, static_cast<size_t>(t2 - t1 - 1));
  pattern->assign(t2 + 1);
  return true;
}

// Cuts src to fit. strncpy leaves no NUL when src fills the space, hence the explicit last byte;
// size 0 must return first because size - 1 would wrap round.
void CopyOut(char *dst, size_t size, const char *src) {
  if (dst == nullptr || size == 0) {
    return;
  }
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

}  // namespace

int extdomaincompare(const char *pattern, const char *name) {
  if (pattern == name) {
    return 0;
  }
  if (pattern == nullptr) {
    return -1;
  }
  if (name == nullptr) {
    return 1;
  }
  if (pattern[0] == '*' && pattern[1] == '.' && pattern[2] != '\0') {
    // The suffix keeps its dot, which ties the match to a label border. For *.example.org it is 12
    // characters long: mail.example.org matches from position 4, example.org with 11 is too short,
    // and myexample.org fails at the dot.
    const char *suffix = pattern + 1;
    const size_t sl = std::strlen(suffix);
    const size_t nl = std::strlen(name);
    if (nl >= sl && strcasecmp(name + nl - sl, suffix) == 0) {
      return 0;
    }
    // A wildcard that does not match gives 1 whatever the names are, so the result tells equal
    // from unequal but is no sort order.
    return 1;
  }
  const int r = strcasecmp(pattern, name);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int AddressPrefixMatches(const char *entry, const char *ip, int allow_port) {
  if (entry == nullptr || ip == nullptr) {
    return 0;
  }
  size_t el = std::strlen(entry);
  if (el > 0 && entry[el - 1] == '.') {
    el--;
  }
  if (std::strlen(ip) < el || strncasecmp(entry, ip, el) != 0) {
    return 0;
  }
  const char next = ip[el];
  return next == '\0' || next == '.' || (allow_port && next == ':');
}

int BlockLineMatches(const char *line, const char *ip) {
  if (line == nullptr || ip == nullptr) {
    return 0;
  }
  std::string entry(line);
  const size_t blank = entry.find(' ');
  if (blank != std::string::npos) {
    entry.resize(blank);
  }
  std::string addr(ip, strnlen(ip, 63));
  const size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    const int bits = std::atoi(entry.c_str() + slash + 1);
    entry.resize(slash);
    int keep = 0;  // the dots of the network part
    const char *zeros = "";
    if (bits == 24) {
      keep = 3;
      zeros = ".0";
    } else if (bits == 16) {
      keep = 2;
      zeros = ".0.0";
    } else if (bits == 8) {
      keep = 1;
      zeros = ".0.0.0";
    }
    size_t pos = std::string::npos;
    for (int i = 0, from = 0; i < keep; i++) {
      pos = addr.find('.', static_cast<size_t>(from));
      if (pos == std::string::npos) {
        break;
      }
      from = static_cast<int>(pos) + 1;
    }
    if (keep > 0 && pos != std::string::npos) {
      addr.resize(pos);
      addr += zeros;
    }
  }
  return EqualNoCase(entry.c_str(), addr.c_str());
}

int BombStampTooSoon(const char *stamp, int64_t now, int32_t ttl) {
  if (stamp == nullptr) {
    return 0;
  }
  const long long last = std::strtoll(stamp, nullptr, 10);
  // The limit itself still counts as too soon: with stamp 1000 and ttl 5, a client is early at
  // 1005 and on time at 1006. A stamp without digits reads as 0.
  return last + ttl >= now;
}

int SpamPatternMatches(const char *pattern, const char *text) {
  if (pattern == nullptr || text == nullptr) {
    return 0;
  }
  // As a plain substring, "@" would hit any text holding a mail address, so this pattern looks
  // only at the two ends. The length test keeps text[n - 1] valid for an empty text.
  if (std::strcmp(pattern, "@") == 0) {
    const size_t n = std::strlen(text);
    return n > 0 && (text[0] == '@' || text[n - 1] == '@');
  }
  return std::strstr(text, pattern) != nullptr;
}

int PathIsAllowed(const char *path, const char *opendir) {
  if (Empty(path) || (path[0] != '/' && path[0] != '\\') || std::strlen(path) > 253 || opendir == nullptr) {
    return 0;
  }
  for (const char *p = path; *p != '\0'; p++) {
    // Refuses any path part that begins with a dot, which covers "." and ".." as well as dot
    // files, with either kind of slash.
    if ((*p == '/' || *p == '\\') && p[1] == '.') {
      return 0;
    }
  }
  const char *p = opendir;
  while (*p != '\0') {
    const char *end = std::strchr(p, ';');
    const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // Entries of length 0, as left by ";;" or a leading ';', must be skipped, since comparing zero
    // characters would accept any path. With "/img/;/pub/" the path /pub/a.gif fails the first
    // entry and matches the 5 characters of the second.
    if (len > 0 && strncasecmp(path, p, len) == 0) {
      return 1;
    }
    if (end == nullptr) {
      break;
    }
    p = end + 1;
  }
  return 0;
}

int IsMyDomainAt(const char *domain, const char *mydomain) {
  if (Empty(domain)) {
    return 0;
  }
  // The configured domain is tested first and needs no file. The lines of domain.cfg are compared
  // whole, so a "*." entry has no wildcard meaning here, unlike in IsMTADeny.
  if (mydomain != nullptr && EqualNoCase(domain, mydomain)) {
    return 1;
  }
  return AnyLine("./data/domain.cfg", kListLine, [&](const char *line) { return EqualNoCase(line, domain); });
}

int IsReceive(const char *ip) { return PrefixList("./data/receive.cfg", ip, 0); }

int IsRelay(const char *ip) { return PrefixList("./data/relay.cfg", ip, 0); }

int IsDeny(const char *ip) {
  if (Empty(ip)) {
    return 1;
  }
  return PrefixList("./data/deny.cfg", ip, 1);
}

int IsRemoteAt(const char *ip, int allow_remote) {
  if (!allow_remote) {
    return 0;
  }
  return PrefixList("./data/remote.cfg", ip, 0);
}

// Compares whole addresses: the entry "10.1." loses its dot but does not stand for a network, as
// it would in the lists read through PrefixList.
int IsMultiAdmin(const char *ip) {
  if (Empty(ip)) {
    return 0;
  }
  return AnyLine("./data/multiadmin.dat", kListLine, [&](const char *line) {
    std::string entry(line);
    if (!entry.empty() && entry.back() == '.') {
      entry.pop_back();
    }
    return EqualNoCase(entry.c_str(), ip);
  });
}

int IsMTADeny(const char *name) {
  if (Empty(name)) {
    return 0;
  }
  // The list line is the pattern and the tested name comes second; swapped, the wildcards in the
  // file would stop working.
  return AnyLine("./data/mtadeny.cfg", kListLine, [&](const char *line) { return extdomaincompare(line, name) == 0; });
}

int IsBlock(const char *ip, int32_t level) {
  // The range check keeps level + 1 from overflowing and a negative level out of the file name.
  // Level 0 reads kisarbl_1.txt.
  if (Empty(ip) || level < 0 || level > 1000000) {
    return 0;
  }
  const std::string path = "./data/kisarbl_" + std::to_string(level + 1) + ".txt";
  return AnyLine(path.c_str(), kListLine, [&](const char *line) { return BlockLineMatches(line, ip) != 0; });
}

// Order matters: exempt clients leave before any stamp is written, and the address passes
// CheckPathName before it becomes part of a file name. With the wall on, a client without an
// address counts as a bomber.
int IsBombAt(const char *ip, int use_bomb_wall, int32_t ttl, int64_t now) {
  if (!use_bomb_wall) {
    return 0;
  }
  if (Empty(ip)) {
    return 1;
  }
  if (IsReceive(ip) || IsRelay(ip)) {
    return 0;
  }
  if (!CheckPathName(ip, PATHNAME_ADDRESS)) {
    return 0;
  }
  const std::string path = std::string("./session/") + ip + ".smtp";
  int soon = 0;
  // The old stamp must be read before the file is opened for writing, which empties it. A client
  // without a stamp file is not too soon.
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char line[64];
    if (std::fgets(line, sizeof line, f) != nullptr) {
      soon = BombStampTooSoon(line, now, ttl);
    }
    std::fclose(f);
  }
  // Renews the stamp even for a client that was too soon, so the wait starts again. With ttl 5 and
  // connections at 100, 104, 108 and 114, the second and third are too soon, and the fourth passes
  // because 108 + 5 is below 114.
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "%lld", static_cast<long long>(now));
    std::fclose(f);
  }
  return soon;
}

int IsSendLimitDomain(const char *email) { return DomainOrAddressList("./data/domainlimit.cfg", email); }

int IsAllowDomain(const char *email) { return DomainOrAddressList("./data/domainallow.cfg", email); }

int IsAuthSenderAllowed(const char *email) { return DomainOrAddressList("./data/authsender.cfg", email); }

// Only whole addresses count here; a line with a bare domain has no effect, unlike in
// IsSendLimitDomain.
int IsSendLimitSender(const char *email) {
  if (Empty(email)) {
    return 0;
  }
  return AnyLine("./data/senderlimit.cfg", kListLine, [&](const char *line) { return EqualNoCase(line, email); });
}

namespace {

// Whether a receiver has its marker file in folder; an empty address counts as marked, and one
// unfit for a file name as not.
int ReceiverMarked(const char *email, const char *folder) {
  if (Empty(email)) {
    return 1;
  }
  if (!CheckPathName(email, PATHNAME_ADDRESS)) {
    return 0;
  }
  return FileExists(std::string(folder) + email);
}

}  // namespace

// The folder must end in a slash, because ReceiverMarked puts the address directly behind it.
int IsSendRefusingReceiver(const char *email) { return ReceiverMarked(email, "./refuse/"); }

int IsSendLimitReceiver(const char *email) { return ReceiverMarked(email, "./skip/"); }

namespace {

// An empty account is tested first and gives 0 even when the address is empty too. With an account
// but no address the answer is 1 for either folder, so such a client counts as both allowed and
// denied.
int UserMarker(const char *id, const char *ip, const char *folder) {
  if (Empty(id)) {
    return 0;
  }
  if (Empty(ip)) {
    return 1;
  }
  if (!CheckPathName(id, PATHNAME_ID) || !CheckPathName(ip, PATHNAME_ADDRESS)) {
    return 0;
  }
  return FileExists(std::string("./data/userd/") + id + "/" + folder + "/" + ip);
}

}  // namespace

int IsUserAllowIP(const char *id, const char *ip) { return UserMarker(id, ip, "allow"); }

int IsUserDenyIP(const char *id, const char *ip) { return UserMarker(id, ip, "deny"); }

int IsUserSpam(int write_flag, const char *id, const char *name, const char *email, const char *subject) {
  if (Empty(id) || !CheckPathName(id, PATHNAME_ID)) {
    return 0;
  }
  std::string path = std::string("./spam/") + id + ".pat";
  for (char &c : path) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string subj;
  if (subject != nullptr) {
    // Rules are stored and compared in the same shortened form, the first 19 bytes plus '?'.
    // "weekly report for March" becomes "weekly report for M?", so subjects that differ only after
    // byte 19 are treated alike. Changing the length here would leave longer subjects in existing
    // rule files without a match.
    subj.assign(subject, strnlen(subject, 19));
    subj += '?';
  }
  // A write request without a name or an email is not refused but goes on to the test below.
  if (write_flag == 1 && !Empty(name) && !Empty(email)) {
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
      return 0;
    }
    std::fprintf(f, "%s%c%s%c%s\n", name, '\t', email, '\t', subject != nullptr ? subj.c_str() : "?");
    std::fclose(f);
    return 1;
  }
  if (Empty(name) && Empty(email) && Empty(subject)) {
    return 0;
  }
  return AnyLine(path.c_str(), kListLine, [&](const char *line) {
    const std::string l(line);
    // Lines with fewer than three fields are accepted: a missing field becomes empty and cannot
    // equal a value being tested, as those are non-empty.
    const size_t t1 = l.find('\t');
    const size_t t2 = t1 == std::string::npos ? std::string::npos : l.find('\t', t1 + 1);
    const std::string f_name = l.substr(0, t1);
    std::string f_email;
    if (t1 != std::string::npos) {
      f_email = l.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
    }
    const std::string f_subj = t2 == std::string::npos ? "" : l.substr(t2 + 1);
    // One equal field is enough. Empty arguments are left out, so an absent subject does not match
    // the "?" stored for rules without one.
    return (!Empty(name) && EqualNoCase(f_name.c_str(), name)) ||
           (!Empty(email) && EqualNoCase(f_email.c_str(), email)) ||
           (!Empty(subject) && EqualNoCase(f_subj.c_str(), subj.c_str()));
  });
}

int FindSpam(const char *orgs, int32_t len, char *pattern_str, size_t size) {
  FILE *f = OpenList("./data/spam.dat");
  if (f == nullptr) {
    return 0;
  }
  // The text ends at len or at its first NUL; the caller's buffer is never written.
  std::string text;
  if (orgs != nullptr && len > 0) {
    text.assign(orgs, strnlen(orgs, static_cast<size_t>(len)));
  }
  char line[kSpamLine];
  int found = 0;
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    if (SpamPatternMatches(line, text.c_str())) {
      // Reports the pattern from the list, cut to the caller's buffer, not the piece of text it
      // matched.
      CopyOut(pattern_str, size, line);
      found = 1;
      break;
    }
  }
  std::fclose(f);
  if (!found) {
    CopyOut(pattern_str, size, "");
  }
  return found;
}

namespace {

// The first line of the virus list that `match` accepts, as its number and name; 0 when none
// does or the list cannot be opened.
template <typename Match>
int FindVirusLine(Match match, int32_t *number, std::string *name) {
  FILE *f = OpenList("./data/virus.dat");
  if (f == nullptr) {
    return 0;
  }
  char line[kVirusLine];
  int found = 0;
  std::string pattern;
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    // Each line that splits overwrites number and name, including lines that match rejects, so
    // callers may use them only after a result of 1.
    if (SplitVirusLine(line, number, name, &pattern) && match(*number, pattern)) {
      found = 1;
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

int32_t FindVirus(const char *orgs, int32_t len) {
  if (orgs == nullptr || len <= 0) {
    return 0;
  }
  const std::string fname(orgs, strnlen(orgs, static_cast<size_t>(len)));
  const size_t dot = fname.rfind('.');
  // Takes the last dot and keeps it: invoice.pdf.exe gives ".exe", so the patterns in the list
  // need their dot as well.
  const std::string ext = dot == std::string::npos ? "" : fname.substr(dot, kMaxExtension);
  int32_t number;
  std::string name;
  const auto sameExtension = [&ext](int32_t, const std::string &pattern) {
    return EqualNoCase(pattern.c_str(), ext.c_str());
  };
  // A list line numbered 0 cannot be told from no match by the result.
  return FindVirusLine(sameExtension, &number, &name) ? number : 0;
}

int FindVirusName(int32_t vn, char *s, size_t size) {
  int32_t number;
  std::string name;
  const auto sameNumber = [vn](int32_t n, const std::string &) { return n == vn; };
  // On failure s is left as it was, so the caller must look at the result before using it.
  if (!FindVirusLine(sameNumber, &number, &name)) {
    return 0;
  }
  CopyOut(s, size, name.c_str());
  return 1;
}

int IsAllowedPathAt(const char *path, const char *opendir) { return PathIsAllowed(path, opendir); }

int IsAllowedNextAt(const char *next, const char *opendir) {
  if (Empty(next) || next[0] == '/' || next[0] == '\\' || next[0] == '.') {
    return 0;
  }
  // The added slash lets template names share the prefixes of opendir: khtmls/maillist.html is
  // tested as /khtmls/maillist.html. It also counts towards the 253 characters, leaving 252 for
  // the name.
  return PathIsAllowed((std::string("/") + next).c_str(), opendir);
}

// Walks the whole folder on each call and keeps no count, so the cost grows with the number of
// accounts.
int32_t GetAccQty() {
  int32_t n = 0;
  FILESEARCH fs;
  for (int ok = fs.FindFirst("./data/user/"); ok; ok = fs.FindNext()) {
    const char *name = fs.FindFileName();
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && fs.FindFileType() == 0) {
      n++;
    }
  }
  return n;
}

// This and the forms below read the settings at the time of the call, so a changed setting takes
// effect at the next test.
int IsMyDomain(const char *domain) { return IsMyDomainAt(domain, rootsession.DOMAINNAME); }

int IsRemote(const char *ip) { return IsRemoteAt(ip, rootsession.AllowRemote); }

int IsBomb(const char *ip) {
  return IsBombAt(ip, rootsession.UseBombWall, rootsession.SMTPTTL, static_cast<int64_t>(std::time(nullptr)));
}

int IsAllowedPath(const char *path) { return IsAllowedPathAt(path, OPENDIR); }

int IsAllowedNext(const char *next) { return IsAllowedNextAt(next, OPENDIR); }
