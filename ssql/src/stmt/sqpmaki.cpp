// The indexes of a table filled in one scan (sqpmaki.h).
#include "sqpmaki.h"

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "pps.h"
#include "sqlgcb.h"
#include "sqpcsort.h"
#include "sqpload.h"
#include "xq.h"
#include "yp.h"

namespace {

// Builds all the indexes of one table through a single parallel sort. MakeIndexes reads the index
// names from the copy's target and passes them to sqpmaki, which opens the indexes, registers one
// sort key for each, runs the sort and then finishes or drops what was opened. The array of IXCB
// blocks is the shared state: AddGlobal, called from the sort's threads, leaves statuses there,
// and FinishAll reads them once ppssort has returned.
constexpr int32_t kNoMem = (int32_t)0x80000407;
constexpr int32_t kUnsupported = (int32_t)0x8001000b;
// Positive, while the two statuses above are negative as int32_t; FinishAll drops an index only on
// a negative status.
constexpr int32_t kNotCovered = 515;
constexpr uint32_t kKeyUnique = 0x1;
constexpr uint32_t kKeySortable = 0x200;  // the index kind takes sorted adds
constexpr uint32_t kKeyComponents = 0x260;
// The key's records go to the output routine, carry no row copy, and are
// sorted in move mode.
constexpr int32_t kKeyFlags = PPS_KRUN | PPS_KNOROW2 | PPS_KMOVE;

// Clamped to 0..U_SNAMELEN because the result is the precision of %.*s in the messages.
int32_t Len(const U_SNAME& n) { return n.len < 0 ? 0 : (n.len > U_SNAMELEN ? U_SNAMELEN : n.len); }

// A table without a setshare method counts as success.
int32_t SetShare(DA_FID* fid, int32_t mode) { return fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0; }

// The sort's output routine: one buffer of `nrec` sorted key records of
// one index, added in key order.  A failure is kept in the index's block
// (logged afterwards by the statement's thread) and stops the sort.
int AddGlobal(PPS_PARMS*, PPS_KEYDEF* kdef, char* binp, int nrec, int tno) {
  // The block OpenAll gave to ppsaddkey comes back as keyid.
  IXCB* x = static_cast<IXCB*>(kdef->keyid);
  IX_FILE_T* f = x->fp && x->fp->fp.getfile ? x->fp->fp.getfile(x->fp, kdef->memno) : x->fp;
  IX_SORTCRE sc;
  memset(&sc, 0, sizeof sc);
  sc.fp = f;
  sc.unique = (x->kstr->keyflags & kKeyUnique) ? 1 : 0;
  sc.keylen = x->kstr->length;
  sc.skb = kdef->skb;
  // The row number follows the key, most significant byte first.
  hs_obsno_t first = 0;
  // A negative obs_offset puts the row number right behind the key: with key_len 12 it is read
  // from bytes 12 to 19.
  const int32_t at = kdef->obs_offset >= 0 ? kdef->obs_offset : kdef->key_len;
  if (nrec > 0) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(binp) + at;
    uint64_t v = 0;
    // Bytes 00 00 00 00 00 00 01 02 give row 258.
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    first = (hs_obsno_t)v;
  }
  const int32_t rc = f ? f->fp.srtadd(&sc, binp, first, nrec) : kUnsupported;
  if (rc != 0) {
    // Only the first failure is kept, so the logged row, count and thread belong to the status
    // reported.
    if (x->rc == 0) {
      x->rc = rc;
      x->failobs = first;
      x->failnrec = nrec;
      x->failtno = tno;
    }
    return rc;
  }
  x->numobs += nrec;
  return 0;
}

// Opens every index for appending and gives the sort its key: 0 or the
// first failure.
int32_t OpenAll(PPS* psb, DA_FID* fid, IXCB* v, int32_t numindex, const U_SNAME* memname, const U_SNAME* ixnames,
                int32_t* interrupt, int32_t threads) {
  const int32_t ml = Len(*memname);
  for (int32_t i = 0; i < numindex; ++i) {
    IXCB* x = &v[i];
    x->memname = *memname;
    x->name = ixnames[i];
    const int32_t nl = Len(x->name);
    int32_t rc = fid->head.mt.queryicb(fid, &x->name, &x->kstr);
    if (rc == 0 && !x->kstr) rc = kUnsupported;
    if (rc != 0) return rc;
    // The block starts zeroed, and FinishAll passes this same keystat to finish and then to
    // setkeystat, so the present bounds are carried over first.
    x->keystat.minval = x->kstr->keystat.minval;
    x->keystat.maxval = x->kstr->keystat.maxval;
    const bool sortable = (x->kstr->keyflags & kKeySortable) != 0;
    rc = ixappnd(fid, &x->name, 0, reinterpret_cast<ix_intr_t*>(interrupt), sortable ? threads : 1, &x->fp);
    if (rc < 0) {
      // A null fp makes FinishAll pass over this index, neither aborting nor dropping it.
      x->fp = nullptr;
      xpslog("sqpmaki: ixappnd failed: Member=%.*s Index=%.*s Reason=%s", ml, memname->name, nl, x->name.name,
             hsstrer(rc));
      return rc;
    }
    // Refused only after opening, so fp is set and FinishAll aborts and drops the index.
    if (!sortable) {
      xpslog("sqpmaki: Unsupported index type: Member=%.*s Index=%.*s", ml, memname->name, nl, x->name.name);
      return kUnsupported;
    }
    rc = psb->mtptr->ppsaddkey(psb, kKeyFlags, x->kstr->nvar, x->kstr->nvar0, x);
    if (rc < 0) {
      xpslog("sqpmaki: PPSADDKEY failed: Member=%.*s Index=%.*s Reason=%s", ml, memname->name, nl, x->name.name,
             hsstrer(rc));
      return rc;
    }
  }
  return 0;
}

// Finishes or drops each opened index: the status of the whole.
int32_t FinishAll(DA_FID* fid, IXCB* v, int32_t numindex, int32_t rc) {
  const int64_t rows = fid->xoehdr ? fid->xoehdr->numobs : 0;
  for (int32_t i = 0; i < numindex; ++i) {
    IXCB* x = &v[i];
    if (!x->fp) continue;
    const int32_t ml = Len(x->memname), nl = Len(x->name);
    if (x->rc != 0 && x->failnrec > 0) {
      xpslog("IXADDSRT failed: Member=%.*s Index=%.*s Reason=%s", ml, x->memname.name, nl, x->name.name,
             hsstrer(x->rc));
      xpslog("PARAMETERS: OBS=%8lld NREC=%d TNO=%d", (long long)x->failobs, x->failnrec, x->failtno);
    }
    // A failure of the whole run reaches indexes without a status of their own, so they are
    // dropped too instead of being finished half filled.
    if (rc < 0 && x->rc == 0) x->rc = rc;
    if (x->rc == 0) {
      int32_t r = x->fp->fp.finish(x->fp, rows, &x->keystat);
      // Cleared whether or not finish succeeded, so abort below is never called on a finished
      // handle.
      x->fp = nullptr;
      if (r != 0) {
        xpslog("sqpmaki: IXFINISH failed: Member=%.*s Index=%.*s Reason=%s", ml, x->memname.name, nl, x->name.name,
               hsstrer(r));
        x->rc = r;
      } else if ((r = fid->head.mt.setkeystat(fid, &x->name, &x->keystat)) != 0) {
        xpslog("sqpmaki: DASETKEYSTAT failed: Member=%.*s Index=%.*s Reason=%s", ml, x->memname.name, nl,
               x->name.name, hsstrer(r));
        x->rc = r;
      } else if (x->keystat.highobs != rows) {
        // With 1000 rows and a highobs of 998 the result is 515; being positive, it is returned
        // but the index stays.
        x->rc = kNotCovered;
      }
    }
    if (x->rc < 0) {
      if (x->fp) {
        (void)x->fp->fp.abort(x->fp);
        x->fp = nullptr;
      }
      const int32_t d = fid->head.mt.dropidx(fid, &x->name, x->kstr->keyflags & kKeyComponents);
      // A failed drop is only logged; the status that led to it is the one returned.
      if (d != 0)
        xpslog("sqpmaki: Unable to delete failed index: Member=%.*s Index=%.*s Reason=%s", ml, x->memname.name, nl,
               x->name.name, hsstrer(d));
    }
    if (rc == 0) rc = x->rc;
  }
  return rc;
}

}  // namespace

int32_t sqpmaki(const U_SNAME* memname, DA_FID* fid, int32_t numindex, const U_SNAME* ixnames, int32_t* interrupt) {
  if (numindex < 1) return 0;
  // Zeroed blocks mean "not opened, no failure", which lets FinishAll run after OpenAll stopped
  // partway.
  auto* v = static_cast<IXCB*>(calloc((size_t)numindex, sizeof(IXCB)));
  if (!v) return kNoMem;
  PPS_PARMS parms;
  memset(&parms, 0, sizeof parms);
  parms.fid = fid;
  parms.numthreads = ppsnumthreads();
  parms.interrupt = interrupt;
  parms.numkeys = numindex;
  parms.startobs = 1;
  parms.runfp = AddGlobal;
  PPS* psb = nullptr;
  int32_t rc = ppsinit(&parms, &psb);
  if (rc < 0) {
    free(v);
    return rc;
  }
  int32_t sortrc = -1;  // the status of the sort and the share change after it
  rc = SetShare(fid, 1);
  if (rc == 0) {
    rc = OpenAll(psb, fid, v, numindex, memname, ixnames, interrupt, parms.numthreads);
    // Taken back even when OpenAll failed, but its status then wins over this one.
    const int32_t s = SetShare(fid, 0);
    if (rc == 0) rc = s;
    if (rc == 0) {
      rc = psb->mtptr->ppssort(psb);
      // Only a negative status is a sort failure; a positive one goes on to the share change.
      if (rc < 0) {
        xpslog("sqpmaki: PPSSORT failed: Member=%.*s Reason=%s", Len(*memname), memname->name, hsstrer(rc));
      } else {
        rc = 0;
        rc = SetShare(fid, 2);
      }
      sortrc = rc;
    }
  }
  rc = FinishAll(fid, v, numindex, rc);
  // Undoes mode 2, which had to last through FinishAll; on the other paths sortrc is nonzero and
  // mode 2 was not obtained.
  if (sortrc == 0) (void)SetShare(fid, 0);
  psb->mtptr->ppsterm(psb);
  // Freed after ppsterm, since the sort's key definitions point into this array.
  free(v);
  return rc;
}

int32_t MakeIndexes(SQL_GCB* gcb, TOSTR* to) {
  int32_t n = 0;
  U_SNAME* names = nullptr;
  U_SNAME mem;
  memset(&mem, 0, sizeof mem);
  int32_t rc = ryxoinfo(to->file.xqfid, XQ_INFONIDX, &n);
  if (rc == 0) rc = ryxoinfo(to->file.xqfid, XQ_INFOIDXNAMES, &names);
  if (rc == 0) rc = ryxoinfo(to->file.xqfid, XQ_INFONAME, &mem);
  // A count without names cannot be worked on; a count of 0 passes and sqpmaki returns 0 at once.
  if (rc == 0 && n > 0 && !names) rc = kUnsupported;
  // The address is passed, not the value, so that an interrupt stored while the sort runs can
  // still be seen.
  if (rc == 0) rc = sqpmaki(&mem, to->file.dafid, n, names, &gcb->interrupt);
  // Any nonzero status fails the statement, the positive 515 included.
  if (rc != 0) {
    xpslog("Index creation failed on %.*s", Len(mem), mem.name);
    return sqpmkerr(rc);
  }
  return 0;
}
