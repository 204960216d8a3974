// Request decoding of the session object: query strings, url-encoded bodies, multipart uploads
// streamed into TEMPDIR files with their .cl/.fn/.step companions, cookies in and out, and the
// page-head flag.
// Errors: processMultiPart returns the MULTIPART_* codes of defs.h; the other decoders write their
// error text into the page. Upload files that cannot be written end the upload with
// MULTIPART_FILE_FAILED; each stored file is logged to LOGFNw.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "log.h"
#include "mail_dates.h"
#include "path_check.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "upload_gate.h"
#include "wrappers.h"

namespace {

// Creates (or empties) a companion file and writes text into it. 1 on success.
int WriteSmallFile(const char *base, const char *suffix, const char *text) {
  char path[128];
  const int n = std::snprintf(path, sizeof path, "%s%s", base, suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    return 0;
  }
  FILE *f = safefopen(path, "wb");
  if (f == nullptr) {
    return 0;
  }
  const size_t len = std::strlen(text);
  const size_t put = len > 0 ? safefwrite(text, 1, len, f) : 0;
  safefclose(f);
  return put == len ? 1 : 0;
}

// Cookie names and values must not break out of their header line.
std::string CookieText(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != '\r' && *p != '\n' && *p != ';') {
      out += *p;
    }
  }
  return out;
}

// Where a multipart body's names and values are copied: the post data area from its start.
struct PostArea {
  char *base;
  size_t used;
  size_t size;

  // Copies text as a new NUL-terminated text; null when it does not fit.
  char *Add(const char *text, size_t len) {
    if (base == nullptr || used + len + 1 > size) {
      return nullptr;
    }
    char *at = base + used;
    std::memcpy(at, text, len);
    at[len] = '\0';
    used += len + 1;
    return at;
  }
  // Appends to the text stored last (which ends at used - 1).
  int Extend(const char *text, size_t len) {
    if (base == nullptr || used == 0 || used + len > size) {
      return 0;
    }
    std::memcpy(base + used - 1, text, len);
    used += len;
    base[used - 1] = '\0';
    return 1;
  }
};

// A raw line (CR LF kept, not terminated) that is "--" boundary CR LF, or the closing
// "--" boundary "--" CR LF. The closing line is also taken without its CR LF, as the last
// bytes of a body. 0 none, 1 delimiter, 2 closing.
int RawBoundaryLine(const char *raw, int32_t n, const char *boundary, size_t blen) {
  const size_t len = static_cast<size_t>(n);
  if (len < blen + 2 || raw[0] != '-' || raw[1] != '-') {
    return 0;
  }
  int kind = 0;
  if (len == blen + 4 && raw[blen + 2] == '\r' && raw[blen + 3] == '\n') {
    kind = 1;
  } else if ((len == blen + 6 && raw[blen + 4] == '\r' && raw[blen + 5] == '\n') || len == blen + 4) {
    if (raw[blen + 2] == '-' && raw[blen + 3] == '-') {
      kind = 2;
    }
  }
  if (kind == 0) {
    return 0;
  }
  char line[REQ_LINE_SIZE + 1];
  std::memcpy(line, raw, len);
  line[len] = '\0';
  return CheckBoundary(boundary, line) ? kind : 0;
}

// Limits the session's reads to a request body's declared length while it lives.
class BodyBudget {
 public:
  BodyBudget(CGI *cgi, int64_t length) : cgi_(cgi) { cgi_->bodyleft = length; }
  ~BodyBudget() { cgi_->bodyleft = -1; }
  BodyBudget(const BodyBudget &) = delete;
  BodyBudget &operator=(const BodyBudget &) = delete;

 private:
  CGI *cgi_;
};

}  // namespace

int CGI::InsertCookie(const char *text) { return StoreCookie(&cookie, text); }

char *CGI::GetCookie(const char *name) { return FindCookie(&cookie, name); }

int CGI::SetCookie(const char *name, const char *value, const char *attributes) {
  if (musthead == 0 || name == nullptr || value == nullptr) {
    return musthead;
  }
  const int64_t hours = strcasecmp(name, "userLogin") == 0 ? rootsession.CookieTTL : COOKIE_DEFAULT_HOURS;
  int64_t expiry = static_cast<int64_t>(gtime) + (hours - GMTSHIFT) * 3600;
  if (expiry > INT32_MAX) {
    expiry = INT32_MAX;
  } else if (expiry < INT32_MIN) {
    expiry = INT32_MIN;
  }
  char when[MAIL_DATE_SIZE];
  MakeCookieTimeFromGMT(static_cast<int32_t>(expiry), when, sizeof when);
  std::string line = "Set-Cookie: " + CookieText(name) + "=" + CookieText(value) + "; expires=" + when;
  if (attributes != nullptr) {
    line += attributes;
  }
  line += "\r\n";
  TCPSOCK_Write(sock, line.data(), static_cast<int32_t>(line.size()));
  return musthead;
}

char *CGI::search(const char *name) { return FindVariable(&sd, name); }

char *CGI::searchN(int32_t position) {
  if (position < 0 || position >= sd.maxtable || position >= REQ_MAX_VARIABLES) {
    return nullptr;
  }
  return sd.table[position];
}

void CGI::insert(char *text) {
  if (!DecodeFormText(&sd, text)) {
    sd.refused = REQ_REFUSED_FIELDS;
  }
}

void CGI::DecodeQueryString() {
  sd.queryend = sd.maxtable;
  const char *query = GetHttpEnv("QUERY_STRING");
  if (query == nullptr) {
    return;
  }
  querytext.assign(query, query + std::strlen(query) + 1);
  querystored.clear();
  const int32_t first = sd.maxtable;
  insert(querytext.data());
  // A page script's link carries its values in UTF-8 whatever the page's charset; a form's in
  // the page's own. Either is read into the stored form, told value by value.
  for (int32_t i = first; i < sd.maxtable && i < REQ_MAX_VARIABLES; ++i) {
    const char *v = sd.table[i];
    const size_t len = std::strlen(v);
    if (HoldsNonAscii(v, len) && IsValidUtf8(v, len)) {
      querystored.push_back(Utf8ToStoredText(v, len));
      sd.table[i] = &querystored.back()[0];
    }
  }
  // A query ending on a name gets its empty value when the body is decoded: that pair is the query's.
  sd.queryend = sd.maxtable + sd.maxtable % 2;
}

int CGI::CredentialsPosted() {
  const char *method = http.REQUEST_METHOD != nullptr ? http.REQUEST_METHOD : "";
  return strcasecmp(method, "POST") == 0 && FindQueryVariable(&sd, "ID") == nullptr &&
                 FindQueryVariable(&sd, "Password") == nullptr
             ? 1
             : 0;
}

void CGI::processGet() {
  sd.maxtable = 0;
  sd.refused = REQ_REFUSED_NONE;
  DecodeQueryString();
}

void CGI::processPost() {
  sd.maxtable = 0;
  sd.refused = REQ_REFUSED_NONE;
  const char *cl = GetHttpEnv("CONTENT_LENGTH");
  if (cl == nullptr) {
    return;
  }
  int32_t length = ClampedDecimal(cl);
  if (length < 0) {
    length = 0;  // a negative length reads nothing
  }
  if (length > REQ_POST_MAX) {
    sd.refused = REQ_REFUSED_SIZE;
    return;
  }
  DecodeQueryString();
  if (sd.postdata == nullptr) {
    return;
  }
  if (length > 0 && sock_getstr(sd.postdata, length) == length) {
    sd.postdata[length] = '\0';
  } else {
    sd.postdata[0] = '\0';
  }
  insert(sd.postdata);
}

int CGI::ReadSockByte() {
  if (bodyleft == 0) {
    return -1;
  }
  if (srp_bl <= 0) {
    if (sock_readflush() <= 0) {
      return -1;
    }
  }
  const unsigned char c = static_cast<unsigned char>(*srp_sp);
  ++srp_sp;
  --srp_bl;
  if (bodyleft > 0) {
    --bodyleft;
  }
  return c;
}

int32_t CGI::ReadLineCounted(char *buff, int32_t size) {
  int32_t stored = 0;
  int32_t consumed = 0;
  while (stored < size - 1) {
    const int c = ReadSockByte();
    if (c < 0) {
      break;
    }
    ++consumed;
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      break;
    }
    buff[stored++] = static_cast<char>(c);
  }
  if (size > 0) {
    buff[stored] = '\0';
  }
  return consumed;
}

int CGI::ReadLineFromSock(char *buff, int32_t size) {
  if (buff == nullptr) {
    return 0;
  }
  (void)ReadLineCounted(buff, size);
  return 1;
}

int32_t CGI::ReadLineFromSockCRLF(char *buff, int32_t size) {
  if (buff == nullptr) {
    return 0;
  }
  int32_t n = 0;
  while (n < size) {
    const int c = ReadSockByte();
    if (c < 0) {
      break;
    }
    buff[n++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  return n;
}

int CGI::processMultiPart(const char *contenttype) {
  if (contenttype == nullptr) {
    return MULTIPART_NO_BOUNDARY;
  }
  // 1. The boundary from the content type.
  std::string ct(contenttype);
  std::string boundary;
  for (char *tok = &ct[0]; tok != nullptr && *tok != '\0';) {
    char *next = NextToken(tok);
    if (strncasecmp(tok, "boundary=", 9) == 0) {
      boundary = CatchString(tok + 9);
      break;
    }
    tok = next;
  }
  if (boundary.empty()) {
    return MULTIPART_NO_BOUNDARY;
  }
  const size_t blen = boundary.size();

  // 2. Empty stores, the query string, the base path of the upload files.
  if (sd.postdata != nullptr) {
    sd.postdata[0] = '\0';
  }
  sd.maxtable = 0;
  sd.refused = REQ_REFUSED_NONE;
  DecodeQueryString();
  if (sd.refused != REQ_REFUSED_NONE) {
    return MULTIPART_NAME_LIMIT;
  }
  PostArea area{sd.postdata, 0, sd.postdata != nullptr ? static_cast<size_t>(REQ_POSTDATA_SIZE) : 0};
  mp.maxfile = 0;
  mp.tempfn[0] = '\0';
  // The body is read up to its declared length and no further; none or too large is refused
  // before anything is read or written.
  const char *cltext = GetHttpEnv("CONTENT_LENGTH");
  int64_t declared = 0;
  if (!ParseContentLength(cltext, &declared) || declared > UploadLimitBytes()) {
    return MULTIPART_TOO_LARGE;
  }
  BodyBudget budget(this, declared);
  // The files' name is drawn at random, or is the random name the page drew and hands back in
  // "upfn" (so that its progress page finds the files); nothing else can name them.
  char random[UPLOAD_NAME_CHARS + 1];
  int n = -1;
  const char *given = search("upfn");
  if (IsUploadName(given) ? safestrlcpy(random, sizeof random, given) == 1 : MakeUploadName(random, sizeof random)) {
    n = std::snprintf(mp.tempfn, sizeof mp.tempfn, "%sup%s", TEMPDIR, random);
  }
  const bool base_ok = n > 0 && static_cast<size_t>(n) < sizeof mp.tempfn;
  if (!base_ok) {
    mp.tempfn[0] = '\0';  // a cut path could name another folder
  }
  uint64_t filetotal = 0;

  bool cl_done = !base_ok;
  char line[REQ_LINE_SIZE];
  char raw[REQ_LINE_SIZE];
  bool in_value = false;  // state 2: lines up to the next boundary extend the last value

  // B".cl" after each line read, until it has been written once.
  auto note_length = [&]() {
    if (!cl_done) {
      char num[16];
      std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(declared));
      cl_done = WriteSmallFile(mp.tempfn, ".cl", num) == 1;
    }
  };
  auto line_read = [&]() -> int32_t {
    const int32_t got = ReadLineCounted(line, sizeof line);
    note_length();
    return got;
  };
  auto finish = [&]() -> int {
    if (base_ok) {
      (void)WriteSmallFile(mp.tempfn, ".step", "");
    }
    return MULTIPART_DONE;
  };

  for (;;) {
    if (line_read() == 0) {
      return in_value ? MULTIPART_BODY_ENDED : MULTIPART_HEADER_ENDED;
    }
    if (!CheckBoundary(boundary.c_str(), line)) {
      if (in_value && (!area.Extend("\r\n", 2) || !area.Extend(line, std::strlen(line)))) {
        return MULTIPART_LINE_LIMIT;
      }
      continue;  // text before the first boundary is ignored
    }
    if (std::strlen(line) >= blen + 4 && line[blen + 2] == '-' && line[blen + 3] == '-') {
      return finish();
    }
    in_value = false;

    // A part: its header lines, up to the empty line.
    bool next_part = true;
    while (next_part) {
      next_part = false;
      if (line_read() == 0) {
        return MULTIPART_HEADER_ENDED;
      }
      std::string name;
      std::string filename;
      bool is_file = false;
      for (char *tok = line; tok != nullptr && *tok != '\0';) {
        char *next = NextToken(tok);
        if (strncasecmp(tok, "name=", 5) == 0) {
          name = CatchString(tok + 5);
        } else if (strncasecmp(tok, "filename=", 9) == 0) {
          filename = CatchString(tok + 9);
          is_file = true;
        }
        tok = next;
      }
      if (name.empty()) {
        return MULTIPART_NO_NAME;
      }
      const size_t cut = filename.find_last_of("\\/");
      if (cut != std::string::npos) {
        filename.erase(0, cut + 1);
      }
      // A query string that ended on a name leaves the table odd: give that name its value.
      if (sd.maxtable % 2 == 1 && sd.maxtable < REQ_MAX_VARIABLES) {
        static char empty[1] = {'\0'};
        sd.table[sd.maxtable++] = empty;
      }
      char *stored_name = sd.maxtable + 2 <= REQ_MAX_VARIABLES ? area.Add(name.data(), name.size()) : nullptr;
      if (stored_name == nullptr) {
        return MULTIPART_NAME_LIMIT;
      }
      for (;;) {
        const int32_t got = line_read();
        if (got == 0) {
          return MULTIPART_HEADER_ENDED;
        }
        if (line[0] == '\0') {
          break;
        }
      }

      if (!is_file) {
        // 6. An ordinary field: the next line is its value; further lines extend it.
        if (line_read() == 0) {
          return MULTIPART_BODY_ENDED;
        }
        char *value = area.Add(line, std::strlen(line));
        if (value == nullptr) {
          return MULTIPART_VALUE_LIMIT;
        }
        sd.table[sd.maxtable++] = stored_name;
        sd.table[sd.maxtable++] = value;
        // The first line is the value whatever it holds; boundary lines are looked for after it.
        in_value = true;
        break;
      }

      // 7. A file.
      char *stored_file = area.Add(filename.data(), filename.size());
      if (stored_file == nullptr) {
        return MULTIPART_FILENAME_LIMIT;
      }
      sd.table[sd.maxtable++] = stored_name;
      sd.table[sd.maxtable++] = stored_file;
      // Every file is stored or the upload is refused whole (its files go with the session).
      if (mp.maxfile >= REQ_MAX_UPLOADS) {
        return MULTIPART_TOO_MANY_FILES;
      }
      const int32_t slot = mp.maxfile++;
      mp.filename[slot] = stored_file;
      mp.filestart[slot] = static_cast<uint32_t>(filetotal);
      mp.filelength[slot] = 0;
      char path[128];
      FILE *f = nullptr;
      if (base_ok) {
        (void)WriteSmallFile(mp.tempfn, ".fn", stored_file);
        const int pn = std::snprintf(path, sizeof path, "%s_%02d.file", mp.tempfn, static_cast<int>(slot));
        if (pn > 0 && static_cast<size_t>(pn) < sizeof path) {
          f = safefopen(path, "wb");
        }
      }
      if (f == nullptr) {
        mp.tempfn[0] = '\0';
        return MULTIPART_FILE_FAILED;
      }
      uint64_t length = 0;
      int end = 0;  // 0 data ended, 1 next part, 2 closing boundary
      bool write_failed = false;
      for (;;) {
        const int32_t got = ReadLineFromSockCRLF(raw, sizeof raw);
        note_length();
        if (got <= 0) {
          break;
        }
        end = RawBoundaryLine(raw, got, boundary.c_str(), blen);
        if (end != 0) {
          break;
        }
        if (safefwrite(raw, 1, static_cast<size_t>(got), f) != static_cast<size_t>(got)) {
          write_failed = true;
          break;
        }
        length += static_cast<uint64_t>(got);
        filetotal += static_cast<uint64_t>(got);
      }
      safefclose(f);
      if (write_failed) {
        // The base path stays, so that the end of the request removes the partial file.
        WriteLog(LOGFNw, logtracetag, "Upload %s write failed\n", stored_file);
        return MULTIPART_FILE_FAILED;
      }
      // 8. The stored size, or an oversized file that no handler may use.
      if (stored_file[0] != '\0') {
        if (length > UINT32_MAX) {
          WriteLog(LOGFNw, logtracetag, "Upload %s but size over 4GB\n", stored_file);
          stored_file[0] = '\0';
          mp.filelength[slot] = 0;
        } else {
          mp.filelength[slot] = static_cast<uint32_t>(length);
          WriteLog(LOGFNw, logtracetag, "Upload %s (size:%u)\n", stored_file,
                   static_cast<unsigned>(length >= 2 ? length - 2 : 0));
        }
      } else {
        mp.filelength[slot] = static_cast<uint32_t>(length);
      }
      if (end == 2) {
        return finish();
      }
      if (end == 0) {
        return MULTIPART_BODY_ENDED;
      }
      next_part = true;  // the delimiter was read: a part header follows
    }
  }
}

void CGI::PrintHTMLHeader() {
  if (musthead == 0) {
    sock_writeflush();
    musthead = 1;
  }
}

void CGI::PrintHTMLTrailer() {}

void CGI::AddLength(uint32_t *total, uint32_t length) {
  if (total == nullptr) {
    return;
  }
  const uint64_t before = *total;
  const uint64_t after = before + length;
  *total = static_cast<uint32_t>(after);
  for (uint64_t block = before / 16384 + 1; block <= after / 16384; ++block) {
    sock_putstring(".");
    sock_writeflush();
    if (block % 64 == 0) {
      sock_printf("%dM<br>\n", static_cast<int>(block / 64));
    }
  }
}
