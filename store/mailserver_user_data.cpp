// The queue roles' side of the account store: only the version marker and the account record.
// MAILSERVER::ReadUserData gives 0, -2 (no id, 100.sec unreadable or of no known size) or -3
// (no 000.sec) and repairs nothing; MAILSERVER::WriteUserData rewrites 100.sec alone and gives 1,
// or 0 when refused or not written whole (logged).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "config.h"
#include "log.h"
#include "mailserver.h"
#include "password.h"
#include "user_store.h"
#include "wrappers.h"

int32_t MAILSERVER::ReadUserData(char *id, int32_t mode, int32_t repeat) {
  (void)mode;
  (void)repeat;
  if (id == nullptr) {
    return -2;
  }
  makelo(id);
  FreeUserData();
  const UserStoreEnv env = ServerUserStoreEnv();
  if (!IdUsable(id, env)) {
    return -2;
  }
  std::vector<uint8_t> f;
  if (!env.open_section(id, 0, &f)) {
    return -3;
  }
  RecordFromBytes(&userdata.userdatahead, f.data(), f.size() < USERDATAHEAD_SIZE ? f.size() : USERDATAHEAD_SIZE);
  if (!env.open_section(id, 1, &f)) {
    return -2;
  }
  const size_t payload = f.size() < USERDATAHEAD_SIZE ? 0 : f.size() - USERDATAHEAD_SIZE;
  if (payload != SECTION100_SIZE && payload != SECTION100_OLD1_SIZE && payload != SECTION100_OLD2_SIZE) {
    return -2;
  }
  std::vector<uint8_t> rec(SECTION100_SIZE, 0);
  std::memcpy(rec.data(), f.data() + USERDATAHEAD_SIZE, payload);
  if (userdata.userdatahead.version > USERDATA_PLAIN_PASSWORD_VERSION) {
    UnscrambleField(rec.data() + offsetof(SECTION100, Password), sizeof(SECTION100::Password));
  }
  RecordFromBytes(&userdata.section100head, f.data(), USERDATAHEAD_SIZE);
  userdata.section100 = static_cast<SECTION100 *>(std::calloc(2, sizeof(SECTION100)));
  if (userdata.section100 == nullptr) {
    WriteLog(LOGFNe, 0, "System: Memory allocation fault.\n");
    std::abort();
  }
  RecordFromBytes(userdata.section100, rec.data(), rec.size());
  session = userdata.section100;
  valideuserdata = 1;
  return 0;
}

int32_t MAILSERVER::WriteUserData(char *id, int32_t mode) {
  if (id == nullptr) {
    return 0;
  }
  makelo(id);
  const UserStoreEnv env = ServerUserStoreEnv();
  if (!IdUsable(id, env) || session == nullptr) {
    return 0;
  }
  if (mode == 0 && !AccountFileExists(id)) {
    return 0;
  }
  if (session->RegisterTime == 0 && session->Name[0] == '\0') {
    return 0;
  }
  MakeUserDataFolder(id);
  std::vector<uint8_t> img(USERDATAHEAD_SIZE + SECTION100_SIZE);
  RecordToBytes(userdata.userdatahead, img.data());
  RecordToBytes(*session, img.data() + USERDATAHEAD_SIZE);
  // The password takes the form the version marker names: an account still marked 103 or lower
  // keeps it plain until the session side's loader brings it to the current version.
  if (userdata.userdatahead.version > USERDATA_PLAIN_PASSWORD_VERSION) {
    ScrambleField(img.data() + USERDATAHEAD_SIZE + offsetof(SECTION100, Password), sizeof(SECTION100::Password));
  }
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/100.sec", id);
  if (!WriteFileInPlace(path, img.data(), img.size())) {
    WriteLog(LOGFNe, 0, "System: Cannot write user data. (%s 100.sec)\n", id);
    return 0;
  }
  return 1;
}

void MAILSERVER::FreeUserData() {
  FreeUserSections(&userdata);
  session = nullptr;
  valideuserdata = 0;
}
