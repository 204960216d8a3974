// HTTPSERVER: the request environment of a web request, held in the session object and read with
// CGI::GetHttpEnv. Each field points at text the request reader keeps, or is null when absent.
#pragma once

struct HTTPSERVER {
  const char *REMOTE_ADDR = nullptr;
  const char *REQUEST_METHOD = nullptr;
  const char *CONTENT_TYPE = nullptr;
  const char *QUERY_STRING = nullptr;
  const char *CONTENT_LENGTH = nullptr;
  const char *HTTP_REFERER = nullptr;
  const char *HTTP_HOST = nullptr;
  const char *USER_AGENT = nullptr;
  const char *X_UP_SUBNO = nullptr;
};
