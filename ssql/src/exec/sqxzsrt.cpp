// The executor's sort driver (see sqxzsrt.h).
//
// The front end calls back into this driver while its own frames (and, for
// a large sort, its threads) are live, so nothing called from a callback
// may leave through the statement's abort jump: each callback runs what can
// abandon the request (a producer step, a new work page, the dump file's
// open) under a jump of its own, stops the sort with a failure status, and
// sqxzssp abandons the request only once the front end has returned.
#include "sqxzsrt.h"

#include <unistd.h>

#include <csetjmp>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "xc.h"
#include "xm.h"
#include "yp.h"
#include "zstr.h"

namespace {

constexpr int64_t kFirst = 8;  // records start at byte 8 of a page

int64_t Round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// Memory a sort's input or output buffer may hold before its pages go to
// the dump file: 512 MiB, and no more than a sixteenth of the machine.
constexpr int64_t kSortBufBytes = int64_t{512} << 20;

// Memory slots of a sort's buffers.  A row written once into a page is read
// from there: a buffer of one slot writes every page to the dump file and
// reads it back, twice per row, input and output.  The slots take their
// pages as the rows come (a small sort takes few).  Under a page budget
// (the DETAILS token "xmempages=") a buffer keeps one slot: slots that took
// the budget's last pages would leave none for the next buffer's first.
int32_t SortSlots(SQL_GCB* gcb) {
  const int64_t page = sqxbsiz(gcb);  // starts the budget
  if (gcb->xmempages >= 0) return 1;
  int64_t bytes = kSortBufBytes;
  const long pages = sysconf(_SC_PHYS_PAGES), psize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && psize > 0 && (int64_t)pages / 16 * psize < bytes) bytes = (int64_t)pages / 16 * psize;
  const int64_t n = page > 0 ? bytes / page : 1;
  return n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

int32_t Count(const char* page) {
  int32_t n;
  memcpy(&n, page, sizeof n);
  return n;
}

void SetCount(char* page, int32_t n) { memcpy(page, &n, sizeof n); }

SQXZSRT* Of(SORTSTR* s) { return static_cast<SQXZSRT*>(s->fiddata); }

// Runs fn(z, arg) under an abort jump of its own: a request abandoned in
// it stops the sort (SQX_ZS_FAIL) and its status is kept in the
// descriptor until the front end has returned.
template <class A>
int32_t Guarded(int32_t (*fn)(SQXZSRT*, A), SQXZSRT* z, A arg) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return SQX_ZS_FAIL;
  const int v = setjmp(jb);
  int32_t rc = SQX_ZS_FAIL;
  if (v == 0)
    rc = fn(z, arg);
  else
    z->abandoned = v;
  hssetabort(old, nullptr);
  return rc;
}

// ------------------------------------------------------------ input readers

// The producer's answer to getrec as the front end takes it.
int32_t Produced(SQXZSRT* z, int32_t rc) {
  SQSTEP* p = z->src;
  if (rc == SQX_RC_EOF) return SQX_ZS_END;
  if (rc == SQX_RC_LATER) {
    z->stopped = 1;
    return SQX_ZS_FAIL;
  }
  if (rc >= 0) return 0;
  char name[9];
  memcpy(name, p->name, 8);
  name[8] = 0;
  for (int i = 7; i >= 0 && (name[i] == ' ' || name[i] == 0); --i) name[i] = 0;
  xpmlog(3, 343, name);
  if (rc == SQX_RC_STOP)
    z->gcb->preprc |= SQX_PRC_STOP;
  else if (rc == SQX_RC_ERROR || rc == SQX_RC_NOMEM)
    z->gcb->preprc |= SQX_PRC_ERROR;
  else if (rc == SQX_RC_INTERNAL || rc == SQX_RC_INTERNAL2)
    z->gcb->preprc |= SQX_PRC_INCONS;
  return SQX_ZS_FAIL;
}

int32_t get_src(SQXZSRT* z, char* row) {
  SQSTEP* p = z->src;
  // Before every row read, as the dispatcher before every frame.
  if (__atomic_load_n(&z->gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) return Produced(z, SQX_RC_LATER);
  p->buf = row;
  return Produced(z, p->fun(SQX_GETREC, p->step, 0));
}

// A filter straight over a scan: the row test runs here, row by row,
// instead of through the action stack.
int32_t get_fil(SQXZSRT* z, char* row) {
  SQSTEP* p = z->src;
  p->buf = row;
  return Produced(z, sqxfilpull(p->step));
}

int32_t NextInPage(SQXZSRT* z, int) {
  char* p = sqxbrnx(z->in.xbuf);
  if (!p || Count(p) <= 0) return SQX_ZS_END;
  z->in.page = p;
  z->in.pagoff = kFirst;
  return 0;
}

int32_t get_xbuf(SQXZSRT* z, char* row) {
  SQXZSTREAM& in = z->in;
  if (Count(in.page) <= 0) {
    const int32_t rc = Guarded(NextInPage, z, 0);
    if (rc != 0) return rc;
  }
  // The count is consumed as the records are read.
  SetCount(in.page, Count(in.page) - 1);
  memcpy(row, in.page + in.pagoff, (size_t)in.lrecl);
  in.pagoff += in.lrecl + in.pad;
  return 0;
}

// A member read to its end answers a short read, a failure: when the
// caller told how many records it holds, the input ends after them.
int32_t get_xc(SQXZSRT* z, char* row) {
  if (z->in.recs >= 0 && z->zsort.info.inrec >= z->in.recs) return SQX_ZS_END;
  return xcread(z->sorfd, row, z->in.lrecl);
}

// ------------------------------------------------------------ callbacks

int sortinit(SORTSTR* s) {
  SQXZSRT* z = Of(s);
  s->reclen = (int32_t)z->in.lrecl;
  s->nrecs = -1;
  if (z->src) {
    // A filter's rows are estimated by its scan's.
    SQLOP* node = z->src->step;
    if (node && node->code == SQL_FIL) node = sqwget(node, 1);
    const SQLOP* tabl = node && node->code == SQL_SRC ? sqwget(node, 1) : nullptr;
    const SQLDS* ds = tabl && tabl->code == SQL_TABL ? tabl->u.tleaf.ds : nullptr;
    if (ds && ds->nobs >= 0)
      s->nrecs = -ds->nobs;
    else if (ds && ds->maxobs >= 0)
      s->nrecs = -ds->maxobs;
  } else if (z->in.xbuf) {
    s->nrecs = z->in.recs;
  }
  s->bufp = nullptr;
  auto* keys = static_cast<ZSORKEY*>(
      xmalloc(s->mpool, (long)z->sorvn * (long)sizeof(ZSORKEY), XM_ZERO));
  if (!keys) return s->memrc != 0 ? s->memrc : HS_RC_NOCAT;
  int64_t at = 0;
  for (int32_t i = 0; i < z->sorvn; ++i) {
    const SORVDSTR& v = z->sorvd[i];
    ZSORKEY& k = keys[i];
    k.leng = v.leng;
    k.pos = v.pos;
    k.type = v.type;
    k.seq = v.flags;
    k.offset = at;
    if (k.type == 2 && s->xlat) k.type = -1;
    if (k.type < 0) s->xlatkey = 1;
    if (k.seq == 2) s->descend = 1;
    at += v.leng;
  }
  s->keys = keys;
  s->klen = s->keylen = (int32_t)at;
  s->lrecl = (int32_t)Round8(at + s->reclen);
  return 0;
}

void sortfin(SORTSTR* s) {
  if (s->mpool && s->mpool != XM_THREAD_POOL) xmpoold(s->mpool);
  s->mpool = nullptr;
}

// The dump file, once the output passes one page (it cannot page out
// before).
int32_t OpenDump(SQXZSRT* z, int) {
  SQL_GCB* gcb = z->gcb;
  if (!gcb->xmemfid) sqxmini(gcb);
  if (!static_cast<SQXMEMFILE*>(gcb->xmemfid)->xcb) sqxmopn(gcb);
  return 0;
}

int32_t Read(SQXZSRT* z, char* row) { return z->getfnc(z, row); }

// The sorted rows stay in the sort: the output pages take none of them.
bool Holding(const SORTSTR* s) { return s->hold && !s->nodupkey && !s->noduprec; }

int sortget(SORTSTR* s, char* record) {
  SQXZSRT* z = Of(s);
  char* row = record + s->keylen;
  const int32_t rc = z->src ? Guarded(Read, z, row) : z->getfnc(z, row);
  if (rc < 0 || (rc & 0xFFFFFF) == SQX_ZS_END) return rc;
  sortkey(reinterpret_cast<unsigned char*>(record), row, z->sorvn, z->sorvd, s->xlat);
  // The front end counts the record once this returns.
  const SQXMEMFILE* mf = static_cast<const SQXMEMFILE*>(z->gcb->xmemfid);
  if (!Holding(s) && (!mf || !mf->xcb) && s->inrec + 1 > z->out.pagrecs && Guarded(OpenDump, z, 0) != 0)
    return SQX_ZS_FAIL;
  return 0;
}

// A bin being filled by sortbin: its records, how many were asked for and
// how many are complete.
struct Bin {
  SORTSTR* s;
  char* at;
  int want;
  int got;
};

// Fills the bin record after record: each row straight into its record,
// then the record's key area.  The status of the row after the last.
int32_t FillBin(SQXZSRT* z, Bin* b) {
  SORTSTR* s = b->s;
  const size_t len = (size_t)s->keylen + (size_t)s->reclen;
  for (char* record = b->at + (size_t)b->got * len; b->got < b->want; record += len) {
    const int32_t rc = z->getfnc(z, record + s->keylen);
    if (rc != 0) return rc;
    sortkey(reinterpret_cast<unsigned char*>(record), record + s->keylen, z->sorvn, z->sorvd, s->xlat);
    ++b->got;
  }
  return 0;
}

// A filter's rows pulled for a bin: a compiled filter's rows run under one
// hold of the statement's code for the whole bin (sqxfilbatch).
int32_t FillPulled(SQXZSRT* z, Bin* b) {
  SQLOP* fil = z->src->step;
  SQXFILBATCH hold;
  const bool batch = sqxfilbatch(fil, &hold);
  const int32_t rc = FillBin(z, b);
  if (batch) sqxfilunbatch(fil, true);
  return rc;
}

// The front end's bin source over a producer step: sortget for a whole
// bin, with one abort jump around the producer's rows of the bin instead of
// one per row.
int sortbin(SORTSTR* s, char* bin, int want, int* got) {
  SQXZSRT* z = Of(s);
  Bin b{s, bin, want, 0};
  const int32_t rc = Guarded(z->getfnc == get_fil ? FillPulled : FillBin, z, &b);
  // Abandoned inside the bin, the batch's hold was put back with the rest.
  if (z->abandoned && z->getfnc == get_fil) sqxfilunbatch(z->src->step, false);
  *got = b.got;
  if (rc < 0) return rc;
  // The records are counted once this returns.
  const SQXMEMFILE* mf = static_cast<const SQXMEMFILE*>(z->gcb->xmemfid);
  if (b.got > 0 && !Holding(s) && (!mf || !mf->xcb) && s->inrec + b.got > z->out.pagrecs &&
      Guarded(OpenDump, z, 0) != 0)
    return SQX_ZS_FAIL;
  return rc;
}

int32_t NextOutPage(SQXZSRT* z, int) {
  char* next = sqxbwnx(z->out.xbuf);
  if (!next) return -1;
  SetCount(next, 0);
  z->out.page = z->curr.pagecurr = next;
  z->curr.acpart.off = kFirst;
  return 0;
}

int sortput(SORTSTR* s, char* record) {
  SQXZSRT* z = Of(s);
  SQXZSTREAM& o = z->out;
  char* page = z->curr.pagecurr;
  SetCount(page, Count(page) + 1);
  ++o.recs;
  char* at = page + z->curr.acpart.off;
  memcpy(at, record + s->keylen, (size_t)z->in.lrecl);
  if (o.pad) memset(at + z->in.lrecl, 0, (size_t)o.pad);
  if (Count(page) < o.pagrecs) {
    z->curr.acpart.off += o.lrecl;
    return 0;
  }
  sqxbwrt(o.xbuf);
  const int32_t rc = Guarded(NextOutPage, z, 0);
  if (rc == 0) return 0;
  if (rc == -1) xpmlog(3, 541);
  return SQX_ZS_FAIL;
}

// A held sort joins the statement's chain, and leaves it when dropped.
void Chain(SQXZSRT* z) {
  z->heldnext = static_cast<SQXZSRT*>(z->gcb->heldsorts);
  z->gcb->heldsorts = z;
}

void Unhold(SQXZSRT* z) {
  z->sblk = nullptr;
  z->sn = z->si = 0;
  if (!z->zsort.info.held) return;
  zsdrop(&z->zsort.info);
  if (SQL_GCB* gcb = z->gcb) {
    for (void** at = &gcb->heldsorts; *at; at = reinterpret_cast<void**>(&static_cast<SQXZSRT*>(*at)->heldnext)) {
      if (*at == z) {
        *at = z->heldnext;
        break;
      }
    }
  }
  z->heldnext = nullptr;
}

// The next sorted row of a held sort.
int32_t HeldRow(SQXZSRT* z, char** rec) {
  VARPART& c = z->curr;
  if (z->si >= z->sn) {
    char* blk = nullptr;
    int n = 0;
    const int rc = zsnext(&z->zsort.info, &blk, &n);
    if (rc != 0) {
      xprlog(rc);
      xpmlog(3, 536);
      Unhold(z);
      c.eof = 1;
      return SQX_RC_ERROR;
    }
    if (n <= 0) {
      // Read to its end: what the sort holds goes now.
      Unhold(z);
      c.eof = 1;
      return SQX_RC_EOF;
    }
    z->sblk = blk;
    z->sn = n;
    z->si = 0;
  }
  const SORTSTR& s = z->zsort.info;
  const size_t len = (size_t)s.keylen + (size_t)s.reclen;
  *rec = z->sblk + (size_t)z->si * len + (size_t)s.keylen;
  ++z->si;
  ++c.acpart.recs_read;
  return 0;
}

}  // namespace

void sqxzsdra(SQL_GCB* gcb) {
  while (auto* z = static_cast<SQXZSRT*>(gcb->heldsorts)) Unhold(z);
}

namespace {

// Copies a key's n bytes: up to 32 of them by two moves of equal width
// that overlap in the middle, without a call; longer ones by memcpy.  The
// key area and the row do not overlap.
template <size_t W>
void Two(unsigned char* to, const char* from, size_t n) {
  unsigned char a[W], b[W];
  memcpy(a, from, W);
  memcpy(b, from + n - W, W);
  memcpy(to, a, W);
  memcpy(to + n - W, b, W);
}

void KeyBytes(unsigned char* to, const char* from, size_t n) {
  if (n >= 16) {
    if (n <= 32)
      Two<16>(to, from, n);
    else
      memcpy(to, from, n);
  } else if (n >= 8) {
    Two<8>(to, from, n);
  } else if (n >= 4) {
    Two<4>(to, from, n);
  } else if (n >= 2) {
    Two<2>(to, from, n);
  } else if (n == 1) {
    *to = (unsigned char)*from;
  }
}

}  // namespace

void sortkey(unsigned char* to, const char* row, int32_t n, const SORVDSTR* sorvd,
             const unsigned char* xlat) {
  for (int32_t i = 0; i < n; ++i) {
    const SORVDSTR& v = sorvd[i];
    if (v.leng > 0) KeyBytes(to, row + v.pos, (size_t)v.leng);
    if (v.type == 1)
      hscsdbl(to, v.leng);
    else if (xlat)
      zsttbl(reinterpret_cast<char*>(to), v.leng, xlat);
    if (v.flags == 2)
      for (int16_t k = 0; k < v.leng; ++k) to[k] = (unsigned char)~to[k];
    to += v.leng;
  }
}

int64_t sqxzssp(SQSTEP* step, SQXZSRT* z) {
  memcpy(z->tag, "SQXZSRT!", 8);
  // The rows of an earlier scan's sort, if still held, are not wanted.
  if (z->gcb) Unhold(z);
  z->gcb = step->gcb;
  z->host_sort = 0;
  SQL_GCB* gcb = z->gcb;
  SQXZSTREAM& in = z->in;
  SQXZSTREAM& o = z->out;
  if (in.lrecl < 1 || z->sorvn < 1 || !z->sorvd || (!z->src && !in.xbuf && !z->sorfd)) {
    xpmlog(3, 534, "sqxzssp", (long)in.recs, (long)in.lrecl, (int)z->sorvn);
    return -1;
  }
  if (!o.xbuf) {
    o.xbuf = sqxbini(step, SortSlots(gcb), &o.pagsiz);
    if (!o.xbuf) return -4;
  }
  if (!z->src && in.xbuf) {
    sqxbwrt(in.xbuf);
    in.page = sqxbr1(in.xbuf);
    if (!in.page) {
      xpmlog(3, 583);
      return -1;
    }
    in.pagoff = kFirst;
  } else if (!z->src && sqlxver(xcpoint(z->sorfd, 0))) {
    return -3;
  }
  o.lrecl = Round8(in.lrecl);
  o.pad = (int32_t)(o.lrecl - in.lrecl);
  o.pagrecs = (o.pagsiz - kFirst) / o.lrecl;
  if (o.pagrecs < 1) {
    xpmlog(3, 535, (long)in.lrecl, (long)o.pagsiz);
    return -1;
  }
  o.page = sqxbw1(o.xbuf, 1);
  if (!o.page) return -4;
  SetCount(o.page, 0);
  o.recs = 0;
  z->curr = VARPART{{kFirst, -1, 0}, 0, 0, o.page};

  if (z->src || in.recs > 1 || (!in.xbuf && in.recs < 0)) {
    XMPOOL* pool = xmpoolc(512, 1024, 0);
    if (!pool) return -4;
    memset(&z->zsort, 0, sizeof z->zsort);
    z->zsort.initf = sortinit;
    z->zsort.termf = sortfin;
    SORTSTR& s = z->zsort.info;
    s.mpool = pool;
    s.fiddata = s.fidout = z;
    s.nvar = s.nkeys = z->sorvn;
    s.v = z->sorvd;
    s.flags = z->sorflags;
    s.sortsize = 0;
    s.seqin = sortget;
    // A producer's rows a bin at a time, under one abort jump a bin.
    if (z->src) s.seqbin = sortbin;
    s.seqout = sortput;
    s.hold = z->stream ? 1 : 0;
    if (gcb->opt.xlat) {
      s.xlat = static_cast<unsigned char*>(gcb->opt.xlat);
      s.xlat2 = s.xlat + 256;
    } else {
      s.native = 1;
    }
    z->getfnc = z->src ? (z->src->step && z->src->step->code == SQL_FIL ? get_fil : get_src)
                : in.xbuf ? get_xbuf
                          : get_xc;
    // The producer writes into the sort's records; its own row comes back.
    char* srcbuf = z->src ? z->src->buf : nullptr;
    z->abandoned = 0;
    z->stopped = 0;
    const int rc = zsort(&z->zsort);
    if (z->src) z->src->buf = srcbuf;
    if (z->zsort.info.mpool) sortfin(&z->zsort.info);
    if (z->zsort.info.held) Chain(z);
    if (const int32_t abandoned = z->abandoned) {
      z->abandoned = 0;
      Unhold(z);
      hsabort(abandoned);
    }
    if (rc < 0) {
      Unhold(z);
      if (z->stopped) {
        z->stopped = 0;
        return SQX_ZS_STOPPED;
      }
      xprlog(rc);
      return -3;
    }
  } else if (in.recs == 1) {
    char* to = o.page + kFirst;
    if (in.xbuf) {
      memcpy(to, in.page + kFirst, (size_t)in.lrecl);
    } else {
      const int32_t rc = xcread(z->sorfd, to, in.lrecl);
      if (rc != 0) {
        xprlog(rc);
        return -3;
      }
    }
    if (o.pad) memset(to + in.lrecl, 0, (size_t)o.pad);
    SetCount(o.page, 1);
    o.recs = 1;
  }

  sqxbwrt(o.xbuf);
  sqxbwfn(o.xbuf);
  char* first = sqxbr1(o.xbuf);
  if (!first) {
    xpmlog(3, 583);
    return -1;
  }
  z->curr.pagecurr = first;
  z->curr.acpart.off = kFirst - o.lrecl;
  z->curr.acpart.currec = -1;
  z->curr.acpart.recs_read = 0;
  // Held: every record the sort took is read from it (no duplicates are
  // dropped then).
  if (z->zsort.info.held) return z->zsort.info.inrec;
  return o.recs;
}

int32_t sqxgsor(SQXZSRT* z, char** rec) {
  VARPART& c = z->curr;
  if (c.eof || !c.pagecurr) return SQX_RC_EOF;  // ended, or never sorted
  if (z->zsort.info.held) return HeldRow(z, rec);
  c.acpart.off += z->out.lrecl;
  c.acpart.currec += 1;
  if (c.acpart.currec >= Count(c.pagecurr)) {
    if (c.acpart.recs_read >= z->out.recs) {
      c.eof = 1;
      return SQX_RC_EOF;
    }
    char* page = sqxbrnx(z->out.xbuf);
    // A page read back must hold what was written there.
    if (!page || Count(page) < 1 || Count(page) > z->out.pagrecs) {
      xpmlog(3, 536);
      if (hsdebugbuild) xpmlog(3, 537, (long)c.acpart.recs_read, (long)z->out.recs);
      return SQX_RC_ERROR;
    }
    c.pagecurr = page;
    c.acpart.off = kFirst;
    c.acpart.currec = 0;
  }
  *rec = c.pagecurr + c.acpart.off;
  ++c.acpart.recs_read;
  return 0;
}

int32_t sqxzspf(SQL_GCB*, SQXZSRT* z) {
  if (z->gcb) Unhold(z);
  if (z->out.xbuf) sqxbtrm(z->out.xbuf);
  z->out.xbuf = nullptr;
  return 0;
}

void rmbr_curr_state(SQXZSRT* z, VARPART* dest) {
  *dest = z->curr;
  dest->hndl_bnot = sqxbnot(z->out.xbuf);
}

int32_t posn_to_second(const VARPART* state, SQXZSRT* z) {
  if (z->zsort.info.held) return SQX_RC_ERROR;
  z->curr = *state;
  if (sqxbnot(z->out.xbuf) == state->hndl_bnot) return 0;
  char* page = sqxbpnt(z->out.xbuf, state->hndl_bnot);
  if (!page) {
    xpmlog(3, 338, (int)state->hndl_bnot);
    return SQX_RC_ERROR;
  }
  z->curr.pagecurr = page;
  return 0;
}

int32_t sqxzskey(SORVDSTR* vd, const SQLOC& l, int16_t flags, int64_t rowlen, int32_t item) {
  const bool kind = (l.type == 1 && l.leng >= 1 && l.leng <= 8) || (l.type == 2 && l.leng >= 1);
  if (!kind || l.offset < 0 || l.offset > rowlen - l.leng) {
    xpmlog(3, 518, (int)item, (long)l.offset, (int)l.leng, (int)l.type, (long)rowlen);
    return SQX_RC_INTERNAL;
  }
  vd->pos = l.offset;
  vd->leng = l.leng;
  vd->type = l.type;
  vd->flags = flags;
  return 0;
}

int32_t sqxzsinb(SQSTEP* step, SQXZSTREAM* in, bool round) {
  if (in->lrecl < 1) {
    xpmlog(3, 534, "sqxzsinb", (long)in->recs, (long)in->lrecl, 0);
    return SQX_RC_INTERNAL;
  }
  if (in->xbuf) {
    if (hsdebugbuild) xpslog("%.8s: setup_inbuf, in.xbuf is not NULL!", step->name);
    sqxzsfrin(in);
  }
  in->xbuf = sqxbini(step, SortSlots(step->gcb), &in->pagsiz);
  if (!in->xbuf) return SQX_RC_NOMEM;
  in->page = sqxbw1(in->xbuf, 1);
  if (!in->page) return SQX_RC_NOMEM;
  SetCount(in->page, 0);
  in->pagoff = kFirst;
  in->recs = 0;
  in->pad = round ? (int32_t)(Round8(in->lrecl) - in->lrecl) : 0;
  in->pagrecs = (in->pagsiz - kFirst) / (in->lrecl + in->pad);
  if (in->pagrecs < 1) {
    xpmlog(3, 535, (long)in->lrecl, (long)in->pagsiz);
    return SQX_RC_INTERNAL;
  }
  return 0;
}

void sqxzsfrin(SQXZSTREAM* in) {
  if (in->xbuf) sqxbtrm(in->xbuf);
  in->xbuf = nullptr;
  in->page = nullptr;
}

bool sqxzsnxpg(SQXZSTREAM* in) {
  sqxbwrt(in->xbuf);
  in->page = sqxbwnx(in->xbuf);
  if (!in->page) return false;
  const int32_t none = 0;
  memcpy(in->page, &none, sizeof none);
  in->pagoff = 8;
  return true;
}
