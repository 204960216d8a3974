// Field-by-field serialisation of the user data records (include/userdata.h): little-endian
// integers, text zero-filled after its terminator, reserved fields copied as they are. Readers
// take the leading `len` bytes and leave the rest of the record zero. Nothing here fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "userdata.h"

// A list longer than USERDATA_DEFAULT_FOLDERS does not compile, but a shorter one does and leaves
// null pointers at the end, so change the constant and the names together.
const char *const kDefaultFolderNames[USERDATA_DEFAULT_FOLDERS] = {"RECEIVE", "SEND", "DELETE", "TEMP", "SPAM"};

namespace {

// Goes through uint32_t so that the shifts work on plain bits for negative values too: -2 is
// stored as FE FF FF FF. Writing byte by byte keeps the file order the same on any machine and
// needs no alignment of out + off.
void PutI32(uint8_t *out, size_t off, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  out[off] = static_cast<uint8_t>(u);
  out[off + 1] = static_cast<uint8_t>(u >> 8);
  out[off + 2] = static_cast<uint8_t>(u >> 16);
  out[off + 3] = static_cast<uint8_t>(u >> 24);
}

void PutI8(uint8_t *out, size_t off, int8_t v) { out[off] = static_cast<uint8_t>(v); }

// Stops at n even without a terminator, so a text that fills its field is stored with no zero
// byte. Whatever memory holds behind the terminator never reaches the file: "ab" in a field of 5
// gives 61 62 00 00 00, even if an older, longer text is still behind it.
void PutText(uint8_t *out, size_t off, const char *s, size_t n) {
  size_t i = 0;
  for (; i < n && s[i] != '\0'; i++) {
    out[off + i] = static_cast<uint8_t>(s[i]);
  }
  for (; i < n; i++) {
    out[off + i] = 0;
  }
}

// Copies all n bytes, zeros included, because reserved bytes are no text and a zero among them
// ends nothing.
void PutRaw(uint8_t *out, size_t off, const char *s, size_t n) { std::memcpy(out + off, s, n); }

// Bytes at or beyond len read as zero.
uint8_t At(const uint8_t *in, size_t len, size_t off) { return off < len ? in[off] : 0; }

// A number cut by the end of the data keeps its low bytes: with bytes 34 12 and len ending there,
// the result is 0x1234.
int32_t GetI32(const uint8_t *in, size_t len, size_t off) {
  const uint32_t u = static_cast<uint32_t>(At(in, len, off)) | (static_cast<uint32_t>(At(in, len, off + 1)) << 8) |
                     (static_cast<uint32_t>(At(in, len, off + 2)) << 16) |
                     (static_cast<uint32_t>(At(in, len, off + 3)) << 24);
  return static_cast<int32_t>(u);
}

int8_t GetI8(const uint8_t *in, size_t len, size_t off) { return static_cast<int8_t>(At(in, len, off)); }

// Does not stop at a zero byte and adds none, so a field filled to its end is not yet a C string;
// TerminateTextFields has to run before it is used as one.
void GetBytes(char *dst, const uint8_t *in, size_t len, size_t off, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dst[i] = static_cast<char>(At(in, len, off + i));
  }
}

// Gives up the last byte of a full field: 10 characters in a field of 10 become 9. n must be at
// least 1.
void Terminate(char *field, size_t n) { field[n - 1] = '\0'; }

}  // namespace

// Each function names the record type T once; the macros take a field name and use its offset,
// which the static_asserts of userdata.h pin to the file layout.
#define W_I32(f) PutI32(out, offsetof(T, f), r.f)
// A field wider than a byte would keep only its low 8 bits here, and R_I8 brings the byte back
// sign-extended before casting it to the field's own type.
#define W_I8(f) PutI8(out, offsetof(T, f), static_cast<int8_t>(r.f))
// sizeof needs the field to be an array inside the record; for a pointer it would give the
// pointer's size.
#define W_TXT(f) PutText(out, offsetof(T, f), r.f, sizeof r.f)
#define W_RAW(f) PutRaw(out, offsetof(T, f), r.f, sizeof r.f)
#define R_I32(f) r->f = GetI32(in, len, offsetof(T, f))
#define R_I8(f) r->f = static_cast<decltype(r->f)>(GetI8(in, len, offsetof(T, f)))
#define R_TXT(f) GetBytes(r->f, in, len, offsetof(T, f), sizeof r->f)
#define TERM(f) Terminate(r->f, sizeof r->f)

void RecordToBytes(const USERDATAHEAD &r, uint8_t *out) {
  using T = USERDATAHEAD;
  W_I32(version);
  W_I32(etc);
}

// Needs no clearing first, unlike the section readers: both fields are assigned whatever len is,
// and become 0 when len is 0.
void RecordFromBytes(USERDATAHEAD *r, const uint8_t *in, size_t len) {
  using T = USERDATAHEAD;
  R_I32(version);
  R_I32(etc);
}

void RecordToBytes(const SECTIONHEAD &r, uint8_t *out) {
  using T = SECTIONHEAD;
  W_I32(AtomNum);
  W_I32(MaxAtomNum);
}

void RecordFromBytes(SECTIONHEAD *r, const uint8_t *in, size_t len) {
  using T = SECTIONHEAD;
  R_I32(AtomNum);
  R_I32(MaxAtomNum);
}

// One list per record drives the writer, the byte count, the reader and the terminator. The order
// of the entries does not matter, since each goes by its offset, but a field left out is neither
// written nor read by the field-by-field code.
#define SECTION200_FIELDS X_TXT(DirectoryName) X_I8(Hidden) X_I8(BlockTransfer) X_I8(etc2) X_I8(etc3) X_RAW(etc4)
#define SECTION300_FIELDS X_I8(clause) X_I8(etc1) X_I8(etc2) X_I8(SMS) X_I32(MoveDirectory) X_TXT(str)
#define SECTION400_FIELDS X_I32(use) X_I32(etc) X_TXT(body)
#define SECTION500_FIELDS                                                                                      \
  X_TXT(Email) X_TXT(Server) X_TXT(ID) X_TXT(Password) X_I32(SaveDirectory) X_I8(Reserve) X_I8(etc1)           \
  X_I8(etc2) X_I8(etc3) X_I32(Port) X_RAW(etc4)
#define SECTION600_FIELDS X_TXT(GroupName) X_I32(Seq) X_RAW(etc4)
#define SECTION700_FIELDS                                                                                      \
  X_I32(Group) X_I8(etc1) X_I8(etc2) X_I8(etc3) X_I8(etc4) X_TXT(Name) X_TXT(Email) X_TXT(Address)             \
  X_TXT(Tel1) X_TXT(Tel2) X_TXT(HomePage) X_TXT(Company) X_TXT(Part) X_TXT(Position) X_TXT(Fax) X_TXT(Home)    \
  X_TXT(Tel3) X_TXT(Birthday) X_TXT(Specialday) X_TXT(Memo) X_TXT(NickName)
#define SECTION800_FIELDS                                                                                      \
  X_I8(Directory) X_I8(doubtflag) X_I8(etc6) X_I8(etc7) X_I8(AddFile) X_I8(ReadMail) X_I8(exttype) X_I8(grade) \
  X_I32(fnsector) X_I32(CheckTime) X_I32(RecvTime) X_I32(FileSize) X_TXT(Sender) X_I32(MobileCheckTime)        \
  X_I32(MessageIDTime) X_I32(MessageIDRandom) X_TXT(Subject) X_I32(sendsector) X_I8(searchflag) X_I8(etc2)     \
  X_I8(etc3) X_I8(etc4)
#define SECTION900_FIELDS X_TXT(Email)

// Writers.
#define X_TXT(f) W_TXT(f);
// Written, read and set like X_TXT; the two kinds part only in TerminateTextFields, which leaves
// X_TXTK fields unclosed.
#define X_TXTK(f) W_TXT(f);
#define X_RAW(f) W_RAW(f);
#define X_I32(f) W_I32(f);
#define X_I8(f) W_I8(f);
// The caller provides sizeof(T) bytes at out. Only the listed fields are written, so padding bytes
// in a struct that has them keep what the buffer held before; clear the buffer first.
void RecordToBytes(const SECTION100 &r, uint8_t *out) {
  using T = SECTION100;
  SECTION100_FIELDS
}
void RecordToBytes(const SECTION200 &r, uint8_t *out) {
  using T = SECTION200;
  SECTION200_FIELDS
}
void RecordToBytes(const SECTION300 &r, uint8_t *out) {
  using T = SECTION300;
  SECTION300_FIELDS
}
void RecordToBytes(const SECTION400 &r, uint8_t *out) {
  using T = SECTION400;
  SECTION400_FIELDS
}
void RecordToBytes(const SECTION500 &r, uint8_t *out) {
  using T = SECTION500;
  SECTION500_FIELDS
}
void RecordToBytes(const SECTION600 &r, uint8_t *out) {
  using T = SECTION600;
  SECTION600_FIELDS
}
void RecordToBytes(const SECTION700 &r, uint8_t *out) {
  using T = SECTION700;
  SECTION700_FIELDS
}
void RecordToBytes(const SECTION800 &r, uint8_t *out) {
  using T = SECTION800;
  SECTION800_FIELDS
}
void RecordToBytes(const SECTION900 &r, uint8_t *out) {
  using T = SECTION900;
  SECTION900_FIELDS
}
#undef X_TXT
#undef X_TXTK
#undef X_RAW
#undef X_I32
#undef X_I8

// The bytes of a record's fields: equal to its size when the struct has no padding.
#define X_TXT(f) +sizeof(T::f)
#define X_TXTK(f) +sizeof(T::f)
#define X_RAW(f) +sizeof(T::f)
#define X_I32(f) +sizeof(T::f)
#define X_I8(f) +sizeof(T::f)
// The list expands to 0 +sizeof(a) +sizeof(b) and so on. The pointer only selects the overload and
// is never dereferenced, which is why a null one will do.
#define DEFINE_FIELD_BYTES(TYPE, FIELDS) \
  constexpr size_t FieldBytesOf(const TYPE *) {  \
    using T = TYPE;                       \
    return 0 FIELDS;                      \
  }
namespace {
DEFINE_FIELD_BYTES(SECTION100, SECTION100_FIELDS)
DEFINE_FIELD_BYTES(SECTION200, SECTION200_FIELDS)
DEFINE_FIELD_BYTES(SECTION300, SECTION300_FIELDS)
DEFINE_FIELD_BYTES(SECTION400, SECTION400_FIELDS)
DEFINE_FIELD_BYTES(SECTION500, SECTION500_FIELDS)
DEFINE_FIELD_BYTES(SECTION600, SECTION600_FIELDS)
DEFINE_FIELD_BYTES(SECTION700, SECTION700_FIELDS)
DEFINE_FIELD_BYTES(SECTION800, SECTION800_FIELDS)
DEFINE_FIELD_BYTES(SECTION900, SECTION900_FIELDS)

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}  // namespace
// A field added to SECTION800 but not to SECTION800_FIELDS also makes the sum fall short and stops
// the build here.
static_assert(FieldBytesOf(static_cast<const SECTION800 *>(nullptr)) == sizeof(SECTION800),
              "the mailbox index record has no padding: a whole one is read as one copy");
#undef X_TXT
#undef X_TXTK
#undef X_RAW
#undef X_I32
#undef X_I8

// Readers: text and reserved bytes are both taken as they are. A whole record of a struct without
// padding is, on a little-endian machine, the file's bytes as they are: one copy (the mailbox
// index is read thousands of records at a time).
#define X_TXT(f) R_TXT(f);
#define X_TXTK(f) R_TXT(f);
// Text read this way keeps the bytes behind its terminator until PutText zeroes them on the next
// write, so a record that is read and written back can differ from the file it came from.
#define X_RAW(f) R_TXT(f);
#define X_I32(f) R_I32(f);
#define X_I8(f) R_I8(f);
// The copy is taken only when len covers the whole record; bytes beyond it are ignored. Otherwise
// the record is cleared first, so that padding is zero too, and a short input fills the leading
// fields and leaves the others 0. Both ways give the same field values for a whole record.
#define DEFINE_READER(TYPE, FIELDS)                                                  \
  void RecordFromBytes(TYPE *r, const uint8_t *in, size_t len) {                     \
    using T = TYPE;                                                                  \
    if (kLittleEndian && FieldBytesOf(r) == sizeof *r && len >= sizeof *r) {         \
      std::memcpy(static_cast<void *>(r), in, sizeof *r);                            \
      return;                                                                        \
    }                                                                                \
    std::memset(static_cast<void *>(r), 0, sizeof *r);                               \
    FIELDS                                                                           \
  }
DEFINE_READER(SECTION100, SECTION100_FIELDS)
DEFINE_READER(SECTION200, SECTION200_FIELDS)
DEFINE_READER(SECTION300, SECTION300_FIELDS)
DEFINE_READER(SECTION400, SECTION400_FIELDS)
DEFINE_READER(SECTION500, SECTION500_FIELDS)
DEFINE_READER(SECTION600, SECTION600_FIELDS)
DEFINE_READER(SECTION700, SECTION700_FIELDS)
DEFINE_READER(SECTION800, SECTION800_FIELDS)
DEFINE_READER(SECTION900, SECTION900_FIELDS)
#undef X_TXT
#undef X_TXTK
#undef X_RAW
#undef X_I32
#undef X_I8

// Termination of the text fields the loader closes (reserved fields are left alone).
#define X_TXT(f) TERM(f);
#define X_TXTK(f)
#define X_RAW(f)
#define X_I32(f)
#define X_I8(f)
void TerminateTextFields(SECTION100 *r) { SECTION100_FIELDS }
// Expands to one Terminate per X_TXT field and to nothing for the other kinds.
void TerminateTextFields(SECTION200 *r) { SECTION200_FIELDS }
void TerminateTextFields(SECTION300 *r) { SECTION300_FIELDS }
void TerminateTextFields(SECTION400 *r) { SECTION400_FIELDS }
void TerminateTextFields(SECTION500 *r) { SECTION500_FIELDS }
void TerminateTextFields(SECTION600 *r) { SECTION600_FIELDS }
void TerminateTextFields(SECTION700 *r) { SECTION700_FIELDS }
// Closes Sender and Subject, the record's two text fields.
void TerminateTextFields(SECTION800 *r) { SECTION800_FIELDS }
void TerminateTextFields(SECTION900 *r) { SECTION900_FIELDS }
#undef X_TXT
#undef X_TXTK
#undef X_RAW
#undef X_I32
#undef X_I8

// Expands to a chain of name comparisons, case-sensitive, that returns 1 at the first match. A
// null argument, an unknown name and a reserved field give 0 and leave the record as it was.
int SetSection100Field(SECTION100 *r, const char *name, const char *value) {
  if (r == nullptr || name == nullptr || value == nullptr) {
    return 0;
  }
  // Parsed before the field's kind is known and used by the number fields only. "12abc" gives 12,
  // and "abc" gives 0, which is stored and still reported as 1.
  const long long number = std::strtoll(value, nullptr, 10);
#define X_TXT(f)                                                   \
  if (std::strcmp(name, #f) == 0) {                                \
    std::snprintf(r->f, sizeof r->f, "%s", value);                 \
    return 1;                                                      \
  }
// Text is cut to the field and always closed: a field of 10 takes 9 characters. value must not
// point into the same field, since snprintf does not allow overlapping buffers.
#define X_TXTK(f) X_TXT(f)
#define X_RAW(f)
#define X_I32(f)                                                   \
  if (std::strcmp(name, #f) == 0) {                                \
    r->f = static_cast<int32_t>(number);                           \
    return 1;                                                      \
  }
// The number is narrowed without a range check: 300 ends up as 44 in an 8-bit integer field.
#define X_I8(f)                                                    \
  if (std::strcmp(name, #f) == 0) {                                \
    r->f = static_cast<decltype(r->f)>(number);                    \
    return 1;                                                      \
  }
  SECTION100_FIELDS
#undef X_TXT
#undef X_TXTK
#undef X_RAW
#undef X_I32
#undef X_I8
  return 0;
}
