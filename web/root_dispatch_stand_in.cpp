// Stand-in for the console's Job dispatcher until it is merged: every console Job is refused as an
// unknown Job and logged as not built.
#include "cgi.h"

long CGI::PrintRootHTMLBody(const char *Job, const char * /*Next*/) { return JobNotBuilt(Job); }
