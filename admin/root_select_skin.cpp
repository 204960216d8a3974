// The console's skin chooser (Job RootSelectSkin): the folders of ./skin/ that a web mail user can
// be shown (not "mobile", not a shared "common" folder) in a select and as preview pictures. Only
// an offered folder whose name passes the skin-name rule is stored, so a template path is never
// formed from a name the page did not offer.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Bounds the list, and with it the page. Folders are counted as the search finds them, before
// sorting, so beyond 100 the search order decides which are offered.
constexpr size_t kSkinsMax = 100;

// Keeps a null pointer out of the %s of a log line.
const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The skins offered, sorted without regard to case.
std::vector<std::string> OfferedSkins() {
  std::vector<std::string> skins;
  FILESEARCH fs;
  for (int ok = fs.FindFirst("./skin/"); ok && skins.size() < kSkinsMax; ok = fs.FindNext()) {
    const char *name = fs.FindFileName();
    // The two exclusions differ: "mobile" must be the whole name, in either case, so "mobile2"
    // stays, while "common" anywhere in the name drops the folder, as in "mycommon".
    if (name == nullptr || name[0] == '.' || fs.FindFileType() != 1 || strcasecmp(name, "mobile") == 0 ||
        std::strstr(name, "common") != nullptr) {
      continue;
    }
    skins.emplace_back(name);
  }
  // The position after sorting is also the number the preview links pass to sel_skin.
  std::sort(skins.begin(), skins.end(),
            [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  return skins;
}

// Shared by the page and the save, so a name the select leaves out is also refused when posted.
bool Selectable(const std::string &skin) { return IsSafePathName(skin.c_str(), PATHNAME_SKIN) != 0; }

std::string Escaped(const std::string &s) {
  std::string out;
  AppendHtmlEscaped(&out, s.c_str());
  return out;
}

// The picture lies beside the skin folders, not inside them: skin "blue" needs
// ./skin/preview_blue.gif. If stat fails for whatever reason, the skin is shown by name alone.
bool HasPreview(const std::string &skin) {
  struct stat st;
  return ::stat(("./skin/preview_" + skin + ".gif").c_str(), &st) == 0;
}

}  // namespace

// Reads the folders once and shows them twice, first as the select that posts CurSkin and then as
// a table of previews. The hidden OK field makes the post a save in ProcessRootSelectSkin.
void CGI::ShowRootSelectSkin() {
  if (cmd_flag != 0) {
    return;
  }
  const std::vector<std::string> skins = OfferedSkins();
  PrintCommonHTMLHead();
  sock_printf("<form name=\"Form9\" method=\"post\" action=\"/%s\">\r\n<input type=\"hidden\" name=\"Job\" "
              "value=\"RootSelectSkin\"><input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
              PGNAME);
  PrintConsoleTokenField();
  sock_printf("%s <select name=\"CurSkin\">", SPECLANGUAGE ? "Webmail skin" : "\xc0\xa5\xb8\xde\xc0\xcf \xbd\xba\xc5\xb2");
  for (const std::string &s : skins) {
    if (Selectable(s)) {
      // The stored name is matched without regard to case, so a stored "Blue" still preselects the
      // folder "blue".
      sock_printf("<option value=\"%s\"%s>%s</option>", Escaped(s).c_str(),
                  strcasecmp(s.c_str(), rootsession.CurSkinName) == 0 ? " selected" : "", Escaped(s).c_str());
    }
  }
  sock_printf("</select>\r\n<input type=\"image\" src=\"%s/images/rootbutsave.gif\" alt=\"%s\">\r\n</form>\r\n"
              "<table class=\"console\"><tr>",
              IMGHOST, SPECLANGUAGE ? "Save" : "\xc0\xfa\xc0\xe5");
  for (size_t i = 0; i < skins.size(); ++i) {
    // Starts a new row before items 3, 6, 9 and so on; item 0 is left out because its row is
    // already open.
    if (i > 0 && i % 3 == 0) {
      sock_putstring("</tr><tr>");
    }
    const std::string name = Escaped(skins[i]);
    // The file is looked up by the raw name, while the address in the page takes the escaped one.
    const std::string picture =
        HasPreview(skins[i]) ? "<img src=\"/skin/preview_" + name + ".gif\" width=\"205\" height=\"149\" alt=\"\"><br>"
                             : "";
    // The skin in use is bold and has no link. A folder that fails the name rule is still listed,
    // but as plain text that cannot be chosen.
    if (strcasecmp(skins[i].c_str(), rootsession.CurSkinName) == 0) {
      sock_printf("<td>%s<b>%s</b></td>", picture.c_str(), name.c_str());
    } else if (Selectable(skins[i])) {
      sock_printf("<td><a href=\"javascript:sel_skin(%d, '%s')\">%s%s</a></td>", static_cast<int>(i), name.c_str(),
                  picture.c_str(), name.c_str());
    } else {
      sock_printf("<td>%s%s</td>", picture.c_str(), name.c_str());
    }
  }
  sock_printf("</tr></table>\r\n<p><a href=\"javascript:helpview()\">?</a></p>\r\n<div id=\"help_print\" "
              "style=\"display:none\"><p>%s</p><p>%s</p><a href=\"javascript:helpclose()\">x</a></div>\r\n"
              "<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n",
              SPECLANGUAGE ? "If preview_skinname.gif file by 205*149 (20% resized from 1024*768) is in the skin "
                             "folder, the image is displayed by thumbnail for the skin."
                           : "\xbd\xba\xc5\xb2 \xc6\xfa\xb4\xf5\xbf\xa1 205*149 \xc5\xa9\xb1\xe2\xc0\xc7 preview_skinname.gif \xc6\xc4\xc0\xcf\xc0\xcc \xc0\xd6\xc0\xb8\xb8\xe9 \xb1\xd7 \xb1\xd7\xb8\xb2\xc0\xcc \xb9\xcc\xb8\xae\xba\xb8\xb1\xe2\xb7\xce \xc7\xa5\xbd\xc3\xb5\xcb\xb4\xcf\xb4\xd9.",
              SPECLANGUAGE ? "The name of a skin folder is must be in 15 characters."
                           : "\xbd\xba\xc5\xb2 \xc6\xfa\xb4\xf5\xc0\xc7 \xc0\xcc\xb8\xa7\xc0\xba 15\xc0\xda \xc0\xcc\xb3\xbb\xbf\xa9\xbe\xdf \xc7\xd5\xb4\xcf\xb4\xd9.",
              IMGHOST);
  PrintCommonHTMLTail();
}

// Checks run from cheap to costly: the length, then the name rule, then the folders on disk.
// Nothing in the settings record changes until all have passed. Remote commands may change the
// skin too and get a code where the console gets a page.
long CGI::ProcessRootSelectSkin() {
  if (search("OK") == nullptr) {
    ShowRootSelectSkin();
    return 1;
  }
  const char *cur = search("CurSkin");
  // A missing field counts as length 0, so cur is not null past this check and can be used as a
  // string below.
  const size_t len = cur != nullptr ? std::strlen(cur) : 0;
  if (len < 1 || len > 15) {
    if (cmd_flag != 0) {
      return ReturnCMD(0, 1, "Valid parameter requested");
    }
    ReadVarErr(cur, "CurSkin", 1, 15);
    return 0;
  }
  // Read again from disk instead of relying on what the page showed, so a folder removed in the
  // meantime is refused.
  const std::vector<std::string> skins = OfferedSkins();
  // The match is exact here, unlike the preselection in the form: "Blue" is refused when the
  // folder is "blue".
  if (!Selectable(cur) || std::find(skins.begin(), skins.end(), std::string(cur)) == skins.end()) {
    // Logged ahead of the split, so remote and console refusals both leave a line.
    WriteLog(LOGFNw, 0, "R(%s): Webmail skin refused: not an offered skin folder.\n", Text(ipstr));
    if (cmd_flag != 0) {
      return ReturnCMD(0, 1, "Valid parameter requested");
    }
    char msg[512];
    // The language pack text serves as the format and takes the refused name, escaped because it
    // came from the request and goes into a page. A result longer than the buffer is cut.
    std::snprintf(msg, sizeof msg, LPS(335), Escaped(cur).c_str());
    ErrorPage(msg);
    return 0;
  }
  safestrlcpy(rootsession.CurSkinName, cur);
  // Only the record in memory has changed so far; cud asks the dispatcher to save it.
  cud = 1;
  WriteLog(LOGFNw, 0, "R(%s): Change webmail skin.\n", Text(ipstr));
  if (cmd_flag != 0) {
    return ReturnCMD(1, 0, "Success");
  }
  MessagePage(LPS(216), "RootSelectSkin");
  return 1;
}
