/*
 * Packs a folder into the account's archive and prints a progress line and a download link for it.
 * The archive is made first, because the progress line needs the file count and the link carries
 * the archive's path. The function does not remove the archive or the source folder.
 */
#include "mail_zip_link.h"

#include <cstring>

#include "cgi.h"
#include "config.h"
#include "process.h"
#include "template_engine.h"
#include "wrappers.h"

long ZipMailsForDownload(CGI *cgi, const std::string &folder, const std::string &offered, const char *link_id,
                         bool named) {
  MakeFolderIfMissing(ZIPDIR, 0700);
  MakeFolderIfMissing((std::string(ZIPDIR) + "user").c_str(), 0700);
  // The name holds only the account ID, so each call for one account uses the same path.
  const std::string zip = std::string(ZIPDIR) + "user/eml_" + cgi->ID + ".zip";
  const long files = cgi->ZipFolder(folder.c_str(), zip.c_str(), 1);
  cgi->sock_printf("%s zip %ld files END<br>\r\n<br>\r\n", cgi->ID, files);
  // The length is bounded by the array, so sessionauth need not end in a NUL.
  const std::string href = std::string("/") + PGNAME +
                           std::string(cgi->sessionauth, strnlen(cgi->sessionauth, sizeof cgi->sessionauth)) +
                           "?ID=" + UrlParam(cgi->ID) + "&Job=UserDownload&cat=zip" + (named ? "&DN=1" : "") +
                           "&UD=" + UrlParam(offered.c_str()) + "&path=" + UrlParam(zip.c_str());
  cgi->sock_printf("<a id='%s' href='", link_id);
  // UrlParam protects the values inside the query; this second escaping is for the HTML attribute
  // around the whole link.
  cgi->PrintEscaped(href.c_str());
  cgi->sock_putstring("' Onfocus='this.blur()'><b>");
  cgi->sock_putstring(SPECLANGUAGE ? "EML compression file " : "EML \xbe\xd0\xc3\xe0\xc6\xc4\xc0\xcf ");
  cgi->PrintEscaped(offered.c_str());
  cgi->sock_putstring(SPECLANGUAGE ? " download</b></a> (Download now or it will be deleted automatically.)<br>\r\n"
                                   : " \xb3\xbb\xb7\xc1\xb9\xde\xb1\xe2</b></a> (\xc0\xda\xb5\xbf\xc0\xb8\xb7\xce "
                                     "\xbb\xe8\xc1\xa6\xb5\xc7\xb4\xcf \xc1\xf6\xb1\xdd \xb3\xbb\xb7\xc1 "
                                     "\xb9\xde\xc0\xb8\xbc\xbc\xbf\xe4.)<br>\r\n");
  return files;
}
