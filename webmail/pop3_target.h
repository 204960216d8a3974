// Where the collection from external POP3 accounts may connect: a port of the administrator's list
// (EXTPOP3PORTS: numbers and "low-high" ranges separated by ';', ',' or blanks) and, unless the
// administrator allows them (EXTPOP3PRIVATE), no address of this host, of a private, shared,
// link-local or reserved network, nor multicast. Pure; nothing is logged.
#pragma once

#include <cstdint>

// address in network byte order; 1 when the collection may connect there.
int Pop3TargetAllowed(uint32_t address, int32_t port, const char *ports, int allow_private);
