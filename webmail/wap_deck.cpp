// Labels, escaping and page arithmetic of the small-phone pages (see wap_deck.h).
#include "wap_deck.h"

#include "text_utils.h"

namespace {

// Korean (EUC-KR bytes) and English, in the order of WapLabel.
const char *const kLabels[WAP_LABELS][2] = {
    {"\xb7\xce\xb1\xd7\xc0\xce", "Log in"},                            // 로그인
    {"\xb7\xce\xb1\xd7\xbe\xc6\xbf\xf4", "Log out"},                   // 로그아웃
    {"\xc6\xed\xc1\xf6\xc7\xd4", "Mailbox"},                           // 편지함
    {"\xc6\xed\xc1\xf6\xc7\xd4\xb8\xf1\xb7\xcf", "Folders"},           // 편지함목록
    {"\xc6\xed\xc1\xf6\xbe\xb2\xb1\xe2", "Write a mail"},              // 편지쓰기
    {"\xc6\xed\xc1\xf6\xc0\xd0\xb1\xe2", "Read the mail"},             // 편지읽기
    {"\xb4\xe4\xc0\xe5\xbe\xb2\xb1\xe2", "Write a reply"},             // 답장쓰기
    {"\xc1\xa6\xb8\xf1", "Subject"},                                   // 제목
    {"\xba\xbb\xb9\xae", "Body"},                                      // 본문
    {"\xb9\xdf\xbc\xdb", "Send"},                                      // 발송
    {"\xc0\xcc\xc0\xfc\xc6\xe4\xc0\xcc\xc1\xf6", "Previous page"},     // 이전페이지
    {"\xb4\xd9\xc0\xbd\xc6\xe4\xc0\xcc\xc1\xf6", "Next page"},         // 다음페이지
};

}  // namespace

const char *WapText(WapLabel label, int english) {
  if (label < 0 || label >= WAP_LABELS) {
    return "";
  }
  return kLabels[label][english ? 1 : 0];
}

std::string WapEscape(int wml, const std::string &text) {
  // The page escape first, so a stored reference shows its character on these pages too.
  const std::string escaped = PageText(text);
  std::string out;
  out.reserve(escaped.size() + escaped.size() / 8);
  for (const char c : escaped) {
    if (c == '$') {
      out += wml ? "$$" : "$";
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
      out += c;  // XML allows no other control character; HTML shows none of them either.
    }
  }
  return out;
}

std::vector<int32_t> WapPageMails(const SECTION800 *list, int32_t count, int32_t box, int32_t page) {
  std::vector<int32_t> out;
  if (list == nullptr || page < 0) {
    return out;
  }
  int64_t k = 0;
  const int64_t first = static_cast<int64_t>(page) * WAP_MAILS_PER_PAGE;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (list[i].Directory != box + 1) {
      continue;
    }
    if (k >= first + WAP_MAILS_PER_PAGE) {
      break;
    }
    if (k >= first) {
      out.push_back(i);
    }
    ++k;
  }
  return out;
}
