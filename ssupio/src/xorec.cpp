// Records and positioning of open data sets (xo.h): selection, gets by
// record id, the layer's fast-path entries and the switch of fp.cur
// between them and the engine's, points, appends, rewrites, deletes,
// record ids, missing values and output loading.
#include <cstring>

#include "hsnum.h"
#include "xm.h"
#include "xo.h"
#include "xoint.h"
#include "yp.h"
#include "zstr.h"

namespace {

constexpr int32_t kNoRecFlag = 0x8000;   // no current record
constexpr int32_t kSelected = 0x80;
constexpr int32_t kDirect = 0x8;         // gets go straight to the engine's get
constexpr int32_t kLoading = 0x200000;
constexpr int32_t kEngSkipAll = 0x4000;  // eng_flags: every get is end of data
constexpr uint16_t kOwnNumber = 0x20;    // acc_ordr: the engine reads by number
constexpr uint16_t kOwnSkip = 0x80;      // acc_ordr: the engine skips records
// Longest record the layer takes from an engine.
constexpr int64_t kMaxLrecl = (int64_t)1 << 31;

// The number sits in bytes 8 to 15 of the id, behind the code in byte 0, so the caller must pass
// at least 16 readable bytes. memcpy is used because the id may not be aligned for an int64_t.
int64_t RidNumber(const char* rid) {
  int64_t n = 0;
  memcpy(&n, rid + 8, 8);
  return n;
}

uint16_t AccOrdr(const XO_FID* f) { return f->attrib ? f->attrib->acc_ordr : 0; }

// A code-only record id ('n', 'd') for the engine.
struct CodeRid {
  // The initializer of b zeroes the bytes before this body runs, so a code-only id carries the
  // number 0.
  explicit CodeRid(char c) { b[0] = c; }
  char b[16] = {};
};

// The mask drops the top byte, so the status matches whatever that byte holds, as long as the
// value is negative.
bool NotSupported(int32_t rc) { return rc < 0 && (rc & 0xFFFFFF) == XO_ST_NOTSUP; }

// The engine gets the address of fp.buf and not the buffer, so it can place the current record
// where it likes.
int32_t EngGetr(XO_FID* f, char* rid) {
  xofp_getr_t get = f->fp_engine.getr;
  return get ? get(f->fd, rid, &f->fp.buf) : XH_RC_NOTSUP;
}

int32_t EngPoint(XO_FID* f, char* rid) {
  xofp_pnt_t pnt = f->fp_engine.pnt;
  return pnt ? pnt(f->fd, rid) : XH_RC_NOTSUP;
}

// An engine record id for record number n in dummy_rid.
int32_t Number2Rid(XO_FID* f, int64_t n) {
  // dummy_rid is shared with the point that yopnt saves for replay, so a later conversion
  // overwrites whichever id it held.
  yoen2rd_t n2rd = xsslot<yoen2rd_t>(f->entries->yoen2rd);
  if (!n2rd) return XH_RC_NOTSUP;
  return n2rd(f->fd, n, f->dummy_rid);
}

int32_t Rewrite(XO_FID* f, const char* rec) {
  // A null rec, or the buffer itself, means the record was already changed in place. Otherwise rec
  // may overlap the buffer, hence memmove.
  if (rec && rec != f->fp.buf) memmove(f->fp.buf, rec, (size_t)f->fp.lrecl);
  yoeupd_t upd = xsslot<yoeupd_t>(f->entries->yoeupd);
  int32_t rc = upd ? upd(f->fd, f->fp.buf) : XH_RC_NOTSUP;
  if (rc >= 0) f->nupd++;
  return rc;
}

// The checks a rewrite and a delete share.
int32_t ChangeCheck(const XO_FID* f) {
  // Validity comes first because the later tests read fields of f. The callers rely on this to
  // turn away a null data set before they use anything else.
  if (!xovalid(f)) return XO_RC_NOFID;
  if (!(f->openmode & XO_UPDATES)) return XO_RC_MODE;
  if (f->io_cnt == 0) return XO_RC_NOREC;
  if ((f->sup_flags & kNoRecFlag) || !f->fp.buf) return XO_RC_NOCUR;
  return 0;
}

// '&': count records forward from the current one.  The answer is the
// first failure among the reads (0 when all succeeded), so that a failure
// after the first read is not lost.
int32_t Skip(XO_FID* f, const char* rid, char** rec) {
  // The first step goes through xogetr, with its checks and flags, and the rest use the get next
  // of fp.cur. A count of 3 makes one xogetr and two getn calls.
  if ((f->sup_flags & kNoRecFlag) || f->io_cnt == 0) return XO_RC_NOCUR;
  const int64_t count = RidNumber(rid);
  if (count < 1) return XH_RC_BADARG;
  CodeRid next('n');
  int32_t rc = xogetr(f, next.b, rec);
  for (int64_t i = 1; i < count && !(f->sup_flags & kNoRecFlag); i++) {
    // fp.cur is read again on each pass because a get may switch it between the layer's entries
    // and the engine's.
    XOFPENT* e = f->fp.cur;
    int32_t s = e->getn ? e->getn(e->fpfid, &f->fp.buf) : XH_RC_NOTSUP;
    f->fp._rc = s;
    if (s != 0) {
      // xofprc raises kNoRecFlag, which ends the loop, and clears *rec so the caller is not left
      // with the previous record.
      xofprc(f, s, 1, rec);
      if (rc == 0) rc = s;
    } else if (rec) {
      *rec = f->fp.buf;
    }
  }
  return rc;
}

}  // namespace

bool xoisnull(const XO_FID* f) {
  if (!f || !f->opn) return false;
  // The stored length is held to 0..32 before the name is read, so a bad length cannot run past
  // the 32-byte name.
  const U_SNAME& m = f->opn->name.mem;
  int32_t l = m.len < 0 ? 0 : m.len > 32 ? 32 : m.len;
  return zstrip(m.name, l) == 6 && wzstcmn(m.name, 6, "_NULL_", 6) == 0;
}

void xosubcol(const XO_FID* f, const char* first, int32_t firstl) {
  char col[32];
  memset(col, ' ', sizeof col);
  // The column name is cut or blank-padded to 32 bytes: a 3-byte name is followed by 29 blanks.
  // The message gets the full width.
  if (first && firstl > 0) memcpy(col, first, (size_t)(firstl > 32 ? 32 : firstl));
  char ds[80] = "";
  int32_t dl = 0;
  if (f && f->lib) dl = xsname(&f->fn, f->lib, nullptr, ds, sizeof ds);
  xrmksub(2, col, 32, ds, dl);
}

// Sets up the record length and buffer and rewinds (selection without the
// flag): the status.
static int32_t xoiini(XO_FID* f) {
  yveprje_t prje = xsslot<yveprje_t>(f->entries->yveprje);
  int64_t lrecl = 0;
  int32_t rc = prje ? prje(f->fd, &lrecl) : XH_RC_NOTSUP;
  if (rc < 0) return rc;
  if (lrecl < 0 || lrecl > kMaxLrecl) return XH_RC_BADARG;
  f->fp.lrecl = lrecl;
  char* eb = nullptr;
  yoeinfo_t info = xsslot<yoeinfo_t>(f->entries->yoeinfo);
  // If the engine gives no buffer, eb is reset to null. An update open then falls back to the
  // layer's own buffer, while other opens leave fp.buf null until a get sets it.
  if (!info || info(f->fd, 44, &eb) != 0) eb = nullptr;
  if ((f->openmode & XO_UPDATES) && !eb) {
    // The layer's own buffer, kept while the length stays.
    if (!f->fid_scratch || f->fid_scratchlen != (lrecl < 1 ? 1 : lrecl)) {
      // The old block must be freed before fid_scratchlen changes, because xmfree is given the
      // length it was allocated with.
      if (f->fid_scratch) xmfree(XM_THREAD_POOL, f->fid_scratch, f->fid_scratchlen);
      // A record length of 0 still allocates one byte, so fp.buf is not null and the later buffer
      // checks pass.
      f->fid_scratchlen = lrecl < 1 ? 1 : lrecl;
      f->fid_scratch = (char*)xmalloc(XM_THREAD_POOL, f->fid_scratchlen, XM_ZERO);
      if (!f->fid_scratch) {
        f->fid_scratchlen = 0;
        return XH_RC_NOMEM;
      }
    }
    eb = f->fid_scratch;
  }
  f->scratch_buf = eb;
  f->fp.buf = eb;
  CodeRid d('d');
  rc = EngPoint(f, d.b);
  // A count of 0 is what ChangeCheck and Skip take as nothing read yet, so it must go back to 0
  // with the rewind.
  f->io_cnt = 0;
  return rc;
}

extern "C" {

int32_t xvsele(XO_FID* f) {
  if (!xovalid(f) || (f->sup_flags & kSelected)) return 0;
  // The flag goes up before the work is done, so a second call returns 0 without rewinding again
  // or replacing the buffer.
  f->sup_flags |= kSelected;
  if (f->openmode & XO_OUTPUT) return yoload(f);
  return xoiini(f);
}

int32_t yoload(XO_FID* fid) {
  if (!xovalid(fid) || !(fid->openmode & XO_OUTPUT) || (fid->sup_flags & kLoading)) return 0;
  yoeload_t load = xsslot<yoeload_t>(fid->entries->yoeload);
  int32_t rc = load ? load(fid->fd, &fid->fp.buf) : XH_RC_NOTSUP;
  // Set on failure too, so the engine's load is called once per open. The failure stays in maxrc,
  // and later calls return 0.
  fid->sup_flags |= kLoading;
  if (rc < 0) {
    fid->maxrc = rc;
    return rc;
  }
  return 0;
}

int32_t xoload(XO_FID* fid) { return yoload(fid); }

int32_t xogetr(void* h, char* rid, char** rec) {
  XO_FID* f = (XO_FID*)h;
  if (!xovalid(f) || (f->eng_flags & kEngSkipAll)) return XO_RC_EOD;
  // The id is written to below: '*' becomes a zero byte in the caller's own copy, so rid must
  // point to writable storage.
  if (!rid) return XH_RC_BADARG;
  if (rid[0] == '*')
    rid[0] = 0;
  else if (rid[0] == '&')
    f->sup_flags &= ~kDirect;
  int32_t rc;
  // On the direct path a failed get also drops fp.buf and does not count in io_cnt, unlike the
  // path further down.
  if (f->sup_flags & kDirect) {
    rc = EngGetr(f, rid);
    if (rc != 0) {
      f->fp.buf = nullptr;
      f->sup_flags |= kNoRecFlag;
    } else {
      f->sup_flags &= ~kNoRecFlag;
      f->io_cnt++;
    }
    if (rec) *rec = f->fp.buf;
    return rc;
  }
  if (f->openmode & XO_OUTPUT) return XO_RC_MODE;
  if (!(f->sup_flags & kSelected)) return XO_RC_NOTSEL;
  f->sup_flags &= ~0x40;
  f->rid_flag = 'n';
  char* r = rid;
  if (r[0] == '@') {
    if (AccOrdr(f) & kOwnNumber) {
      // An input-only open that starts at record 1 needs nothing from the layer on later gets, so
      // they may run on the engine's entries.
      if ((f->openmode & (XO_INPUT | XO_UPDATES)) == XO_INPUT && f->firstobs == 1 && f->fp_engine.getn)
        f->fp.cur = &f->fp_engine;
    } else {
      rc = Number2Rid(f, RidNumber(r));
      if (rc < 0) return rc;
      r = f->dummy_rid;
    }
  }
  // '&' reaches the engine only if it skips records itself, flag 0x20 is off and reading starts at
  // record 1. In every other case Skip counts the records one at a time.
  if (r[0] == '&' && !((AccOrdr(f) & kOwnSkip) && !(f->sup_flags & 0x20) && f->firstobs == 1))
    return Skip(f, r, rec);
  rc = EngGetr(f, r);
  // Counted even when the get fails, so it is kNoRecFlag and not io_cnt that tells whether a
  // record is current.
  f->io_cnt++;
  // A failed get leaves no current record: a rewrite or delete after it
  // must not work on a stale buffer.
  if (rc == 0) {
    f->sup_flags &= ~kNoRecFlag;
    if (rec) *rec = f->fp.buf;
  } else {
    f->sup_flags |= kNoRecFlag;
  }
  return rc;
}

int32_t yogetn(void* h, char** rec) {
  XO_FID* f = (XO_FID*)h;
  if (!xovalid(f)) return XO_RC_NOFID;
  int32_t rc;
  if (f->eng_flags & kEngSkipAll) {
    rc = XO_RC_EOD;
  } else if (f->newrid) {
    // The id was saved by yopnt while a where clause was active. newrid is cleared whatever the
    // outcome, so the point is replayed once and the following call is a plain get next.
    f->newrid[0] = '#';
    rc = EngGetr(f, f->newrid);
    f->newrid = nullptr;
  } else {
    xofp_getn_t getn = f->fp_engine.getn;
    rc = getn ? getn(f->fd, &f->fp.buf) : XH_RC_NOTSUP;
  }
  if (rc == 0) {
    // After a success, callers going through fp.cur reach the engine directly. xofprc and yopnt
    // bring the layer's entries back.
    if (f->fp_engine.getn) f->fp.cur = &f->fp_engine;
    f->io_cnt++;
    if (rec) *rec = f->fp.buf;
    f->sup_flags &= ~kNoRecFlag;
    return 0;
  }
  return xofprc(f, rc, 0, rec);
}

int32_t xofprc(XO_FID* f, int32_t status, int32_t, char** rec) {
  if (!xovalid(f)) return status;
  if (status != 0) {
    f->fp.cur = &f->fp_sup;
    f->sup_flags |= kNoRecFlag;
  } else {
    f->sup_flags &= ~kNoRecFlag;
    f->io_cnt++;
  }
  // *rec is cleared for a zero status too, so a caller reporting success must set the record
  // pointer afterwards.
  if (rec) *rec = nullptr;
  return status;
}

int32_t yyorc(XO_FID* f, int32_t status) {
  // The latest status replaces maxrc even if it is less severe. It is also returned unchanged, so
  // the call can stand in a return statement.
  if (xovalid(f)) f->maxrc = status;
  return status;
}

int32_t yopnt(void* h, char* rid) {
  XO_FID* f = (XO_FID*)h;
  if (!xovalid(f)) return 0;
  if (!rid) return XH_RC_BADARG;
  f->sup_flags &= ~0x40;
  const char c = rid[0];
  f->rid_flag = c == 'c' || c == 'd' || c == 'n' ? 'n' : c == 'l' || c == 'p' ? 'p' : 0;
  char* r = rid;
  int32_t rc;
  if (c == '@' && !(AccOrdr(f) & kOwnNumber)) {
    rc = Number2Rid(f, RidNumber(r));
    if (rc < 0) return rc;
    r = f->dummy_rid;
  }
  if (r[0] == '*') r[0] = 0;
  // The layer's entries come back in force after any point.
  f->fp.cur = &f->fp_sup;
  if (f->wh_active && r[0] == 0) {
    // Replayed by the next get next through the engine's get.
    if (r != f->dummy_rid) memcpy(f->dummy_rid, r, (size_t)f->ridlen);
    f->newrid = f->dummy_rid;
    return 0;
  }
  if (r[0] != 'd') return EngPoint(f, r);
  rc = 0;
  // The rewind is skipped when already at the start. With firstobs 1, an io_cnt of 0 gives 0 + 1
  // == 1 and the engine is left alone, while 3 gets give 4 and a rewind. XO_SUP_GRPREAD forces
  // one.
  if (((f->sup_flags & kSelected) && f->io_cnt + 1 != f->firstobs) || (f->sup_flags & XO_SUP_GRPREAD)) {
    f->sup_flags &= ~XO_SUP_GRPREAD;
    CodeRid d('d');
    rc = EngPoint(f, d.b);
    // Restores the count that the test above takes as the start: firstobs 5 gives 4.
    if (f->sup_flags & kSelected) f->io_cnt = f->firstobs - 1;
    if (rc != 0) {
      yoeinfo_t info = xsslot<yoeinfo_t>(f->entries->yoeinfo);
      int64_t n = -1;
      // A failed rewind is reported as an empty data set only if the engine answers this query
      // with 0. The -1 start value keeps an unanswered query from looking like that.
      if (info && info(f->fd, 2, &n) == 0 && n == 0) rc = XO_RC_EMPTY;
    }
  }
  return rc;
}

int32_t yopnt2(XO_FID* f) {
  CodeRid d('d');
  return yopnt(f, d.b);
}

int32_t xopnt(XO_PARMS* pb) {
  if (!pb) return XO_RC_NOFID;
  return yopnt(pb->fileid, pb->opcode);
}

int32_t yyoadd(void* h, char**) {
  XO_FID* f = (XO_FID*)h;
  if (!xovalid(f)) return 0;
  int32_t rc;
  if (f->openmode & XO_OUTPUT) {
    // Loading must come first, since it is the engine's load that supplies fp.buf. Calls after the
    // first return at once.
    rc = yoload(f);
    if (rc < 0) return rc;
    if (!f->fp.buf) return XO_RC_NOREC;
    xofp_add_t addl = f->fp_engine.add;
    rc = addl ? addl(f->fd, &f->fp.buf) : XH_RC_NOTSUP;
    f->io_cnt = 1;
    if (rc < 0)
      f->fp.buf = nullptr;
    else if (!f->wh_active && addl)
      f->fp.cur = &f->fp_engine;
  } else if (!(f->openmode & XO_UPDATES)) {
    return XO_RC_MODE;
  } else {
    if (!f->fp.buf) return XO_RC_NOREC;
    f->sup_flags &= ~(0x40 | kNoRecFlag);
    f->rid_flag = 'n';
    f->io_cnt++;
    yoeadd_t add = xsslot<yoeadd_t>(f->entries->yoeadd);
    rc = add ? add(f->fd, f->fp.buf) : XH_RC_NOTSUP;
    // After a failed append, or with an engine that sets 0x10 in rec_acc, no record is current, so
    // xoupd and xodel refuse until a get succeeds.
    if (rc < 0 || (f->attrib && (f->attrib->rec_acc & 0x10))) f->sup_flags |= kNoRecFlag;
  }
  if (NotSupported(rc)) {
    char text[256];
    int tl = xpmstr(text, (int)sizeof text, 1, 45);
    if (tl < 0) tl = 0;
    xrmksub(2, text, tl, f->info.engine, 8);
    return XO_RC_NOADD;
  }
  return rc;
}

int32_t xoupd(XO_PARMS* pb) {
  XO_FID* f = pb ? pb->fileid : nullptr;
  // This comes before pb->recptr is used because a null pb reaches it as a null data set.
  int32_t rc = ChangeCheck(f);
  if (rc != 0) return rc;
  return Rewrite(f, pb->recptr);
}

int32_t xodel(XO_FID* f) {
  int32_t rc = ChangeCheck(f);
  if (rc != 0) return rc;
  yoedel_t del = xsslot<yoedel_t>(f->entries->yoedel);
  rc = del ? del(f->fd) : XH_RC_NOTSUP;
  if (rc >= 0) {
    f->ndel++;
    return rc;
  }
  if (!NotSupported(rc)) return rc;
  // The engine cannot delete: the record is blanked and rewritten, and the
  // caller is told that the row is still there.
  rc = xvmiss(f, nullptr);
  if (rc < 0) return rc;
  // Null means the blanked fp.buf is written as it stands. The row then counts in nupd and not in
  // ndel.
  rc = Rewrite(f, nullptr);
  if (rc < 0) return rc;
  char ds[80];
  int32_t dl = xsname(&f->fn, f->lib, nullptr, ds, sizeof ds);
  xrmksub(1, ds, dl);
  return XO_ST_DELUPD;
}

int32_t xonote(XO_PARMS* pb) {
  XO_FID* f = pb ? pb->fileid : nullptr;
  if (!xovalid(f)) return XO_RC_NOFID;
  if (!pb->orid) return XH_RC_BADARG;
  yoenote_t note = xsslot<yoenote_t>(f->entries->yoenote);
  return note ? note(f->fd, pb->orid) : XH_RC_NOTSUP;
}

int32_t xon2rid(XO_FID* f, int64_t n, char* rid) {
  if (!xovalid(f)) return XO_RC_NOFID;
  if (!rid) return XH_RC_BADARG;
  yoen2rd_t n2rd = xsslot<yoen2rd_t>(f->entries->yoen2rd);
  return n2rd ? n2rd(f->fd, n, rid) : XH_RC_NOTSUP;
}

int32_t xorid2n(XO_FID* f, char* rid, int64_t* n) {
  if (!xovalid(f)) return XO_RC_NOFID;
  if (!rid || !n) return XH_RC_BADARG;
  yoerd2n_t rd2n = xsslot<yoerd2n_t>(f->entries->yoerd2n);
  return rd2n ? rd2n(f->fd, rid, n) : XH_RC_NOTSUP;
}

int32_t xvmiss(XO_FID* f, char* buf) {
  if (!xovalid(f)) return XO_RC_NOFID;
  if (xoisnull(f)) return 0;
  const int32_t om = f->opn->opnmode;
  if ((om & XO_OUTPUT) && !(f->sup_flags & kLoading)) {
    int32_t rc = yoload(f);
    if (rc < 0) return rc;
  }
  // An input-only data set may not have its own record blanked, so the caller must pass a buffer.
  if ((om & (XO_INPUT | XO_UPDATES)) == XO_INPUT && !buf) return XO_RC_INMISS;
  if ((f->openmode & XO_UPDATES) && !f->fp.buf) xoiini(f);
  if (!buf) buf = f->fp.buf;
  if (!buf) return XO_RC_NOREC;
  // Columns outside the record (as far as its length is known) are left.
  const int64_t lrecl = f->fp.lrecl;
  double dot;
  // All exponent bits are set and the fraction is not zero, so this is a NaN. It is built from its
  // bits because no ordinary literal gives this exact pattern.
  const uint64_t dotbits = 0xFFFFFE0000000000ull;
  memcpy(&dot, &dotbits, 8);
  for (int32_t i = 0; i < f->num_var; i++) {
    int64_t off;
    int64_t len;
    int32_t type;
    // When xonlist exists it takes precedence over the NAMESTR array for offset, length and type.
    if (f->xonlist) {
      const XONLIST& e = f->xonlist[i];
      if (e.len == 0) continue;
      off = e.offset;
      len = e.len;
      type = e.type;
    } else {
      const NAMESTR* v = f->name ? f->name[i] : nullptr;
      if (!v) continue;
      off = v->npos;
      len = v->nlng;
      type = v->ntype;
    }
    // With a 20-byte record, a column at offset 16 with length 8 would end at 24 and is skipped. A
    // record length of 0 counts as unknown and sets no limit.
    if (off < 0 || len <= 0 || (lrecl > 0 && off + len > lrecl)) continue;
    // Numbers are stored in at most 8 bytes, shortened to the column's length. Any other type is
    // filled with blanks.
    if (type == 1)
      hscftrc(dot, buf + off, (int)(len > 8 ? 8 : len));
    else
      memset(buf + off, ' ', (size_t)len);
  }
  return 0;
}

}  // extern "C"
