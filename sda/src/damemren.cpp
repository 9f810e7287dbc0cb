// Rename and delete of members: tables with their data and index
// components, utility files, and the dispatch of the library slots that
// hands clusters to the cluster code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "daidx.h"
#include "damem.h"
#include "dalib.h"
#include "damemint.h"
#include "darc.h"
#include "dauio.h"

namespace {

// The smallest index record: the key statistics begin at 304.
constexpr int32_t kIdxMinLen = DA_IDXVALUEOFF;

struct IndexRef {
  int64_t next;
  int64_t fib[3];  // IDX, AUX, HYB
  int32_t namelen;
  char name[U_SNAMELEN];
};

const int32_t kIdxKinds[3] = {DA_NTINDXF, DA_NTAUXIDX, DA_NTHYBIDX};

// Whether component k of the index is there: IDX and AUX unless -1, HYB
// when its offset is above 0.
bool Present(const IndexRef& r, int k) { return k == 2 ? r.fib[k] > 0 : r.fib[k] != -1; }

// The parts of an index record that name its components, read with the
// index records' own reader (which checks the record).
hs_int32_t ReadIndex(DA_FD* fd, int64_t off, IndexRef* r) {
  if (off <= 0) return DA_ASSERT();
  DA_IDXODS* rec = nullptr;
  hs_int32_t rc = dardidx(fd, off, &rec);
  if (rc != 0) return rc;
  r->next = rec->nextOff;
  r->fib[0] = rec->idxFibOff;
  r->fib[1] = rec->auxFibOff;
  r->fib[2] = rec->hybFibOff;
  r->namelen = rec->head7.name.len;
  memcpy(r->name, rec->head7.name.name, (size_t)r->namelen);
  free(rec);
  return 0;
}

// A table's metadata file open, with its header and row header.
struct Table {
  DA_FD* fd = nullptr;
  DA_DSFHEAD hdr;
  DA_XOEODS xoe;
};

hs_int32_t ReadTable(Table* t) {
  hs_int32_t rc = damemdsf(t->fd, &t->hdr);
  if (rc != 0) return rc;
  if (t->hdr.links[DA_LINK_XOE] < 0) return DA_ASSERT();
  memset(&t->xoe, 0, sizeof t->xoe);
  rc = dardxoe(t->fd, &t->xoe, t->hdr.links[DA_LINK_XOE]);
  if (rc == 0 && t->xoe.xoe.nindexes < 0) rc = DA_ASSERT();
  return rc;
}

// How many index records the walk may visit: the count of the row
// header, but no more than the metadata file can hold.
int64_t IndexCount(const Table& t) {
  int64_t room = *t.fd->filesize / kIdxMinLen + 1;
  int64_t n = t.xoe.xoe.nindexes;
  return n < room ? n : room;
}

// Calls fn(kind, fiboff, index record) for each present component of each
// index of the chain.  Answers false when the chain ends (or cannot be
// read) before the counted number of indexes.
template <class F>
bool EachIndexComponent(const Table& t, F fn) {
  int64_t count = IndexCount(t);
  int64_t off = t.hdr.links[DA_LINK_IDX];
  int64_t i = 0;
  for (; i < count && off != -1; i++) {
    IndexRef r;
    if (ReadIndex(t.fd, off, &r) != 0) return false;
    for (int k = 0; k < 3; k++)
      if (Present(r, k)) fn(kIdxKinds[k], r.fib[k], r);
    off = r.next;
  }
  return i >= t.xoe.xoe.nindexes;
}

// The first partition file of a component does not exist in any of the
// paths: 0x80000225, else 0x8000021c or the failure of the search.
hs_int32_t Absent(int32_t kind, const char* name, int32_t nlen, const char* type, int32_t tlen,
                  int32_t npaths, DA_PATHINFO* paths) {
  char comp[DA_NAMEMAX + 1], pname[DA_MAXPATH], full[DA_MAXPATH];
  int32_t clen = dadsnam(kind, name, nlen, type, tlen, comp);
  if (clen < 0) return DA_RC_ASSERT;
  if (damkpfn(pname, DA_FD_SELFHOSTED, comp, 0, "0", 0) < 0) return DA_RC_ASSERT;
  int32_t flen = 0, pno = 0, mode = 0;
  return dafindf(npaths, paths, pname, full, &flen, &pno, &mode);
}

hs_int32_t FindKind(DA_LIB* lp, U_SNAME* name, int32_t* kind) { return dafindds(lp, name, kind); }

}  // namespace

extern "C" {

hs_int32_t damdfren(DA_LIB* lp, U_SNAME* oldname, U_SNAME* newname) {
  if (!lp) return DA_RC_INVALID;
  char oname[U_SNAMELEN + 1], nname[U_SNAMELEN + 1];
  int32_t olen = damemnam(oldname, oname);
  int32_t nlen = damemnam(newname, nname);
  if (olen < 0 || nlen < 0) return DA_RC_INVALID;
  hs_int32_t rc = Absent(DA_NTDSMDF, nname, nlen, nullptr, 0, lp->nummeta, lp->meta);
  if (rc != DA_RC_NOTFOUND) return rc;
  Table t;
  rc = damemopen(DA_NTDSMDF, oname, olen, nullptr, 0, lp->nummeta, lp->meta, DA_MEM_WRITE, &t.fd);
  if (rc != 0) return rc;
  if (ReadTable(&t) != 0) {
    t.fd->mt.fdclose(t.fd);
    return DA_RC_MEMNOTDONE;
  }
  int failed = 0;
  auto rename = [&](int32_t kind, int64_t fiboff, const char* suffix, int32_t slen) {
    char comp[DA_NAMEMAX + 1];
    int32_t clen = dadsnam(kind, nname, nlen, suffix, slen, comp);
    if (clen < 0 || hsrciserr(t.fd->mt.fdrename(t.fd, fiboff, comp, clen))) failed++;
  };
  if (t.xoe.xoe.nindexes > 0)
    EachIndexComponent(t, [&](int32_t kind, int64_t fiboff, const IndexRef& r) {
      rename(kind, fiboff, r.name, r.namelen);
    });
  if (t.hdr.links[DA_LINK_DPF] > 0) rename(DA_NTDSDPF, t.hdr.links[DA_LINK_DPF], nullptr, 0);
  rename(DA_NTDSMDF, -1, nullptr, 0);
  t.fd->mt.fdclose(t.fd);
  return failed ? DA_RC_MEMRENPART : 0;
}

hs_int32_t damdfdel(DA_LIB* lp, U_SNAME* memname) {
  if (!lp) return DA_RC_INVALID;
  char name[U_SNAMELEN + 1];
  int32_t nlen = damemnam(memname, name);
  if (nlen < 0) return DA_RC_INVALID;
  Table t;
  hs_int32_t rc = damemopen(DA_NTDSMDF, name, nlen, nullptr, 0, lp->nummeta, lp->meta, DA_MEM_READ,
                            &t.fd);
  if (rc != 0) return rc;
  if (ReadTable(&t) != 0) {
    t.fd->mt.fdclose(t.fd);
    return DA_RC_MEMNOTDONE;
  }
  hs_int32_t first = 0;
  auto remove = [&](int64_t fiboff) {
    hs_int32_t drc = t.fd->mt.fddelete(t.fd, fiboff);
    if (hsrciserr(drc) && first == 0) first = drc;
  };
  bool whole = true;
  if (t.xoe.xoe.nindexes > 0)
    whole = EachIndexComponent(t, [&](int32_t, int64_t fiboff, const IndexRef&) { remove(fiboff); });
  if (t.hdr.links[DA_LINK_DPF] > 0) remove(t.hdr.links[DA_LINK_DPF]);
  remove(-1);
  t.fd->mt.fdclose(t.fd);
  return (!whole || first != 0) ? DA_RC_MEMNOTDONE : 0;
}

hs_int32_t dautlren(DA_LIB* lp, U_SNAME* oldname, const char* oldtype, U_SNAME* newname,
                    const char* newtype) {
  if (!lp) return DA_RC_INVALID;
  char on[U_SNAMELEN + 1], ot[9], nn[U_SNAMELEN + 1], nt[9];
  int32_t onl = damemnam(oldname, on), otl = damemtyp(oldtype, ot);
  int32_t nnl = damemnam(newname, nn), ntl = damemtyp(newtype, nt);
  if (onl < 0 || otl < 0 || nnl < 0 || ntl < 0) return DA_RC_INVALID;
  hs_int32_t rc = Absent(DA_NTUTIL, nn, nnl, nt, ntl, lp->numutil, lp->util);
  if (rc != DA_RC_NOTFOUND) return rc;
  DA_FD* fd = nullptr;
  rc = damemopen(DA_NTUTIL, on, onl, ot, otl, lp->numutil, lp->util, DA_MEM_WRITE, &fd);
  if (rc != 0) return rc;
  DA_UTLHEAD h;
  rc = damemutl(fd, &h);
  if (rc == 0) {
    char comp[DA_NAMEMAX + 1];
    int32_t clen = dadsnam(DA_NTUTIL, nn, nnl, nt, ntl, comp);
    rc = clen < 0 ? DA_RC_ASSERT : fd->mt.fdrename(fd, -1, comp, clen);
  }
  fd->mt.fdclose(fd);
  return rc;
}

hs_int32_t dautldel(DA_LIB* lp, U_SNAME* memname, const char* memtype) {
  if (!lp) return DA_RC_INVALID;
  char name[U_SNAMELEN + 1], type[9];
  int32_t nlen = damemnam(memname, name), tlen = damemtyp(memtype, type);
  if (nlen < 0 || tlen < 0) return DA_RC_INVALID;
  DA_FD* fd = nullptr;
  hs_int32_t rc = damemopen(DA_NTUTIL, name, nlen, type, tlen, lp->numutil, lp->util, DA_MEM_READ, &fd);
  if (rc != 0) return rc;
  DA_UTLHEAD h;
  rc = damemutl(fd, &h);
  if (rc == 0) rc = fd->mt.fddelete(fd, -1);
  fd->mt.fdclose(fd);
  if (hsrciserr(rc)) return rc;
  int32_t hflags = daulayout1(&h) ? h.h1.flags : h.h2.flags;
  if (!(hflags & DA_UTLF_TWIN)) return rc;
  // The table that was made with the file goes with it.
  U_SNAME twin;
  memset(twin.name, ' ', sizeof twin.name);
  twin.name[0] = '.';
  int32_t n = memname->len < U_SNAMELEN - 1 ? memname->len : U_SNAMELEN - 1;
  memcpy(twin.name + 1, memname->name, (size_t)n);
  twin.len = (int16_t)(n + 1);
  return dadelet(lp, &twin, DA_MEMDATA);
}

hs_int32_t darenam(DA_LIB* lp, U_SNAME* oldname, const char* oldtype, U_SNAME* newname,
                   const char* newtype) {
  if (!lp || !oldname || !oldtype || !newname || !newtype) return DA_RC_INVALID;
  if (!damemdata(oldtype)) return dautlren(lp, oldname, oldtype, newname, newtype);
  if (!damemdata(newtype)) return DA_RC_MEMTYPE;
  int32_t kind = DA_NTDSMDF;
  hs_int32_t rc = FindKind(lp, oldname, &kind);
  if (rc != 0) return rc;
  return kind == DA_NTDSCDF ? dacdfren(lp, oldname, newname) : damdfren(lp, oldname, newname);
}

hs_int32_t dadelet(DA_LIB* lp, U_SNAME* memname, const char* memtype) {
  if (!lp || !memname || !memtype) return DA_RC_INVALID;
  if (!damemdata(memtype)) return dautldel(lp, memname, memtype);
  int32_t kind = DA_NTDSMDF;
  hs_int32_t rc = FindKind(lp, memname, &kind);
  if (rc != 0) return rc;
  return kind == DA_NTDSCDF ? dacdfdel(lp, memname) : damdfdel(lp, memname);
}

}  // extern "C"
