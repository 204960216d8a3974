// The text of a log line as it is written (core/log_text.cpp). Log lines carry what clients send
// (addresses, subjects, names, commands): control bytes among them are shown as escapes, so no
// client can end a line early, add a line of its own or send terminal codes to whoever reads the
// file. Every other byte, 8-bit text of any charset included, is kept as it is. Cannot fail.
#pragma once

#include <string>

// text with every byte below 0x20 and 0x7f written as "\r", "\n", "\t" or "\xHH", except the one
// line end "\n" that closes the text.
std::string EscapeLogText(const char *text);
