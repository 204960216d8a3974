// The body of the board administration page (see board_admin.h): the boards in scope with their
// settings and operation links, the editor of one board, the creation row of the next free name
// b1..b999 and the help block. Every stored text printed (titles, administrator IDs, names) is
// escaped; the operation links call the page script functions with the board name.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_admin.h"
#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "config.h"
#include "httpserver.h"
#include "page_values.h"
#include "path_check.h"
#include "process.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The text list is expanded twice, here into the IDs and below into the table, so an ID is the
// index of its own pair of texts. PrintHelp walks B_H1 to B_H10 by number, so those entries must
// stay together and in order.
enum BoardTextId {
#define BOARD_TEXT(id, en, ko) id,
#include "board_admin_texts.def"
#undef BOARD_TEXT
};

struct BoardText {
  const char *en;
  const char *ko;
};

const BoardText kBoardTexts[] = {
#define BOARD_TEXT(id, en, ko) {en, ko},
#include "board_admin_texts.def"
#undef BOARD_TEXT
};

// The text comes back unescaped: callers pass it through H, except where it goes out as it stands,
// as the help lines and the level names of ValueCells do.
const char *BT(BoardTextId id) { return SPECLANGUAGE ? kBoardTexts[id].en : kBoardTexts[id].ko; }

constexpr int32_t kMaxBoardNumber = 999;
// The questions of the operations that remove or replace.
constexpr int32_t kLpsAskDestroy = 469;
constexpr int32_t kLpsAskDelNote = 470;
constexpr int32_t kLpsAskRecover = 613;
constexpr int32_t kLpsAskBackup = 614;
// Compress replaces the index backup as Backup does, and the board's archive too.
constexpr int32_t kLpsAskCompress = 85;
// The choices of a board's levels, notice mail and thumbnails, in the page's language.
struct Choices {
  // The initialisers run for each object made, so the labels follow the language setting of that
  // moment. The index of a label is the stored level, so reordering them would change what saved
  // boards appear to allow.
  const char *permission[5] = {BT(B_LV_NONE), BT(B_LV_LIST), BT(B_LV_READ), BT(B_LV_WRITE), BT(B_LV_ATTACH)};
  const char *notimail[4] = {BT(B_LV_NONE), BT(B_NOTI_WRITER), BT(B_NOTI_ROOT), BT(B_NOTI_ALL)};
  const char *thumbnail[2] = {BT(B_LV_NONE), BT(B_THUMB_SHOW)};
};

void Put(CGI *cgi, const std::string &text) { cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size())); }

std::string H(const std::string &text) { return HtmlText(text.c_str()); }

// A head field is a fixed array that need not end in a null byte; strnlen stops at the width, so a
// completely filled field is taken whole and nothing behind it is read.
std::string Field(const char *text, size_t width) { return std::string(text, strnlen(text, width)); }

// A stored level reduced into its table (0..n-1), a negative byte included.
int32_t Level(int32_t v, int32_t n) { return ((v % n) + n) % n; }

// The name is taken from the index file's name. The name field inside the head is something else:
// the page shows and edits it as the title.
struct Board {
  std::string name;
  BOARDHEAD head{};
};

// Collects the boards in the order the directory gives them, without sorting. A head is read for
// each one because the scope test needs its group and administrator.
std::vector<Board> BoardsInScope(const BoardAdmin &who) {
  std::vector<Board> out;
  FILESEARCH fs;
  if (!fs.FindFirst("./data/")) {
    return out;
  }
  do {
    const char *entry = fs.FindFileName();
    const size_t len = entry != nullptr ? std::strlen(entry) : 0;
    // The suffix ".board" has six characters: "b12.board" has nine and gives "b12", while a file
    // called just ".board" has no name left and is passed over. A null entry counts as length 0,
    // so the later tests never see it.
    if (len <= 6 || !extcheck(entry, ".board") || fs.FindFileType() == 1) {
      // In a do-while loop continue goes to the condition, so FindNext still moves on to the next
      // entry.
      continue;
    }
    Board b;
    b.name.assign(entry, len - 6);
    int32_t lastdate = 0;
    if (!IsSafePathName(b.name.c_str(), PATHNAME_BOARD)) {
      continue;
    }
    // The console still lists a board whose index can't be read, with zeroed settings, so that its
    // Recover link stays within reach. A mid administrator doesn't see it, since a zeroed head
    // can't tell whose scope it is in.
    if (!ReadBoardFileSummary(b.name.c_str(), &b.head, &lastdate)) {
      b.head = BOARDHEAD{};
      if (who.mid) {
        continue;
      }
    }
    if (BoardInScope(b.head, who)) {
      out.push_back(b);
    }
  } while (fs.FindNext());
  fs.FindClose();
  return out;
}

// Name, title, per page and seven more make ten columns; either manage or last brings them to
// eleven. The order must match ValueCells and FormCells, which fill the cells below without
// looking at this row.
std::string HeadRow(bool manage, bool perpageall, const char *last) {
  std::string out = "<tr class='boardhead'><th>" + H(BT(B_NAME)) + "</th>";
  if (manage) {
    out += "<th>" + H(BT(B_MANAGE)) + "</th>";
  }
  const BoardTextId cols[] = {B_TITLE, B_ADMIN, B_GROUP, B_MEMBER, B_ANON, B_SIZE, B_AUTOMAIL, B_THUMB};
  // The per-page heading belongs between the title and the administrator, so the first entry is
  // written apart and the loop starts at 1.
  out += "<th>" + H(BT(cols[0])) + "</th><th>" + H(BT(perpageall ? B_PERPAGE_ALL : B_PERPAGE)) + "</th>";
  for (size_t i = 1; i < sizeof cols / sizeof cols[0]; ++i) {
    out += "<th>" + H(BT(cols[i])) + "</th>";
  }
  if (last != nullptr) {
    out += "<th>" + H(last) + "</th>";
  }
  return out + "</tr>\r\n";
}

// For a mid administrator the script functions get his ID as an extra first argument: 'id','b1'
// instead of 'b1'.
std::string ScriptArgs(const BoardAdmin &who, const std::string &name) {
  return (who.mid ? "'" + ScriptText(who.id.c_str()) + "'," : std::string()) + "'" + ScriptText(name.c_str()) + "'";
}

// Create (for the console) and Move write this marker under the same file name, which
// board_admin.cpp keeps as its own constant; the two must stay equal.
bool HasMarker(const std::string &name) {
  char folder[MAILPATH_SIZE];
  return GetRealBoardFolder(name.c_str(), 0, folder) == 1 &&
         access((std::string(folder) + "kelv2_eml_ver.txt").c_str(), F_OK) == 0;
}

// ask: the question the link asks first (its attributes), or empty.
std::string OpLink(const char *fn, const std::string &args, const std::string &id, BoardTextId label,
                   BoardTextId title, bool bold, const std::string &ask = std::string()) {
  // The question's attributes are inserted as they are, right after the title, so they must arrive
  // already escaped. Returning false in onclick keeps the browser from following the href after
  // the script call.
  const std::string text = bold ? "<b>" + H(BT(label)) + "</b>" : H(BT(label));
  return "<a id='" + id + "' href='javascript:' title='" + H(BT(title)) + "'" + ask + " onclick=\"" + fn + "(" + args +
         ");return false;\">" + text + "</a>";
}

// A readable board.head stands for an article list that was already made. Without it the List and
// Recover links turn bold and their titles change, but both stay usable.
std::string ManageCell(const BoardAdmin &who, const std::string &name) {
  BOARDHEAD head{};
  const bool listed = ReadBoardHeadFile(name.c_str(), &head) == 1;
  const std::string args = ScriptArgs(who, name);
  const std::string id = H(name);
  std::string out = "[" + OpLink("BoardList", args, "list_" + id, B_L_LIST, listed ? B_T_LISTVIEW : B_T_LISTMAKE, !listed) +
                    "|" + OpLink("BoardRec", args, "rec_" + id, B_L_RESTORE, listed ? B_T_RESTORE : B_T_NORESTORE, !listed,
                                 AskAttributes(kLpsAskRecover, name)) +
                    "|" + OpLink("BoardBak", args, "bak_" + id, B_L_BACKUP, B_T_BACKUP, false, AskAttributes(kLpsAskBackup, name)) + "|" +
                    OpLink("BoardZip", args, "zip_" + id, B_L_COMPRESS, who.mid ? B_T_COMPRESS_MID : B_T_COMPRESS, false,
                           AskAttributes(kLpsAskCompress, name));
  // The same rule holds on the server: RunBoardOperation passes over Move for a mid administrator,
  // so hiding the link is not what keeps him from it.
  if (!who.mid && emlconv_flag == 1) {
    out += "|" + OpLink("BoardMove", args, "move_" + id, B_L_STORAGE, B_T_STORAGE, false);
  }
  return out + "]";
}

// The settings cells of a board: title, per page(/all), admin, group, permissions, size, mail, thumbnail.
std::string ValueCells(const BOARDHEAD &h, bool withlines) {
  std::string out = "<td>" + H(Field(h.name, sizeof h.name)) + "</td><td>" + std::to_string(h.perline);
  if (withlines) {
    out += "/" + std::to_string(h.lines);
  }
  // The permission is two decimal digits, members in the tens and guests in the ones: 42 gives
  // members level 4 (attach) and guests level 2 (read). The size is stored in bytes and shown in
  // whole kilobytes, the rest cut off.
  out += "</td><td>" + H(Field(h.admin, sizeof h.admin)) + "</td><td>" + std::to_string(h.group) + "</td><td>" +
         Choices().permission[Level(h.permision / 10, 5)] + "</td><td>" + Choices().permission[Level(h.permision % 10, 5)] +
         "</td><td>" + std::to_string(h.MaxMailSize / 1024) + "</td><td>" + Choices().notimail[Level(h.notimail, 4)] +
         "</td><td>" + Choices().thumbnail[Level(h.thumbnail, 2)] + "</td>";
  return out;
}

std::string BoardRow(const BoardAdmin &who, const Board &b) {
  // Two escapes in this order: UrlValue for the name as a query value, then H over the whole link
  // for the attribute it stands in.
  const std::string link = who.link + "Job=" + who.job + "&boardfn=" + UrlValue(b.name.c_str());
  std::string name = H(b.name);
  // In conversion mode a bold name marks a board without the layout marker, one whose storage Move
  // has not yet finished.
  if (!who.mid && emlconv_flag == 1 && !HasMarker(b.name)) {
    name = "<b>" + name + "</b>";
  }
  return "<tr id='board_" + H(b.name) + "'><td><a href='" + H(link) + "'>" + name + "</a></td><td>" +
         ManageCell(who, b.name) + "</td>" + ValueCells(b.head, true) + "</tr>\r\n";
}

std::string Select(const char *name, const std::vector<std::pair<int32_t, std::string>> &options, int32_t chosen) {
  std::string out = std::string("<select name='") + name + "'>";
  for (const auto &o : options) {
    out += "<option value='" + std::to_string(o.first) + "'" + (o.first == chosen ? " selected" : "") + ">" +
           H(o.second) + "</option>";
  }
  return out + "</select>";
}

// The step turns a label's index into the form value: 10 gives 0, 10 to 40 for members, 1 gives 0
// to 4 for guests. ReadForm adds the two, so 40 and 2 become 42 again.
std::vector<std::pair<int32_t, std::string>> Options(const char *const *labels, int32_t n, int32_t step) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (int32_t i = 0; i < n; ++i) {
    out.emplace_back(i * step, labels[i]);
  }
  return out;
}

// The length limit and readonly act in the browser alone; ReadForm does its own checks on what
// arrives. FormCells relies on the result ending in the tag's closing bracket.
std::string Input(const char *name, const std::string &value, int32_t maxlength, bool readonly) {
  return std::string("<input type='text' name='") + name + "' size='" + std::to_string(maxlength > 10 ? 10 : maxlength) +
         "' maxlength='" + std::to_string(maxlength) + "' value='" + H(value) + "'" + (readonly ? " readonly" : "") +
         ">";
}

// The editable cells of form formname with the values of h.
std::string FormCells(const BoardAdmin &who, const BOARDHEAD &h, const std::string &form) {
  // A form can't wrap the cells of a table row, so each field names its form by ID and the form
  // itself is printed after the table. For an input the attribute goes before the last character;
  // a select ends in its closing tag, so there it goes right behind the opening word.
  const std::string f = " form='" + form + "'";
  auto in = [&f](std::string s) { return s.insert(s.size() - 1, f); };
  auto sel = [&f](std::string s) { return s.insert(std::strlen("<select"), f); };
  // The field called "name" carries the title; the board's own name travels in the hidden
  // operation field of FormStart.
  return "<td>" + in(Input("name", Field(h.name, sizeof h.name), 23, false)) + "</td><td>" +
         in(Input("perline", std::to_string(h.perline), 4, false)) + "</td><td>" +
         in(Input("admin", Field(h.admin, sizeof h.admin), 16, false)) + "</td><td>" +
         in(Input("group", std::to_string(h.group), 16, who.mid != 0)) + "</td><td>" +
         sel(Select("userpermision", Options(Choices().permission, 5, 10), Level(h.permision / 10, 5) * 10)) + "</td><td>" +
         sel(Select("guestpermision", Options(Choices().permission, 5, 1), Level(h.permision % 10, 5))) + "</td><td>" +
         in(Input("MaxMailSize", std::to_string(h.MaxMailSize / 1024), 16, false)) + "</td><td>" +
         sel(Select("notimail", Options(Choices().notimail, 4, 1), Level(h.notimail, 4))) + "</td><td>" +
         sel(Select("thumbnail", Options(Choices().thumbnail, 2, 1), Level(h.thumbnail, 2))) + "</td>";
}

// ask: the question the form asks before it is sent (its attributes), or empty.
std::string FormStart(const BoardAdmin &who, const char *formname, const char *op, const std::string &board,
                      const std::string &ask = std::string()) {
  // The operation is the name of a hidden field and the board its value, which is how
  // RunBoardOperation finds both. It carries out the first operation present, so each form holds
  // one. The hidden fields of who are ready markup and go in unescaped; the caller closes the
  // form.
  return std::string("<form name='") + formname + "' id='" + formname + "' method='post' action='" + H(who.action) +
         "'" + ask + "><input type='hidden' name='Job' value='" + H(who.job) + "'><input type='hidden' name='OK' value='Save'>" +
         "<input type='hidden' name='" + op + "' value='" + H(board) + "'>" + who.hidden;
}

void PrintEditor(CGI *cgi, const BoardAdmin &who, const char *boardfn) {
  Put(cgi, "<h4>" + H(BT(B_MODMODE)) + "</h4>\r\n<table id='boardedit' border='1' cellspacing='0' cellpadding='2'>" +
               HeadRow(false, true, BT(B_MODIFY)));
  BOARDHEAD h{};
  int32_t lastdate = 0;
  // The order matters: the name is checked before it becomes part of a path, and the head is read
  // before the scope test uses it. An unreadable index and a board outside the scope give the same
  // answer.
  const bool open = IsSafePathName(boardfn, PATHNAME_BOARD) && ReadBoardFileSummary(boardfn, &h, &lastdate) == 1 &&
                    BoardInScope(h, who);
  if (!open) {
    char line[256];
    // The text serves as the format, so it must take exactly one string in both languages. A long
    // name is cut to fit the buffer, and escaping comes after the cut so that no entity is split.
    std::snprintf(line, sizeof line, BT(B_NOOPEN), boardfn);
    Put(cgi, "<tr><td colspan='11' id='boardnoopen'>" + H(line) + "</td></tr>\r\n</table>\r\n");
    return;
  }
  const std::string name(boardfn);
  Put(cgi, "<tr><td>" + H(name) + "</td>" + FormCells(who, h, "form1") +
               "<td><input type='submit' form='form1' id='modify' value='" + H(BT(B_MODIFY)) + "'></td></tr>\r\n</table>\r\n");
  Put(cgi, FormStart(who, "form1", "Change", name) + "</form>\r\n");
  Put(cgi, FormStart(who, "form2", "Destroy", name, AskAttributes(kLpsAskDestroy, name)) + "<input type='image' id='destroy' src='" + H(IMGHOST) +
               "/images/midbutdelete.gif' title='" + H(BT(B_T_DESTROY)) + "' alt='" + H(BT(B_T_DESTROY)) +
               "'></form>\r\n");
  // Articles are counted from 1 and both ends are included: 3 to 5 reaches NoteDelFromTo as 2 to
  // 4. An empty field reads as 0, which DelNote's range test turns down, so nothing is deleted.
  Put(cgi, FormStart(who, "form4", "DelNote", name, AskAttributes(kLpsAskDelNote, name)) + H(BT(B_DELNOTE)) +
               " <input type='text' name='from' size='5' style='width:5em' value=''> " + H(BT(B_DELNOTE_TO)) +
               " <input type='text' name='to' size='5' style='width:5em' value=''> <input type='submit' id='delnote' value='" +
               H(BT(B_DELETE)) + "'></form>\r\n");
}

// The smallest n of 1..999 without ./data/b<n>.board; 0 when all exist.
int32_t NextFreeBoard() {
  // Gaps are filled first: with b1 and b3 present the answer is 2. The number is a proposal, not a
  // reservation; if the name is taken before the form is sent, Create refuses it.
  for (int32_t n = 1; n <= kMaxBoardNumber; ++n) {
    char path[256];
    if (BoardFilePath(("b" + std::to_string(n)).c_str(), path, sizeof path) && access(path, F_OK) != 0) {
      return n;
    }
  }
  return 0;
}

void PrintCreation(CGI *cgi, const BoardAdmin &who, int32_t n) {
  const std::string name = "b" + std::to_string(n);
  BOARDHEAD h{};
  // Starting values the user can edit: 42 lets members attach and guests read, and the size of
  // 1048576 bytes appears as 1024, which ReadForm multiplies back.
  h.perline = 10;
  h.permision = 42;
  h.MaxMailSize = 1024 * 1024;
  h.group = who.mid ? who.group : 0;
  safestrlcpy(h.admin, who.mid ? who.id.c_str() : "");
  Put(cgi, "<h4>" + H(BT(B_CREATION)) + "</h4>\r\n<table id='boardcreate' border='1' cellspacing='0' cellpadding='2'>" +
               HeadRow(false, false, BT(B_CREATE)));
  Put(cgi, "<tr><td id='newboard'>" + H(name) + "</td>" + FormCells(who, h, "form3") +
               "<td><input type='submit' form='form3' id='create' value='" + H(BT(B_CREATE)) + "'></td></tr>\r\n</table>\r\n");
  Put(cgi, FormStart(who, "form3", "Create", name) + "</form>\r\n");
}

void PrintHelp(CGI *cgi, const BoardAdmin &who) {
  std::string out = "<a href='javascript:helpview()' id='boardhelp'>" + H(BT(B_HELP)) +
                    "</a><div id='help_print' style='display:none'>";
  // The help texts are printed without escaping, so markup in them takes effect and a literal
  // angle bracket must be written as an entity.
  for (int32_t id = B_H1; id <= B_H10; ++id) {
    out += std::string(BT(static_cast<BoardTextId>(id))) + "<br>";
  }
  if (!who.mid && emlconv_flag == 1) {
    out += std::string(BT(B_H11)) + "<br>" + BT(B_H12) + "<br>";
  }
  Put(cgi, out + "<a href='javascript:helpclose()'>" + H(BT(B_CLOSE)) + "</a></div>\r\n");
}

}  // namespace

void PrintBoardAdminPage(CGI *cgi, const BoardAdmin &who) {
  // This form has no button; it puts the hidden fields on the page even when neither the editor
  // nor the creation row is printed.
  Put(cgi, "<form name='form_board_key' id='form_board_key' method='post' action='" + H(who.action) + "'>" +
               who.hidden + "</form>\r\n<h4>" + H(BT(B_INFO)) +
               "</h4>\r\n<table id='boardlist' border='1' cellspacing='0' cellpadding='2'>" +
               HeadRow(true, true, nullptr));
  for (const Board &b : BoardsInScope(who)) {
    Put(cgi, BoardRow(who, b));
  }
  Put(cgi, "</table>\r\n");
  const char *boardfn = cgi->search("boardfn");
  if (boardfn != nullptr) {
    PrintEditor(cgi, who, boardfn);
  }
  const int32_t n = NextFreeBoard();
  // When b1 to b999 all exist there is no name to offer, and the page ends here without the
  // creation row and the help block.
  if (n == 0) {
    return;
  }
  PrintCreation(cgi, who, n);
  PrintHelp(cgi, who);
}
