// Entry point of every role: the switch on the command line selects what this process runs.
#include <cstdio>

#include "defs.h"

int main(int argc, char **argv) {
  const int32_t role = RoleFromSwitch(argc > 1 ? argv[1] : nullptr);
  std::printf("kelv: role %d selected; roles are not built yet\n", static_cast<int>(role));
  return 0;
}
