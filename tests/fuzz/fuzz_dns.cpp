// Fuzz target: DNS replies as the two DNS clients read them: the reply checks and record decoding
// for the questions they ask, every name at every offset, the TXT strings, and the next-hop choice
// on whatever a reply holds (without REQUERYMX's follow-ups, so nothing leaves the process).
#include <cstdint>
#include <cstring>
#include <string>

#include "dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kDnsMaxDatagram) {
    size = kDnsMaxDatagram;
  }
  // The first two bytes are the identifier the parser is told to expect, so the fuzzer reaches
  // past the identifier check.
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
  static DNSPACKET p;
  static const uint16_t types[] = {DNS_TYPE_A, DNS_TYPE_MX, DNS_TYPE_TXT, DNS_TYPE_PTR};
  char qname[kDnsNameSize] = "example.org";
  size_t next = 0;
  if (size > 12 && DnsReadName(data, size, 12, qname, &next) != 1) {
    std::strcpy(qname, "example.org");
  }
  for (uint16_t t : types) {
    if (DnsParseReply(data, size, id, qname[0] != '\0' ? qname : "example.org", t, &p) == DNS_OK) {
      std::string text;
      for (int32_t i = 0; i < p.maxresponse; ++i) {
        (void)DnsTxtFirstString(p, i, &text);
      }
      if (p.Rcode == 0) {
        static NextHop hop;  // empty domain: no cache file is written
        NextHopConfig cfg;
        cfg.requerymx = 1;  // follow-ups are named, never resolved here
        (void)DnsChooseFromReply(&p, cfg, 1000, DnsLogContext(), &hop, &text);
      }
    }
  }
  char name[kDnsNameSize];
  for (size_t i = 0; i < size; ++i) {
    (void)DnsReadName(data, size, i, name, &next);
  }
  return 0;
}
