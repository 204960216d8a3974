// The session object of a connection, constructed in memory that the process keeps from one
// connection to the next: a worker that serves many connections maps and faults in the large
// object once, not once per connection. One object at a time; EndMailSessionObject destroys it
// (the memory stays for the next).
#pragma once

class CGI;

CGI *NewMailSessionObject();
void EndMailSessionObject(CGI *c);
