// Template conditions ($if(...);) and the loop-state stack that conditions and loops share.
// A true condition pushes the loop state and opens a condition frame (slot 11); a false or
// malformed one changes nothing. The stack holds LOOP_STACK_MAX states; a deeper push is dropped.
#include <cstring>

#include "cgi.h"
#include "template_engine.h"
#include "wrappers.h"

void CGI::pushloopidx(const LOOPSTRUCT &state) {
  if (stack_height < LOOP_STACK_MAX) {
    stack[stack_height++] = state;
  }
}

LOOPSTRUCT CGI::poploopidx() {
  if (stack_height > 0) {
    --stack_height;
  }
  return stack[stack_height];
}

namespace {

// The operand's value when it names a variable, else the text as written (127 characters at most).
void Operand(CGI *cgi, const char *text, size_t len, char *out) {
  char name[TEMPLATE_VALUE_SIZE];
  const size_t n = len < sizeof name ? len : sizeof name - 1;
  std::memcpy(name, text, n);
  name[n] = '\0';
  if (len < sizeof name && cgi->GetClassVariable(name, out)) {
    return;
  }
  safestrlcpy(out, TEMPLATE_VALUE_SIZE, name);
}

}  // namespace

int CGI::IfProcess(const char *text) {
  if (text == nullptr) {
    return 0;
  }
  const size_t len = std::strlen(text);
  if (len == 0 || text[len - 1] != ')' || len > TEMPLATE_WINDOW) {
    return 0;
  }
  char cond[TEMPLATE_WINDOW + 1];
  std::memcpy(cond, text, len - 1);
  cond[len - 1] = '\0';
  size_t pos = 0;
  size_t oplen = 0;
  const char *op = FindConditionOperator(cond, &pos, &oplen);
  int truth = 0;
  char value[TEMPLATE_VALUE_SIZE];
  if (op == nullptr) {
    truth = GetClassVariable(cond, value);
  } else {
    char a[TEMPLATE_VALUE_SIZE];
    char b[TEMPLATE_VALUE_SIZE];
    Operand(this, cond, pos, a);
    Operand(this, cond + pos + oplen, std::strlen(cond + pos + oplen), b);
    truth = CompareOperands(a, op, b);
  }
  if (!truth) {
    return 0;
  }
  pushloopidx(loopidx);
  loopidx.activeloop = SLOT_CONDITION;
  return 1;
}
