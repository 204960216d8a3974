// A form that sends or creates (a mail, an article, a comment, an account) is taken once: the page
// draws a one-time value into the field kFormOnceField, the first submission that carries it claims
// it in ./session/once/ (an exclusive creation, so two web workers racing with the same form find
// one winner) and keeps its result there; a later submission of the same form waits for that result
// and is answered with it, its Job never run. A failed first submission gives the value up again,
// so the corrected form can be sent. Values of forms older than a day are forgotten.
#pragma once

#include <string>

constexpr const char *kFormOnceField = "FormOnce";

// A fresh value for a form's field.
std::string NewFormOnce();

class FormOnce {
 public:
  // value: the request's field (null or not a drawn value: the form is not watched).
  explicit FormOnce(const char *value);
  // Claims the value, or, when an earlier submission holds it, waits for its result and gives true
  // with the result and the answer line it left.
  bool Repeated(long *result, std::string *saved);
  // Keeps the first submission's result (a failure gives the value up).
  void Keep(long result, const std::string &saved);

 private:
  std::string path_;
  bool claimed_ = false;
};
