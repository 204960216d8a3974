// A form that sends or creates (a mail, an article, a comment, an account) is taken once. The page
// draws a one-time value into the field kFormOnceField: a random part and a keyed digest of it and
// of the form's owner (the session of a logged-in account, else the client's address), so the
// server knows its own values without keeping them and refuses any other without touching the disk.
// The first submission that carries a value claims it in ./session/once/<group>/ (an exclusive
// creation, so two web workers racing with the same form find one winner), with a digest of what
// was posted, and keeps its result there. A later submission of the same form, the same fields,
// waits for that result and is answered with it, its Job never run; one that posted something else
// is refused. A failed first submission gives the value up again, so the corrected form can be
// sent. The claims of one group (an account, an address) are capped, the oldest given up first,
// and claims older than a day are forgotten.
#pragma once

#include <string>

constexpr const char *kFormOnceField = "FormOnce";

// A fresh value for a form drawn for owner; empty when the server's key cannot be had.
std::string NewFormOnce(const std::string &owner);
// Whether the server drew value for owner (nothing is read but the server's key, once).
bool FormOnceDrawnFor(const std::string &value, const std::string &owner);

class FormOnce {
 public:
  enum class Claim {
    kFirst,    // this submission runs its Job
    kRepeat,   // the same submission was taken before: answered with its result
    kRefused,  // not a value drawn for this owner, or taken by a submission that posted other fields
  };
  // value: the posted field; owner: whom the page was drawn for; group: the folder its claims
  // count against (cap: how many it keeps); posted: the digest of the submission's fields.
  FormOnce(const std::string &value, const std::string &owner, const std::string &group, size_t cap,
           const std::string &posted);
  // Claims the value; for a repeat, waits for the first submission's result and gives it with the
  // answer line it left (result 0: it is still at work and cannot say how it ended).
  Claim Take(long *result, std::string *saved);
  // Keeps the first submission's result (a failure gives the value up).
  void Keep(long result, const std::string &saved);

 private:
  std::string value_;
  std::string owner_;
  std::string folder_;
  size_t cap_;
  std::string posted_;
  std::string path_;
  bool claimed_ = false;
};
