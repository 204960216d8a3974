// mime_dump FILE [CHUNK]: parses a mail file with the MIME parser, fed in CHUNK-byte pieces
// (default 4,096), and prints the result as tab-separated lines: "subject", "from", one
// "rcpt" line per recipient and one "part" line per recorded part (ReadPoint, TailPoint,
// Encoding, Type, ContentType, Charset, FileName). A fixture tool for the end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "email_parse.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mime_dump FILE [CHUNK]\n");
    return 2;
  }
  const long chunk = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 4096;
  if (chunk <= 0 || chunk > 1 << 20) {
    std::fprintf(stderr, "mime_dump: bad chunk size\n");
    return 2;
  }
  FILE *f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  auto ep = std::make_unique<EMAILPARSE>();
  ep->Start(1, 0, 0);
  std::vector<char> buf(static_cast<size_t>(chunk));
  size_t got = 0;
  while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    ep->Parse(buf.data(), static_cast<int32_t>(got), nullptr);
  }
  std::fclose(f);
  const EMAILPARSESTRUCT *e = ep->End(-1, nullptr, 0);
  std::printf("subject\t%s\nfrom\t%s\n", e->Subject, e->From);
  for (int32_t i = 0; i < e->recvnum; ++i) {
    std::printf("rcpt\t%s\t%s\n", ep->receivers[i].recvmail, ep->receivers[i].recvname);
  }
  for (int32_t i = 0; i < e->afn; ++i) {
    const EMAILDATASTRUCT &p = e->Add[i];
    std::printf("part\t%d\t%d\t%d\t%d\t%s\t%s\t%s\n", p.ReadPoint, p.TailPoint, p.Encoding, p.Type, p.ContentType,
                p.Charset, p.FileName);
  }
  ep->ReleaseReceivers();
  return 0;
}
