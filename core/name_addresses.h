// The addresses a display name shows to whoever reads it, for the rule that an authenticated
// sender's name shows no address but the account's own (SMTP after AUTH and the web composer).
//
// The name is read as a mail client shows it: encoded words decoded, full-width forms folded to
// their ASCII letters, zero-width characters and direction marks dropped (they are invisible, so
// "alice<ZWSP>@a.test" reads as alice@a.test). Every word around an '@' with a dotted domain is an
// address shown; one holding a letter outside ASCII (a Cyrillic or Greek look-alike) is kept as it
// is, so it matches no account, as the address rule refuses such letters in an address. A name
// without such a word (Korean, accented, any script) shows none.
#pragma once

#include <string>
#include <vector>

struct NameAddresses {
  // An encoded word the decoder cannot read (UTF-16, UTF-32): what a client shows is unknown.
  bool unreadable = false;
  std::vector<std::string> addresses;
};

// name: a display name as written (encoded words, raw UTF-8 or the stored form with references).
NameAddresses AddressesShownInName(const std::string &name);
// UTF-8 text with full-width forms and odd blanks folded and invisible characters dropped.
std::string FoldedNameText(const std::string &utf8);
