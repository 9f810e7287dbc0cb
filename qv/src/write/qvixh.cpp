// The index handles of an open table: every index open for writing while
// rows are appended, updated or deleted, their flushes and their release,
// the one-row-at-a-time append with unique checks, and the row cursor of
// such writers.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "daidx.h"
#include "dahelp.h"
#include "hs.h"
#include "hsutil.h"
#include "ixbld.h"
#include "qvixint.h"

using namespace qvixint;

namespace qvixh {

static_assert(sizeof(ix_intr_t) == sizeof(int) && alignof(ix_intr_t) == alignof(int),
              "the connection's stop word is handed to the index layer as its stop flag");

ix_intr_t* Interrupt(QV_YOEHDL* yoe) {
  return yoe->gcb ? reinterpret_cast<ix_intr_t*>(&yoe->gcb->interrupt) : nullptr;
}

static bool Sorted(const QV_IXHDL* ix) { return ix->kstr && (ix->kstr->keyflags & (0x20 | 0x200)); }

bool SameName(const U_SNAME& a, const U_SNAME& b) {
  int la = NameLen(a);
  return la == NameLen(b) && hscasecmp(a.name, b.name, la) == 0;
}

// The handle of index `name` on the list through head `h`, or null.
static QV_IXHDL* FindIn(QV_LIST* h, const U_SNAME* name) {
  for (QV_LIST* l = h->next; l != h; l = l->next)
    if (SameName(Ix(l)->name, *name)) return Ix(l);
  return nullptr;
}

static QV_IXHDL* FindIx(QV_YOEHDL* yoe, const U_SNAME* name) { return FindIn(Ixs(yoe), name); }

static void JoinThread(QV_IXHDL* ix) {
  if (ix->tid) {
    pthread_join(ix->tid, nullptr);
    ix->tid = 0;
  }
}

// Links a unique handle behind the unique ones already there (so that the
// unique indexes keep the table's order at the head), any other at the tail.
static void Link(QV_YOEHDL* yoe, QV_IXHDL* ix) {
  QV_LIST* h = Ixs(yoe);
  if (!Unique(ix)) {
    hslinstail(h, &ix->list);
    return;
  }
  QV_LIST* at = h->next;
  while (at != h && Unique(Ix(at))) at = at->next;
  hslinstail(at, &ix->list);  // before `at`
}

static int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

}  // namespace qvixh

using namespace qvixh;

extern "C" {

int32_t qvgetix(QV_YOEHDL* yoe, U_SNAME* keyname, QV_IXHDL** newix) {
  *newix = nullptr;
  DA_FID* fid = yoe->fid;
  DA_KEYSTR* kstr = nullptr;
  int32_t rc = fid->head.mt.queryicb(fid, keyname, &kstr);
  if (rc != 0) return rc;
  if (!kstr) return QV_RC_ASSERT;
  size_t klen = kstr->length > 0 ? (size_t)kstr->length : 1;
  QV_IXHDL* ix = static_cast<QV_IXHDL*>(calloc(1, sizeof(QV_IXHDL) + 2 * klen));
  if (!ix) return QV_RC_IXNOMEM;
  ix->name = *keyname;
  ix->kstr = kstr;
  ix->yoe = yoe;
  ix->startobs = 1;
  unsigned char* keys = reinterpret_cast<unsigned char*>(ix + 1);
  ix->keystat.minval = keys;
  ix->keystat.maxval = keys + klen;
  hslinit(&ix->list);
  *newix = ix;
  return 0;
}

int32_t qvopixs(QV_YOEHDL* yoe) {
  DA_FID* fid = yoe->fid;
  QV_LIST* h = Ixs(yoe);
  // One handle per index: handles already on the list (an index registered
  // by a definition, or opened before) stay as they are, with their counts,
  // and only the indexes without one get a handle.  The kept ones are set
  // aside meanwhile, so that a failure frees only what this call made.
  QV_LIST kept;
  hslinit(&kept);
  int32_t keptunique = 0, keptsorted = 0;
  if (!hslempty(h)) {
    keptunique = yoe->wr.numunique;
    keptsorted = yoe->wr.numsorted;
    while (!hslempty(h)) {
      QV_LIST* l = h->next;
      hslunlink(l);
      hslinstail(&kept, l);
    }
  }
  yoe->wr.numsorted = 0;
  yoe->wr.numunique = 0;
  int32_t rc = SetShare(fid, DA_SHRREAD);
  if (rc == 0) {
    int32_t n = fid->xoehdr->nindexes;
    for (int32_t i = 0; i < n; ++i) {
      if (FindIn(&kept, &fid->allindexes[i]) || FindIx(yoe, &fid->allindexes[i])) continue;
      QV_IXHDL* ix = nullptr;
      rc = qvgetix(yoe, &fid->allindexes[i], &ix);
      if (rc != 0) {
        hsprint("Index handle create failed: Member=%.*s Index=%.*s Reason=%s\n", NameLen(yoe->memname),
                yoe->memname.name, NameLen(fid->allindexes[i]), fid->allindexes[i].name, hsstrer(rc));
        break;
      }
      if (Unique(ix)) ++yoe->wr.numunique;
      Link(yoe, ix);
      if (!(yoe->opnmode & QV_OPNM_NOSORTED) && Sorted(ix)) ++yoe->wr.numsorted;
      int32_t threads = (ix->kstr->keyflags & 0x200) && yoe->wr.ixthreads > 0 ? yoe->wr.ixthreads : 1;
      ix->rc = rc = ixappnd(fid, &ix->name, 0, Interrupt(yoe), threads, &ix->fp);
      if (rc < 0) {
        qvixmsg(yoe, ix, "qvopixs", "ixappnd");
        break;
      }
      rc = 0;
      ix->numobs = ix->lastadd = ix->kstr->keystat.highobs;
    }
  }
  SetShare(fid, DA_SHRCLEAR);
  if (rc != 0) {
    qvfrixs(yoe, 0);
    yoe->wr.numunique = 0;
    yoe->wr.numsorted = 0;
  }
  // The kept handles back, in their order: those of indexes being defined
  // at the tail, as the definition put them; the others by the list's rule.
  while (!hslempty(&kept)) {
    QV_IXHDL* ix = Ix(kept.next);
    hslunlink(&ix->list);
    if (ix->flags & (QV_IXH_CREATE | QV_IXH_ASYNC | QV_IXH_REPORT))
      hslinstail(h, &ix->list);
    else
      Link(yoe, ix);
  }
  yoe->wr.numunique += keptunique;
  yoe->wr.numsorted += keptsorted;
  return rc;
}

int32_t qvfrixs(QV_YOEHDL* yoe, int32_t abort) {
  int32_t result = 0;
  QV_LIST* h = Ixs(yoe);
  DA_FID* fid = yoe->fid;
  while (!hslempty(h)) {
    QV_IXHDL* ix = Ix(h->next);
    JoinThread(ix);
    if (ix->fp) {
      IX_FILE_T* f = ix->fp;
      ix->fp = nullptr;
      // An index whose add or flush failed lacks keys of rows the table
      // keeps, one whose delete failed may name a row the table no longer
      // has: finishing it would mark it clean and let it answer wrongly.
      // It is closed dirty, which marks it damaged until a repair.
      bool failed = !abort && !(ix->flags & QV_IXH_CREATE) && (ix->flags & QV_IXH_FAILED);
      if (failed)
        hsprint("Index left damaged after a failed change: Member=%.*s Index=%.*s\n", NameLen(yoe->memname),
                yoe->memname.name, NameLen(ix->name), ix->name.name);
      if (abort || failed || (ix->flags & QV_IXH_CREATE)) {
        ix->rc = f->fp.abort(f);
        if (ix->rc != 0) {
          qvixmsg(yoe, ix, "qvfrixs", "IXABORT");
          result = ix->rc;
        }
      } else {
        // Another client of a shared table may be appending: its count is
        // read as the appenders store it.
        ix->rc = f->fp.finish(f, __atomic_load_n(&fid->xoehdr->numobs, __ATOMIC_ACQUIRE), &ix->keystat);
        if (ix->rc != 0) {
          qvixmsg(yoe, ix, "qvfrixs", "IXFINISH");
          yoe->auxrc = fid->errrc;
          result = ix->rc;
        }
        int32_t rc = fid->head.mt.setkeystat(fid, &ix->name, &ix->keystat);
        if (rc != 0) {
          ix->rc = rc;
          qvixmsg(yoe, ix, "qvfrixs", "DASETKEYSTAT");
          result = rc;
        }
      }
    }
    if (ix->flags & QV_IXH_CREATE) {
      int32_t rc = fid->head.mt.dropidx(fid, &ix->name, 0x260);
      if (rc != 0) {
        ix->rc = rc;
        qvixmsg(yoe, ix, "qvfrixs", "DADROPIDX");
        result = rc;
      }
    }
    if (ix->flags & QV_IXH_ASYNC) {
      --yoe->wr.numasync;
      if (ix->flags & QV_IXH_SORTBUILD) --yoe->wr.numsorted;
    }
    hslunlink(&ix->list);
    free(ix->ucx);
    free(ix);
  }
  return result;
}

int32_t qvfrixn(QV_YOEHDL* yoe, U_SNAME* keyname) {
  QV_IXHDL* ix = FindIx(yoe, keyname);
  if (!ix) return 0;
  JoinThread(ix);
  if (ix->fp) {
    ix->fp->fp.abort(ix->fp);
    ix->fp = nullptr;
  }
  // The counts as the handle was counted in them: an index registered by
  // a definition only in numasync, and in numsorted when it waits for the
  // sort build.
  if (ix->flags & QV_IXH_ASYNC) {
    --yoe->wr.numasync;
    if (ix->flags & QV_IXH_SORTBUILD) --yoe->wr.numsorted;
  } else if (!(ix->flags & (QV_IXH_CREATE | QV_IXH_REPORT))) {
    if (Unique(ix)) --yoe->wr.numunique;
    if (!(yoe->opnmode & QV_OPNM_NOSORTED) && Sorted(ix)) --yoe->wr.numsorted;
  }
  hslunlink(&ix->list);
  free(ix->ucx);
  free(ix);
  return 0;
}

int32_t qvflixn(QV_YOEHDL* yoe, U_SNAME* ixname) {
  QV_IXHDL* ix = FindIx(yoe, ixname);
  if (!ix || !(ix->flags & QV_IXH_PENDING) || !ix->fp) return 0;
  // An index with none of the flushed component bits has nothing to flush
  // here (the index layer refuses an empty selector).
  int32_t sel = (int32_t)(ix->kstr->keyflags & 0x228);
  int32_t rc = sel != 0 ? ix->fp->fp.flush(ix->fp, sel) : 0;
  if (rc < 0) {
    hsprint("IXFLUSH failed: Member=%.*s Index=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
            NameLen(ix->name), ix->name.name, hsstrer(rc));
    ix->flags |= QV_IXH_FAILED;
    return rc;
  }
  ix->flags &= ~QV_IXH_PENDING;
  return 0;
}

int32_t qvflixs(QV_YOEHDL* yoe, int32_t ixflush, int32_t* nsplits) {
  *nsplits = 0;
  int32_t result = 0;
  int32_t flushed = 0;
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if (!(ix->flags & QV_IXH_PENDING)) continue;
    int32_t sel = (int32_t)(ix->kstr->keyflags & (uint32_t)ixflush);
    if (sel != 0 && ix->fp) {
      ix->rc = ix->fp->fp.flush(ix->fp, sel);
      if (ix->rc < 0) {
        qvixmsg(yoe, ix, "qvflixs", "IXFLUSH");
        ix->flags |= QV_IXH_FAILED;
        if (result == 0) result = ix->rc;
      } else if (ix->rc == QV_RC_SPLIT) {
        ++*nsplits;
      }
      ++flushed;
    }
    ix->flags &= ~QV_IXH_PENDING;
  }
  if (flushed > 0) {
    int32_t rc = yoe->fid->head.mt.force(yoe->fid, 4);
    if (rc != 0 && result == 0) result = rc;
  }
  return result;
}

int32_t qvchkix(QV_YOEHDL* yoe) {
  DA_FID* fid = yoe->fid;
  int32_t bad = 0;
  for (int32_t i = 0; i < fid->xoehdr->nindexes; ++i) {
    DA_KEYSTR* k = nullptr;
    if (fid->head.mt.queryicb(fid, &fid->allindexes[i], &k) != 0 || !k || (k->keystat.flags & 0x80000000u))
      ++bad;
  }
  return bad;
}

int32_t qvasync(QV_YOEHDL* yoe, DA_IOCB* iocb, hs_obsno_t startobs, int32_t numobs,
                const unsigned char* obsbuf, qv_dupcb_t dupcb, void* cbarg) {
  DA_FID* fid = yoe->fid;
  QV_LIST* h = Ixs(yoe);
  DA_IOB* iob = iocb->iobvec;
  DA_IOB saved = *iob;
  hs_obsno_t lastgood = fid->xoehdr->numobs;
  int32_t obslen = fid->xoehdr->obslen;
  int32_t rc = 0;
  // Rows are stamped (backup columns) in a copy, the caller's rows stay.
  unsigned char* row = static_cast<unsigned char*>(malloc(obslen > 0 ? (size_t)obslen : 1));
  if (!row) return QV_RC_IXNOMEM;
  for (int32_t i = 0; i < numobs && rc == 0; ++i) {
    memcpy(row, obsbuf + (size_t)i * (size_t)obslen, (size_t)obslen);
    hs_obsno_t obsno = startobs + i;
    bool skip = false;
    if (yoe->wr.numunique > 0) {
      for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
        QV_IXHDL* ix = Ix(l);
        ix->rc = ix->fp->fp.find(ix->fp, row, 0, nullptr);
        if (ix->rc == QV_RC_DUPKEY && dupcb) {
          int32_t cbrc = dupcb(cbarg, ix, row, obsno);
          if (cbrc == 0) {
            yoe->wr.uniqind = ix->name;
            skip = true;
            break;
          }
          rc = cbrc;
          break;
        }
        if (ix->rc != 0) {
          rc = ix->rc;
          break;
        }
      }
    }
    if (skip || rc != 0) continue;
    hs_obsno_t newobs = fid->xoehdr->numobs + 1;
    if (fid->xoehdr->flags & 0x10) qvupdbv(yoe, QV_BVADD, newobs, row, 1);
    iob->locator = newobs;
    iob->numobs = 1;
    iob->bufptr = reinterpret_cast<char*>(row);
    rc = iocb->mt.dawritev(iocb, 1);
    if (rc != 0) break;
    for (QV_LIST* l = h->next; l != h; l = l->next) {
      QV_IXHDL* ix = Ix(l);
      int32_t one = 1;
      ix->rc = ix->fp->fp.add(ix->fp, row, newobs, &one);
      if (ix->rc != 0) {
        qvixmsg(yoe, ix, "qvauniq", "IXADD");
        rc = ix->rc;
        // The indexes ahead of this one took the row's key: take it out
        // again, so that no index names a row the truncation removes.
        for (QV_LIST* b = h->next; b != l; b = b->next) {
          QV_IXHDL* back = Ix(b);
          int32_t drc = back->fp->fp.del(back->fp, row, newobs);
          if (drc != 0) {
            back->rc = drc;
            qvixmsg(yoe, back, "qvauniq", "IXDELETE");
          }
        }
        break;
      }
      ix->numobs = ix->lastadd = newobs;
      ix->flags |= QV_IXH_PENDING;
    }
    if (rc == 0) lastgood = newobs;
  }
  free(row);
  *iob = saved;
  if (rc != 0 && fid->xoehdr->numobs > lastgood) {
    int32_t trc = fid->head.mt.truncobs(fid, lastgood);
    if (trc != 0)
      hsprint("qvasync: DATRUNCOBS failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              hsstrer(trc));
  }
  return rc;
}

int32_t qvgtioc(QV_YOEHDL* yoe, int32_t flags, int32_t blkfac, DA_IOCB** newiocb) {
  *newiocb = nullptr;
  DA_FID* fid = yoe->fid;
  uint32_t iom = 0x19;
  if (yoe->opnmode & QV_OPNM_READDEL) iom |= 0x80;
  DA_IOCB* iocb = nullptr;
  int32_t rc = fid->head.mt.getiocb(fid, iom, &iocb);
  if (rc != 0) return rc;
  DA_IOB* vec = nullptr;
  int32_t size = 0;
  int32_t reclen = fid->xoehdr->ioreclen;
  rc = (flags & 1) ? damdiob(reclen, blkfac, 1, 1, &vec, &size) : damkiob(reclen, blkfac, 1, 1, &vec, &size);
  if (rc == 0) {
    rc = iocb->mt.setbuf(iocb, vec, size);
    if (rc < 0) dafriob(vec);
    else rc = 0;
  }
  if (rc != 0) {
    iocb->mt.freeiocb(iocb);
    return rc;
  }
  *newiocb = iocb;
  return 0;
}

int32_t qvfrioc(DA_IOCB* iocb) {
  if (!iocb) return 0;
  // The cursor uses the vector itself: it goes after the cursor.
  DA_IOB* vec = iocb->iobvec;
  int32_t rc = iocb->mt.freeiocb(iocb);
  if (vec) dafriob(vec);
  return rc;
}

}  // extern "C"
