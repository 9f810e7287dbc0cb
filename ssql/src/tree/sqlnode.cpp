// Nodes of the statement tree: the node pool with its free list, children
// in blocks of 13, copies, frees, and the names of node codes.
#include <atomic>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "yp.h"

// The node-name table: names of real codes and the range marks of their
// families, in the order the tree printer and the parser's printer share.
const YOWNODE nodename[SQL_NNODENAME] = {
    {"NULL", 0}, {"NAME", 1}, {"LITN", 2}, {"LITC", 3}, {"FNAM", 4}, {"STAR", 5}, {"USER", 6},
    {"TABL", 7}, {"WNAM", 8}, {"ANAM", 9}, {"LABL", 10}, {"HNAM", 11}, {"SUBQ", 12}, {"SUBP", 13},
    {"SYM", 14}, {"BYNM", 15}, {"JTAG", 16}, {"UNDO", 17}, {"CLR", 18}, {"FMT", 19}, {"NTGR", 20},
    {"FUNC", 21}, {"DREF", 22}, {"SOBT", 23}, {"SAY", 24}, {"EXTL", 25}, {"XNAM", 26}, {"EXTQ", 27},
    {"LFLO", 0}, {"LFHI", 35}, {"TDOT", 50}, {"VDOT", 51}, {"ALIA", 52}, {"SAME", 70}, {"VIEW", 95},
    {"ILVW", 96}, {"EXTR", 97}, {"UNIO", 100}, {"UALL", 101}, {"XCPT", 102}, {"XALL", 103},
    {"NSCT", 104}, {"NALL", 105}, {"OTRU", 106}, {"SETL", 100}, {"SETH", 106}, {"SRC", 122},
    {"FIL", 123}, {"JOIN", 124}, {"UNIQ", 125}, {"AGGR", 126}, {"SORT", 127}, {"OTRJ", 128},
    {"STJ", 129}, {"SOB", 130}, {"SLCT", 150}, {"SELU", 151}, {"FCAT", 161}, {"REPS", 162},
    {"XPGB", 163}, {"XSTJ", 164}, {"XPJN", 165}, {"STLO", 95}, {"STHI", 165}, {"OBJ", 180},
    {"FROM", 181}, {"GRP", 182}, {"INTO", 183}, {"SALL", 184}, {"SANY", 185}, {"EXST", 200},
    {"NEXS", 201}, {"LOR", 220}, {"LAND", 221}, {"LNOT", 222}, {"LGLO", 220}, {"LGHI", 222},
    {"INOT", 240}, {"IN", 241}, {"NIN", 242}, {"BETW", 243}, {"NBTW", 244}, {"LIKE", 245},
    {"NLKE", 246}, {"CONT", 247}, {"NCON", 248}, {"ISNL", 249}, {"NTNL", 250}, {"TIN", 251},
    {"TNIN", 252}, {"INX", 253}, {"NINX", 254}, {"SDX", 255}, {"NSDX", 256}, {"INXM", 257},
    {"NIXM", 258}, {"ISLO", 240}, {"ISHI", 258}, {"CEQ", 260}, {"CNE", 261}, {"CLT", 262},
    {"CLE", 263}, {"CGT", 264}, {"CGE", 265}, {"CLO", 260}, {"CHI", 265}, {"CTEQ", 270},
    {"CTNE", 271}, {"CTLT", 272}, {"CTLE", 273}, {"CTGT", 274}, {"CTGE", 275}, {"CTLO", 270},
    {"CTHI", 275}, {"BOLO", 200}, {"BOHI", 275}, {"AADD", 280}, {"ASUB", 281}, {"AMUL", 282},
    {"ADIV", 283}, {"ANEG", 284}, {"APOW", 285}, {"APOS", 286}, {"ARLO", 280}, {"ARHI", 286},
    {"CONC", 300}, {"MIN", 305}, {"MAX", 306}, {"SWIT", 310}, {"CASE", 312}, {"WHEN", 313},
    {"FLST", 320}, {"FALL", 321}, {"FDIS", 322}, {"FCOA", 323}, {"FTRN", 324}, {"LTON", 340},
    {"XTOC", 341}, {"XTOL", 342}, {"XLO", 340}, {"XHI", 342}, {"RANB", 360}, {"RANL", 361},
    {"RANH", 362}, {"RANN", 363}, {"SET", 380}, {"CMPS", 381}, {"SPRD", 382}, {"EXLO", 200},
    {"EXHI", 382}, {"CLST", 500}, {"ASGN", 501}, {"SUBC", 502}, {"ALST", 503}, {"ERLY", 504},
    {"OBJE", 505}, {"ORDR", 506}, {"SUBA", 507}, {"LKUP", 508}, {"CGEN", 509}, {"TLST", 520},
    {"SLST", 521}, {"DLST", 522}, {"ASC", 540}, {"DESC", 541}, {"COLN", 560}, {"COLL", 561},
    {"OPLO", 100}, {"OPHI", 561}, {"SSEL", 600}, {"SDRP", 601}, {"SALT", 602}, {"SCRE", 603},
    {"SDES", 604}, {"SUPD", 605}, {"SDEL", 606}, {"SINS", 607}, {"SVW", 608}, {"SVAL", 609},
    {"SGRT", 610}, {"SSET", 611}, {"SCMT", 612}, {"SRBK", 613}, {"SCON", 614}, {"SDIS", 615},
    {"SEXE", 616}, {"SOPT", 617}, {"STML", 600}, {"STMH", 617}, {"BPAR", 618}, {"EPAR", 619},
    {"LIBR", 620}, {"FILR", 621}, {"VORP", 622}, {"TEBC", 623}, {"TEBS", 624}, {"TEBD", 625},
    {"TEBI", 626}, {"TEHA", 627}, {"TEHD", 628}, {"TEXD", 629}, {"TEXA", 630}, {"TEAP", 631},
    {"DTBL", 650}, {"DVEW", 651}, {"DIND", 652}, {"CDEF", 653}, {"CDCH", 654}, {"CDIN", 655},
    {"CDDE", 656}, {"CTBL", 657}, {"CVEW", 658}, {"CUNI", 659}, {"CNNL", 660}, {"CDRL", 661},
    {"CLKE", 662}, {"CAS", 663}, {"USET", 666}, {"ICOL", 667}, {"IVAL", 668}, {"CUNX", 669},
    {"CIND", 670}, {"CDDT", 671}, {"ALTA", 672}, {"ALTD", 673}, {"CONS", 674}, {"LTBL", 675},
    {"CPTB", 676}, {"CNTB", 677}, {"VWAL", 700}, {"VWDT", 701}, {"VEND", 998}, {"z", 999},
};

namespace {

constexpr int kNodesPerBlock = 25;
constexpr int kManyNodes = 10000;
constexpr int kBigBlock = 1000;

// The free list lives in each free node's first word.
SQLOP* NextFree(SQLOP* n) {
  YOWNEXT w;
  memcpy(&w, n, sizeof w);
  return w.next;
}

void SetNextFree(SQLOP* n, SQLOP* next) {
  YOWNEXT w{next};
  memcpy(n, &w, sizeof w);
}

// Returns one node (a block of 13 slots or a whole node) to the free list.
// A step built for the node lets go of it: the node is handed out again,
// and the step must never act on (or compile for) its next owner.
void Release(SQL_GCB* gcb, SQLOP* n) {
  sqlnodemoved();
  for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; s = s->next)
    if (s->step == n) s->step = nullptr;
  SetNextFree(n, gcb->yow.opfree);
  gcb->yow.opfree = n;
}

// The block holding slot `i` of `t` (following ext i / 13 times), or null
// when the chain ends first.
SQLOP* BlockOf(SQLOP* t, int32_t i) {
  while (t && i >= SQL_NARG) {
    t = t->u.node.ext;
    i -= SQL_NARG;
  }
  return t;
}

// A node that may hold children: refused (logged) otherwise.
bool TakesChildren(const SQLOP* t) {
  if (t && (t->code < 1 || t->code > SQL_LFHI)) return true;
  xpslog("sqlset: set to a leafnode/NULL is foolish!");
  return false;
}

// The children of `t` in an array of the statement's pool (freed with
// FreeKids); null when the pool has no room, and the caller goes slot by
// slot.
SQLOP** KidsOf(SQL_GCB* gcb, const SQLOP* t, int32_t n) {
  auto** kids = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQLOP*), SQL_MEM_MAYFAIL));
  if (kids) sqlkidsget(t, kids, n);
  return kids;
}

void FreeKids(SQL_GCB* gcb, SQLOP** kids, int32_t n) {
  xmfree(gcb->sqlpool, kids, (long)n * (long)sizeof(SQLOP*));
}

std::atomic<uint64_t> g_moves{0};

// sqlset's cursor (sqlkidblk), one per thread.
thread_local SQLKIDCUR t_setcursor;

// Gives the blocks behind `b` back to the pool and ends the chain at `b`.
void DropBlocksAfter(SQL_GCB* gcb, SQLOP* b) {
  SQLOP* rest = b->u.node.ext;
  b->u.node.ext = nullptr;
  while (rest) {
    SQLOP* nx = rest->u.node.ext;
    Release(gcb, rest);
    rest = nx;
  }
}
}  // namespace

SQLOP* sqlkidblk(SQL_GCB* gcb, SQLKIDCUR* c, SQLOP* t, int32_t i, int32_t* base) {
  SQLOP* b = t;
  int32_t at = 0;
  const uint64_t moves = sqlnodemoves();
  if (c->node == t && c->first == t->u.node.ext && c->moves == moves && c->base <= i) {
    b = c->blk;
    at = c->base;
  }
  while (i - at >= SQL_NARG) {
    if (!b->u.node.ext) {
      if (!gcb) return nullptr;
      b->u.node.ext = sqlaloc(gcb, SQL_NULL);
    }
    b = b->u.node.ext;
    at += SQL_NARG;
  }
  *c = SQLKIDCUR{t, t->u.node.ext, b, at, moves};
  *base = at;
  return b;
}

void sqlnodemoved() { g_moves.fetch_add(1, std::memory_order_relaxed); }
uint64_t sqlnodemoves() { return g_moves.load(std::memory_order_relaxed); }

SQLOP* getmore(SQL_GCB* gcb) {
  // A statement past kManyNodes nodes (a long IN list) takes them in
  // blocks of kBigBlock: the pool then holds a few large pieces instead of
  // thousands that each allocation would look through.
  const int n = gcb->yow.opcount >= kManyNodes ? kBigBlock : kNodesPerBlock;
  auto* block = (SQLOP*)xmalloc(gcb->yow.pool, (long)(n * sizeof(SQLOP)), XM_ZERO);
  if (!block) {
    xpslog("where clause processing could not obtain memory.");
    sqlmxit(gcb);
  }
  // Each node links to the one before it; the last is handed out.
  SetNextFree(&block[0], nullptr);
  for (int i = 1; i < n; ++i) SetNextFree(&block[i], &block[i - 1]);
  gcb->yow.opfree = &block[n - 2];
  gcb->yow.opcount += n;
  return &block[n - 1];
}

SQLOP* sqlaloc(SQL_GCB* gcb, int32_t code) {
  SQLOP* n = gcb->yow.opfree;
  if (n)
    gcb->yow.opfree = NextFree(n);
  else
    n = getmore(gcb);
  memset((void*)n, 0, sizeof *n);
  n->code = (int16_t)code;
  return n;
}

void sqlfree(SQL_GCB* gcb, SQLOP** t) {
  if (!t || !*t) return;
  Release(gcb, *t);
  *t = nullptr;
}

void sqlfrehd(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* b = t->u.node.ext;
  while (b) {
    SQLOP* nx = b->u.node.ext;
    sqlfree(gcb, &b);
    b = nx;
  }
  sqlfree(gcb, &t);
}

bool sqlisnull(const SQLOP* t) { return !t || t->code == SQL_NULL; }

int32_t sqlnarg(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

namespace {

// Frees a subtree: the children of each block, then the block itself once
// its 13 slots are done, then the next block.
void FreeWhere(SQL_GCB* gcb, SQLOP* t) {
  if (!t) return;
  if (t->code <= SQL_LFHI) {
    Release(gcb, t);
    return;
  }
  int32_t left = t->u.node.narg;
  SQLOP* block = t;
  while (block) {
    for (int s = 0; s < SQL_NARG && left > 0; ++s, --left) FreeWhere(gcb, block->u.node.arg[s]);
    SQLOP* ext = left > 0 ? block->u.node.ext : nullptr;
    // Blocks hanging behind the last child go too.
    if (left <= 0 && block->u.node.ext) {
      SQLOP* rest = block->u.node.ext;
      while (rest) {
        SQLOP* nx = rest->u.node.ext;
        Release(gcb, rest);
        rest = nx;
      }
    }
    Release(gcb, block);
    block = ext;
  }
}

}  // namespace

void sqlfret(SQL_GCB* gcb, SQLOP** t) {
  if (!t || !*t) return;
  FreeWhere(gcb, *t);
  *t = nullptr;
}

void sqlfret2(SQL_GCB* gcb, SQLOP** t) { sqlfret(gcb, t); }

void sqlset(SQL_GCB* gcb, SQLOP* t, int32_t i, SQLOP* v) {
  if (!TakesChildren(t)) return;
  int32_t narg = t->u.node.narg;
  if (i < 0) i = narg;
  if (i > narg) {
    // The skipped slots read as null: clear the rest of the block that
    // holds slot narg and drop the blocks behind it.
    SQLOP* b = BlockOf(t, narg);
    if (b) {
      for (int s = narg % SQL_NARG; s < SQL_NARG; ++s) b->u.node.arg[s] = nullptr;
      DropBlocksAfter(gcb, b);
    }
    t->u.node.narg = i + 1;
  } else if (i == narg) {
    t->u.node.narg = i + 1;
  }
  if (i < SQL_NARG) {
    t->u.node.arg[i] = v;
    return;
  }
  // Past the first block: from the block this thread last stored into
  // when it is still good (an append to a long list walks on from there).
  int32_t base = 0;
  SQLOP* b = sqlkidblk(gcb, &t_setcursor, t, i, &base);
  b->u.node.arg[i - base] = v;
}

void sqlrdlt(SQL_GCB* gcb, SQLOP* t, int32_t k) {
  if (!t || t->code <= SQL_LFHI) return;
  int32_t narg = t->u.node.narg;
  if (k < 0 || k >= narg) return;
  for (int32_t j = k; j <= narg - 2; ++j) sqlset(gcb, t, j, sqwget(t, j + 1));
  int32_t n = narg - 1;
  t->u.node.narg = n;
  // The block whose ext would hold slot n: when n falls to 13, 26 ... the
  // block that held the single last child goes.
  SQLOP* b = t;
  while (n > SQL_NARG && b) {
    n -= SQL_NARG;
    b = b->u.node.ext;
  }
  if (!b) return;
  if (b->u.node.ext) {
    Release(gcb, b->u.node.ext);
    b->u.node.ext = nullptr;
  } else if (n < SQL_NARG) {
    b->u.node.arg[n] = nullptr;  // the old last slot reads as null
  }
}

int32_t sqlkidsget(const SQLOP* t, SQLOP** out, int32_t room) {
  if (!t || t->code <= SQL_LFHI) return 0;
  const int32_t narg = t->u.node.narg;
  const SQLOP* b = t;
  int32_t i = 0;
  for (; i < narg && i < room && b; ++i) {
    out[i] = b->u.node.arg[i % SQL_NARG];
    if (i % SQL_NARG == SQL_NARG - 1) b = b->u.node.ext;
  }
  for (int32_t k = i; k < narg && k < room; ++k) out[k] = nullptr;  // a chain cut short
  return narg < room ? narg : room;
}

void sqlkidsput(SQL_GCB* gcb, SQLOP* t, SQLOP* const* kids, int32_t n) {
  if (!TakesChildren(t)) return;
  if (n < 0) n = 0;
  SQLOP* b = t;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0 && i % SQL_NARG == 0) {
      if (!b->u.node.ext) b->u.node.ext = sqlaloc(gcb, SQL_NULL);
      b = b->u.node.ext;
    }
    b->u.node.arg[i % SQL_NARG] = kids[i];
  }
  // The rest of the last block reads as null; blocks behind it go.
  for (int s = n == 0 ? 0 : ((n - 1) % SQL_NARG) + 1; s < SQL_NARG; ++s) b->u.node.arg[s] = nullptr;
  DropBlocksAfter(gcb, b);
  t->u.node.narg = n;
}

void sqlcln(SQL_GCB* gcb, SQLOP* t) {
  if (!t || t->code <= SQL_LFHI) return;
  const int32_t narg = t->u.node.narg;
  if (narg <= SQL_NARG) {
    for (int32_t i = narg - 1; i >= 0; --i)
      if (!t->u.node.arg[i]) sqlrdlt(gcb, t, i);
    return;
  }
  // A long list (an IN list's values) is read once and written back
  // without its null slots.
  SQLOP** kids = KidsOf(gcb, t, narg);
  if (!kids) {
    for (int32_t i = narg - 1; i >= 0; --i)
      if (!sqwget(t, i)) sqlrdlt(gcb, t, i);
    return;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < narg; ++i)
    if (kids[i]) kids[kept++] = kids[i];
  if (kept != narg) sqlkidsput(gcb, t, kids, kept);
  FreeKids(gcb, kids, narg);
}

SQLOP* sqlcpy(SQL_GCB* gcb, const SQLOP* f) {
  if (!f) return nullptr;
  SQLOP* c = sqlaloc(gcb, f->code);
  sqlcopo(f, c);
  // A copy never shares what an evaluation kept in the node it copies (a
  // compiled LIKE pattern, a CONC buffer): each is released once.
  c->tmpptr = nullptr;
  if (f->code > SQL_LFHI) {
    int32_t narg = f->u.node.narg;
    c->u.node.ext = nullptr;
    c->u.node.narg = 0;
    for (int s = 0; s < SQL_NARG; ++s) c->u.node.arg[s] = nullptr;
    if (narg <= SQL_NARG) {
      for (int32_t i = 0; i < narg; ++i) sqlset(gcb, c, i, sqlcpy(gcb, f->u.node.arg[i]));
    } else {
      // Block by block: a long list is copied in one walk.
      SQLOP** kids = KidsOf(gcb, f, narg);
      if (!kids) {
        for (int32_t i = 0; i < narg; ++i) sqlset(gcb, c, i, sqlcpy(gcb, sqwget(f, i)));
      } else {
        for (int32_t i = 0; i < narg; ++i) kids[i] = sqlcpy(gcb, kids[i]);
        sqlkidsput(gcb, c, kids, narg);
        FreeKids(gcb, kids, narg);
      }
    }
  }
  return c;
}

void sqltcheck(SQL_GCB* gcb) {
  for (SQLOP* n = gcb->yow.opfree; n; n = NextFree(n)) {
  }
}

const char* sqlcode(SQL_GCB* gcb, int32_t code) {
  for (int i = 0; i < SQL_NNODENAME - 1; ++i)
    if (nodename[i].code == code) return nodename[i].name;
  // No row: the code's last four decimal digits behind the buffer's first
  // character, which stays as the buffer's last user left it ("#" when
  // nobody has written it yet).
  char* buf = gcb->yow.codetext;
  if (buf[0] == '\0') buf[0] = '#';
  int32_t v = code < 0 ? -code : code;
  for (int d = 4; d >= 1; --d) {
    buf[d] = (char)('0' + v % 10);
    v /= 10;
  }
  buf[5] = '\0';
  return buf;
}
