// The server-side state object of a role and its one global instance `ms`. Members take their
// construction values from their initialisers (dnsidx 1, no user data, no virtual addresses).
#include "mailserver.h"

MAILSERVER ms;

MAILSERVER::MAILSERVER() = default;

MAILSERVER::~MAILSERVER() = default;
