// LOAD TABLE (sqpload.h).
//
// Where the table's engine hands out its storage handle the rows go to a
// parallel loader on the table (OpenDirect), packed first when the
// query's columns are not contiguous.  Otherwise they reach the new table
// through its output open: the column
// definition made from the query's output symbols moves each row of the
// plan into the table's record (leaving out the gaps between columns) and
// the layer's add appends it.  Indexes are defined in a utility reopen
// before the rows come; an engine that cannot reopen a table it is
// creating gets them once the rows are stored, in a utility open of the
// finished table.
#include "sqpload.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqldisp.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqxcmp.h"
#include "xd.h"
#include "xik.h"
#include "xq.h"
#include "xv.h"
#include "yp.h"
#include "zdate.h"
#include "znum.h"

namespace {

constexpr int32_t kTooMany = (int32_t)0x8001000f;
constexpr int32_t kModeUtility = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;  // 0xC008
constexpr int32_t kModeUpdate = 0x4008;
constexpr int32_t kNameTries = 1000;

std::atomic<int64_t> gSeed{0};

int32_t Clamp32(int32_t n) { return n < 0 ? 0 : (n > 32 ? 32 : n); }

void Fail(SQL_GCB* gcb, int32_t rc) {
  gcb->preprc |= SQL_PRE_ERROR;
  gcb->srcrc = rc;
}

// "lib.member" of a request, for the notes.
void Print3(const XOPNSTR& opn, char lib[9], int32_t* len, const char** mem) {
  int n = 8;
  while (n > 0 && (opn.name.lib.libref[n - 1] == ' ' || opn.name.lib.libref[n - 1] == '\0')) --n;
  memcpy(lib, opn.name.lib.libref, (size_t)n);
  lib[n] = '\0';
  *len = Clamp32(opn.name.mem.len);
  *mem = opn.name.mem.name;
}

// Ends the loader (plterm, its failure logged), the column definition,
// and closes the table (disposition 0 keeps what was written).  The close's status, logged when it failed.
int32_t CloseLCT(LCT* lct) {
  if (lct->plb) {
    const int32_t prc = lct->plb->mt->plterm(lct->plb, 0);
    lct->plb = nullptr;
    if (prc != 0) {
      xprlog(sqpmkerr(prc));
    }
  }
  if (lct->xvp) {
    xvputt(lct->xvp);
    lct->xvp = nullptr;
  }
  int32_t rc = 0;
  if (lct->fid) {
    rc = xoclose(lct->fid, 0);
    lct->fid = nullptr;
    if (rc != 0) xprlog(rc);
  }
  return rc;
}

// A free temporary member name "_" and 8 hexadecimal digits in the
// request's library: 0, or the status of the existence test.
int32_t TempName(LCT* lct) {
  int64_t seed = gSeed.load(std::memory_order_relaxed);
  if (seed == 0) seed = (int64_t)ztime();
  for (int32_t i = 0; i < kNameTries; ++i) {
    const double u = zranuni(&seed);
    char text[16];
    snprintf(text, sizeof text, "_%8.8X", (unsigned)((uint32_t)(u * 1000000000.0) + 1));
    memset(lct->opn.name.mem.name, ' ', sizeof lct->opn.name.mem.name);
    memcpy(lct->opn.name.mem.name, text, 9);
    lct->opn.name.mem.len = 9;
    FNAME3 probe = lct->opn.name;
    const int32_t rc = xdfxst(&probe);
    if (rc < 0) {
      xpslog("sqpload: Unexpected xdxst error on table %.9s", text);
      xprlog(rc);
      return rc;
    }
    if (rc != 0) return 0;
  }
  return sqpmkerr((int32_t)0x8000021C);
}

// The column numbers of an index node's list in the open table `fid`; the
// status of the first that is not found (logged with its name), or the
// limit's.
int32_t IndexColumns(SQL_GCB* gcb, XO_FID* fid, SQLOP* ix, int32_t* nums, int32_t* count) {
  SQLOP* list = sqwget(ix, 1);
  const int32_t n = sqlnarg(list);
  *count = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* c = sqwget(list, i);
    if (sqlisnull(c)) continue;
    if (*count >= LCT_MAXIXCOLS) {
      xpslog("spqload maxvar0 limit exceeded");
      return kTooMany;
    }
    const int32_t cl = Clamp32(c->u.vleaf.namelen);
    int32_t num = 0;
    int32_t rc = xvfind(fid, c->u.vleaf.name, cl, &num, 0);
    if (rc == 0 && num < 1) rc = XV_RC_NOCOL;
    if (rc != 0) {
      xpslog("Unable to define index %.*s", cl, c->u.vleaf.name);
      sqlxvmm(gcb, rc);
      return rc;
    }
    nums[(*count)++] = num;
  }
  return 0;
}

// Defines the statement's indexes (children 2 onward of the LTBL node) on
// `fid`, open for index changes: 0 or the first failure.
int32_t DefineIndexes(SQL_GCB* gcb, SQLOP* root, XO_FID* fid) {
  auto* nums = static_cast<int32_t*>(sqlmem(gcb, LCT_MAXIXCOLS * (int64_t)sizeof(int32_t), 0));
  for (int32_t i = 2; i < sqlnarg(root); ++i) {
    SQLOP* ix = sqwget(root, i);
    SQLOP* iname = sqwget(ix, 0);
    int32_t count = 0;
    int32_t rc = IndexColumns(gcb, fid, ix, nums, &count);
    if (rc != 0) return rc;
    char name32[32];
    memset(name32, ' ', sizeof name32);
    memcpy(name32, iname->u.vleaf.name, (size_t)Clamp32(iname->u.vleaf.namelen));
    XIKEYSTR* key = nullptr;
    rc = xikdef(fid, name32, ix->code == SQL_CUNX ? 2 : 0, count, nums, &key, 0);
    if (rc < 0) {
      SQLOP* last = sqwget(sqwget(ix, 1), count - 1);
      xpslog("Unable to define index %.*s", Clamp32(last->u.vleaf.namelen), last->u.vleaf.name);
      sqlxvmm(gcb, rc);
      return rc;
    }
  }
  return 0;
}

// Every index node has its name and a list of at least one column, and no
// list is longer than the limit: 0, or the status.
int32_t CheckIndexes(SQLOP* root) {
  for (int32_t i = 2; i < sqlnarg(root); ++i) {
    SQLOP* ix = sqwget(root, i);
    if (sqlisnull(ix) || (ix->code != SQL_CIND && ix->code != SQL_CUNX) || sqlnarg(ix) != 2 ||
        sqlisnull(sqwget(ix, 0)) || sqlnarg(sqwget(ix, 1)) < 1)
      return SQL_RC_STMTERR;
    if (sqlnarg(sqwget(ix, 1)) > LCT_MAXIXCOLS) {
      xpslog("spqload maxvar0 limit exceeded");
      return kTooMany;
    }
  }
  return 0;
}

// The clean-up after a failure: the table closed, a temporary one deleted;
// the statement failed with `rc`, which is returned.
int32_t Cleanup(SQL_GCB* gcb, LCT* lct, int32_t rc) {
  CloseLCT(lct);
  if (lct->flags & LCT_TEMPNAME) {
    FNAME3 tmp = lct->opn.name;
    const int32_t drc = xddel(&tmp, nullptr);
    if (drc < 0) {
      char lib[9];
      int32_t ml;
      const char* mem;
      Print3(lct->opn, lib, &ml, &mem);
      xpslog("%1zUnable to cleanup temporary table %s.%.*s", lib, ml, mem);
      xprlog(drc);
    }
  }
  Fail(gcb, rc);
  return rc;
}

// Defines the columns from the query's output symbols: 0 or the status
// (logged).
int32_t DefineColumns(SQL_GCB* gcb, LCT* lct, SQSTEP* top, int32_t ml, const char* mem) {
  int32_t rc = xvputi(lct->fid, top->xsymn, 0, &lct->xvp);
  if (rc != 0) {
    xpslog("sqpload: xvputi failed on table %.*s", ml, mem);
    return rc;
  }
  for (int32_t i = 0; i < top->xsymn; ++i) {
    SQXSYM* x = &top->xsym[i];
    NAMESTR nam;
    sqxnmst(gcb, x, &nam);
    rc = xvputd(lct->xvp, &nam, x->buf_off, nullptr, x->l.leng, nullptr, nullptr);
    if (rc == 0) {
      if (x->buf_off != lct->rowlen) lct->flags |= LCT_COMPACT;
      lct->rowlen += x->l.leng;
      lct->varsym[lct->nvar++] = x;
    } else if ((rc & 0xFFFFFF) == 0x40001) {
      gcb->preprc |= SQL_PRE_WARN;
      xprlog(rc);
    } else if (rc < 0) {
      xpslog("sqpload: xvputd failed on table %.*s", ml, mem);
      return rc;
    }
  }
  rc = xvpute(lct->xvp);
  if (rc != 0) {
    xpslog("sqpload: xvpute failed on table %.*s", ml, mem);
    return rc;
  }
  return 0;
}

// Puts the table loaded under a temporary name in place of the old one:
// the old one deleted, the new one renamed.  Any status other than 0 keeps
// the rows under the temporary name and fails the statement.
void PutInPlace(SQL_GCB* gcb, LCT* lct, const SQLOP* leaf) {
  FNAME3 tmp = lct->opn.name;
  FNAME3 fin = tmp;
  const int32_t ml = Clamp32(leaf->u.tleaf.memlen);
  memset(fin.mem.name, ' ', sizeof fin.mem.name);
  memcpy(fin.mem.name, leaf->u.tleaf.mem, (size_t)ml);
  fin.mem.len = (int16_t)ml;
  char lib[9];
  int32_t tl;
  const char* tm;
  Print3(lct->opn, lib, &tl, &tm);
  FNAME3 del = fin;
  int32_t drc = xddel(&del, nullptr);
  // A member that is not there has nothing to give way.
  if ((drc & 0xFFFFFF) == XD_ST_ABSENT && drc > 0) drc = 0;
  int32_t rrc = 0;
  if (drc != 0) {
    xpslog("%1zUnable to delete existing table %s.%.*s after load", lib, ml, fin.mem.name);
    xprlog(drc);
    xpslog("%3zLoaded table is completed as %s.%.*s", lib, tl, tm);
  } else {
    FNAME3 a = tmp, b = fin;
    rrc = xdren(&a, &b, nullptr);
    if (rrc != 0) {
      xpslog("%1zError renaming %s.%.*s to %s.%.*s", lib, tl, tm, lib, ml, fin.mem.name);
      xprlog(rrc);
    } else {
      lct->opn.name = fin;
    }
  }
  if (drc != 0 || rrc != 0) {
    xpslog("%3zSave this information to perform manual rename/delete");
    gcb->preprc = SQL_PRE_ERROR;
    gcb->srcrc = SQL_RC_ROWAFTERR;
  }
}

// Picks where the rows go and opens (creates) the table there: 0 or the
// status.
int32_t OpenTarget(SQL_GCB* gcb, LCT* lct, int32_t ml, const char* mem) {
  FNAME3 own = lct->opn.name;
  bool temp;
  if (sqldscheck(gcb, &own)) {
    temp = true;
  } else if (gcb->opt.undo != 0) {
    temp = false;
  } else {
    FNAME3 probe = own;
    temp = xdfxst(&probe) == 0;
  }
  if (temp) {
    int32_t rc = TempName(lct);
    if (rc != 0) return rc;
  }
  int32_t rc = xoopen(&lct->fid, &lct->opn);
  if (rc < 0) {
    lct->fid = nullptr;
    xpslog("sqpload: xoopen failed on table %.*s", ml, mem);
    return rc;
  }
  if (temp) lct->flags |= LCT_TEMPNAME;
  if (rc > 0) {
    gcb->preprc |= SQL_PRE_WARN;
    xprlog(rc);
  }
  return 0;
}

// The indexes: in a utility reopen before the rows, or (an engine that
// cannot reopen the table it creates) marked for after them.  Then the
// update mode for the rows.
int32_t PrepareIndexes(SQL_GCB* gcb, SQLOP* root, LCT* lct, int32_t ml, const char* mem) {
  if (lct->numindex < 1) return 0;
  int32_t rc = xoreopn(lct->fid, kModeUtility);
  if (rc == XH_RC_NOTSUP) {
    lct->flags |= LCT_IXLATER;
    return 0;
  }
  if (rc < 0) {
    xpslog("sqpload: xoreopen to XO_UTIL failed on table %.*s", ml, mem);
    return rc;
  }
  rc = DefineIndexes(gcb, root, lct->fid);
  if (rc != 0) return rc;
  rc = xoreopn(lct->fid, kModeUpdate);
  if (rc < 0) {
    xpslog("sqpload: xoreopen to XO_UPDATE failed on table %.*s", ml, mem);
    return rc;
  }
  return 0;
}

// The deferred indexes, on the finished table opened again for index
// changes: 0 or the status.
int32_t LateIndexes(SQL_GCB* gcb, SQLOP* root, LCT* lct) {
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  opn.name = lct->opn.name;
  opn.opnmode = kModeUtility;
  opn.obs = -1;
  opn.maxrc = 1;
  XO_FID* fid = nullptr;
  int32_t rc = xoopen(&fid, &opn);
  if (rc < 0) {
    xprlog(rc);
    return rc;
  }
  rc = DefineIndexes(gcb, root, fid);
  const int32_t crc = xoclose(fid, 0);
  if (rc == 0 && crc != 0) {
    xprlog(crc);
    rc = crc;
  }
  return rc;
}

}  // namespace

int32_t sqpmkerr(int32_t rc) {
  if ((rc & 0xFFFFFF) == 0x1000f) return rc;
  const char* text = hsstrer(rc);
  if (!text) text = "";
  xrmksub(1, text, (int)strlen(text));
  return (int32_t)0x80010005;
}

void sqploadseed(int64_t seed) { gSeed.store(seed, std::memory_order_relaxed); }

namespace {

// One row of the query's buffer stored: handed to the loader (its
// columns packed first when they are not contiguous), or put through the
// column definition and added.  0 or the failure.
int32_t StoreRow(LCT* lct, char* buf) {
  if (!lct->plb) {
    int32_t rc = xvput(lct->xvp, buf);
    if (rc == 0) rc = yyoadd(lct->fid, nullptr);
    return rc < 0 ? rc : 0;
  }
  const char* row = buf;
  if (lct->flags & LCT_COMPACT) {
    char* at = lct->packed;
    for (int32_t i = 0; i < lct->nvar; ++i) {
      const SQXSYM* x = lct->varsym[i];
      memcpy(at, buf + x->buf_off, (size_t)x->l.leng);
      at += x->l.leng;
    }
    row = lct->packed;
  }
  return lct->plb->mt->pladd(lct->plb, row, 1);
}

// The loader flushed at the end of the rows: 0, or the failure through
// srcrc (0x80010005 with its text), which is also returned.
int32_t StopLoader(LCT* lct) {
  if (!lct->plb) return 0;
  const int32_t rc = lct->plb->mt->plstop(lct->plb);
  if (rc == 0) return 0;
  lct->gcb->srcrc = sqpmkerr(rc);
  return lct->gcb->srcrc;
}

}  // namespace

int32_t LoadDriver(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  auto* lct = static_cast<LCT*>(u->stephook);
  SQL_GCB* gcb = lct->gcb;
  SQLOP* t = sqwget(op, 0);
  auto* s = static_cast<SQSTEP*>(t->nodeinfo);
  switch (action) {
    case SQX_INIT:
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      break;
    case SQX_OPEN:
      if (s->bufleng > 0) {
        s->buf = static_cast<char*>(sqlmem(gcb, s->bufleng, 0));
        u->source[1] = s->buf;
      }
      sqxpush(gcb, t, SQX_OPEN);
      break;
    case -SQX_GETREC:
      if (lastrc == SQX_RC_EOF) {
        if (int32_t rc = StopLoader(lct)) return rc;
        gcb->srcrc = SQL_RC_ENDDATA;
        break;
      }
      if (lastrc < 0) break;
      if (int32_t rc = StoreRow(lct, s->buf)) {
        gcb->srcrc = sqpmkerr(rc);
        return gcb->srcrc;
      }
      ++lct->numrows;
      [[fallthrough]];
    case SQX_GETREC:
      if (gcb->opt.restriction.outobs >= 0) {
        const int64_t prev = lct->outobs.count++;
        if (prev >= lct->outobs.max &&
            sqxpaus(gcb, static_cast<const char*>(gcb->str.outobs), gcb->opt.restriction.outobs, &lct->outobs)) {
          if (int32_t rc = StopLoader(lct)) return rc;
          gcb->srcrc = SQL_RC_ENDDATA;
          break;
        }
      }
      gcb->srcrc = 0;
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, t, SQX_GETREC);
      break;
    case SQX_CLOSE:
      sqxpush(gcb, t, SQX_CLOSE);
      break;
    case SQX_TERM:
      break;
    default:
      xpslog("esptdrv: unrecognized action %d.", action);
      return SQX_RC_ERROR;
  }
  return lastrc;
}

namespace {

// Starts the parallel loader on the new table's storage when its engine
// hands the storage handle out (information 59 answers 0 and 67 the
// handle): 0, also when it does not or when the table's row is not the
// query's columns packed (the rows then go through the layer), else
// 0x80010005 with the failure's text.  One worker writes the rows when
// the indexes come after them.
int32_t OpenDirect(SQL_GCB* gcb, LCT* lct) {
  const int32_t ml = Clamp32(lct->opn.name.mem.len);
  const char* mem = lct->opn.name.mem.name;
  int32_t flag = 0;
  int32_t rc = xoinfo(lct->fid, 59, &flag);
  if (rc == XH_RC_NOTSUP || (rc == 0 && flag != 0)) return 0;
  void* h = nullptr;
  if (rc == 0) rc = xoinfo(lct->fid, 67, &h);
  if (rc == XH_RC_NOTSUP) return 0;
  if (rc < 0) {
    xpslog("OpenDirect: xoinfo failed on member %.*s", ml, mem);
    return sqpmkerr(rc);
  }
  if (!h) {
    xpslog("OpenDirect: XQFID null on member %.*s", ml, mem);
    return sqpmkerr(XH_RC_NOTSUP);
  }
  DA_FID* da = nullptr;
  int32_t len = 0;
  if (ryxoinfo(h, XQ_INFODAFID, &da) != 0 || !da || ryxoinfo(h, XQ_INFOOBSLEN, &len) != 0) {
    xpslog("OpenDirect: XQFID null on member %.*s", ml, mem);
    return sqpmkerr(XH_RC_NOTSUP);
  }
  if (len != lct->rowlen || len < 1) return 0;
  const int32_t numix = (lct->flags & LCT_IXLATER) ? 0 : lct->numindex;
  lct->numthread = numix > 0 ? 2 * numix : 1;
  lct->numbuf = numix > 0 ? 3 : 2;
  if (lct->flags & LCT_COMPACT) {
    lct->packed = static_cast<char*>(sqlmem(gcb, lct->rowlen, SQL_MEM_MAYFAIL));
    if (!lct->packed) return SQL_RC_NOMEMORY;
  }
  rc = plinit(0, mem, ml, da, lct->numbuf, 1, lct->numthread, &gcb->interrupt, &lct->plb);
  if (rc != 0) {
    lct->plb = nullptr;
    xpslog("OpenDirect: plinit failed on %.*s", ml, mem);
    return sqpmkerr(rc);
  }
  rc = lct->plb->mt->plstart(lct->plb);
  if (rc != 0) {
    xpslog("OpenDirect: plstart failed on table %.*s", ml, mem);
    return sqpmkerr(rc);
  }
  return 0;
}

// The load of statement `root` while the query is the statement's tree.
int32_t Load(SQL_GCB* gcb, SQLOP* root) {
  SQLOP* leaf = sqwget(root, 0);
  SQLOP* ssel = sqwget(root, 1);
  if (sqlisnull(leaf) || sqlisnull(ssel) || leaf->code != SQL_TABL || ssel->code != SQL_SSEL) {
    gcb->preprc = SQL_PRE_ERROR;
    gcb->srcrc = SQL_RC_STMTERR;
    return SQL_RC_STMTERR;
  }
  const int32_t ml = Clamp32(leaf->u.tleaf.memlen);
  const char* mem = leaf->u.tleaf.mem;
  int32_t rc = CheckIndexes(root);
  if (rc != 0) {
    Fail(gcb, rc);
    return rc;
  }

  gcb->sqltree = ssel;
  sqlprep(gcb, 0);
  if ((gcb->preprc & ~SQL_PRE_REWRITE) > 1) {
    xpslog("sqpload: sqlprep failed on table %.*s", ml, mem);
    Fail(gcb, SQL_RC_STMTERR);
    return SQL_RC_STMTERR;
  }
  auto* u = static_cast<SQSTEP*>(ssel->nodeinfo);
  SQLOP* top = sqwget(ssel, 0);
  if (!u || !top || !top->nodeinfo) {
    Fail(gcb, SQL_RC_STMTERR);
    return SQL_RC_STMTERR;
  }
  auto* lct = static_cast<LCT*>(sqlmem(gcb, sizeof(LCT), SQL_MEM_MAYFAIL));
  if (!lct) {
    Fail(gcb, SQL_RC_NOMEMORY);
    return SQL_RC_NOMEMORY;
  }
  memset(lct, 0, sizeof *lct);
  lct->gcb = gcb;
  memcpy(u->name, "LoadDriv", sizeof u->name);
  u->fun = LoadDriver;
  u->stephook = lct;

  memcpy(lct->opn.name.lib.libref, leaf->u.tleaf.lib, 8);
  memset(lct->opn.name.mem.name, ' ', sizeof lct->opn.name.mem.name);
  memcpy(lct->opn.name.mem.name, mem, (size_t)ml);
  lct->opn.name.mem.len = (int16_t)ml;
  memcpy(lct->opn.name.type, "DATA    ", 8);
  if (leaf->u.tleaf.opt && leaf->u.tleaf.optlen > 0) {
    auto* text = static_cast<char*>(sqlmem(gcb, leaf->u.tleaf.optlen + 1, 0));
    memcpy(text, leaf->u.tleaf.opt, (size_t)leaf->u.tleaf.optlen);
    lct->opt = text;
  }

  rc = sqxexec(gcb, 1, 1);
  if (rc != 0) {
    xpslog("sqpload: initial sqxexec failed on table %.*s", ml, mem);
    return Cleanup(gcb, lct, rc < 0 && rc >= SQX_RC_STOP ? SQL_RC_STMTERR : rc);
  }
  lct->opn.opnmode = XO_OUTPUT;
  lct->opn.obs = -1;
  lct->opn.maxrc = 1;
  if (lct->opt && (rc = xoopt(2, lct->opt, &lct->opn)) != 0) {
    xpslog("sqpload: xoopt failed on table %.*s", ml, mem);
    return Cleanup(gcb, lct, rc);
  }
  rc = OpenTarget(gcb, lct, ml, mem);
  if (rc != 0) return Cleanup(gcb, lct, rc);

  auto* s = static_cast<SQSTEP*>(top->nodeinfo);
  lct->varsym = static_cast<SQXSYM**>(
      sqlmem(gcb, (int64_t)(s->xsymn > 0 ? s->xsymn : 1) * (int64_t)sizeof(SQXSYM*), SQL_MEM_MAYFAIL));
  if (!lct->varsym) return Cleanup(gcb, lct, SQL_RC_NOMEMORY);
  rc = DefineColumns(gcb, lct, s, ml, mem);
  if (rc != 0) return Cleanup(gcb, lct, rc);

  lct->numindex = sqlnarg(root) - 2;
  rc = PrepareIndexes(gcb, root, lct, ml, mem);
  if (rc != 0) return Cleanup(gcb, lct, rc);
  rc = OpenDirect(gcb, lct);
  if (rc != 0) {
    xpslog("sqpload: OpenDirect failed on table %.*s", ml, mem);
    return Cleanup(gcb, lct, rc);
  }

  rc = sqxexec(gcb, 2, 3);
  if (gcb->srcrc < 0) return Cleanup(gcb, lct, gcb->srcrc);
  // A step's own failure (already reported) is a statement error.
  if (rc < 0) return Cleanup(gcb, lct, rc >= SQX_RC_STOP ? SQL_RC_STMTERR : rc);
  gcb->srcrc = 0;

  char lib8[8];
  if (xoinfo(lct->fid, 11, lib8) == 0) memcpy(lct->opn.name.lib.libref, lib8, 8);
  rc = CloseLCT(lct);
  sqlclos(gcb, 0);
  if (rc != 0) return Cleanup(gcb, lct, sqpmkerr(rc));
  if (lct->flags & LCT_IXLATER) {
    rc = LateIndexes(gcb, root, lct);
    if (rc != 0) return Cleanup(gcb, lct, rc);
  }
  if (lct->flags & LCT_TEMPNAME) PutInPlace(gcb, lct, leaf);

  char lib[9];
  int32_t nl;
  const char* nm;
  Print3(lct->opn, lib, &nl, &nm);
  xpmlog(3, 166, lib, nl, nm, (long)lct->numrows, (int)lct->nvar);
  return 0;
}

}  // namespace

int32_t sqpload(SQL_GCB* gcb) {
  gcb->preprc = 0;
  gcb->srcrc = 0;
  SQLOP* root = gcb->sqltree;
  const int32_t rc = Load(gcb, root);
  gcb->sqltree = root;
  return rc;
}
