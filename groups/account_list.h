// The account lists of the console: the row record USERLIST, the scan of ./data/user/ that fills
// it, the search targets, the sort codes, the paging rules and the three side files of a listing
// (./data/boardgroup.dat, TEMPDIR usersearch.csv, ./data/rootuserlist@<DOMAINNAME>.list).
//
// The rules (search, sort, paging, file lines) are pure functions of their inputs so the tests can
// run them without a server; AccountScan reads the account files. Error contract: nothing here
// logs or fails the page: an unreadable account gives a row holding only its ID, a side file that
// cannot be written is left as it was (the write reports 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One row of an account list, in memory only; every row starts all zero bytes, which the text
// sort keys (compared over their whole width) rely on.
struct USERLIST {
  char ID[32];
  char Name[40];
  int32_t MailNum;
  int32_t MaxMailNum;
  int32_t UseDiskSize;
  int32_t TotalDiskSize;
  int32_t RegisterTime;
  int32_t State;
  char Domain[64];  // "(R)", "(M)" or "(V)" and the address
  int32_t BoardGroup;
  int32_t UseRelay;
  int32_t MidAdmin;
  int32_t MaxUser;
  int32_t MaxCapa;
  int32_t CurUser;
  int32_t CurCapa;
  int32_t ListMailing;
  int32_t HasData;  // 1 when the account's data was read (list type 2)
};
static_assert(sizeof(USERLIST) == 196, "USERLIST layout");
static_assert(offsetof(USERLIST, MailNum) == 72 && offsetof(USERLIST, Domain) == 96, "USERLIST keys");

constexpr size_t USERLIST_GROW = 100;  // the first size of the row array, doubled when full
constexpr size_t USERLIST_TAG = 3;      // "(R)" in front of the address

// The search of a listing: target 1..9 and a non-empty text, else inactive.
struct AccountSearch {
  bool active = false;
  int32_t target = 0;
  std::string text;
  int32_t number = 0;  // the leading decimal number of text (0 without one)
};
AccountSearch MakeAccountSearch(int32_t target, const char *text);

// The tagged address of an account: "(R)id@main", "(V)domain" when it holds '@', else
// "(M)id@domain"; cut to 63 bytes.
void TagAddress(const char *id, const char *domain, const char *maindomain, char out[64]);

// Whether a row with its account data passes a target 2..9 search. datetext is the registration
// date "YYYY.MM.DD" (or "none"), statetext the text of its state.
bool RowMatches(const USERLIST &row, const AccountSearch &s, const char *datetext, const char *statetext);

// Key of a sort code for a list type: offset and width within USERLIST (width 4: an integer).
struct SortKey {
  int32_t offset;
  int32_t width;
};
SortKey SortKeyOf(int32_t code, int32_t listtype);
// The C remainder of code / 2: not 0 shows the sorted rows from the last to the first.
int32_t SortRemainder(int32_t code);
// Sorts rows largest key first.
void SortAccountRows(std::vector<USERLIST> *rows, int32_t code, int32_t listtype);
// The row shown at display position i of n rows.
size_t DisplayRow(size_t i, size_t n, int32_t remainder);
// Pages of n rows at perpage a page (1 when n <= 0; perpage below 1 counts as 1).
int32_t PageCount(int32_t n, int32_t perpage);

// "YYYY.MM.DD" of a time in local time, or `none` when it cannot be converted.
std::string RegisterDate(int32_t t, const char *none);

// The CSV of a listing: the head line, then one line per row in display order. Passwords are
// never written (a fixed "-").
std::string SearchCsv(const std::vector<USERLIST> &rows, int32_t remainder, bool english,
                      const char *(*statetext)(int32_t state));
// The mailing list of a listing: the administrator's address, then every row's ID at the main
// domain in sorted order, without a second line of the administrator's address.
std::string RootUserListText(const std::vector<USERLIST> &rows, const char *emailid, const char *domain);

// The account scan: every file of ./data/user/ in directory order (folders skipped), t = 1
// searches filtered by ID. listtype 2 reads each account's fields (ReadUserDataBasic-like loader
// given by the caller). maxgroup is raised to the largest board group read.
// keep, when given, is asked right after an account's data was read (before the board-group
// maximum and the search): a row it refuses, or one whose data cannot be read, is not listed.
using AccountLoader = int (*)(void *ctx, const char *id, USERLIST *row);
using AccountFilter = bool (*)(void *ctx, const USERLIST &row);
// The console lists' loader (ctx: the CGI): name cut to 16 bytes, counters, state, board group,
// relay, mid flag and list flag as the low byte of each, the address tagged with the domain.
// v receives the account's fifteen raw values for callers that show more of them.
int LoadAccountListRow(void *ctx, const char *id, USERLIST *row, long (&v)[15]);
int LoadAccountListRow(void *ctx, const char *id, USERLIST *row);
void AccountScan(int32_t listtype, const AccountSearch &s, AccountLoader load, void *ctx,
                 const char *(*statetext)(int32_t state), std::vector<USERLIST> *rows, int32_t *maxgroup,
                 AccountFilter keep = nullptr, void *keepctx = nullptr);
// The mid administrator list's order: codes 17, 18 MaxUser, 19, 20 MaxCapa, 1 to 16 as the list
// page, any other code by ID.
void SortMidAdminRows(std::vector<USERLIST> *rows, int32_t code);

// ./data/boardgroup.dat: the number on its first line, 0 when it cannot be read.
int32_t ReadBoardGroupMax();
[[nodiscard]] int WriteBoardGroupMax(int32_t m);
// Replaces TEMPDIR usersearch.csv / ./data/rootuserlist@<domain>.list; 0 when not written.
[[nodiscard]] int WriteSearchCsv(const std::string &text);
[[nodiscard]] int WriteRootUserList(const char *domain, const std::string &text);

class CGI;
// The accounts a bulk job works on: with allowall and the request's AllAcc every file of
// ./data/user/ (directory order), else every request name beginning "Check" (any case) in posted
// order, the rest of the name being the ID (an empty rest passed over). IDs come as given.
std::vector<std::string> ChosenAccounts(CGI *cgi, bool allowall);

// The accounts of a board group that its mid administrator manages and their capacity shares,
// counted now (the stored counters lag behind deletions); groups/mid_user_list.cpp.
void MidGroupUsage(CGI *cgi, int32_t group, int32_t *users, int32_t *capa);
