// Entry point of every role: the switch on the command line selects what this process runs.
#include "role_start.h"

int main(int argc, char **argv) { return RunProcess(argc, argv); }
