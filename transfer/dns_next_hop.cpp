// Next hop of outbound delivery: own domain, smarthost, literal address, static MX, MX cache and
// finally an MX question with its follow-up address questions; the MX cache and static MX files.
// Logs the "DNS: ..." lines to LOGFNs; every failure is a negative result for the delivery.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "config.h"
#include "defs.h"
#include "dns.h"
#include "log.h"
#include "path_check.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// QueryNextHop counts rounds from 0 up to and including this number, so one recipient costs at
// most five questions: the MX question and four address questions.
constexpr int32_t kMaxFollowUps = 4;

int SameName(const char *a, const char *b) { return safestricmp(a, b) == 0 ? 1 : 0; }

std::string Dotted(uint32_t ip) {
  char buf[32];
  IpToDomain(buf, sizeof buf, ip);
  return buf;
}

// A dotted address, else the system resolver's; 0 when neither.
uint32_t HostAddress(const char *name) {
  if (name == nullptr || *name == '\0') {
    return 0;
  }
  const uint32_t ip = GetIPbyDomain(name);
  return ip == kNoAddress ? 0 : ip;
}

// The only candidate: the host found for name by the system resolver.
int ResolveAsOnlyRecord(DNSPACKET *p, const char *name, int64_t now, NextHop *out) {
  // A failed lookup returns before p or out is touched. On success one made-up MX record with a
  // fixed life of 60 seconds replaces the record list. Both its names are the queried domain, even
  // when name is an exchanger. The callers return right after, so this result is not written to
  // the MX cache.
  const uint32_t ip = HostAddress(name);
  if (ip == 0) {
    return 0;
  }
  RESPONSE r;
  r.Type = DNS_TYPE_MX;
  safestrlcpy(r.Domain, p->QueryDomain);
  safestrlcpy(r.Owner, p->QueryDomain);
  r.IP = ip;
  r.TTL = 60;
  p->response[0] = r;
  p->maxresponse = 1;
  safestrlcpy(out->ip, Dotted(ip).c_str());
  out->ttl = 60;
  out->ut = static_cast<int32_t>(now);
  return 1;
}

void LogFollow(const char *text, const DnsLogContext &log, const char *name) {
  WriteLog(LOGFNs, log.trace, text, log.sendmail, log.recvmail, log.subject, name, log.fn);
}

int32_t MapStatus(int32_t status, const DNSPACKET &p) {
  switch (status) {
    // DnsParseReply gives DNS_OK also for a reply whose Rcode reports an error, so the Rcode
    // decides here: 1 (format error) and 2 (server failure) give -2 like a timeout, 3 (no such
    // name) and higher give -3.
    case DNS_OK:
      if (p.Rcode == 1 || p.Rcode == 2) {
        return -2;
      }
      return p.Rcode >= 3 ? -3 : 0;
    case DNS_NO_SERVER:
      return -5;
    case DNS_TIMEOUT:
    case DNS_EMPTY:
    case DNS_NOT_RESPONSE:
    case DNS_MALFORMED:
      return -2;
    default:
      return -1;  // no socket, failed wait, stop, identifier or question not ours
  }
}

std::string CacheLine(uint32_t ip, int64_t ttl, int64_t ut) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %" PRId64 " %" PRId64 "\r\n", Dotted(ip).c_str(), ttl, ut);
  return buf;
}

}  // namespace

NextHopConfig NextHopConfig::FromGlobals(int32_t role) {
  NextHopConfig c;
  c.ns1 = GetIPbyDomain(DNS1);
  c.ns2 = GetIPbyDomain(DNS2);
  c.port = DNSPORT;
  const int32_t secs = role == ROLE_LIST ? rootsession.SOCKETTIMEOUTLIST : rootsession.SOCKETTIMEOUT;
  // A setting of zero or below becomes 10 seconds, because DnsAsk gives up at once on a wait of 0.
  c.timeout_ms = (secs > 0 ? secs : 10) * 1000;
  c.mainip = MAINIP;
  c.sendip = SENDIP;
  c.relayid = RELAYID;
  c.relaypw = RELAYPW;
  c.usecachedmx = USECACHEDMX;
  c.requerymx = REQUERYMX;
  c.cache_forever = RELAYMAILING != 0 && RELAYCHECK == 0 ? 1 : 0;
  return c;
}

// The domain comes from a recipient's address and becomes a file name under ./mx/ or ./smx/, so
// InsertDCache, FindDCache and FindStaticMX test it here before they build a path.
int DnsDomainFileOk(const char *domain) {
  return domain != nullptr && *domain != '\0' && IsSafePathName(domain, PATHNAME_ADDRESS) ? 1 : 0;
}

// The first line holds the chosen address, which FindDCache returns; then comes a line for each MX
// record and each A record owned by an exchanger. The lines share one ttl and time, and the entry
// expires as a whole by its first line.
int InsertDCache(const char *domain, uint32_t ip, int64_t ttl, int64_t ut, const DNSPACKET &dnsp, int64_t now) {
  if (!DnsDomainFileOk(domain)) {
    return 0;
  }
  // Held between a minute and a day: a ttl of 0 is stored as 60, one of 200000 as 86400.
  ttl = ttl < 60 ? 60 : (ttl > 86400 ? 86400 : ttl);
  if (ut == 0) {
    ut = now;
  }
  std::string text = CacheLine(ip, ttl, ut);
  const int32_t n = dnsp.maxresponse < kDnsMaxRecords ? dnsp.maxresponse : kDnsMaxRecords;
  for (int32_t i = 0; i < n; ++i) {
    const RESPONSE &r = dnsp.response[i];
    int take = r.Type == DNS_TYPE_MX ? 1 : 0;
    for (int32_t k = 0; !take && r.Type == DNS_TYPE_A && k < n; ++k) {
      take = dnsp.response[k].Type == DNS_TYPE_MX && SameName(dnsp.response[k].Domain, r.Owner);
    }
    if (take) {
      text += CacheLine(r.IP, ttl, ut);
    }
  }
  // Written under a temporary name and renamed, so a reader never sees half a file.
  std::string path = std::string("./mx/") + domain;
  makelo(path.data());
  const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  FILE *f = simplefopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    return 0;
  }
  const int ok = simplefwrite(f, text.data(), text.size()) == text.size();
  safefclose(f);
  // After a short write or a failed rename the temporary file is removed and an older entry stays
  // as it was.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  return 1;
}

// Gives 0 for a missing, malformed or expired entry, and then leaves ttl, ut and dnsp as they
// were.
uint32_t FindDCache(const char *domain, int32_t forever, int64_t now, int32_t *ttl, int32_t *ut, DNSPACKET *dnsp) {
  if (!DnsDomainFileOk(domain)) {
    return 0;
  }
  std::string path = std::string("./mx/") + domain;
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  char line[256];
  char addr[64];
  long long t = 0, when = 0;
  uint32_t result = 0;
  if (ReadLineFromFile(f, line, sizeof line) && std::sscanf(line, "%63s %lld %lld", addr, &t, &when) == 3) {
    // forever does not switch off expiry. It puts one day in place of the stored ttl, so an entry
    // written at time 1000 with ttl 300 serves until 87400 instead of 1300.
    if (forever) {
      t = 86400;
    }
    if (t + when > now) {
      result = HostAddress(addr);
      *ttl = static_cast<int32_t>(t);
      *ut = static_cast<int32_t>(when);
      dnsp->maxresponse = 0;
      // The lines keep no record type, so addresses that came from A records also return as MX
      // records, with names and preference left at their defaults. Testing the count before the
      // read keeps the list within the response array.
      while (dnsp->maxresponse < kDnsMaxRecords && ReadLineFromFile(f, line, sizeof line)) {
        long long lt = 0, lw = 0;
        if (std::sscanf(line, "%63s %lld %lld", addr, &lt, &lw) < 2) {
          continue;
        }
        RESPONSE r;
        r.Type = DNS_TYPE_MX;
        r.IP = _inet_addr_(addr);
        if (r.IP == kNoAddress) {
          r.IP = 0;
        }
        r.TTL = static_cast<uint32_t>(lt);
        dnsp->response[dnsp->maxresponse++] = r;
      }
    }
  }
  safefclose(f);
  return result;
}

int FindStaticMX(const char *domain, char *sip) {
  if (!DnsDomainFileOk(domain)) {
    return 0;
  }
  std::string path = std::string("./smx/") + domain;
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  char line[32];
  const int got = ReadLineFromFile(f, line, sizeof line) && line[0] != '\0';
  safefclose(f);
  if (!got) {
    return 0;
  }
  safestrlcpy(sip, 32, line);
  WriteLog(LOGFNs, 0, "DNS: Static MX used. (domain:%s ip:%s)\n", domain, sip);
  return 1;
}

int32_t DnsChooseFromReply(DNSPACKET *p, const NextHopConfig &cfg, int64_t now, const DnsLogContext &log,
                           NextHop *out, std::string *follow) {
  // Records of other names (foreign MX, addresses for hosts never asked about) are never used
  // nor cached.
  DnsKeepAnswersToQuestion(p);
  // This pass decides whether the reply can be used as it stands. The first CNAME of the queried
  // name moves QueryDomain to its target: with a CNAME from a to b, a later A record of b counts
  // as useful, and the steps below look for b.
  int useful = 0;
  int cnames = 0;
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    RESPONSE &r = p->response[i];
    if (r.Type == DNS_TYPE_A && SameName(r.Owner, p->QueryDomain)) {
      useful = 1;
    } else if (r.Type == DNS_TYPE_CNAME && cnames == 0 && r.rdlength > 0 && SameName(r.Owner, p->QueryDomain)) {
      safestrlcpy(p->QueryDomain, r.Domain);
      cnames = 1;
    } else if (r.Type == DNS_TYPE_MX && r.rdlength > 0 && r.Domain[0] != '\0') {
      useful = 1;
    }
  }
  // An alias without address or exchanger: with requerymx the caller gets 1 and asks for the
  // target's address, otherwise the system resolver decides between 0 and -2.
  if (cnames > 0 && !useful) {
    if (cfg.requerymx) {
      *follow = p->QueryDomain;
      LogFollow("DNS: Query A for CNAME to DNS (snd:%s rcv:%s subj:%s mx:%s fn:%d)\n", log, p->QueryDomain);
      return 1;
    }
    LogFollow("DNS: Check A for CNAME (snd:%s rcv:%s subj:%s mx:%s fn:%d)\n", log, p->QueryDomain);
    return ResolveAsOnlyRecord(p, p->QueryDomain, now, out) ? 0 : -2;
  }
  // Glue: an A record lends its address to the records of the same name that have none.
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    const RESPONSE &a = p->response[i];
    if (a.Type != DNS_TYPE_A) {
      continue;
    }
    for (int32_t k = 0; k < p->maxresponse; ++k) {
      RESPONSE &r = p->response[k];
      if (r.Type != DNS_TYPE_A && r.IP == 0 && SameName(r.Domain, a.Owner)) {
        r.IP = a.IP;
      }
    }
  }
  // Exchangers without glue: a dotted name, else the system resolver (only without REQUERYMX,
  // which asks our own server instead).
  if (!cfg.requerymx) {
    for (int32_t i = 0; i < p->maxresponse; ++i) {
      RESPONSE &r = p->response[i];
      if (r.Type == DNS_TYPE_MX && r.IP == 0 && r.Domain[0] != '\0') {
        r.IP = HostAddress(r.Domain);
      }
    }
  }
  // chosen is the exchanger with an address and the lowest preference, noaddr the best one without
  // an address, self a record with the domain's own address. If preference 5 lacks an address and
  // 10 has one, 10 is taken and nothing more is asked. The strict comparison keeps the earlier of
  // two equal preferences.
  int32_t chosen = -1, noaddr = -1, self = -1, mxcount = 0;
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    const RESPONSE &r = p->response[i];
    if (r.Type == DNS_TYPE_MX && r.Domain[0] != '\0') {
      ++mxcount;
      if (r.IP != 0 && (chosen < 0 || r.preference < p->response[chosen].preference)) {
        chosen = i;
      }
      if (r.IP == 0 && (noaddr < 0 || r.preference < p->response[noaddr].preference)) {
        noaddr = i;
      }
    }
    // DnsParseReply copies Owner into Domain, so an A record of the queried name matches here.
    if (r.IP != 0 && SameName(r.Domain, p->QueryDomain)) {
      self = i;
    }
  }
  if (chosen < 0 && noaddr >= 0) {
    const std::string mx = p->response[noaddr].Domain;
    if (cfg.requerymx) {
      *follow = mx;
      LogFollow("DNS: Query A for MX to DNS (snd:%s rcv:%s subj:%s mx:%s fn:%d)\n", log, mx.c_str());
      return 1;
    }
    LogFollow("DNS: Check A for MX (snd:%s rcv:%s subj:%s mx:%s fn:%d)\n", log, mx.c_str());
    return ResolveAsOnlyRecord(p, mx.c_str(), now, out) ? 0 : -4;
  }
  if (chosen < 0 && mxcount == 0 && self < 0) {
    // Only an MX question falls back to the domain's own address; an address question without a
    // result would just be repeated.
    if (p->QueryType != DNS_TYPE_MX) {
      return -4;
    }
    if (cfg.requerymx) {
      *follow = p->QueryDomain;
      LogFollow("DNS: Query A for SOA to DNS (snd:%s rcv:%s subj:%s mx:%s fn:%d)\n", log, p->QueryDomain);
      return 1;
    }
    LogFollow("DNS: Check A for SOA (snd:%s rcv:%s subj:%s mx:%s fn:%d)\n", log, p->QueryDomain);
    return ResolveAsOnlyRecord(p, p->QueryDomain, now, out) ? 0 : -4;
  }
  if (chosen < 0) {
    chosen = self;
  }
  if (chosen < 0) {
    return -4;
  }
  const RESPONSE &c = p->response[chosen];
  safestrlcpy(out->ip, Dotted(c.IP).c_str());
  // Capped while still unsigned, since a TTL above 2147483647 would turn negative in an int32_t.
  // The cache entry goes under the recipient's domain, even when the address came from a follow-up
  // for an exchanger.
  out->ttl = static_cast<int32_t>(c.TTL > 86400 ? 86400 : c.TTL);
  out->ut = static_cast<int32_t>(now);
  (void)InsertDCache(out->domain, c.IP, out->ttl, now, *p, now);
  return 0;
}

int32_t QueryNextHop(const char *recipient, const NextHopConfig &cfg, int64_t now, const DnsLogContext &log,
                     NextHop *out) {
  out->dnsp.selfresponse = 0;
  out->dnsp.maxresponse = 0;
  const char *at = recipient != nullptr ? std::strchr(recipient, '@') : nullptr;
  if (at == nullptr || at[1] == '\0') {
    return -2;
  }
  std::string domain(at + 1);
  if (domain.size() > kDnsNameSize - 1) {
    domain.resize(kDnsNameSize - 1);
  }
  // A domain ending in .c or .C loses these two characters: example.org.c becomes example.org,
  // while example.com stays.
  if (domain.size() >= 2 && domain[domain.size() - 2] == '.' && (domain.back() == 'c' || domain.back() == 'C')) {
    domain.resize(domain.size() - 2);
  }
  safestrlcpy(out->domain, domain.c_str());
  out->ttl = out->ut = out->authstep = 0;
  safestrlcpy(out->ip, "0.0.0.0");

  std::string host;
  char sip[32] = {};
  int32_t ttl = 0, ut = 0;
  uint32_t cached = 0;
  // The first branch that applies is the only one taken, so a set sendip receives mail for foreign
  // domains before literal, static or cached addresses are looked at. If the branch leaves host
  // empty, the DNS question follows.
  if (IsMyDomain(out->domain)) {
    host = cfg.mainip;
  } else if (!cfg.sendip.empty()) {
    host = cfg.sendip;
    if (!cfg.relayid.empty() && !cfg.relaypw.empty()) {
      out->authstep = 1;
    }
  } else if (_inet_addr_(std::string(out->domain).data()) != kNoAddress) {
    std::string literal = out->domain;
    host = Dotted(_inet_addr_(literal.data()));
  } else if (FindStaticMX(out->domain, sip)) {
    host = sip;
  } else if (cfg.usecachedmx &&
             (cached = FindDCache(out->domain, cfg.cache_forever, now, &ttl, &ut, &out->dnsp)) != 0) {
    host = Dotted(cached);
    out->ttl = ttl;
    out->ut = ut;
    WriteLog(LOGFNs, 0, "DNS: Cached MX used. (domain:%s ip:%s)\n", out->domain, host.c_str());
  }
  if (!host.empty()) {
    safestrlcpy(out->ip, host.c_str());
    out->dnsp.selfresponse = 1;
    return 0;
  }

  int32_t which = 0;
  const uint32_t server = DnsChooseServer(now, cfg.ns1, cfg.ns2, &which);
  if (server == 0) {
    return -5;
  }
  WriteLog(LOGFNs, log.trace, "DNS: Query MX to DNS%d (snd:%s rcv:%s subj:%s dns:%s domain:%s fn:%d)\n", which,
           log.sendmail, log.recvmail, log.subject, Dotted(server).c_str(), out->domain, log.fn);
  std::string name = out->domain;
  uint16_t qtype = DNS_TYPE_MX;
  for (int32_t round = 0; round <= kMaxFollowUps; ++round) {
    DNSPACKET *p = &out->dnsp;
    const int32_t status = DnsAsk(server, cfg.port, name.c_str(), qtype, cfg.timeout_ms, p);
    const int32_t code = MapStatus(status, *p);
    if (code != 0) {
      // DnsParseReply may have stored records before it failed; clearing the count hides them from
      // the caller.
      p->maxresponse = 0;
      return code;
    }
    std::string follow;
    const int32_t r = DnsChooseFromReply(p, cfg, now, log, out, &follow);
    if (r != 1) {
      return r;
    }
    // The next reply overwrites the same packet, so the MX list is gone by then and the address is
    // found through self in DnsChooseFromReply.
    name = follow;
    qtype = DNS_TYPE_A;
  }
  out->dnsp.maxresponse = 0;
  return -2;  // a chain of follow-ups that never ends in an address
}
