// Record-level sharing: the index entries of shared tables (IXTRAP).
//
// Index files being created or appended are shared: one real index file per
// index name of a shared table (RL_ICB on the table's icblist), with one
// wrapper (RL_IXFILE) per client.  The forwarded operations take no lock;
// the real index file's own rules apply.  The last user of a block runs the
// real finish or abort; an earlier user's finish flushes the real file and
// answers statistics:
//   - minval, maxval, numvals and nummiss are those of the table's key
//     description as last stored (the keys added since the index's last
//     real finish are not in them);
//   - highobs is the real table's row count and finstat is 0.
// A client's failed add, flush, update or delete sticks to the block:
// whoever ends it last closes the real file dirty instead of finishing it
// (the index is then damaged until a repair), and every finish answers the
// failure as finstat.
// Each wrapper keeps its client's stop word: a set word refuses the
// client's further adds with the index build's interrupt status, so that a
// halt or cancel stops that client's append without ending the others'.
//
// Indexes opened for reading are opened per client and wrapped (RL_IXINDEX):
// their operations run under the shared table's update lock as reader,
// unless the calling thread holds a sharing lock on the client's handle.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dacvb.h"
#include "daidx.h"
#include "damdf.h"
#include "hs.h"
#include "hscheck.h"
#include "rl.h"

namespace {

RL_FIDP* Handle(DA_FID* fp) { return reinterpret_cast<RL_FIDP*>(fp); }
RL_IXFILE* Wrap(IX_FILE_T* f) { return reinterpret_cast<RL_IXFILE*>(f); }
RL_IXINDEX* Wrap(IX_INDEX_T* ix) { return reinterpret_cast<RL_IXINDEX*>(ix); }

bool SameName(const U_SNAME* a, const U_SNAME* b) {
  return a->len == b->len && hscasecmp(a->name, b->name, a->len) == 0;
}

// A failed add or flush (a stop-word refusal too) leaves keys of the
// client's rows out of the shared index, a failed update or delete may
// leave keys of rows that changed or went: the block keeps the first such
// status, so that the index is closed dirty whoever ends it last.
hs_int32_t Failed(RL_IXFILE* w, hs_int32_t rc) {
  if (rc >= 0) return rc;
  RL_ICB* b = w->icb;
  pthread_mutex_lock(&b->fcb->lock);
  if (b->failrc == 0) b->failrc = rc;
  pthread_mutex_unlock(&b->fcb->lock);
  return rc;
}

// The client's stop word, tested before every forwarded add.
hs_int32_t Stopped(RL_IXFILE* w) {
  return w->interrupt && w->interrupt->load(std::memory_order_acquire) ? Failed(w, IX_RC_INTR) : 0;
}

// ------------------------------------------------------------ index files

hs_int32_t RlIxadd(IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n) {
  RL_IXFILE* w = Wrap(f);
  if (hs_int32_t rc = Stopped(w)) return rc;
  return Failed(w, w->ixfp->fp.add(w->ixfp, rows, first, n));
}

void FreeBlock(RL_ICB* b) {
  hslunlink(&b->list);
  free(b);
}

// The statistics stored at the index's last real finish, with the
// table's row count (see the head of this file); the finish status is a
// client's failure, if any.  Caller holds the shared table's lock.
void StoredStats(RL_ICB* b, DA_KEYSTAT* stats) {
  if (!stats) return;
  DA_KEYSTR* k = b->kstr;
  if (stats->minval && k->keystat.minval) memcpy(stats->minval, k->keystat.minval, (size_t)k->length);
  if (stats->maxval && k->keystat.maxval) memcpy(stats->maxval, k->keystat.maxval, (size_t)k->length);
  stats->numvals = k->keystat.numvals;
  stats->nummiss = k->keystat.nummiss;
  stats->highobs = b->fcb->dafid->xoehdr->numobs;
  stats->finstat = b->failrc;
}

hs_int32_t RlIxfinish(IX_FILE_T* f, hs_obsno_t last, DA_KEYSTAT* stats) {
  RL_IXFILE* w = Wrap(f);
  RL_ICB* b = w->icb;
  RL_FCB* fcb = b->fcb;
  bool upd = !rlhasslock(w->fid);
  if (upd) pthread_rwlock_wrlock(&fcb->update_lock);
  pthread_mutex_lock(&fcb->lock);
  hs_int32_t rc;
  if (--b->refcount > 0) {
    rc = b->ixfp->fp.flush(b->ixfp, (int32_t)(b->kstr->keyflags & 0x228));
    if (rc < 0 && b->failrc == 0) b->failrc = rc;
    if (rc >= 0) StoredStats(b, stats);
  } else if (b->failrc != 0) {
    // A client's add, flush, update or delete failed: finishing would mark
    // the index clean although it disagrees with the table's rows.  It is
    // closed dirty, which marks it damaged until a repair.
    hsprint("Index left damaged after a client's failed change: Index=%.*s Reason=%s\n", (int)b->name.len,
            b->name.name, hsstrer(b->failrc));
    StoredStats(b, stats);
    rc = b->ixfp->fp.abort(b->ixfp);
    FreeBlock(b);
  } else {
    rc = b->ixfp->fp.finish(b->ixfp, last, stats);
    FreeBlock(b);
  }
  pthread_mutex_unlock(&fcb->lock);
  if (upd) pthread_rwlock_unlock(&fcb->update_lock);
  free(w);
  return rc;
}

hs_int32_t RlIxabort(IX_FILE_T* f) {
  RL_IXFILE* w = Wrap(f);
  RL_ICB* b = w->icb;
  RL_FCB* fcb = b->fcb;
  hs_int32_t rc = 0;
  // Giving up a create takes its name out of the real table again.
  bool upd = !rlhasslock(w->fid);
  if (upd) pthread_rwlock_wrlock(&fcb->update_lock);
  pthread_mutex_lock(&fcb->lock);
  if (--b->refcount <= 0) {
    rc = b->ixfp->fp.abort(b->ixfp);
    FreeBlock(b);
    rlrepointall(fcb);
  }
  pthread_mutex_unlock(&fcb->lock);
  if (upd) pthread_rwlock_unlock(&fcb->update_lock);
  free(w);
  return rc;
}

hs_int32_t RlIxdelete(IX_FILE_T* f, const void* row, hs_obsno_t obsno) {
  RL_IXFILE* w = Wrap(f);
  return Failed(w, w->ixfp->fp.del(w->ixfp, row, obsno));
}

hs_int32_t RlIxaddran(IX_FILE_T* f, const void* rows, const hs_obsno_t* obsnos, int32_t* n) {
  RL_IXFILE* w = Wrap(f);
  if (hs_int32_t rc = Stopped(w)) return rc;
  return Failed(w, w->ixfp->fp.addran(w->ixfp, rows, obsnos, n));
}

hs_int32_t RlIxupdate(IX_FILE_T* f, const void* oldrow, const void* newrow, hs_obsno_t obsno) {
  RL_IXFILE* w = Wrap(f);
  return Failed(w, w->ixfp->fp.update(w->ixfp, oldrow, newrow, obsno));
}

hs_int32_t RlIxflush(IX_FILE_T* f, int32_t selector) {
  RL_IXFILE* w = Wrap(f);
  return Failed(w, w->ixfp->fp.flush(w->ixfp, selector));
}

hs_int32_t RlIxfind(IX_FILE_T* f, const void* row, hs_obsno_t obsno, hs_obsno_t* found) {
  IX_FILE_T* r = Wrap(f)->ixfp;
  return r->fp.find(r, row, obsno, found);
}

// The sort-create block names the wrapper; the real file takes its place
// for the call.
hs_int32_t RlIxsrtadd(IX_SORTCRE* sc, const void* records, hs_obsno_t first, int32_t n) {
  RL_IXFILE* w = Wrap(sc->fp);
  if (hs_int32_t rc = Stopped(w)) return rc;
  sc->fp = w->ixfp;
  hs_int32_t rc = w->ixfp->fp.srtadd(sc, records, first, n);
  sc->fp = &w->pub;
  return Failed(w, rc);
}

hs_int32_t RlIxbucketadd(IX_FILE_T* f, const void* records, int32_t reclen, int32_t thrno, int32_t* n) {
  RL_IXFILE* w = Wrap(f);
  if (hs_int32_t rc = Stopped(w)) return rc;
  return Failed(w, w->ixfp->fp.bucketadd(w->ixfp, records, reclen, thrno, n));
}

IX_FILE_T* RlIxgetfile(IX_FILE_T* f, int32_t member) { return member == 0 ? f : nullptr; }

hs_int32_t RlIxbuildkey(IX_FILE_T* f, const void* row, void* key) {
  IX_FILE_T* r = Wrap(f)->ixfp;
  return r->fp.buildkey(r, row, key);
}

hs_int32_t RlIxtruncate(IX_FILE_T* f, hs_obsno_t obsno) {
  IX_FILE_T* r = Wrap(f)->ixfp;
  return r->fp.truncate(r, obsno);
}

void* RlIxkeybuf(IX_FILE_T* f) {
  IX_FILE_T* r = Wrap(f)->ixfp;
  return r->fp.keybuf(r);
}

void InitIxfile(DA_FID* fid, RL_IXFILE* w) {
  w->pub.ix_private = nullptr;
  w->fid = fid;
  IX_FILEFP_T& m = w->pub.fp;
  m.add = RlIxadd;
  m.finish = RlIxfinish;
  m.abort = RlIxabort;
  m.del = RlIxdelete;
  m.addran = RlIxaddran;
  m.update = RlIxupdate;
  m.flush = RlIxflush;
  m.find = RlIxfind;
  m.srtadd = RlIxsrtadd;
  m.bucketadd = RlIxbucketadd;
  m.getfile = RlIxgetfile;
  m.buildkey = RlIxbuildkey;
  m.truncate = RlIxtruncate;
  m.keybuf = RlIxkeybuf;
  w->ixfp = w->icb->ixfp;
}

// Shows the new index through the client's column view.  A view that owns
// its index names or key tables (renumbered columns) is left as it is: its
// arrays are its own and are freed with it.
void RefreshView(RL_FIDP* h) {
  DA_CVB* v = h->cvb;
  if (!v) return;
  if (v->flags & (DA_CVB_OWNNAMES | DA_CVB_OWNKEYS)) {
    HS_ASSERT_LOG();
    return;
  }
  DA_FID* r = h->dafid;
  v->numindex = r->xoehdr->nindexes;
  v->indexes = r->indexes;
  v->keytab = r->keytab;
  h->pub.indexes = v->indexes;
  h->pub.keytab = v->keytab;
  h->pub.allindexes = r->allindexes;
  h->pub.keysum = r->keysum;
}

// Joins the block of the index name or makes it with make(real table,
// &real index file).  Caller holds nothing.
template <typename Make>
hs_int32_t Join(DA_FID* fid, U_SNAME* name, bool create, IX_FILE_T** handle, ix_intr_t* interrupt,
                Make make) {
  RL_FIDP* h = Handle(fid);
  RL_FCB* fcb = h->fcb;
  RL_IXFILE* w = static_cast<RL_IXFILE*>(calloc(1, sizeof(RL_IXFILE)));
  if (!w) return DA_RC_NOMEM;
  // A create moves the names every client reads: they wait meanwhile.
  bool upd = create && !rlhasslock(fid);
  if (upd) pthread_rwlock_wrlock(&fcb->update_lock);
  pthread_mutex_lock(&fcb->lock);
  RL_ICB* b = nullptr;
  for (HS_LIST* l = fcb->icblist.next; l != &fcb->icblist; l = l->next) {
    RL_ICB* c = reinterpret_cast<RL_ICB*>(l);
    if (SameName(&c->name, name)) {
      b = c;
      break;
    }
  }
  if (b) {
    b->refcount++;
  } else {
    b = static_cast<RL_ICB*>(calloc(1, sizeof(RL_ICB)));
    if (!b) {
      pthread_mutex_unlock(&fcb->lock);
      if (upd) pthread_rwlock_unlock(&fcb->update_lock);
      free(w);
      return DA_RC_NOMEM;
    }
    hslinit(&b->list);
    hslinstail(&fcb->icblist, &b->list);
    b->refcount = 1;
    b->fcb = fcb;
    b->name = *name;
    DA_FID* r = h->dafid;
    hs_int32_t rc = make(r, &b->ixfp);
    if (rc >= 0) {
      hs_int32_t qrc = r->head.mt.queryicb(r, name, &b->kstr);
      if (qrc < 0) {
        b->ixfp->fp.abort(b->ixfp);
        rc = qrc;
      }
    }
    // A create registers the name in the real table, which may move its
    // name list (also when the build then fails): every client's handle of
    // the table follows.
    if (create) rlrepointall(fcb);
    if (rc < 0) {
      FreeBlock(b);
      pthread_mutex_unlock(&fcb->lock);
      if (upd) pthread_rwlock_unlock(&fcb->update_lock);
      free(w);
      return rc;
    }
  }
  pthread_mutex_unlock(&fcb->lock);
  if (upd) pthread_rwlock_unlock(&fcb->update_lock);
  w->icb = b;
  w->interrupt = interrupt;
  InitIxfile(fid, w);
  *handle = &w->pub;
  return 0;
}

// ------------------------------------------------------------ indexes read

// Runs an index operation with the reader rule: directly when the thread
// holds a sharing lock on the handle, else under update_lock as reader.
template <typename F>
auto Reader(IX_INDEX_T* ix, F call) -> decltype(call(ix)) {
  IX_INDEX_T* r = Wrap(ix)->realixp;
  if (rlhasslock(ix->fid)) return call(r);
  pthread_rwlock_t* lk = &Handle(ix->fid)->fcb->update_lock;
  pthread_rwlock_rdlock(lk);
  auto rc = call(r);
  pthread_rwlock_unlock(lk);
  return rc;
}

hs_int32_t RlIxclose(IX_INDEX_T* ix) {
  hs_int32_t rc = Reader(ix, [](IX_INDEX_T* r) { return ix_common_close(r); });
  Wrap(ix)->pub.~IX_INDEX_T();
  free(ix);
  return rc;
}

hs_int32_t RlIxcount(IX_INDEX_T* ix, void* value, int64_t segment, int32_t* count) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.count(r, value, segment, count); });
}
hs_int32_t RlIxinitseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.initseg(r, term, thrno, cacheseg); });
}
void* RlIxvallist(IX_INDEX_T* ix, int32_t order, int64_t* nvalues, int32_t* vlen) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.vallist(r, order, nvalues, vlen); });
}
hs_int32_t RlIxminnomiss(IX_INDEX_T* ix, void* value, int32_t vlen, int64_t* nmiss, int64_t* nvalues) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.minnomiss(r, value, vlen, nmiss, nvalues); });
}
hs_int32_t RlIxstatval(IX_INDEX_T* ix, int32_t stat, void* buf, int32_t len) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.statval(r, stat, buf, len); });
}
hs_int32_t RlIxpnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno, int32_t cacheseg) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.pnt(r, low, high, thrno, cacheseg); });
}
hs_int32_t RlIxtrntbl(IX_INDEX_T* ix, unsigned char* table) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.trntbl(r, table); });
}
hs_int32_t RlIxgsetpnt(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen, void* highval,
                       int32_t highop, int32_t highlen, hs_obsno_t obsno) {
  return Reader(ix, [&](IX_INDEX_T* r) {
    return r->fp.gsetpnt(r, lowval, lowop, lowlen, highval, highop, highlen, obsno);
  });
}
hs_int32_t RlIxggetpnt(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno, int32_t* size) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.ggetpnt(r, bounds, value, obsno, size); });
}
hs_int32_t RlIxresynch(IX_INDEX_T* ix, int32_t flag) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.resynch(r, flag); });
}
hs_int32_t RlIxpreseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t nsegs, IX_SEGSTATS_T* stats) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.preseg(r, term, nsegs, stats); });
}
hs_int32_t RlIxprepnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t nsegs, IX_SEGSTATS_T* stats) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.prepnt(r, low, high, nsegs, stats); });
}
hs_int32_t RlIxpreeval(IX_INDEX_T* ix, IX_SEGOP_T* term) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.preeval(r, term); });
}
hs_int32_t RlIxpreevalpnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.preevalpnt(r, low, high); });
}
hs_int32_t RlIxpreevallist(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.preevallist(r, term, thrno); });
}
// Frees pre-evaluation state only: no lock.
hs_int32_t RlIxpreevalcln(IX_INDEX_T* ix, void* opaque) {
  IX_INDEX_T* r = Wrap(ix)->realixp;
  return r->fp.preevalcln(r, opaque);
}
hs_int32_t RlIxgcount(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t* count) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.gcount(r, low, high, count); });
}
hs_int32_t RlIxgscan(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* scan) {
  return Reader(ix, [&](IX_INDEX_T* r) { return r->fp.gscan(r, low, high, scan); });
}

// The wrapper's operations; `real` is the index it wraps.  The
// pre-evaluation slots the real index leaves to the framework's defaults
// stay those defaults: a caller recognises an index without
// pre-evaluation (a B-tree) by them and evaluates otherwise, where a
// forwarded call would only fail.
void FillIndexfp(IX_INDEXFP_T& m, const IX_INDEXFP_T& real) {
  m.close = RlIxclose;
  m.count = RlIxcount;
  m.initseg = RlIxinitseg;
  m.vallist = RlIxvallist;
  m.minnomiss = RlIxminnomiss;
  m.statval = RlIxstatval;
  m.pnt = RlIxpnt;
  m.trntbl = RlIxtrntbl;
  m.gsetpnt = RlIxgsetpnt;
  m.ggetpnt = RlIxggetpnt;
  m.resynch = RlIxresynch;
  m.preseg = RlIxpreseg;
  m.prepnt = RlIxprepnt;
  bool preeval = real.preeval != ix_default_preeval && real.preevalpnt != ix_default_preevalpnt &&
                 real.preevallist != ix_default_preevallist;
  m.preeval = preeval ? RlIxpreeval : real.preeval;
  m.preevalpnt = preeval ? RlIxpreevalpnt : real.preevalpnt;
  m.preevallist = preeval ? RlIxpreevallist : real.preevallist;
  m.preevalcln = preeval ? RlIxpreevalcln : real.preevalcln;
  m.gcount = RlIxgcount;
  // A record-level table is never a cluster: the cluster-only slots keep
  // the framework's not-supported answers.
  m.ggetlist = ix_default_ggetlist;
  m.gsetrng = ix_default_gsetrng;
  m.ggetrng = ix_default_ggetrng;
  m.gscan = RlIxgscan;
}

}  // namespace

extern "C" {

void rlrepointall(RL_FCB* f) {
  for (HS_LIST* l = f->handles.next; l != &f->handles; l = l->next) {
    RL_FIDP* o = reinterpret_cast<RL_FIDP*>(reinterpret_cast<char*>(l) - offsetof(RL_FIDP, link));
    RefreshView(o);
    rlrepoint(o);
  }
}

hs_int32_t rlixcreat(DA_FID* fid, U_SNAME* name, uint32_t keyflags, int32_t nvar, int32_t* nvar0,
                     const unsigned char* trntbl, ix_intr_t* interrupt, int32_t maxthreads,
                     IX_FILE_T** handle) {
  // A client joining a build under way shares it: its own arguments are
  // not used.  The real build outlives the client that started it, so it
  // gets the shared table's stop word; the client's own is the wrapper's.
  return Join(fid, name, true, handle, interrupt, [&](DA_FID* r, IX_FILE_T** out) {
    return ixcreat(r, name, keyflags, nvar, nvar0, trntbl, &Handle(fid)->fcb->interrupt,
                   maxthreads, out);
  });
}

hs_int32_t rlixappnd(DA_FID* fid, U_SNAME* name, ix_apndopt_t options, ix_intr_t* interrupt,
                     int32_t maxthreads, IX_FILE_T** handle) {
  // The real append outlives the client that started it: it gets the
  // shared table's stop word and the process's index thread limit (never
  // fewer key buffers than the starting client's threads use).
  int32_t threads = RLGCB->parm.max_ixthreads;
  if (threads < maxthreads) threads = maxthreads;
  if (threads < 1) threads = 1;
  return Join(fid, name, false, handle, interrupt, [&](DA_FID* r, IX_FILE_T** out) {
    return ixappnd(r, name, options, &Handle(fid)->fcb->interrupt, threads, out);
  });
}

hs_int32_t rlixopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, int32_t max_whthreads,
                    hs_nlsenv_t* targenv, IX_INDEX_T** handle) {
  RL_FIDP* h = Handle(fid);
  RL_IXINDEX* w = static_cast<RL_IXINDEX*>(calloc(1, sizeof(RL_IXINDEX)));
  if (!w) return IX_RC_NOMEM;
  bool upd = !rlhasslock(fid);
  pthread_rwlock_t* lk = &h->fcb->update_lock;
  if (upd) pthread_rwlock_rdlock(lk);
  IX_INDEX_T* r = nullptr;
  hs_int32_t rc = ixopen(h->dafid, name, options, max_whthreads, targenv, &r);
  if (upd) pthread_rwlock_unlock(lk);
  if (rc < 0) {
    hsprint("rlixopen failed: %s\n", hsstrer(rc));
    free(w);
    return rc;
  }
  new (&w->pub) IX_INDEX_T();
  w->pub.ix_private = nullptr;
  w->pub.fid = fid;
  FillIndexfp(w->pub.fp, r->fp);
  w->pub.iid = r->iid;
  w->realixp = r;
  *handle = &w->pub;
  return 0;
}

void rlixdrop(RL_FCB* f) {
  while (!hslempty(&f->icblist)) {
    RL_ICB* b = reinterpret_cast<RL_ICB*>(f->icblist.next);
    hs_int32_t rc = b->ixfp->fp.abort(b->ixfp);
    if (rc < 0) hsprint("rlixdrop: abort failed: Index=%.*s Reason=%s\n", (int)b->name.len, b->name.name, hsstrer(rc));
    FreeBlock(b);
  }
}

}  // extern "C"
