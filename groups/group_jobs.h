// The user Jobs that groups/ handles: the mid administrator's pages, web folders, calendars,
// personal mailing lists and the group tree.
#pragma once

#include "job_tables.h"

JobTable GroupUserJobs();
