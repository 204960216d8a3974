// The one reader of who a mail is from: an RFC 5322 mailbox-list (From, Sender, Resent-From).
//
// The address of each mailbox comes from the angle brackets or the bare address only: display names,
// quoted strings and comments are read as such and never searched for an address, and encoded
// words are left encoded (a name that decodes to something address-like names nothing). The SMTP
// sender check, the parser's stored From and every page's sender split (AnalyzeSender) read
// through here, so they pick the same address.
#pragma once

#include <string>
#include <vector>

struct Mailbox {
  std::string name;     // the display name as written: words joined by one blank, quotes removed
  std::string address;  // local@domain as written
};

struct MailboxList {
  // The whole text is a mailbox-list. Display names may hold 8-bit bytes, '.' and quoted pairs
  // (as mailers write them); no group, route, empty entry or text after an address.
  bool readable = false;
  // The mailboxes read. For a text that is not a list, each entry's pick: its first angle
  // bracket holding a whole address, else its first address outside quotes and comments
  // (GetEmail).
  std::vector<Mailbox> boxes;
};

// The longest address taken: what a path of RFC 5321 carries.
constexpr size_t kMailAddressMax = 254;

// The one address reader: the address of text, whole, or empty; never a piece of one. text is a
// path (<a@b.c>), a bare address or one mailbox (display name, quotes and comments around it; the
// address is the mailbox's, never one inside the name). The address is an RFC 5322 addr-spec
// ('+', '%', '/', '=' and a quoted local part kept as written) of printable ASCII whose domain is
// a dotted host name or an address literal, at most kMailAddressMax characters.
std::string ReadAddress(const std::string &text);
// Where the address of a free text lies (list-file lines, stored fields): the whole text read as
// by ReadAddress, else its first angle bracket holding just an address, else its first word that
// is one whole address. false when there is none. GetEmail is this reader in place.
bool FindAddressIn(const std::string &text, size_t *start, size_t *len);

// Reads an unfolded header value.
MailboxList ReadMailboxList(const std::string &value);
// The address a From value names: the first mailbox's, empty when there is none.
std::string FromAddress(const std::string &value);
// A display name as shown: its encoded words decoded (EUC-KR), raw 8-bit bytes read in the
// charset the mail declares (DecodedHeaderText), control bytes as blanks.
std::string ShownName(const std::string &name, const std::string &declared = std::string());
// A From value as the parse result keeps it, at most max bytes: the first mailbox read, as
// name <address> (the name decoded, quoted where it needs to be, cut at a whole character) or the
// bare address. The address is kept whole or not at all (empty), never cut into another one.
std::string StoredFromText(const std::string &value, size_t max, const std::string &declared = std::string());
// The same for a resent mail, resent the newest Resent-From value standing above the From: the
// resender's address follows as a comment, "Alice <alice@a.test> (resent by mallory@a.test)",
// unless it is the From's own. Without room for both, the resender's address alone.
std::string StoredFromText(const std::string &value, const std::string &resent, size_t max,
                           const std::string &declared = std::string());
// The resender a stored sender text names (above), empty when it names none; from_text (may be
// null) receives the text before the mark then.
std::string ResentByOf(const std::string &stored, std::string *from_text = nullptr);
// The sender text of a mailbox record, at most max bytes, from a From already in the stored form
// (the parse result's): cut before its address is, its resender kept; a text naming no address as
// it is (the caller cuts it).
std::string RecordSenderText(const std::string &from, size_t max);
