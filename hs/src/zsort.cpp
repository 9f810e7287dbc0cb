// The sort front end of the SQL engine and its fill and store callbacks.
#include "zsort.h"

#include <climits>
#include <cstring>

#include "zstr.h"

namespace {

bool BlankOrEmpty(const char* w, int n) {
  for (int i = 0; i < n; i++)
    if (w[i] != ' ' && w[i] != '\0') return false;
  return true;
}

// Bytes of one record of the request (key and rest), or -1 when the
// lengths do not describe a record.
int64_t RecordLength(const SORTSTR* s) {
  if (s->keylen < 0 || s->reclen < 0) return -1;
  int64_t len = (int64_t)s->keylen + s->reclen;
  return (len < 1 || len > INT32_MAX) ? -1 : len;
}

void* PoolGet(SORTSTR* s, int64_t len) {
  return xmalloc(s->mpool, (long)(len > 0 ? len : 1), XM_LENHDR);
}

void PoolPut(SORTSTR* s, void* p) {
  if (p) xmfree(s->mpool, p, -1);
}

// Steps after initf: the work buffers, the notes, the sort.
int RunSort(SORTSTR* s) {
  int64_t reclen = RecordLength(s);
  // The key is compared and copied over keylen bytes, so klen may not be
  // shorter.
  if (reclen < 0 || s->klen < s->keylen) return SR_RC_BADREQ;
  if (s->nodupkey) {
    s->savekey = (char*)PoolGet(s, s->klen);
    if (!s->savekey) return s->memrc = HS_RC_NOCAT;
    s->savekey[0] = 0;
  }
  if (s->noduprec) {
    s->saverec = (char*)PoolGet(s, reclen);
    if (!s->saverec) return s->memrc = HS_RC_NOCAT;
  }
  if (s->diag) hsprint("DIAG\n");
  if (s->list) hsprint("LIST\n");
  if (s->message) hsprint("MESSAGE\n");
  if (s->sortwkno != 0) hsprint("SORTWKNO\n");
  if (!BlankOrEmpty(s->technique, (int)sizeof s->technique)) hsprint("TECHNIQUE\n");
  SR_PARMS p;
  memset(&p, 0, sizeof p);
  if (s->noduprec) {
    // The whole record is the key, so identical records become neighbours
    // (records with equal keys have no defined order anyway).
    p.key_size = (int32_t)reclen;
    p.aux_size = 0;
  } else {
    p.key_size = s->keylen;
    p.aux_size = s->reclen;
  }
  // A kept result is read as the sort left it: dropping duplicates needs
  // the store's pass.
  s->held = nullptr;
  if (s->hold && !s->nodupkey && !s->noduprec) p.flags |= SR_HOLDRESULT;
  p.mem_size = s->sortsize;
  p.interrupt = &s->interrupt;
  p.nrecs = s->nrecs;
  srranplace(&p);
  return srppsort(&p, zsfill, s, zsstore, s, &s->interrupt);
}

}  // namespace

extern "C" {

int zsfill(char* bin, int* nrec, void* arg) {
  SORTSTR* s = (SORTSTR*)arg;
  int64_t len = s ? RecordLength(s) : -1;
  if (!nrec || !bin || len < 0 || (!s->seqin && !s->seqbin)) {
    if (nrec) *nrec = 0;
    return SR_RC_BADREQ;
  }
  int want = *nrec;
  int n = 0;
  int rc = 0;
  if (s->seqbin) {
    // The whole bin in one call, for a source that sets up its rows once a
    // bin rather than once a record.
    if (want > 0) rc = s->seqbin(s, bin, want, &n);
    if (n < 0 || n > want) {
      *nrec = 0;
      return SR_RC_BADREQ;
    }
    s->inrec += n;
  } else {
    while (n < want) {
      rc = s->seqin(s, bin + (size_t)n * (size_t)len);
      if (rc != 0) break;
      n++;
      s->inrec++;
    }
  }
  if (rc < 0) {
    *nrec = 0;
    return rc;
  }
  *nrec = n;
  if (n > 0) return 0;
  if ((rc & ZS_ENDMASK) == ZS_ENDROWS) return 1;
  return rc;
}

int zsstore(sr_runfp_t fetch, void* fetchArg, void* storeArg) {
  SORTSTR* s = (SORTSTR*)storeArg;
  int64_t len = s ? RecordLength(s) : -1;
  if (!fetch && fetchArg && s && s->hold && !s->held) {
    // The finished sort itself: kept for zsnext.
    s->held = fetchArg;
    return 0;
  }
  if (!fetch || len < 0 || !s->seqout || (s->nodupkey && !s->savekey) ||
      (!s->nodupkey && s->noduprec && !s->saverec))
    return SR_RC_BADREQ;
  size_t keylen = (size_t)s->keylen;
  size_t reclen = (size_t)len;
  // The first record is always kept, whatever its key.
  bool first = true;
  int rc;
  for (;;) {
    char* loc = nullptr;
    int n = 0;
    rc = fetch(&loc, &n, fetchArg);
    if (rc != 0 || n <= 0 || !loc) break;
    for (int i = 0; i < n; i++) {
      char* rec = loc + (size_t)i * reclen;
      if (s->nodupkey) {
        if (!first && memcmp(rec, s->savekey, keylen) == 0) continue;
        memcpy(s->savekey, rec, keylen);
      } else if (s->noduprec) {
        if (!first && memcmp(rec, s->saverec, reclen) == 0) continue;
        memcpy(s->saverec, rec, reclen);
      }
      first = false;
      int orc = s->seqout(s, rec);
      if (orc != 0) return orc;
      s->outrec++;
    }
  }
  return rc;
}

int zsnext(SORTSTR* s, char** loc, int* n) {
  if (!loc || !n) return SR_RC_BADREQ;
  *loc = nullptr;
  *n = 0;
  if (!s || !s->held) return 0;
  SR_RUNDATA* rd = nullptr;
  sr_runfp_t fetch = nullptr;
  int rc = srgetrundata((SR_CTX*)s->held, &rd, &fetch);
  if (rc != 0) return rc;
  if (!fetch) return SR_RC_BADREQ;
  int got = 0;
  char* at = nullptr;
  rc = fetch(&at, &got, rd);
  if (rc != 0) return rc;
  if (got <= 0 || !at) return 0;
  *loc = at;
  *n = got;
  s->outrec += got;
  return 0;
}

void zsdrop(SORTSTR* s) {
  if (!s || !s->held) return;
  srclose((SR_CTX*)s->held);
  s->held = nullptr;
}

int zsort(ZSORTSTR* zsp) {
  if (!zsp) return SR_RC_BADREQ;
  SORTSTR* s = &zsp->info;
  if (!s->mpool) s->mpool = XM_THREAD_POOL;
  s->memrc = 0;
  int32_t f = s->flags;
  if (f & ZS_NODUPKEY) s->nodupkey = 1;
  if (f & ZS_TAGSORT) s->tagsort = 1;
  if (f & ZS_EQUALS) s->equals = 1;
  if (f & ZS_NODUPREC) s->noduprec = 1;
  if (f & ZS_FORCE) s->force = 1;
  if (f & ZS_MESSAGE) s->message = 1;
  if (f & ZS_LIST) s->list = 1;
  if (f & ZS_DIAG) s->diag = 1;
  if (f & ZS_EQUSER) s->equser = 1;
  if (s->nodupkey) s->noduprec = 0;

  // Translation tables, for the engine's callbacks.
  unsigned char* tables = nullptr;
  if (!s->native && !s->xlat && !BlankOrEmpty(s->trantab, (int)sizeof s->trantab)) {
    zstrup(s->trantab, (int)sizeof s->trantab);
    if (memcmp(s->trantab, "ASCII   ", sizeof s->trantab) == 0) {
      memset(s->trantab, ' ', sizeof s->trantab);
    } else {
      tables = (unsigned char*)PoolGet(s, 512);
      if (!tables) return s->memrc = HS_RC_NOCAT;
      s->xlat = tables;
      s->xlat2 = tables + 256;
      char name[sizeof s->trantab + 1];
      memcpy(name, s->trantab, sizeof s->trantab);
      name[sizeof s->trantab] = '\0';
      int trc = zgetttb(name, s->xlat, s->xlat2);
      if (trc != 0) {
        hsprint("zgetttb returned failure: %s\n", hsstrer(trc));
        PoolPut(s, tables);
        s->xlat = s->xlat2 = nullptr;
        return trc;
      }
    }
  }

  int rc = zsp->initf ? zsp->initf(s) : 0;
  // Rows that come sorted are not read, sorted or handed back.
  char* oldkey = s->savekey;
  char* oldrec = s->saverec;
  if (rc == 0 && !s->sorted) rc = RunSort(s);
  s->iorc = rc;
  if (tables) {
    PoolPut(s, tables);
    s->xlat = s->xlat2 = nullptr;
  }
  // Only the work buffers made here go back.
  if (s->savekey != oldkey) PoolPut(s, s->savekey);
  s->savekey = oldkey;
  if (s->saverec != oldrec) PoolPut(s, s->saverec);
  s->saverec = oldrec;
  if (zsp->termf) zsp->termf(s);
  return rc;
}

}  // extern "C"
