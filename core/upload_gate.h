// The gate in front of a multipart upload: what the settings let a request body hold, the checked
// Content-Length parser, and the decision taken from the request head alone, before one byte of
// the body is read or written.
//   UploadLimitBytes: the largest body (LimitSize, MaxAttachSize; WEB_UPLOAD_DEFAULT_CEILING when
//     both are 0, and at least that while MaxAttachSize turns big uploads into link files).
//   ParseContentLength: digits only, no sign, no wrap.
//   UploadGateCheck: the HTTP status that refuses the upload (411, 413, 403), or 0 to read it.
//   UploadRefusal: the whole answer of a refusal: a short page in the pack's language saying what
//     happened and what to do.
// Error contract: nothing is logged here; the caller logs each refusal once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "request_vars.h"

// What the gate reads of a request head; null where the head did not carry the item.
struct UploadHead {
  const char *method;
  const char *content_type;
  const char *content_length;
  const char *query;
  const char *host;
};

// The body a multipart request may declare while the settings name no limit.
constexpr int64_t WEB_UPLOAD_DEFAULT_CEILING = 50 * 1024 * 1024;

[[nodiscard]] int64_t UploadLimitBytes();
// 1 with *out set when text is 1 to 18 decimal digits (blanks around allowed), else 0.
[[nodiscard]] int ParseContentLength(const char *text, int64_t *out);
// 1 when the request is a POST of multipart/form-data.
[[nodiscard]] int IsMultipartPost(const UploadHead &r);

// The console's session check, registered by main (the console lives above the web folder):
// 1 when the cookie value names a console session bound to peer. Null: no console session counts.
extern int (*upload_console_session)(const char *cookie, const char *peer);

// The head of a multipart POST from peer: 0 when its body may be read, else the status that
// refuses it. Order: deny list (403), a Content-Length (411), the limit (413), a logged-in
// session (403): a user session (path token or userAuth cookie matching the stored session of the
// account in the query's ID or the userID cookie) or a console session. auth is the path token.
[[nodiscard]] int32_t UploadGateCheck(const UploadHead &r, CookieData *cookies, const char *auth, const char *peer);
// An upload's file name: UPLOAD_NAME_CHARS lower-case hex digits from getrandom (file paths are
// lower-cased when opened). 1 made, 0 when out is too small or getrandom failed.
constexpr size_t UPLOAD_NAME_CHARS = 24;
[[nodiscard]] int MakeUploadName(char *out, size_t size);
// 1 when name has the form MakeUploadName gives (a page hands it back as "upfn", so that the
// progress page finds the upload's files), else 0.
[[nodiscard]] int IsUploadName(const char *name);
// "HTTP/1.0 <status> <reason>" with Connection: close and the page.
std::string UploadRefusal(int32_t status);
