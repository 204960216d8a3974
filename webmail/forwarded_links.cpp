// Download links carried by a forward with parts (see forwarded_links.h). The links are found in
// the original's HTML part, where the link table of a mail with link files stands; only this
// server's links count. A link is checked against its owner's record without spending a download.
#include "forwarded_links.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cgi.h"
#include "compose_flow.h"
#include "config.h"
#include "language_pack.h"
#include "path_check.h"
#include "path_jail.h"
#include "process.h"
#include "public_endpoints.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr size_t kHtmlRead = 262144;  // the link table stands at the top of the HTML part

// Undoes query escaping: "a%2Fb+c" gives "a/b c". A '%' with fewer than two characters after it
// stays as it is, so a value ending in "%4" keeps both characters.
std::string Decoded(const std::string &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out += static_cast<char>(hex2dec(v[i + 1], v[i + 2]));
      i += 2;
    } else {
      out += v[i] == '+' ? ' ' : v[i];
    }
  }
  return out;
}

// The query values of one link; false for a phone twin or a link missing a value.
bool ParseLink(const std::string &href, size_t query, CarriedLink *l) {
  l->href = href;
  bool phone = false;
  size_t at = query;
  // Each step cuts one pair, up to the next '&' or the end of href. The last pair sets at to
  // href.size() + 1, which ends the loop; a trailing '&' only yields one empty pair, which matches
  // no key.
  while (at <= href.size()) {
    size_t end = href.find('&', at);
    end = end == std::string::npos ? href.size() : end;
    const std::string pair = href.substr(at, end - at);
    const size_t eq = pair.find('=');
    // Without a '=' eq is npos, so the whole pair becomes the key and its value stays empty.
    const std::string key = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : Decoded(pair.substr(eq + 1));
    if (key == "ML") {
      phone = true;
    } else if (key == "LK") {
      l->owner = value;
    } else if (key == "RM") {
      l->rm = value;
    } else if (key == "RT") {
      l->rt = value;
    } else if (key == "UR") {
      l->ur = value;
    } else if (key == "DL") {
      l->name = value;
    }
    at = end + 1;
  }
  return !phone && !l->owner.empty() && !l->rm.empty() && !l->rt.empty() && !l->ur.empty() && !l->name.empty();
}

}  // namespace

// CHECKDOMAIN wins when it is set. DownloadLinksIn matches this text as a prefix, so a link
// written with another host, port or program name is not found.
std::string DownloadLinkBase() {
  const std::string host = rootsession.CHECKDOMAIN[0] != '\0' ? rootsession.CHECKDOMAIN : rootsession.DOMAINNAME;
  return "http://" + ComposeOneLine(host.c_str()) + ":" + std::to_string(HTTPPORT) + "/" + PGNAME;
}

std::vector<CarriedLink> DownloadLinksIn(const std::string &html, const std::string &base) {
  std::vector<CarriedLink> out;
  const std::string lead = base + "?";
  size_t at = 0;
  while ((at = html.find("href=", at)) != std::string::npos) {
    at += 5;
    const char quote = at < html.size() ? html[at] : '\0';
    // An unquoted address is passed over; at already stands behind "href=", so the search still
    // moves on.
    if (quote != '\'' && quote != '"') {
      continue;
    }
    const size_t end = html.find(quote, at + 1);
    // No closing quote, as when the read limit cut the text inside a link: a partial address is
    // never taken.
    if (end == std::string::npos) {
      break;
    }
    const std::string href = html.substr(at + 1, end - at - 1);
    at = end;
    CarriedLink l;
    // The size test demands at least one character of query, and lead.size() is where ParseLink
    // starts reading it.
    if (href.size() <= lead.size() || strncasecmp(href.c_str(), lead.c_str(), lead.size()) != 0 ||
        !ParseLink(href, lead.size(), &l)) {
      continue;
    }
    bool seen = false;
    // Compared as raw text, so two spellings of one address both stay.
    for (const CarriedLink &o : out) {
      seen = seen || o.href == href;
    }
    if (!seen) {
      out.push_back(l);
    }
  }
  return out;
}

int DownloadLinkWorks(const CarriedLink &link, int64_t now, int64_t *size) {
  int64_t rt = 0;
  // The three values become parts of a file name below, so they are checked before the path is
  // built.
  if (!IsSafePathName(link.owner.c_str(), PATHNAME_ID) || !ParseRequestNumber(link.rt.c_str(), &rt) || rt < 0 ||
      !IsSafePathName(link.ur.c_str(), PATHNAME_UPLOAD)) {
    return 0;
  }
  std::string bytes;
  FILE *f = OpenLowerCased(("./data/userd/" + link.owner + "/temp/" + link.rt + "_" + link.ur + ".link").c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  char buf[4096];
  size_t n;
  while ((n = safefread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, n);
  }
  safefclose(f);
  std::string path;
  std::string clean;
  struct stat st {};
  // The record is worked on in the local copy in bytes and never written back here, which is why
  // checking spends no download. The path it names must also lie below the owner's _link folder
  // and be a readable regular file.
  if (!ConsumeLinkRecord(&bytes, link.rm.c_str(), rt, now, &path) ||
      !PathBelow(path, std::string(WEBDIR) + link.owner + "/_link/", &clean) || stat(clean.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || access(clean.c_str(), R_OK) != 0) {
    return 0;
  }
  *size = static_cast<int64_t>(st.st_size);
  return 1;
}

int TakeForwardedLinks(CGI *cgi, int32_t fnsector) {
  cgi->forwardedlinks.clear();
  const int32_t at = FindMailRecord(cgi, fnsector);
  if (at < 0) {
    return 1;
  }
  std::string html;
  // A parse left from an earlier mail of this request would be read instead.
  cgi->eps = nullptr;
  cgi->RealMailHtmlText(cgi->ID, at, cgi->userdata.section800[at].RecvTime, kHtmlRead, &html);
  // html holds its own text by now; dropping the parse keeps later readers in this request from
  // taking the original for their mail.
  cgi->eps = nullptr;
  const bool draft = cgi->search("DraftIndex") != nullptr;
  for (const CarriedLink &l : DownloadLinksIn(html, DownloadLinkBase())) {
    // Skipped before the check, so a dead link of the account's own does not refuse a reopened
    // draft.
    if (draft && strcasecmp(l.owner.c_str(), cgi->ID) == 0) {
      continue;
    }
    int64_t size = 0;
    if (!DownloadLinkWorks(l, cgi->gtime, &size)) {
      char text[1024];
      std::snprintf(text, sizeof text, LPS(149), PageText(l.name).c_str());
      cgi->ErrorPage(text);
      // A refusal leaves no links behind, not even those that passed before the failing one.
      cgi->forwardedlinks.clear();
      return 0;
    }
    cgi->forwardedlinks.push_back(l);
  }
  return 1;
}
