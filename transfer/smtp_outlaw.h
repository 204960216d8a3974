// The outlaw test of the SMTP session: is the client address one the sender's domain vouches for
// (its SPF record, then its MX hosts, its address records, its own address and that of "www.")?
// The stages run in the connection child (CGI::SmtpOutlawTest, transfer/smtp_checks_outlaw.cpp)
// over the DNS client of dns.h. Here are its pure pieces.
//   ParseSpfTerms: the terms of one SPF text that the test reads (ip4, a, include, redirect).
//   SpfPrefixFormat: how many trailing address parts a network of that prefix length leaves out.
//   SpfAddressMatches: the comparison of the client address with one SPF entry.
// Nothing here logs or fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t SPF_LOOKUPS_MAX = 10;   // DNS questions one SPF evaluation may ask
constexpr int32_t SPF_ENTRIES_MAX = 64;   // entries of the SPF table
constexpr int32_t OUTLAW_DNS_WAIT_MS = 10000;
// The wait for each answer (OUTLAW_DNS_WAIT_MS); tests shorten it.
extern int32_t outlaw_dns_wait_ms;

// One address of the SPF table: dotted text and the number of trailing parts left out.
struct SpfEntry {
  std::string ip;
  int32_t format = 0;
};

// The terms of one SPF text, in the order of the text within each kind. A term counts only at the
// start of a word, with no qualifier or "+" (the others do not vouch for anyone); ip4 values with
// a '/' carry the prefix's format.
struct SpfTerms {
  std::vector<SpfEntry> ip4;
  std::vector<std::string> a;
  std::vector<std::string> include;
  std::vector<std::string> redirect;
};
void ParseSpfTerms(const std::string &text, SpfTerms *out);

// above 31: 0; 24..31: 1; 16..23: 2; 8..15: 3; below 8: 4.
int32_t SpfPrefixFormat(int32_t prefix);

// Both addresses are cut at their format-th dot counted from the right (that dot and all after it
// dropped; 0: not cut; more dots than the text has: nothing left) and compared without regard to
// case. 1 when equal.
int SpfAddressMatches(const char *client, const char *entry, int32_t format);
