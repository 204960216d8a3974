// Template loops ($loop(kind); ... $end;): opening each of the 21 kinds, advancing a round and
// closing. List loops walk the user's records newest first, one page at a time; directory loops
// walk a folder of the user's; list-file loops read the compose clipboards; the board loops walk
// the board page list, the boards of the server and the comments of an article.
//
// Error contract: a folder or file that cannot be read gives an empty loop; nothing is logged.
#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <string>

#include "board_list.h"
#include "board_list_files.h"
#include "board_pages.h"
#include "cgi.h"
#include "httpserver.h"
#include "config.h"
#include "path_check.h"
#include "template_engine.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// LoopProcess gets the token text after "loop(", already stripped of blanks, so each name keeps
// its closing parenthesis and must match as a whole, ignoring case.
struct LoopKind {
  const char *name;
  int32_t slot;
  // Set for a kind that shares SLOT_MAIL with the plain mail loop but finds its first row from the
  // mail index already in loopidx instead of through OpenListLoop.
  int udmail;
};

const LoopKind kLoopKinds[] = {
    {"fold)", SLOT_FOLD, 0},       {"filter)", SLOT_FILTER, 0},
    {"pop)", SLOT_POP, 0},         {"group)", SLOT_GROUP, 0},
    {"address)", SLOT_ADDRESS, 0}, {"mail)", SLOT_MAIL, 0},
    {"udmail)", SLOT_MAIL, 1},     {"reject)", SLOT_REJECT, 0},
    {"board)", SLOT_BOARD, 0},     {"bs)", SLOT_BS, 0},
    {"allowip)", SLOT_ALLOWIP, 0}, {"denyip)", SLOT_DENYIP, 0},
    {"pass)", SLOT_PASS, 0},       {"commongroup)", SLOT_COMMONGROUP, 0},
    {"commonaddress)", SLOT_COMMONADDRESS, 0}, {"tail)", SLOT_TAIL, 0},
    {"wfaf)", SLOT_WFAF, 0},       {"wfaflist)", SLOT_WFAFLIST, 0},
    {"wflf)", SLOT_WFLF, 0},       {"wflflist)", SLOT_WFLFLIST, 0},
    {"forwardemail)", SLOT_FORWARDEMAIL, 0},
};

// Records of the list behind a slot (0 without user data).
int32_t ListCount(const CGI *cgi, int32_t slot) {
  if (!cgi->valideuserdata) {
    return 0;
  }
  const USERDATA &u = cgi->userdata;
  switch (slot) {
    // A section that is not loaded counts as empty whatever its head says, so callers may index
    // the section up to the returned count.
    case SLOT_FOLD: return u.section200 ? u.section200head.AtomNum : 0;
    case SLOT_FILTER: return u.section300 ? u.section300head.AtomNum : 0;
    case SLOT_POP: return u.section500 ? u.section500head.AtomNum : 0;
    case SLOT_GROUP: return u.section600 ? u.section600head.AtomNum : 0;
    case SLOT_ADDRESS: return u.section700 ? u.section700head.AtomNum : 0;
    case SLOT_MAIL: return u.section800 ? u.section800head.AtomNum : 0;
    // Both kinds live in one section, so this count covers pass and reject entries together;
    // ListMatches tells them apart row by row.
    case SLOT_REJECT:
    case SLOT_PASS: return u.section900 ? u.section900head.AtomNum : 0;
    case SLOT_COMMONGROUP: return u.section600c ? u.section600chead.AtomNum : 0;
    case SLOT_COMMONADDRESS: return u.section700c ? u.section700chead.AtomNum : 0;
    default: return 0;
  }
}

// The session figures of a paged list: rows per page, page count and the stored page number.
struct PagedList {
  // Points at the CGI member itself, because EndProcess counts it down once per row shown. After a
  // page has been printed it no longer holds the rows-per-page figure.
  int32_t *perpage;
  int32_t *maxpage;
  int32_t page;
};

// Returns 1 for the six paged kinds and fills p; for other slots p stays untouched, so its
// pointers must not be used after a 0. EndProcess also uses the result to choose between walking
// down the records and counting up. Without a session the page is 0, which skips no rows.
int PagedListOf(CGI *cgi, int32_t slot, PagedList *p) {
  const SECTION100 *s = cgi->session;
  switch (slot) {
    case SLOT_FILTER: *p = {&cgi->FilterPerPage, &cgi->FilterMaxPage, s ? s->FilterPage : 0}; return 1;
    case SLOT_ADDRESS: *p = {&cgi->PrvAddressPerPage, &cgi->PrvAddressMaxPage, s ? s->PrvAddressPage : 0}; return 1;
    case SLOT_COMMONADDRESS: *p = {&cgi->ComAddressPerPage, &cgi->ComAddressMaxPage, s ? s->ComAddressPage : 0}; return 1;
    case SLOT_MAIL: *p = {&cgi->MailPerPage, &cgi->MaxPage, s ? s->Page : 0}; return 1;
    case SLOT_PASS: *p = {&cgi->PassPerPage, &cgi->PassMaxPage, s ? s->PassPage : 0}; return 1;
    case SLOT_REJECT: *p = {&cgi->RejectPerPage, &cgi->RejectMaxPage, s ? s->RejectPage : 0}; return 1;
    default: return 0;
  }
}

// Group 0 accepts all groups. With paging set the text test is dropped and the group alone
// decides; otherwise one hit in name, email, company or nickname is enough, and a null search text
// matches.
int AddressMatches(const SECTION700 &a, int32_t group, const char *people, int paging) {
  if (group != 0 && a.Group != group) {
    return 0;
  }
  if (paging || people == nullptr) {
    return 1;
  }
  return LowerContains(a.Name, sizeof a.Name, people) || LowerContains(a.Email, sizeof a.Email, people) ||
         LowerContains(a.Company, sizeof a.Company, people) || LowerContains(a.NickName, sizeof a.NickName, people);
}

}  // namespace

int LowerContains(const char *text, size_t size, const char *needle) {
  if (needle == nullptr) {
    return 1;
  }
  // The stored fields have a fixed size, so strnlen keeps the read inside the field even when no
  // terminator is present. An empty needle is found at position 0 and so matches any text.
  std::string lower(text, strnlen(text, size));
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower.find(needle) != std::string::npos;
}

int MailRuleMatches(const SECTION800 &m, int32_t folder, int32_t category, int searchon) {
  if (folder != 0 && m.Directory != folder) {
    return 0;
  }
  switch (category) {
    // Without a search this accepts any mail that passed the folder test. OpenListLoop relies on
    // that when it skips to a page by folder alone, so a new condition here must be added to that
    // shortcut as well.
    case 0: return !searchon || m.searchflag == 1;
    case 1: return m.ReadMail == 0;
    case 2: return m.ReadMail == 1 || m.ReadMail == 3 || m.ReadMail == 6;
    case 3: return m.ReadMail == 2 || m.ReadMail == 4 || m.ReadMail == 5;
    case 4: return m.AddFile > 0;
    case 5: return m.grade == 1;
    default: return 0;
  }
}

// The row test EndProcess uses to find the next row. It does not check i, which must lie within
// the list behind the slot. Slots without a rule return 0.
int CGI::ListMatches(int32_t slot, int32_t i, int32_t paging, char *prvpeople, char *compeople, char *filterstring) {
  const USERDATA &u = userdata;
  switch (slot) {
    case SLOT_FILTER:
      return paging || LowerContains(u.section300[i].str, sizeof u.section300[i].str, filterstring);
    case SLOT_ADDRESS:
      return AddressMatches(u.section700[i], session ? session->PrvGroup : 0, prvpeople, paging);
    case SLOT_COMMONADDRESS:
      return AddressMatches(u.section700c[i], session ? session->ComGroup : 0, compeople, paging);
    case SLOT_MAIL: {
      const char *flag = search("searchflag");
      const int searchon = flag != nullptr && std::strcmp(flag, "1") == 0;
      return MailRuleMatches(u.section800[i], session ? session->Directory : 0, MailPickCategory, searchon);
    }
    // A leading '*' in Email marks a pass entry; other non-empty texts are reject entries. An
    // empty Email belongs to neither list.
    case SLOT_PASS: return u.section900[i].Email[0] == '*';
    case SLOT_REJECT: return u.section900[i].Email[0] != '\0' && u.section900[i].Email[0] != '*';
    default: return 0;
  }
}

namespace {

// The first element of a list loop, or -2 when no record matches. Lists are shown newest first,
// so both walks go from the end and the mail list reads only the records up to its page.
int32_t OpenListLoop(CGI *cgi, int32_t slot, char *prvpeople, char *compeople, char *filterstring) {
  // Must be called for paged slots alone, since the pointers from PagedListOf are used unchecked
  // below. A result of -2 makes LoopProcess skip the body, while -1 still opens the loop and shows
  // its body once with index -1.
  const int32_t count = ListCount(cgi, slot);
  int searchon = 0;
  if (slot == SLOT_MAIL && count > 0) {
    const char *flag = cgi->search("searchflag");
    searchon = flag != nullptr && std::strcmp(flag, "1") == 0;
    if (!searchon) {
      ClearSearchFlags(&cgi->userdata);
    }
  }
  const int32_t folder = cgi->session != nullptr ? cgi->session->Directory : 0;
  // Mail rows are tested with the search flag and folder fetched once above; going through
  // ListMatches would look up the search flag again for each record.
  auto matches = [&](int32_t i, int32_t paging) {
    return slot == SLOT_MAIL
               ? MailRuleMatches(cgi->userdata.section800[i], folder, cgi->MailPickCategory, searchon)
               : cgi->ListMatches(slot, i, paging, prvpeople, compeople, filterstring);
  };
  int32_t first = count - 1;
  while (first >= 0 && !matches(first, 0)) {
    --first;
  }
  if (first < 0) {
    return -2;
  }
  PagedList p{};
  (void)PagedListOf(cgi, slot, &p);
  // Rows to pass over, with pages counted from 0; the product is taken in 64 bits so it cannot
  // overflow. With 2 rows per page, page 1 and matches at 9, 7, 4 and 2, first is 9 and a is 2:
  // index 7 lowers a to 1, index 4 lowers it to 0, and the page starts at 4.
  int64_t a = static_cast<int64_t>(*p.perpage) * p.page;
  if (*p.maxpage >= 1 && a >= 1) {
    int32_t j = first - 1;
    if (slot == SLOT_MAIL && cgi->MailPickCategory == 0 && !searchon) {
      // The plain list matches by folder alone: every record in the list of all folders.
      const SECTION800 *mails = cgi->userdata.section800;
      const int8_t *folders = MailFolderBytes(cgi->userdata);
      if (folder == 0) {
        // With all folders shown each record is a row, so the start is plain arithmetic: 50 mails
        // and 40 rows to skip give 49 - 40 = 9, while 60 rows to skip give -1.
        j = a <= first ? first - static_cast<int32_t>(a) : -1;
      } else if (folders != nullptr) {
        // The short circuit matters: a is lowered just for mails of the folder, and the walk stops
        // on the one that brings it to 0. This form reads the folder bytes instead of whole mail
        // records; the branch below does the same walk on the records when those bytes are not
        // available.
        for (; j >= 0 && (folders[j] != folder || --a != 0); --j) {
        }
      } else {
        for (; j >= 0 && (mails[j].Directory != folder || --a != 0); --j) {
        }
      }
    } else {
      for (; j >= 0; --j) {
        if (matches(j, 1) && --a == 0) {
          break;
        }
      }
    }
    first = j;  // -1 when the walk passed the first record
  }
  return first;
}

// Opens a folder walker for a directory loop; 0 when the folder cannot be read.
int OpenWalker(FILESEARCH *fs, const std::string &folder) { return fs->FindFirst(folder.c_str()); }

// Opens a compose clipboard and drops its two head lines; null when it cannot be opened.
FILE *OpenClipboard(const char *id, const char *ext) {
  // The id goes straight into the path, so the caller must have checked it first; LoopProcess does
  // so through idok. A file with fewer than two lines still opens, as the results of the two reads
  // are ignored.
  std::string path = std::string(TEMPDIR) + id + ext;
  FILE *fp = OpenLowerCased(path.c_str(), "rb");
  if (fp != nullptr) {
    char line[1024];
    (void)ReadLineFromFile(fp, line, sizeof line);
    (void)ReadLineFromFile(fp, line, sizeof line);
  }
  return fp;
}

}  // namespace

// Returns 1 when the body is to be rendered and 0 when it is to be skipped, which tokenprocess
// turns into -1 so that ShowProcessCore skips to the matching else or end. rp is the file offset
// just behind the loop token: "$loop(pop);" at offset 100 gives 111, the place each further round
// seeks back to.
int CGI::LoopProcess(const char *sp, int32_t rp, char *subj, char *prvpeople, char *compeople, char *filterstring) {
  (void)subj;
  const LoopKind *kind = nullptr;
  for (const LoopKind &k : kLoopKinds) {
    if (strcasecmp(sp, k.name) == 0) {
      kind = &k;
      break;
    }
  }
  if (kind == nullptr) {
    return 1;  // renders the body once without a frame
  }
  const int32_t slot = kind->slot;
  const int idok = ID != nullptr && IsSafePathName(ID, PATHNAME_ID);
  int32_t first = 0;
  int32_t max = 0;
  switch (slot) {
    case SLOT_FOLD:
    case SLOT_GROUP:
    case SLOT_COMMONGROUP:
      // These kinds run one round more than they have records: 3 records give the indexes 0 to 3,
      // and an empty list still shows the body once with index 0.
      max = ListCount(this, slot) + 1;
      break;
    case SLOT_POP:
      max = ListCount(this, slot);
      if (max < 1) {
        return 0;
      }
      break;
    case SLOT_BOARD:
      LoadNoteIndexList();
      if (bo_list.datanum < 1) {
        return 0;
      }
      max = bo_list.datanum;
      break;
    case SLOT_BS:
      CalcBS(0);
      if (MAXBS < 1) {
        return 0;
      }
      max = MAXBS;
      break;
    case SLOT_TAIL:
      if (!OpenCommentList()) {
        return 0;
      }
      // The opening round has index -1 and an empty str; EndProcess then moves to index 0 and
      // loads the comments one by one. An article with two comments therefore renders the body
      // three times.
      first = -1;
      max = LOOP_TAIL_MAX;
      break;
    case SLOT_FILTER:
    case SLOT_ADDRESS:
    case SLOT_COMMONADDRESS:
    case SLOT_PASS:
    case SLOT_REJECT:
    case SLOT_MAIL:
      if (kind->udmail) {
        // Starts at the mail index already in loopidx, moves up to the next newer mail of the
        // folder if there is one, and lets EndProcess walk down from there. With mails at 3, 5 and
        // 8 and the current one at 5, the rows are 8, 5 and 3; from 8 they are 8 and 5. The budget
        // of 3 or 2 rows takes effect while MaxPage is at least 1 and assumes the category rule
        // accepts these mails.
        first = loopidx.index[SLOT_MAIL];
        max = ListCount(this, SLOT_MAIL);
        if (first < 0 || first >= max) {
          return 0;
        }
        MailPerPage = 2;
        const int32_t folder = session ? session->Directory : 0;
        for (int32_t j = first + 1; j < max; ++j) {
          if (folder == 0 || userdata.section800[j].Directory == folder) {
            first = j;
            MailPerPage = 3;
            break;
          }
        }
        break;
      }
      loopidx.index[slot] = 0;
      first = OpenListLoop(this, slot, prvpeople, compeople, filterstring);
      if (first == -2) {
        return 0;
      }
      max = ListCount(this, slot);
      break;
    case SLOT_ALLOWIP:
    case SLOT_DENYIP:
    case SLOT_FORWARDEMAIL: {
      if (!idok) {
        return 0;
      }
      const char *sub = slot == SLOT_ALLOWIP ? "/allow/" : (slot == SLOT_DENYIP ? "/deny/" : "/forward/");
      FILESEARCH &fs = slot == SLOT_FORWARDEMAIL ? fsfe : fsip;
      // The allow and deny loops share fsip, so opening one ends a walk the other still has open.
      fs.FindClose();
      if (!OpenWalker(&fs, std::string("./data/userd/") + ID + sub)) {
        return 0;
      }
      first = -1;
      max = slot == SLOT_FORWARDEMAIL ? 10 : 1000;
      break;
    }
    case SLOT_WFAF:
    case SLOT_WFLF: {
      if (!idok) {
        return 0;
      }
      FILESEARCH &fs = slot == SLOT_WFAF ? fswfaf : fswflf;
      fs.FindClose();
      if (!OpenWalker(&fs, std::string(WEBDIR) + ID + (slot == SLOT_WFAF ? "/_attach/" : "/_link/"))) {
        return 0;
      }
      first = -1;
      max = 1000;
      break;
    }
    case SLOT_WFAFLIST:
    case SLOT_WFLFLIST: {
      if (!idok) {
        return 0;
      }
      // A reference to the member, so that the newly opened file is the one AdvanceFileLoop reads
      // and CloseLoopSlot closes.
      FILE *&fp = slot == SLOT_WFAFLIST ? fpwfafl : fpwflfl;
      safefclose(fp);
      fp = OpenClipboard(ID, slot == SLOT_WFAFLIST ? ".attach" : ".link");
      if (fp == nullptr) {
        return 0;
      }
      first = -1;
      max = 10;
      break;
    }
    default:
      return 1;
  }
  // Saves the outer state before the new loop writes into loopidx. It comes after the refusals
  // above because a skipped loop has no frame: its end is consumed by the skipping state and pops
  // nothing.
  pushloopidx(loopidx);
  loopidx.index[slot] = first;
  loopidx.max[slot] = max;
  loopidx.backpoint[slot] = rp;
  loopidx.activeloop = slot;
  // These slots keep their current entry in str, so it is cleared lest the first round show the
  // text of an enclosing loop. The other kinds leave str alone, and the outer entry stays readable
  // inside them.
  if (slot >= SLOT_ALLOWIP && slot != SLOT_CONDITION && slot != SLOT_PASS && slot != SLOT_COMMONGROUP &&
      slot != SLOT_COMMONADDRESS) {
    loopidx.str[0] = '\0';
  }
  if (slot == SLOT_WFAF || slot == SLOT_WFLF || slot == SLOT_WFAFLIST || slot == SLOT_WFLFLIST) {
    loopidx.valid = 0;
    // AdvanceFileLoop raises count for each usable file, so starting at -1 numbers the first one
    // 0.
    loopidx.count = -1;
  }
  if (slot == SLOT_TAIL) {
    // For comments valid holds the total and count the position of the next number to show.
    loopidx.valid = tailcount;
    loopidx.count = 0;
  }
  // A marker list's first row is its first entry: without one the body is not shown at all.
  if ((slot == SLOT_ALLOWIP || slot == SLOT_DENYIP || slot == SLOT_FORWARDEMAIL) && AdvanceFileLoop(slot) != 0) {
    CloseLoopSlot(slot);
    loopidx = poploopidx();
    return 0;
  }
  return 1;
}

// The comment numbers of article BoardIndex of the open board, ascending, into taillist; 0 when
// no board is open, the folder cannot be read or holds no comment.
int CGI::OpenCommentList() {
  if (board != 1 || bl == nullptr) {
    return 0;
  }
  curnoteindex = ATOI(search("BoardIndex"));
  char sub[32];
  // The folder name is the article number padded to ten digits: article 42 is read from
  // "tail/0000000042/". A negative number is refused below.
  std::snprintf(sub, sizeof sub, "tail/%010d/", curnoteindex);
  const std::string folder = BoardFolder(bl->activefn, sub);
  FILESEARCH &fs = fstail;
  fs.FindClose();
  if (curnoteindex < 0 || folder.empty() || !fs.FindFirst(folder.c_str())) {
    return 0;
  }
  delete taillist;
  taillist = new TAILLIST{};
  tailcount = 0;
  do {
    const char *name = fs.FindFileName();
    if (name != nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && fs.FindFileType() == 0 &&
        tailcount < LOOP_TAIL_MAX) {
      // The number is the leading digits of the file name. Files past LOOP_TAIL_MAX are dropped in
      // the order the folder is walked, before sorting, so those kept need not be the lowest
      // numbers.
      taillist->num[tailcount++] = static_cast<int32_t>(std::strtol(name, nullptr, 10));
    }
  } while (fs.FindNext());
  fs.FindClose();
  std::sort(taillist->num, taillist->num + tailcount);
  return 1;
}

// Releases what the slot holds but leaves loopidx alone; callers pop the frame themselves
// afterwards. File and list pointers are set to null so that a later close or open does not free
// them twice.
void CGI::CloseLoopSlot(int32_t slot) {
  switch (slot) {
    case SLOT_ALLOWIP:
    case SLOT_DENYIP: fsip.FindClose(); break;
    case SLOT_FORWARDEMAIL: fsfe.FindClose(); break;
    case SLOT_WFAF: fswfaf.FindClose(); break;
    case SLOT_WFLF: fswflf.FindClose(); break;
    case SLOT_WFAFLIST: safefclose(fpwfafl); fpwfafl = nullptr; break;
    case SLOT_WFLFLIST: safefclose(fpwflfl); fpwflfl = nullptr; break;
    case SLOT_TAIL: delete taillist; taillist = nullptr; break;
    case SLOT_BOARD: bo_list.maxpage = 0; boardmodechange = 0; break;
    default: break;
  }
}

namespace {

// A clipboard line names a file of the user's web folder only as one plain name.
int PlainFileName(const char *name) {
  // Refusing a leading dot and both slashes keeps the line inside the folder it is appended to:
  // "a.txt" passes, "../a.txt" and ".." do not.
  return name[0] != '\0' && name[0] != '.' && std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

}  // namespace

// One round of a file-based loop: the new index (0 an entry or an empty round, -1 the end).
int32_t CGI::AdvanceFileLoop(int32_t slot) {
  int32_t &index = loopidx.index[slot];
  if (slot == SLOT_WFAFLIST || slot == SLOT_WFLFLIST) {
    FILE *fp = slot == SLOT_WFAFLIST ? fpwfafl : fpwflfl;
    char *fn = slot == SLOT_WFAFLIST ? fnwfafl : fnwflfl;
    fn[0] = '\0';
    loopidx.str[0] = '\0';
    loopidx.valid = 0;
    // The first call after the opening round just moves index from -1 to 0 and reads nothing, so a
    // clipboard loop shows two rounds without an entry before its first line.
    if (index != 0) {
      index = 0;
      return index;
    }
    char line[1024];
    if (!ReadLineFromFile(fp, line, sizeof line)) {
      index = -1;
      return index;
    }
    if (line[0] != '\0') {
      // The size of fnwfafl is used for both name buffers, so the two must be kept the same size.
      safestrlcpy(fn, sizeof fnwfafl, line);
      const std::string path = std::string(WEBDIR) + ID + (slot == SLOT_WFAFLIST ? "/_attach/" : "/_link/") + line;
      // The name test must come first, so that a refused name is not looked up on disk. A refused,
      // missing or empty file still gets its round, with the name in fn but str empty and valid 0.
      if (PlainFileName(line) && simplefsize(path.c_str()) > 0) {
        safestrlcpy(loopidx.str, line);
        loopidx.valid = 1;
        ++loopidx.count;
      }
    }
    return index;
  }
  FILESEARCH &fs = slot == SLOT_FORWARDEMAIL ? fsfe
                   : slot == SLOT_WFAF       ? fswfaf
                   : slot == SLOT_WFLF       ? fswflf
                                             : fsip;
  const int webfolder = slot == SLOT_WFAF || slot == SLOT_WFLF;
  char *fn = slot == SLOT_FORWARDEMAIL ? fnfe : slot == SLOT_WFAF ? fnwfaf : slot == SLOT_WFLF ? fnwflf : fnip;
  if (webfolder) {
    fn[0] = '\0';
    loopidx.str[0] = '\0';
    loopidx.valid = 0;
  }
  // FindFirst already stands on the first entry, so the first call takes that one; calling
  // FindNext here would lose it.
  if (index != 0) {
    index = 0;
  } else if (!fs.FindNext()) {
    index = -1;
  }
  // A folder inside a marker list is no entry: a row for it would show an empty name.
  while (index == 0 && !webfolder && fs.FindFileType()) {
    if (!fs.FindNext()) {
      index = -1;
    }
  }
  if (index != 0) {
    return index;
  }
  const char *name = fs.FindFileName();
  // Each of the four name buffers must hold at least 256 bytes.
  safestrlcpy(fn, 256, name);
  const int folder = fs.FindFileType();
  if (webfolder) {
    const std::string path = std::string(WEBDIR) + ID + (slot == SLOT_WFAF ? "/_attach/" : "/_link/") + name;
    if (!folder && name[0] != '\0' && simplefsize(path.c_str()) > 0) {
      safestrlcpy(loopidx.str, name);
      loopidx.valid = 1;
      ++loopidx.count;
    }
  } else if (folder) {
    loopidx.str[0] = '\0';
  } else {
    safestrlcpy(loopidx.str, name);
    ++loopidx.count;
  }
  return index;
}

// Returns the file offset of the loop body when another round follows, else -1. tokenprocess turns
// that -1 into 0, since passing it on would start skipping the text behind the end.
int32_t CGI::EndProcess(char *subj, char *prvpeople, char *compeople, char *filterstring) {
  (void)subj;
  const int32_t slot = loopidx.activeloop;
  if (slot == SLOT_CONDITION) {
    loopidx = poploopidx();
    return -1;
  }
  if (slot < 0 || slot >= LOOP_SLOTS) {
    return -1;
  }
  // A reference into the current frame: once loopidx is popped below it would name the outer
  // loop's value.
  int32_t &index = loopidx.index[slot];
  PagedList p{};
  if (PagedListOf(this, slot, &p)) {
    // With paging on, perpage is the number of rows left including the one just shown. Starting at
    // 3 it goes to 2, then 1, and the third end closes the loop. With paging off it is still
    // lowered but does not stop the walk.
    if (*p.maxpage >= 1 && *p.perpage <= 1) {
      index = -1;
    } else {
      --*p.perpage;
      int32_t j = index - 1;
      while (j >= 0 && !ListMatches(slot, j, 0, prvpeople, compeople, filterstring)) {
        --j;
      }
      index = j < 0 ? -1 : j;
    }
  } else if (slot == SLOT_TAIL) {
    if (index != 0) {
      // A row was just shown: the loop ends once count has reached the total. Without comments the
      // round with index 0 still runs once, with str empty.
      index = 0;
    } else if (loopidx.count >= loopidx.valid || taillist == nullptr) {
      index = -1;
    }
    if (index == 0 && taillist != nullptr && loopidx.count < loopidx.valid) {
      std::snprintf(loopidx.str, sizeof loopidx.str, "%d", taillist->num[loopidx.count]);
      ++loopidx.count;
    }
  } else if (slot == SLOT_ALLOWIP || slot == SLOT_DENYIP || slot == SLOT_FORWARDEMAIL || slot == SLOT_WFAF ||
             slot == SLOT_WFLF || slot == SLOT_WFAFLIST || slot == SLOT_WFLFLIST) {
    (void)AdvanceFileLoop(slot);
  } else {
    // The remaining kinds count upwards from 0 until max: three pop records give the indexes 0, 1
    // and 2.
    ++index;
  }
  const int exact = slot == SLOT_ALLOWIP || slot == SLOT_DENYIP || slot == SLOT_FORWARDEMAIL;
  if (index >= 0 && index < loopidx.max[slot] && (!exact || index == 0)) {
    return loopidx.backpoint[slot];
  }
  // The slot's files and lists are released before the outer frame comes back, which restores the
  // enclosing loop's indexes, str and active slot.
  CloseLoopSlot(slot);
  loopidx = poploopidx();
  return -1;
}
