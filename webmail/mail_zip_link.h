// The mail archive a user downloads once: a folder of copied mails packed into
// ZIPDIR user/eml_<ID>.zip and offered by a UserDownload link on the progress page.
#pragma once

#include <string>

class CGI;

// Packs `folder`, prints the file count and the link (element id `link_id`) offering the archive
// as `offered`; `named` asks the download to keep that name. Gives the files packed.
long ZipMailsForDownload(CGI *cgi, const std::string &folder, const std::string &offered, const char *link_id,
                         bool named);
