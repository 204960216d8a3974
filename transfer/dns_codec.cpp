// DNS message codec: questions built, replies checked and decoded into records, the server choice
// by the time of day and random query identifiers. Pure functions apart from getrandom; nothing is
// logged. A reply is untrusted: every offset is checked against the datagram before it is read.
#include <sys/random.h>

#include <cstring>
#include <ctime>
#include <string>

#include "dns.h"
#include "sockets.h"

namespace {

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Label bytes that may stand in a name we keep: no control bytes, blanks, dots or DEL.
int LabelByteOk(uint8_t c) { return c > 0x20 && c != 0x7f && c != '.'; }

int SameName(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) {
      return 0;
    }
  }
  return *a == *b ? 1 : 0;
}

// The name as asked, without a trailing dot.
std::string AskedName(const char *name) {
  std::string s = name != nullptr ? name : "";
  if (!s.empty() && s.back() == '.') {
    s.pop_back();
  }
  return s;
}

// Decodes the RDATA of one record into r; 1, or 0 when the data do not fit their type.
int DecodeRdata(const uint8_t *data, size_t len, size_t at, size_t rdlen, RESPONSE *r) {
  size_t next = 0;
  switch (r->Type) {
    case DNS_TYPE_A:
      if (rdlen != 4) {
        return 0;
      }
      std::memcpy(&r->IP, data + at, 4);  // network order as on the wire
      return 1;
    case DNS_TYPE_MX:
      if (rdlen < 3) {
        return 0;
      }
      r->preference = Be16(data + at);
      if (DnsReadName(data, len, at + 2, r->Domain, &next) != 1 || next > at + rdlen) {
        return 0;
      }
      return 1;
    case DNS_TYPE_CNAME:
    case DNS_TYPE_PTR:
      if (rdlen < 1 || DnsReadName(data, len, at, r->Domain, &next) != 1 || next > at + rdlen) {
        return 0;
      }
      return 1;
    default:
      return 1;
  }
}

}  // namespace

int DnsBuildQuery(uint16_t id, const char *name, uint16_t qtype, uint8_t *out, size_t outsize, size_t *len) {
  const std::string asked = AskedName(name);
  if (asked.empty() || asked.size() >= kDnsNameSize || out == nullptr || len == nullptr ||
      outsize < 12 + asked.size() + 2 + 4) {
    return 0;
  }
  std::memset(out, 0, 12);
  out[0] = static_cast<uint8_t>(id & 0xff);  // host (little-endian) order, read back the same way
  out[1] = static_cast<uint8_t>(id >> 8);
  out[2] = 0x01;
  out[5] = 1;
  size_t pos = 12;
  size_t start = 0;
  while (start <= asked.size()) {
    size_t dot = asked.find('.', start);
    if (dot == std::string::npos) {
      dot = asked.size();
    }
    const size_t label = dot - start;
    if (label == 0 || label > 63) {
      return 0;
    }
    out[pos++] = static_cast<uint8_t>(label);
    std::memcpy(out + pos, asked.data() + start, label);
    pos += label;
    start = dot + 1;
  }
  out[pos++] = 0;
  out[pos++] = static_cast<uint8_t>(qtype >> 8);
  out[pos++] = static_cast<uint8_t>(qtype & 0xff);
  out[pos++] = 0;
  out[pos++] = 1;
  *len = pos;
  return 1;
}

int32_t DnsReadName(const uint8_t *data, size_t len, size_t i, char *name, size_t *next) {
  char buf[kDnsNameSize + 2];  // room for the trailing '.' and the terminator
  size_t outlen = 0;
  size_t after_first_pointer = 0;
  int32_t jumps = 0;
  // A pointer must point before the start of the piece of name it ends, so every jump moves the
  // walk strictly backwards and a loop is impossible; the jump count bounds the work besides.
  size_t piece_start = i;
  name[0] = '\0';
  while (i < len) {
    const uint8_t b = data[i];
    if (b == 0) {
      if (outlen > 0) {
        --outlen;  // the trailing '.'
      }
      std::memcpy(name, buf, outlen);
      name[outlen] = '\0';
      *next = jumps > 0 ? after_first_pointer : i + 1;
      return 1;
    }
    if ((b & 0xC0) == 0xC0) {
      if (i + 1 >= len) {
        return DNS_NAME_OFF_END;
      }
      const size_t target = (static_cast<size_t>(b & 0x3F) << 8) | data[i + 1];
      if (target >= piece_start || ++jumps > kDnsMaxJumps) {
        return DNS_NAME_BAD_POINTER;
      }
      if (jumps == 1) {
        after_first_pointer = i + 2;
      }
      i = target;
      piece_start = target;
      continue;
    }
    if ((b & 0xC0) != 0) {
      return DNS_NAME_BAD_LABEL;  // the reserved label kinds 01 and 10
    }
    if (outlen + b > kDnsNameSize - 1 || i + 1 + b >= len) {
      return DNS_NAME_TOO_LONG;
    }
    for (size_t k = 0; k < b; ++k) {
      const uint8_t c = data[i + 1 + k];
      if (!LabelByteOk(c)) {
        return DNS_NAME_BAD_LABEL;
      }
      buf[outlen++] = static_cast<char>(c);
    }
    buf[outlen++] = '.';
    i += 1 + b;
  }
  return DNS_NAME_OFF_END;
}

int32_t DnsParseReply(const uint8_t *data, size_t len, uint16_t id, const char *qname, uint16_t qtype,
                      DNSPACKET *out) {
  if (len == 0) {
    return DNS_EMPTY;
  }
  if (len < 12 || len > kDnsMaxDatagram) {
    return DNS_MALFORMED;
  }
  DNSPACKET &p = *out;
  p.ID = static_cast<uint16_t>(data[0] | (data[1] << 8));
  p.QR = data[2] >> 7;
  p.OPcode = (data[2] >> 3) & 0x0F;
  p.AA = (data[2] >> 2) & 1;
  p.TC = (data[2] >> 1) & 1;
  p.RD = data[2] & 1;
  p.RA = data[3] >> 7;
  p.Z = (data[3] >> 4) & 7;
  p.Rcode = data[3] & 0x0F;
  p.QDcount = Be16(data + 4);
  p.ANcount = Be16(data + 6);
  p.NScount = Be16(data + 8);
  p.ARcount = Be16(data + 10);
  p.maxresponse = 0;
  std::memcpy(p.raw, data, len);
  p.rawlen = static_cast<uint16_t>(len);
  if (p.ID != id) {
    return DNS_WRONG_ID;
  }
  if (p.QR != 1) {
    return DNS_NOT_RESPONSE;
  }
  // The question must be ours: one question, same name (case ignored), same type.
  size_t pos = 0;
  if (p.QDcount != 1) {
    return DNS_WRONG_QUESTION;
  }
  if (DnsReadName(data, len, 12, p.QueryDomain, &pos) != 1 || pos + 4 > len) {
    return DNS_MALFORMED;
  }
  p.QueryType = Be16(data + pos);
  pos += 4;
  if (!SameName(p.QueryDomain, AskedName(qname).c_str()) || p.QueryType != qtype) {
    return DNS_WRONG_QUESTION;
  }
  if (p.Rcode != 0) {
    return DNS_OK;
  }
  while (pos < len) {
    RESPONSE scratch;
    RESPONSE &r = p.maxresponse < kDnsMaxRecords ? p.response[p.maxresponse] : scratch;
    r = RESPONSE();
    size_t at = 0;
    if (DnsReadName(data, len, pos, r.Owner, &at) != 1 || at + 10 > len) {
      return DNS_MALFORMED;
    }
    r.Type = Be16(data + at);
    r.TTL = Be32(data + at + 4);
    const size_t rdlen = Be16(data + at + 8);
    at += 10;
    if (at + rdlen > len) {
      return DNS_MALFORMED;
    }
    std::memcpy(r.Domain, r.Owner, kDnsNameSize);
    if (r.Type != DNS_TYPE_A) {
      r.IP = _inet_addr_(r.Owner);
      if (r.IP == kNoAddress) {
        r.IP = 0;
      }
    }
    if (rdlen > 0 && !DecodeRdata(data, len, at, rdlen, &r)) {
      return DNS_MALFORMED;
    }
    r.rdata = static_cast<uint16_t>(at);
    r.rdlength = static_cast<uint16_t>(rdlen);
    if (&r != &scratch) {
      ++p.maxresponse;
    }
    pos = at + rdlen;
  }
  return DNS_OK;
}

int DnsTxtFirstString(const DNSPACKET &p, int32_t rec, std::string *text) {
  if (rec < 0 || rec >= p.maxresponse || p.response[rec].Type != DNS_TYPE_TXT) {
    return 0;
  }
  const RESPONSE &r = p.response[rec];
  if (r.rdlength < 1 || static_cast<size_t>(r.rdata) + r.rdlength > p.rawlen) {
    return 0;
  }
  const size_t n = p.raw[r.rdata];
  if (n + 1 > r.rdlength) {
    return 0;
  }
  text->assign(reinterpret_cast<const char *>(p.raw + r.rdata + 1), n);
  return 1;
}

uint32_t DnsChooseServer(int64_t now, uint32_t ns1, uint32_t ns2, int32_t *which) {
  const int ok1 = ns1 != 0 && ns1 != kNoAddress;
  const int ok2 = ns2 != 0 && ns2 != kNoAddress;
  int pick = ((now / 10) % 2 != 0) ? 2 : 1;
  if (pick == 2 && !ok2) {
    pick = 1;
  } else if (pick == 1 && !ok1) {
    pick = 2;
  }
  if ((pick == 1 && !ok1) || (pick == 2 && !ok2)) {
    *which = 0;
    return 0;
  }
  *which = pick;
  return pick == 1 ? ns1 : ns2;
}

uint16_t DnsRandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    id = static_cast<uint16_t>(ts.tv_nsec ^ (ts.tv_nsec >> 16));
  }
  return id;
}

namespace {

// An exchanger written as an address: digits and dots only, or bracketed.
bool IsAddressLiteral(const char *name) {
  if (name[0] == '[') {
    return true;
  }
  bool digit = false;
  for (const char *c = name; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      digit = true;
    } else if (*c != '.') {
      return false;
    }
  }
  return digit;
}

}  // namespace

void DnsKeepAnswersToQuestion(DNSPACKET *p) {
  // The names the question stands for: the name asked and the targets of its CNAME chain.
  std::string chain[8];
  int32_t names = 0;
  chain[names++] = p->QueryDomain;
  for (bool grew = true; grew && names < 8;) {
    grew = false;
    for (int32_t i = 0; i < p->maxresponse && names < 8; ++i) {
      const RESPONSE &r = p->response[i];
      if (r.Type == DNS_TYPE_CNAME && SameName(r.Owner, chain[names - 1].c_str()) && r.Domain[0] != '\0') {
        bool seen = false;
        for (int32_t k = 0; k < names; ++k) {
          seen = seen || SameName(chain[k].c_str(), r.Domain);
        }
        if (!seen) {
          chain[names++] = r.Domain;
          grew = true;
        }
      }
    }
  }
  auto in_chain = [&](const char *name) {
    for (int32_t k = 0; k < names; ++k) {
      if (SameName(chain[k].c_str(), name)) {
        return true;
      }
    }
    return false;
  };
  auto is_exchanger = [&](const char *name) {
    for (int32_t i = 0; i < p->maxresponse; ++i) {
      const RESPONSE &r = p->response[i];
      if (r.Type == DNS_TYPE_MX && in_chain(r.Owner) && !IsAddressLiteral(r.Domain) && SameName(r.Domain, name)) {
        return true;
      }
    }
    return false;
  };
  bool keep[kDnsMaxRecords] = {};
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    const RESPONSE &r = p->response[i];
    if (r.Type == DNS_TYPE_MX) {
      keep[i] = in_chain(r.Owner) && !IsAddressLiteral(r.Domain);
    } else if (r.Type == DNS_TYPE_A) {
      keep[i] = in_chain(r.Owner) || is_exchanger(r.Owner);
    } else {
      keep[i] = in_chain(r.Owner);
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < p->maxresponse; ++i) {
    if (keep[i]) {
      p->response[kept++] = p->response[i];
    }
  }
  p->maxresponse = kept;
}
