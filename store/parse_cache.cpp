// The parse cache of large mails: <n>.xed and <n>.rcv (see email_parse.h).
#include "email_parse.h"

void EMAILPARSE::KeepCache(int32_t category, const char *name, int32_t write) {
  (void)category;
  (void)name;
  (void)write;
}
