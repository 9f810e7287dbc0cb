// The WHERE range request (92): a cluster created to be partitioned by
// value gets the WHERE clause of each member's range, one request per
// range numbered from 1 to the range count the open announced.  The texts
// are collected in the open table; the last one hands them all to the
// table's set-range operation.
//
// Request 92 body: openid, rangenum, len (big-endian), then len bytes of
// the clause in its transport form.  Reply 105: the header and msglen 0.
//
// Any failure discards the whole collection, so a client that sees one
// sends the set again from range 1.  The last range is taken only when
// every other slot is filled: the set-range operation is never given an
// empty slot.
//
// Locking: none; the request runs on the connection's client thread, the
// only one that touches the open table's collection.
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvget.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

constexpr int32_t kReply = 105;
const char* const kStem = "qvoernge";

}  // namespace

extern "C" {

void qvfrrng(QV_YOEHDL* yoe) {
  if (!yoe->rngtexts) return;
  for (int32_t i = 0; i < yoe->numranges; ++i) free(yoe->rngtexts[i]);
  free(yoe->rngtexts);
  yoe->rngtexts = nullptr;
}

int32_t qvyoerng(QV_YOEHDL* yoe, const char* where, int32_t len, int32_t rangenum) {
  int32_t count = yoe->numranges;
  if (rangenum < 1 || rangenum > count || len < 1) return qvassert(kStem, __LINE__);
  if (!yoe->rngtexts) {
    yoe->rngtexts = static_cast<char**>(calloc((size_t)count, sizeof(char*)));
    if (!yoe->rngtexts) return QV_RC_NOMEM;
  }
  char** slot = &yoe->rngtexts[rangenum - 1];
  if (*slot) return QV_RC_TUNNELSMALL;
  // The set-range operation reads each clause behind its length.
  char* copy = static_cast<char*>(malloc((size_t)len + 4));
  if (!copy) return QV_RC_NOMEM;
  memcpy(copy, &len, 4);
  memcpy(copy + 4, where, (size_t)len);
  *slot = copy;
  if (rangenum != count) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!yoe->rngtexts[i]) return qvassert(kStem, __LINE__);
  DA_FID* fid = yoe->fid;
  int32_t rc = fid->head.mt.setrange(fid, count, yoe->rngtexts);
  if (rc != 0) {
    hsprint("DASETRANGE failed: Reason=%s\n", hsstrer(rc));
    return rc;
  }
  return 0;
}

QV_METPB* qvoernge(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 12, &bodylen)) return pb;
  DS_YOEWHRANGE req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  req.rangenum = qvmem::GetBE32(gcb->inbuf + 4);
  req.len = qvmem::GetBE32(gcb->inbuf + 8);
  req.where = gcb->inbuf + 12;
  // The text must lie inside the body that arrived.
  bool fits = req.len >= 0 && req.len <= bodylen - 12;
  if (hsdebugbuild) {
    DS_YOEWHRANGE shown = req;
    if (!fits) shown.len = 0;
    ryxo_server_log(gcb->tracelvl_base, 92, &shown);
  }
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, kStem, __LINE__);
  if (!yoe) return pb;
  if (hsdebugbuild) {
    ryxo_server_log(gcb->tracelvl_base, DA_XOEHEAD_ID, yoe->fid->xoehdr);
    ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
  }
  int32_t rc = 0;
  if (!fits || req.len == 0)
    rc = QV_RC_NOBODY;
  else
    rc = qvyoerng(yoe, req.where, req.len, req.rangenum);
  if (rc == 0) rc = qvmem::SendStatus(gcb, kReply, 0, nullptr);
  pb->rc = rc;
  if (rc != 0 || req.rangenum == yoe->numranges) qvfrrng(yoe);
  return pb;
}

}  // extern "C"
