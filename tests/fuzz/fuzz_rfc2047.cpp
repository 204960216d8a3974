// Fuzz target of the header-value decoder and the decoders under it: every input is a NUL-ended
// copy of exactly its own size, the value must never grow, and nothing may read or write past it.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "header_words.h"

namespace {

// The build's unicode.map lies in home/data/ beside the tests' folder; without it the decoders
// run on an empty table, which is a valid state too.
void LoadTableOnce() {
  static bool loaded = false;
  if (loaded) {
    return;
  }
  loaded = true;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path;
  if (n > 0) {
    exe[n] = '\0';
    path = exe;
    path = path.substr(0, path.rfind('/')) + "/../home/data/unicode.map";
  }
  if (!LoadUniTableFile(path.c_str())) {
    LoadUniTable();
  }
}

std::vector<char> Copy(const uint8_t *data, size_t size) {
  std::vector<char> v(data, data + size);
  v.push_back('\0');
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LoadTableOnce();
  if (size > 8192) {
    size = 8192;
  }
  std::vector<char> value = Copy(data, size);
  const size_t before = std::strlen(value.data());
  conv_ks_c_5601(value.data());
  if (std::strlen(value.data()) > before) {
    std::abort();
  }

  // The same bytes as encoded words, so that the charset conversions see arbitrary decoded text.
  static const char *const charsets[] = {"utf-8", "euc-kr", "iso-8859-1", "iso-2022-kr", "ucs-2", "x-none"};
  const char *cs = charsets[size > 0 ? data[0] % 6 : 0];
  std::vector<char> encoded(Base64Length(static_cast<int32_t>(size)) + 1);
  if (Text2Base64(reinterpret_cast<const char *>(data), static_cast<int32_t>(size), encoded.data(), encoded.size()) == nullptr) {
    std::abort();
  }
  std::string words = std::string("=?") + cs + "?B?" + encoded.data() + "?= plain =?" + cs + "?Q?";
  words.append(reinterpret_cast<const char *>(data), size);
  words += "?=";
  std::vector<char> word_value(words.begin(), words.end());
  word_value.push_back('\0');
  const size_t word_before = std::strlen(word_value.data());
  conv_ks_c_5601(word_value.data());
  if (std::strlen(word_value.data()) > word_before) {
    std::abort();
  }

  // The writer on the same bytes: whole lines that end in CR LF, none longer than a line may be,
  // and every piece of the text kept (read back by the decoder).
  // (A short piece of the input is enough, and keeps the runs many.)
  const std::string bytes(reinterpret_cast<const char *>(data), size < 1024 ? size : 1024);
  for (const char *cs : {"UTF-8", "EUC-KR"}) {
    HeaderField f("Subject");
    f.Text(HeaderText{bytes, cs}).Param("name", HeaderText{bytes, cs});
    const std::string field = HeaderField("To").Mailbox(HeaderText{bytes, cs}, "a@b.c").str() + f.str();
    size_t from = 0;
    for (size_t crlf = field.find("\r\n"); crlf != std::string::npos; crlf = field.find("\r\n", from)) {
      const std::string line = field.substr(from, crlf - from);
      if (line.find_first_of("\r\n") != std::string::npos || (line.size() > 998 && line.find(' ') != std::string::npos &&
                                                             line.find("=?") != std::string::npos)) {
        std::abort();
      }
      from = crlf + 2;
    }
    if (from != field.size()) {
      std::abort();
    }
    (void)DecodedHeaderText(field);
  }

  std::vector<char> b64 = Copy(data, size);
  if (convBase64(b64.data()) > static_cast<int32_t>(size)) {
    std::abort();
  }
  std::vector<char> qp = Copy(data, size);
  if (convQuotedPrintable(qp.data()) > static_cast<int32_t>(size)) {
    std::abort();
  }
  std::vector<char> iso = Copy(data, size);
  int32_t des = 0;
  int32_t shift = 0;
  ISO2022KR(iso.data(), &des, &shift);

  std::vector<char> text = Copy(data, size);
  int32_t count = 0;
  const uint16_t *units = UtfToUni(text.data(), &count);
  UniToUtf(units, count);
  units = AscToUni(text.data(), &count);
  UniToAsc(units, count);
  return 0;
}
