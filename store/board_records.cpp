// Field-by-field serialisation of the board records (include/board_records.h).
#include <cstring>

#include "board_records.h"
#include "le_bytes.h"

namespace {

// Both record types are written to and read from fixed byte offsets, so the stored form doesn't
// depend on struct padding. Each RecordToBytes has a RecordFromBytes mirroring its offsets, and
// the two must change together.
void PutText(uint8_t *out, const char *s, size_t width) { PutTextField(out, s, width); }

void GetText(char *dst, const uint8_t *in, size_t width) { GetTextField(dst, in, width); }

}  // namespace

// The caller's buffer must hold at least 48 + sizeof r.admin bytes, as no length is passed or
// checked.
void RecordToBytes(const BOARDHEAD &r, uint8_t *out) {
  PutLe32(out, r.MaxMailSize);
  PutLe32(out + 4, r.group);
  PutLe32(out + 8, r.lines);
  PutLe32(out + 12, r.perline);
  // Array order is the stored order: notimail, at index 4, lands in byte 20. RecordFromBytes must
  // list the same sequence.
  const int8_t flags[8] = {r.permision, r.etc1, r.etc2, r.etc3, r.notimail, r.thumbnail, r.etc5, r.etc6};
  for (int i = 0; i < 8; i++) {
    out[16 + i] = static_cast<uint8_t>(flags[i]);
  }
  PutText(out + 24, r.name, sizeof r.name);
  PutText(out + 48, r.admin, sizeof r.admin);
}

void RecordFromBytes(const uint8_t *in, BOARDHEAD *r) {
  r->MaxMailSize = GetLe32(in);
  r->group = GetLe32(in + 4);
  r->lines = GetLe32(in + 8);
  r->perline = GetLe32(in + 12);
  // Pointers let the loop assign separate members; the int8_t cast restores the sign, so a stored
  // 0xFF reads back as -1.
  int8_t *flags[8] = {&r->permision, &r->etc1, &r->etc2, &r->etc3, &r->notimail, &r->thumbnail, &r->etc5, &r->etc6};
  for (int i = 0; i < 8; i++) {
    *flags[i] = static_cast<int8_t>(in[16 + i]);
  }
  GetText(r->name, in + 24, sizeof r->name);
  GetText(r->admin, in + 48, sizeof r->admin);
}

void RecordToBytes(const BOARDINDEX &r, uint8_t *out) {
  PutLe32(out, r.index1);
  out[4] = static_cast<uint8_t>(r.index2);
  out[5] = static_cast<uint8_t>(r.index3);
  out[6] = static_cast<uint8_t>(r.addfile);
  out[7] = static_cast<uint8_t>(r.fixtop);
  PutLe32(out + 8, r.dbsector);
  PutLe32(out + 12, r.date);
  PutLe32(out + 16, r.count);
  // The casts here and in the reader keep all 32 bits, so addresses with the top bit set survive
  // the signed helper.
  PutLe32(out + 20, static_cast<int32_t>(r.IP));
  PutText(out + 24, r.password, sizeof r.password);
  // The next field starts at 152, leaving sendmail 112 bytes; a wider member would overlap
  // category.
  PutText(out + 40, r.sendmail, sizeof r.sendmail);
  PutText(out + 152, r.category, sizeof r.category);
  PutText(out + 168, r.subject, sizeof r.subject);
}

void RecordFromBytes(const uint8_t *in, BOARDINDEX *r) {
  r->index1 = GetLe32(in);
  r->index2 = static_cast<int8_t>(in[4]);
  r->index3 = static_cast<int8_t>(in[5]);
  r->addfile = static_cast<int8_t>(in[6]);
  r->fixtop = static_cast<int8_t>(in[7]);
  r->dbsector = GetLe32(in + 8);
  r->date = GetLe32(in + 12);
  r->count = GetLe32(in + 16);
  r->IP = static_cast<uint32_t>(GetLe32(in + 20));
  GetText(r->password, in + 24, sizeof r->password);
  GetText(r->sendmail, in + 40, sizeof r->sendmail);
  GetText(r->category, in + 152, sizeof r->category);
  GetText(r->subject, in + 168, sizeof r->subject);
}
