// FREE's part of the process model: the mail-index map service at start, per request and at end.
#include "freemap_service.h"
#include "mailserver.h"

int MAILSERVER::FreeRoleStart() { return FreemapStart(mailindexmap); }

int32_t MAILSERVER::FreeRoleServe(int32_t index) { return FreemapServe(mailindexmap, index); }

int32_t MAILSERVER::FreeRoleTake(int32_t index) { return FreemapTake(mailindexmap, index); }

void MAILSERVER::FreeRoleEnd() { FreemapEnd(mailindexmap); }
