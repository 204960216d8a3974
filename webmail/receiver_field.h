// The reader of a receiver field (To, Cc, Bcc of every mail the web side writes: compose, reply,
// forward, the console's administrator mail, the small-phone pages and remote commands).
//
//   SplitReceiverField: the items of a field: ';', ',', CR and LF end an item outside double
//     quotes, angle brackets and parentheses; an item that begins with a group form's opening
//     character ('[', '$', '{', '/', '!') runs to that form's closing character first. A character
//     reference ("&#235;", a character the page's charset lacks) is one character, never an end.
//   ReadReceiverItem: the address and display name of one plain item: "Name <addr>",
//     "addr (Name)", "Name addr", "addr Name", "addr", or an account ID (completed with the
//     domain given). 1, or 0 when the item holds no usable address (none, two, or one that is
//     not a whole address); nothing is ever made by joining words.
// Pure functions: no files, no logging, nothing can fail but the reading itself.
#pragma once

#include <string>
#include <vector>

[[nodiscard]] std::vector<std::string> SplitReceiverField(const std::string &field);
[[nodiscard]] int ReadReceiverItem(const std::string &item, const std::string &domain, std::string *address,
                                   std::string *name);
