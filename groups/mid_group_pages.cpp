// The mid administrator's pages of his board group's look: the footer and logo (Job MidSkinEdit)
// and the notice (Job MidNoticeMessage). The files are named by his board group number:
// ./skin/common/images/midlogo_<gid>.gif, ./skin/common/khtmls/midtail_<gid>.html and
// ./data/notice_<gid>.msg; a missing file means the default.
//
// A logo is kept only when its bytes begin as a GIF, PNG or JPEG image and it is at most 512 KB;
// each upload is read from its own upload file, and the logo is written whole under a temporary
// name and renamed over the old one, which stays when the upload is refused. The footer keeps the
// posted bytes (it is HTML by design); the pages show the stored texts escaped in their fields.
// The pages are views; every change comes by POST with the session's form key.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "mid_admin.h"
#include "mid_page_frame.h"
#include "page_values.h"
#include "process.h"
#include "upload_gate.h"
#include "wrappers.h"

namespace {

constexpr size_t MID_LOGO_MAX = 512 * 1024;
// The answer lines of the look's and the notice's saves.
constexpr int32_t kLpsNoticeSaved = 391;
constexpr int32_t kLpsNotice = 981;

std::string Gid(const CGI *cgi) { return std::to_string(cgi->session->BoardGroup); }
std::string LogoPath(const CGI *cgi) { return "./skin/common/images/midlogo_" + Gid(cgi) + ".gif"; }
std::string TailPath(const CGI *cgi) { return "./skin/common/khtmls/midtail_" + Gid(cgi) + ".html"; }
std::string NoticePath(const CGI *cgi) { return "./data/notice_" + Gid(cgi) + ".msg"; }

// A whole file's bytes (at most max); empty when it cannot be read.
std::string ReadWhole(const std::string &path, size_t max) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return out;
  }
  char buf[4096];
  size_t n;
  while (out.size() < max && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
  }
  std::fclose(f);
  if (out.size() > max) {
    out.resize(max);
  }
  return out;
}

std::string WithoutCr(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

bool IsImage(const std::string &b) {
  const auto starts = [&b](const char *magic, size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
  return starts("GIF87a", 6) || starts("GIF89a", 6) || starts("\x89PNG\r\n\x1a\n", 8) || starts("\xff\xd8\xff", 3);
}

// The uploads of the request, each from its own file; 1 when one was taken as the logo, 0 when
// one was refused, -1 when the request carried none.
int TakeLogo(CGI *cgi) {
  int result = -1;
  for (int32_t i = 0; i < cgi->mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
    if (cgi->mp.tempfn[0] == '\0' || cgi->mp.filelength[i] <= 2) {
      continue;
    }
    const size_t len = cgi->mp.filelength[i] - 2;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
    const std::string bytes = ReadWhole(std::string(cgi->mp.tempfn) + suffix, MID_LOGO_MAX + 1);
    if (len > MID_LOGO_MAX || bytes.size() < len || !IsImage(bytes)) {
      result = 0;
      continue;
    }
    if (!WriteDurableFile(LogoPath(cgi).c_str(), bytes.data(), len, 0)) {
      result = 0;
      continue;
    }
    result = 1;
  }
  return result;
}

void ShowSkinEdit(CGI *cgi, const char *message) {
  const std::string link = MidLink(cgi);
  const std::string action = link.substr(0, link.size() - 1);
  cgi->PrintMidHTMLHead();
  cgi->sock_printf("<table>\r\n<tr><td><img src=\"%s/images/midtitleskin.gif\" alt=\"\"></td></tr>\r\n", IMGHOST);
  if (message != nullptr) {
    cgi->sock_printf("<tr><td id=\"midmessage\">%s</td></tr>\r\n", message);
  }
  const std::string tail = WithoutCr(ReadWhole(TailPath(cgi), 65536));
  cgi->sock_printf("<tr><td><form name=\"Form4\" method=\"post\" action=\"%s\">"
                   "<input type=\"hidden\" name=\"ID\" value=\"%s\"><input type=\"hidden\" name=\"Job\" value=\"MidSkinEdit\">"
                   "<input type=\"hidden\" name=\"OK\" value=\"Save\"><input type=\"hidden\" name=\"FormKey\" value=\"%s\">"
                   "%s<br><textarea name=\"Body\" rows=\"5\" cols=\"70\">",
                   HtmlText(action.c_str()).c_str(), HtmlText(cgi->ID).c_str(), HtmlText(cgi->formkey).c_str(),
                   MT(M_BOTTOM));
  cgi->sock_putstring(HtmlText(tail.c_str()).c_str());
  cgi->sock_printf("</textarea><br><input type=\"image\" id=\"savetail\" src=\"%s/images/rootbutsave.gif\" alt=\"\">"
                   "</form></td></tr>\r\n",
                   IMGHOST);
  if (!MakeUploadName(cgi->upfn, sizeof cgi->upfn)) {
    cgi->upfn[0] = '\0';
  }
  cgi->sock_printf("<tr><td><form name=\"form_upload\" method=\"post\" enctype=\"multipart/form-data\" "
                   "action=\"%supfn=%s\" onsubmit=\"return CheckUploadForm('%s')\">"
                   "<input type=\"hidden\" name=\"ID\" value=\"%s\"><input type=\"hidden\" name=\"Job\" value=\"MidSkinEdit\">"
                   "<input type=\"hidden\" name=\"work\" value=\"upload\"><input type=\"hidden\" name=\"OK\" value=\"Save\">"
                   "<input type=\"hidden\" name=\"FormKey\" value=\"%s\">%s<br>"
                   "<input type=\"file\" name=\"File1\" size=\"34\"> "
                   "<input type=\"image\" name=\"accept\" id=\"uploadlogo\" src=\"%s/images/midbutupload.gif\" alt=\"%s\"> "
                   "<a href=\"javascript:DeleteLogo('%s')\"><img src=\"%s/images/midbutdelete.gif\" alt=\"%s\"></a>"
                   "</form></td></tr>\r\n",
                   HtmlText(link.c_str()).c_str(), cgi->upfn, cgi->upfn, HtmlText(cgi->ID).c_str(), HtmlText(cgi->formkey).c_str(),
                   MT(M_TOPLOGO), IMGHOST, MT(M_UPLOAD), ScriptText(cgi->ID).c_str(), IMGHOST, MT(M_DELETE));
  cgi->sock_printf("<tr><td><a href=\"javascript:helpview()\">%s</a><div id=\"help_print\" style=\"display:none\">"
                   "%s<br>%s<br>%s<br><a href=\"javascript:helpclose()\">%s</a></div></td></tr>\r\n</table>\r\n",
                   MT(M_HELP), MT(M_H_BOTTOM), MT(M_H_LOGO), MT(M_H_LOGODEL), MT(M_CLOSE));
  cgi->PrintMidHTMLTail();
}

void ShowNotice(CGI *cgi) {
  const std::string link = MidLink(cgi);
  const std::string action = link.substr(0, link.size() - 1);
  const std::string text = ReadWhole(NoticePath(cgi), 65536);
  const size_t lf = text.find('\n');
  std::string subject = WithoutCr(text.substr(0, lf));
  if (subject.size() > 1023) {
    subject.resize(1023);
  }
  const std::string body = lf == std::string::npos ? "" : WithoutCr(text.substr(lf + 1));
  cgi->PrintMidHTMLHead();
  cgi->sock_printf("<table>\r\n<tr><td><img src=\"%s/images/midtitlenotice.gif\" alt=\"\"></td></tr>\r\n", IMGHOST);
  cgi->sock_printf("<tr><td><form name=\"Form4\" method=\"post\" action=\"%s\">"
                   "<input type=\"hidden\" name=\"ID\" value=\"%s\"><input type=\"hidden\" name=\"Job\" value=\"MidNoticeMessage\">"
                   "<input type=\"hidden\" name=\"OK\" value=\"Save\"><input type=\"hidden\" name=\"FormKey\" value=\"%s\">"
                   "%s <input type=\"text\" name=\"Subject\" size=\"58\" maxlength=\"63\" value=\"%s\"> "
                   "<a href=\"javascript:DeleteNoticeMessage('%s')\">%s</a><br>%s<br>"
                   "<textarea name=\"Body\" rows=\"12\" cols=\"70\">",
                   HtmlText(action.c_str()).c_str(), HtmlText(cgi->ID).c_str(), HtmlText(cgi->formkey).c_str(),
                   MT(M_SUBJECT), HtmlText(subject.c_str()).c_str(), ScriptText(cgi->ID).c_str(), MT(M_DELETE),
                   MT(M_CONTENT));
  cgi->sock_putstring(HtmlText(body.c_str()).c_str());
  cgi->sock_printf("</textarea><br><input type=\"image\" id=\"savenotice\" src=\"%s/images/rootbutsave.gif\" alt=\"\">"
                   "</form></td></tr>\r\n<tr><td>%s</td></tr>\r\n</table>\r\n",
                   IMGHOST, MT(M_H_NOTICE));
  cgi->PrintMidHTMLTail();
}

}  // namespace

long CGI::ProcessMidSkinEdit() {
  if (MidAdminRefused()) {
    return 0;
  }
  const char *work = search("work");
  const char *message = nullptr;
  if (work != nullptr && strcasecmp(work, "upload") == 0) {
    if (TakeLogo(this) == 0) {
      message = MT(M_LOGO_REFUSED);
    } else {
      SetSaveAnswer(kLpsSaved, MT(M_TOPLOGO));
      WriteLog(LOGFNw, 0, "M(%s): Upload group logo. (group:%d midadmin:%s)\n", ipstr, session->BoardGroup, ID);
    }
  } else if (work != nullptr && strcasecmp(work, "delete") == 0) {
    (void)::unlink(LogoPath(this).c_str());
    SetSaveAnswer(kLpsDeleted, MT(M_TOPLOGO));
  } else if (search("OK") != nullptr) {
    const char *body = search("Body");
    if (body != nullptr && body[0] != '\0') {
      if (!WriteDurableFile(TailPath(this).c_str(), body, std::strlen(body), 0)) {
        ErrorPage(LPS(190));
        return 0;
      }
      SetSaveAnswer(kLpsSaved, MT(M_BOTTOM));
    } else {
      (void)::unlink(TailPath(this).c_str());
      SetSaveAnswer(kLpsDeleted, MT(M_BOTTOM));
    }
  }
  ShowSkinEdit(this, message);
  return 1;
}

long CGI::ProcessMidNoticeMessage() {
  if (MidAdminRefused()) {
    return 0;
  }
  if (search("OK") != nullptr) {
    const char *subject = search("Subject");
    const char *body = search("Body");
    if (subject != nullptr && subject[0] != '\0' && body != nullptr && body[0] != '\0') {
      const std::string text = std::string(subject) + "\r\n" + body;
      if (!WriteDurableFile(NoticePath(this).c_str(), text.data(), text.size(), 0)) {
        ErrorPage(LPS(198));
        return 0;
      }
      SetSaveAnswer(kLpsNoticeSaved);
    } else {
      (void)::unlink(NoticePath(this).c_str());
      SetSaveAnswer(kLpsDeleted, LPS(kLpsNotice));
    }
  }
  ShowNotice(this);
  return 1;
}
