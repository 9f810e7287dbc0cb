// Column records of a table: storing, loading and rewriting them with their
// strings in the string pool, and the rename of index components.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dacolp.h"
#include "darc.h"
#include "hsutil.h"

namespace {

// A string of a descriptor: its length when present (1 to a section),
// else 0.
int32_t Present(int16_t len) { return len > 0 ? len : 0; }

bool StringFits(const char* s, int16_t len) {
  if (len <= 0) return true;
  return s && len <= DA_STRP_SECTSIZE;
}

// Places a string in the pool: its id and its address in pool memory.  An
// absent string (length 0 or less) gets no id and no address.
hs_int32_t PutString(DA_STRPHDL* phdl, const char* s, int16_t len, uint32_t* pid, char** at) {
  *pid = DA_STRP_NONE;
  *at = nullptr;
  if (len <= 0) return 0;
  void* addr = nullptr;
  hs_int32_t rc = dastrpalloc(phdl, len, pid, &addr);
  if (rc != 0) return rc;
  memcpy(addr, s, (size_t)len);
  *at = (char*)addr;
  return 0;
}

// Points a descriptor string at its pool place; `line` tags the assertion
// of an identifier outside the pool.
hs_int32_t PointString(DA_STRPHDL* phdl, uint32_t pid, int16_t len, char** at, int line) {
  *at = nullptr;
  if (len <= 0) return 0;
  void* addr = dastrpaddr(phdl, pid, len);
  if (!addr) return daassert(__FILE__, line);
  *at = (char*)addr;
  return 0;
}

void Normalise(DA_NAMESTR* v) {
  if (v->label_l <= 0) v->label_l = 0;
  if (v->nform_l <= 0) v->nform_l = 0;
  if (v->niform_l <= 0) v->niform_l = 0;
}

// Column names as the lookups by name compare them: without case, trailing
// blanks left out.
int32_t NameLen(const DA_NAMESTR* c) {
  int32_t n = c->name_l;
  while (n > 0 && c->name[n - 1] == ' ') n--;
  return n;
}

int CompareNames(const void* a, const void* b) {
  const DA_NAMESTR* x = *(const DA_NAMESTR* const*)a;
  const DA_NAMESTR* y = *(const DA_NAMESTR* const*)b;
  const int32_t xl = NameLen(x), yl = NameLen(y);
  for (int32_t i = 0; i < xl && i < yl; i++) {
    const int a = tolower((unsigned char)x->name[i]), b = tolower((unsigned char)y->name[i]);
    if (a != b) return a - b;
  }
  return (xl > yl) - (xl < yl);
}

// Whether two neighbours of the nvar columns sorted by `order` meet
// `clash`.  -1 when no memory is left.
int32_t AnyNeighbours(const DA_NAMESTR* v, int32_t nvar, int (*order)(const void*, const void*),
                      bool (*clash)(const DA_NAMESTR* prev, const DA_NAMESTR* next)) {
  const DA_NAMESTR** sorted = (const DA_NAMESTR**)malloc((size_t)nvar * sizeof(DA_NAMESTR*));
  if (!sorted) return -1;
  for (int32_t i = 0; i < nvar; i++) sorted[i] = &v[i];
  qsort(sorted, (size_t)nvar, sizeof *sorted, order);
  int32_t found = 0;
  for (int32_t i = 1; i < nvar && !found; i++)
    if (clash(sorted[i - 1], sorted[i])) found = 1;
  free(sorted);
  return found;
}

// Whether two of the nvar columns share a name: sorted by name, a name
// equal to its neighbour's.  -1 when no memory is left.
int32_t TwoOfOneName(const DA_NAMESTR* v, int32_t nvar) {
  return AnyNeighbours(v, nvar, CompareNames,
                       [](const DA_NAMESTR* p, const DA_NAMESTR* n) { return CompareNames(&p, &n) == 0; });
}

int CompareStarts(const void* a, const void* b) {
  const DA_NAMESTR* x = *(const DA_NAMESTR* const*)a;
  const DA_NAMESTR* y = *(const DA_NAMESTR* const*)b;
  return (x->npos > y->npos) - (x->npos < y->npos);
}

// Whether two of the nvar columns share bytes of the row: sorted by
// position, a column reaching into the next one.  The row is as long as
// its columns together, so each byte belongs to one column at most.  -1
// when no memory is left.
int32_t TwoOverlap(const DA_NAMESTR* v, int32_t nvar) {
  return AnyNeighbours(v, nvar, CompareStarts, [](const DA_NAMESTR* p, const DA_NAMESTR* n) {
    return (int64_t)p->npos + p->nlng > (int64_t)n->npos;
  });
}

// Whether two of the strings of the nvar columns (names, labels, formats)
// share bytes of the string pool.  Each was placed on its own, taking its
// length rounded up to 8, so a reference moved onto another string's place
// (a column shown under the first letters of another's name) overlaps it.
// -1 when no memory is left.
int32_t StringsShare(const DA_NAMESTR* v, int32_t nvar) {
  struct Span {
    int64_t at, len;
  };
  Span* spans = (Span*)malloc((size_t)nvar * 4 * sizeof(Span));
  if (!spans) return -1;
  int32_t n = 0;
  for (int32_t i = 0; i < nvar; i++) {
    const DA_NAMESTR* c = &v[i];
    const struct {
      uint32_t pid;
      int16_t len;
    } strings[] = {{c->namepid, c->name_l}, {c->labelpid, c->label_l}, {c->nformpid, c->nform_l},
                   {c->niformpid, c->niform_l}};
    for (const auto& s : strings)
      if (s.len > 0 && s.pid != DA_STRP_NONE) spans[n++] = {(int64_t)s.pid, ((int64_t)s.len + 7) / 8 * 8};
  }
  qsort(spans, (size_t)n, sizeof *spans, [](const void* a, const void* b) {
    const int64_t x = ((const Span*)a)->at, y = ((const Span*)b)->at;
    return (x > y) - (x < y);
  });
  int32_t found = 0;
  for (int32_t i = 1; i < n && !found; i++)
    if (spans[i - 1].at + spans[i - 1].len > spans[i].at) found = 1;
  free(spans);
  return found;
}

bool SameBytes(const char* a, int16_t alen, const char* b, int16_t blen) {
  if (Present(alen) != Present(blen)) return false;
  return alen <= 0 || memcmp(a, b, (size_t)alen) == 0;
}

// Replaces one string of a descriptor in the pool's file (dastrprep) and
// points the descriptor at its new place.
hs_int32_t Replace(DA_STRPHDL* phdl, uint32_t* pid, int16_t* len, char** at, const char* s,
                   int16_t newlen) {
  int32_t nl = Present(newlen);
  uint32_t id = DA_STRP_NONE;
  hs_int32_t rc = dastrprep(phdl, *pid, Present(*len), s, nl, &id);
  if (rc != 0) return rc;
  *pid = nl > 0 ? id : DA_STRP_NONE;
  *len = (int16_t)nl;
  *at = nl > 0 ? (char*)dastrpaddr(phdl, id, nl) : nullptr;
  if (nl > 0 && !*at) return DA_ASSERT();
  return 0;
}

}  // namespace

// The record of a descriptor.
static void daencname(const DA_NAMESTR* v, DA_NAME7ODS* r) {
  memset(r, 0, sizeof *r);
  r->npos = v->npos;
  r->npos2 = v->npos2;
  r->nipos = v->nipos;
  r->nvar0 = v->nvar0;
  r->nlng = v->nlng;
  r->nlng2 = v->nlng2;
  r->nprec = v->nprec;
  r->flags = v->flags;
  r->namepid = v->namepid;
  r->labelpid = v->labelpid;
  r->nformpid = v->nformpid;
  r->niformpid = v->niformpid;
  r->name_l = v->name_l;
  r->label_l = v->label_l;
  r->nform_l = v->nform_l;
  r->niform_l = v->niform_l;
  r->nfl = v->nfl;
  r->nfd = v->nfd;
  r->nifl = v->nifl;
  r->nifd = v->nifd;
  r->nscale = v->nscale;
  r->ntattr = v->ntattr;
  r->type = v->type;
  r->subtype = v->subtype;
  r->sort = v->sort;
  r->justify = v->justify;
  r->ntype2 = v->ntype2;
}

hs_int32_t dawrname(DA_FD* mdfd, int64_t nameOff, const DA_NAMESTR* v) {
  if (!mdfd || nameOff < 0 || v->nvar0 < 1) return DA_RC_INVALID;
  DA_NAME7ODS r;
  daencname(v, &r);
  int64_t off = nameOff + (int64_t)(v->nvar0 - 1) * DA_NAME7LEN;
  return mdfd->mt.fdwrite(mdfd, &r, DA_NAME7LEN, &off);
}

// Reads nvar records at nameOff into new memory (freed with free);
// 0x80000216 for a count outside 1..DA_MAXCOLS, 0x80000237 for records
// beyond the file.
static hs_int32_t dardnames(DA_FD* mdfd, int64_t nameOff, int32_t nvar, DA_NAME7ODS** out) {
  *out = nullptr;
  if (!mdfd || nameOff < 0 || nvar < 1 || nvar > DA_MAXCOLS) return DA_ASSERT();
  int64_t size = (int64_t)nvar * DA_NAME7LEN;
  if (size > *mdfd->filesize - nameOff) return DA_RC_SHORTREAD;
  DA_NAME7ODS* r = (DA_NAME7ODS*)malloc((size_t)size);
  if (!r) return DA_RC_NOMEM;
  hs_int32_t rc = dardfull(mdfd, r, (int32_t)size, nameOff);
  if (rc != 0) {
    free(r);
    return rc;
  }
  *out = r;
  return 0;
}

extern "C" {

hs_int32_t dastv7nam(DA_STRPHDL* phdl, DA_NAMESTR* dvars, int32_t nvars, DA_NAMESTR** vars,
                     int64_t* obslen, int64_t* nameOff, uint32_t* oflags) {
  if (!phdl || !dvars || !vars || !obslen || !nameOff || !oflags) return DA_RC_INVALID;
  *vars = nullptr;
  if (nvars < 1 || nvars > DA_MAXCOLS) return DA_RC_INVALID;
  for (int32_t i = 0; i < nvars; i++) {
    const DA_NAMESTR* d = &dvars[i];
    if (!d->name || d->name_l < 1 || d->name_l > DA_STRP_SECTSIZE) return DA_RC_INVALID;
    if (!StringFits(d->label, d->label_l) || !StringFits(d->nform, d->nform_l) ||
        !StringFits(d->niform, d->niform_l) || d->nlng < 1)
      return DA_RC_INVALID;
  }
  // Two columns of one name, or two sharing bytes of the row, would make a
  // table that no open accepts.
  const int32_t twice = TwoOfOneName(dvars, nvars);
  if (twice != 0) return twice < 0 ? DA_RC_NOMEM : DA_RC_INVALID;
  const int32_t overlap = TwoOverlap(dvars, nvars);
  if (overlap != 0) return overlap < 0 ? DA_RC_NOMEM : DA_RC_INVALID;
  DA_NAMESTR* v = (DA_NAMESTR*)calloc((size_t)nvars, sizeof(DA_NAMESTR));
  DA_NAME7ODS* recs = (DA_NAME7ODS*)calloc((size_t)nvars, sizeof(DA_NAME7ODS));
  if (!v || !recs) {
    free(v);
    free(recs);
    return DA_RC_NOMEM;
  }
  int64_t sum = 0;
  uint32_t add = 0;
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < nvars && rc == 0; i++) {
    DA_NAMESTR* c = &v[i];
    *c = dvars[i];
    c->nvar0 = i + 1;  // column k is at place k - 1
    c->minptr = c->maxptr = nullptr;
    c->minmaxpid = DA_STRP_NONE;
    Normalise(c);
    rc = PutString(phdl, dvars[i].name, c->name_l, &c->namepid, &c->name);
    if (rc == 0) rc = PutString(phdl, dvars[i].label, c->label_l, &c->labelpid, &c->label);
    if (rc == 0) rc = PutString(phdl, dvars[i].nform, c->nform_l, &c->nformpid, &c->nform);
    if (rc == 0) rc = PutString(phdl, dvars[i].niform, c->niform_l, &c->niformpid, &c->niform);
    if (rc != 0) break;
    phdl->flags |= DA_STRPH_CHANGED;
    if (c->type == DA_NSCHAR && !(c->flags & DA_NSF_NOTRANSCODE)) add |= DA_XOE_TRANSCODE;
    c->flags &= ~(uint32_t)DA_NSF_STATSOK;
    if (c->flags & DA_NSF_STATS) {
      if (dastatok(c))
        add |= DA_XOE_STATS;
      else
        c->flags &= ~(uint32_t)DA_NSF_STATS;
    }
    daencname(c, &recs[i]);
    sum += c->nlng;
  }
  if (rc == 0) {
    int64_t off = -1;
    rc = phdl->mdfd->mt.fdwrite(phdl->mdfd, recs, nvars * DA_NAME7LEN, &off);
    if (rc == 0) *nameOff = off;
  }
  free(recs);
  if (rc != 0) {
    free(v);
    return rc;
  }
  *vars = v;
  *obslen = sum;
  *oflags = add;
  return 0;
}

hs_int32_t daldv7nam(DA_STRPHDL* phdl, int64_t nameOffset, int32_t nvar, int64_t vsOffset,
                     DA_NAMESTR** vars) {
  if (!phdl || !vars) return DA_RC_INVALID;
  *vars = nullptr;
  DA_NAME7ODS* recs = nullptr;
  hs_int32_t rc = dardnames(phdl->mdfd, nameOffset, nvar, &recs);
  if (rc != 0) return rc;
  DA_NAMESTR* v = (DA_NAMESTR*)calloc((size_t)nvar, sizeof(DA_NAMESTR));
  if (!v) {
    free(recs);
    return DA_RC_NOMEM;
  }
  for (int32_t i = 0; i < nvar && rc == 0; i++) {
    const DA_NAME7ODS* r = &recs[i];
    DA_NAMESTR* c = &v[i];
    c->npos = r->npos;
    c->npos2 = r->npos2;
    c->nipos = r->nipos;
    c->nvar0 = r->nvar0;
    c->nlng = r->nlng;
    c->nlng2 = r->nlng2;
    c->nprec = r->nprec;
    c->flags = r->flags;
    c->name_l = r->name_l;
    c->label_l = r->label_l;
    c->nform_l = r->nform_l;
    c->niform_l = r->niform_l;
    c->nfl = r->nfl;
    c->nfd = r->nfd;
    c->nifl = r->nifl;
    c->nifd = r->nifd;
    c->nscale = r->nscale;
    c->ntattr = r->ntattr;
    c->type = r->type;
    c->subtype = r->subtype;
    c->sort = r->sort;
    c->justify = r->justify;
    c->ntype2 = r->ntype2;
    c->minmaxpid = DA_STRP_NONE;
    Normalise(c);
    c->namepid = r->namepid;
    c->labelpid = c->label_l > 0 ? r->labelpid : DA_STRP_NONE;
    c->nformpid = c->nform_l > 0 ? r->nformpid : DA_STRP_NONE;
    c->niformpid = c->niform_l > 0 ? r->niformpid : DA_STRP_NONE;
    // Every column has a name.
    if (c->name_l < 1) rc = daassert(__FILE__, 427);
    if (rc == 0) rc = PointString(phdl, c->namepid, c->name_l, &c->name, 427);
    if (rc == 0) rc = PointString(phdl, c->labelpid, c->label_l, &c->label, 438);
    if (rc == 0) rc = PointString(phdl, c->nformpid, c->nform_l, &c->nform, 455);
    if (rc == 0) rc = PointString(phdl, c->niformpid, c->niform_l, &c->niform, 475);
  }
  free(recs);
  if (rc == 0 && vsOffset != -1) rc = dardvstat(phdl, vsOffset, nvar, v);
  if (rc != 0) {
    free(v);
    return rc;
  }
  *vars = v;
  return 0;
}

hs_int32_t daldv7ns(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  const int64_t* links = fcb->dshdr.links;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (links[DA_LINK_STRP] != -1 && !fcb->phdl) {
    hs_int32_t rc = dastrpld(fcb->mdfd, links[DA_LINK_STRP], daupstrph, fcb, &fcb->phdl);
    if (rc != 0) return rc;
  }
  if (x->nvar < 1) return 0;
  if (links[DA_LINK_VARS] == -1 || !fcb->phdl) return DA_ASSERT();
  DA_NAMESTR* v = nullptr;
  hs_int32_t rc = daldv7nam(fcb->phdl, links[DA_LINK_VARS], x->nvar, links[DA_LINK_VSTAT], &v);
  if (rc != 0) return rc;
  // Every column carries its number and lies inside the row.
  for (int32_t i = 0; i < x->nvar; i++) {
    const DA_NAMESTR* c = &v[i];
    if (c->nvar0 != i + 1) {
      free(v);
      return DA_ASSERT();
    }
    if (c->nlng < 1 || c->npos < 0 || (int64_t)c->npos + c->nlng > (int64_t)x->obslen) {
      free(v);
      return dadamaged(fcb->iname, fcb->inameLen, "one of its columns lies outside its rows");
    }
  }
  // Every column has a name of its own (two of one name would let a lookup
  // by name, an index or a WHERE clause follow the wrong one) and bytes of
  // its own (a value written to one would change the other).
  const int32_t twice = TwoOfOneName(v, x->nvar);
  const int32_t overlap = twice != 0 ? 0 : TwoOverlap(v, x->nvar);
  const int32_t shared = twice != 0 || overlap != 0 ? 0 : StringsShare(v, x->nvar);
  if (twice != 0 || overlap != 0 || shared != 0) {
    free(v);
    if (twice < 0 || overlap < 0 || shared < 0) return DA_RC_NOMEM;
    return dadamaged(fcb->iname, fcb->inameLen,
                     twice     ? "two of its columns have the same name"
                     : overlap ? "two of its columns share bytes of its rows"
                               : "two of its column names or labels share their place in its metadata");
  }
  free(fcb->vars);
  fcb->vars = v;
  return 0;
}

void dafrvars(DA_FCB* fcb) {
  if (!fcb) return;
  free(fcb->vars);
  fcb->vars = nullptr;
}

hs_int32_t daupv7nam(DA_STRPHDL* phdl, int64_t nameOff, DA_NAMESTR* oldvars, DA_NAMESTR* newp) {
  if (!phdl || !oldvars || !newp || newp->nvar0 < 1) return DA_RC_INVALID;
  DA_NAMESTR* c = &oldvars[newp->nvar0 - 1];
  if (!newp->name || newp->name_l < 1 || newp->name_l > DA_STRP_SECTSIZE ||
      !StringFits(newp->label, newp->label_l) || !StringFits(newp->nform, newp->nform_l) ||
      !StringFits(newp->niform, newp->niform_l))
    return DA_RC_INVALID;
  DA_NAMESTR w = *c;
  hs_int32_t rc = 0;
  // The name is kept when it is the same byte for byte: a change of case
  // is a change of the record (and only of the record).
  if (!SameBytes(w.name, w.name_l, newp->name, newp->name_l))
    rc = Replace(phdl, &w.namepid, &w.name_l, &w.name, newp->name, newp->name_l);
  if (rc == 0 && !SameBytes(w.label, w.label_l, newp->label, newp->label_l))
    rc = Replace(phdl, &w.labelpid, &w.label_l, &w.label, newp->label, newp->label_l);
  if (rc == 0 && !SameBytes(w.nform, w.nform_l, newp->nform, newp->nform_l))
    rc = Replace(phdl, &w.nformpid, &w.nform_l, &w.nform, newp->nform, newp->nform_l);
  if (rc == 0 && !SameBytes(w.niform, w.niform_l, newp->niform, newp->niform_l))
    rc = Replace(phdl, &w.niformpid, &w.niform_l, &w.niform, newp->niform, newp->niform_l);
  if (rc == 0) {
    w.nfl = newp->nfl;
    w.nfd = newp->nfd;
    w.nifl = newp->nifl;
    w.nifd = newp->nifd;
    w.sort = newp->sort;
  }
  // A replace gives the old string's space back in the file: the record
  // follows every string replaced, also when a later one failed.
  hs_int32_t wrc = dawrname(phdl->mdfd, nameOff, &w);
  *c = w;
  return rc != 0 ? rc : wrc;
}

hs_int32_t darnidx(DA_FCB* fcb, int64_t fiboff, int32_t kind, const U_SNAME* name) {
  if (!fcb || !fcb->mdfd || !name || fiboff < 0) return DA_RC_INVALID;
  if (kind != DA_NTINDXF && kind != DA_NTAUXIDX && kind != DA_NTHYBIDX) return DA_RC_INVALID;
  if (name->len < 1 || name->len > U_SNAMELEN) return DA_RC_INVALID;
  // The name becomes the part of each partition file name after the
  // member name: the rules of a member type, so that the file name still
  // splits into its parts.
  if (dackmnam(name->name, name->len, U_SNAMELEN, 1) != 0) return DA_RC_INVALID;
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(kind, fcb->iname, fcb->inameLen, name->name, name->len, comp);
  if (clen < 0) return DA_RC_INVALID;
  return fcb->mdfd->mt.fdrename(fcb->mdfd, fiboff, comp, clen);
}

}  // extern "C"
