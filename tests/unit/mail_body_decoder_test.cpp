// The body decoder: transfer encodings, dot lines and long lines, each case fed whole and one byte
// at a time (the result must not depend on the cut).
#include <gtest/gtest.h>

#include <string>

#include "defs.h"
#include "mail_render.h"

namespace {

// Feeds stored mail text to the body decoder in pieces of a chosen size and compares the output
// with the expected text. Start comes first, then one Feed for each piece, then End, which must
// run because a last line without a line end comes out only with its CR LF added. The decoder
// carries its state between pieces, so the table test runs each case with three cuts and expects
// the same result. The step must be above zero, or the loop would not advance.
std::string Decode(int32_t encoding, const std::string &stored, size_t step) {
  MailBodyDecoder d;
  MailBodyDecoderStart(&d, encoding);
  std::string out;
  for (size_t at = 0; at < stored.size(); at += step) {
    MailBodyDecoderFeed(&d, stored.data() + at, std::min(step, stored.size() - at), &out);
  }
  MailBodyDecoderEnd(&d, &out);
  return out;
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// The text cases end each decoded line with CR LF, even where the input has a bare LF or no line
// end. The base64 cases get no line end added: "SGk=" twice gives "HiHi".
struct Case {
  const char *name;
  int32_t encoding;
  std::string stored;
  std::string decoded;
};

TEST(MailBodyDecoder, DecodesEveryEncodingTheSameWhateverTheCut) {
  // One line of 9000 encoded bytes that decodes to 3000 letters.
  const std::string qp = Repeat("=41", 3000);
  const std::string longLine(10000, 'x');
  const Case cases[] = {
      {"plain lines lose trailing blanks, keep CR LF", MIME_ENC_7BIT, "a  \r\nb\t\r\n", "a\r\nb\r\n"},
      {"bare LF ends a line too", MIME_ENC_OTHER, "a\nb\n", "a\r\nb\r\n"},
      {"dot-stuffed lines lose one dot", MIME_ENC_7BIT, "..dot\r\n.x\r\n", ".dot\r\nx\r\n"},
      {"a lone dot ends the part", MIME_ENC_7BIT, "x\r\n.\r\nafter\r\n", "x\r\n"},
      {"a last line without line end", MIME_ENC_7BIT, "x\r\nlast", "x\r\nlast\r\n"},
      {"EUC-KR bytes pass", MIME_ENC_OTHER, "\xc7\xd1\xb1\xdb\r\n", "\xc7\xd1\xb1\xdb\r\n"},
      {"base64 in lines of four", MIME_ENC_BASE64, "SGVs\r\nbG8s\r\nIHdv\r\ncmxkIQ==\r\n", "Hello, world!"},
      {"base64 split unevenly", MIME_ENC_BASE64, "SGVsbG8sIHdvc\r\nmxk\r\nIQ=\r\n=\r\n", "Hello, world!"},
      {"base64 skips blanks, tabs and '!'", MIME_ENC_BASE64, "SG Vs\tbG8!s\r\n", "Hello,"},
      {"base64 chunks of 76 without line ends", MIME_ENC_BASE64, Repeat("QUJD", 19) + "SGk=", Repeat("ABC", 19) + "Hi"},
      {"base64 pieces after padding go on", MIME_ENC_BASE64, "SGk=\r\nSGk=\r\n", "HiHi"},
      {"quoted-printable with soft breaks", MIME_ENC_QP, "caf=C3=A9 =\r\nsoft\r\n=3D\r\n", "caf\xc3\xa9 soft\r\n=\r\n"},
      {"quoted-printable line longer than the piece size", MIME_ENC_QP, qp + "\r\n", std::string(3000, 'A') + "\r\n"},
      {"a long plain line is not broken", MIME_ENC_7BIT, longLine + "\r\nz\r\n", longLine + "\r\nz\r\n"},
  };
  for (const Case &k : cases) {
    // A step one larger than the text gives a single Feed; std::min trims it to the real length.
    EXPECT_EQ(Decode(k.encoding, k.stored, k.stored.size() + 1), k.decoded) << k.name << " (whole)";
    EXPECT_EQ(Decode(k.encoding, k.stored, 1), k.decoded) << k.name << " (byte by byte)";
    // Seven is a multiple of neither three nor four, so the cuts fall at shifting places inside
    // "=41" triples and base64 groups.
    EXPECT_EQ(Decode(k.encoding, k.stored, 7), k.decoded) << k.name << " (pieces of 7)";
  }
}

}  // namespace
