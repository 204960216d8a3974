// The server settings form: every setting of the table in its group with the current value in the
// posted unit, and the list files in text areas. Every value is printed escaped (a list file
// holding markup shows as text); the remote-control key is never printed.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "process.h"
#include "root_settings.h"
#include "rootsession.h"
#include "wrappers.h"

namespace {

// Group headings, each opened before the parameter named.
const struct {
  const char *before;
  const char *heading;
} kGroups[] = {
    {"Domain", "Base setting"},           {"MaxMail", "New account default value"},
    {"DenyWebmail", "Webmail setting"},   {"DenyPOP3", "POP3 client setting"},
    {"SocketTimeOut", "Sending setting"}, {"ListSend", "Mass mailing setting"},
    {"BlockBlack", "Receiving setting"},  {"UseForward", "Extra setting"},
};

// Where each list file is shown: after the parameter named.
const struct {
  const char *after;
  const char *param;
} kFilePlaces[] = {
    {"CheckDomain", "MultiDomain"},         {"CancelMailingReturn", "SendDomainLimit"},
    {"CancelMailingReturn", "SenderLimit"}, {"MultiMXDelayList", "SelectiveDeny"},
    {"MultiMXDelayList", "SelectiveMTADeny"}, {"MultiMXDelayList", "AllowDomain"},
    {"MultiMXDelayList", "SelectiveReceive"}, {"MultiMXDelayList", "SelectiveRelay"},
    {"RemoteKey", "SelectiveRemote"},       {"AddText", "HeaderText"},
    {"AddText", "TrailerText"},
};

const char *Units(const SettingRow &row) {
  switch (row.unit) {
    case 1024:
    case 1048576:
      return " MB";
    case 3600:
      return " hours";
    default:
      return "";
  }
}

std::string Escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FileText(const char *path) {
  char p[256];
  safestrlcpy(p, path);
  FILE *f = safefopen(p, "rb");
  std::string text;
  if (f == nullptr) {
    return text;
  }
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, got);
  }
  safefclose(f);
  return text;
}

int64_t NumberOf(const SettingRow &row) {
  const char *field = reinterpret_cast<const char *>(&rootsession) + row.offset;
  if (row.size == 1) {
    return static_cast<int8_t>(field[0]);
  }
  int32_t v = 0;
  std::memcpy(&v, field, sizeof v);
  return v;
}

}  // namespace

void CGI::ShowRootModifyEnv() {
  if (cmd_flag != 0) {
    return;
  }
  const bool sms = COOLSMSID[0] != '\0' && COOLSMSPW[0] != '\0';
  PrintCommonHTMLHead();
  sock_printf("<form name=\"Form4\" method=\"post\" action=\"/%s\">\r\n"
              "<input type=\"hidden\" name=\"Job\" value=\"RootModifyEnv\">\r\n"
              "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
              PGNAME);
  PrintConsoleTokenField();
  sock_putstring("<table class=\"console\">\r\n");
  size_t n = 0, nf = 0;
  const SettingRow *rows = SettingRows(&n);
  const SettingFile *files = SettingFiles(&nf);
  for (size_t i = 0; i < n; ++i) {
    const SettingRow &row = rows[i];
    for (const auto &g : kGroups) {
      if (strcasecmp(g.before, row.param) == 0) {
        sock_printf("<tr><th colspan=\"2\">%s</th></tr>\r\n", g.heading);
      }
    }
    const bool smsrow = strcasecmp(row.param, "MonthNotiSMSLimitQty") == 0 || strcasecmp(row.param, "NotiSMSLimitQty") == 0;
    if (row.label == nullptr || (smsrow && !sms)) {
      continue;
    }
    sock_printf("<tr><td>%s</td><td>", row.label);
    const char *field = reinterpret_cast<const char *>(&rootsession) + row.offset;
    if (row.kind == SET_TEXT) {
      const bool secret = strcasecmp(row.param, "RemoteKey") == 0;
      const std::string value = secret ? "" : std::string(field, strnlen(field, row.size));
      sock_printf("<input type=\"%s\" name=\"%s\" maxlength=\"%d\" value=\"%s\">%s", secret ? "password" : "text",
                  row.param, static_cast<int>(row.size - 1), Escaped(value).c_str(),
                  secret ? (field[0] != '\0' ? " (set; left empty it is kept)" : " (not set)") : "");
    } else if (row.kind == SET_ADDTEXT) {
      std::string value(field, strnlen(field, row.size));
      value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
      sock_printf("<textarea name=\"%s\" rows=\"4\" cols=\"60\">%s</textarea>", row.param, Escaped(value).c_str());
    } else if (row.kind == SET_CHECK) {
      sock_printf("<input type=\"checkbox\" name=\"%s\" value=\"1\"%s>", row.param,
                  NumberOf(row) != 0 ? " checked" : "");
    } else if (row.kind == SET_CODE) {
      sock_printf("<select name=\"%s\">", row.param);
      for (int32_t c = 0; c <= row.codes; ++c) {
        sock_printf("<option value=\"%d\"%s>%d</option>", static_cast<int>(c), NumberOf(row) == c ? " selected" : "",
                    static_cast<int>(c));
      }
      sock_putstring("</select>");
    } else {
      sock_printf("<input type=\"text\" name=\"%s\" maxlength=\"15\" value=\"%lld\">%s", row.param,
                  static_cast<long long>(NumberOf(row) / row.unit), Units(row));
    }
    sock_putstring("</td></tr>\r\n");
    for (const auto &place : kFilePlaces) {
      if (strcasecmp(place.after, row.param) != 0) {
        continue;
      }
      for (size_t f = 0; f < nf; ++f) {
        if (strcasecmp(files[f].param, place.param) == 0) {
          sock_printf("<tr><td>%s</td><td><textarea name=\"%s\" rows=\"4\" cols=\"60\">%s</textarea></td></tr>\r\n",
                      files[f].label, files[f].param, Escaped(FileText(files[f].path)).c_str());
        }
      }
    }
  }
  sock_printf("</table>\r\n<input type=\"submit\" value=\"%s\">\r\n</form>\r\n"
              "<p><a href=\"/%s?Job=Root&amp;next=khtmls/rootmodifyenv_help.html\" target=\"_blank\">?</a></p>\r\n",
              SPECLANGUAGE ? "Save" : "\xc0\xfa\xc0\xe5", PGNAME);
  PrintCommonHTMLTail();
}
