// The session object of a connection, constructed in memory that the process keeps from one
// connection to the next: a worker that serves many connections maps and faults in the large
// object once, not once per connection, and gives its pages back only once idle. One object at a
// time; EndMailSessionObject destroys it (the memory stays for the next).
#pragma once

class CGI;

CGI *NewMailSessionObject();
// The same, with every byte of the memory cleared first: members without an initialiser start as
// they would in fresh memory, so nothing of the previous connection can show through them.
CGI *NewClearedSessionObject();
void EndMailSessionObject(CGI *c);
// The object that answers the quick requests of kept connections (static files), apart from the
// session object: made cleared once per process and used again, so no session shows through it.
CGI *KeptRequestSessionObject();
// For a worker idle between connections (no session, no kept request being answered): the pages
// of both objects go back to the kernel, and the next use starts from cleared memory again.
void ReleaseIdleSessionMemory();
