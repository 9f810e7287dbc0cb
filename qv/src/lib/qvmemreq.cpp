// The shared routines of the member request handlers (qvmemreq.h).
#include "qvmemreq.h"

#include <cstdint>
#include <cstring>

#include "qvsock.h"
#include "qvtrace.h"
#include "qvtbl.h"

namespace qvmem {

// The bytes go through unsigned char so that one of 0x80 or more is not sign-extended over its
// neighbours; FF FF FF FE gives -2.
int32_t GetBE32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

int64_t GetBE64(const char* p) {
  // The low half is made unsigned before it is widened; otherwise 00000001 80000000 would get an
  // upper half of all ones instead of giving 0x180000000.
  return (int64_t)((uint64_t)(uint32_t)GetBE32(p) << 32 | (uint64_t)(uint32_t)GetBE32(p + 4));
}

void PutBE32(char* p, int32_t v) {
  uint32_t u = (uint32_t)v;
  p[0] = (char)(u >> 24);
  p[1] = (char)(u >> 16);
  p[2] = (char)(u >> 8);
  p[3] = (char)u;
}

void PutBE64(char* p, int64_t v) {
  PutBE32(p, (int32_t)((uint64_t)v >> 32));
  PutBE32(p + 4, (int32_t)(uint32_t)v);
}

// On false, pb->rc is already set and the handler just returns pb; on true, the body is in
// gcb->inbuf, where the next request overwrites it.
bool ReadBody(QV_METPB* pb, int32_t need, int32_t* bodylen) {
  QVDGCB* gcb = pb->gcb;
  *bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (*bodylen < 1 || *bodylen > gcb->insize) {
    // A body that does not fit the buffer is read and dropped, so that the
    // next request header is read where it starts.
    if (*bodylen > gcb->insize) qvdrain(gcb, *bodylen);
    pb->rc = QV_RC_NOBODY;
    return false;
  }
  // The test against need follows the receive, so a short body has left the connection before it
  // is refused: with need 80, a body of 60 is read whole, then fails. A longer body passes.
  if (qvrecv(gcb, gcb->inbuf, *bodylen) < 1 || *bodylen < need) {
    pb->rc = QV_RC_NOBODY;
    return false;
  }
  return true;
}

// A connection without an object map is treated like an unknown id. The caller casts the result to
// the type that belongs to kind.
void* Find(QV_METPB* pb, int32_t id, int32_t kind, const char* stem, int line) {
  QVDGCB* gcb = pb->gcb;
  void* obj = gcb->osm ? osmobj(gcb->osm, id, kind) : nullptr;
  if (!obj) {
    hsprint("BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n", stem, line, (unsigned long)(uintptr_t)gcb, (int)id);
    pb->rc = QV_RC_ASSERT;
  }
  return obj;
}

QV_YOEHDL* FindTable(QV_METPB* pb, int32_t id, const char* stem, int line) {
  QVDGCB* gcb = pb->gcb;
  QV_YOEHDL* yoe = gcb->osm ? static_cast<QV_YOEHDL*>(osmobj(gcb->osm, id, QV_OSM_YOE)) : nullptr;
  // A handle without an open table counts as invalid too, so callers may use yoe->fid unchecked,
  // as FindTraced does.
  if (!yoe || !yoe->fid) {
    hsprint("BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n", stem, line, (unsigned long)(uintptr_t)gcb, (int)id);
    pb->rc = QV_RC_ASSERT;
    return nullptr;
  }
  return yoe;
}

QV_YOEHDL* FindTraced(QV_METPB* pb, int32_t id, const char* stem, int line) {
  QV_YOEHDL* yoe = FindTable(pb, id, stem, line);
  if (yoe && hsdebugbuild) {
    ryxo_server_log(pb->gcb->tracelvl_base, DA_XOEHEAD_ID, yoe->fid->xoehdr);
    ryxo_server_log(pb->gcb->tracelvl_base, QV_YOE_ID, yoe);
  }
  return yoe;
}

// The field is blank-padded and need not end in a zero byte: ABC and 29 blanks give length 3, all
// blanks give 0. Inner blanks stay.
void MakeName(const char* field, int width, U_SNAME* name) {
  memset(name, 0, sizeof *name);
  int n = width;
  while (n > 0 && field[n - 1] == ' ') --n;
  if (n > (int)sizeof name->name) n = (int)sizeof name->name;
  memcpy(name->name, field, (size_t)n);
  name->len = (int16_t)n;
}

// Clamps the length to the array, so that loops and %.*s prints stay inside name whatever len
// holds.
int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

bool Reserved(const U_SNAME& n) {
  static const char* const kTables[] = {".XQRES11", ".XQPRO11", ".XQPWD11"};
  int len = NameLen(n);
  for (const char* t : kTables)
    if (len == 8 && hscasecmp(n.name, t, 8) == 0) return true;
  return false;
}

int32_t CheckIndexName(const U_SNAME& n) {
  // Every refusal becomes DA_RC_INVALID here, even the DA_RC_ACCESS of a reserved name.
  if (CheckName(n) != 0) return DA_RC_INVALID;
  int len = NameLen(n);
  for (int i = 0; i + 1 < len; i++)
    if (n.name[i] == '.' && n.name[i + 1] == '.') return DA_RC_INVALID;
  return 0;
}

int32_t CheckName(const U_SNAME& n, bool empty_ok) {
  int len = NameLen(n);
  if (len == 0) return empty_ok ? 0 : DA_RC_INVALID;
  // This must precede the leading-dot test: the reserved names start with a dot and would
  // otherwise yield DA_RC_INVALID.
  if (Reserved(n)) return DA_RC_ACCESS;
  if (n.name[0] == '.') return DA_RC_INVALID;
  for (int i = 0; i < len; ++i) {
    // As a signed char, a byte of 0x80 or more would be negative and fail the test for control
    // characters.
    unsigned char c = (unsigned char)n.name[i];
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return DA_RC_INVALID;
  }
  return 0;
}

// The buffer may move, so pointers into outbuf are taken only after this call.
int32_t Grow(QVDGCB* gcb, int32_t total) {
  if (gcb->outsize >= total) return 0;
  return qvrealc(total, &gcb->outbuf, &gcb->outsize);
}

// The caller has grown outbuf first; total counts the header as well as the body.
void PutHeader(QVDGCB* gcb, int32_t id, int32_t total, int32_t rc) {
  DS_HDR_REPLY h;
  h.id = id;
  h.len = total;
  memcpy(h.type, "RPLY", 4);
  h.rcode = rc;
  h.rclass = qvrclass(rc);
  memcpy(gcb->outbuf, &h, sizeof h);
}

int32_t SendHeader(QVDGCB* gcb, int32_t id, int32_t rc) {
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY);
  int32_t grc = Grow(gcb, total);
  if (grc != 0) return grc;
  PutHeader(gcb, id, total, rc);
  qvsend(gcb, gcb->outbuf, total);
  return 0;
}

// The body is the text length, the text (only for a positive rc) and the optional word: 10 bytes
// of text put the word at offset 14. A non-zero return means nothing was sent.
int32_t SendStatus(QVDGCB* gcb, int32_t id, int32_t rc, const int32_t* word) {
  char* msg = nullptr;
  int32_t msglen = rc > 0 ? qvmkerr(&msg, rc, 0) : 0;
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4 + msglen + (word ? 4 : 0);
  int32_t grc = Grow(gcb, total);
  if (grc != 0) return grc;
  PutHeader(gcb, id, total, rc);
  char* o = gcb->outbuf + sizeof(DS_HDR_REPLY);
  PutBE32(o, msglen);
  if (msglen > 0) memcpy(o + 4, msg, (size_t)msglen);
  if (word) PutBE32(o + 4 + msglen, *word);
  qvsend(gcb, gcb->outbuf, total);
  return 0;
}

}  // namespace qvmem
