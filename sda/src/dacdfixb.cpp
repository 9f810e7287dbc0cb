// Cluster index build and maintenance: the index trap's create and append
// entries and the cluster build handle, whose operations fan out to one
// build handle per open member (member row numbers) and to the global part
// (cluster row numbers).  Failures of either side are returned, the first
// one winning; batches of rows are split at member boundaries.
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "darc.h"
#include "dafcbp.h"

namespace {

constexpr const char* kInvalidOp = "\n*** Invalid/UnImplemented IX_FILE operation \"%s\" ***\n";

// The private pointer of a cluster handle leads to a CD_IXFILE, not to the type it is declared
// with. A null handle gives null, which the callers test for.
CD_IXFILE* Cx(IX_FILE_T* f) { return f ? reinterpret_cast<CD_IXFILE*>(f->ix_private) : nullptr; }

CD_FCB* FcbOf(CD_IXFILE* cx) { return cx->fid->fcb; }

int32_t Slots(CD_IXFILE* cx) { return FcbOf(cx)->cdfhdr->genmax; }

// Keeps the earliest negative code and ignores later positive ones: -3 then -7 stays -3, and 0
// then 5 stays 0.
hs_int32_t First(hs_int32_t have, hs_int32_t rc) { return have < 0 ? have : (rc < 0 ? rc : have); }

void LogMember(const char* what, const U_SNAME* mem, const U_SNAME* ix, hs_int32_t rc,
               bool lower = false) {
  hsprint(lower ? "%s Member=%.*s Index=%.*s reason=%s\n" : "%s Member=%.*s Index=%.*s Reason=%s\n",
          what, mem->len, mem->name, ix->len, ix->name, hsstrer(rc));
}

// The handle, its private record and the member pointers, zeroed.
IX_FILE_T* CreateCdfIdxFile(CD_FIDP* fid, CD_FCB* fcb, const U_SNAME* ixname);

// One free is enough, because CreateCdfIdxFile places the handle, its private record and the
// pointer array in a single block. The builds held in the array must be finished or aborted before
// this.
void Release(IX_FILE_T* f) { free(f); }

// Key flags a member (or the global member) gets: the component bits and
// the others, without the cluster's own marks.
uint32_t MemberFlags(uint32_t kf) { return kf & ~(uint32_t)(CD_KF_GLOBAL | CD_KF_DEFONLY); }

// The result is at least 1, so buffers sized with it are never empty, even without a definition.
int32_t KeyLen(CD_IXFILE* cx) { return cx->icb && cx->icb->kstr.length > 0 ? cx->icb->kstr.length : 1; }

// The row offset of a sorted-add record and the record length.
void RecordShape(IX_SORTCRE* sc, CD_IXFILE* cx, int32_t* reclen, int32_t* obsoff) {
  // The descriptor of the sort call is preferred to that of the index definition. With neither,
  // both results are 0, and dacixsrtadd refuses that shape.
  SKB_KEY* skb = sc->skb ? sc->skb : cx->icb ? cx->icb->kstr.skb : nullptr;
  *reclen = skb ? skb->info.reclen : 0;
  // The row follows the key's columns, as the index layer reads it.
  *obsoff = skb ? skb->info.colkeylen : 0;
}

// Row numbers in sort records are 8 bytes, highest byte first: a number ending in the bytes 01 02,
// with zeros before, is 258.
hs_obsno_t GetBE(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return (hs_obsno_t)v;
}

void PutBE(hs_obsno_t o, unsigned char* p) {
  uint64_t v = (uint64_t)o;
  for (int i = 7; i >= 0; i--) {
    p[i] = (unsigned char)(v & 0xFF);
    v >>= 8;
  }
}

// The first and last cluster row of a slot, read under the count lock.
void Range(CD_FCB* fcb, int32_t slot, hs_obsno_t* lo, hs_obsno_t* hi) {
  // Both limits are read under one lock, so they belong to the same state of the member.
  pthread_mutex_lock(&fcb->cntLock);
  *lo = fcb->memvec[slot].minobs;
  *hi = fcb->memvec[slot].maxobs;
  pthread_mutex_unlock(&fcb->cntLock);
}

hs_int32_t NoTruncate(IX_FILE_T*, hs_obsno_t) { return DA_RC_NOTSUPP; }

}  // namespace

extern "C" {

// These are declared ahead because CreateCdfIdxFile, defined before them, stores their addresses
// in the handle.
hs_int32_t dacixadd(IX_FILE_T* ixfp, const void* obs, hs_obsno_t start, int32_t* n);
hs_int32_t dacixfinish(IX_FILE_T* ixfp, hs_obsno_t last_number, DA_KEYSTAT* kstats);
hs_int32_t dacixabort(IX_FILE_T* ixfp);
hs_int32_t dacixdelete(IX_FILE_T* ixfp, const void* obs, hs_obsno_t obsnum);
hs_int32_t dacixaddran(IX_FILE_T* ixfp, const void* obs, const hs_obsno_t* obsnos, int32_t* n);
hs_int32_t dacixupdate(IX_FILE_T* ixfp, const void* oldobs, const void* newobs,
                       hs_obsno_t obsnum);
hs_int32_t dacixflush(IX_FILE_T* ixfp, int32_t fileType);
hs_int32_t dacixfind(IX_FILE_T* ixfp, const void* obs, hs_obsno_t obsno, hs_obsno_t* obsret);
hs_int32_t dacixsrtadd(IX_SORTCRE* sc, const void* obsbuf, hs_obsno_t start, int32_t numobs);
hs_int32_t dacixbucketadd(IX_FILE_T* ixfp, const void* records, int32_t reclen, int32_t thrno,
                          int32_t* n);
IX_FILE_T* dacixgetfile(IX_FILE_T* ixfp, int32_t memno);
hs_int32_t dacixbuildkey(IX_FILE_T* ixfp, const void* observation, void* keybuf);
void* dacixkeybuf(IX_FILE_T* ixfp);

}  // extern "C"

namespace {

IX_FILE_T* CreateCdfIdxFile(CD_FIDP* fid, CD_FCB* fcb, const U_SNAME* ixname) {
  int32_t n = fcb->cdfhdr->genmax;
  // The block holds the handle, then the private record, then one pointer for each of the genmax
  // slots. It is zeroed, so a slot reads as having no build until one is stored there.
  size_t size = sizeof(IX_FILE_T) + sizeof(CD_IXFILE) + sizeof(IX_FILE_T*) * (size_t)n;
  IX_FILE_T* f = (IX_FILE_T*)calloc(1, size);
  if (!f) return nullptr;
  CD_IXFILE* cx = (CD_IXFILE*)(f + 1);
  f->ix_private = reinterpret_cast<IX_COMMON_T*>(cx);
  cx->fid = fid;
  cx->ixname = *ixname;
  cx->ixfps = (IX_FILE_T**)(cx + 1);
  // With its own operation table the cluster handle is called in the same way as a member handle;
  // the functions behind it fan out to the members.
  IX_FILEFP_T* p = &f->fp;
  p->add = dacixadd;
  p->finish = dacixfinish;
  p->abort = dacixabort;
  p->del = dacixdelete;
  p->addran = dacixaddran;
  p->update = dacixupdate;
  p->flush = dacixflush;
  p->find = dacixfind;
  p->srtadd = dacixsrtadd;
  p->bucketadd = dacixbucketadd;
  p->getfile = dacixgetfile;
  p->buildkey = dacixbuildkey;
  p->truncate = NoTruncate;
  p->keybuf = dacixkeybuf;
  return f;
}

// Aborts every build handle the cluster handle holds, the global one too,
// and releases it; the first failure.
hs_int32_t AbortAll(IX_FILE_T* f, const char* what) {
  CD_IXFILE* cx = Cx(f);
  CD_FCB* fcb = FcbOf(cx);
  hs_int32_t first = 0;
  for (int32_t i = 0; i < Slots(cx); i++) {
    IX_FILE_T* m = cx->ixfps[i];
    if (!m) continue;
    // The slot is emptied before the abort, so the cluster handle no longer refers to a build that
    // has been given up.
    cx->ixfps[i] = nullptr;
    hs_int32_t rc = m->fp.abort(m);
    if (rc < 0) {
      hsprint("%s Member=%.*s Reason=%s\n", what, fcb->memvec[i].name.len,
              fcb->memvec[i].name.name, hsstrer(rc));
      first = First(first, rc);
    }
  }
  if (cx->gixfp) {
    IX_FILE_T* g = cx->gixfp;
    cx->gixfp = nullptr;
    hs_int32_t rc = g->fp.abort(g);
    if (rc < 0) {
      const U_SNAME* gname = fcb->glbmem ? &fcb->glbmem->name : &fcb->name;
      hsprint("%s Global Member=%.*s Reason=%s\n", what, gname->len, gname->name, hsstrer(rc));
      first = First(first, rc);
    }
  }
  // The handle is released even when an abort failed, so the caller must not use it again whatever
  // the result.
  Release(f);
  return first;
}

// Adds rows [start, start + n) of one member, stride obslen.
hs_int32_t AddRun(CD_IXFILE* cx, int32_t slot, const unsigned char* rows, hs_obsno_t start,
                  hs_obsno_t minobs, int32_t* n) {
  hs_int32_t rc = 0;
  int32_t want = *n;
  // The global part takes cluster row numbers, so start is passed unchanged. It gets a separate
  // count, because n must report what the member took.
  if (cx->gixfp) {
    int32_t g = want;
    rc = cx->gixfp->fp.add(cx->gixfp, rows, start, &g);
    // A short add to the global part counts as a failure, since the caller sees only the member's
    // count and could not resume the two sides separately.
    if (rc >= 0 && g != want) rc = DA_RC_ASSERT;
  }
  IX_FILE_T* m = cx->ixfps[slot];
  if (!m) {
    // An open member without a build handle: the batch cannot be placed.
    *n = 0;
    return rc < 0 ? rc : DA_ASSERT();
  }
  // The member numbers its rows from 1: with minobs 101, cluster row 105 is member row 5. The
  // member is fed even after a global failure, but the global code is then the one returned.
  hs_int32_t mrc = m->fp.add(m, rows, start - minobs + 1, n);
  return First(rc, mrc);
}

}  // namespace

extern "C" {

const ix_trap_t DA_CDFIXTRAP = {dacixcreat, dacixopen, dacixappnd};

// Finds the open member holding a cluster row by a linear search. With slots covering 1 to 100 and
// 101 to 250, row 120 gives slot 1; a row in no open member gives -1. A slot whose maxobs is below
// its minobs matches nothing.
int32_t cobs2mnum(CD_FCB* fcb, hs_obsno_t row) {
  if (!fcb || !fcb->memvec || !fcb->cdfhdr) return -1;
  int32_t found = -1;
  pthread_mutex_lock(&fcb->cntLock);
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (e->fid && row >= e->minobs && row <= e->maxobs) {
      found = i;
      break;
    }
  }
  pthread_mutex_unlock(&fcb->cntLock);
  return found;
}

// Gives a new member each index of the cluster in turn, built over zero rows and finished at once
// with its statistics stored. It stops at the first failure and does not undo the indexes already
// made.
hs_int32_t dacixmember(CD_FCB* fcb, DA_FID* mfid, const U_SNAME* memname) {
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next) {
    // The cast depends on the list link being the first field of the control block.
    CD_ICB* icb = reinterpret_cast<CD_ICB*>(l);
    DA_KEYSTR* k = &icb->kstr;
    IX_FILE_T* h = nullptr;
    hs_int32_t rc = ixcreat(mfid, k->name, MemberFlags(k->keyflags), k->nvar, k->nvar0, nullptr,
                            nullptr, 1, &h);
    if (rc < 0 || !h) {
      if (rc >= 0) rc = DA_ASSERT();
      hsprint("%s Member=%.*s Index=%.*s Reason=%s\n", "CreateNewMem: ixcreat failed:",
              memname->len, memname->name, k->name->len, k->name->name, hsstrer(rc));
      return rc;
    }
    size_t len = k->length > 0 ? (size_t)k->length : 1;
    // One zeroed buffer serves as two key values, the lowest in the first half and the highest in
    // the second.
    char* buf = (char*)calloc(2, len);
    if (!buf) {
      h->fp.abort(h);
      return DA_RC_NOMEM;
    }
    DA_KEYSTAT ks;
    memset(&ks, 0, sizeof ks);
    ks.minval = buf;
    ks.maxval = buf + len;
    // The finish ends the build, so the failure path after it does not abort the handle.
    rc = h->fp.finish(h, 0, &ks);
    if (rc >= 0) rc = mfid->head.mt.setkeystat(mfid, k->name, &ks);
    free(buf);
    if (rc < 0) {
      hsprint("%s Member=%.*s Index=%.*s Reason=%s\n", "CreateNewMem: ixfinish failed:",
              memname->len, memname->name, k->name->len, k->name->name, hsstrer(rc));
      return rc;
    }
  }
  return 0;
}

// Defines the index on the cluster first, then starts a build in the members. The caller gets a
// handle only if all of this succeeds; otherwise the steps are undone and newfp stays null.
hs_int32_t dacixcreat(DA_FID* fid, U_SNAME* ixname, uint32_t keyflags, int32_t nvar,
                      int32_t* nvar0, const unsigned char* ttbl, ix_intr_t* interrupt,
                      int32_t nthreads, IX_FILE_T** newfp) {
  if (!newfp) return DA_RC_INVALID;
  *newfp = nullptr;
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !ixname) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (CD_KIND(fcb->cdfhdr->flags) == CD_KLIST) {
    if (fp->mode == DA_OMUTIL) return DA_RC_NOTSUPP;
  } else if (keyflags & CD_KF_UNIQUE) {
    // Unique keys are not checked across members.
    return DA_RC_INVALID;
  }
  IX_FILE_T* f = CreateCdfIdxFile(fp, fcb, ixname);
  if (!f) return DA_RC_NOMEM;
  CD_IXFILE* cx = Cx(f);
  hs_int32_t rc = fid->head.mt.addidx(fid, ixname, keyflags, nvar, nvar0);
  if (rc < 0) {
    // Nothing was defined (a name already defined stays as it is).
    Release(f);
    return rc;
  }
  cx->icb = dacfindindex(fcb, ixname);
  if (!cx->icb) rc = DA_RC_ASSERT;
  // For a definition without a build the handle has no member builds behind it. dacixfinish
  // recognises the same flag in the stored definition and just releases the handle.
  if (rc >= 0 && (keyflags & CD_KF_DEFONLY)) {
    *newfp = f;
    return 0;
  }
  if (rc >= 0) {
    rc = dacixeach(fcb, ixname, "dacixcreat: ixcreat failed:", [&](int32_t i, CD_MEM* e) {
      DA_FIDP* mp = reinterpret_cast<DA_FIDP*>(e->fid);
      // While the cluster is open for output, a member open for update is switched to output for
      // the length of the ixcreat call. Its mode is put back only if the call left it at output.
      bool swap = fp->mode == DA_OMOUTPUT && mp->mode == DA_OMUPDATE;
      if (swap) mp->mode = DA_OMOUTPUT;
      hs_int32_t crc = ixcreat(e->fid, ixname, MemberFlags(keyflags), nvar, nvar0, ttbl,
                               interrupt, nthreads, &cx->ixfps[i]);
      if (swap && mp->mode == DA_OMOUTPUT) mp->mode = DA_OMUPDATE;
      // The slot is set to null after a failure, so the undo loop touches only builds that really
      // started.
      if (crc < 0) cx->ixfps[i] = nullptr;
      return crc;
    });
  }
  if (rc >= 0) {
    *newfp = f;
    return 0;
  }
  // Undo: the member indexes made so far, then the definition.
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    IX_FILE_T* m = cx->ixfps[i];
    if (!m) continue;
    cx->ixfps[i] = nullptr;
    CD_MEM* e = &fcb->memvec[i];
    // The build is aborted before its index is dropped from the member. Failures of the undo are
    // logged only, so the caller still gets the code that caused it.
    hs_int32_t arc = m->fp.abort(m);
    if (arc < 0) LogMember("dacixcreat: IXABORT failed.", &e->name, ixname, arc);
    hs_int32_t drc = e->fid->head.mt.dropidx(e->fid, ixname, MemberFlags(keyflags) | 0x260);
    if (drc < 0) LogMember("dacixcreat: DADROPIDX failed.", &e->name, ixname, drc);
  }
  if (cx->icb) {
    hs_int32_t drc = dacundefidx(fcb, ixname);
    if (drc < 0) LogMember("dacixcreat: DADROPIDX failed.", &fcb->name, ixname, drc);
  }
  Release(f);
  return rc;
}

// Appends to an index that must already be defined. Nothing is added to the definitions, so
// undoing a failure only means aborting the builds that were opened.
hs_int32_t dacixappnd(DA_FID* fid, U_SNAME* ixname, ix_apndopt_t aflags, ix_intr_t* interrupt,
                      int32_t nthreads, IX_FILE_T** newfp) {
  if (!newfp) return DA_RC_INVALID;
  *newfp = nullptr;
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !ixname) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  CD_ICB* icb = dacfindindex(fcb, ixname);
  if (!icb) return DA_RC_NOTFOUND;
  IX_FILE_T* f = CreateCdfIdxFile(fp, fcb, ixname);
  if (!f) return DA_RC_NOMEM;
  CD_IXFILE* cx = Cx(f);
  cx->icb = icb;
  hs_int32_t rc = dacixeach(fcb, ixname, "dacixappnd: ixappnd failed:", [&](int32_t i, CD_MEM* e) {
    hs_int32_t arc = ixappnd(e->fid, ixname, aflags, interrupt, nthreads, &cx->ixfps[i]);
    if (arc < 0) cx->ixfps[i] = nullptr;
    return arc;
  });
  // Only an index flagged as global has a second build, in the global member. If that member is
  // not open the call fails, as the global part would otherwise fall behind the members.
  if (rc >= 0 && (icb->kstr.keyflags & CD_KF_GLOBAL)) {
    CD_MEM* g = fcb->glbmem;
    if (!g || !g->fid) {
      rc = DA_RC_ASSERT;
    } else {
      rc = ixappnd(g->fid, ixname, aflags, interrupt, nthreads, &cx->gixfp);
      if (rc < 0) {
        cx->gixfp = nullptr;
        LogMember("dacixappnd: ixappnd failed to global member:", &g->name, ixname, rc, true);
      }
    }
  }
  if (rc >= 0) {
    *newfp = f;
    return 0;
  }
  AbortAll(f, "dacixappnd: IXABORT failed.");
  return rc;
}

// Splits the batch where members end. With members covering 1 to 100 and 101 to 250, 20 rows from
// row 96 become 5 rows for the first and 15 for the second. On return n holds the rows the members
// took, also after a failure.
hs_int32_t dacixadd(IX_FILE_T* ixfp, const void* obs, hs_obsno_t start, int32_t* n) {
  CD_IXFILE* cx = Cx(ixfp);
  if (!cx || !n) return DA_RC_INVALID;
  CD_FCB* fcb = FcbOf(cx);
  int32_t want = *n;
  *n = 0;
  if (want < 1) return 0;
  int64_t stride = fcb->xoe.xoe.obslen;
  const unsigned char* rows = (const unsigned char*)obs;
  int32_t done = 0;
  while (done < want) {
    hs_obsno_t row = start + done;
    int32_t slot = cobs2mnum(fcb, row);
    if (slot < 0) {
      DA_ASSERT();
      return DA_RC_NOTSUPP;
    }
    hs_obsno_t lo, hi;
    Range(fcb, slot, &lo, &hi);
    int64_t room = hi - row + 1;
    // The minimum is taken in 64 bits and only then narrowed: the room in a member may exceed 32
    // bits, but the result never exceeds want.
    int32_t cnt = (int32_t)(room < (int64_t)(want - done) ? room : (int64_t)(want - done));
    int32_t got = cnt;
    hs_int32_t rc = AddRun(cx, slot, rows + (int64_t)done * stride, row, lo, &got);
    done += got > 0 ? got : 0;
    *n = done;
    if (rc < 0) return rc;
    // A member that took fewer rows without an error ends the call with success; the caller learns
    // from n where to go on.
    if (got != cnt) return 0;
  }
  return 0;
}

// Finishes the member builds, then the global one, and combines the members' statistics for the
// caller. The row count passed in is unused, because each member's count comes from its own range.
// Once the handle is accepted, it is released on all paths, so the caller must not abort it
// afterwards.
hs_int32_t dacixfinish(IX_FILE_T* ixfp, hs_obsno_t last_number, DA_KEYSTAT* kstats) {
  (void)last_number;
  CD_IXFILE* cx = Cx(ixfp);
  if (!cx) return DA_RC_INVALID;
  CD_FCB* fcb = FcbOf(cx);
  CD_ICB* icb = dacfindindex(fcb, &cx->ixname);
  if (!icb || !kstats) {
    DA_ASSERT();
    AbortAll(ixfp, "dacixabort: failed for");
    return icb ? DA_RC_INVALID : DA_RC_ASSERT;
  }
  if (icb->kstr.keyflags & CD_KF_DEFONLY) {
    Release(ixfp);
    return 0;
  }
  int32_t L = KeyLen(cx);
  // The block holds four keys of L bytes: the overall lowest and highest, then those of the member
  // being finished. With L of 8 they start at 0, 8, 16 and 24.
  char* work = (char*)calloc(4, (size_t)L);
  if (!work) {
    DA_ASSERT();
    AbortAll(ixfp, "dacixabort: failed for");
    return DA_RC_NOMEM;
  }
  char* lo = work;
  char* hi = work + L;
  char* mmin = work + 2 * L;
  char* mmax = work + 3 * L;
  hs_int32_t first = 0;
  DA_KEYSTAT tot;
  memset(&tot, 0, sizeof tot);
  bool have = false, anyflags = false;
  for (int32_t i = 0; i < Slots(cx); i++) {
    IX_FILE_T* m = cx->ixfps[i];
    if (!m) continue;
    cx->ixfps[i] = nullptr;
    CD_MEM* e = &fcb->memvec[i];
    hs_obsno_t mlo, mhi;
    Range(fcb, i, &mlo, &mhi);
    // Each member starts from the caller's settings, but its lowest and highest values go to the
    // work buffers. The caller's own buffers stay untouched until the totals are complete.
    DA_KEYSTAT ks = *kstats;
    ks.minval = mmin;
    ks.maxval = mmax;
    memset(work + 2 * L, 0, 2 * (size_t)L);
    // The member is told its own row count: a range of 101 to 250 gives 150.
    hs_int32_t rc = m->fp.finish(m, mhi - mlo + 1, &ks);
    if (rc < 0) {
      hsprint("dacixfinish: failed for Member=%.*s Reason=%s\n", e->name.len, e->name.name,
              hsstrer(rc));
      first = First(first, rc);
    } else if (e->fid) {
      hs_int32_t src = e->fid->head.mt.setkeystat(e->fid, &cx->ixname, &ks);
      if (src < 0) {
        hsprint("dacsetkeystat: failed for Member=%.*s Reason=%s\n", e->name.len, e->name.name,
                hsstrer(src));
        first = First(first, src);
      }
    }
    if (anyflags && ks.flags != tot.flags) DA_ASSERT();
    tot.flags |= ks.flags;
    anyflags = true;
    // A member without values has no lowest or highest value to give.
    if (ks.numvals > 0) {
      // Keys are compared as plain bytes over the full length. The first member with values sets
      // both limits, so the zeros in the work buffer never count as a lowest key.
      if (!have || memcmp(mmin, lo, (size_t)L) < 0) memcpy(lo, mmin, (size_t)L);
      if (!have || memcmp(mmax, hi, (size_t)L) > 0) memcpy(hi, mmax, (size_t)L);
      have = true;
    }
    if (tot.finstat == 0) tot.finstat = ks.finstat;
    // The largest member count is kept, not the sum: 40, 55 and 30 give 55. The missing counts and
    // highobs are added up.
    if (ks.numvals > tot.numvals) tot.numvals = ks.numvals;
    tot.nummiss += ks.nummiss;
    tot.highobs += ks.highobs;
  }
  if (cx->gixfp) {
    IX_FILE_T* g = cx->gixfp;
    cx->gixfp = nullptr;
    CD_MEM* ge = fcb->glbmem;
    const U_SNAME* gname = ge ? &ge->name : &fcb->name;
    DA_KEYSTAT gs = *kstats;
    gs.minval = mmin;
    gs.maxval = mmax;
    // This has to follow the member loop, because the global part is finished with the members'
    // summed highobs. Its statistics are stored with the global member and do not enter the
    // totals.
    hs_int32_t rc = g->fp.finish(g, tot.highobs, &gs);
    if (rc < 0) {
      hsprint("dacixfinish: failed for Global Member=%.*s Reason=%s\n", gname->len, gname->name,
              hsstrer(rc));
      first = First(first, rc);
    } else if (ge && ge->fid) {
      hs_int32_t src = ge->fid->head.mt.setkeystat(ge->fid, &cx->ixname, &gs);
      if (src < 0) {
        hsprint("dacsetkeystat: failed for Global Member=%.*s Reason=%s\n", ge->name.len,
                ge->name.name, hsstrer(src));
        first = First(first, src);
      }
    }
  }
  // The totals are handed back even when a member failed. Buffers given for the lowest and highest
  // value must hold at least L bytes, since that many are copied.
  kstats->numvals = tot.numvals;
  kstats->nummiss = tot.nummiss;
  kstats->highobs = tot.highobs;
  kstats->finstat = tot.finstat;
  kstats->flags = tot.flags;
  if (kstats->minval) memcpy(kstats->minval, lo, (size_t)L);
  if (kstats->maxval) memcpy(kstats->maxval, hi, (size_t)L);
  free(work);
  Release(ixfp);
  return first;
}

hs_int32_t dacixabort(IX_FILE_T* ixfp) {
  if (!Cx(ixfp)) return DA_RC_INVALID;
  return AbortAll(ixfp, "dacixabort: failed for");
}

// Delete and update: the member at its member row, then the global part at
// the cluster row.
static hs_int32_t KeyChange(IX_FILE_T* ixfp, const void* oldobs, const void* newobs,
                            hs_obsno_t obsnum, bool update) {
  CD_IXFILE* cx = Cx(ixfp);
  if (!cx) return DA_RC_INVALID;
  CD_FCB* fcb = FcbOf(cx);
  // A cluster of kind CD_KPART accepts no key update through this handle; a delete passes.
  if (update && CD_KIND(fcb->cdfhdr->flags) == CD_KPART) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  int32_t slot = cobs2mnum(fcb, obsnum);
  if (slot < 0 || !cx->ixfps[slot]) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  hs_obsno_t lo, hi;
  Range(fcb, slot, &lo, &hi);
  IX_FILE_T* m = cx->ixfps[slot];
  // Cluster row 105 in a member that starts at 101 becomes member row 5, while the global part
  // below is given 105.
  hs_obsno_t mrow = obsnum - lo + 1;
  hs_int32_t rc = update ? m->fp.update(m, oldobs, newobs, mrow) : m->fp.del(m, oldobs, mrow);
  if (cx->gixfp) {
    IX_FILE_T* g = cx->gixfp;
    hs_int32_t grc =
        update ? g->fp.update(g, oldobs, newobs, obsnum) : g->fp.del(g, oldobs, obsnum);
    // The global part is changed even if the member failed. A member failure is the code returned;
    // otherwise the global code is passed on as it is.
    rc = rc < 0 ? rc : grc;
  }
  return rc;
}

hs_int32_t dacixdelete(IX_FILE_T* ixfp, const void* obs, hs_obsno_t obsnum) {
  return KeyChange(ixfp, obs, nullptr, obsnum, false);
}

hs_int32_t dacixupdate(IX_FILE_T* ixfp, const void* oldobs, const void* newobs,
                       hs_obsno_t obsnum) {
  return KeyChange(ixfp, oldobs, newobs, obsnum, true);
}

// Flushes the member builds and the global one without closing them. A failure is logged and the
// rest are still flushed, so one bad member does not hold back the others.
hs_int32_t dacixflush(IX_FILE_T* ixfp, int32_t fileType) {
  CD_IXFILE* cx = Cx(ixfp);
  if (!cx) return DA_RC_INVALID;
  CD_FCB* fcb = FcbOf(cx);
  hs_int32_t first = 0;
  for (int32_t i = 0; i < Slots(cx); i++) {
    IX_FILE_T* m = cx->ixfps[i];
    if (!m) continue;
    hs_int32_t rc = m->fp.flush(m, fileType);
    if (rc < 0) {
      hsprint("dacixflush: failed for Member=%.*s Reason=%s\n", fcb->memvec[i].name.len,
              fcb->memvec[i].name.name, hsstrer(rc));
      first = First(first, rc);
    }
  }
  if (cx->gixfp) {
    hs_int32_t rc = cx->gixfp->fp.flush(cx->gixfp, fileType);
    if (rc < 0) {
      const U_SNAME* gname = fcb->glbmem ? &fcb->glbmem->name : &fcb->name;
      hsprint("dacixflush: failed for Global Member=%.*s Reason=%s\n", gname->len, gname->name,
              hsstrer(rc));
      first = First(first, rc);
    }
  }
  return first;
}

hs_int32_t dacixfind(IX_FILE_T* ixfp, const void* obs, hs_obsno_t obsno, hs_obsno_t* obsret) {
  CD_IXFILE* cx = Cx(ixfp);
  if (!cx) return DA_RC_INVALID;
  for (int32_t i = 0; i < Slots(cx); i++) {
    IX_FILE_T* m = cx->ixfps[i];
    if (!m) continue;
    hs_int32_t rc = m->fp.find(m, obs, obsno, obsret);
    // The first nonzero code ends the search, whether it is a failure or an answer, so the slot
    // order decides which member replies. The global part is not asked.
    if (rc != 0) return rc;
  }
  return 0;
}

// Adds sorted records that carry their row number inside. The global part must run first, while
// the records still hold cluster rows; they are then rewritten in place to member rows. The
// caller's buffer is therefore changed despite its const type.
hs_int32_t dacixsrtadd(IX_SORTCRE* sc, const void* obsbuf, hs_obsno_t start, int32_t numobs) {
  if (!sc || !sc->fp) return DA_RC_INVALID;
  IX_FILE_T* self = sc->fp;
  CD_IXFILE* cx = Cx(self);
  if (!cx) return DA_RC_INVALID;
  if (numobs < 1) return 0;
  if (!obsbuf) return DA_RC_INVALID;
  CD_FCB* fcb = FcbOf(cx);
  int32_t reclen = 0, obsoff = 0;
  RecordShape(sc, cx, &reclen, &obsoff);
  // The 8-byte row number must fit behind the key columns: with 12 bytes of key the record needs
  // at least 20. A shape of zeros, from a missing descriptor, fails here too.
  if (reclen < obsoff + 8 || obsoff < 0) return DA_ASSERT();
  unsigned char* recs = (unsigned char*)const_cast<void*>(obsbuf);
  // The whole batch must belong to one member: checked before anything is
  // changed, so that a refused batch leaves the records as they came.
  int32_t slot = -1;
  for (int32_t i = 0; i < numobs; i++) {
    int32_t s = cobs2mnum(fcb, GetBE(recs + (int64_t)i * reclen + obsoff));
    if (s < 0 || (slot >= 0 && s != slot)) {
      DA_ASSERT();
      return DA_RC_NOTSUPP;
    }
    slot = s;
  }
  IX_FILE_T* m = cx->ixfps[slot];
  if (!m) return DA_ASSERT();
  hs_int32_t first = 0;
  if (cx->gixfp) {
    // The add entry receives its handle through sc, so sc points to the part being fed during each
    // call and back to the cluster handle afterwards.
    sc->fp = cx->gixfp;
    first = cx->gixfp->fp.srtadd(sc, obsbuf, start, numobs);
    sc->fp = self;
    if (first > 0) first = 0;
  }
  hs_obsno_t lo, hi;
  Range(fcb, slot, &lo, &hi);
  for (int32_t i = 0; i < numobs; i++) {
    unsigned char* p = recs + (int64_t)i * reclen + obsoff;
    // In a member that starts at cluster row 101, a record for row 105 now says 5.
    PutBE(GetBE(p) - lo + 1, p);
  }
  sc->fp = m;
  hs_int32_t rc = m->fp.srtadd(sc, obsbuf, start, numobs);
  sc->fp = self;
  return First(first, rc);
}

hs_int32_t dacixaddran(IX_FILE_T*, const void*, const hs_obsno_t*, int32_t*) {
  hsprint(kInvalidOp, "dacixaddran");
  return DA_RC_NOTSUPP;
}

hs_int32_t dacixbucketadd(IX_FILE_T*, const void*, int32_t, int32_t, int32_t*) { return 0; }

// Gives access to the build of one member by its slot, counted from 0. The build still belongs to
// the cluster handle; null means the slot is out of range or has no build.
IX_FILE_T* dacixgetfile(IX_FILE_T* ixfp, int32_t memno) {
  CD_IXFILE* cx = Cx(ixfp);
  if (!cx || memno < 0 || memno >= Slots(cx)) return nullptr;
  return cx->ixfps[memno];
}

// The members' indexes are created from the same key definition, so the first member with a build
// can make the key for the cluster. Without such a member there is nothing to build with and the
// call fails.
hs_int32_t dacixbuildkey(IX_FILE_T* ixfp, const void* observation, void* keybuf) {
  CD_IXFILE* cx = Cx(ixfp);
  if (cx)
    for (int32_t i = 0; i < Slots(cx); i++)
      if (cx->ixfps[i]) return cx->ixfps[i]->fp.buildkey(cx->ixfps[i], observation, keybuf);
  DA_ASSERT();
  return DA_RC_NOTSUPP;
}

// This picks the same member as dacixbuildkey, the first one with a build. The buffer is that
// member's and not the cluster handle's own.
void* dacixkeybuf(IX_FILE_T* ixfp) {
  CD_IXFILE* cx = Cx(ixfp);
  if (cx)
    for (int32_t i = 0; i < Slots(cx); i++)
      if (cx->ixfps[i]) return cx->ixfps[i]->fp.keybuf(cx->ixfps[i]);
  return nullptr;
}

}  // extern "C"
