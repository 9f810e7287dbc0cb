// The cluster definition file's records: reading the definition record and
// the partition and range records with every field checked against the
// record, and writing the changed records of a control block in order.
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "dacl.h"
#include "dacol.h"
#include "damem.h"
#include "darc.h"

namespace {

// Reads a record's 8-byte head at offset and checks its length against
// [minlen, maxlen]: 0x8000022f outside.
hs_int32_t ReadHead(DA_FD* fd, int64_t offset, int32_t minlen, int64_t maxlen, DA_ODSHEAD* h) {
  // This refuses the -1 that a header link holds while its record has never been written, as well
  // as any other negative offset.
  if (offset < 0) return DA_RC_ASSERT;
  hs_int32_t rc = dardfull(fd, h, (int32_t)sizeof *h, offset);
  if (rc != 0) return rc;
  if (h->length < minlen || (int64_t)h->length > maxlen) return DA_RC_FIBLEN;
  // The comparison is unsigned, so a version with its top bit set counts as a large number and
  // does not slip under the limit as a negative one.
  if ((uint32_t)h->version >= CD_VER_END) return DA_RC_BADVER;
  return 0;
}

// Reads the whole record of `length` bytes into a new buffer.
hs_int32_t ReadWhole(DA_FD* fd, int64_t offset, int32_t length, void** out) {
  *out = nullptr;
  // The callers take the length from a head that ReadHead has bounded, so a damaged length cannot
  // ask for an arbitrary amount of memory. On success the caller owns the buffer and releases it
  // with free.
  void* b = calloc(1, (size_t)length);
  if (!b) return DA_RC_NOMEM;
  hs_int32_t rc = dardfull(fd, b, length, offset);
  if (rc != 0) {
    free(b);
    return rc;
  }
  *out = b;
  return 0;
}

int32_t MaxSlots(int32_t kind) { return kind == CD_KLIST ? CD_MAXLIST : CD_MAXMEMNUM; }

// The checks of a definition record read from the file.
bool ValidCdf(const DA_CDFHEAD* h) {
  int32_t kind = CD_KIND(h->flags);
  if (kind != CD_KMONTH && kind != CD_KYEAR && kind != CD_KPART && kind != CD_KLIST) return false;
  if (h->genmax < 1 || h->genmax > MaxSlots(kind)) return false;
  // This ties the slot count to the bytes really read: a genmax of 3 needs CD_CDFHEADLEN + 192
  // bytes. The member loop below relies on it to stay inside the buffer.
  if ((int64_t)h->ods.length != CD_CDFHEADLEN + 64 * (int64_t)h->genmax) return false;
  if (h->memoffset != CD_CDFHEADLEN) return false;
  if (h->genhigh < -1 || h->genhigh >= h->genmax) return false;
  if (h->nextnum < 1 || h->nextnum > CD_MAXMEMNUM) return false;
  // The cast only satisfies cdmem; the loop reads the record and changes nothing in it.
  DA_CDFHEAD* hh = const_cast<DA_CDFHEAD*>(h);
  for (int32_t i = 0; i < h->genmax; i++) {
    const DA_CDFMEM* m = cdmem(hh, i);
    // A slot with gennum -1 is skipped before its name and number are looked at, so their contents
    // cannot fail the record.
    if (m->gennum == -1) continue;
    if (m->gennum < 0 || m->gennum >= h->genmax) return false;
    // Members of a list, and members marked CD_MF_ADDED, must carry a valid name. The others are
    // checked by their number instead.
    if (kind == CD_KLIST || (m->flags & CD_MF_ADDED)) {
      char n[U_SNAMELEN + 1];
      if (damemnam(&m->memname, n) < 0) return false;
    } else if (m->realnum < 1 || m->realnum > CD_MAXMEMNUM) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

hs_int32_t dardcdf(DA_FD* fd, int64_t offset, DA_CDFHEAD** newcdf) {
  if (!fd || !newcdf) return DA_RC_INVALID;
  *newcdf = nullptr;
  DA_ODSHEAD h;
  // The kind is not known before the whole record is read, so the list limit serves for all kinds
  // here. ValidCdf then applies the limit of the actual kind.
  hs_int32_t rc = ReadHead(fd, offset, CD_CDFHEADLEN, CD_CDFHEADLEN + 64 * (int64_t)CD_MAXLIST, &h);
  if (rc != 0) return rc;
  void* b = nullptr;
  rc = ReadWhole(fd, offset, h.length, &b);
  if (rc != 0) return rc;
  DA_CDFHEAD* cdf = (DA_CDFHEAD*)b;
  // The head read again must be the one checked.
  if (cdf->ods.length != h.length || !ValidCdf(cdf)) {
    free(b);
    return DA_RC_ASSERT;
  }
  *newcdf = cdf;
  return 0;
}

// On success the caller owns both buffers. The bounds in the partition record point into the range
// record, so the range record must live as long as those pointers are used.
hs_int32_t dardpbv(DA_FD* fd, int64_t poffset, int64_t roffset, int32_t npart,
                   DA_CDFPBV** newpbv, DA_CDFRNGVAL** rngval) {
  if (!fd || !newpbv || !rngval) return DA_RC_INVALID;
  *newpbv = nullptr;
  *rngval = nullptr;
  if (npart < 1 || npart > CD_MAXMEMNUM) return DA_RC_ASSERT;
  DA_ODSHEAD h;
  // The length must match exactly, because the same value is passed as both limits: 5 partitions
  // need CD_PBVHEADLEN + 200 bytes.
  int64_t plen = CD_PBVHEADLEN + 40 * (int64_t)npart;
  hs_int32_t rc = ReadHead(fd, poffset, (int32_t)plen, plen, &h);
  if (rc != 0) return rc;
  void* pb = nullptr;
  rc = ReadWhole(fd, poffset, h.length, &pb);
  if (rc != 0) return rc;
  DA_CDFPBV* pbv = (DA_CDFPBV*)pb;
  if (pbv->ods.length != plen || pbv->rngOffset != CD_PBVHEADLEN || pbv->nvar < 0 ||
      pbv->nvar > 1) {
    free(pb);
    return DA_RC_ASSERT;
  }
  // Pointer values read from a file mean nothing in this process. They are cleared first, so a
  // slot that gets no bounds below keeps null.
  for (int32_t i = 0; i < npart; i++) {
    DA_RANGEVALS* r = cdrange(pbv, i);
    r->range[0].val = nullptr;
    r->range[1].val = nullptr;
  }
  if (roffset == -1) {
    // Ranges never set: the members have neither bounds nor texts.
    *newpbv = pbv;
    return 0;
  }
  // Bounds and texts of slots 0 .. npart - 2.
  int64_t nb = npart - 1;
  // Each slot has room for two bounds of at most 65536 bytes and one text with its NUL. With a
  // single partition nb is 0 and only the header may be present.
  int64_t maxlen = CD_RNGHEADLEN + nb * (2 * 65536 + CD_MAXWHERE + 1);
  rc = ReadHead(fd, roffset, CD_RNGHEADLEN, maxlen, &h);
  void* rb = nullptr;
  if (rc == 0) rc = ReadWhole(fd, roffset, h.length, &rb);
  if (rc != 0) {
    free(pb);
    return rc;
  }
  DA_CDFRNGVAL* rv = (DA_CDFRNGVAL*)rb;
  int64_t len = rv->ods.length;
  bool ok = len == h.length && rv->maxvarlen >= 0 && rv->maxvarlen <= 65536 &&
            rv->valOffset == CD_RNGHEADLEN;
  int64_t whoff = 0;
  if (ok) {
    // The bounds come first and the texts follow directly: with maxvarlen 8 and 3 bounded slots,
    // the texts start 48 bytes after valOffset.
    whoff = rv->valOffset + 2 * (int64_t)rv->maxvarlen * nb;
    ok = rv->whOffset == whoff && whoff <= len;
  }
  // Every text must end with its NUL inside the record.
  char* base = (char*)rb;
  int64_t at = whoff;
  for (int64_t i = 0; ok && i < nb; i++) {
    // Once at reaches len the search covers zero bytes and finds nothing, so a record with too few
    // texts is refused.
    const char* p = (const char*)memchr(base + at, '\0', (size_t)(len - at));
    if (!p) {
      ok = false;
      break;
    }
    at = (p - base) + 1;
  }
  if (!ok) {
    free(pb);
    free(rb);
    return DA_RC_ASSERT;
  }
  char* v = base + rv->valOffset;
  // Slot 0 gets the first two values, slot 1 the next two, and so on. The last slot has no stored
  // bounds and keeps its null pointers.
  for (int32_t i = 0; i + 1 < npart; i++) {
    DA_RANGEVALS* r = cdrange(pbv, i);
    r->range[0].val = v;
    v += rv->maxvarlen;
    r->range[1].val = v;
    v += rv->maxvarlen;
  }
  *newpbv = pbv;
  *rngval = rv;
  return 0;
}

// A link of -1 means the record has no place in the file yet; the write then reports the place
// through off. Otherwise the record is rewritten at its known offset.
hs_int32_t dacwrrec(CD_FCB* fcb, const void* rec, int32_t len, int64_t* link) {
  int64_t off = *link;
  bool fresh = off == -1;
  hs_int32_t rc = fcb->cdfd->mt.fdwrite(fcb->cdfd, rec, len, &off);
  if (rc != 0) return rc;
  // The link changes only after a successful write, so a failed first write leaves it at -1. The
  // new link lives in the header, which is therefore marked for writing.
  if (fresh) {
    *link = off;
    fcb->flags |= CD_DSF;
  }
  return 0;
}

hs_int32_t dacwrcdf(CD_FCB* fcb) {
  return dacwrrec(fcb, fcb->cdfhdr, fcb->cdfhdr->ods.length, &fcb->dshdr.links[CD_LINK_CDF]);
}

hs_int32_t dacwrpbv(CD_FCB* fcb) {
  DA_CDFPBV* p = fcb->pbvhdr;
  if (!p) return DA_ASSERT();
  // The bound pointers are memory addresses: the file gets zero bytes.
  int32_t len = p->ods.length;
  char* copy = (char*)malloc((size_t)len);
  if (!copy) return DA_RC_NOMEM;
  memcpy(copy, p, (size_t)len);
  // The slot count is derived from the record length, the reverse of the sum in dardpbv: 120 bytes
  // after the header are 3 slots.
  int32_t n = (len - CD_PBVHEADLEN) / 40;
  for (int32_t i = 0; i < n; i++) {
    DA_RANGEVALS* r = cdrange((DA_CDFPBV*)copy, i);
    r->range[0].val = nullptr;
    r->range[1].val = nullptr;
  }
  hs_int32_t rc = dacwrrec(fcb, copy, len, &fcb->dshdr.links[CD_LINK_PBV]);
  free(copy);
  return rc;
}

// A failure does not stop the flush: the remaining records are still tried and the last failure is
// returned. A mark is cleared only when its write succeeded, so a failed record is tried again by
// the next call.
hs_int32_t dacflush(CD_FCB* fcb) {
  if (!fcb || !fcb->cdfd) return DA_RC_INVALID;
  hs_int32_t last = 0;
  int nl = fcb->name.len;
  const char* nm = fcb->name.name;
  auto step = [&](uint32_t mark, hs_int32_t rc, const char* what) {
    if (rc == 0) {
      fcb->flags &= ~mark;
      return;
    }
    hsprint("dacflush: %s flush failed on %.*s: Reason=%s\n", what, nl, nm, hsstrer(rc));
    last = rc;
  };
  int64_t* links = fcb->dshdr.links;
  if (fcb->flags & CD_IDX) step(CD_IDX, dacflicb(fcb), "IDX");
  // The string pool has no mark of its own here, so it is flushed on each call when it exists.
  if (fcb->phdl) {
    hs_int32_t rc = daflstrp(fcb->phdl);
    if (rc != 0) {
      hsprint("dacflush: STRPOOL flush failed on %.*s: Reason=%s\n", nl, nm, hsstrer(rc));
      last = rc;
    }
  }
  if ((fcb->flags & CD_CDF) && fcb->cdfhdr) step(CD_CDF, dacwrcdf(fcb), "CDFHEAD");
  if (fcb->flags & CD_XOE)
    step(CD_XOE, dacwrrec(fcb, &fcb->xoe, (int32_t)sizeof fcb->xoe, &links[CD_LINK_XOE]), "XOEHEAD");
  if (fcb->flags & CD_SORT)
    step(CD_SORT, dacwrrec(fcb, &fcb->sort, (int32_t)sizeof fcb->sort, &links[CD_LINK_SORT]), "SORT");
  if (fcb->flags & CD_OWN)
    step(CD_OWN, dacwrrec(fcb, &fcb->owner, (int32_t)sizeof fcb->owner, &links[CD_LINK_OWNER]),
         "OWNER");
  // The range values are written with the partition record: a change of
  // ranges marks both.
  if ((fcb->flags & CD_RNG) && fcb->rngval && fcb->pbvhdr) fcb->flags |= CD_PBV;
  if ((fcb->flags & CD_PBV) && fcb->pbvhdr) {
    step(CD_PBV, dacwrpbv(fcb), "PBVHEAD");
    if ((fcb->flags & CD_RNG) && fcb->rngval)
      step(CD_RNG,
           dacwrrec(fcb, fcb->rngval, fcb->rngval->ods.length, &links[CD_LINK_RNG]), "CDFRNGVAL");
  }
  // The header must come last, because the first write of a record stores its new offset in the
  // links and sets this mark. Written earlier, the header would miss those offsets.
  if (fcb->flags & CD_DSF) {
    int64_t off = fcb->hdrOff;
    step(CD_DSF, fcb->cdfd->mt.fdwrite(fcb->cdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &off),
         "DSHDR");
  }
  return last;
}

}  // extern "C"
