// The header writer: encoded words, phrases, RFC 2231 parameters and folding, each read back by
// the server's own decoder. (The decoder's table of received words is in charset_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "charset.h"
#include "header_words.h"

namespace {

// Splits a written field at its CRLFs and leaves them out of the lines, so lengths measured later
// are those of the text alone. Text behind the last CRLF is not returned; it fails the check at
// the end instead.
std::vector<std::string> Lines(const std::string &field) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t crlf = field.find("\r\n"); crlf != std::string::npos; crlf = field.find("\r\n", from)) {
    out.push_back(field.substr(from, crlf - from));
    from = crlf + 2;
  }
  EXPECT_EQ(from, field.size()) << "no line end: " << field;
  return out;
}

// The value of a field unfolded (line ends of folds removed), without "Name: ".
std::string Unfolded(const std::string &field) {
  // Just the CRLFs go. The blank that begins a continuation line belongs to the value and stays,
  // so "Subject: a\r\n b\r\n" gives "a b".
  std::string out;
  for (const std::string &line : Lines(field)) {
    out += line;
  }
  // Cuts behind the first ": ", so the field must have one; a later ": " in the value is kept.
  return out.substr(out.find(": ") + 2);
}

// Every line of the field within 76 characters, no line empty or blank, continuation lines
// beginning with a blank, and every encoded word within 75 characters.
void ExpectWellFolded(const std::string &field) {
  const std::vector<std::string> lines = Lines(field);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 76u) << field;
    // This catches an empty line as well, where the search also finds nothing.
    EXPECT_NE(lines[i].find_first_not_of(" \t"), std::string::npos) << field;
    // Checks both ways: continuation lines must start with a space, and the first line must not.
    EXPECT_EQ(i > 0, lines[i][0] == ' ') << field;
  }
  const std::string value = Unfolded(field);
  for (size_t at = value.find("=?"); at != std::string::npos; at = value.find("=?", at + 2)) {
    // The end is searched behind the third '?' of "=?charset?encoding?text?=". A search from the
    // start of the word could stop too early, as a Q-encoded text may begin with '=' and so form
    // "?=" with the '?' before it.
    const size_t end = value.find("?=", value.find('?', value.find('?', at + 2) + 1) + 1);
    // ASSERT leaves just this helper; the calling test goes on.
    ASSERT_NE(end, std::string::npos) << field;
    EXPECT_LE(end + 2 - at, 75u) << field;
    at = end;
  }
}

// Each encoded word's bytes alone are whole UTF-8: no character split between words.
void ExpectWholeCharactersPerWord(const std::string &field) {
  const std::string value = Unfolded(field);
  for (size_t at = value.find("=?UTF-8?B?"); at != std::string::npos; at = value.find("=?UTF-8?B?", at + 1)) {
    // 10 is the length of "=?UTF-8?B?", so the Base64 text starts there.
    const size_t end = value.find("?=", at + 10);
    std::string b64 = value.substr(at + 10, end - at - 10);
    // The decoder writes its bytes over the Base64 text and returns their count, which is why it
    // works on a copy cut out of the value.
    const int32_t n = convBase64(&b64[0]);
    EXPECT_TRUE(IsValidUtf8(b64.data(), static_cast<size_t>(n))) << value;
  }
}

// Characters of two, three and four bytes, so a cut at a fixed byte count would soon land inside
// one. The last string also holds signs that could be mistaken for the borders of an encoded word.
const char *const kStrings[] = {
    "Zo\xc3\xab \xce\xa9mega \xf0\x9f\x98\x80",                  // Latin accent, Greek, emoji
    "\xed\x9a\x8c\xec\x9d\x98\xeb\xa1\x9d \xec\xb5\x9c\xec\xa2\x85",  // Korean
    "Caf\xc3\xa9 & \"quotes\"; a, b",                          // symbols of addresses
    "\xe2\x98\x95 \xe2\x80\x93 \xce\xb1\xce\xb2\xce\xb3 = ?_ =?x?=",  // symbols and an encoded word's signs
};

}  // namespace

TEST(HeaderField, AsciiStaysAsItIsAndFoldsAtItsBlanks) {
  // CR and LF each become a blank, which is why "line" and "end" are two blanks apart: a line
  // break in the text cannot start a header line of its own.
  const struct {
    std::string text, field;
  } cases[] = {
      {"Hello", "Subject: Hello\r\n"},
      {"two  blanks kept", "Subject: two  blanks kept\r\n"},
      {"", "Subject: \r\n"},
      {"line\r\nend", "Subject: line  end\r\n"},
      // text that a reader would take for an encoded word is encoded itself
      {"=?x?B?y?=", "Subject: =?UTF-8?B?PT94P0I/eT89?=\r\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(HeaderField("Subject").Text(HeaderText{c.text, "UTF-8"}).str(), c.field) << c.text;
  }
  std::string words;
  // Ten words of 6 and thirty of 7 characters make 270, so the field has to fold several times.
  // The text ends in a blank, which must survive without standing on a line of its own.
  for (int i = 0; i < 40; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  const std::string field = HeaderField("Subject").Text(HeaderText{words, "UTF-8"}).str();
  ExpectWellFolded(field);
  EXPECT_EQ(Unfolded(field), words);
}

TEST(HeaderField, TextsBeyondAsciiBecomeWordsThatReadBackEqual) {
  for (const std::string s : kStrings) {
    // Twelve copies of the first string are 192 bytes, or 256 characters of Base64, which cannot
    // fit one word of 75.
    for (const int times : {1, 12}) {
      std::string text;
      for (int i = 0; i < times; ++i) {
        text += s;
      }
      const std::string field = HeaderField("Subject").Text(HeaderText{text, "UTF-8"}).str();
      ExpectWellFolded(field);
      ExpectWholeCharactersPerWord(field);
      // Equality holds only if the blanks that separate neighbouring encoded words vanish on
      // reading, while blanks of the text itself travel inside the words.
      EXPECT_EQ(StoredTextToUtf8(DecodedHeaderText(Unfolded(field))), text) << field;
    }
  }
  // EUC-KR words are cut between two-byte characters.
  std::string korean;
  // Five bytes a round, two characters and a blank, 300 in all.
  for (int i = 0; i < 60; ++i) {
    korean += "\xc7\xd1\xb1\xdb ";
  }
  const std::string field = HeaderField("Subject").Text(HeaderText{korean, "EUC-KR"}).str();
  ExpectWellFolded(field);
  // The decoded text is compared without a conversion, since it comes back in the EUC-KR bytes it
  // was written from.
  EXPECT_EQ(DecodedHeaderText(Unfolded(field)), korean);
  const std::string value = Unfolded(field);
  for (size_t at = value.find("?B?"); at != std::string::npos; at = value.find("?B?", at + 1)) {
    std::string b64 = value.substr(at + 3, value.find("?=", at) - at - 3);
    const int32_t n = convBase64(&b64[0]);
    // Stays 1 while each byte from 0x80 up is followed by another such byte, and the two are
    // skipped together. A word that ends in the first half of a character sets it to 0, and
    // nothing sets it back.
    int pairs_or_ascii = 1;
    for (int32_t k = 0; k < n; ++k) {
      if (static_cast<unsigned char>(b64[k]) >= 0x80) {
        pairs_or_ascii = k + 1 < n && static_cast<unsigned char>(b64[k + 1]) >= 0x80 ? pairs_or_ascii : 0;
        ++k;
      }
    }
    EXPECT_EQ(pairs_or_ascii, 1) << value;
  }
}

TEST(HeaderField, PhrasesAreAtomsQuotedStringsOrWordsNeverWordsInQuotes) {
  // A name of plain atoms stays bare, one with a comma or quotes is quoted with backslashes before
  // '"' and '\', and an empty one leaves just the address.
  const struct {
    std::string name, field;
  } cases[] = {
      {"Ann", "From: Ann <a@b.test>\r\n"},
      {"Dora Lee", "From: Dora Lee <a@b.test>\r\n"},
      {"Lee, Dora", "From: \"Lee, Dora\" <a@b.test>\r\n"},
      {"Say \"hi\" \\ o", "From: \"Say \\\"hi\\\" \\\\ o\" <a@b.test>\r\n"},
      {"", "From: <a@b.test>\r\n"},
      {"Zo\xc3\xab", "From: =?UTF-8?B?Wm/Dqw==?= <a@b.test>\r\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(HeaderField("From").Mailbox(HeaderText{c.name, "UTF-8"}, "a@b.test").str(), c.field) << c.name;
  }
  for (const std::string s : kStrings) {
    HeaderField to("To");
    // The tripled name makes the second mailbox long enough to fold.
    to.Mailbox(HeaderText{s, "UTF-8"}, "x@far.test").Token(",", true).Mailbox(HeaderText{s + s + s, "UTF-8"}, "y@far.test");
    const std::string field = to.str();
    ExpectWellFolded(field);
    // RFC 2047 does not allow encoded words inside a quoted string, so readers would show them
    // raw. The third string has quotes and a comma of its own and must still become words.
    EXPECT_EQ(field.find("\"=?"), std::string::npos) << field;
    // The comma must follow the address directly, with no blank or fold between them.
    EXPECT_NE(field.find("?= <x@far.test>,"), std::string::npos) << field;
  }
}

TEST(HeaderField, ParametersAreQuotedOrRfc2231InSections) {
  EXPECT_EQ(HeaderField("Content-Disposition").Token("attachment").Param("filename", HeaderText{"a b.txt", "UTF-8"}).str(),
            "Content-Disposition: attachment;\r\n filename=\"a b.txt\"\r\n");
  EXPECT_EQ(HeaderField("Content-Type")
                .Token("application/octet-stream")
                .Param("name", HeaderText{"caf\xc3\xa9 \xf0\x9f\x98\x80.txt", "UTF-8"})
                .str(),
            "Content-Type: application/octet-stream;\r\n name*=UTF-8''caf%C3%A9%20%F0%9F%98%80.txt\r\n");
  // Each round has 12 bytes beyond ASCII, and each of those takes three characters as %XX: 360 for
  // ten rounds, too much for one line.
  std::string name;
  for (int i = 0; i < 10; ++i) {
    name += "\xed\x9a\x8c\xec\x9d\x98\xeb\xa1\x9d_\xe2\x98\x95 ";
  }
  const std::string field = HeaderField("Content-Disposition").Token("attachment").Param("filename", HeaderText{name, "UTF-8"}).str();
  ExpectWellFolded(field);
  const std::vector<std::string> lines = Lines(field);
  // The lines below are read by index, so a shorter result has to stop the test here.
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 23), " filename*0*=UTF-8''%ED");
  EXPECT_EQ(lines[2].substr(0, 13), " filename*1*=");
  // Sections end between characters: each section's bytes are whole UTF-8.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string value = lines[i].substr(lines[i].find('=') + 1);
    // Drops the "UTF-8''" in front of the first section's text; a section without an apostrophe is
    // kept whole.
    value = value.substr(value.rfind('\'') == std::string::npos ? 0 : value.rfind('\'') + 1);
    if (!value.empty() && value.back() == ';') {
      value.pop_back();
    }
    std::string bytes;
    for (size_t k = 0; k < value.size(); ++k) {
      if (value[k] == '%') {
        bytes.push_back(static_cast<char>(std::strtol(value.substr(k + 1, 2).c_str(), nullptr, 16)));
        // Together with the loop's own step this passes the three characters of %XX.
        k += 2;
      } else {
        bytes.push_back(value[k]);
      }
    }
    EXPECT_TRUE(IsValidUtf8(bytes.data(), bytes.size())) << lines[i];
  }
}

TEST(HeaderField, WordsOnOneLineReadAsOneTextWithTheirNeighbours) {
  // A subject filled per receiver: its pieces and the receiver's name are words side by side.
  std::string name(70, 'x');
  name += " \xc3\xa9";
  // The single blanks put between the pieces disappear on reading, so the blank behind "Hi" has to
  // be inside its word. That is why even plain ASCII pieces are encoded here, "Hi " as SGkg.
  const std::string line = EncodedWordsLine(HeaderText{"Hi ", "UTF-8"}) + " " + EncodedWordsLine(HeaderText{name, "UTF-8"}) +
                           " " + EncodedWordsLine(HeaderText{", news", "EUC-KR"});
  EXPECT_EQ(line.find("\r\n"), std::string::npos);
  EXPECT_EQ(line.substr(0, 17), "=?UTF-8?B?SGkg?= ");
  EXPECT_EQ(StoredTextToUtf8(DecodedHeaderText(line)), "Hi " + name + ", news");
  EXPECT_EQ(EncodedWordsLine(HeaderText{"", "UTF-8"}), "");
}

TEST(HeaderCut, CutsOnlyBetweenEncodedWords) {
  const std::string w = "=?UTF-8?B?7ZWc6riA?=";  // 20 characters
  // Three words with their blanks are 62 characters, and the second word ends at 41. A limit of 40
  // falls inside it, so the cut goes back to 21, behind the first word and its blank. A limit of
  // 19 is too short for even one word and gives 0; a limit beyond the end gives the length itself.
  const struct {
    std::string value;
    size_t max, want;
  } cases[] = {
      {w + " " + w + " " + w, 45, 42},  // the blank behind the second word is plain text
      {w + " " + w + " " + w, 41, 41},
      {w + " " + w + " " + w, 40, 21},
      {w + w, 39, 20},
      {w, 19, 0},
      {"plain text", 5, 5},
      {"\xc7\xd1\xb1\xdb", 3, 2},  // nor inside a two-byte character
      {"short", 63, 5},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(HeaderCutLength(c.value, c.max), c.want) << c.value << " " << c.max;
  }
}
