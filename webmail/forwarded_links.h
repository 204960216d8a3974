// The download links a stored mail carries (the link table of a mail sent with link files), found
// again when the mail is forwarded with its parts: the forward carries them as the same working
// links, or is refused naming the first one that no longer serves its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compose_mail.h"

class CGI;

// This server's download link base, "http://<CHECKDOMAIN or DOMAINNAME>:<HTTPPORT>/<PGNAME>".
std::string DownloadLinkBase();
// The download links in html whose address is base followed by '?' (the host without regard to
// case), each once, in order; the phone's twins (ML) and links missing a value are left out.
std::vector<CarriedLink> DownloadLinksIn(const std::string &html, const std::string &base);
// 1 when the link still serves its file at `now`: the owner's record lets its address download
// once more and names a readable file of the owner's link folder (*size its size). Counts nothing.
int DownloadLinkWorks(const CarriedLink &link, int64_t now, int64_t *size);
// The links of mailbox mail `fnsector`, forwarded with its parts, into cgi->forwardedlinks (the
// account's own links left to a reopened draft's kept links). 1, or 0 after the error page naming
// the first link that no longer works.
int TakeForwardedLinks(CGI *cgi, int32_t fnsector);
