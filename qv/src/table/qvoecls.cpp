// The requests that end work on an open table: the close (12, reply 8), the
// append status (14, reply 12) and the force (13, reply 13); and the
// close-down step of an incomplete output table kept for FORCESAVE.
//
// The close stops a running read or append, stores the sort order, data
// set type and label the client gives, forces the header, finishes the
// indexes being built, works out the warnings, frees the handle (which
// puts a created table in place or deletes it) and replies with the row
// count and the duplicate report.  Its body is checked whole before
// anything changes: a label longer than its 256-byte field or than the
// body, a sort list whose length is not four bytes per sort column, more
// sort columns than a table's sort information holds, and (for a list
// taken from the columns' sort flags) a sort flag naming a slot beyond
// the count are refused with 0x80000220, the table left open and
// unchanged.
//
// The force refuses a row count from the client on an input open: only a
// writer may set a table's row count.
//
// Locking: the requests run on the client thread; the close frees the
// handle under the library's yoelock.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "daidx.h"
#include "damdf.h"
#include "daopn.h"
#include "datbl.h"
#include "hs.h"
#include "hscheck.h"
#include "qvget.h"
#include "qvixh.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

constexpr int32_t kRcIndexLeft = 0x30a;      // an index (or the sharing) was not settled
constexpr int32_t kRcIndexDupKey = 0x30b;    // an index was not finished: duplicate key
constexpr int32_t kRcOneThread = 0x36f;      // a parallel read ran on one thread
constexpr int32_t kRcMemberMerge = 0x200003a2;  // note: cluster BY order by member merge
constexpr int32_t kRcRandomUnique = 0x385;   // unique keys appended in random order
constexpr int32_t kLabelMax = 256;
constexpr int32_t kSortMax = 128;            // sort columns of DA_SORTINFO

// State bits of the open table read here.
constexpr int32_t kFlOneThread = 0x4000;
constexpr int32_t kFlMemberMerge = 0x40000;
constexpr int32_t kFlAppending = 0x80000;
constexpr int32_t kFlReading = 0x800000;

// Header flags.
constexpr uint32_t kXoeCompressed = 0x1;
constexpr uint32_t kXoeEncrypted = 0x2;
constexpr uint32_t kXoeIdxDamage = 0x8;
constexpr uint32_t kXoeSpareCount = 0x10000;

constexpr int32_t kCloseFixed = 4 + 4 + 8 + 2 + 4 + 4;  // up to varslen

int NameLen(const U_SNAME& n) { return qvmem::NameLen(n); }

// A blank-padded field of `width` from a counted name (blanks when none).
void PadName(char* out, int width, const U_SNAME& n) {
  memset(out, ' ', (size_t)width);
  int len = NameLen(n);
  if (len > width) len = width;
  if (len > 0) memcpy(out, n.name, (size_t)len);
}

// The close request as decoded, with the column numbers of its sort list.
struct CloseReq {
  DS_YOECLOS r;
  int16_t flags;
};

// 0 and the decoded body, or 0x80000220 (0x80000344 when the fixed fields
// are not all there).
int32_t DecodeClose(const char* b, int32_t len, CloseReq* c) {
  if (len < kCloseFixed + 8 + 4) return QV_RC_NOBODY;
  DS_YOECLOS& r = c->r;
  r.openid = qvmem::GetBE32(b);
  r.disp = qvmem::GetBE32(b + 4);
  memcpy(r.collate, b + 8, 8);
  c->flags = (int16_t)((unsigned char)b[16] << 8 | (unsigned char)b[17]);
  r.nvars = qvmem::GetBE32(b + 18);
  r.varslen = qvmem::GetBE32(b + 22);
  int32_t left = len - (kCloseFixed + 8 + 4);
  if (r.varslen < 0 || r.varslen > left) return DA_RC_INVALID;
  if (r.varslen != 0 && (r.nvars < 1 || r.nvars > kSortMax || r.varslen != 4 * r.nvars)) return DA_RC_INVALID;
  if (r.nvars > kSortMax) return DA_RC_INVALID;
  r.vars = r.varslen > 0 ? b + kCloseFixed : nullptr;
  const char* t = b + kCloseFixed + r.varslen;
  memcpy(r.type, t, 8);
  r.labell = qvmem::GetBE32(t + 8);
  left -= r.varslen;
  if (r.labell < 0 || r.labell > kLabelMax || r.labell > left) return DA_RC_INVALID;
  r.label = r.labell > 0 ? t + 12 : nullptr;
  return 0;
}

// The sort information a close with `nvars` > 0 and no list asks for:
// the columns whose sort flag names a slot, each in its slot (the stored
// column number, negative for descending), until nvars are found.  A slot
// at or beyond nvars is refused (0x80000220); the columns found go in
// slot order.
int32_t SortFromFlags(DA_FID* fid, int32_t nvars, DA_SORTINFO* si) {
  int32_t slotcol[kSortMax];
  memset(slotcol, 0, sizeof slotcol);
  int32_t found = 0;
  int32_t n = fid->numvar ? *fid->numvar : 0;
  for (int32_t i = 0; i < n && found < nvars; ++i) {
    const DA_NAMESTR& v = fid->vars[i];
    int32_t slot = (v.sort & 0x7f) - 1;
    if (v.sort == 0 || slot < 0) continue;
    if (slot >= nvars) return DA_RC_INVALID;
    int32_t col = (v.sort & 0x80) ? -v.nvar0 : v.nvar0;
    if (slotcol[slot] != 0) continue;  // the first column of a slot keeps it
    slotcol[slot] = col;
    ++found;
  }
  si->nvars = 0;
  for (int32_t s = 0; s < nvars; ++s)
    if (slotcol[s] != 0) si->nvar0[si->nvars++] = slotcol[s];
  return 0;
}

// Builds the sort information a close asks for: 0 with *store set when
// there is something to store, or 0x80000220.
int32_t CloseSortInfo(QV_YOEHDL* yoe, const CloseReq& c, DA_SORTINFO* si, bool* store) {
  *store = false;
  DA_FID* fid = yoe->fid;
  memset(si, 0, sizeof *si);
  if (!(yoe->flags & QV_YOEF_SORTLOST) && c.r.nvars > 0) {
    memcpy(si->collate, c.r.collate, 8);
    si->flags = c.flags;
    if (c.r.varslen > 0) {
      si->nvars = c.r.nvars;
      for (int32_t i = 0; i < c.r.nvars; ++i) si->nvar0[i] = qvmem::GetBE32(c.r.vars + 4 * i);
    } else {
      int32_t rc = SortFromFlags(fid, c.r.nvars, si);
      if (rc != 0) return rc;
    }
    *store = true;
  } else if ((yoe->flags & QV_YOEF_SORTLOST) || c.r.nvars == 0) {
    *store = fid->sortinfo && fid->sortinfo->nvars > 0;
  }
  return 0;
}

// Ends a running append or read at close: logged and answered 0x8000032c.
int32_t StopRunning(QV_YOEHDL* yoe) {
  int32_t status = 0;
  if (yoe->flags & kFlAppending) {
    HS_ASSERT_LOG();
    yoe->flags &= ~kFlAppending;
    int32_t rc = qvappendterm(yoe, 0);
    if (rc != 0)
      hsprint("qvoecls: qvappendterm failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
    status = QV_RC_ASSERT;
  }
  if (yoe->flags & kFlReading) {
    HS_ASSERT_LOG();
    yoe->flags &= ~kFlReading;
    int32_t rc = qvgetterm(yoe);
    if (rc != 0)
      hsprint("qvoecls: qvgetterm failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
    status = QV_RC_ASSERT;
  }
  return status;
}

// What the close stores of the client's table description: the sort
// information, the data set type and label, the FORCESAVE mark, the
// forced header.  The status so far, updated.
int32_t StoreDescription(QV_YOEHDL* yoe, const CloseReq& c, const DA_SORTINFO& si, bool store, int32_t* disp,
                         int32_t status) {
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* x = fid->xoehdr;
  if (store) {
    DA_SORTINFO copy = si;
    int32_t rc = fid->head.mt.setsortinfo(fid, &copy);
    if (rc != 0) status = rc;
    if (rc < 0)
      hsprint("DASETSORTINFO failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
  }
  bool write = false;
  if (c.r.type[0] != '\0' && memcmp(c.r.type, x->dstype, 8) != 0) {
    memcpy(x->dstype, c.r.type, 8);
    write = true;
  }
  if (c.r.labell > 0 && (c.r.labell != x->label.len || memcmp(c.r.label, x->label.text, (size_t)c.r.labell) != 0)) {
    memset(x->label.text, 0, sizeof x->label.text);
    memcpy(x->label.text, c.r.label, (size_t)c.r.labell);
    x->label.len = (int16_t)c.r.labell;
    write = true;
  }
  if (yoe->opnmode & QV_OPN_FORCESAVE) {
    if (*disp & QV_DISP_DISCARD) {
      x->flags |= kXoeIdxDamage;
      write = true;
    }
    *disp = 0;
  }
  if (write || (x->flags & (kXoeCompressed | kXoeEncrypted))) {
    int32_t rc = fid->head.mt.force(fid, write ? 1 : 0);
    if (rc < 0) {
      hsprint("DAFORCE failed for header update: Member=%.*s Reason=%s\n", NameLen(yoe->memname),
              yoe->memname.name, hsstrer(rc));
      status = rc;
    }
  }
  return status;
}

// Finishes the indexes being built or appended to; on failure lowers
// *lastobs to what every failed index covers.  The status, updated.
int32_t FinishIndexes(QV_YOEHDL* yoe, int64_t* lastobs, int32_t status) {
  if (hslempty(&yoe->wr.ixs) || qvfrixs(yoe, 0) == 0) return status;
  DA_FID* fid = yoe->fid;
  int32_t n = fid->numindex ? *fid->numindex : fid->xoehdr->nindexes;
  for (int32_t i = 0; i < n && fid->indexes; ++i) {
    DA_KEYSTR* ks = nullptr;
    if (fid->head.mt.queryicb(fid, &fid->indexes[i], &ks) != 0 || !ks || ks->keystat.finstat == 0) continue;
    if (ks->keystat.highobs < *lastobs) *lastobs = ks->keystat.highobs;
    if (status == 0) status = ks->keystat.finstat == QV_RC_DUPKEY ? kRcIndexDupKey : kRcIndexLeft;
  }
  return status;
}

// Percentage of space a compressed table saves, else 0.
double Saved(DA_FID* fid) {
  DA_XOEHEAD* x = fid->xoehdr;
  if (!(x->flags & kXoeCompressed) || x->numobs <= 0 || x->obslen <= 0) return 0;
  int64_t bytes = 0;
  if (fid->head.mt.getinfo(fid, 1, &bytes) != 0) return 0;
  return 100.0 * (1.0 - (double)bytes / ((double)x->obslen * (double)x->numobs));
}

void PutDouble(char* p, double d) {
  int64_t u;
  memcpy(&u, &d, 8);
  qvmem::PutBE64(p, u);
}

// Starts reply `id` with status `code`: the header, then the message
// length and text of code with auxiliary status `aux` (none for 0), with
// room for `tail` bytes behind them.  The place of the tail and the
// reply's length in *total, or null with the buffer's failure in *rc.
char* StatusReply(QVDGCB* gcb, int32_t id, int32_t code, int32_t aux, int32_t tail, int32_t* total, int* rc) {
  char* msg = nullptr;
  int32_t msglen = code != 0 ? qvmkerr(&msg, code, aux) : 0;
  *total = (int32_t)sizeof(DS_HDR_REPLY) + 4 + msglen + tail;
  int32_t grc = qvmem::Grow(gcb, *total);
  if (grc != 0) {
    *rc = grc;
    return nullptr;
  }
  qvmem::PutHeader(gcb, id, *total, code);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, msglen);
  if (msglen > 0) memcpy(p + 4, msg, (size_t)msglen);
  return p + 4 + msglen;
}

using qvmem::FindTraced;

}  // namespace

extern "C" {

int32_t qvyoeforcesave(QV_YOEHDL* yoe) {
  qvrelhook_report(QV_RH_FORCESAVE, 0);
  DA_FID* fid = yoe->fid;
  if (!fid) return 0;
  fid->xoehdr->flags |= kXoeIdxDamage;
  return fid->head.mt.force(fid, 1);
}

QV_METPB* qvoecls(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, kCloseFixed, &bodylen)) return pb;
  CloseReq c;
  memset(&c, 0, sizeof c);
  c.r.hdr = *pb->metHdr;
  int32_t rc = DecodeClose(gcb->inbuf, bodylen, &c);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 12, &c.r);
  QV_YOEHDL* yoe = FindTraced(pb, c.r.openid, "qvoecls", __LINE__);
  if (!yoe) return pb;
  bool writer = !(yoe->opnmode & QV_OPNM_INPUT);
  DA_SORTINFO si;
  bool store = false;
  if (writer) {
    rc = CloseSortInfo(yoe, c, &si, &store);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
  }

  int32_t status = StopRunning(yoe);
  int32_t disp = c.r.disp;
  DA_FID* fid = yoe->fid;
  if (writer) status = StoreDescription(yoe, c, si, store, &disp, status);
  DA_XOEHEAD* x = fid->xoehdr;
  // Another client of a shared table may be appending (its writer stores
  // the count with a release store).
  int64_t lastobs = __atomic_load_n(&x->numobs, __ATOMIC_ACQUIRE);
  int64_t numdups = 0;
  char uniqds[32], uniqvar[8], uniqind[32];
  memset(uniqds, ' ', sizeof uniqds);
  memset(uniqvar, ' ', sizeof uniqvar);
  memset(uniqind, ' ', sizeof uniqind);
  if (!(disp & QV_DISP_DISCARD) && yoe->wr.numskip > 0) {
    numdups = yoe->wr.numskip;
    PadName(uniqds, 32, yoe->wr.uniqds);
    PadName(uniqvar, 8, yoe->wr.uniqvar);
    PadName(uniqind, 32, yoe->wr.uniqind);
  }
  if ((yoe->ostr.flags & DA_OF_DYNAMIC) && yoe->ostr.mode == DA_OMUPDATE && fid->head.mt.setshare) {
    rc = fid->head.mt.setshare(fid, DA_SHRUPDATE);
    if (rc != 0) {
      hsprint("qvoecls: DASETSHARE failed on %.*s: Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              hsstrer(rc));
      status = kRcIndexLeft;
      fid->head.mt.setshare(fid, DA_SHRCLEAR);
    }
  }
  if (!(disp & QV_DISP_DISCARD)) status = FinishIndexes(yoe, &lastobs, status);
  double pct = Saved(fid);
  if (status == 0) {
    if (yoe->flags & kFlOneThread)
      status = kRcOneThread;
    else if (yoe->flags & kFlMemberMerge)
      status = kRcMemberMerge;
    else if (yoe->wh.ranuniwarn)
      status = kRcRandomUnique;
    else if (yoe->wire.otpstat)
      status = yoe->wire.otpstat;
    else if (yoe->wire.itpstat)
      status = yoe->wire.itpstat;
  }

  QV_YHEHDL* yhe = yoe->yhe;
  pthread_mutex_lock(&yhe->yoelock);
  rc = qvfryoe(yoe, (disp & QV_DISP_DISCARD) ? QV_DISP_DISCARD : 0);
  pthread_mutex_unlock(&yhe->yoelock);
  yoe = nullptr;
  if (rc < 0) status = rc;

  int32_t total = 0;
  char* p = StatusReply(gcb, 8, status, 0, 8 + 8 + 32 + 8 + 32 + 8, &total, &pb->rc);
  if (!p) return pb;
  qvmem::PutBE64(p, lastobs);
  qvmem::PutBE64(p + 8, numdups);
  p += 16;
  memcpy(p, uniqds, 32);
  memcpy(p + 32, uniqvar, 8);
  memcpy(p + 40, uniqind, 32);
  p += 72;
  PutDouble(p, pct);
  p += 8;
  if (p - gcb->outbuf != total) HS_ASSERT_LOG();
  qvsend(gcb, gcb->outbuf, total);
  hsteststop("close-replied");
  return pb;
}

QV_METPB* qvoests(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_YOEADD_STATUS req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 14, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoests", __LINE__);
  if (!yoe) return pb;
  // The append's thread is the data path's: joined, and its connection
  // closed, before its status and marks are read.
  qvcleardp(yoe, QV_DP_CLOSE);
  if (yoe->wr.addrepair) {
    yoe->flags |= QV_YOEF_UNUSABLE;
    yoe->wr.addrepair = 0;
  }
  if (yoe->wr.sortoff) {
    yoe->flags |= QV_YOEF_SORTLOST;
    yoe->wr.sortoff = 0;
  }
  int32_t code = yoe->dp.dprc;
  int32_t total = 0;
  char* p = StatusReply(gcb, 12, code, yoe->auxrc, 8, &total, &pb->rc);
  if (!p) return pb;
  // The table's count: another client of a shared table may be appending
  // (its writer stores the count with a release store).
  qvmem::PutBE64(p, __atomic_load_n(&yoe->fid->xoehdr->numobs, __ATOMIC_ACQUIRE));
  p += 8;
  if (p - gcb->outbuf != total) HS_ASSERT_LOG_AT("qvoests");
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

QV_METPB* qvoefor(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 16, &bodylen)) return pb;
  DS_YOEFORC req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  req.obscount = qvmem::GetBE64(gcb->inbuf + 4);
  req.mode = qvmem::GetBE32(gcb->inbuf + 12);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 13, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoefor", __LINE__);
  if (!yoe) return pb;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* x = fid->xoehdr;
  bool setcount = x->obslen == 0;
  // Only a writer may set the row count of a table.
  if (setcount && (yoe->opnmode & QV_OPNM_INPUT)) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  qvcleardp(yoe, 0);
  int32_t status = 0;
  if (!hslempty(&yoe->wr.ixs)) {
    int32_t nsplits = 0;
    int32_t rc = qvflixs(yoe, 0x60, &nsplits);
    if (rc < 0) status = rc;
  }
  if (setcount) x->numobs = req.obscount;
  int32_t frc = fid->head.mt.force(fid, setcount ? 1 : 0);
  if (frc < 0) status = frc;
  if (status < 0) {
    pb->rc = status;
    return pb;
  }
  int64_t lastobs = x->numobs;
  if (x->flags & kXoeSpareCount) {
    uint32_t extra = 0;
    memcpy(&extra, x->spare4, 4);
    lastobs += extra;
  }
  constexpr int32_t kLen = (int32_t)sizeof(DS_HDR_REPLY) + 12;
  int32_t rc = qvmem::Grow(gcb, kLen);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 13, kLen, frc);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, 0);
  qvmem::PutBE64(p + 4, lastobs);
  if (p + 12 - gcb->outbuf != kLen) HS_ASSERT_LOG_AT("qvoefor");
  qvsend(gcb, gcb->outbuf, kLen);
  return pb;
}

}  // extern "C"
