// The request head of the web engine: a byte-fed reader of one head (request line and the header
// lines the server uses) and the routing of its path. Pure: no socket, no log, no file; the engine
// (web/http_connection.cpp) feeds it the connection's bytes.
//   HttpHeadInit, HttpHeadFeed: one head, fed byte by byte; CR LF or LF ends a line.
//   HttpRouteRequest: splits the query off, decodes the path once and decides its road.
// Limits: the head keeps HTTP_HEAD_SIZE bytes; a head that does not fit ends at the first byte
// beyond the room, marked too large. Nothing is ever read or written outside the buffers below.
#pragma once

#include <cstdint>

#include "request_vars.h"

constexpr int32_t HTTP_HEAD_SIZE = 16384;
constexpr int32_t HTTP_AUTH_MAX = 23;  // characters of the path token kept
// A request head must be whole this long after its first byte was awaited.
constexpr int32_t HTTP_HEAD_DEADLINE_MS = 20000;

// Pointers into the head buffer; null when the request did not carry the item.
struct HttpRequest {
  char *method;
  char *path;
  char *query;    // text after the first '?', null without one
  char *version;  // empty for a one-line request
  char *ext;      // text after the last '.' of the path, null without one
  char *content_length;
  char *user_agent;
  char *x_up_subno;
  char *referer;
  char *host;
  char *content_type;
  char *connection;
  char *if_modified;
  char *accept;
};

struct HttpHead {
  char buf[HTTP_HEAD_SIZE];
  int32_t used;        // bytes of buf taken by finished lines and the current one
  int32_t linestart;   // where the current line begins
  int32_t lines;       // non-empty lines read
  int32_t complete;
  // 1 when a peer in front of us may read the head otherwise: Transfer-Encoding, a repeated or
  // non-numeric Content-Length, a field line that is no name, colon and value (a blank before
  // the colon, an obs-fold continuation, no colon, a second request line), a CR not followed by
  // LF, a NUL. The head ends at that byte or line; the request is answered
  // kHttpMalformedAnswer and its connection closed.
  int32_t malformed;
  // 1 when the head does not fit the buffer: it ends at the first byte beyond the room and is
  // answered kHttpTooLargeAnswer, its connection closed, so that no rest of it passes for a request.
  int32_t toolarge;
  int32_t carriagereturn;  // the last byte was a CR
  HttpRequest req;
  CookieData *cookies;  // where Cookie lines are stored; null drops them
  char apppath[260];    // "/" + the application name, for a path ending in a slash
};

// Empties the head; cookies may be null.
void HttpHeadInit(HttpHead *h, CookieData *cookies);
// Takes one byte of the connection; 1 when the head is complete (the byte was its last).
int HttpHeadFeed(HttpHead *h, char c);

enum HttpRoad : int32_t {
  HTTP_ROAD_NOT_FOUND = 0,  // no path: the 404 answer
  HTTP_ROAD_APPLICATION = 1,
  HTTP_ROAD_STATIC = 2,
};

// Splits the query off the path (setting *method_get to 1 when there is one), decodes the path
// once, fills auth (24 bytes: the text after "/" + pgname up to the '?' or, on the application
// road, to the end of the path; empty for "/kelv?", "0" when there is neither) and the
// extension, and returns the road. A path ending in '/' or '\' without a query becomes "/" +
// pgname. The application name is compared over its whole length without regard to case.
int32_t HttpRouteRequest(HttpHead *h, const char *pgname, char *auth, int32_t *method_get);
// The whole answer to a malformed head, and to one too large.
extern const char kHttpMalformedAnswer[];
extern const char kHttpTooLargeAnswer[];

// 1 when the connection stays open after a static answer: the Connection value equals
// "Keep-Alive", or the request is HTTP/1.1 without a Connection header (its default).
[[nodiscard]] int HttpKeepsAlive(const HttpRequest &r);
