// Row stepping over the deleted rows of an open table, segment by segment
// through its deleted-row map, and the trimming of a segment's row list to
// a row range.
#include <cstdint>
#include <climits>

#include "qvtbl.h"

namespace {

// Bounds that keep the row arithmetic in range: rows per segment as a
// header may hold them, and the largest row number considered (no table
// comes near it).
constexpr hs_obsno_t kMaxSeg = INT32_MAX;
constexpr hs_obsno_t kMaxObs = INT64_MAX / 4;

// One segment's deleted rows: rows start..end, and either no deleted row
// (none) or the bitmap.
struct Seg {
  hs_obsno_t start;
  hs_obsno_t end;
  bool none;
  const uint32_t* bm;
};

// The table's segment size and deleted-row map, got on first use.
int32_t Map(QV_YOEHDL* yoe, hs_obsno_t* segsize) {
  DA_FID* fp = yoe->fid;
  if (!fp || !fp->xoehdr || fp->xoehdr->idxsegsize <= 0 || fp->xoehdr->idxsegsize > kMaxSeg)
    return QV_ASSERT();
  *segsize = fp->xoehdr->idxsegsize;
  if (yoe->rd.delmap) return 0;
  DA_DMP* dmp = nullptr;
  int32_t rc = fp->head.mt.getdelmap(fp, &dmp);
  if (rc != 0) return rc;
  if (!dmp) return QV_ASSERT();
  yoe->rd.delmap = dmp;
  return 0;
}

// Reads the map of the segment of row r (r >= 1).  A bitmap that does not
// cover the whole segment is refused.
int32_t ReadSeg(QV_YOEHDL* yoe, hs_obsno_t segsize, hs_obsno_t r, Seg* seg) {
  seg->start = (r - 1) / segsize * segsize + 1;
  seg->end = seg->start + segsize - 1;
  uint32_t* bm = nullptr;
  int32_t bsize = 0;
  int32_t rc = yoe->rd.delmap->mt.readdelmap(yoe->rd.delmap, seg->start, &bm, &bsize);
  seg->none = rc == DA_RC_NODELMAP;
  seg->bm = bm;
  if (seg->none) return 0;
  if (rc != 0) return rc;
  if (!bm || bsize < 0 || (hs_obsno_t)bsize / 4 < (segsize + 31) / 32) return QV_ASSERT();
  return 0;
}

inline bool Deleted(const Seg& seg, hs_obsno_t r) {
  hs_obsno_t j = r - seg.start;
  return (seg.bm[j / 32] & (0x80000000u >> (j % 32))) != 0;
}

inline hs_obsno_t Min(hs_obsno_t a, hs_obsno_t b) { return a < b ? a : b; }
inline hs_obsno_t Max(hs_obsno_t a, hs_obsno_t b) { return a > b ? a : b; }

}  // namespace

extern "C" {

int32_t qvpvobs(QV_YOEHDL* yoe, hs_obsno_t firstobs, hs_obsno_t begobs, hs_obsno_t* prvobs) {
  hs_obsno_t s;
  int32_t rc = Map(yoe, &s);
  if (rc != 0) return rc;
  // Rows count from 1; nothing before the range is ever answered.
  hs_obsno_t lo = Max(firstobs, 1);
  begobs = Min(begobs, kMaxObs);
  while (begobs >= lo) {
    Seg seg;
    if ((rc = ReadSeg(yoe, s, begobs, &seg)) != 0) return rc;
    if (seg.none) {
      *prvobs = begobs;
      return 0;
    }
    hs_obsno_t stop = Max(seg.start, lo);
    for (hs_obsno_t r = begobs; r >= stop; --r) {
      if (!Deleted(seg, r)) {
        *prvobs = r;
        return 0;
      }
    }
    begobs = stop - 1;
  }
  *prvobs = begobs;
  return QV_RC_NOMOREOBS;
}

int32_t qvnxobs(QV_YOEHDL* yoe, hs_obsno_t lastobs, hs_obsno_t begobs, hs_obsno_t* nxtobs) {
  hs_obsno_t s;
  int32_t rc = Map(yoe, &s);
  if (rc != 0) return rc;
  begobs = Max(begobs, 1);
  lastobs = Min(lastobs, kMaxObs);
  while (begobs <= lastobs) {
    Seg seg;
    if ((rc = ReadSeg(yoe, s, begobs, &seg)) != 0) return rc;
    if (seg.none) {
      *nxtobs = begobs;
      return 0;
    }
    hs_obsno_t last = Min(seg.end, lastobs);
    for (hs_obsno_t r = begobs; r <= last; ++r) {
      if (!Deleted(seg, r)) {
        *nxtobs = r;
        return 0;
      }
    }
    begobs = last + 1;
  }
  *nxtobs = begobs;
  return QV_RC_NOMOREOBS;
}

// A segment without a map is passed only up to its own end (capped at
// lastobs): the rows of the next segment are counted only once its map is
// read.
int32_t qvskobs(QV_YOEHDL* yoe, hs_obsno_t lastobs, hs_obsno_t begobs, hs_obsno_t numskip,
                hs_obsno_t* nxobs) {
  hs_obsno_t s;
  int32_t rc = Map(yoe, &s);
  if (rc != 0) return rc;
  begobs = Max(begobs, 1);
  lastobs = Min(lastobs, kMaxObs);
  while (numskip > 0 && begobs <= lastobs) {
    Seg seg;
    if ((rc = ReadSeg(yoe, s, begobs, &seg)) != 0) return rc;
    hs_obsno_t last = Min(seg.end, lastobs);
    if (seg.none) {
      hs_obsno_t rows = last - begobs + 1;
      if (numskip <= rows) {
        *nxobs = begobs + numskip;
        return 0;
      }
      numskip -= rows;
      begobs = last + 1;
      continue;
    }
    for (hs_obsno_t r = begobs; r <= last; ++r) {
      begobs = r + 1;
      if (!Deleted(seg, r) && --numskip == 0) {
        *nxobs = begobs;
        return 0;
      }
    }
  }
  *nxobs = begobs;
  return QV_RC_NOMOREOBS;
}

int32_t qvisdel(QV_YOEHDL* yoe, hs_obsno_t obsno, int* isdel) {
  *isdel = 0;
  hs_obsno_t s;
  int32_t rc = Map(yoe, &s);
  if (rc != 0) return rc;
  if (obsno < 1) return QV_ASSERT();
  Seg seg;
  if ((rc = ReadSeg(yoe, s, obsno, &seg)) != 0) return rc;
  if (!seg.none) *isdel = Deleted(seg, obsno) ? 1 : 0;
  return 0;
}

int32_t qvckranm(const DA_XOEHEAD* xoehdr, const QV_SEGPB* spb, int32_t segno, ix_list_t list,
                 qv_maskl_t mask) {
  hs_obsno_t s = xoehdr->idxsegsize;
  if (s <= 0 || s > kMaxSeg) return QV_ASSERT();
  int32_t rc = 0;
  if (segno == spb->firstseg && spb->firstobs > 1) {
    hs_obsno_t first = (hs_obsno_t)spb->firstseg * s + 1;
    hs_obsno_t n = spb->firstobs - first;
    if (n > 0) rc = mask(list, first, n, s);
  }
  if (segno == spb->lastseg && spb->lastobs < xoehdr->numobs) {
    hs_obsno_t last = Min(xoehdr->numobs, ((hs_obsno_t)spb->lastseg + 1) * s);
    hs_obsno_t n = last - spb->lastobs;
    if (n > 0) {
      int32_t r2 = mask(list, spb->lastobs + 1, n, s);
      if (rc == 0) rc = r2;
    }
  }
  return rc;
}

int32_t qvckran(const DA_XOEHEAD* xoehdr, const QV_SEGPB* spb, int32_t segno, ix_list_t list) {
  return qvckranm(xoehdr, spb, segno, list, ixmaskl);
}

}  // extern "C"
