// The byte image of EMAILPARSESTRUCT (the content of a .xed cache file once decompressed), read and
// written field by field in little-endian order. A reader refuses a wrong length or counts out of
// range and names the file in its warning.
#include <cstring>

#include "email_parse.h"
#include "le_bytes.h"
#include "log.h"
#include "mime_text.h"

namespace {

// Lays out one parsed mail as a byte image of fixed length and reads such an image back. The
// public pair handles the header fields and counts, then calls PutPart or GetPart for each slot of
// the part table, which begins at 1108, right after the four bytes of afn at 1104. Writer and
// reader each spell out the offsets, so a moved field must be moved in both.
constexpr size_t kPartsAt = 1108;

void PutPart(uint8_t *p, const EMAILDATASTRUCT &d) {
  p[0] = d.Type;
  PutTextField(p + 1, d.FileName, sizeof d.FileName);
  // FileName ends at byte 64, so three filler bytes bring ReadPoint to offset 68. Zeroing them
  // keeps old buffer content out of the image.
  std::memset(p + 65, 0, 3);
  PutLe32(p + 68, d.ReadPoint);
  PutLe32(p + 72, d.TailPoint);
  PutLe32(p + 76, d.Encoding);
  PutTextField(p + 80, d.ContentType, sizeof d.ContentType);
  PutTextField(p + 144, d.ContentID, sizeof d.ContentID);
  PutTextField(p + 208, d.Charset, sizeof d.Charset);
}

void GetPart(const uint8_t *p, EMAILDATASTRUCT *d) {
  d->Type = p[0];
  GetTextField(d->FileName, p + 1, sizeof d->FileName);
  // The filler at 65 to 67 is not read back, so what a file holds there does not reach the struct.
  std::memset(d->reserved, 0, sizeof d->reserved);
  d->ReadPoint = GetLe32(p + 68);
  d->TailPoint = GetLe32(p + 72);
  d->Encoding = GetLe32(p + 76);
  GetTextField(d->ContentType, p + 80, sizeof d->ContentType);
  GetTextField(d->ContentID, p + 144, sizeof d->ContentID);
  GetTextField(d->Charset, p + 208, sizeof d->Charset);
}

}  // namespace

void PutEmailParseStruct(uint8_t *out, const EMAILPARSESTRUCT &e) {
  PutLe32(out + 0, e.startpoint);
  PutTextField(out + 4, e.SenderDomain, sizeof e.SenderDomain);
  PutTextField(out + 132, e.SenderIP, sizeof e.SenderIP);
  PutTextField(out + 260, e.Subject, sizeof e.Subject);
  PutTextField(out + 516, e.From, sizeof e.From);
  PutTextField(out + 644, e.ReplyTo, sizeof e.ReplyTo);
  PutTextField(out + 772, e.MessageID, sizeof e.MessageID);
  PutTextField(out + 836, e.Date, sizeof e.Date);
  PutTextField(out + 900, e.Priority, sizeof e.Priority);
  PutTextField(out + 964, e.prirecvmail, sizeof e.prirecvmail);
  PutTextField(out + 1028, e.prirecvname, sizeof e.prirecvname);
  PutLe32(out + 1092, e.tonum);
  PutLe32(out + 1096, e.ccnum);
  PutLe32(out + 1100, e.recvnum);
  PutLe32(out + 1104, e.afn);
  // Slots past afn are written too, because the reader accepts no length but
  // EMAILPARSESTRUCT_SIZE.
  for (int32_t i = 0; i < MIME_MAX_PARTS; ++i) {
    PutPart(out + kPartsAt + static_cast<size_t>(i) * EMAILDATASTRUCT_SIZE, e.Add[i]);
  }
}

int GetEmailParseStruct(const uint8_t *in, size_t len, EMAILPARSESTRUCT *e, const char *fn) {
  if (in == nullptr || e == nullptr || len != EMAILPARSESTRUCT_SIZE) {
    WriteLog(MimeErrorLog(), 0, "GetEmailParseStruct: %s holds %zu bytes, not %zu.\n", fn ? fn : "", len,
             EMAILPARSESTRUCT_SIZE);
    return 0;
  }
  // Filled on the side and copied to *e at the end, so a refused image leaves the caller's struct
  // as it was.
  EMAILPARSESTRUCT r;
  r.startpoint = GetLe32(in + 0);
  GetTextField(r.SenderDomain, in + 4, sizeof r.SenderDomain);
  GetTextField(r.SenderIP, in + 132, sizeof r.SenderIP);
  GetTextField(r.Subject, in + 260, sizeof r.Subject);
  GetTextField(r.From, in + 516, sizeof r.From);
  GetTextField(r.ReplyTo, in + 644, sizeof r.ReplyTo);
  GetTextField(r.MessageID, in + 772, sizeof r.MessageID);
  GetTextField(r.Date, in + 836, sizeof r.Date);
  GetTextField(r.Priority, in + 900, sizeof r.Priority);
  GetTextField(r.prirecvmail, in + 964, sizeof r.prirecvmail);
  GetTextField(r.prirecvname, in + 1028, sizeof r.prirecvname);
  r.tonum = GetLe32(in + 1092);
  r.ccnum = GetLe32(in + 1096);
  r.recvnum = GetLe32(in + 1100);
  r.afn = GetLe32(in + 1104);
  // afn may equal MIME_MAX_PARTS, which is a full table. The other three counts only have to be
  // zero or more; no upper limit is applied to them here.
  if (r.afn < 0 || r.afn > MIME_MAX_PARTS || r.tonum < 0 || r.ccnum < 0 || r.recvnum < 0) {
    WriteLog(MimeErrorLog(), 0, "GetEmailParseStruct: %s has counts out of range (afn %d).\n", fn ? fn : "", r.afn);
    return 0;
  }
  for (int32_t i = 0; i < MIME_MAX_PARTS; ++i) {
    GetPart(in + kPartsAt + static_cast<size_t>(i) * EMAILDATASTRUCT_SIZE, &r.Add[i]);
  }
  *e = r;
  return 1;
}
