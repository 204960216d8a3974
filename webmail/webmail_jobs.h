// The user Jobs that webmail/ handles: the user's mail, settings, account and board Jobs.
#pragma once

#include "job_tables.h"

JobTable WebmailUserJobs();
