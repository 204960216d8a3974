// What a web request brings to a form's one-time value (form_once.h): whose forms it draws and
// claims (the session of a logged-in account, else the client's address), which Jobs claim one,
// and the digest of what a submission posted.
#pragma once

#include <cstddef>
#include <string>

class CGI;

struct FormOnceOwner {
  std::string owner;  // what a value is drawn for
  std::string group;  // the folder its claims count against: the account's, or the address's
  size_t cap = 0;     // the claims the group keeps
};

FormOnceOwner FormOnceOwnerOf(CGI *c);
// The value a page's form carries.
std::string FormOnceForPage(CGI *c);
// Whether the Job's form carries a value it must claim: a Send of the compose page (not a draft),
// a board article or comment, a sign-up.
bool JobClaimsFormOnce(CGI *c, const char *job);
// The digest of every posted field but the value itself, the uploads' names and sizes and the
// owner: the same submission gives the same digest.
std::string PostedFieldsDigest(CGI *c, const std::string &owner);
