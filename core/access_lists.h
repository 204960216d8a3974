// Admission predicates on the administrator's list files, the mail-bomb test and the spam and
// virus rules. Every predicate opens its file afresh (an edited file counts at the next test); a
// missing file is an empty list. Results are 1 (listed / matched) or 0.
//   Pure rules (no files): extdomaincompare, AddressPrefixMatches, BlockLineMatches,
//     BombStampTooSoon, SpamPatternMatches, PathIsAllowed.
//   Names that become paths (accounts, addresses) pass the core validator first; one that fails is
//     logged and answered "not listed".
// Settings and the clock come in as arguments in the ...At forms; the plain forms take them from
// the settings record and the role's clock.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- pure rules ----

// 0 when the name matches the pattern (a string-comparison style result). A pattern "*.d" (at least
// one character after the dot) matches every name that ends with ".d" without regard to case, and
// not d itself; any other pattern is compared whole without regard to case. Same pointer: 0; null
// pattern: -1; null name: 1.
int extdomaincompare(const char *pattern, const char *name);
// 1 when entry (one trailing '.' dropped) equals the beginning of ip without regard to case and ip
// continues there with '.', ends, or (allow_port) continues with ':'.
int AddressPrefixMatches(const char *entry, const char *ip, int allow_port);
// 1 when one block-list line lists ip: the line is cut at its first blank; "/24", "/16" and "/8"
// compare ip with its host part zeroed; any other prefix length compares the whole address.
int BlockLineMatches(const char *line, const char *ip);
// 1 when a stamp holding the time of the last connection says the client came back too soon
// (stamp + ttl >= now).
int BombStampTooSoon(const char *stamp, int64_t now, int32_t ttl);
// 1 when one spam pattern matches the text: "@" matches a text beginning or ending with '@';
// anything else is a case-sensitive substring test.
int SpamPatternMatches(const char *pattern, const char *text);
// The static-path rule: path begins with '/' or '\', is at most 253 characters, has no '/' or '\'
// directly followed by '.', and begins (any case) with one of the ';'-separated prefixes of opendir.
int PathIsAllowed(const char *path, const char *opendir);

// ---- list files below the working directory ----

int IsMyDomainAt(const char *domain, const char *mydomain);
int IsReceive(const char *ip);
int IsRelay(const char *ip);
// 1 also for a null or empty address: a client without an address counts as denied.
int IsDeny(const char *ip);
int IsRemoteAt(const char *ip, int allow_remote);
int IsMultiAdmin(const char *ip);
int IsMTADeny(const char *name);
// ./data/kisarbl_<level + 1>.txt
int IsBlock(const char *ip, int32_t level);
// The mail-bomb test; renews ./session/<ip>.smtp unless the client is exempt (receive or relay).
int IsBombAt(const char *ip, int use_bomb_wall, int32_t ttl, int64_t now);
int IsSendLimitDomain(const char *email);
int IsAllowDomain(const char *email);
// An envelope sender any account may name after SMTP AUTH: listed in ./data/authsender.cfg as an
// address or a domain (list-file lines).
int IsAuthSenderAllowed(const char *email);
int IsSendLimitSender(const char *email);
// 1 for a null or empty address; 0 for an address refused as a file name.
int IsSendRefusingReceiver(const char *email);
int IsSendLimitReceiver(const char *email);
int IsUserAllowIP(const char *id, const char *ip);
int IsUserDenyIP(const char *id, const char *ip);
// write_flag 1 appends a rule (name and email needed); otherwise tests name, email and subject.
int IsUserSpam(int write_flag, const char *id, const char *name, const char *email, const char *subject);
// Tests the first len bytes of orgs against ./data/spam.dat. On a match copies the pattern into
// pattern_str (size bytes) and gives 1; no match empties pattern_str; a missing file leaves it.
int FindSpam(const char *orgs, int32_t len, char *pattern_str, size_t size);
template <size_t N>
int FindSpam(const char *orgs, int32_t len, char (&pattern_str)[N]) {
  return FindSpam(orgs, len, pattern_str, N);
}
// The virus number of ./data/virus.dat whose pattern equals the extension of the first len bytes
// of the file name orgs (any case); 0 for none.
int32_t FindVirus(const char *orgs, int32_t len);
// Copies the name of the first virus.dat line with number vn and a pattern into s (size bytes).
int FindVirusName(int32_t vn, char *s, size_t size);
template <size_t N>
int FindVirusName(int32_t vn, char (&s)[N]) {
  return FindVirusName(vn, s, N);
}
int IsAllowedPathAt(const char *path, const char *opendir);
// A template name: not beginning with '/', '\' or '.', and allowed as a path once '/' is put in
// front of it.
int IsAllowedNextAt(const char *next, const char *opendir);
// Entries of ./data/user/ that are not folders: the number of accounts.
int32_t GetAccQty();

// ---- the same with the settings record (DOMAINNAME, AllowRemote, UseBombWall, SMTPTTL), the
// start-up key OPENDIR and the current time ----

int IsMyDomain(const char *domain);
int IsRemote(const char *ip);
int IsBomb(const char *ip);
int IsAllowedPath(const char *path);
int IsAllowedNext(const char *next);
