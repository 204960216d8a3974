// Attachment renderers of a parsed mail: the attachment list in its layouts (inline, plain,
// vertical with sizes, one by its order, checkboxes for forwarding, the bare address), images shown
// directly or opened in hidden frames, and the thumbnail address. Names and types from the mail are
// URL-encoded inside addresses and HTML-escaped where shown. A mail that cannot be read prints
// nothing (the thumbnail its stand-in image); nothing is logged.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "mail_render.h"
#include "path_check.h"
#include "path_jail.h"
#include "process.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// Caps the boxes of PrintAttachBoxes, so the Include names run from 00 to 09.
constexpr int32_t kCheckRows = 10;

// The session text follows the program name directly, and callers add the query from "?" on.
// strnlen keeps the read inside the sessionauth array even when no terminator is in it.
std::string Base(const CGI *c) {
  return std::string(PGNAME) + std::string(c->sessionauth, strnlen(c->sessionauth, sizeof c->sessionauth));
}

// A character EUC-KR lacks stays a reference, which the page shows as the character.
std::string Esc(const char *text) {
  std::string out;
  AppendHtmlEscapedKeepingRefs(&out, text);
  return out;
}

// Absolute offset of the part in the mail's file. The cast comes before the addition so the sum is
// made in 64 bits: startpoint 1000 and ReadPoint 250 give 1250. It dereferences c->eps, so it may
// run only after EachAttachment has found the mail readable.
int64_t From(const CGI *c, const EMAILDATASTRUCT &a) { return static_cast<int64_t>(c->eps->startpoint) + a.ReadPoint; }

// "&Board=..." when an article is shown (every board link names its board), then the part's
// range and type.
std::string LinkTail(const CGI *c, int32_t index, const EMAILDATASTRUCT &a, int64_t tp) {
  // A negative index is the sign for a board article. FP and TP are both absolute file offsets,
  // and the type is URL-encoded because its text comes from the mail.
  std::string s;
  if (index < 0 && c->boardname != nullptr) {
    s += "&Board=";
    AppendUrlEncoded(&s, c->boardname);
  }
  s += "&FN=" + std::to_string(c->ep.sector) + "&FP=" + std::to_string(From(c, a)) + "&TP=" + std::to_string(tp) +
       "&EN=" + std::to_string(a.Encoding) + "&Type=";
  AppendUrlEncoded(&s, a.ContentType);
  return s;
}

// Carries neither an ID nor the session text, so the address can be given to a visitor without an
// account.
std::string GuestLink(const CGI *c, int32_t index, const EMAILDATASTRUCT &a, int64_t tp) {
  std::string s = std::string(PGNAME) + "?DL=";
  AppendUrlEncoded(&s, ShownName(a));
  return s + LinkTail(c, index, a, tp);
}

std::string DownloadLink(const CGI *c, int32_t cat, int32_t index, int32_t createtime, const EMAILDATASTRUCT &a,
                         int64_t tp) {
  // Without a loaded account there is no ID or session to put in the address, so the guest form is
  // used for the same byte range.
  if (!c->valideuserdata) {
    return GuestLink(c, index, a, tp);
  }
  const char *id = c->ID != nullptr ? c->ID : "";
  std::string s = Base(c) + "?ID=";
  AppendUrlEncoded(&s, id);
  s += "&Job=UserDownload&UD=";
  AppendUrlEncoded(&s, ShownName(a));
  // RN repeats the account's ID and is added for category 0 alone; other categories go without it.
  if (cat == 0) {
    s += "&RN=";
    AppendUrlEncoded(&s, id);
  }
  s += "&RT=" + std::to_string(createtime);
  return s + LinkTail(c, index, a, tp);
}

// Addresses a mail held inside this mail, by its range in the outer file. The link names the
// account and its session, so callers test valideuserdata before they use it.
std::string MessageLink(const CGI *c, const EMAILDATASTRUCT &a, int64_t tp) {
  std::string s = Base(c) + "?ID=";
  AppendUrlEncoded(&s, c->ID != nullptr ? c->ID : "");
  return s + "&MailIndex=" + std::to_string(c->ep.sector) + "&FP=" + std::to_string(From(c, a)) +
         "&TP=" + std::to_string(tp) + "&next=khtmls/mailreadrfc822.html";
}

// The result starts with a space because callers append it straight after the closing quote of
// href; for other names the empty text leaves the tag unchanged.
const char *Target(const EMAILDATASTRUCT &a) {
  const char *name = ShownName(a);
  return extcheck(name, ".html") || extcheck(name, ".htm") ? " target='_blank'" : "";
}

// Measures the part as it lies in the file: a range from 1250 to 5250 gives 4000.
std::string Size(const CGI *c, const EMAILDATASTRUCT &a, int64_t tp) { return AttachSizeText(tp - From(c, a)); }

// Calls each(part, position among the attachments, end of the part) for every attachment in list
// order.
template <typename F>
void EachAttachment(CGI *c, int32_t cat, int32_t index, int32_t createtime, F each) {
  // Must come first: the reading sets c->eps and c->ep, which the body path below and the link
  // helpers called from each() rely on.
  c->RealReadEmail(c->ID, index, createtime);
  if (c->eps == nullptr) {
    return;
  }
  std::string body;
  const bool havebody = MailBodyPath(c->ID, c->boardname, cat, createtime, c->ep.sector, &body) != 0;
  // The stored count is held between 0 and MIME_MAX_PARTS, so a wrong count cannot take the loop
  // outside the Add array.
  const int32_t afn = c->eps->afn < 0 ? 0 : (c->eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : c->eps->afn);
  int32_t n = 0;
  for (int32_t i = 0; i < afn; ++i) {
    // Entries of type 0 are passed over without using up a position, so n numbers only what each()
    // sees: types 0, 1, 0, 1 give positions 0 and 1.
    if (c->eps->Add[i].Type != 0) {
      const EMAILDATASTRUCT &a = c->eps->Add[i];
      // The end is looked up in the body file when its path is known; otherwise the parsed
      // TailPoint is made absolute in the same way as From does it.
      const int64_t tp = havebody ? PartEndInFile(body.c_str(), *c->eps, a)
                                  : static_cast<int64_t>(c->eps->startpoint) + a.TailPoint;
      // A false result from the callback ends the walk; the renderers use it to stop after one
      // match or a full list.
      if (!each(a, n++, tp)) {
        return;
      }
    }
  }
}

}  // namespace

void CGI::RealPrintAttach(int32_t cat, int32_t index, int32_t createtime) {
  bool first = true;
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    const std::string name = Esc(ShownName(a));
    if (IsEmbeddedMessage(a)) {
      // Skipped before first is cleared, so a hidden message leaves no stray separator in front of
      // the next link.
      if (!valideuserdata) {
        return true;
      }
      sock_putstring(((first ? "" : "&nbsp ") + std::string("<a href='") + MessageLink(this, a, tp) +
                      "' target='kelvmrframe'>" + name + "</a>\r\n")
                         .c_str());
    } else {
      sock_putstring(((first ? "" : "&nbsp ") + std::string("<a href='") + DownloadLink(this, cat, index, createtime, a, tp) + "'" +
                      Target(a) + ">" + name + "</a>\r\n")
                         .c_str());
    }
    first = false;
    return true;
  });
}

// Same choice of links as RealPrintAttach, but without target attributes, so neither the named
// frame nor a new window is asked for.
void CGI::RealPrintAttachPlain(int32_t cat, int32_t index, int32_t createtime) {
  bool first = true;
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    const bool message = IsEmbeddedMessage(a);
    if (message && !valideuserdata) {
      return true;
    }
    const std::string link = message ? MessageLink(this, a, tp) : DownloadLink(this, cat, index, createtime, a, tp);
    sock_putstring(((first ? "" : "&nbsp ") + std::string("<a href='") + link + "'>" + Esc(ShownName(a)) +
                    "</a>\r\n")
                       .c_str());
    first = false;
    return true;
  });
}

void CGI::RealPrintAttachVert(int32_t cat, int32_t index, int32_t createtime) {
  bool first = true;
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    // Here first guards a heading, not a separator. It is printed from inside the callback, so a
    // mail without attachments gets no "download all" link, and ep.sector is already set when it
    // is used.
    if (first) {
      std::string all = "<a href='" + Base(this) + "?ID=";
      AppendUrlEncoded(&all, ID != nullptr ? ID : "");
      all += "&Job=AttachDownload&EML=" + std::to_string(ep.sector) + "'>";
      all += SPECLANGUAGE ? "All compression download</a> <font color='#BFBFBF'>(If there are files of same name, "
                            "only the last file is included.)</font><br>\r\n"
                          // The Korean twin in EUC-KR, the pages' charset.
                          : "\xc0\xfc\xc3\xbc\xbe\xd0\xc3\xe0\xb4\xd9\xbf\xee\xb7\xce\xb5\xe5</a> <font color='#BFBFBF'>(\xb5\xbf\xc0\xcf\xc7\xd1 \xc6\xc4\xc0\xcf\xb8\xed\xc0\xc7 \xc3\xb7\xba\xce\xc6\xc4\xc0\xcf\xc0\xba \xb8\xb6\xc1\xf6\xb8\xb7 \xc7\xcf\xb3\xaa\xb8\xb8 "
                            "\xbe\xd0\xc3\xe0\xb5\xcb\xb4\xcf\xb4\xd9.)</font><br>\r\n";
      sock_putstring(all.c_str());
      first = false;
    }
    const std::string name = Esc(ShownName(a));
    if (IsEmbeddedMessage(a)) {
      if (valideuserdata) {
        sock_putstring(("<a href='" + MessageLink(this, a, tp) + "' target='kelvmrframe'>" + name + "</a><br>\r\n").c_str());
      }
      return true;
    }
    sock_putstring(("<a href='" + DownloadLink(this, cat, index, createtime, a, tp) + "'" + Target(a) + ">" + name + "</a> (" +
                    Size(this, a, tp) + ")<br>\r\n")
                       .c_str());
    return true;
  });
}

void CGI::RealPrintAttachOrder(int32_t cat, int32_t index, int32_t createtime, int32_t order) {
  if (order < 0) {
    return;
  }
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t n, int64_t tp) {
    // Positions count from 0 and include embedded messages. An order past the last attachment
    // matches nothing and prints nothing.
    if (n != order) {
      return true;
    }
    sock_putstring(("<a href='" + DownloadLink(this, cat, index, createtime, a, tp) + "'" + Target(a) + ">" + Esc(ShownName(a)) +
                    "</a> (" + Size(this, a, tp) + ")\r\n")
                       .c_str());
    return false;
  });
}

namespace {

// One box per attachment that names it for the next mail (Include<nn>), checked when it is kept
// unless unticked (a modified article) rather than picked (a forward).
void PrintAttachBoxes(CGI *c, int32_t cat, int32_t index, int32_t createtime, bool checked) {
  // Counts printed boxes, not attachments, so a message hidden from a visitor leaves no gap in the
  // Include numbers.
  int32_t rows = 0;
  EachAttachment(c, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    const bool message = IsEmbeddedMessage(a);
    if (message && !c->valideuserdata) {
      return true;
    }
    const std::string name = Esc(ShownName(a));
    // Holds only the fixed text and the numbers: at most 89 characters with two 20-character
    // offsets, plus the terminator. The name has no such limit and is therefore joined as a
    // string. A finished value reads like 1250_5250_plan.pdf.
    char box[96];
    std::snprintf(box, sizeof box, "<input type='checkbox' name='Include%02d' value='%lld_%lld_", rows,
                  static_cast<long long>(From(c, a)), static_cast<long long>(tp));
    std::string row = box + name + (checked ? "' checked> " : "'> ");
    if (message) {
      row += "<a href='" + MessageLink(c, a, tp) + "' target='kelvmrframe'>" + name + "</a><br>\r\n";
    } else {
      row += "<a href='" + DownloadLink(c, cat, index, createtime, a, tp) + "'" + Target(a) + ">" + name + "</a> (" +
             Size(c, a, tp) + ")<br>\r\n";
    }
    c->sock_putstring(row.c_str());
    // The tenth box makes this 10 < 10, which is false and ends the walk.
    return ++rows < kCheckRows;
  });
}

}  // namespace

void CGI::RealPrintAttachCheck(int32_t cat, int32_t index, int32_t createtime) {
  PrintAttachBoxes(this, cat, index, createtime, false);
}

void CGI::RealPrintAttachKeep(int32_t cat, int32_t index, int32_t createtime) {
  PrintAttachBoxes(this, cat, index, createtime, true);
}

void CGI::RealPrintAttachURL(int32_t cat, int32_t index, int32_t createtime) {
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    if (!IsEmbeddedMessage(a)) {
      sock_putstring(DownloadLink(this, cat, index, createtime, a, tp).c_str());
    } else if (valideuserdata) {
      sock_putstring(MessageLink(this, a, tp).c_str());
    }
    // Stops after the first attachment whatever its kind, so at most one address is printed, with
    // no markup around it.
    return false;
  });
}

void CGI::RealPrintImage(int32_t cat, int32_t index, int32_t createtime) {
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    if (!IsEmbeddedMessage(a) && IsImageName(ShownName(a), 0)) {
      sock_putstring(("<img src='" + DownloadLink(this, cat, index, createtime, a, tp) + "'>\r\n").c_str());
    }
    return true;
  });
}

void CGI::RealOpenImage(int32_t cat, int32_t index, int32_t createtime) {
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    if (!IsEmbeddedMessage(a) && IsImageName(ShownName(a), 1)) {
      // A frame of zero size makes the browser request the image's address without showing
      // anything in the page.
      sock_putstring(
          ("<iframe src='" + DownloadLink(this, cat, index, createtime, a, tp) + "' width='0' height='0' border='0'>\r\n").c_str());
    }
    return true;
  });
}

void CGI::RealPrintThumbnail(int32_t index, int32_t createtime) {
  std::string found;
  // The category follows from the same sign test that LinkTail uses for articles.
  const int32_t cat = index < 0 ? 1 : 0;
  EachAttachment(this, cat, index, createtime, [&](const EMAILDATASTRUCT &a, int32_t, int64_t tp) {
    if (!IsEmbeddedMessage(a) && IsImageName(ShownName(a), 0)) {
      // The guest form is used even for a loaded account, so the thumbnail's address never carries
      // the ID or session.
      found = GuestLink(this, index, a, tp);
      return false;
    }
    return true;
  });
  sock_putstring(found.empty() ? "./images/noimage.gif" : found.c_str());
}

std::vector<std::string> CGI::StoredCopyLinkFiles(int32_t mailtime) {
  std::vector<std::string> out;
  // The ID becomes part of a folder path below, so it must pass the name check first.
  if (ID == nullptr || !IsSafePathName(ID, PATHNAME_ID) || mailtime <= 0) {
    return out;
  }
  std::string folder = std::string("./data/userd/") + ID + "/temp/";
  makelo(&folder[0]);
  // The underscore closes the number: mail time 12 looks for "12_" and does not pick up records of
  // 123.
  const std::string prefix = std::to_string(mailtime) + "_";
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) {
    return out;
  }
  std::vector<std::string> records;
  for (const struct dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
    const std::string name = e->d_name;
    // The length test protects the subtraction after it, since size() is unsigned and would wrap
    // for a name shorter than the suffix.
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".link") == 0) {
      records.push_back(name);
    }
  }
  closedir(d);
  // readdir promises no order; sorting gives the same list, and so the same KeepLink numbers, on
  // each call with the same records.
  std::sort(records.begin(), records.end());
  for (const std::string &name : records) {
    std::string bytes;
    if (!ReadWholeFile((folder + name).c_str(), &bytes)) {
      continue;
    }
    std::string path = bytes.substr(0, bytes.find_first_of("\r\n"));
    std::string clean;
    // Only the account's own link files; a record of another kind names nothing here.
    if (path.empty() || !PathBelow(path, std::string(WEBDIR) + ID + "/_link/", &clean)) {
      continue;
    }
    // Several records may name one file; the first keeps its place and later ones are dropped.
    if (std::find(out.begin(), out.end(), path) == out.end()) {
      out.push_back(path);
    }
  }
  return out;
}

void CGI::RealPrintLinkKeep(int32_t createtime) {
  int32_t rows = 0;
  for (const std::string &path : StoredCopyLinkFiles(createtime)) {
    if (rows >= COMPOSE_MAX_LINKS) {
      break;
    }
    // The name as sent: the file's name after its stamp and kind ("..._atc_<name>", "..._wfa_<name>").
    std::string name = path.substr(path.rfind('/') + 1);
    // Both markers are five characters long, hence at + 5: "123_atc_plan.pdf" shows as "plan.pdf".
    // The search stops at the first marker kind found, and a name with neither is shown whole.
    for (const char *kind : {"_atc_", "_wfa_"}) {
      const size_t at = name.find(kind);
      if (at != std::string::npos) {
        name = name.substr(at + 5);
        break;
      }
    }
    struct stat st {};
    // A file that cannot be examined still gets its box, with "-" in place of the size.
    const std::string size = stat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : std::string("-");
    char box[64];
    std::snprintf(box, sizeof box, "<input type='checkbox' name='KeepLink%02d' value='", rows);
    // The value posts the whole path, while the reader sees just the shortened name; both are
    // escaped.
    sock_putstring((box + Esc(path.c_str()) + "' checked> " + Esc(name.c_str()) + " (" + size + ")<br>\r\n").c_str());
    ++rows;
  }
}
