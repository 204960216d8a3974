// The DNS client of the SMTP checks and of outbound delivery: the message codec (questions built,
// replies checked and decoded into records), one UDP exchange with a configured server, and the
// next-hop choice of outbound delivery (own domain, smarthost, literal address, static MX, MX
// cache, MX question with its follow-up address questions).
//
// Error contract: the codec is pure and never logs; it returns 1/0 or the negative codes below for
// anything a reply does wrong (a reply is untrusted input: pointers only backwards and at most
// kDnsMaxJumps of them, every RDLENGTH inside the datagram, A exactly 4 bytes, MX at least 3, the
// question echoed). The exchange logs nothing either: its callers log the query lines their role
// writes. QueryNextHop logs its "DNS: ..." lines to LOGFNs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- sizes and codes ----
constexpr size_t kDnsNameSize = 64;          // names are at most 63 characters
constexpr size_t kDnsMaxDatagram = 1024;     // replies are read up to this size
constexpr int32_t kDnsMaxRecords = 64;       // records kept of one reply
constexpr int32_t kDnsMaxJumps = 16;         // compression pointers followed within one name
constexpr uint16_t DNS_TYPE_A = 1;
constexpr uint16_t DNS_TYPE_CNAME = 5;
constexpr uint16_t DNS_TYPE_PTR = 12;
constexpr uint16_t DNS_TYPE_MX = 15;
constexpr uint16_t DNS_TYPE_TXT = 16;

// Results of DnsReadName (negative) besides 1.
constexpr int32_t DNS_NAME_OFF_END = -1;    // the message ended inside the name
constexpr int32_t DNS_NAME_TOO_LONG = -2;   // longer than 63 characters, or a label past the end
constexpr int32_t DNS_NAME_BAD_POINTER = -4;  // a pointer forwards, to itself, or too many jumps
constexpr int32_t DNS_NAME_BAD_LABEL = -5;  // a label holding a control byte, a blank or a dot

// Results of DnsParseReply and DnsAsk.
enum DnsStatus : int32_t {
  DNS_OK = 0,               // a reply to our question was read (its Rcode is in the packet)
  DNS_NO_SERVER = -10,      // neither server usable: nothing was sent
  DNS_NO_SOCKET = -11,      // no socket, or the datagram could not be sent
  DNS_WAIT_FAILED = -12,    // the wait failed
  DNS_STOPPING = -13,       // the role is stopping
  DNS_TIMEOUT = -14,        // no reply in time
  DNS_EMPTY = -15,          // an empty datagram
  DNS_WRONG_ID = -16,       // the identifier is not the question's
  DNS_NOT_RESPONSE = -17,   // QR not set
  DNS_WRONG_QUESTION = -18, // the question section is not ours
  DNS_MALFORMED = -19,      // a name, a record or a length does not fit the datagram
};

// ---- parsed reply ----
// One record kept of a reply. Domain follows the delivery's use: the exchange name for MX, the
// target for CNAME and PTR, else the owner name (which Owner always holds).
struct RESPONSE {
  uint16_t Type = 0;
  char Domain[kDnsNameSize] = {};
  char Owner[kDnsNameSize] = {};
  uint32_t IP = 0;  // network order; 0 when unknown
  uint32_t TTL = 0;
  uint16_t preference = 0;  // MX only
  uint16_t rdata = 0;       // offset and length of the RDATA in DNSPACKET::raw
  uint16_t rdlength = 0;
};

// A parsed reply and, for the delivery, the candidate host list.
struct DNSPACKET {
  uint16_t ID = 0;
  uint8_t QR = 0, OPcode = 0, AA = 0, TC = 0, RD = 0, RA = 0, Z = 0, Rcode = 0;
  uint16_t QDcount = 0, ANcount = 0, NScount = 0, ARcount = 0, QueryType = 0;
  char QueryDomain[kDnsNameSize] = {};
  int32_t selfresponse = 0;  // 1: the next hop was chosen without a DNS reply
  int32_t maxresponse = 0;   // records kept
  RESPONSE response[kDnsMaxRecords];
  uint8_t raw[kDnsMaxDatagram] = {};  // the reply as received, for RDATA readers (TXT)
  uint16_t rawlen = 0;
};

// ---- codec (pure) ----
// A question for name (text form, a trailing '.' ignored) of type qtype with the identifier id
// written in host byte order, flags 0x01 0x00 (recursion desired), class 1. 1 with *len set; 0 for
// an empty name, a name over 63 characters, an empty or over-long label, or too small a buffer.
[[nodiscard]] int DnsBuildQuery(uint16_t id, const char *name, uint16_t qtype, uint8_t *out, size_t outsize,
                                size_t *len);
// Decodes the name at offset i of a message of len bytes into name (kDnsNameSize bytes, without
// the trailing '.'; the root name gives ""). 1 with *next the offset after the name (after its
// first pointer when it has one); else a DNS_NAME_* code.
[[nodiscard]] int32_t DnsReadName(const uint8_t *data, size_t len, size_t i, char *name, size_t *next);
// Checks and decodes a reply to the question (id, qname, qtype): header, question echo, then every
// record up to the end of the datagram (kDnsMaxRecords kept, the others checked only). The records
// are decoded only when Rcode is 0. DNS_OK or one of the DnsStatus codes.
[[nodiscard]] int32_t DnsParseReply(const uint8_t *data, size_t len, uint16_t id, const char *qname, uint16_t qtype,
                                    DNSPACKET *out);
// Keeps of a parsed reply only the records tied to its question: records owned by the name asked
// or by the CNAME chain from it (CNAMEs followed in order), and A records of the exchangers those
// MX records name (glue). MX records whose exchanger is an address literal (digits and dots, or
// bracketed) are dropped. The kept records keep their order; p->maxresponse is their number.
void DnsKeepAnswersToQuestion(DNSPACKET *p);
// The first character-string of TXT record rec of p. 1 with *text; 0 when rec is no TXT record or
// the string does not lie inside the record data.
[[nodiscard]] int DnsTxtFirstString(const DNSPACKET &p, int32_t rec, std::string *text);
// The address of the server to ask: DNS2 in odd ten-second slices of now, else DNS1; the other one
// when the chosen one is unusable (0 or kNoAddress). *which gets 1 or 2. 0 when neither is usable.
uint32_t DnsChooseServer(int64_t now, uint32_t ns1, uint32_t ns2, int32_t *which);
// A random query identifier (getrandom; a clock-based value only when getrandom fails).
uint16_t DnsRandomId();

// ---- one exchange ----
// Sends one question with a fresh random identifier to server:port on a fresh UDP socket and waits
// up to timeout_ms for the reply. Datagrams from any other address or port are dropped unread and
// the wait goes on; the first datagram from the server decides. The role's stop ends the wait.
// DNS_OK with *out parsed (check out->Rcode), else a DnsStatus code.
[[nodiscard]] int32_t DnsAsk(uint32_t server, int32_t port, const char *name, uint16_t qtype, int32_t timeout_ms,
                             DNSPACKET *out);

// ---- next hop of outbound delivery ----
// What the delivery logs with the query lines.
struct DnsLogContext {
  const char *sendmail = "";
  const char *recvmail = "";
  const char *subject = "";
  int32_t fn = 0;
  int32_t trace = 0;
};
// The choice of QueryNextHop.
struct NextHop {
  char domain[kDnsNameSize] = {};
  char ip[32] = {};
  int32_t ttl = 0;
  int32_t ut = 0;
  int32_t authstep = 0;  // 1: authenticate at the smarthost
  DNSPACKET dnsp;
};
// The settings QueryNextHop works with; FromGlobals reads the start-up keys and settings.
struct NextHopConfig {
  uint32_t ns1 = 0, ns2 = 0;  // 0 or kNoAddress when unusable
  int32_t port = 53;
  int32_t timeout_ms = 10000;
  std::string mainip, sendip, relayid, relaypw;
  int32_t usecachedmx = 0;
  int32_t requerymx = 0;
  int32_t cache_forever = 0;  // RELAYMAILING without RELAYCHECK: cached TTLs count as a day
  static NextHopConfig FromGlobals(int32_t role);
};
// Chooses the next hop for recipient (the text after '@'), first match wins: own domain (MAINIP),
// smarthost, a dotted address, ./smx/<domain>, a fresh ./mx/<domain>, then an MX question. 0 with
// out->ip set; -1 unreachable (socket, wait, stop, identifier or question mismatch), -2 unstable
// (time-out, empty or malformed reply, RCODE 1 or 2, no domain, unresolvable name), -3 the domain
// does not exist, -4 no usable record, -5 no DNS server usable.
[[nodiscard]] int32_t QueryNextHop(const char *recipient, const NextHopConfig &cfg, int64_t now,
                                   const DnsLogContext &log, NextHop *out);
// The decision on one parsed reply (the pure part of QueryNextHop): 0 a host chosen (out->ip,
// ttl, ut; the cache file written), 1 a follow-up address question for *follow is needed, else a
// negative code as above. requery 0 resolves such names with the system resolver at once.
[[nodiscard]] int32_t DnsChooseFromReply(DNSPACKET *p, const NextHopConfig &cfg, int64_t now, const DnsLogContext &log,
                                         NextHop *out, std::string *follow);

// ---- MX cache and static MX files ----
// Writes ./mx/<domain>: the chosen host, then the MX records and their glue A records of dnsp.
// The TTL is clamped to 60..86400; a zero time becomes now. 1 written, 0 skipped.
int InsertDCache(const char *domain, uint32_t ip, int64_t ttl, int64_t ut, const DNSPACKET &dnsp, int64_t now);
// A fresh cache entry's host (network order) with its TTL, time and candidate list; 0 when there is
// none (stale or missing entries stay in place).
uint32_t FindDCache(const char *domain, int32_t forever, int64_t now, int32_t *ttl, int32_t *ut, DNSPACKET *dnsp);
// The first line (at most 31 characters) of ./smx/<domain> in sip (32 bytes); 1 when read.
int FindStaticMX(const char *domain, char *sip);
// 1 when the domain is a name that may become a cache file name (the path validator's rules).
int DnsDomainFileOk(const char *domain);
