/*
 * Passes byte images of the settings record through read and repair and checks what a loaded
 * record may contain. Single fields are set out of range, an image is cut short, and another has
 * no terminators at all. The last test goes the other way, from defaults to an image and back, and
 * expects identical bytes. Offsets in the tables are positions in the stored image, not in the
 * struct.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "le_bytes.h"
#include "rootsession.h"

namespace {
// These values come back in the expectations: MAXMAIL falls back to 1000000, and the two texts
// become the ID and Password of an empty record.
const RootLimits kLim = {1000000, 10000, 500, "root", "mxqa"};

// Loads a record image as the settings loader does: clear, read, repair.
ROOTSESSION Load(const uint8_t *img, size_t len) {
  ROOTSESSION r;
  // Clearing first means that a field the read does not reach holds zero, not leftover stack
  // bytes, before the repair judges it.
  std::memset(&r, 0, sizeof r);
  RootSessionRead(img, len, &r);
  RootSessionRepair(&r, kLim);
  return r;
}
}  // namespace

TEST(RootSessionRecord, LoadRules) {
  const struct {
    size_t offset;
    int width;  // 4 or 1
    int32_t stored;
    int32_t loaded;
  } cases[] = {
      {352, 4, 0, 60},          {352, 4, 9999, 600},        {352, 4, 45, 45},     // SOCKETTIMEOUT
      {364, 4, 100, 604800},    {364, 4, 0, 86400},         {364, 4, 7200, 7200},  // SENDTIMEOUT
      {1116, 4, 100, 604800},   {1116, 4, 0, 86400},                               // SENDTIMEOUTLIST
      {1173, 1, 0, 10},         {1173, 1, 11, 10},          {1173, 1, 3, 3},       // SENDTRYCOUNT
      {1124, 1, 0, 1},          {1124, 1, -2, 10},                                 // SENDTRYCOUNTLIST
      {1152, 4, 0, 0},          {1152, 4, 5000, 1000},      {1152, 4, -1, 1000},   // SENDSLEEP
      {320, 4, -1, 0},          {320, 4, 104857601, 0},     {320, 4, 500, 500},    // LimitSize
      {336, 4, 0, 100},         {336, 4, 501, 500},                                // MAXRECEIVERSMTP
      {1160, 4, 0, 1000},       {1160, 4, 10001, 10000},                           // MAXRECEIVER
      {928, 4, 0, 1000000},     {928, 4, -5, 1000000},      {928, 4, 77, 77},      // MAXMAIL
      {908, 4, 101, 100},       {924, 4, 0, 10000},                                // MAXDIRECTORY, MAXADDRESS
      {360, 4, 0, 1},           {360, 4, 20000, 10000},                            // POP3Mails
      {368, 4, -1, 2048000000},                                                    // TotalDiskSize
      {342, 1, 0, 3},           {343, 1, -1, 0},            {1172, 1, -1, 120},    // OutlawTryCount, MaxAttachSize, CookieTTL
      {1128, 4, 0, 5},          {1128, 4, 61, 60},                                 // SMTPTTL
      {1136, 4, 0, 32},         {1148, 4, 0, 10},           {1144, 4, 0, 4},       // MAXSEND, SENDDELAY, PARSEND
      {1048, 4, 10001, 0},      {1052, 4, -1, 0},           {1120, 4, 61, 0},      // MonthNotiSMS, RESENDDELAYLIST, SENDDELAYLIST
      {1126, 1, 0, 10},         {1175, 1, 0, 30},           {1175, 1, 121, 120},   // MULTIMXDELAY(LIST)
      {1041, 1, 101, 0},        {1043, 1, 61, 0},           {328, 1, 1, 0},        // NotiSMSLimitQty, SAMEDELAYLIST, UseCard
  };
  // Repair is not a plain clamp. SOCKETTIMEOUT 9999 goes to its upper bound 600 but 0 to the
  // default 60, and SENDTIMEOUT 100 jumps up to 604800. A change to one rule must keep these
  // differences.
  for (const auto &c : cases) {
    // A fresh zeroed image per case leaves the field under test and the domain name as the only
    // stored values. It also supplies the terminator that the 11-byte copy below leaves out.
    uint8_t img[ROOTSESSION_SIZE] = {};
    std::memcpy(img + 96, "example.org", 11);
    if (c.width == 4) {
      PutLe32(img + c.offset, c.stored);
    } else {
      img[c.offset] = static_cast<uint8_t>(c.stored);
    }
    ROOTSESSION r = Load(img, sizeof img);
    uint8_t out[ROOTSESSION_SIZE];
    RootSessionWrite(r, out);
    // Writing the record back and reading the same offset avoids naming the struct member, and
    // shows that read and write agree on its place. The signed cast lets a one-byte -1 that was
    // not repaired appear as -1, not 255.
    const int32_t got = c.width == 4 ? GetLe32(out + c.offset) : static_cast<int8_t>(out[c.offset]);
    EXPECT_EQ(got, c.loaded) << "offset " << c.offset << " stored " << c.stored;
  }
}

TEST(RootSessionRecord, ShortImageReadsAsZeroThenForced) {
  uint8_t img[1000];
  std::memset(img, 0, sizeof img);
  std::memcpy(img + 96, "example.org", 12);
  PutLe32(img + 996, 7);  // field before the cut survives
  const ROOTSESSION r = Load(img, sizeof img);
  // The image ends at offset 1000, so the fields checked here by offset 1052, 1128, 1173 and 1124
  // lie past it. The last three get what a stored 0 gets in LoadRules: 5, 10 and 1.
  EXPECT_EQ(r.RESENDDELAYLIST, 0);   // 1052: beyond the cut, zero
  EXPECT_EQ(r.SMTPTTL, 5);           // zero forced by its rule
  EXPECT_EQ(r.SENDTRYCOUNT, 10);
  EXPECT_EQ(r.SENDTRYCOUNTLIST, 1);
  EXPECT_EQ(r.MobilePOP3Mails, 1);
  EXPECT_STREQ(r.DOMAINNAME, "example.org");
}

TEST(RootSessionRecord, TextsAreTerminatedAndReservedTextsCleared) {
  uint8_t img[ROOTSESSION_SIZE];
  // No byte of this image is a terminator, so each length below shows where the load placed one:
  // 15 characters means the sixteenth byte was set to zero.
  std::memset(img, 'z', sizeof img);
  const ROOTSESSION r = Load(img, sizeof img);
  EXPECT_EQ(std::strlen(r.ID), 15u);
  EXPECT_EQ(std::strlen(r.DOMAINNAME), 63u);
  EXPECT_EQ(std::strlen(r.AddText), 511u);
  EXPECT_EQ(std::strlen(r.RemoteKey), 15u);
  EXPECT_EQ(r.etc11[0], '\0');
  EXPECT_EQ(r.etc13[39], '\0');
  EXPECT_EQ(r.reserved936[0], 'z') << "reserved bytes stay as read";

  uint8_t empty[ROOTSESSION_SIZE] = {};
  const ROOTSESSION d = Load(empty, sizeof empty);
  EXPECT_STREQ(d.ID, "root");
  EXPECT_STREQ(d.Password, "mxqa");
}

TEST(RootSessionRecord, DefaultsSurviveWriteAndRead) {
  ROOTSESSION a;
  RootSessionDefaults(&a, kLim);
  // Repairing before the first write brings the defaults within the rules. The repair inside Load
  // must then change nothing, or the two images would differ.
  RootSessionRepair(&a, kLim);
  uint8_t img[ROOTSESSION_SIZE];
  RootSessionWrite(a, img);
  // The text has 12 characters, and the comparison covers 16 bytes so that the unused tail must be
  // zero as well.
  EXPECT_EQ(0, std::memcmp(img + 304, "wow_coolwind\0\0\0\0", 16));
  EXPECT_EQ(GetLe32(img + 360), 100);  // POP3Mails
  EXPECT_EQ(img[1125], 1);             // USESINGLEMXLIST
  const ROOTSESSION b = Load(img, sizeof img);
  uint8_t again[ROOTSESSION_SIZE];
  RootSessionWrite(b, again);
  // Images are compared, not structs, since padding bytes inside a struct need not match.
  EXPECT_EQ(0, std::memcmp(img, again, sizeof img));
  EXPECT_NE(std::strlen(b.DOMAINNAME), 0u);
}
