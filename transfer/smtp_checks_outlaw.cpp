// The outlaw test of the MAIL check: the client address against the sender domain's SPF record,
// then (while OutlawRange is 0) its MX hosts, its address records, the domain's own address and
// that of "www.<domain>". Questions go to DNS1/DNS2 through the DNS client of dns.h, one at a
// time, each logged as "DNS: Query SPF to DNS<n> ..." to the receive log.
//
// Results of the questions: 0 found; -1 no answer (no server, no socket, time-out, the role
// stopping); -2 a broken or refused answer; -3 the name does not exist; -4 nothing usable. An
// answer that never came is never taken as a pass. Names inside answers (MX hosts, CNAME targets,
// SPF "a:" terms) are resolved by address questions to the same servers, not by the system
// resolver. One SPF evaluation asks at most SPF_LOOKUPS_MAX questions and reads each domain once.
// All questions of one test share one budget of DNSCHECKWAIT seconds: once it is spent, a question
// is not sent and counts as no answer. A server that lets a question go unanswered is written to
// the error log once per start (its marker in ./session/).
// Log lines per stage as the test's own lines; "R(%s): checked ..." lines unless SKIPSPFLOG.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "dns.h"
#include "log.h"
#include "rootsession.h"
#include "smtp_outlaw.h"
#include "sockets.h"
#include "wrappers.h"

int32_t outlaw_dns_wait_ms = OUTLAW_DNS_WAIT_MS;

// ---- pure pieces ----

int32_t SpfPrefixFormat(int32_t prefix) {
  if (prefix > 31) {
    return 0;
  }
  if (prefix >= 24) {
    return 1;
  }
  if (prefix >= 16) {
    return 2;
  }
  if (prefix >= 8) {
    return 3;
  }
  return 4;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string CutFromRight(const char *text, int32_t format) {
  std::string s = text == nullptr ? "" : text;
  for (int32_t n = 0; n < format; ++n) {
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
      return "";
    }
    s.erase(dot);
  }
  return s;
}

}  // namespace

int SpfAddressMatches(const char *client, const char *entry, int32_t format) {
  const std::string a = CutFromRight(client, format);
  const std::string b = CutFromRight(entry, format);
  return strcasecmp(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

void ParseSpfTerms(const std::string &text, SpfTerms *out) {
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && IsBlank(text[p])) {
      ++p;
    }
    size_t end = p;
    while (end < text.size() && !IsBlank(text[end])) {
      ++end;
    }
    std::string word = text.substr(p, end - p);
    p = end;
    if (!word.empty() && word[0] == '+') {
      word.erase(0, 1);
    }
    auto value = [&](const char *prefix) -> const char * {
      const size_t n = std::strlen(prefix);
      return (word.size() > n && strncasecmp(word.c_str(), prefix, n) == 0) ? word.c_str() + n : nullptr;
    };
    if (const char *v = value("ip4:")) {
      SpfEntry e;
      e.ip = v;
      const size_t slash = e.ip.find('/');
      if (slash != std::string::npos) {
        e.format = SpfPrefixFormat(std::atoi(e.ip.c_str() + slash + 1));
        e.ip.erase(slash);
      }
      out->ip4.push_back(e);
    } else if (const char *v = value("a:")) {
      out->a.push_back(v);
    } else if (const char *v = value("include:")) {
      out->include.push_back(v);
    } else if (const char *v = value("redirect=")) {
      out->redirect.push_back(v);
    }
  }
}

// ---- questions ----

namespace {

// One evaluation's questions, its budget and SPF table.
struct OutlawDns {
  CGI *cgi = nullptr;
  const char *sender = "";
  int64_t deadline_ms = 0;  // monotonic clock: no question is sent after it
  int32_t lookups = 0;
  std::set<std::string> visited;
  std::vector<SpfEntry> spf;
};

int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t CheckBudgetSeconds() { return DNSCHECKWAIT < 1 ? 1 : DNSCHECKWAIT; }

// The first unanswered question to a server since the start says so in the error log; the
// marker keeps every later session of every child quiet.
void ReportSilentServer(int32_t trace, const char *dotted, int32_t which) {
  const std::string marker = std::string("./session/dns_") + dotted + ".silent";
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  close(fd);
  WriteLog(LOGFNe, trace,
           "DNS: DNS%d %s does not answer. Each mail from outside waits up to %d s (DNSCHECKWAIT) for its sender "
           "check over DNS, which then decides as without an answer.\n",
           which, dotted, CheckBudgetSeconds());
}

int32_t MapStatus(int32_t status) {
  switch (status) {
    case DNS_OK:
      return 0;
    case DNS_WRONG_ID:
    case DNS_NOT_RESPONSE:
    case DNS_WRONG_QUESTION:
    case DNS_MALFORMED:
      return -2;
    default:
      return -1;
  }
}

std::string Lower(std::string s) {
  if (!s.empty()) {
    makelo(&s[0]);
  }
  return s;
}

// One question to the server chosen by the time: the mapped result; *p holds the reply on 0
// (Rcode 0) and the answer's Rcode decides -2 or -3 otherwise.
int32_t Ask(OutlawDns *d, const char *name, uint16_t qtype, DNSPACKET *p) {
  int32_t which = 0;
  const uint32_t server = DnsChooseServer(static_cast<int64_t>(std::time(nullptr)), d->cgi->ns1ip, d->cgi->ns2ip,
                                          &which);
  if (server == 0) {
    return -1;
  }
  char dotted[32];
  IpToDomain(dotted, sizeof dotted, server);
  const int64_t left = d->deadline_ms - MonotonicMs();
  if (left <= 0) {
    return -1;  // the budget is spent: as an answer that never came
  }
  WriteLog(LOGFNr, d->cgi->logtracetag, "DNS: Query SPF to DNS%d (snd:%s dns:%s)\n", which, d->sender, dotted);
  const int32_t wait = left < outlaw_dns_wait_ms ? static_cast<int32_t>(left) : outlaw_dns_wait_ms;
  const int32_t status = DnsAsk(server, DNSPORT, name, qtype, wait, p);
  if (status == DNS_TIMEOUT) {
    ReportSilentServer(d->cgi->logtracetag, dotted, which);
  }
  const int32_t r = MapStatus(status);
  if (r != 0) {
    return r;
  }
  if (p->Rcode == 3) {
    return -3;
  }
  return p->Rcode != 0 ? -2 : 0;
}

// The address of a name: dotted text as it is, else the first address record of an address
// question; 0 when there is none.
uint32_t Resolve(OutlawDns *d, const char *name) {
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", name);
  const uint32_t numeric = _inet_addr_(copy);
  if (numeric != kNoAddress) {
    return numeric;
  }
  auto p = std::make_unique<DNSPACKET>();
  if (Ask(d, name, DNS_TYPE_A, p.get()) != 0) {
    return 0;
  }
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    if (p->response[i].Type == DNS_TYPE_A && p->response[i].IP != 0) {
      return p->response[i].IP;
    }
  }
  return 0;
}

std::string Dotted(uint32_t ip) {
  char buf[32];
  IpToDomain(buf, sizeof buf, ip);
  return buf;
}

// The SPF record of domain into d->spf: 0 found and read, else a negative result.
int32_t QuerySPF(OutlawDns *d, const std::string &domain) {
  if (domain.empty()) {
    return -3;
  }
  if (d->lookups >= SPF_LOOKUPS_MAX || !d->visited.insert(Lower(domain)).second) {
    return -2;
  }
  d->lookups += 1;
  auto p = std::make_unique<DNSPACKET>();
  const int32_t r = Ask(d, domain.c_str(), DNS_TYPE_TXT, p.get());
  if (r != 0) {
    return r;
  }
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    if (p->response[i].Type != DNS_TYPE_TXT) {
      return -4;
    }
    std::string text;
    if (!DnsTxtFirstString(*p, i, &text)) {
      return -2;
    }
    if (text.find("v=spf") == std::string::npos) {
      continue;
    }
    SpfTerms terms;
    ParseSpfTerms(text, &terms);
    auto add = [&](const SpfEntry &e) {
      if (static_cast<int32_t>(d->spf.size()) < SPF_ENTRIES_MAX) {
        d->spf.push_back(e);
      }
    };
    for (const auto &e : terms.ip4) {
      add(e);
    }
    for (const auto &name : terms.a) {
      uint32_t ip = 0;
      if (d->lookups < SPF_LOOKUPS_MAX) {
        d->lookups += _inet_addr_(std::string(name).data()) == kNoAddress ? 1 : 0;
        ip = Resolve(d, name.c_str());
      }
      add(SpfEntry{ip != 0 ? Dotted(ip) : "0.0.0.0", 0});
    }
    for (const auto *list : {&terms.include, &terms.redirect}) {
      for (const auto &name : *list) {
        if (strcasecmp(name.c_str(), domain.c_str()) == 0) {
          break;
        }
        (void)QuerySPF(d, name);
      }
    }
    return 0;
  }
  return -2;
}

bool SameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// MX (15) or address (1) records of domain: 0 with *chosen the address picked and p the records
// (IPs filled where known), else a negative result.
int32_t QueryDNS(OutlawDns *d, uint16_t qtype, const std::string &domain, uint32_t *chosen, DNSPACKET *p) {
  *chosen = 0;
  if (domain.empty()) {
    return -3;
  }
  const int32_t r = Ask(d, domain.c_str(), qtype, p);
  if (r != 0) {
    return r;
  }
  std::string asked = domain;
  bool useful = false;
  bool cname = false;
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    RESPONSE &e = p->response[i];
    if (e.Type == DNS_TYPE_MX) {
      useful = true;
    } else if (e.Type == DNS_TYPE_A && SameName(e.Owner, asked.c_str())) {
      useful = true;
    } else if (e.Type == DNS_TYPE_CNAME && !cname && SameName(e.Owner, asked.c_str())) {
      asked = e.Domain;
      cname = true;
    }
  }
  auto only = [&](uint32_t ip, int32_t missing) -> int32_t {
    if (ip == 0) {
      return missing;
    }
    p->maxresponse = 1;
    p->response[0] = RESPONSE{};
    p->response[0].Type = DNS_TYPE_MX;
    std::snprintf(p->response[0].Domain, sizeof p->response[0].Domain, "%s", domain.c_str());
    p->response[0].IP = ip;
    p->response[0].TTL = 60;
    *chosen = ip;
    return 0;
  };
  if (!useful && cname) {
    return only(Resolve(d, asked.c_str()), -2);
  }
  // Address records lend their addresses to the MX hosts they name; dotted hosts are their own.
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    RESPONSE &e = p->response[i];
    if (e.Type != DNS_TYPE_MX || e.IP != 0) {
      continue;
    }
    char copy[kDnsNameSize];
    std::snprintf(copy, sizeof copy, "%s", e.Domain);
    const uint32_t numeric = _inet_addr_(copy);
    e.IP = numeric != kNoAddress ? numeric : 0;
    for (int32_t j = 0; j < p->maxresponse && e.IP == 0; ++j) {
      if (p->response[j].Type == DNS_TYPE_A && SameName(p->response[j].Owner, e.Domain)) {
        e.IP = p->response[j].IP;
      }
    }
  }
  int32_t best = -1;
  int32_t bestbare = -1;
  int32_t own = -1;
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    const RESPONSE &e = p->response[i];
    if (e.Type == DNS_TYPE_MX && e.IP != 0 && (best < 0 || e.preference < p->response[best].preference)) {
      best = i;
    }
    if (e.Type == DNS_TYPE_MX && e.IP == 0 && (bestbare < 0 || e.preference < p->response[bestbare].preference)) {
      bestbare = i;
    }
    if (e.Type == DNS_TYPE_A && e.IP != 0 && SameName(e.Owner, asked.c_str())) {
      own = i;
    }
  }
  if (best >= 0) {
    *chosen = p->response[best].IP;
    return 0;
  }
  if (bestbare >= 0) {
    return only(Resolve(d, p->response[bestbare].Domain), -2);
  }
  if (own >= 0) {
    *chosen = p->response[own].IP;
    return 0;
  }
  if (qtype == DNS_TYPE_MX) {
    return only(Resolve(d, domain.c_str()), -4);
  }
  return -4;
}

}  // namespace

// ---- the stages ----

long CGI::SmtpOutlawTest(CLIENTDATA *cd) {
  const char *sender = ServerData.sendmail;
  const char *at = std::strchr(sender, '@');
  const std::string domain = at != nullptr ? at + 1 : "";
  const int32_t level = rootsession.OutlawLevel;
  const int32_t tries = rootsession.OutlawTryCount < 1 ? 1 : rootsession.OutlawTryCount;
  const bool detail = !rootsession.SKIPSPFLOG;
  OutlawDns d;
  d.cgi = this;
  d.sender = sender;
  d.deadline_ms = MonotonicMs() + static_cast<int64_t>(CheckBudgetSeconds()) * 1000;
  int verified = 0;
  int go_on = 1;
  auto unreachable_or_unstable = [&](int32_t r) {
    WriteLog(LOGFNr, logtracetag, r == -1 ? "R(%s): DNS is unreachable. (snd:%s)\n" : "R(%s): DNS is unstable. (snd:%s)\n",
             cd->ip, sender);
  };

  // SPF
  int32_t r = -1;
  for (int32_t t = 0; t < tries && r == -1; ++t) {
    d.spf.clear();
    d.lookups = 0;
    d.visited.clear();
    r = QuerySPF(&d, domain);
  }
  if (r == 0) {
    go_on = 1;
    for (const auto &e : d.spf) {
      if (SpfAddressMatches(cd->ip, e.ip.c_str(), e.format)) {
        WriteLog(LOGFNr, logtracetag, "R(%s): SPF record is proper. (snd:%s SPF:%s Real:%s)\n", cd->ip, sender,
                 CutFromRight(e.ip.c_str(), e.format).c_str(), CutFromRight(cd->ip, e.format).c_str());
        verified = 1;
        go_on = 0;
        break;
      }
    }
    if (!verified) {
      WriteLog(LOGFNr, logtracetag, "R(%s): SPF record is not proper. (snd:%s)\n", cd->ip, sender);
    }
    if (detail) {
      for (size_t i = 0; i < d.spf.size(); ++i) {
        WriteLog(LOGFNr, logtracetag, "R(%s): checked SPF IP (idx:%d snd:%s IP:%s dot:%d)\n", cd->ip,
                 static_cast<int32_t>(i), sender, d.spf[i].ip.c_str(), d.spf[i].format);
      }
    }
  } else {
    go_on = OutlawFailure(cd, r, level, "SPF-TXT");
  }
  if (verified || !go_on || rootsession.OutlawRange != 0) {
    return verified;
  }

  // MX and A
  const struct {
    uint16_t type;
    const char *name;
  } kinds[] = {{DNS_TYPE_MX, "MX"}, {DNS_TYPE_A, "A"}};
  for (const auto &kind : kinds) {
    auto p = std::make_unique<DNSPACKET>();
    uint32_t chosen = 0;
    r = -1;
    for (int32_t t = 0; t < tries && r == -1; ++t) {
      r = QueryDNS(&d, kind.type, domain, &chosen, p.get());
    }
    const bool astage = kind.type == DNS_TYPE_A;
    if (r == 0) {
      if (chosen != 0 && Dotted(chosen) == cd->ip) {
        return 1;
      }
      go_on = 1;
      for (int32_t i = 0; i < p->maxresponse; ++i) {
        const RESPONSE &e = p->response[i];
        if (e.IP != 0 && Dotted(e.IP) == cd->ip) {
          if (astage) {
            WriteLog(LOGFNr, logtracetag, "R(%s): A record is proper. (snd:%s A:%s Real:%s)\n", cd->ip, sender,
                     e.Owner, cd->ip);
          } else {
            WriteLog(LOGFNr, logtracetag, "R(%s): MX record is proper. (snd:%s MX:%s Real:%s)\n", cd->ip, sender,
                     e.Domain, cd->ip);
          }
          verified = 1;
          go_on = 0;
          break;
        }
      }
      if (!verified) {
        WriteLog(LOGFNr, logtracetag, "R(%s): %s record is not proper. (snd:%s)\n", cd->ip, kind.name, sender);
      }
      if (detail) {
        for (int32_t i = 0; i < p->maxresponse; ++i) {
          const RESPONSE &e = p->response[i];
          const uint8_t *b = reinterpret_cast<const uint8_t *>(&e.IP);
          if (astage) {
            WriteLog(LOGFNr, logtracetag, "R(%s): checked A IP (idx:%d type:%d snd:%s IP:%d.%d.%d.%d)\n", cd->ip, i,
                     e.Type, sender, b[0], b[1], b[2], b[3]);
          } else {
            WriteLog(LOGFNr, logtracetag, "R(%s): checked MX IP (idx:%d type:%d snd:%s MX:%s IP:%d.%d.%d.%d)\n",
                     cd->ip, i, e.Type, sender, e.Domain, b[0], b[1], b[2], b[3]);
          }
        }
      }
    } else if (astage) {
      // The address stage is the last DNS one: only a broken answer may still vouch (OutlawLevel 0).
      if (r == -1 || r == -2) {
        unreachable_or_unstable(r);
        verified = (r == -2 && level == 0) ? 1 : 0;
        go_on = (r == -1 && (level == 0 || level == 1)) ? 1 : 0;
      } else if (r == -3) {
        WriteLog(LOGFNr, logtracetag, "R(%s): Domain not existed. (snd:%s)\n", cd->ip, sender);
        go_on = 0;
      } else {
        WriteLog(LOGFNr, logtracetag, "R(%s): A record not existed. (snd:%s)\n", cd->ip, sender);
        go_on = 1;
      }
    } else {
      go_on = OutlawFailure(cd, r, level, "MX");
    }
    if (verified || !go_on) {
      return verified;
    }
  }

  // The domain's own address, then that of www.<domain>.
  for (const std::string &host : {domain, "www." + domain}) {
    const bool www = host != domain;
    const uint32_t ip = Resolve(&d, host.c_str());
    const std::string dotted = ip != 0 ? Dotted(ip) : "0.0.0.0";
    if (ip == 0) {
      WriteLog(LOGFNr, logtracetag, "R(%s): A record not existed. (snd:%s host:%s)\n", cd->ip, sender, host.c_str());
      verified = 0;
    } else if (dotted == cd->ip) {
      WriteLog(LOGFNr, logtracetag, "R(%s): A record is proper. (snd:%s host:%s A:%s Real:%s)\n", cd->ip, sender,
               host.c_str(), dotted.c_str(), cd->ip);
      verified = 1;
    } else {
      WriteLog(LOGFNr, logtracetag, "R(%s): A record is not proper. (snd:%s host:%s)\n", cd->ip, sender,
               host.c_str());
      verified = 0;
    }
    if (ip != 0 && detail) {
      const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip);
      WriteLog(LOGFNr, logtracetag, "R(%s): checked A IP (snd:%s host:%s IP:%d.%d.%d.%d)\n", cd->ip, sender,
               host.c_str(), b[0], b[1], b[2], b[3]);
    }
    if (verified || www) {
      break;
    }
  }
  return verified;
}

int CGI::OutlawFailure(CLIENTDATA *cd, int32_t r, int32_t level, const char *record) {
  const char *sender = ServerData.sendmail;
  switch (r) {
    case -1:
      WriteLog(LOGFNr, logtracetag, "R(%s): DNS is unreachable. (snd:%s)\n", cd->ip, sender);
      return (level == 0 || level == 1) ? 1 : 0;
    case -2:
      WriteLog(LOGFNr, logtracetag, "R(%s): DNS is unstable. (snd:%s)\n", cd->ip, sender);
      return level == 0 ? 1 : 0;
    case -3:
      WriteLog(LOGFNr, logtracetag, "R(%s): Domain not existed. (snd:%s)\n", cd->ip, sender);
      return 0;
    default:
      WriteLog(LOGFNr, logtracetag, "R(%s): %s record not existed. (snd:%s)\n", cd->ip, record, sender);
      return 1;
  }
}
