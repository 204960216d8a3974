// What the console's account list page (admin/root_user_list_page.cpp) lends the other account
// lists of the console: one row with its check box, action cell and ID cell. Prints only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "account_list.h"

class CGI;

// One row of the account list page; for list type 2 the fields follow, with the registration
// date after the name when date is given.
void PrintAccountRow(CGI *cgi, const USERLIST &r, size_t ordinal, long listtype, std::string (*date)(int32_t t));
// The page arrows and select of a list page whose links are "/<PGNAME>?<base>&Sort=..&RootPage=..";
// pages_text holds one %d for the number of pages.
void PrintListPaging(CGI *cgi, const std::string &base, long sort, long listtype, int32_t page, int32_t pages,
                     const char *pages_text);
