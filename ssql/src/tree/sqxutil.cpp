// Common services of the SQL engine: statement memory and the unwinding of
// a statement out of memory, status checks, the DETAILS debug tokens, the
// children of a tree node and its spare slot, and the row-limit check.
#include <cstring>

#include "hs.h"
#include "hscheck.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"
#include "zstr.h"

namespace {

constexpr int kDetails = 200;  // characters of the DETAILS text searched

// The DETAILS text up to its first NUL, at most its 200 characters (it
// need not be terminated); empty when it holds only blanks.
size_t DetailsLength(const char* d) {
  size_t n = strnlen(d, kDetails);
  size_t k = 0;
  while (k < n && d[k] == ' ') ++k;
  return k == n ? 0 : n;
}

// Where `token` starts within the first n characters of the DETAILS text,
// or none.
const char* FindToken(const char* d, size_t n, const char* token) {
  size_t t = strlen(token);
  if (t == 0 || t > n) return nullptr;
  return static_cast<const char*>(memmem(d, n, token, t));
}

bool IsLeaf(const SQLOP* node) { return node->code >= 1 && node->code <= SQL_LFHI; }

// A missing node or a leaf has no children and no spare slot (a leaf's
// union holds its value, not a child count); the debug build says so with
// message `msg`.
bool Refused(const SQLOP* node, int msg) {
  if (node && !IsLeaf(node)) return false;
  if (hsdebugbuild) xpmlog(3, msg, node ? (int)node->code : -1);
  return true;
}

// The block and slot of position `pos` counted over blocks of 14 slots
// (13 children, then the link): none when a block on the way is missing.
SQLOP* const* SpareSlot(const SQLOP* node) {
  int32_t pos = node->u.node.narg;
  if (pos < 0) return nullptr;
  const SQLOP* blk = node;
  while (pos > SQL_NARG) {
    blk = blk->u.node.ext;
    if (!blk) return nullptr;
    pos -= SQL_NARG;
  }
  return pos == SQL_NARG ? &blk->u.node.ext : &blk->u.node.arg[pos];
}

}  // namespace

// ---------------------------------------------------------------- memory

void* sqlmem(SQL_GCB* gcb, int64_t n, int32_t flag) {
  if (n <= 0) {
    if (hsdebugbuild) xpmlog(3, 320, (long)n);
    return nullptr;
  }
  int xflags = XM_ZERO;
  if (flag & 2) xflags |= 0x80;
  if (flag & 4) xflags |= XM_LENHDR;
  void* p = gcb->sqlpool ? xmalloc(gcb->sqlpool, (long)n, xflags) : nullptr;
  if (!p && !(flag & SQL_MEM_MAYFAIL)) sqlmxit(gcb);
  return p;
}

void sqlmxit(SQL_GCB* gcb) {
  if (gcb) gcb->preprc |= SQL_PRE_NOMEM;
  hsabort(SQL_RC_NOMEM);
}

int32_t sqlxver(int32_t rc) {
  if (rc >= 0) return 0;
  xprlog(rc);
  return 1;
}

int32_t sqlxvmm(SQL_GCB* gcb, int32_t rc) {
  if (((uint32_t)rc & 0xFFFFFF) == 0x010003) sqlmxit(gcb);
  return sqlxver(rc);
}

// ---------------------------------------------------------------- DETAILS

int32_t sqldbg(const SQL_GCB* gcb, const char* token) {
  const char* d = gcb->opt.details;
  size_t n = DetailsLength(d);
  if (n == 0) return 0;
  return FindToken(d, n, "$all$") || (token && FindToken(d, n, token)) ? 1 : 0;
}

int32_t sqldbgi(const SQL_GCB* gcb, const char* token, int32_t dflt) {
  const char* d = gcb->opt.details;
  size_t n = DetailsLength(d);
  const char* at = token && n ? FindToken(d, n, token) : nullptr;
  if (!at) return dflt;
  const char* from = at + strlen(token);
  int rest = (int)(d + n - from);
  int nch = 0, value = 0;
  if (rest <= 0 || zatoi(from, rest, 1, &nch, &value) != ZATOI_DIGITS) return dflt;
  return value;
}

// ---------------------------------------------------------------- nodes

namespace {
// sqwget's cursors (sqlkidblk), two per thread: a walk over pairs of one
// node's children (the normalisation of a long AND or OR) alternates
// between two places, and each keeps its own cursor.  With one, every
// return to the earlier child walked the chain of blocks from its start:
// cubic in the number of children.
thread_local SQLKIDCUR t_cursor[2];
thread_local int t_lastcursor = 0;

// Whether cursor `c` leads on to child `i` of `node` (sqlkidblk's test).
bool Leads(const SQLKIDCUR& c, const SQLOP* node, int32_t i, uint64_t moves) {
  return c.node == node && c.first == node->u.node.ext && c.moves == moves && c.base <= i;
}
}  // namespace

SQLOP* sqwgetext(const SQLOP* node, int32_t i) {
  if (Refused(node, 313)) return nullptr;
  if (i < 0 || i >= node->u.node.narg) return nullptr;
  if (i < SQL_NARG) return node->u.node.arg[i];
  const uint64_t moves = sqlnodemoves();
  const int last = t_lastcursor, other = 1 - last;
  // Start from the cursor nearest to `i`; a walk to another block moves
  // the cursor used less recently, so that the last place is kept.
  int from = last;
  if (!Leads(t_cursor[last], node, i, moves) ||
      (Leads(t_cursor[other], node, i, moves) && t_cursor[other].base > t_cursor[last].base))
    from = other;
  int use = from;
  if (Leads(t_cursor[from], node, i, moves) && i - t_cursor[from].base >= SQL_NARG && from == last) {
    t_cursor[other] = t_cursor[last];
    use = other;
  }
  t_lastcursor = use;
  int32_t base = 0;
  SQLOP* blk = sqlkidblk(nullptr, &t_cursor[use], const_cast<SQLOP*>(node), i, &base);
  return blk ? blk->u.node.arg[i - base] : nullptr;
}

void sqlsetx(SQLOP* node, void* p) {
  if (Refused(node, 315)) return;
  auto* slot = const_cast<SQLOP**>(SpareSlot(node));
  if (slot) *slot = static_cast<SQLOP*>(p);
}

void* sqlgetx(const SQLOP* node) {
  if (Refused(node, 316)) return nullptr;
  SQLOP* const* slot = SpareSlot(node);
  return slot ? *slot : nullptr;
}

int32_t sqlcopo(const SQLOP* from, SQLOP* to) {
  if (from == to) return to->code;
  memcpy(static_cast<void*>(to), from, sizeof *to);
  if ((from->code == SQL_LITC || from->code == SQL_LABL) && from->u.cleaf.c == from->u.cleaf.string)
    to->u.cleaf.c = to->u.cleaf.string;
  return to->code;
}

// ---------------------------------------------------------------- limits

int32_t sqxpaus(SQL_GCB* gcb, const char*, int64_t option, SQXLIMIT* limit) {
  if (limit->max == 0 && option != 0) {
    limit->max = option;
    if (option == 1 || limit->count < option) return 0;
  }
  --limit->count;
  gcb->preprc |= SQX_PRC_LIMIT;
  return 1;
}


int32_t sqxvorp(SQL_GCB*) { return (int32_t)0x8001000b; }
