// The console's Jobs (names beginning "Root") and its dispatcher, which web/ hands them to.
// app/main.cpp registers both.
#pragma once

#include "job_tables.h"

JobTable ConsoleJobs();
// The language-pack text that names a console Job's page (its link on the start page), or 0.
int32_t ConsolePageTitle(const char *job);
// Serves one console Job through CGI::PrintRootHTMLBody (admin/root_dispatch.cpp).
long DispatchConsoleJob(CGI *cgi, const char *job, const char *next);
// True while the built-in or the drawn password is in force: the console then serves only the
// page that replaces it (and the logout).
bool ConsolePasswordChangeDue();
