// Column minimum and maximum statistics: the record at link 11 with the
// pairs in the string pool, switching them on and off, and feeding them
// from the rows the cursors write (or read while they are built).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dacolp.h"
#include "dahelp.h"
#include "darc.h"
#include "vzrftrc.h"

namespace {

DA_FIDP* Priv(DA_FID* fid) { return reinterpret_cast<DA_FIDP*>(fid); }

// Bytes of a column's pair, and of each half.
int32_t Half(const DA_NAMESTR* v) { return v->type == DA_NSNUM ? 8 : v->nlng; }
// A zero length marks a column that cannot keep statistics, and Attach and AllocPair refuse on it.
// A numeric column needs 16 bytes even when its rows store fewer than 8, because NumAt widens each
// value to a full double. A 20-byte character column that dastatok accepts needs 40.
int32_t PairLen(const DA_NAMESTR* v) { return dastatok(v) ? 2 * Half(v) : 0; }

// Eight bytes of head and twelve for each column, so five columns give 68. The result is 64 bits
// wide so that callers can compare it with INT32_MAX before narrowing it.
int64_t RecordLen(int32_t nvar) { return 8 + 12 * (int64_t)nvar; }

// The statistics record in memory: its head, then the entries; the
// buffer is freed by its user (FreeRecord).
struct Record {
  char* buf = nullptr;
  int32_t len = 0;
  DA_ODSHEAD* head() { return (DA_ODSHEAD*)buf; }
  // k counts from 0, while nvar0 counts from 1: column nvar0 has entry nvar0 - 1.
  DA_VARSTAT* entry(int32_t k) { return (DA_VARSTAT*)(buf + 8) + k; }
};

// Hands rc through, so a caller can free and return in one statement. In FreeRecord(&r,
// WriteRecord(...)) the write is finished before the buffer goes, since arguments are evaluated
// before the call. A record that never got a buffer is accepted too.
hs_int32_t FreeRecord(Record* r, hs_int32_t rc) {
  free(r->buf);
  r->buf = nullptr;
  return rc;
}

hs_int32_t NewRecord(int32_t nvar, Record* r) {
  if (nvar < 1 || nvar > DA_MAXCOLS) return DA_RC_INVALID;
  int64_t len = RecordLen(nvar);
  if (len > INT32_MAX) return DA_RC_INVALID;
  r->buf = (char*)calloc(1, (size_t)len);
  if (!r->buf) return DA_RC_NOMEM;
  r->len = (int32_t)len;
  r->head()->version = DA_VSTAT_VER;
  r->head()->length = r->len;
  // An entry without a pair has vstat_l 0, left so by calloc. Readers of the record test that
  // length, not vstatpid, to see whether a pair exists.
  for (int32_t k = 0; k < nvar; k++) {
    r->entry(k)->flags = 1;
    r->entry(k)->vstatpid = DA_STRP_NONE;
  }
  return 0;
}

// Reads the record of a table of nvar columns; 0x80000216 when it is
// missing or of another length.
hs_int32_t ReadRecord(DA_FD* mdfd, int64_t off, int32_t nvar, Record* r) {
  if (off < 0 || nvar < 1 || nvar > DA_MAXCOLS) return DA_ASSERT();
  int64_t len = RecordLen(nvar);
  if (len > INT32_MAX) return DA_ASSERT();
  DA_ODSHEAD h;
  // The head is read alone first, so that the stored length is checked against the column count
  // before a buffer of that size is filled.
  hs_int32_t rc = dardfull(mdfd, &h, (int32_t)sizeof h, off);
  if (rc != 0) return rc;
  if (h.length != len) return DA_ASSERT();
  r->buf = (char*)malloc((size_t)len);
  if (!r->buf) return DA_RC_NOMEM;
  r->len = (int32_t)len;
  // The buffer stays with r even when this read fails, so callers must pass through FreeRecord on
  // errors as well.
  return dardfull(mdfd, r->buf, r->len, off);
}

// Writes the record at *off (-1 appends it; *off then gets its place).
hs_int32_t WriteRecord(DA_FD* mdfd, int64_t* off, Record* r) {
  return mdfd->mt.fdwrite(mdfd, r->buf, r->len, off);
}

// Points a column at its pair in the pool.
bool Attach(DA_STRPHDL* phdl, DA_NAMESTR* v, uint32_t pid) {
  // The minimum takes the first half of the pair and the maximum the second. When the length is 0
  // or the id lies outside the pool, the column's fields keep their former values.
  int32_t len = PairLen(v);
  char* at = len > 0 ? (char*)dastrpaddr(phdl, pid, len) : nullptr;
  if (!at) return false;
  v->minptr = at;
  v->maxptr = at + Half(v);
  v->minmaxpid = pid;
  return true;
}

// New pool space for a column's pair, zeroed.
hs_int32_t AllocPair(DA_STRPHDL* phdl, DA_NAMESTR* v) {
  int32_t len = PairLen(v);
  if (len < 1) return DA_RC_INVALID;
  uint32_t pid = DA_STRP_NONE;
  void* at = nullptr;
  hs_int32_t rc = dastrpalloc(phdl, len, &pid, &at);
  if (rc != 0) return rc;
  memset(at, 0, (size_t)len);
  // An allocation inside an existing section marks only that section as changed. Without the
  // handle's own flag daflstrp would return before looking at the sections, and the new pair would
  // not reach the file.
  phdl->flags |= DA_STRPH_CHANGED;
  return Attach(phdl, v, pid) ? 0 : DA_ASSERT();
}

void SetEntry(DA_VARSTAT* e, const DA_NAMESTR* v) {
  e->flags = 1;
  e->vstatpid = v->minmaxpid;
  e->vstat_l = (int16_t)PairLen(v);
  e->zero = 0;
}

// A column's value in row i of a buffer.
double NumAt(const DA_NAMESTR* v, const DA_IOB* iob, int32_t obslen, int32_t i) {
  // The row offset is multiplied in 64 bits, as row number times row length can exceed 32.
  const char* p = iob->bufptr + (int64_t)i * obslen + v->npos;
  double d = 0;
  if (v->nlng >= 8)
    memcpy(&d, p, 8);
  else
    vzrftrc(p, v->nlng, &d);
  return d;
}

double Load(const void* p) {
  double d;
  memcpy(&d, p, 8);
  return d;
}

// Uses the environment's collation when it has one, otherwise unsigned byte order. Values must be
// compared under the same environment as the stored pair, or the two orders would mix.
int CmpChar(hs_nlsenv_t* env, const char* a, const char* b, int32_t n) {
  if (env && env->nls_strcoll) return env->nls_strcoll(env, a, b, n);
  return memcmp(a, b, (size_t)n);
}

// The columns that keep statistics and still lack a pair.
hs_int32_t GivePairs(DA_FCB* fcb) {
  int32_t nvar = fcb->xoe.xoe.nvar;
  // A local copy is enough: the record exists already and Setvarstat rewrites it at the same
  // place, so the link does not change.
  int64_t off = fcb->dshdr.links[DA_LINK_VSTAT];
  for (int32_t k = 0; k < nvar; k++) {
    DA_NAMESTR* v = &fcb->vars[k];
    if (!(v->flags & DA_NSF_STATS) || v->minmaxpid != DA_STRP_NONE) continue;
    hs_int32_t rc = Setvarstat(fcb->phdl, nvar, v, &off);
    if (rc != 0) return rc;
  }
  return 0;
}

// The listed column numbers, each in 1..nvar.
hs_int32_t CheckListed(const DA_FCB* fcb, int32_t n, const int32_t* cols) {
  // Without a column array the count is 0, so an empty list passes and every listed number is
  // refused.
  int32_t nvar = fcb->vars ? fcb->xoe.xoe.nvar : 0;
  if (n < 0 || (n > 0 && !cols)) return DA_RC_INVALID;
  for (int32_t i = 0; i < n; i++)
    if (cols[i] < 1 || cols[i] > nvar) return DA_RC_ASSERT;
  return 0;
}

}  // namespace

bool dastatok(const DA_NAMESTR* v) {
  return v->type == DA_NSNUM || (v->type == DA_NSCHAR && v->nlng <= DA_VSTATCHARMAX);
}

hs_int32_t dardvstat(DA_STRPHDL* phdl, int64_t vsOffset, int32_t nvar, DA_NAMESTR* vars) {
  Record r;
  hs_int32_t rc = ReadRecord(phdl->mdfd, vsOffset, nvar, &r);
  for (int32_t k = 0; k < nvar && rc == 0; k++) {
    const DA_VARSTAT* e = r.entry(k);
    DA_NAMESTR* v = &vars[k];
    if (e->vstat_l > 0) {
      // A pair is taken back also by a column that no longer keeps
      // statistics: switched on again, the column finds it.
      if (e->vstat_l != PairLen(v) || !Attach(phdl, v, e->vstatpid)) rc = DA_ASSERT();
    } else if (v->flags & DA_NSF_STATS) {
      // A column that keeps statistics must have a pair in the record; its absence means the two
      // disagree.
      rc = DA_ASSERT();
    }
  }
  return FreeRecord(&r, rc);
}

extern "C" {

// Orders missing values below all numbers, and among themselves by their code. A column holding
// any missing value therefore has a missing minimum.
int dacmpnum(double a, double b) {
  uint64_t ba, bb;
  memcpy(&ba, &a, 8);
  memcpy(&bb, &b, 8);
  bool ma = (ba >> 48) == 0xFFFF, mb = (bb >> 48) == 0xFFFF;
  // A missing value has its top 16 bits set, and the next byte carries its code negated. Byte
  // 0xFD, read as signed, is -3 and gives 3, which is ".A"; 0xFF gives 1, which is "._".
  if (ma && mb) {
    // "._" 1, "." 2, ".A" 3 ... ".Z" 28.
    int ca = -(int)(int8_t)(uint8_t)(ba >> 40), cb = -(int)(int8_t)(uint8_t)(bb >> 40);
    return ca < cb ? -1 : ca > cb ? 1 : 0;
  }
  if (ma) return -1;
  if (mb) return 1;
  // Quiet comparisons: a NaN that is no missing value must not trap.
  return std::isless(a, b) ? -1 : std::isgreater(a, b) ? 1 : 0;
}

// Builds the first record of a table: an entry for every column, but a pool pair only for those
// already flagged DA_NSF_STATS. The caller must set the flags beforehand. *varOff changes only
// once the record has been written.
hs_int32_t dastvstat(DA_STRPHDL* phdl, int32_t nvars, DA_NAMESTR* vars, int64_t* varOff) {
  if (!phdl || !vars || !varOff) return DA_RC_INVALID;
  Record r;
  hs_int32_t rc = NewRecord(nvars, &r);
  for (int32_t k = 0; k < nvars && rc == 0; k++) {
    DA_NAMESTR* v = &vars[k];
    if (!(v->flags & DA_NSF_STATS)) continue;
    rc = AllocPair(phdl, v);
    if (rc == 0) SetEntry(r.entry(k), v);
  }
  int64_t off = -1;
  if (rc == 0) rc = WriteRecord(phdl->mdfd, &off, &r);
  if (rc == 0) *varOff = off;
  return FreeRecord(&r, rc);
}

// Makes the record's entry and the column agree on one pair. A pair the column holds wins over the
// entry, a pair only the entry knows is attached to the column, and when neither has one a new
// pair is allocated. The record is written only if its entry changed.
hs_int32_t Setvarstat(DA_STRPHDL* phdl, int32_t nvars, DA_NAMESTR* vp, int64_t* varOff) {
  if (!phdl || !vp || !varOff) return DA_RC_INVALID;
  if (vp->nvar0 < 1 || vp->nvar0 > nvars || !dastatok(vp)) return DA_RC_INVALID;
  Record r;
  hs_int32_t rc = ReadRecord(phdl->mdfd, *varOff, nvars, &r);
  if (rc != 0) return FreeRecord(&r, rc);
  DA_VARSTAT* e = r.entry(vp->nvar0 - 1);
  if (vp->minmaxpid != DA_STRP_NONE) {
    // The column takes back the pair it had.
    if (e->vstatpid == vp->minmaxpid && e->vstat_l == PairLen(vp)) return FreeRecord(&r, 0);
  } else if (e->vstat_l > 0) {
    if (e->vstat_l != PairLen(vp) || !Attach(phdl, vp, e->vstatpid)) rc = DA_ASSERT();
    return FreeRecord(&r, rc);
  } else {
    rc = AllocPair(phdl, vp);
    if (rc != 0) return FreeRecord(&r, rc);
  }
  SetEntry(e, vp);
  return FreeRecord(&r, WriteRecord(phdl->mdfd, varOff, &r));
}

hs_int32_t dalupdminmax(DA_FID* fid, int32_t nvars, int32_t* nvar0) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  hs_int32_t rc = CheckListed(fcb, nvars, nvar0);
  if (rc != 0) return rc;
  // The whole list is tested before the first flag changes, so a column that cannot keep
  // statistics leaves the others untouched.
  for (int32_t i = 0; i < nvars; i++)
    if (!dastatok(&fcb->vars[nvar0[i] - 1])) return DA_RC_INVALID;
  if (nvars > 0 && !fcb->phdl) return DA_ASSERT();
  rc = daflfcb(fcb);
  if (rc != 0) return rc;
  int64_t nameOff = fcb->dshdr.links[DA_LINK_VARS];
  for (int32_t i = 0; i < nvars; i++) {
    DA_NAMESTR* v = &fcb->vars[nvar0[i] - 1];
    // A column already switched on keeps DA_NSF_STATSOK, and with it the values gathered so far.
    if (v->flags & DA_NSF_STATS) continue;
    // Values kept before the column was switched off are not trusted.
    v->flags = (v->flags | DA_NSF_STATS) & ~(uint32_t)DA_NSF_STATSOK;
    rc = dawrname(fcb->mdfd, nameOff, v);
    if (rc != 0) return rc;
  }
  if (nvars < 1) return 0;
  if (fcb->dshdr.links[DA_LINK_VSTAT] != -1) {
    // The record exists (also after the last column was switched off):
    // the columns that lack a pair get one in it.
    rc = GivePairs(fcb);
    if (rc != 0) return rc;
    x->flags |= DA_XOE_STATS | DA_XOE_STATSBLD;
    fcb->flags |= DA_FCB_XOE;
  } else {
    int64_t off = -1;
    // This covers all columns, not just the listed ones, and finds the listed ones by the flags
    // set in the loop above.
    rc = dastvstat(fcb->phdl, x->nvar, fcb->vars, &off);
    if (rc != 0) return rc;
    fcb->dshdr.links[DA_LINK_VSTAT] = off;
    x->flags |= DA_XOE_STATS | DA_XOE_STATSBLD;
    // The link in dshdr is new here, hence DA_FCB_DSF besides DA_FCB_XOE; the other branch leaves
    // the link alone.
    fcb->flags |= DA_FCB_DSF | DA_FCB_XOE;
  }
  return daflfcb(fcb);
}

hs_int32_t dalresetminmax(DA_FID* fid, int32_t nvars, int32_t* nvar0) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  hs_int32_t rc = CheckListed(fcb, nvars, nvar0);
  if (rc != 0) return rc;
  int64_t nameOff = fcb->dshdr.links[DA_LINK_VARS];
  for (int32_t i = 0; i < nvars; i++) {
    DA_NAMESTR* v = &fcb->vars[nvar0[i] - 1];
    // Only the flags go. The column's pair, its entry and the record's link stay, which lets
    // dalupdminmax reuse them later.
    v->flags &= ~(uint32_t)(DA_NSF_STATS | DA_NSF_STATSOK);
    rc = dawrname(fcb->mdfd, nameOff, v);
    if (rc != 0) return rc;
  }
  x->flags &= ~(uint32_t)DA_XOE_STATSBLD;
  bool any = false;
  for (int32_t k = 0; fcb->vars && k < x->nvar; k++)
    if (fcb->vars[k].flags & DA_NSF_STATS) any = true;
  // The table's own flag stays up as long as one column still keeps statistics.
  if (!any) x->flags &= ~(uint32_t)DA_XOE_STATS;
  fcb->flags |= DA_FCB_XOE;
  return daflfcb(fcb);
}

hs_int32_t Getminmaxnum(const DA_NAMESTR* vp, const DA_IOB* iob, int32_t obslen, double* min,
                        double* max) {
  if (!vp || !iob || !iob->bufptr || !min || !max || iob->numobs < 1) return DA_RC_INVALID;
  // Both ends start from row 0, which is why an empty buffer is refused. For rows 5, ".", 9 the
  // "." sorts below 5 and becomes the minimum, then 9 becomes the maximum.
  double lo = NumAt(vp, iob, obslen, 0), hi = lo;
  for (int32_t i = 1; i < iob->numobs; i++) {
    double d = NumAt(vp, iob, obslen, i);
    if (dacmpnum(d, lo) < 0) lo = d;
    if (dacmpnum(d, hi) > 0) hi = d;
  }
  *min = lo;
  *max = hi;
  return 0;
}

hs_int32_t Getminmaxchar(const DA_NAMESTR* vp, const DA_IOB* iob, int32_t obslen,
                         hs_nlsenv_t* env, const char** min, const char** max) {
  if (!vp || !iob || !iob->bufptr || !min || !max || iob->numobs < 1) return DA_RC_INVALID;
  // The results point into the row buffer and are not copied, so they hold only while its contents
  // do; dalckvars copies them at once. Among equal values the earliest row is kept.
  const char* lo = iob->bufptr + vp->npos;
  const char* hi = lo;
  for (int32_t i = 1; i < iob->numobs; i++) {
    const char* p = iob->bufptr + (int64_t)i * obslen + vp->npos;
    if (CmpChar(env, p, lo, vp->nlng) < 0) lo = p;
    if (CmpChar(env, p, hi, vp->nlng) > 0) hi = p;
  }
  *min = lo;
  *max = hi;
  return 0;
}

// Widens each column's pair in memory by the extremes of one buffer of rows, then has Storeminmax
// write the pairs if any of them moved.
hs_int32_t dalckvars(DA_FCB* fcb, DA_IOB* iob) {
  if (!fcb || !iob) return DA_RC_INVALID;
  if (iob->numobs < 1 || !fcb->vars) return 0;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int32_t obslen = x->obslen;
  for (int32_t k = 0; k < x->nvar; k++) {
    DA_NAMESTR* v = &fcb->vars[k];
    if (!(v->flags & DA_NSF_STATS)) continue;
    if (!v->minptr || !v->maxptr) return DA_ASSERT();
    // Until DA_NSF_STATSOK is set the pair holds zeros or outdated values, so the buffer's
    // extremes replace both halves. With rows from 3 to 7 and a fresh pair, a plain comparison
    // would leave the minimum at 0.
    bool valid = (v->flags & DA_NSF_STATSOK) != 0;
    if (v->type == DA_NSNUM) {
      double lo = 0, hi = 0;
      hs_int32_t rc = Getminmaxnum(v, iob, obslen, &lo, &hi);
      if (rc != 0) return rc;
      if (!valid || dacmpnum(lo, Load(v->minptr)) < 0) {
        memcpy(v->minptr, &lo, 8);
        fcb->flags |= DA_FCB_MINMAX;
      }
      if (!valid || dacmpnum(hi, Load(v->maxptr)) > 0) {
        memcpy(v->maxptr, &hi, 8);
        fcb->flags |= DA_FCB_MINMAX;
      }
    } else {
      const char* lo = nullptr;
      const char* hi = nullptr;
      hs_int32_t rc = Getminmaxchar(v, iob, obslen, fcb->nlsenv, &lo, &hi);
      if (rc != 0) return rc;
      if (!valid || CmpChar(fcb->nlsenv, lo, (const char*)v->minptr, v->nlng) < 0) {
        memcpy(v->minptr, lo, (size_t)v->nlng);
        fcb->flags |= DA_FCB_MINMAX;
      }
      if (!valid || CmpChar(fcb->nlsenv, hi, (const char*)v->maxptr, v->nlng) > 0) {
        memcpy(v->maxptr, hi, (size_t)v->nlng);
        fcb->flags |= DA_FCB_MINMAX;
      }
    }
    // Must be set before Storeminmax runs, which passes over columns without it.
    v->flags |= DA_NSF_STATSOK;
  }
  if (!(fcb->flags & DA_FCB_MINMAX)) return 0;
  hs_int32_t rc = Storeminmax(fcb, x->nvar);
  // Cleared only after a successful store; otherwise the next buffer with rows tries the store
  // again, even if it widens nothing.
  if (rc == 0) fcb->flags &= ~(uint32_t)DA_FCB_MINMAX;
  return rc;
}

hs_int32_t Storeminmax(DA_FCB* fcb, int32_t nvars) {
  if (!fcb || !fcb->mdfd || !fcb->phdl || !fcb->vars) return DA_RC_INVALID;
  if (nvars < 1 || nvars > fcb->xoe.xoe.nvar) return DA_RC_INVALID;
  int64_t nameOff = fcb->dshdr.links[DA_LINK_VARS];
  int64_t varOff = fcb->dshdr.links[DA_LINK_VSTAT];
  Record r;
  hs_int32_t rc = ReadRecord(fcb->mdfd, varOff, nvars, &r);
  if (rc != 0) return FreeRecord(&r, rc);
  // Every pair is copied out first: a replace brings the pool section it
  // writes back from the file, over pairs of other columns in it that
  // were changed in memory only.
  int64_t total = 0;
  for (int32_t k = 0; k < nvars; k++)
    if ((fcb->vars[k].flags & (DA_NSF_STATS | DA_NSF_STATSOK)) == (DA_NSF_STATS | DA_NSF_STATSOK))
      total += PairLen(&fcb->vars[k]);
  // At least one byte is requested, so that a null result can only mean that memory ran out.
  char* copy = (char*)malloc(total > 0 ? (size_t)total : 1);
  if (!copy) return FreeRecord(&r, DA_RC_NOMEM);
  int64_t at = 0;
  // dalckvars changes pairs without marking their section, so the flush inside dastrprep would not
  // save them; this copy does.
  for (int32_t k = 0; k < nvars; k++) {
    const DA_NAMESTR* v = &fcb->vars[k];
    if ((v->flags & (DA_NSF_STATS | DA_NSF_STATSOK)) != (DA_NSF_STATS | DA_NSF_STATSOK)) continue;
    int32_t h = Half(v);
    memcpy(copy + at, v->minptr, (size_t)h);
    memcpy(copy + at + h, v->maxptr, (size_t)h);
    at += 2 * h;
  }
  at = 0;
  for (int32_t k = 0; k < nvars && rc == 0; k++) {
    DA_NAMESTR* v = &fcb->vars[k];
    if ((v->flags & (DA_NSF_STATS | DA_NSF_STATSOK)) != (DA_NSF_STATS | DA_NSF_STATSOK)) continue;
    int32_t len = PairLen(v);
    uint32_t pid = DA_STRP_NONE;
    // Old and new length are equal, so dastrprep overwrites the string where it stands and returns
    // the same id.
    rc = dastrprep(fcb->phdl, v->minmaxpid, len, copy + at, len, &pid);
    if (rc == 0 && !Attach(fcb->phdl, v, pid)) rc = DA_ASSERT();
    if (rc == 0) {
      SetEntry(r.entry(k), v);
      rc = dawrname(fcb->mdfd, nameOff, v);
    }
    // Both loops must pick the same columns in the same order, or at would point to another
    // column's pair. After a numeric column and a 10-byte character column it stands at 16 + 20 =
    // 36.
    at += len;
  }
  free(copy);
  // The record goes out once, after all pairs; if a replace fails it is not written.
  if (rc == 0) rc = WriteRecord(fcb->mdfd, &varOff, &r);
  return FreeRecord(&r, rc);
}

}  // extern "C"
