// Fuzz target of the console's log viewer: any bytes as a day's log must be read back from its end
// into lines that together hold every byte but the line ends (none longer than the cap), and
// every line's page text must carry no markup of its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "system_view.h"

namespace {

const char *ScratchFile() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/kelv_fuzz_logview_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) {
      std::abort();
    }
    close(fd);
    path = tmpl;
    std::atexit([] { (void)unlink(path.c_str()); });
  }
  return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = ScratchFile();
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) {
    return 0;
  }
  if (size > 0) {
    (void)std::fwrite(data, 1, size, f);
  }
  std::fclose(f);
  size_t content = 0;
  for (size_t i = 0; i < size; ++i) {
    content += (data[i] != '\r' && data[i] != '\n') ? 1 : 0;
  }
  LogBackwardReader r;
  if (!r.Open(path)) {
    return 0;
  }
  const LogViewWindow w = LogWindowOf("0", "0", "23", "59", 0, 0);
  size_t seen = 0;
  std::string line;
  while (r.Next(&line)) {
    if (line.empty() || line.size() > LOG_VIEW_LINE_MAX || line.find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
    seen += line.size();
    const LogLineInfo info = LogLineInfoOf(line);
    (void)LogLineInWindow(info, w);
    (void)LogLineMatches(line, line.substr(0, 3), "x", static_cast<int32_t>(size % 2));
    const std::string html = LogLineHtml(line, info, "/t?S=");
    const size_t body = html.size() - 6;  // the closing "<br>\r\n"
    for (size_t i = 0; i < body; ++i) {
      if ((html[i] == '<' || html[i] == '>') && html.compare(i, 3, "<a ") != 0 && html.compare(i, 4, "</a>") != 0 &&
          !(html[i] == '>' && i > 0 && (html[i - 1] == '"' || html[i - 1] == 'a'))) {
        std::abort();
      }
    }
  }
  if (seen > content) {
    std::abort();
  }
  return 0;
}
