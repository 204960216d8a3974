// The page frame of the mid console and of the group pages of the web mail (web folders,
// calendars, group tree, mailing lists): the skin's page head and page script with the login
// token put before their links' '?', the page tail, and the "Access Denied." answer that every
// mid Job gives an account that is no mid administrator.
//
// InsertLoginToken is a pure function of the file's bytes so the tests run it without a server.
// Error contract: a missing head file prints "<html><body>", a missing script prints nothing;
// nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes read of the page head and of the page script.
constexpr size_t MID_HEAD_MAX = 32768;
constexpr size_t MID_SCRIPT_MAX = 65536;
// The page script's first lines are printed as they are: the token goes only before a '?' that
// stands after this many line feeds.
constexpr int32_t MID_SCRIPT_PLAIN_LINES = 221;

// The n bytes with token put before every '?' that has at least plain_lines line feeds before it
// (0: before every '?'). The result ends at the first NUL, as the page sends it.
std::string InsertLoginToken(const char *bytes, size_t n, const char *token, int32_t plain_lines);
