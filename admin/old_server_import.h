// The settings of the mail import from an old POP3 server (./data/extpop.dat, four text lines:
// server, port, keep copies, address login) and the login name the import uses. The import itself
// is CGI::ProcessRootPopRead (old_server_import.cpp); the page that edits the file is RootData
// (root_data_page.cpp).
//
// Error contract: nothing here logs. A missing or unreadable file gives the defaults; a write
// that fails leaves the old file (0).
#pragma once

#include <cstdint>
#include <string>

constexpr const char *kExtPopPath = "./data/extpop.dat";
constexpr size_t kExtPopServerMax = 31;

struct ExtPopSettings {
  std::string server = "127.0.0.1";
  int32_t port = 110;
  int32_t keep = 1;       // 1: the mails stay on the old server
  int32_t addrlogin = 0;  // 1: log in with the account's address, 0: with the bare ID
};

// The settings of the file's text (lines ended by LF or CR LF; a missing line keeps its default).
ExtPopSettings ParseExtPopSettings(const std::string &text);
ExtPopSettings ReadExtPopSettings(const char *path);
// The four lines a save writes from the form's values (null: not sent). The server is cut to its
// first 31 characters and the port kept as sent when its leading number is a port; both end at
// their first control byte, so that a value never becomes a line of its own.
std::string ExtPopFileText(const char *server, const char *port, bool keep, bool addrlogin);
// Replaces the file (temporary file, sync, rename; mode 0600). 1 or 0.
[[nodiscard]] int WriteExtPopSettings(const char *path, const std::string &text);

// The USER name: the ID, or with address login the account's Domain when it is an address,
// <id>@<Domain> for a bare domain, <id>@<maindomain> when Domain is empty.
std::string OldServerUser(const char *id, const char *domain, const char *maindomain, int32_t addrlogin);
