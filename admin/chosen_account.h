// One account of a bulk console Job: its name shown, then the account locked only while it is
// read, so the Job's own work takes the lock again when it writes.
#pragma once

#include <cstddef>
#include <string>

class CGI;

// Prints the chosen name, checks it and loads the account. false (after "read error" or
// "lock error" was printed) when it cannot be had; id gets the lower-cased ID.
bool LoadChosenAccount(CGI *cgi, const std::string &given, char *id, size_t idsize);
