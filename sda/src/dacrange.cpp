// Value ranges of a cluster partitioned by value: setrange stores one
// range and WHERE text per member but the last, and every write through a
// cursor of such a cluster is routed: a row goes to the first member whose
// range holds it, else to the last member.  Rows of one call are staged
// per member and each member gets one write per call.  After a routed
// write the members' cluster row ranges are counted again from their row
// counts, in slot order.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dacur.h"
#include "darc.h"

namespace {

// A setrange text: its length in 4 bytes, then the clause.
constexpr int32_t kMaxClause = 16 * 1024 * 1024;

// Takes a text apart in place: `clause` points into the caller's buffer, so it lives only as long
// as that buffer and ends by `len`, not by a terminator. The length is read in the machine's own
// byte order, through memcpy because `t` need not be aligned.
bool Clause(const char* t, const char** clause, int32_t* len) {
  if (!t) return false;
  int32_t n;
  memcpy(&n, t, 4);
  if (n < 1 || n > kMaxClause) return false;
  *clause = t + 4;
  *len = n;
  return true;
}

DA_FCB* MemFcb(DA_FID* f) { return reinterpret_cast<DA_FIDP*>(f)->fcb; }

// The members' cluster rows from their row counts, in slot order, and the
// cluster's row count.  Called with cntLock held.
void Renumber(CD_FCB* fcb) {
  // Counts of 3, 0 and 5 give the rows 1-3, 4-3 and 4-8 and a cluster count of 8; an empty member
  // thus shows a maximum one below its minimum.
  hs_obsno_t carry = 0;
  for (int32_t s = 0; s < fcb->cdfhdr->genmax; s++) {
    CD_MEM* e = &fcb->memvec[s];
    if (!e->fid) continue;
    hs_obsno_t n = dacurnumobs(MemFcb(e->fid));
    e->minobs = carry + 1;
    e->maxobs = carry + n;
    carry += n;
  }
  // The header is marked for writing only when the total really changed.
  if (carry != fcb->xoe.xoe.numobs) {
    fcb->xoe.xoe.numobs = carry;
    fcb->flags |= CD_XOE;
  }
}

}  // namespace

extern "C" {

// While this is null, setting ranges and writing to a cluster that has them give DA_RC_NOTSUPP.
// Writes to a cluster without ranges do not need the hooks.
const DA_RNGHOOKS* darnghooks = nullptr;

// Parses one clause per member but the last into a new range record and makes that record the
// cluster's own once every clause has been accepted. Needs an output open of a cluster partitioned
// by value, with exactly genmax - 1 texts.
hs_int32_t dacwhererange(DA_FID* fid, int32_t count, char** texts) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  const DA_RNGHOOKS* rh = darnghooks;
  if (!rh) return DA_RC_NOTSUPP;
  CD_FCB* fcb = fp->fcb;
  if (fp->mode != DA_OMOUTPUT) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (CD_KIND(h->flags) != CD_KPART || !fcb->pbvhdr) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  int32_t n = h->genmax;
  if (count < 1 || count + 1 != n || !texts) return DA_RC_INVALID;
  // Every text is checked before anything is changed, which is why the later calls of Clause
  // ignore its result.
  for (int32_t i = 0; i < count; i++) {
    const char* c;
    int32_t l;
    if (!Clause(texts[i], &c, &l)) return DA_RC_INVALID;
  }
  DA_FID* first = fcb->memvec[0].fid;
  if (!first) return DA_ASSERT();
  const char* c0 = nullptr;
  int32_t l0 = 0;
  Clause(texts[0], &c0, &l0);
  int32_t nv = 0;
  DA_RANGEVAR* vars = nullptr;
  hs_int32_t rc = rh->vars(first, c0, l0, &nv, &vars);
  if (rc != 0) return rc;
  // The first clause decides the range variable for all members, and it must name exactly one.
  if (nv != 1) {
    free(vars);
    return DA_RC_INVALID;
  }
  int64_t L = vars[0].rlng;
  if (L < 1 || L > 65536) {
    free(vars);
    return DA_RC_INVALID;
  }
  int64_t nb = n - 1;
  // The record is a header, then a low and a high value of L bytes per ranged member, then the
  // texts. With L = 8 and three members, two have ranges, so the texts start 32 bytes after the
  // header. The sums are made in 64 bits because the record stores its length and offsets in 32.
  int64_t whoff = CD_RNGHEADLEN + 2 * L * nb;
  int64_t len = whoff + (CD_MAXWHERE + 1) * nb;
  if (len > INT32_MAX) {
    free(vars);
    return DA_RC_INVALID;
  }
  DA_CDFRNGVAL* rec = (DA_CDFRNGVAL*)calloc(1, (size_t)len);
  char* lo = (char*)calloc(1, (size_t)L);
  char* hi = (char*)calloc(1, (size_t)L);
  // What the ranges were, to put back on failure.
  size_t rsize = sizeof(DA_RANGEVALS) * (size_t)n;
  DA_RANGEVALS* saved = (DA_RANGEVALS*)malloc(rsize);
  char** savedtext = (char**)calloc((size_t)n, sizeof(char*));
  wh_whmbrrange_t* b = nullptr;
  if (!rec || !lo || !hi || !saved || !savedtext) rc = DA_RC_NOMEM;
  if (rc == 0) {
    // Only the pointers are copied, so the old range record has to stay allocated for as long as
    // they may be put back.
    memcpy(saved, cdrange(fcb->pbvhdr, 0), rsize);
    for (int32_t i = 0; i < n; i++) savedtext[i] = fcb->memvec[i].whtext;
    rec->ods.version = CD_REC_VER;
    rec->ods.length = (int32_t)len;
    rec->maxvarlen = (int32_t)L;
    rec->valOffset = CD_RNGHEADLEN;
    rec->whOffset = (int32_t)whoff;
    rc = rh->mbrinit(first, 1, vars, cdrange(fcb->pbvhdr, 0), &b);
  }
  char* val = (char*)rec + CD_RNGHEADLEN;
  char* txt = (char*)rec + whoff;
  for (int32_t i = 0; rc == 0 && i < count; i++) {
    DA_RANGEVALS* rv = cdrange(fcb->pbvhdr, i);
    // Zeroing keeps the bytes of the previous member's values out of this one's.
    memset(lo, 0, (size_t)L);
    memset(hi, 0, (size_t)L);
    rv->range[0].val = lo;
    rv->range[1].val = hi;
    const char* c = nullptr;
    int32_t l = 0;
    Clause(texts[i], &c, &l);
    char* text = nullptr;
    rc = rh->mbr(b, c, l, i, &text);
    if (rc != 0) {
      free(text);
      break;
    }
    // `lo` and `hi` are scratch space used again for the next member, so the values move into the
    // record and the range is pointed there.
    memcpy(val, lo, (size_t)L);
    rv->range[0].val = val;
    val += L;
    memcpy(val, hi, (size_t)L);
    rv->range[1].val = val;
    val += L;
    size_t tl = text ? strlen(text) : 0;
    // A longer text is cut at CD_MAXWHERE. The texts are packed one after another, and the room
    // reserved for each at full length keeps `txt` inside the record.
    if (tl > CD_MAXWHERE) tl = CD_MAXWHERE;
    if (tl) memcpy(txt, text, tl);
    txt[tl] = '\0';
    fcb->memvec[i].whtext = txt;
    txt += tl + 1;
    free(text);
  }
  if (b) rh->mbrterm(b);
  if (rc != 0) {
    if (saved && savedtext) {
      memcpy(cdrange(fcb->pbvhdr, 0), saved, rsize);
      for (int32_t i = 0; i < n; i++) fcb->memvec[i].whtext = savedtext[i];
    }
    free(rec);
  } else {
    rec->rngvar = vars[0];
    pthread_mutex_lock(&fcb->cntLock);
    free(fcb->rngval);
    fcb->rngval = rec;
    // Together with `rngval`, this count of 1 is what dacrangewrite tests to decide whether rows
    // are routed by range.
    fcb->pbvhdr->nvar = 1;
    // The range values are written with the partition record only.
    fcb->flags |= CD_RNG | CD_PBV | CD_DSF;
    rc = dacflush(fcb);
    pthread_mutex_unlock(&fcb->cntLock);
  }
  free(saved);
  free(savedtext);
  free(lo);
  free(hi);
  free(vars);
  return rc;
}

// Works in three passes: choose a member for each row, gather the rows per member, then write.
// Routing and staging finish before the first write, so a failure in either leaves the members'
// rows untouched.
hs_int32_t dacrangewrite(DA_IOCB* iocb, int32_t numbuf) {
  if (!iocb) return DA_RC_INVALID;
  CD_IOCB* c = reinterpret_cast<CD_IOCB*>(iocb);
  DA_IOCB* p = iocb;
  CD_FCB* fcb = cdfidp(p->fp)->fcb;
  DA_CDFHEAD* h = fcb->cdfhdr;
  p->bfi = -1;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  if (numbuf < 0 || (numbuf > 0 && !p->iobvec)) return DA_RC_INVALID;
  if (numbuf > 0 && p->iobvec[0].locator >= 0 && (p->iom & DA_IORAN)) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  p->numbuf = numbuf;
  int32_t n = h->genmax;
  if (n < 1) return DA_ASSERT();
  int32_t obslen = fcb->xoe.xoe.obslen;
  int64_t total = 0;
  for (int32_t b = 0; b < numbuf; b++) {
    const DA_IOB* iob = &p->iobvec[b];
    if (iob->numobs < 0 || (iob->numobs > 0 && !iob->bufptr)) return DA_RC_INVALID;
    total += iob->numobs;
  }
  // Keeps each member's byte count within 32 bits: rows of 1000 bytes allow at most 2147483 in one
  // call.
  if (obslen < 1 || total > INT32_MAX / obslen) return DA_RC_INVALID;
  hs_int32_t rc = 0;
  for (int32_t s = 0; s < n && rc == 0; s++) {
    if (!fcb->memvec[s].fid) rc = DA_ASSERT();
    else if (!c->cache[s]) rc = GetMemIOCB(c, &fcb->memvec[s]);
  }
  // At least one entry is asked for, since malloc of 0 bytes may return null and would pass for a
  // lack of memory.
  int32_t* dest = (int32_t*)malloc(sizeof(int32_t) * (size_t)(total > 0 ? total : 1));
  int32_t* cnt = (int32_t*)calloc((size_t)n, sizeof(int32_t));
  char** stage = (char**)calloc((size_t)n, sizeof(char*));
  char* test = (char*)malloc((size_t)obslen);
  if (rc == 0 && (!dest || !cnt || !stage || !test)) rc = DA_RC_NOMEM;
  wh_whrange_t* router = nullptr;
  bool ranged = fcb->rngval && fcb->pbvhdr && fcb->pbvhdr->nvar == 1;
  const DA_RNGHOOKS* rh = darnghooks;
  if (rc == 0 && ranged && !rh) rc = DA_RC_NOTSUPP;
  if (rc == 0 && ranged)
    rc = rh->evalinit(fcb->memvec[0].fid, 1, 1, &fcb->rngval->rngvar, cdrange(fcb->pbvhdr, 0),
                      &router);
  // Route every row.
  int64_t k = 0;
  for (int32_t b = 0; rc == 0 && b < numbuf; b++) {
    const DA_IOB* iob = &p->iobvec[b];
    for (int32_t r = 0; rc == 0 && r < iob->numobs; r++, k++) {
      // The hook gets a copy, so the caller's buffer stays as it was whatever the hook does with
      // the row.
      memcpy(test, iob->bufptr + (int64_t)r * obslen, (size_t)obslen);
      int32_t to = n - 1;
      // The first match wins: with ranges 1-10 and 5-20, a 7 goes to slot 0. A 30 matches neither
      // and keeps the last slot, as do all rows when no ranges are set.
      for (int32_t s = 0; ranged && s < n - 1; s++) {
        int32_t match = 0;
        rc = rh->eval(router, 0, s, test, &match);
        if (rc != 0 || match) {
          to = s;
          break;
        }
      }
      dest[k] = to;
      cnt[to]++;
    }
  }
  // Stage them per member, in their order.
  for (int32_t s = 0; rc == 0 && s < n; s++) {
    if (cnt[s] == 0) continue;
    stage[s] = (char*)malloc((size_t)cnt[s] * (size_t)obslen);
    if (!stage[s]) rc = DA_RC_NOMEM;
    // The count restarts as the fill position of the stage and is back at its full value after the
    // copying below.
    cnt[s] = 0;
  }
  k = 0;
  for (int32_t b = 0; rc == 0 && b < numbuf; b++) {
    const DA_IOB* iob = &p->iobvec[b];
    for (int32_t r = 0; r < iob->numobs; r++, k++) {
      int32_t s = dest[k];
      memcpy(stage[s] + (int64_t)cnt[s] * obslen, iob->bufptr + (int64_t)r * obslen,
             (size_t)obslen);
      cnt[s]++;
    }
  }
  // One write per member, in slot order; a failure keeps what was written.
  for (int32_t s = 0; rc == 0 && s < n; s++) {
    if (cnt[s] == 0) continue;
    CD_MEM* e = &fcb->memvec[s];
    DA_IOCB* m = c->cache[s];
    c->ment = e;
    c->miocb = m;
    c->mnum = s;
    hs_obsno_t at = dacurnumobs(MemFcb(e->fid)) + 1;
    m->curobs = at;
    int32_t bf = e->fid->blockfactor < 1 ? 1 : e->fid->blockfactor;
    // Blocks count from 0: with 10 rows present and a block factor of 5, the new row 11 falls in
    // block 2.
    m->curblock = (at - 1) / bf;
    if (m->obsperbuf != cnt[s]) {
      m->obsperbuf = cnt[s];
      m->bufsize = cnt[s] * obslen;
    }
    c->miob.bufptr = stage[s];
    c->miob.obsvec = nullptr;
    c->miob.numobs = cnt[s];
    c->miob.locator = -1;
    m->iobvec = &c->miob;
    hs_int32_t mrc = m->mt.dawritev(m, 1);
    if (mrc < 0) rc = mrc;
    pthread_mutex_lock(&fcb->cntLock);
    if (e->cmem && e->cmem->genmod != e->fid->xoehdr->moddate) {
      e->cmem->genmod = e->fid->xoehdr->moddate;
      fcb->flags |= CD_CDF;
    }
    pthread_mutex_unlock(&fcb->cntLock);
  }
  pthread_mutex_lock(&fcb->cntLock);
  // This runs after a failure too, because members written before it keep their new rows.
  Renumber(fcb);
  p->curobs = fcb->xoe.xoe.numobs + 1;
  pthread_mutex_unlock(&fcb->cntLock);
  if (rc == 0) p->bfi = numbuf - 1;
  p->status = rc;
  if (router) rh->evalterm(router);
  // The member control blocks last for one call only; clearing the cache makes the next call get
  // new ones. A failure to free one is printed and does not change the result.
  for (int32_t s = 0; s < n; s++) {
    free(stage ? stage[s] : nullptr);
    DA_IOCB* m = c->cache[s];
    if (!m) continue;
    hs_int32_t frc = m->mt.freeiocb(m);
    if (frc != 0) hsprint("dacrangewrite: DAFREEIOCB failed: Reason=%s\n", hsstrer(frc));
    c->cache[s] = nullptr;
  }
  c->ncache = 0;
  c->ment = nullptr;
  c->miocb = nullptr;
  c->mnum = -1;
  free(stage);
  free(cnt);
  free(dest);
  free(test);
  return rc;
}

}  // extern "C"
