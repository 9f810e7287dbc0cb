// Generations of monthly and yearly clusters: the dates of the slots, the
// slots an input or update open takes, the rollout of the oldest
// generations and its commit when the control block's last open ends.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dalk.h"
#include "damem.h"
#include "darc.h"
#include "zdate.h"

namespace {

// Month, day and year of a date; false for a date the calendar rejects.
bool Split(double date, int* m, int* d, int* y) {
  // A nonzero ziddtck means the date is rejected; m, d and y are then left unset, so callers must
  // test the result before using them.
  if (ziddtck(date) != 0) return false;
  zidmdyd(m, d, y, date);
  return true;
}

// Day 1 of month m (1..12) of year y, or false outside the calendar.
bool First(int m, int64_t y, double* out) {
  // The year arrives as 64 bits and is range-checked before the cast to int, so slot arithmetic
  // that runs far out of the calendar fails here instead of wrapping.
  if (y < Z_YEAR_MIN || y > Z_YEAR_MAX) return false;
  *out = ziddmdy(m, 1, (int)y);
  return true;
}

}  // namespace

extern "C" {

// Snaps a date back to the start of its period: 17 March 2021 gives 1 March 2021 for a monthly
// cluster and 1 January 2021 for a yearly one. The input is passed by value, so obase may point at
// the same variable, as ComputeRollout does.
hs_int32_t dagenbase(uint32_t flags, double inbase, double* obase) {
  int32_t kind = CD_KIND(flags);
  if (kind != CD_KMONTH && kind != CD_KYEAR) return DA_ASSERT();
  int m, d, y;
  if (!Split(inbase, &m, &d, &y)) return DA_RC_INVALID;
  if (!First(kind == CD_KMONTH ? m : 1, y, obase)) return DA_RC_INVALID;
  return 0;
}

// Gives the date of the slot inum periods after inbase; inum may be negative. inbase should be the
// first day of a period, but the day itself plays no part in the result.
hs_int32_t dagenint(uint32_t flags, double inbase, int32_t inum, double* obase) {
  int32_t kind = CD_KIND(flags);
  if (kind == CD_KPART || kind == CD_KLIST) {
    *obase = ztoday();
    return 0;
  }
  if (kind != CD_KMONTH && kind != CD_KYEAR) return DA_ASSERT();
  int m, d, y;
  if (!Split(inbase, &m, &d, &y)) return DA_RC_INVALID;
  if (kind == CD_KMONTH) {
    if (d != 1) DA_ASSERT();
    // Months are counted from year 0 with January as 0, so a year change needs no special case:
    // March 2021 plus 11 is 24265, which is year 2022, remainder 1, February.
    int64_t h = 12 * (int64_t)y + m - 1 + inum;
    // Division rounds down for negative counts too: h = -1 gives year -1 and month 12, where plain
    // division would give year 0 and month 0.
    int64_t hy = h >= 0 ? h / 12 : -((-h + 11) / 12);
    int hm = (int)(h - 12 * hy) + 1;
    if (!First(hm, hy, obase)) return DA_RC_INVALID;
    return 0;
  }
  if (d != 1 || m != 1) DA_ASSERT();
  if (!First(1, (int64_t)y + inum, obase)) return DA_RC_INVALID;
  return 0;
}

// Counts the periods from inbase to indate by calendar month or year, ignoring the day: from 1
// November 2020 to 15 February 2021 is 3 months, or 1 year. A date in the same period gives 0; one
// in an earlier period returns CD_RC_BEFORE and leaves nints alone.
hs_int32_t danumints(uint32_t flags, double inbase, double indate, int32_t* nints) {
  int32_t kind = CD_KIND(flags);
  if (kind != CD_KMONTH && kind != CD_KYEAR) return DA_ASSERT();
  int bm, bd, by, im, id, iy;
  if (!Split(inbase, &bm, &bd, &by) || !Split(indate, &im, &id, &iy)) return DA_RC_INVALID;
  if (iy < by || (kind == CD_KMONTH && iy == by && im < bm)) return CD_RC_BEFORE;
  int64_t n = kind == CD_KMONTH ? (12 * (int64_t)iy + im) - (12 * (int64_t)by + bm)
                                : (int64_t)iy - by;
  *nints = (int32_t)n;
  return 0;
}

// Sets the inclusive slot range for an input open. A relative number counts from genhigh (with
// genhigh 5, -2 is slot 3), an absolute number is one-based, and with neither flag the whole table
// is taken. A single generation is refused while the block already has open members.
hs_int32_t ComputeRange(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t* gmin, int32_t* gmax) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  int32_t kind = CD_KIND(h->flags);
  if (ostr->flags & CD_OF_RELGEN) {
    if (kind == CD_KLIST || fcb->nmemopen > 0) return CD_RC_GENRANGE;
    int64_t n = (int64_t)h->genhigh + ostr->gennum_max;
    if (n < 0 || n >= h->genmax) return CD_RC_GENRANGE;
    if (cdmem(h, (int32_t)n)->gennum == -1) return DA_RC_NOTFOUND;
    *gmin = *gmax = (int32_t)n;
    return 0;
  }
  if (ostr->flags & CD_OF_ABSGEN) {
    if (fcb->nmemopen > 0 || ostr->gennum_max < 1) return CD_RC_GENRANGE;
    if (ostr->gennum_max > h->genmax) {
      // The largest 32-bit value asks for the highest slot in use. The request itself is
      // rewritten, so the caller's ostr then holds the real one-based number; with genhigh at -1
      // it becomes 0 and nothing is found.
      if (ostr->gennum_max != 0x7fffffff) return CD_RC_GENRANGE;
      ostr->gennum_max = h->genhigh + 1;
      if (ostr->gennum_max < 1) return DA_RC_NOTFOUND;
    }
    int32_t s = ostr->gennum_max - 1;
    if (cdmem(h, s)->gennum == -1) return DA_RC_NOTFOUND;
    *gmin = *gmax = s;
    return 0;
  }
  *gmin = 0;
  *gmax = h->genmax - 1;
  return 0;
}

// Chooses the slot an update open appends to and leaves it in appnum. If that slot must be
// created, the range comes back empty (0 to -1) and dacreopen creates the member. A slot past the
// table shifts the entries in memory only; the old tables stay until CommitRollout deletes them.
hs_int32_t ComputeRollout(CD_FCB* fcb, DA_OPNSTR* ostr, int32_t* gmin, int32_t* gmax) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  uint32_t kind = (uint32_t)CD_KIND(h->flags);
  int64_t n;
  if (ostr->flags & CD_OF_RELGEN) {
    // With genhigh below genmax, this limit keeps a relative request from rolling out the whole
    // table, a case that takes its dates from gendate.
    if (ostr->gennum_max >= h->genmax) return CD_RC_GENRANGE;
    n = (int64_t)h->genhigh + ostr->gennum_max;
    if (n < 0) return CD_RC_GENRANGE;
    if (n <= h->genhigh && cdmem(h, (int32_t)n)->gennum != -1) {
      *gmin = *gmax = fcb->appnum = (int32_t)n;
      return 0;
    }
  } else if (ostr->flags & CD_OF_ABSGEN) {
    if (ostr->gennum_max < 1 || ostr->gennum_max > h->genmax) return CD_RC_GENRANGE;
    *gmin = *gmax = fcb->appnum = ostr->gennum_max - 1;
    return 0;
  } else {
    int32_t k = 0;
    // A missing, zero or negative date means the newest generation, as does a date in a period no
    // later than slot genhigh; both open slots 0 to genhigh.
    bool newest = ostr->gendate <= 0 || std::isnan(ostr->gendate);
    if (!newest) {
      hs_int32_t rc = danumints(kind, h->gendate, ostr->gendate, &k);
      if (rc != 0) return rc;
      newest = k <= h->genhigh;
    }
    if (newest) {
      *gmin = 0;
      *gmax = h->genhigh;
      fcb->appnum = h->genhigh;
      return 0;
    }
    n = k;
  }
  *gmin = 0;
  *gmax = -1;
  if (n < h->genmax) {
    fcb->appnum = (int32_t)n;
    return 0;
  }
  // Rollout of the oldest generations.
  int64_t roll = n - h->genmax + 1;
  // With genmax 12 and a wanted slot 13, two generations roll out: slots 2 to 11 move to 0 to 9,
  // and slots 10 and 11 become empty. A jump beyond the table length rolls out each slot once.
  int32_t nroll = roll > h->genmax ? h->genmax : (int32_t)roll;
  int32_t* vec = (int32_t*)malloc(sizeof(int32_t) * (size_t)nroll);
  if (!vec) return DA_RC_NOMEM;
  // The table numbers must be saved before the entries are overwritten, as CommitRollout finds the
  // tables by them. -1 marks a slot that had no table.
  for (int32_t i = 0; i < nroll; i++) {
    DA_CDFMEM* m = cdmem(h, i);
    vec[i] = m->gennum == -1 ? -1 : m->realnum;
  }
  double base = h->gendate;
  int32_t kept = 0;
  if (nroll < h->genmax) {
    kept = h->genmax - nroll;
    memmove(cdmem(h, 0), cdmem(h, nroll), sizeof(DA_CDFMEM) * (size_t)kept);
    base = cdmem(h, 0)->gendate;
  } else {
    // The request's period becomes the last slot.
    hs_int32_t rc = dagenbase(kind, ostr->gendate, &base);
    // Counting back genmax - 1 periods puts the request in the last slot: for 12 months and May
    // 2022 the base is 1 June 2021.
    if (rc == 0) rc = dagenint(kind, base, 1 - h->genmax, &base);
    if (rc != 0) {
      free(vec);
      return rc;
    }
  }
  // Freed slots still need dates, so each is marked empty and dated from the new base.
  for (int32_t s = kept; s < h->genmax; s++) {
    DA_CDFMEM* m = cdmem(h, s);
    double d = 0;
    hs_int32_t rc = dagenint(kind, base, s, &d);
    if (rc != 0) {
      free(vec);
      return rc;
    }
    memset(m, 0, sizeof *m);
    m->gennum = -1;
    m->gendate = d;
  }
  h->gendate = base;
  // genhigh follows the slots moved: the highest still in use.
  int32_t high = -1;
  for (int32_t s = 0; s < h->genmax; s++)
    if (cdmem(h, s)->gennum != -1) high = s;
  h->genhigh = high;
  free(fcb->rollvec);
  fcb->rollvec = vec;
  fcb->nroll = nroll;
  fcb->appnum = h->genmax - 1;
  return 0;
}

// Deletes the rolled-out tables, takes their rows off the cluster's totals and writes the header.
// Callers close the members first. A failure on one table does not stop the others; the last error
// is returned.
hs_int32_t CommitRollout(CD_FCB* fcb) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  DA_LIB* lp = &fcb->lib->pub;
  hs_int32_t last = 0;
  // Shifted entries still carry their old numbers, so each slot in use is renumbered; mnum is
  // one-based.
  for (int32_t s = 0; s < h->genmax; s++) {
    DA_CDFMEM* m = cdmem(h, s);
    if (m->gennum == -1) continue;
    m->gennum = s;
    if (fcb->memvec) fcb->memvec[s].mnum = s + 1;
  }
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  for (int32_t i = 0; i < fcb->nroll; i++) {
    if (fcb->rollvec[i] == -1) continue;
    U_SNAME name;
    int32_t num = fcb->rollvec[i];
    if (dacdfmem(&fcb->name, &num, &name) != 0) {
      last = DA_ASSERT();
      continue;
    }
    // Only a table that opens as a member of a cluster is deleted, and
    // only under its member lock: another process may read it.
    DA_LOCK* lid = nullptr;
    int32_t ownpid = 0;
    int32_t tid = (int32_t)gettid();
    hs_int32_t rc = lp->mt.lockmem(lp, &name, DA_MEMDATA, DA_LKMEMBER, DA_OMUPDATE, tid, 0, &lid,
                                   &ownpid);
    // Without the lock the table is kept and its rows stay in the totals.
    if (rc != 0) {
      hsprint("CommitRollout: Failure from DALOCKMEM: Member=%.*s Reason=%s\n", name.len,
              name.name, hsstrer(rc));
      last = rc;
      continue;
    }
    DA_FID* mfid = nullptr;
    rc = OpenMemRead(fcb, &name, &mfid);
    bool member = false;
    if (rc < 0) {
      hsprint("CommitRollout: Failure from OpenMemRead: Member=%.*s Reason=%s\n", name.len,
              name.name, hsstrer(rc));
      last = rc;
    } else {
      DA_XOEHEAD* mx = mfid->xoehdr;
      member = (mx->flags & DA_XOE_CLMEMBER) != 0;
      // The counts live in the member's own header, so they are read before closefid.
      if (member) {
        if (mx->numobs > 0 || mx->numdelete > 0) fcb->flags |= CD_XOE;
        x->numobs -= mx->numobs;
        x->numdelete -= mx->numdelete;
        if (x->numobs < 0) x->numobs = 0;
        if (x->numdelete < 0) x->numdelete = 0;
      } else {
        hsprint("CommitRollout: Member=%.*s is not a member table; kept\n", name.len, name.name);
      }
      // The table must be closed before it is deleted; if the close fails, clearing member keeps
      // it on disk.
      rc = mfid->head.mt.closefid(mfid);
      if (rc != 0) {
        hsprint("CommitRollout: Failure from DACLOSE: Member=%.*s Reason=%s\n", name.len,
                name.name, hsstrer(rc));
        last = rc;
        member = false;
      }
    }
    if (member) {
      rc = damdfdel(lp, &name);
      if (rc != 0) {
        DA_ASSERT();
        hsprint("CommitRollout: Failure from DADELETE: Member=%.*s Reason=%s\n", name.len,
                name.name, hsstrer(rc));
        last = rc;
      }
    }
    lp->mt.unlockmem(lp, lid, DA_LKMEMBER, DA_OMUPDATE, tid);
  }
  h->gendate = cdmem(h, 0)->gendate;
  hs_int32_t rc = dacwrcdf(fcb);
  if (rc != 0) {
    DA_ASSERT();
    hsprint("-CDFHEAD flush failed on %.*s: Reason=%s\n", fcb->name.len, fcb->name.name,
            hsstrer(rc));
    last = rc;
  } else {
    // The bit is cleared only after a successful write, so a header that failed stays marked as
    // changed.
    fcb->flags &= ~(uint32_t)CD_CDF;
  }
  if (fcb->flags & CD_XOE) {
    rc = dacwrrec(fcb, &fcb->xoe, (int32_t)sizeof fcb->xoe, &fcb->dshdr.links[CD_LINK_XOE]);
    if (rc != 0) {
      hsprint("CommitRollout: XOEHEAD flush failed on %.*s: Reason=%s\n", fcb->name.len,
              fcb->name.name, hsstrer(rc));
      last = rc;
    } else {
      fcb->flags &= ~(uint32_t)CD_XOE;
    }
  }
  return last;
}

}  // extern "C"
