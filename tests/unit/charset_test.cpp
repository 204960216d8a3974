// Charset and MIME decoders. Expected bytes come from python (base64, quopri, email.header and the
// euc_kr, utf-8 and iso2022_kr codecs); the table conversions use the unicode.map of this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "header_words.h"

namespace {

std::string MapPath() {
  const char *build = std::getenv("KELV_BUILD_DIR");
  return std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map";
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadUniTableFile(MapPath().c_str()), 1) << MapPath(); }
};

// Runs an in-place decoder on a heap copy of exactly the input's size, so AddressSanitizer sees
// any write or read past the text.
template <typename F>
std::string InPlace(const std::string &in, F f, int32_t *len = nullptr) {
  std::vector<char> buf(in.begin(), in.end());
  buf.push_back('\0');
  const int32_t n = f(buf.data());
  if (len != nullptr) {
    *len = n;
  }
  return std::string(buf.data(), n >= 0 ? static_cast<size_t>(n) : std::strlen(buf.data()));
}

}  // namespace

TEST(Base64, DecodesGroupsAndStopsAtPaddingOrShortTail) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA", "ABC"},   // a tail of fewer than four characters is ignored
      {"QUJDRA=", "ABC"},
      {"=QUJ", ""},        // '=' first or second ends decoding at once
      {"Q=JD", ""},
      {"QU!D", "A@\x03"},  // characters outside the alphabet count as 'A' (python: QUAD)
      {"QU\xb0" "D", "A@\x03"},
      {"+vv8/f7/AAE=", std::string("\xfa\xfb\xfc\xfd\xfe\xff\x00\x01", 8)},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(InPlace(c.in, convBase64), c.out) << c.in;
  }
  EXPECT_EQ(convBase64(nullptr), 0);
}

TEST(Base64, EncodesWithPaddingIntoASizedOutput) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xfa\xfb\xfc\xfd\xfe\xff\x00\x01", 8), "+vv8/f7/AAE="},
  };
  for (const auto &c : cases) {
    char out[32];
    ASSERT_EQ(Text2Base64(c.in.data(), static_cast<int32_t>(c.in.size()), out, sizeof out), out);
    EXPECT_STREQ(out, c.out.c_str());
  }
  char out[8] = "xxxxxxx";
  EXPECT_STREQ(Text2Base64(nullptr, 3, out, sizeof out), "");
  EXPECT_STREQ(Text2Base64("abc", 0, out, sizeof out), "");
  EXPECT_EQ(Text2Base64("abc", 3, nullptr, 8), nullptr);
  // "QUJD" needs five bytes with its terminator.
  EXPECT_EQ(Text2Base64("ABC", 3, out, 4), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(Text2Base64("ABC", 3, out, 5), "QUJD");
}

TEST(QuotedPrintable, DecodesEscapesAndSoftBreaks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"=3D", "="},
      {"=3d", "="},
      {"a=\r\nb", "ab"},
      {"a=\nb", "ab"},
      {"abc=", "abc"},  // '=' at the end stops there
      {"abc=4", "abc"},  // and so does '=' with a single character left
      {"=4g", "\x40"},   // a non-hexadecimal character counts 0
      {"=B0=A1=3D=B3=AA_=B3=A1", "\xb0\xa1=\xb3\xaa_\xb3\xa1"},  // '_' stays
      {"=zz", std::string(1, '\0')},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(InPlace(c.in, convQuotedPrintable), c.out) << c.in;
  }
  EXPECT_EQ(convQuotedPrintable(nullptr), 0);
}

TEST(Iso2022Kr, ShiftsIntoEucKrAndKeepsStateAcrossLines) {
  int32_t des = 0, shift = 0;
  auto conv = [&](char *s) { return ISO2022KR(s, &des, &shift); };
  // python: '가나'.encode('iso2022_kr')
  EXPECT_EQ(InPlace("\x1b$)C\x0e" "0!3*\x0f", conv), "\xb0\xa1\xb3\xaa");
  des = shift = 0;
  EXPECT_EQ(InPlace("\x1b$)C\x0e" "0! 3*\r\n", conv), "\xb0\xa1 \xb3\xaa\r\n");
  EXPECT_EQ(shift, 1);
  EXPECT_EQ(InPlace("3*\x0f" "ab", conv), "\xb3\xaa" "ab");
  EXPECT_EQ(shift, 0);
  // Without the designator, SO and SI are ordinary bytes.
  des = shift = 0;
  EXPECT_EQ(InPlace("\x0e" "0!\x0f", conv), "\x0e" "0!\x0f");
}

TEST_F(TableTest, HeaderValuesDecodeIntoEucKr) {
  const std::string long_name(32, 'x');
  const struct {
    std::string in, out;
  } cases[] = {
      // python: email.header.Header(text, charset).encode()
      {"=?utf-8?b?7ZWc6riAIOygnOuqqQ==?=", "\xc7\xd1\xb1\xdb \xc1\xa6\xb8\xf1"},
      {"=?euc-kr?b?x9Gx2yDBprjx?=", "\xc7\xd1\xb1\xdb \xc1\xa6\xb8\xf1"},
      {"=?utf-8?b?UmU6IO2ajOydmCDsnpDro4w=?=", "Re: \xc8\xb8\xc0\xc7 \xc0\xda\xb7\xe1"},
      // a character EUC-KR lacks (u-umlaut, a dash, a cup, an emoji) is kept as a reference
      {"=?utf-8?q?Gr=C3=BC=C3=9Fe_=EA=B0=80?=", "Gr&#252;\xa9\xac" "e \xb0\xa1"},
      {"=?utf-8?b?7ZqM7J2YIOyekOujjCDigJMgMTLsm5QgQ2Fmw6kg4piV8J+YgA==?=",
       "\xc8\xb8\xc0\xc7 \xc0\xda\xb7\xe1 &#8211; 12\xbf\xf9 Caf&#233; &#9749;&#128512;"},
      {"=?ks_c_5601-1987?B?sKE=?=", "\xb0\xa1"},
      {"=?euc-kr?Q?=B0=A1_x?=", "\xb0\xa1 x"},  // '_' in a Q word is a blank, "=5F" the sign
      {"=?UTF-8?Q?a=5Fb?=", "a_b"},
      {"=?ISO-8859-1?Q?caf=E9_au_lait?=", "caf&#233; au lait"},
      {"=?UTF-8?Q?Jos=C3=A9_Garc=C3=ADa?= <jg@far.test>", "Jos&#233; Garc&#237;a <jg@far.test>"},
      // each word by its own charset; the blanks between them go
      {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= =?ISO-8859-1?Q?_caf=E9?=\r\n =?UTF-8?Q?_=F0=9F=98=80?=",
       "\xec\xed\xdc\xe2\xe5\xde caf&#233; &#128512;"},
      // a character split across two words of one charset is whole again
      {"=?UTF-8?B?7ZU=?= =?UTF-8?B?nOq4gA==?=", "\xc7\xd1\xb1\xdb"},
      {"=?UTF-8*en?Q?a?=", "a"},
      // malformed words stay as they came, with the blanks around them
      {"=?UTF-8?B?@@@@?= =?UTF-8?B?6rCA?=", "=?UTF-8?B?@@@@?= \xb0\xa1"},
      {"=?UTF-8?Q?=FF?= x", "=?UTF-8?Q?=FF?= x"},
      {"=?UTF-8?B?6rCA?= =?UTF-8?Q?bad word?=", "\xb0\xa1 =?UTF-8?Q?bad word?="},
      // blanks between two encoded words go; before plain text they stay, less a fold's line end
      {"=?UTF-8?B?6rCA?= =?UTF-8?B?6rCA?=", "\xb0\xa1\xb0\xa1"},
      {"=?euc-kr?b?sKE=?= \r\n\ttail", "\xb0\xa1 \ttail"},
      {"Party =?utf-8?q?=F0=9F=8E=89?= time", "Party &#127881; time"},
      {"head =?euc-kr?b?sKE=?=", "head \xb0\xa1"},
      // the plain parts are converted along with the words
      {"Re: \xea\xb0\x80 =?utf-8?b?6rCA?=", "Re: \xb0\xa1 \xb0\xa1"},
      {"Plain subject, no words", "Plain subject, no words"},
      {"a =? b ?= c", "a =? b ?= c"},
      // an unfinished word stays as text but its charset still applies
      {"\xea\xb0\x80 =?utf-8?B?abc", "\xb0\xa1 =?utf-8?B?abc"},
      // a charset name over 31 characters makes a malformed word
      {"=?utf-8?B?6rCA?==?" + long_name + "?B?6rCA?=", "\xb0\xa1=?" + long_name + "?B?6rCA?="},
      // other charsets go through iconv; what EUC-KR lacks is kept as a reference
      {"=?iso-8859-1?Q?caf=E9_=B0?=", "caf&#233; \xa1\xc6"},
      {"=?x-unknown-charset?B?QUJD?=", "=?x-unknown-charset?B?QUJD?="},
      {"=?euc-kr?X?asis?=", "=?euc-kr?X?asis?="},
      {"\x1b$)C\x0e" "0!\x0f", "\xb0\xa1"},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    conv_ks_c_5601(buf.data());
    EXPECT_EQ(std::string(buf.data()), c.out) << c.in;
  }
  conv_ks_c_5601(nullptr);
}

// A mail's raw 8-bit header text is read as UTF-8 when it is UTF-8 and stays EUC-KR otherwise;
// a name a page hands back (its raw bytes the stored form) is never read again.
TEST_F(TableTest, RawHeaderTextIsReadAsUtf8OnlyWhenItIsUtf8) {
  const struct {
    std::string in, header, handed_back;
  } cases[] = {
      // From names and subjects as phones write them
      {"Zo\xc3\xab \xce\xa9mega <zoe@far.test>", "Zo&#235; \xa5\xd8mega <zoe@far.test>",
       "Zo\xc3\xab \xce\xa9mega <zoe@far.test>"},
      {"\xed\x9a\x8c\xec\x9d\x98 \xec\x9e\x90\xeb\xa3\x8c \xe2\x98\x95", "\xc8\xb8\xc0\xc7 \xc0\xda\xb7\xe1 &#9749;",
       "\xed\x9a\x8c\xec\x9d\x98 \xec\x9e\x90\xeb\xa3\x8c \xe2\x98\x95"},
      {"Party \xf0\x9f\x8e\x89", "Party &#127881;", "Party \xf0\x9f\x8e\x89"},
      // EUC-KR and Latin-1 are no UTF-8: as they came
      {"\xc8\xab\xb1\xe6\xb5\xbf", "\xc8\xab\xb1\xe6\xb5\xbf", "\xc8\xab\xb1\xe6\xb5\xbf"},
      {"caf\xe9 M\xfcller", "caf\xe9 M\xfcller", "caf\xe9 M\xfcller"},
      // UTF-8 with a stray byte is not UTF-8 as a whole
      {"Zo\xc3\xab \xff", "Zo\xc3\xab \xff", "Zo\xc3\xab \xff"},
      // one EUC-KR syllable that happens to be UTF-8 in a stored name stays (a page's UD)
      {"\xc8\xab.txt", "&#555;.txt", "\xc8\xab.txt"},
      // beside encoded words, raw UTF-8 was read as UTF-8 already
      {"Re: \xea\xb0\x80 =?utf-8?b?6rCA?=", "Re: \xb0\xa1 \xb0\xa1", "Re: \xb0\xa1 \xb0\xa1"},
      {"plain ASCII", "plain ASCII", "plain ASCII"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DecodedHeaderText(c.in), c.header) << c.in;
    // In place, in a field of 64 bytes and in one just as long as the value.
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.resize(64, '\0');
    DecodeHeaderInPlace(buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.data()), c.header) << c.in;
    buf.assign(c.in.begin(), c.in.end());
    buf.push_back('\0');
    DecodeHeaderInPlace(buf.data(), buf.size());
    const size_t fits = c.header.size() <= c.in.size() ? c.header.size() : CutStoredText(c.header, c.in.size());
    EXPECT_EQ(std::string(buf.data()), c.header.substr(0, fits)) << c.in;
    buf.assign(c.in.begin(), c.in.end());
    buf.push_back('\0');
    conv_ks_c_5601(buf.data());
    EXPECT_EQ(std::string(buf.data()), c.handed_back) << c.in;
  }
}

// The charset a mail declares decides how its raw header bytes read: EUC-KR syllables such as
// 황 ("\xc8\xb2") and 표 ("\xc7\xa5") are well-formed UTF-8 too, and a mail that says EUC-KR means
// them as EUC-KR. Without a declaration UTF-8 is taken when the bytes are UTF-8.
TEST_F(TableTest, RawHeaderTextReadsInTheDeclaredCharsetFirst) {
  const std::string hwang = "\xc8\xb2";
  const std::string pyo = "\xc7\xa5";
  const struct {
    std::string in, declared, header;
  } cases[] = {
      {hwang, "euc-kr", hwang},
      {hwang, "KS_C_5601-1987", hwang},
      {pyo + " " + hwang + "\xb1\xe6\xb5\xbf", "EUC-KR", pyo + " " + hwang + "\xb1\xe6\xb5\xbf"},
      {hwang, "", "&#562;"},  // none declared: UTF-8 it is
      {"\xed\x99\xa9", "utf-8", hwang},
      {"\xed\x99\xa9", "", hwang},
      // a declaration the bytes do not fit (ASCII, or UTF-8 they are not) leaves the usual rule
      {"\xed\x99\xa9", "us-ascii", hwang},
      {hwang + "\xb1\xe6", "utf-8", hwang + "\xb1\xe6"},
      {"caf\xe9", "iso-8859-1", "caf&#233;"},
      // encoded words keep their own charset whatever the mail declares
      {"=?utf-8?b?7Zmp?= " + pyo, "euc-kr", hwang + " " + pyo},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DecodedHeaderText(c.in, c.declared), c.header) << c.in << " " << c.declared;
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.resize(64, '\0');
    DecodeHeaderInPlace(buf.data(), buf.size(), c.declared);
    EXPECT_EQ(std::string(buf.data()), c.header) << c.in << " " << c.declared;
  }
}

// An EUC-KR label fits only EUC-KR: CP949's extra Hangul (똠 "\x8c\x63", 쀍 "\x95\xfd") or a
// reference send the text as UTF-8, and names go into HTML as text.
TEST_F(TableTest, TextBeyondEucKrIsToldAndNamesAreEscapedForHtml) {
  EXPECT_FALSE(HoldsTextBeyondEucKr("Kim \xc8\xb2 & Co"));
  EXPECT_TRUE(HoldsTextBeyondEucKr("\x8c\x63\xb9\xe6"));
  EXPECT_TRUE(HoldsTextBeyondEucKr("x \x95\xfd"));
  EXPECT_TRUE(HoldsTextBeyondEucKr("Zo&#235;"));
  EXPECT_TRUE(HoldsTextBeyondEucKr("cut \xc8"));
  const HeaderText t = StoredHeaderText("\x8c\x63\xb9\xe6", "EUC-KR", false);
  EXPECT_EQ(t.charset, "UTF-8");
  EXPECT_EQ(t.bytes, "\xeb\x98\xa0\xeb\xb0\xa9");
  EXPECT_EQ(StoredHeaderText("\xc8\xb2", "EUC-KR", false).charset, "EUC-KR");
  EXPECT_EQ(StoredTextAsHtml("Kim <Sales> & \"Co\" &#235; &amp;"),
            "Kim &lt;Sales&gt; &amp; &quot;Co&quot; &#235; &amp;amp;");
}

// Quoted-printable of a long line: within 76 characters, placeholders whole, values encoded.
TEST(QuotedPrintable, LongLinesAreBrokenSoftlyAndValuesEncoded) {
  QpWriter w;
  const std::string line(2100, 'x');
  const std::string out = w.Put(line + "^n \r\n. \r\n");
  size_t longest = 0;
  for (size_t at = 0, end; at < out.size(); at = end + 2) {
    end = out.find("\r\n", at);
    longest = std::max(longest, end - at);
  }
  EXPECT_LE(longest, 76u);
  EXPECT_NE(out.find("^n=20\r\n=2E=20\r\n"), std::string::npos) << out.substr(out.size() - 40);
  std::string back = out;
  back.resize(static_cast<size_t>(convQuotedPrintable(&back[0])));
  EXPECT_EQ(back, line + "^n \r\n. \r\n");
  EXPECT_EQ(QpValue("Kim = \xc8\xb2"), "Kim=20=3D=20=C8=B2");
  const std::string filled = QpSoftBroken(std::string(70, 'a') + QpValue(std::string(400, '\xb0')) + "\r\n");
  for (size_t at = 0, end; at < filled.size(); at = end + 2) {
    end = filled.find("\r\n", at);
    EXPECT_LE(end - at, 76u);
  }
  std::string joined = filled;
  joined.resize(static_cast<size_t>(convQuotedPrintable(&joined[0])));
  EXPECT_EQ(joined, std::string(70, 'a') + std::string(400, '\xb0') + "\r\n");
}

TEST_F(TableTest, HeaderValueThatWidensIsCutAtAWholeCharacter) {
  // 20 Latin-1 e-acutes become 20 references: 120 bytes for a 77-byte value.
  std::string in = "=?iso-8859-1?Q?";
  for (int i = 0; i < 20; ++i) {
    in += "=E9";
  }
  in += "?=";
  ASSERT_EQ(in.size(), 77u);
  std::vector<char> buf(in.begin(), in.end());
  buf.push_back('\0');
  conv_ks_c_5601(buf.data());
  std::string want;
  for (int i = 0; i < 12; ++i) {
    want += "&#233;";
  }
  EXPECT_EQ(std::string(buf.data()), want);
}

TEST_F(TableTest, TextOutsideEucKrIsKeptAsReferencesAndLeavesAsUtf8) {
  const struct {
    std::string utf8, stored;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xed\x9a\x8c\xec\x9d\x98", "\xc8\xb8\xc0\xc7"},                  // Korean
      {"Caf\xc3\xa9 \xe2\x80\x93 \xe2\x98\x95", "Caf&#233; &#8211; &#9749;"},  // accents and symbols
      {"\xf0\x9f\x98\x80!", "&#128512;!"},                                   // beyond the BMP
      {"\xc2\xb0", "\xa1\xc6"},                                              // Latin-1 EUC-KR holds
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(IsValidUtf8(c.utf8.data(), c.utf8.size())) << c.utf8;
    EXPECT_EQ(Utf8ToStoredText(c.utf8.data(), c.utf8.size()), c.stored) << c.utf8;
    EXPECT_EQ(StoredTextToUtf8(c.stored), c.utf8) << c.utf8;
    EXPECT_EQ(HoldsCharRef(c.stored), c.stored.find("&#") != std::string::npos) << c.utf8;
  }
  // Not UTF-8: EUC-KR bytes, an overlong form, a surrogate, a cut sequence.
  for (const std::string bad : {"\xb0\xa1", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad.data(), bad.size())) << bad;
  }
  EXPECT_EQ(Utf8ToStoredText("a\xff" "b", 3), "a?b");
  // What is no reference to a character beyond ASCII stays text.
  EXPECT_FALSE(HoldsCharRef("&#65; &#; &# 233; &#xZZ; &#55296;"));
  EXPECT_EQ(StoredTextToUtf8("&#x2013;&#65;&#1114112;"), "\xe2\x80\x93" "A&#1114112;");
}

// A script string carries a stored character as the character itself, so what a script puts on
// the page or sends back is never "&#" text.
TEST(StoredText, ScriptEscapeOfAReference) {
  const struct {
    const char *in;
    size_t len;
    const char *out;
  } cases[] = {
      {"&#235;rest", 6, "\\u00eb"},
      {"&#x1F600;", 9, "\\ud83d\\ude00"},
      {"&#65;", 0, ""},
      {"&#235", 0, ""},
      {"x&#235;", 0, ""},
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(AppendScriptCharRef(&out, c.in), c.len) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(StoredText, CleaningAndCuttingKeepReferencesWhole) {
  // Markup characters go, references to characters EUC-KR lacks stay.
  EXPECT_EQ(CleanStoredText("a&#8211;b <&#35;>\r\n#", 100, "#$%&'\"<>", '_'), "a&#8211;b ___35;__");
  EXPECT_EQ(CleanStoredText("x &#9749;&#9749;", 12, "&#", '_'), "x &#9749;");
  EXPECT_EQ(CutStoredText("\xb0\xa1\xb0\xa1", 3), 2u);
  EXPECT_EQ(CutStoredText("ab&#8211;", 8), 2u);
  EXPECT_EQ(CutStoredText("ab&#8211;", 9), 9u);
  EXPECT_EQ(CutStoredText("a&#b", 3), 3u);  // no reference: plain bytes
  EXPECT_EQ(CutStoredText("O&#39;B &amp; Co", 9), 8u);
  EXPECT_EQ(CutStoredText("a&amp", 3), 3u);
  EXPECT_EQ(CutStoredTextMarked("ab&#8211;", 9), "ab&#8211;");
  EXPECT_EQ(CutStoredTextMarked("ab&#8211;c", 9), "ab\xa1\xa6");
  EXPECT_EQ(CutStoredTextMarked("\xb0\xa1\xb0\xa1\xb0\xa1", 5), "\xb0\xa1\xa1\xa6");
}

TEST(ConvKSbase64, EncodesAnythingButLettersDigitsPlusAndSlash) {
  char out[64];
  EXPECT_STREQ(ConvKSbase64("Hello123+/", out, sizeof out, "EUC-KR"), "Hello123+/");
  EXPECT_STREQ(ConvKSbase64("a b", out, sizeof out, "EUC-KR"), "=?EUC-KR?B?YSBi?=");
  EXPECT_STREQ(ConvKSbase64("\xb0\xa1", out, sizeof out, "EUC-KR"), "=?EUC-KR?B?sKE=?=");
  EXPECT_STREQ(ConvKSbase64("", out, sizeof out, "EUC-KR"), "");
  // "=?EUC-KR?B?YSBi?=" is 17 characters.
  EXPECT_EQ(ConvKSbase64("a b", out, 17, "EUC-KR"), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(ConvKSbase64("a b", out, 18, "EUC-KR"), "=?EUC-KR?B?YSBi?=");
}

TEST_F(TableTest, TableConversionsBetweenEucKrUcs2AndUtf8) {
  int32_t n = 0;
  const uint16_t *u = AscToUni("A\xb0\xa1\xc7\xd1", &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(u[0], 0x41);
  EXPECT_EQ(u[1], 0xAC00);
  EXPECT_EQ(u[2], 0xD55C);
  u = AscToUni("\xb0" "A" "\xb0", &n);  // a pair not in the table, then a lone last byte
  ASSERT_EQ(n, 2);
  EXPECT_EQ(u[0], '?');
  EXPECT_EQ(u[1], 0xB0);

  const uint16_t han[] = {0xD55C, 0xAE00, 0x41};
  EXPECT_STREQ(UniToAsc(han, 3), "\xc7\xd1\xb1\xdb" "A");
  const uint16_t thai[] = {0x41, 0x0E01, 0x42};  // no EUC-KR form: the text ends there
  EXPECT_STREQ(UniToAsc(thai, 3), "A");

  u = UtfToUni("\xed\x95\x9c\xea\xb8\x80", &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(u[0], 0xD55C);
  EXPECT_EQ(u[1], 0xAE00);
  const struct {
    const char *in;
    int32_t count;
  } stops[] = {
      {"a\x80" "b", 1},      // stray continuation byte
      {"a\xea\xb8", 1},      // sequence cut by the end of the text
      {"a\xc3", 1},
      {"\xf0\x9f\x98\x80", 1},  // four-byte lead read as three bytes, then a stray byte
  };
  for (const auto &s : stops) {
    std::vector<char> buf(s.in, s.in + std::strlen(s.in) + 1);
    UtfToUni(buf.data(), &n);
    EXPECT_EQ(n, s.count) << s.in;
  }
  EXPECT_EQ(UtfToUni("\xf0\x9f\x98\x80", &n)[0], 0x07D8);

  const uint16_t widths[] = {0x41, 0x7FF, 0x800, 0xAC00};
  EXPECT_STREQ(UniToUtf(widths, 4), "A\xdf\xbf\xe0\xa0\x80\xea\xb0\x80");
}

TEST_F(TableTest, StaticResultsAreCutAtAWholeCharacter) {
  int32_t n = 0;
  UtfToUni(std::string(600, 'a').c_str(), &n);
  EXPECT_EQ(n, 512);
  AscToUni(std::string(1200, 'a').c_str(), &n);
  EXPECT_EQ(n, 512);
  const std::vector<uint16_t> ga(600, 0xAC00);
  EXPECT_EQ(std::strlen(UniToAsc(ga.data(), 600)), 1022u);
  EXPECT_EQ(std::strlen(UniToUtf(ga.data(), 600)), 1023u);
}

TEST_F(TableTest, MissingTableMapsNothing) {
  EXPECT_EQ(LoadUniTableFile("/nonexistent/unicode.map"), 0);
  int32_t n = 0;
  const uint16_t *u = AscToUni("\xb0\xa1", &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(u[0], '?');
  const uint16_t a[] = {0x41, 0x42};
  EXPECT_STREQ(UniToAsc(a, 2), "");
  ASSERT_EQ(LoadUniTableFile(MapPath().c_str()), 1);
}

TEST(IconvString, ConvertsWithMarksForBadInputAndBoundsItsOutput) {
  char out[16];
  EXPECT_EQ(IconvString("UTF-8", "EUC-KR", "\xed\x95\x9c\xea\xb8\x80", out, sizeof out), 4);
  EXPECT_STREQ(out, "\xc7\xd1\xb1\xdb");
  // UCS-2 (host order) converts exactly one character.
  const uint16_t two[] = {0xAC00, 0x0041, 0};
  EXPECT_EQ(IconvString("ucs-2", "EUC-KR", reinterpret_cast<const char *>(two), out, sizeof out), 2);
  EXPECT_STREQ(out, "\xb0\xa1");
  // An invalid sequence writes '?' and skips two bytes; a cut one at the end writes '?' and stops.
  EXPECT_EQ(IconvString("UTF-8", "EUC-KR", "a\xff" "bc", out, sizeof out), 3);
  EXPECT_STREQ(out, "a?c");
  EXPECT_EQ(IconvString("UTF-8", "EUC-KR", "a\xea\xb0", out, sizeof out), 2);
  EXPECT_STREQ(out, "a?");
  // The output holds at most size - 1 bytes and never half a character.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(IconvString("UTF-8", "EUC-KR", "\xea\xb0\x80\xea\xb0\x80", small, sizeof small), 2);
  EXPECT_STREQ(small, "\xb0\xa1");
  std::strcpy(out, "untouched");
  EXPECT_EQ(IconvString("X-NO-SUCH-CHARSET", "EUC-KR", "abc", out, sizeof out), -1);
  EXPECT_STREQ(out, "untouched");
}
