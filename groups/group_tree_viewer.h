// The user-side viewer of the organisation group tree: the template macros GroupList (mode 3:
// To, Cc and Bcc links), UserGroupListMobile (mode 2: check boxes) and UserGroupList (mode -1: a
// Mail link) print it inside the user's page; app/main.cpp registers them (job_tables.h).
//
// The user sees the tree below his visible root V ("./data/group/" and the RootGroup of his member
// file). Every path and dest of a request goes through the path jail with V as its only root: a
// ".." step falls back to V, an empty or "." step or a path outside V is refused ("Access
// Denied."). Every name, address and token is printed escaped for HTML and, inside script calls,
// for script strings. Only the user's own open-state markers in ./data/userd/<ID>/temp/ are
// written. Nothing is logged.
#pragma once

#include <string>

class CGI;

void GroupListMacro(CGI *cgi, char *argument);
void UserGroupListMobileMacro(CGI *cgi, char *argument);
void UserGroupListMacro(CGI *cgi, char *argument);

// The visible root of account id and its label ("Root" when the user has no root group).
struct VisibleRoot {
  std::string path;   // "./data/group/..." ending in '/'
  std::string label;
};
VisibleRoot VisibleRootOf(const char *id);
// The marker name of the group folder g below root (path relative to the root, '/' as '+', the
// last character removed); empty when g is the root itself.
std::string GroupMarkerName(const std::string &g, const std::string &root);
// The recipient token of an account: its address and display name in parentheses, the name
// trimmed with its inner blanks kept (a tab becomes a blank).
std::string AccountToken(const std::string &address, const std::string &name);
