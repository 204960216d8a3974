// The pieces behind the stored-mail renderers of the session object (CGI::RealPrint*, see the
// "webmail: stored-mail renderers" block of cgi.h), kept apart from the session so that tests and
// fuzz targets reach them directly:
//   MailBodyDecoder  one part's stored bytes -> decoded bytes (Base64, quoted-printable, dot lines)
//   HtmlSanitiser    mail HTML -> HTML that can run nothing (allow-list of elements and attributes)
//   PCCID / ConvCID  the link filter: cid: references -> download links, bare URLs -> links
//   small helpers    size text, shown names, image names, URL and HTML escaping, the display
//                    charset class and the external image converter.
//
// Error contract: nothing here logs except RunImageConverter (a converter that cannot be started
// or fails is logged to LOGFNe). Bad input never fails: the decoder and the sanitiser give less,
// never more, and every output is appended to the caller's string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "email_parse.h"
#include "text_utils.h"

class CGI;

// ---- body decoder ----

// Longest piece of a stored line handled at once; a longer line is handed on in pieces of this
// size without a line break between them.
constexpr size_t MAILBODY_LINE_MAX = 8191;
// A Base64 chunk ends at this many characters even without a line end.
constexpr size_t MAILBODY_BASE64_CHUNK = 76;

// Undoes a part's transfer encoding as its bytes arrive in pieces of any size (the result does not
// depend on the cut). Encoding MIME_ENC_BASE64: blanks, tabs, CR and '!' skipped, chunks that end
// at a line end only once they hold a multiple of four characters, so lines split unevenly still
// decode. MIME_ENC_QP: soft line breaks removed. Others: lines as stored. Every line or chunk that
// begins with '.' loses it (the store keeps SMTP's dot-stuffing); a lone "." ends the part. Text
// lines lose trailing blanks and tabs and end in CR LF.
struct MailBodyDecoder {
  int32_t encoding = 0;
  int32_t ended = 0;     // a lone "." ended the part: further input is ignored
  int32_t midline = 0;   // the line being read continues a piece already handed on
  std::string held;      // the Base64 chunk or the line being collected
};
void MailBodyDecoderStart(MailBodyDecoder *d, int32_t encoding);
void MailBodyDecoderFeed(MailBodyDecoder *d, const char *data, size_t len, std::string *out);
// Hands on what is still held (a last line without a line end).
void MailBodyDecoderEnd(MailBodyDecoder *d, std::string *out);

// The stored body of mail `sector`: a mailbox mail of ID (cat 0) or an article of board (cat 1).
// 0 when the owner is missing or the path cannot be built.
[[nodiscard]] int MailBodyPath(const char *ID, const char *board, int32_t cat, int32_t createtime, int32_t sector,
                 std::string *path);
// Streams one part of the stored file through the decoder, handing the decoded bytes to sink in
// pieces. The byte range is clamped to the file. 0 when the file cannot be opened.
// Sends one part of a stored mail as a download: the attachment head naming `name` (already safe
// for the header), then the part's bytes, decoded; with `text` set ISO-2022-KR shifts are undone.
// 1 when the mail file could be read (the head has gone out either way), else 0.
[[nodiscard]] int SendStoredPartDownload(CGI *cgi, const char *path, const EMAILDATASTRUCT &part, const std::string &name,
                                         int text);
[[nodiscard]] int ReadStoredPart(const char *path, const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part,
                   const std::function<void(const char *, size_t)> &sink);
// The absolute end of a part as download addresses name it: startpoint + TailPoint, and for the
// last part of a mail the end of the file when only the mail's last line lies beyond it (the
// parser leaves that line outside). The unchanged end when the file cannot be read.
int64_t PartEndInFile(const char *path, const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part);

// ---- HTML sanitiser ----

// Streams mail HTML through an allow-list: only known harmless elements and attributes survive,
// every tag is written anew (lower-case names, double-quoted and escaped values), text keeps its
// entities but never a raw '<' or '>'. Dropped with their content: script, style, title, textarea,
// xmp, iframe, frame(set), noframes, noembed, noscript, plaintext, object, applet, svg, math,
// template, form, select. URL attributes keep only http, https, ftp, mailto, relative addresses
// and, in an image source, data:image/(png|gif|jpeg|webp|bmp). Links get target="_blank" and
// rel="noopener noreferrer"; style attributes holding an expression, a script address, a binding,
// an import or a backslash are dropped. End tags close only elements the sanitiser opened, and
// Finish closes what is still open, so mail markup cannot reach outside its own box.
class HtmlSanitiser {
 public:
  HtmlSanitiser();
  void Feed(const char *data, size_t len, std::string *out);
  // Drops an unfinished tag or comment and closes every element still open.
  void Finish(std::string *out);

  // Limits: a tag longer than kTagMax bytes is dropped whole; elements nested deeper than
  // kDepthMax are not opened.
  static constexpr size_t kTagMax = 16384;
  static constexpr size_t kDepthMax = 256;

  // Tokeniser state (public for the unit's own helpers; not for callers).
  int32_t state;          // where in the markup the next byte falls
  int32_t skipdepth;      // >0 while inside an element dropped with its content
  std::string skipname;   // that element
  std::string rawname;    // raw-text element whose content is being skipped
  size_t rawmatch;        // bytes of "</" + rawname matched so far
  int32_t endtag;         // the tag being read is an end tag
  int32_t selfclose;      // the tag being read ended in "/>"
  int32_t toolong;        // the tag being read passed kTagMax: it is dropped
  size_t taglen;
  std::string tagname;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string attrname;
  std::string attrvalue;
  char quote;
  int32_t dashes;         // '-' bytes seen in a row inside a comment
  std::vector<std::string> open;  // elements written and not yet closed
};

// The text of mail HTML: tags dropped, the content of script, style, head and title dropped, line
// breaks where br, p, div, li, tr and headings stand, runs of blanks as one, the common entities
// (&amp; &lt; &gt; &quot; &apos; &nbsp;) and numeric ones decoded (beyond ASCII into the stored
// form: EUC-KR, or a reference where EUC-KR lacks the character); other bytes kept.
std::string HtmlToPlainText(const std::string &html);

// ---- link filter ----

constexpr int32_t PCCID_WINDOW = 100;
// The link filter's state for one printed part: the bytes held back and the last byte given out.
struct PCCID {
  char ps[PCCID_WINDOW];
  int32_t pslen;
  char last;
};
void PCCIDInit(PCCID *p);

// What the filter needs to write a part's download address.
struct MailLinkContext {
  std::string base;   // PGNAME followed by the session token
  std::string id;     // the account
  int32_t createtime = 0;
  int32_t sector = 0;
  const EMAILPARSESTRUCT *eps = nullptr;
};
// Feeds text through the filter (null text: drains it), appending page output to *out: "cid:"
// references to a part's Content-ID become its download address (in double quotes unless a quote
// precedes them), "http://", "ftp://" and "mms://" addresses after a blank or line start become
// links that open in a new window without access to this one, "<BASE" becomes "<META".
void ConvCID(const MailLinkContext &ctx, PCCID *p, const char *s, std::string *out);

// ---- helpers ----

// Display charset class of the request parameter "chrset": 1 EUC-KR, 2 KS_C_5601-1987,
// 3 ISO-2022-JP, 4 GB2312, 5 BIG5, 6 ISO-8859-1, 7 UTF-8, else 0. 3 and above are foreign.
int32_t DisplayCharsetClass(const char *name);
// Charset name handed to iconv for a mail's charset (iso-8859-5/7/12 -> iso-8859-1,
// iso-8859-11 -> TIS-620, else the name, at most 31 characters).
std::string IconvSourceName(const char *charset);
// The page words of a resent mail's stored sender text (mailbox_list.h, ResentByOf): ", resent by
// <address>" in the pack's words, HTML-escaped; empty for a mail not resent.
std::string ResentByShown(const std::string &stored);
constexpr int32_t LPS_RESENT_BY = 570;  // "resent by %s"
// The stored sender text without its resender mark.
std::string WithoutResentMark(const std::string &stored);
// "%.0fKB" / "%.1fMB" of an attachment that takes encodedbytes in the stored file.
std::string AttachSizeText(int64_t encodedbytes);
// The name an attachment is listed under: its file name, or "noname".
const char *ShownName(const EMAILDATASTRUCT &part);
// 1 for .gif .jpg .jpeg .png .tif .tiff .bmp (and .pdf when withpdf), case ignored.
int IsImageName(const char *name, int withpdf);
// 1 for a message/rfc822 part (the parser names it RFC822.txt).
int IsEmbeddedMessage(const EMAILDATASTRUCT &part);
// Appends text with every byte outside A-Z a-z 0-9 - _ . ~ written as %XX.
void AppendUrlEncoded(std::string *out, const char *text);
// Appends len bytes with & < > " ' written as entities.
// Absolute start and end of a part in its stored file, clamped to 0..filesize and end >= start.
void PartRange(const EMAILPARSESTRUCT &eps, const EMAILDATASTRUCT &part, int64_t filesize, int64_t *fp, int64_t *tp);

// 1 when path names an executable regular file.
[[nodiscard]] int ConverterUsable(const char *path);
// Runs `path in out` without a shell (fork, execv) with no descriptor of ours but /dev/null on 0-2,
// waits for it and gives 1 when it exited with status 0, else 0 (logged).
[[nodiscard]] int RunImageConverter(const char *path, const char *in, const char *out);
