// The account list of the group tree pages: the row GROUPUSERLIST, its search targets 1..7, its
// sort codes and the scan of ./data/user/ that fills it. The rules are pure functions of their
// inputs; the scan reads the account files through the loader its caller gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GROUPUSERLIST {
  char ID[32];
  char Name[40];
  char MyGroup[64];
  char RootGroup[64];
  int32_t State;
  char Domain[64];
  int32_t BoardGroup;
  int32_t MidAdmin;
  int32_t HasData;  // the account's data could be read
};
static_assert(sizeof(GROUPUSERLIST) == 280, "GROUPUSERLIST layout");

// The search: target t >= 1 with a non-empty text is active (targets of 8 and more filter nothing).
struct GroupSearch {
  bool active = false;
  int32_t target = 0;
  std::string text;
};
GroupSearch MakeGroupSearch(int32_t target, const char *text);
// Whether a row with its data passes a target 2..7 search (statetext: the state's text).
bool GroupRowMatches(const GROUPUSERLIST &row, const GroupSearch &s, const char *statetext);
// Sorts rows largest key first by the sort code (list type 1: by ID).
void SortGroupRows(std::vector<GROUPUSERLIST> *rows, int32_t code, int32_t listtype);
// The groups of an account for its row: "/" for the root or an empty root group, "" without
// group.dat.
void FillGroupCells(GROUPUSERLIST *row, int found, const char *mygt, const char *rootgt, int rootfound);

using GroupRowLoader = int (*)(void *ctx, const char *id, GROUPUSERLIST *row);
void GroupAccountScan(int32_t listtype, const GroupSearch &s, GroupRowLoader load, void *ctx,
                      const char *(*statetext)(int32_t state), std::vector<GROUPUSERLIST> *rows);
