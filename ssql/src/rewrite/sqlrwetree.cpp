// Tree operations of the rewrites: skipping the "select" of a written
// query, swapping a child and finding a node's parent; the leaves of the
// temporary tables the rewrites make, and the fixups that resolve those
// leaves once the tables exist.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlrslv.h"
#include "sqlrweg.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

namespace {

// Edits a statement's operation tree in place and gives it leaves for tables that do not exist
// yet. The makers allocate nodes, symbols and data set descriptors from the statement's pool,
// leaving types, lengths and tags open. A fixup records such a leaf, with dependent fixups for the
// columns read from it. After the generated statements have run, the fixup walk opens the table
// through its descriptor and then copies column attributes into the waiting leaves. Table and
// column leaves share one SQLDS, so the open made for the table is what the column lookups use.
constexpr char kStem[] = "sqlrweutl";

// Codes 1 to SQL_LFHI are leaves, whose union holds leaf data instead of child slots; reading
// u.node on one of them would misread that data.
bool Inner(const SQLOP* t) { return t && (t->code < 1 || t->code > SQL_LFHI); }

// Slot `i` of inner node `t`, in the block that holds it, or null.
SQLOP** Slot(SQLOP* t, int32_t i) {
  // Children beyond SQL_NARG continue in chained ext blocks, so slot SQL_NARG + 1 is arg[1] of the
  // first ext block. A chain that ends too early gives null, which callers test before using the
  // slot.
  while (t && i >= SQL_NARG) {
    t = t->u.node.ext;
    i -= SQL_NARG;
  }
  return t ? &t->u.node.arg[i] : nullptr;
}

}  // namespace

// Moves past leading blanks, the word "select" in either case, and the blanks after it. "  Select
// a" with length 11 becomes "a" with length 1. The caller's pointer and length change only on
// success, and the pointer then lies inside the same buffer, so the caller must keep the original
// pointer to free it.
int32_t sqlrwe_matchsel(const char** text, int32_t* len) {
  const char* p = *text;
  int32_t n = *len;
  if (!p || n <= 0) return -1;
  while (n > 0 && *p == ' ') {
    p++;
    n--;
  }
  static const char kWord[] = "select";
  if (n < 6) return -1;
  for (int i = 0; i < 6; i++)
    if (std::tolower(static_cast<unsigned char>(p[i])) != kWord[i]) return -1;
  p += 6;
  n -= 6;
  while (n > 0 && *p == ' ') {
    p++;
    n--;
  }
  *text = p;
  *len = n;
  return 0;
}

// Replaces the first slot of `parent` that holds `oldop` and returns its index, or -1 for a leaf
// parent or no match. Only direct children are searched. The old subtree is not freed; once it is
// detached, the caller has to release it.
int32_t sqlrwe_swap(SQL_GCB*, SQLOP* parent, SQLOP* oldop, SQLOP* newop) {
  if (!Inner(parent)) return -1;
  for (int32_t i = 0; i < parent->u.node.narg; i++) {
    SQLOP** s = Slot(parent, i);
    if (!s) break;
    if (*s == oldop) {
      *s = newop;
      return i;
    }
  }
  return -1;
}

// Searches depth first below `start` for the node at address `want`; `start` itself is never a
// match. The slot reported counts across ext blocks, so it has to be turned back into an address
// with Slot. Nothing is written to the outputs when the node is not found.
int32_t sqlrwe_findop(SQLOP* start, SQLOP* want, SQLOP** parent, int32_t* slot) {
  if (!Inner(start)) return SQL_RWE_RC_INVALID;
  for (int32_t i = 0; i < start->u.node.narg; i++) {
    SQLOP** s = Slot(start, i);
    if (!s) break;
    SQLOP* k = *s;
    if (!k) continue;
    if (k == want) {
      *parent = start;
      *slot = i;
      return 0;
    }
    if (Inner(k) && sqlrwe_findop(k, want, parent, slot) == 0) return 0;
  }
  return SQL_RWE_RC_INVALID;
}

// ------------------------------------------------------------ fixups

namespace {

HS_LIST* ListOf(SQL_RWEFIXUP* f) { return &f->list; }
// The cast back from a list link works only while `list` is the first member of SQL_RWEFIXUP.
SQL_RWEFIXUP* FixupOf(HS_LIST* l) { return reinterpret_cast<SQL_RWEFIXUP*>(l); }

// Length of a blank-padded name without its trailing blanks.
int32_t Stripped(const char* p, int32_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) n--;
  return n;
}

// Fills a symbol's format from a column's description. The name is blank-padded in the target,
// while namelen counts it without trailing blanks or NULs: "BEST" followed by blanks gives 4.
void CopyFmt(SQLOP_FMT* f, const char* name, int16_t wid, int16_t ndec) {
  memset(f->name, ' ', sizeof f->name);
  int32_t n = Stripped(name, 32);
  memcpy(f->name, name, static_cast<size_t>(n));
  f->namelen = static_cast<int16_t>(n);
  f->wid = wid;
  f->ndec = ndec;
}

// The table leaf's data set of the parent fixup, for the messages.
void TableName(const SQL_RWEFIXUP* parent, const char** mem, int* len) {
  *mem = "";
  *len = 0;
  if (parent && parent->node && parent->node->code == SQL_TABL) {
    *mem = parent->node->u.tleaf.mem;
    *len = Stripped(parent->node->u.tleaf.mem, parent->node->u.tleaf.memlen);
  }
}

// The column `name` of the open table of `ds`: 0 and its description, or
// the lookup's status after the message.
int32_t Column(SQLDS* ds, const char* name, int32_t len, const SQL_RWEFIXUP* parent, NAMESTR** nm) {
  // The lookup goes through the table's open file, so the table's own fixup must have succeeded
  // first. A null descriptor or one without a file ends in SQL_RWE_RC_INVALID.
  const SQLRSLVIO* io = sqlrslvio(nullptr);
  auto* fid = static_cast<XO_FID*>(ds ? ds->fid : nullptr);
  const char* mem;
  int mlen;
  TableName(parent, &mem, &mlen);
  int32_t var = 0;
  int32_t rc = fid ? io->find(fid, name, len, &var, 0) : SQL_RWE_RC_INVALID;
  // A lookup can succeed without giving a column number; that case becomes a missing column here,
  // before the number is used.
  if (rc == 0 && var < 1) rc = XV_RC_NOCOL;
  if (rc != 0) {
    xpslog("%1zxvfind failed for variable %*s on table %*s", (int)len, name, mlen, mem);
    // Negative statuses pass through, and positive ones become SQL_RWE_RC_INVALID.
    return rc < 0 ? rc : SQL_RWE_RC_INVALID;
  }
  *nm = nullptr;
  rc = io->name(fid, var, nm);
  if (rc != 0 || !*nm) {
    xpslog("%1zxvname failed for variable %*s on table %*s", (int)len, name, mlen, mem);
    return rc < 0 ? rc : SQL_RWE_RC_INVALID;
  }
  return 0;
}

// Opens the temporary table behind a leaf, which works only after the statement creating it has
// run. The descriptor then carries the open file that FixSym and FixName read from.
int32_t FixTable(SQL_GCB* gcb, SQL_RWEFIXUP* f) {
  SQLOP* t = f->node;
  SQLDS* ds = t->u.tleaf.ds;
  if (!ds) return SQL_RWE_RC_INVALID;
  // A statement that shares another's table created none of its own, so the leaf and its
  // descriptor both take the name of the referenced table before the open. The alias is replaced
  // only if the referenced statement has one.
  if (f->st && f->st->refst) {
    const SQL_RWEST* ref = f->st->refst;
    int32_t n = ref->table.len < 0 ? 0 : (ref->table.len > 32 ? 32 : ref->table.len);
    memset(t->u.tleaf.mem, ' ', sizeof t->u.tleaf.mem);
    memcpy(t->u.tleaf.mem, ref->table.name, static_cast<size_t>(n));
    t->u.tleaf.memlen = static_cast<int16_t>(n);
    memset(ds->mem, ' ', sizeof ds->mem);
    memcpy(ds->mem, ref->table.name, static_cast<size_t>(n));
    ds->memlen = static_cast<int16_t>(n);
    int32_t a = ref->alias.len < 0 ? 0 : (ref->alias.len > 32 ? 32 : ref->alias.len);
    if (a > 0) {
      memset(ds->alias, ' ', sizeof ds->alias);
      memcpy(ds->alias, ref->alias.name, static_cast<size_t>(a));
      ds->aliaslen = static_cast<int16_t>(a);
    }
  }
  sqldsopen(gcb, ds, SQL_TABL);
  // The open reports trouble through the control block instead of a return value, so its status,
  // the stop flags and the file pointer are each tested.
  if (gcb->srcrc != 0) return gcb->srcrc;
  if (gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP | SQL_PRE_TABLES)) return SQL_RWE_RC_INVALID;
  if (!ds->fid) return SQL_RWE_RC_INVALID;
  sqldsfin(gcb, ds);
  t->tag = ds->tag;
  return 0;
}

// Completes a column leaf and its symbol from the table just opened. The symbol is shared with
// leaves made by sqlrwe_copyvar, which therefore see the new attributes, whereas type and tag are
// set on this leaf alone.
int32_t FixSym(SQL_RWEFIXUP* f, SQL_RWEFIXUP* parent) {
  SQLOP* t = f->node;
  SQLSYM* sym = t->u.symleaf.sym;
  if (!sym) return SQL_RWE_RC_INVALID;
  SQLDS* ds = sym->u.var.ds;
  NAMESTR* nm = nullptr;
  int32_t rc = Column(ds, sym->name, sym->namelen, parent, &nm);
  if (rc != 0) return rc;
  sym->var = nm->nvar0;
  sym->type = nm->ntype == 1 ? 1 : 2;
  sym->leng = static_cast<int16_t>(nm->nlng);
  sym->u.var.nm = nm;
  // `ds` can be read without a test because Column has already failed for a null one.
  sym->tag = static_cast<int32_t>(ds->tag);
  CopyFmt(&sym->fmt, nm->nform, nm->nfl, nm->nfd);
  CopyFmt(&sym->infmt, nm->niform, nm->nifl, nm->nifd);
  // The node type carries both kind and length: a column with ntype 1 and length 8 gets -8, while
  // one of another ntype and length 20 gets 20.
  t->type = static_cast<int16_t>(nm->ntype == 1 ? -nm->nlng : nm->nlng);
  t->tag = ds->tag;
  return 0;
}

// Resolves a name leaf, which stores column number, offset and length itself and has no symbol. It
// takes the descriptor from the parent fixup, so it must be queued as a dependent of a table
// fixup.
int32_t FixName(SQL_RWEFIXUP* f, SQL_RWEFIXUP* parent) {
  SQLOP* t = f->node;
  if (!parent || !parent->node || parent->node->code != SQL_TABL) return SQL_RWE_RC_INVALID;
  SQLDS* ds = parent->node->u.tleaf.ds;
  t->u.vleaf.ds = ds;
  NAMESTR* nm = nullptr;
  int32_t rc = Column(ds, t->u.vleaf.name, t->u.vleaf.namelen, parent, &nm);
  if (rc != 0) return rc;
  t->u.vleaf.nvar0 = nm->nvar0;
  t->u.vleaf.offset = nm->npos;
  t->u.vleaf.leng = static_cast<int16_t>(nm->nlng);
  t->type = static_cast<int16_t>(nm->ntype == 1 ? -nm->nlng : nm->nlng);
  t->tag = ds ? ds->tag : 0;
  return 0;
}

// Narrower than Inner: nodes with a code below 1 are left out, so CleanOne does not descend into
// them.
bool Inner2(const SQLOP* t) { return t && t->code > SQL_LFHI; }

void CleanOne(SQL_GCB* gcb, SQLOP* t) {
  if (!t) return;
  if (t->code == SQL_TABL) {
    SQLDS* ds = t->u.tleaf.ds;
    if (ds) {
      // The descriptor is closed and zeroed but not freed. Zeroing drops its file pointer and key
      // list, so later readers find neither.
      sqldsclose(gcb, ds);
      memset(ds, 0, sizeof *ds);
    }
    return;
  }
  if (!Inner2(t)) return;
  for (int32_t i = 0; i < t->u.node.narg; i++) {
    SQLOP** s = Slot(t, i);
    if (!s) break;
    CleanOne(gcb, *s);
  }
}

}  // namespace

// Queues a node for resolution. `list` is either a group's fixup list or the deplist of another
// fixup; in the second case that fixup is resolved first and handed over as the parent. Fixups are
// appended, so they run in the order they were added.
int32_t sqlrwe_addfixup(SQL_GCB* gcb, HS_LIST* list, SQL_RWEST* st, SQLOP* node, SQL_RWEFIXUP** out) {
  if (out) *out = nullptr;
  auto* f = static_cast<SQL_RWEFIXUP*>(xmalloc(gcb->sqlpool, sizeof(SQL_RWEFIXUP), XM_ZERO));
  if (!f) return SQL_RWE_RC_NOMEM;
  hslinit(&f->deplist);
  f->st = st;
  f->node = node;
  hslinstail(list, ListOf(f));
  if (out) *out = f;
  return 0;
}

void sqlrwe_delfixups(SQL_GCB* gcb, HS_LIST* fixups) {
  while (!hslempty(fixups)) {
    SQL_RWEFIXUP* f = FixupOf(fixups->next);
    // Dependents go first, because their list head lies inside the record about to be freed. The
    // nodes and statements that the fixups point to are left alone.
    sqlrwe_delfixups(gcb, &f->deplist);
    hslunlink(ListOf(f));
    xmfree(gcb->sqlpool, f, sizeof(SQL_RWEFIXUP));
  }
}

// Resolves a list in order, following each fixup at once with its dependents, since a column can
// be looked up only after its table is open. The first failure ends the walk and leaves the later
// fixups unresolved.
int32_t sqlrwe_dofixups(SQL_GCB* gcb, HS_LIST* fixups, SQL_RWEFIXUP* parent) {
  for (HS_LIST* l = fixups->next; l != fixups; l = l->next) {
    SQL_RWEFIXUP* f = FixupOf(l);
    int32_t rc;
    switch (f->node ? f->node->code : -1) {
      case SQL_TABL:
        rc = FixTable(gcb, f);
        break;
      case SQL_SYM:
        rc = FixSym(f, parent);
        break;
      case SQL_NAME:
        rc = FixName(f, parent);
        break;
      default:
        xpslog("%1zUnknown type %d in sqlrwe_dofixups", f->node ? (int)f->node->code : -1);
        return SQL_RWE_RC_INVALID;
    }
    if (rc != 0) return rc;
    if (!hslempty(&f->deplist)) {
      rc = sqlrwe_dofixups(gcb, &f->deplist, f);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

void sqlrwe_cleantree(SQL_GCB* gcb, SQLOP* tree) { CleanOne(gcb, tree); }

// ------------------------------------------------------------ node makers

SQLOP* sqlrwe_maketabl(SQL_RWEP* rwep, const char* lib, const char* name, int32_t len, const char* alias,
                       int32_t alen) {
  SQL_GCB* gcb = rwep->gcb;
  auto* ds = static_cast<SQLDS*>(xmalloc(gcb->sqlpool, sizeof(SQLDS), XM_ZERO));
  if (!ds) return nullptr;
  if (len < 0) len = 0;
  if (len > 32) len = 32;
  SQLOP* t = sqlaloc(gcb, SQL_TABL);
  memcpy(t->u.tleaf.lib, lib, 8);
  memset(t->u.tleaf.mem, ' ', sizeof t->u.tleaf.mem);
  memcpy(t->u.tleaf.mem, name, static_cast<size_t>(len));
  t->u.tleaf.memlen = static_cast<int16_t>(len);
  memcpy(ds->lib, lib, 8);
  memset(ds->mem, ' ', sizeof ds->mem);
  memcpy(ds->mem, name, static_cast<size_t>(len));
  ds->memlen = static_cast<int16_t>(len);
  memset(ds->owner, ' ', sizeof ds->owner);
  memset(ds->group, ' ', sizeof ds->group);
  if (alen > 0) {
    if (alen > 32) alen = 32;
    memset(ds->alias, ' ', sizeof ds->alias);
    memcpy(ds->alias, alias, static_cast<size_t>(alen));
    ds->aliaslen = static_cast<int16_t>(alen);
  }
  // The row counts are not known before the table is made, and -1 marks them so.
  ds->nobs = -1;
  ds->maxobs = -1;
  t->u.tleaf.ds = ds;
  return t;
}

SQLOP* sqlrwe_makesymv(SQL_RWEP* rwep, const char* name, int32_t len, SQLOP* tabl) {
  SQL_GCB* gcb = rwep->gcb;
  auto* sym = static_cast<SQLSYM*>(xmalloc(gcb->sqlpool, sizeof(SQLSYM), XM_ZERO));
  if (!sym) return nullptr;
  if (len < 0) len = 0;
  if (len > 32) len = 32;
  sym->symtype = SQL_SYM_VAR;
  memset(sym->name, ' ', sizeof sym->name);
  memcpy(sym->name, name, static_cast<size_t>(len));
  sym->namelen = static_cast<int16_t>(len);
  // The column borrows the table leaf's descriptor; FixTable later opens that same descriptor,
  // which lets FixSym find the column.
  sym->u.var.ds = tabl ? tabl->u.tleaf.ds : nullptr;
  SQLOP* t = sqlaloc(gcb, SQL_SYM);
  t->u.symleaf.sym = sym;
  return t;
}

SQLOP* sqlrwe_makename(SQL_RWEP* rwep, const char* name, int32_t len, SQLOP* tabl) {
  if (len < 0) len = 0;
  if (len > 32) len = 32;
  SQLOP* t = sqlaloc(rwep->gcb, SQL_NAME);
  memcpy(t->u.vleaf.name, name, static_cast<size_t>(len));
  t->u.vleaf.namelen = static_cast<int16_t>(len);
  t->u.vleaf.ds = tabl ? tabl->u.tleaf.ds : nullptr;
  return t;
}

// Makes a second leaf on the same symbol, not a second symbol. Type and tag are copied as they
// stand at the call.
SQLOP* sqlrwe_copyvar(SQL_RWEP* rwep, SQLOP* sym) {
  if (!sym || sym->code != SQL_SYM || !sym->u.symleaf.sym || sym->u.symleaf.sym->symtype != SQL_SYM_VAR) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return nullptr;
  }
  SQLOP* t = sqlaloc(rwep->gcb, SQL_SYM);
  t->type = sym->type;
  t->tag = sym->tag;
  t->u.symleaf.sym = sym->u.symleaf.sym;
  return t;
}

void sqlrwe_makevaralias(SQL_RWEP* rwep, U_SNAME* alias) {
  char buf[48];
  // The counter is raised before use, so a count of 6 gives "_RWV7" with length 5, and names from
  // one rewrite run do not repeat.
  int n = snprintf(buf, sizeof buf, "_RWV%d", ++rwep->numvaralias);
  if (n < 0) n = 0;
  if (n > U_SNAMELEN) n = U_SNAMELEN;
  memset(alias->name, ' ', U_SNAMELEN);
  memcpy(alias->name, buf, static_cast<size_t>(n));
  alias->len = static_cast<int16_t>(n);
}

// Reports the row count and the best index for a join column. Unknown values stay at -1 and null,
// and the status is 0 even then.
int32_t sqlrwe_joininfo(SQLOP* sym, int64_t* nobs, XIKEYSTR** key) {
  *key = nullptr;
  *nobs = -1;
  const SQLSYM* s = sym && sym->code == SQL_SYM ? sym->u.symleaf.sym : nullptr;
  if (!s || s->symtype != SQL_SYM_VAR) return 0;
  SQLDS* ds = s->u.var.ds;
  const NAMESTR* nm = s->u.var.nm;
  if (!ds) return 0;
  if (ds->fid) {
    int64_t n = -1;
    if (sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 2, &n) >= 0) *nobs = n;
  }
  const int32_t col = nm ? nm->nvar0 : s->var;
  XIKEYSTR* best = nullptr;
  for (XIKEYSTR* k = ds->keys; k; k = k->next) {
    if (k->keyparts < 1 || !k->kl[0].knamptr || k->kl[0].knamptr->nvar0 != col) continue;
    // An index helps here only if the column is its first part; among those the one with the
    // fewest parts wins. Given indexes of 3 and 2 parts, the second is taken, and a one-part index
    // ends the search.
    if (!best || k->keyparts < best->keyparts) best = k;
    if (k->keyparts == 1) break;
  }
  *key = best;
  return 0;
}

// Replaces references to named items in `obj` by the expressions they stand for, moving each
// expression out of its place below `parent`. A failure part way leaves the earlier replacements
// in place.
int32_t sqlrwe_fixupobj(SQL_RWEP* rwep, SQLOP* parent, SQLOP* obj) {
  SQL_GCB* gcb = rwep->gcb;
  for (int32_t i = 0; i < sqlnarg(obj); i++) {
    SQLOP** s = Slot(obj, i);
    if (!s || !*s) continue;
    SQLOP* leaf = *s;
    if (leaf->code != SQL_SYM || !leaf->u.symleaf.sym || leaf->u.symleaf.sym->symtype != SQL_SYM_ASGN) continue;
    SQLOP* expr = leaf->u.symleaf.sym->u.asgn.expr;
    SQLOP* at = nullptr;
    int32_t slot = -1;
    if (!expr || sqlrwe_findop(parent, expr, &at, &slot) != 0) return SQL_RWE_RC_INVALID;
    *Slot(at, slot) = nullptr;
    *s = expr;
    // The expression now hangs in `obj` and its former slot is null, so it has one owner; only the
    // replaced leaf is freed.
    sqlfree(gcb, &leaf);
  }
  return 0;
}

void sqlrwetree2log(SQL_GCB* gcb, SQLOP* tree) {
  xppmfp_t fp = nullptr;
  void* data = nullptr;
  xpgetpm(&fp, &data);
  // The caller's print hook is taken off while the tree prints, so the output does not go to that
  // hook, and it is put back afterwards.
  xpsetpm(nullptr, nullptr);
  sqltrep(gcb, tree);
  xpsetpm(fp, data);
}
