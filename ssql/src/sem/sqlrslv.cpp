// Name resolution of tables, views, columns, stars and set operators.  See
// sqlrslv.h.  Every walk runs below the request's abort point: no frame
// here holds an object with a non-trivial destructor.
#include "sqlrslv.h"

#include <cstring>

#include "sqlds.h"
#include "sqp.h"
#include "sqltran.h"
#include "sqltrnint.h"
#include "sqxstr.h"
#include "xh.h"
#include "xv.h"
#include "yp.h"
#include "zstr.h"

namespace {

constexpr uint64_t kDbgRslv = 0x40;
constexpr uint64_t kDbgVerbose = SQL_DBG_VERBOSE;

// A view's member is missing: not a view either.
constexpr int32_t kNoMember = 0x4000A;

// These four calls are the defaults behind gIo. sqlrslvio can point gIo at another table, so the
// code here must reach them through the pointer and not by name.
const SQLRSLVIO kReal = {sqlvin, xhlinfo, xvfind, xvname};
const SQLRSLVIO* gIo = &kReal;

// Takes both debug bits or the token of the one routine, while Traced below is content with the
// first bit alone. The per-node dumps therefore stay quiet when only the phase dumps are wanted.
bool Verbose(const SQL_GCB* gcb, const char* token) {
  return ((gcb->opt.dbg & kDbgRslv) && (gcb->opt.dbg & kDbgVerbose)) || sqldbg(gcb, token);
}
bool Traced(const SQL_GCB* gcb, const char* token) { return (gcb->opt.dbg & kDbgRslv) || sqldbg(gcb, token); }

// Same length, same letters without regard to case.
bool SameName(const char* a, int32_t al, const char* b, int32_t bl) {
  // The test for a length above zero keeps two empty names from matching. A source without an
  // alias has length 0 and so can never answer to a correlation name.
  return al == bl && al > 0 && zstreqn(a, al, b, bl);
}

// Guards the copies into 32-byte name fields: a length of 40 gives 32, and -1 gives 0.
int32_t Clamp32(int32_t n) { return n < 0 ? 0 : (n > 32 ? 32 : n); }

// A new ANAM leaf named `name`; with `number`, it takes the statement's
// next number.
SQLOP* NewAnam(SQL_GCB* gcb, const char* name, int32_t len, bool number = true) {
  // The counter is raised before it is stored, so two numbered leaves of a statement never share a
  // value. Callers that number the leaf themselves pass false, or one leaf would use up two
  // numbers.
  SQLOP* a = sqlaloc(gcb, SQL_ANAM);
  len = Clamp32(len);
  memcpy(a->u.vleaf.name, name, (size_t)len);
  a->u.vleaf.namelen = (int16_t)len;
  if (number) a->u.vleaf.var = ++gcb->anum;
  return a;
}
SQLOP* NewTempAnam(SQL_GCB* gcb, char letter, bool number = true) {
  return NewAnam(gcb, sqltemp(gcb, letter), 8, number);
}

// The name a leaf carries: a symbol's, or the name leaf's own.
bool LeafName(const SQLOP* f, const char** p, int32_t* l) {
  // On success the pointer leads into the symbol or into the leaf itself; nothing is copied. It
  // must not be used after the leaf has been overwritten or freed. On false the two outputs are
  // left untouched.
  if (!f) return false;
  if (f->code == SQL_SYM && f->u.symleaf.sym) {
    *p = f->u.symleaf.sym->name;
    *l = f->u.symleaf.sym->namelen;
    return true;
  }
  if (f->code == SQL_NAME || f->code == SQL_ANAM || f->code == SQL_WNAM) {
    *p = f->u.vleaf.name;
    *l = Clamp32(f->u.vleaf.namelen);
    return true;
  }
  return false;
}

bool IsSetop(int32_t code) { return code >= SQL_SETL && code <= SQL_SETH; }

// ------------------------------------------------------------ joins
void FlattenOne(SQL_GCB* gcb, SQLOP* q) {
  // Lifts the inputs of nested joins into the list of the join q. With inputs (JOIN(a, b), c) the
  // new list is a, b, c, in the order they stood, and slot 2 of the inner join is handed to slot 2
  // of q. If neither of the first two inputs is a join, q is left alone.
  SQLOP* inputs = sqwget(q, 1);
  if (!inputs || inputs->code <= SQL_LFHI) return;
  SQLOP* i0 = sqwget(inputs, 0);
  SQLOP* i1 = sqwget(inputs, 1);
  if (!((i0 && i0->code == SQL_JOIN) || (i1 && i1->code == SQL_JOIN))) return;
  SQLOP* jt = sqwget(q, 3);
  // A join tagged with 100 or more keeps its shape. The same bound is applied to the nested joins
  // below (above 99), which then go into the new list whole, as one input.
  if (jt && jt->code == SQL_JTAG && jt->u.jtag.jds >= 100) return;
  SQLOP* list = sqlaloc(gcb, SQL_FROM);
  const int32_t n = inputs->u.node.narg;
  for (int32_t k = 0; k < n; ++k) {
    SQLOP* s = sqwget(inputs, k);
    if (!s) continue;
    SQLOP* st = s->code == SQL_JOIN ? sqwget(s, 3) : nullptr;
    if (s->code != SQL_JOIN || (st && st->code == SQL_JTAG && st->u.jtag.jds > 99)) {
      sqlset(gcb, list, -1, s);
      continue;
    }
    SQLOP* sin = sqwget(s, 1);
    // An input list gives up its children and then only its own node is released. A single leaf
    // has no children to give and moves itself.
    if (sin && sin->code > SQL_LFHI) {
      for (int32_t j = 0; j < sin->u.node.narg; ++j)
        if (SQLOP* c = sqwget(sin, j)) sqlset(gcb, list, -1, c);
      freeinter(gcb, sin);
    } else if (sin) {
      sqlset(gcb, list, -1, sin);
    }
    // The inputs now belong to the new list. The slot has to be emptied before the join is freed,
    // or they would be freed with it.
    sqlset(gcb, s, 1, nullptr);
    sqlmand(gcb, s, 2, q, 2);
    sqlfret(gcb, &s);  // the join's tag, if any, goes with it
  }
  // Frees the old list node without its children, which hang under the new list by now.
  freeinter(gcb, inputs);
  sqlset(gcb, q, 1, list);
}

// ------------------------------------------------------------ tables
void RslvAsgn(SQL_GCB* gcb, SQLOP* t) {
  // Sees to it that an assignment has a name in slot 0. A missing one is taken from the value if
  // that is a plain name, and is made up otherwise.
  SQLOP* nm = sqwget(t, 0);
  if (!nm) {
    SQLOP* e = sqwget(t, 1);
    // Both calls pass false for the number because the leaf gets it a few lines further down,
    // together with the names that were already there.
    nm = e && e->code == SQL_NAME ? NewAnam(gcb, e->u.vleaf.name, e->u.vleaf.namelen, false)
                                  : NewTempAnam(gcb, 'A', false);
    sqlset(gcb, t, 0, nm);
  }
  if (nm->code <= SQL_LFHI) nm->u.vleaf.var = ++gcb->anum;
  if (Verbose(gcb, "rslv_asgn")) {
    xpmlog(3, 276);
    sqltrep(gcb, t);
  }
}

void RslvIlvw(SQL_GCB* gcb, SQLOP* t) {
  // The descriptor is attached even when the view has no alias, so later code can read nodeinfo
  // without asking. Only a view with an alias goes on to be recorded in the statement's list.
  auto* vd = static_cast<SQLVDESC*>(sqlmem(gcb, sizeof(SQLVDESC), 0));
  t->nodeinfo = vd;
  SQLOP* al = sqwget(t, 3);
  if (!al || al->code > SQL_LFHI) return;
  int32_t n = Clamp32(al->u.vleaf.namelen);
  memcpy(vd->alias, al->u.vleaf.name, (size_t)n);
  vd->aliaslen = (int16_t)n;
  vd->print = 1;
  // The alias lives on in the descriptor. Its leaf is unhooked first and freed after, so the tree
  // never points at a freed node.
  sqlset(gcb, t, 3, nullptr);
  sqlfree(gcb, &al);
  auto* rec = static_cast<SQLILVW*>(sqlmem(gcb, sizeof(SQLILVW), 0));
  rec->which = t;
  // The record holds a copy of the descriptor as it is now; a later change through nodeinfo does
  // not reach it.
  rec->vdesc = *vd;
  SQLILVWE& l = gcb->sqlilvw;
  // Appending at the tail keeps the records in the order in which the walk met the views. The tail
  // is null just for the first one, which then also becomes the head.
  if (l.last)
    l.last->next = rec;
  else
    l.list = rec;
  l.last = rec;
  l.num_ilvws++;
}

void RslvDs(SQL_GCB* gcb, SQLOP* t, XMPOOL* viewpool, void** viewhead) {
  // Resolves one source: a table, a SOBT, or either of them inside an alias wrapper. For a
  // wrapper, ref is the source and t remains the wrapper, which is taken out of the tree at the
  // end. The text corr points into the wrapper's leaf, so the wrapper must outlive its use.
  SQLOP* ref = t;
  const char* corr = nullptr;
  int32_t corrlen = 0;
  if (t->code == SQL_ALIA) {
    ref = sqwget(t, 0);
    SQLOP* nm = sqwget(t, 1);
    if (nm && nm->code <= SQL_LFHI) {
      corr = nm->u.vleaf.name;
      corrlen = Clamp32(nm->u.vleaf.namelen);
    }
    if (!ref || (ref->code != SQL_TABL && ref->code != SQL_SOBT)) return;
  }
  SQLOP* up = nullptr;
  int32_t upi = 0;
  // The node two levels up tells a target from a source: the table to be changed hangs in the step
  // directly below the UPDATE, DELETE or INSERT. A table deeper inside, such as one in a subquery,
  // finds some other node there and counts as a source.
  sqlupn(gcb, 2, &up, &upi);
  const int32_t stmt = up ? up->code : 0;
  const bool target = stmt == SQL_SUPD || stmt == SQL_SDEL || stmt == SQL_SINS;
  if (ref->code == SQL_SOBT) {
    if (!target) {
      rslv_sob(gcb, ref, corr, corrlen);
    } else {
      xpmlog(3, 618, (int)Clamp32(ref->u.sob.memlen), ref->u.sob.mem);
      gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
    }
  } else {
    SQLOP_TLEAF* tl = &ref->u.tleaf;
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, tl->lib, 8);
    memcpy(ds->mem, tl->mem, 32);
    ds->memlen = (int16_t)Clamp32(tl->memlen);
    memcpy(ds->owner, tl->owner, 8);
    memcpy(ds->group, tl->group, 8);
    ds->pw = tl->pw;
    ds->opt = tl->opt;
    ds->optlen = tl->optlen;
    if (corrlen > 0) {
      memcpy(ds->alias, corr, (size_t)corrlen);
      ds->aliaslen = (int16_t)corrlen;
    }
    // Three flags steer what follows. A source is first tried as a view, a target is opened as a
    // table at once, and a library that is not assigned ends in an error. The variable open is
    // settled last and decides whether sqldsopen runs.
    bool tryview = !target;
    bool nolib = false;
    if (tryview) {
      XHLINFO info;
      memset(&info, 0, sizeof info);
      memcpy(info.libname, tl->lib, 8);
      const int32_t lrc = gIo->linfo(&info);
      // Either of these marks on the library rules out the attempt to read a view, and the member
      // is opened directly as a table.
      if (lrc >= 0 && ((info.attrib && (info.attrib->file_acc & 0x20)) || (info.flags & 1)))
        tryview = false;
      // No view to look for in a library that is not assigned: the table
      // is refused by the library's name.
      if (lrc == (int32_t)XH_RC_NOLIB) {
        tryview = false;
        nolib = sqldswhy(ds, lrc);
        gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
      }
    }
    bool open = !tryview && !nolib;
    if (tryview) {
      const int32_t rc = gIo->vin(gcb, t, ds, viewpool, viewhead, 1);
      if (rc == 0) {
        // The view's query stands where the reference stood; the walk goes
        // on into it so that its own tables are resolved in turn.
        tl->opt = nullptr;
        tl->optlen = 0;
        SQLOP* parent = nullptr;
        int32_t idx = 0;
        sqlup(gcb, &parent, &idx);
        // The walk is set on whatever now stands in the parent's slot, since the view reader has
        // replaced the node it stood on. This path returns before a data set is hung on the leaf.
        sqltrst(gcb, parent ? sqwget(parent, idx) : nullptr);
        return;
      }
      // Not a view, so it is tried as a table. The mask drops the top byte of the code before
      // comparing: 0x8004000A, for example, becomes 0x4000A and counts as a missing member.
      if (rc > 0 || (rc & 0xFFFFFF) == kNoMember) {
        open = true;
      } else if (rc == (int32_t)XH_RC_NOLIB) {
        // A library the view reads is not assigned: the reader named it
        // (the view's own library is, or no view would have been read).
        gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
      } else if (!sqldswhy(ds, rc)) {
        xprlog(rc);
        gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
      } else {
        gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
      }
    }
    if (open) sqldsopen(gcb, ds, stmt);
    tl->ds = ds;
    // The library is copied back after the open, so that the leaf and its data set name the same
    // one even if the open filled it in or changed it.
    memcpy(tl->lib, ds->lib, 8);
  }
  SQLOP* parent = nullptr;
  int32_t idx = 0;
  sqlup(gcb, &parent, &idx);
  // Takes the wrapper out in a fixed order: the source goes into the parent's slot, the walk moves
  // onto it, the wrapper lets go of it, and only then is the wrapper freed. Freeing it earlier
  // would take the source along or leave the walk on a dead node.
  if (ref != t) {
    if (parent) sqlset(gcb, parent, idx, ref);
    sqltrst(gcb, ref);  // the walk no longer stands on the wrapper
    sqlset(gcb, t, 0, nullptr);
    sqlfret(gcb, &t);
  }
  sqlhold(gcb);  // the reference's children are not walked
  if (Verbose(gcb, "rslv_ds") && parent) {
    xpmlog(3, 269, (int)idx);
    sqltrep(gcb, parent);
  }
}

// ------------------------------------------------------------ columns
struct LOOK_DS {
  // One candidate source of a lookup. The alias text is borrowed from the source and not owned; it
  // is null when the source showed no name at the stage being searched.
  LOOK_DS* next;
  SQLOP* ds;
  const char* alias;
  int32_t aliaslen;
};

// Puts the new entry at the head, so a finished list runs opposite to the order of the sources.
// sqlmxit must not return here, because the entry is used right after it.
void Prepend(SQL_GCB* gcb, LOOK_DS** list, SQLOP* s, const char* text, int32_t len) {
  auto* e = static_cast<LOOK_DS*>(xmalloc(gcb->sqlpool, sizeof(LOOK_DS), 0));
  if (!e) sqlmxit(gcb);
  memset(e, 0, sizeof *e);
  e->ds = s;
  e->alias = text;
  e->aliaslen = text ? len : 0;
  e->next = *list;
  *list = e;
}

// Reads the link before releasing the entry, which lets a loop use this as its step and free the
// list while walking it. Such a loop has to run to the end, or the remainder stays allocated.
LOOK_DS* PopFree(SQL_GCB* gcb, LOOK_DS* e) {
  LOOK_DS* next = e->next;
  xmfree(gcb->sqlpool, e, sizeof(LOOK_DS));
  return next;
}

// An alias field that begins with a blank counts as no alias, whatever its length says.
bool HasAlias(const char* a, int32_t l) { return l >= 1 && a[0] != ' '; }

void LookDs(SQL_GCB* gcb, const char* corr, int32_t corrlen, SQLOP* from, int32_t i, int32_t n, int32_t stage,
            LOOK_DS** list) {
  // Collects the candidates among slots i to n-1 of from. Stage 1 compares aliases, stage 2 the
  // own names of sources without an alias, stage 3 the own names of sources that have one. For a
  // table A with alias X, X.C is found at stage 1 and A.C not before stage 3, so an alias takes
  // precedence over a name it hides.
  for (int32_t k = i; k < n; ++k) {
    SQLOP* s = sqwget(from, k);
    if (!s) continue;
    const char* text = nullptr;
    int32_t len = 0;
    bool named = true;  // a source that carries a correlation text
    switch (s->code) {
      case SQL_JOIN:
      case SQL_OTRJ: {
        // A join is never a candidate itself; its inputs are. They stand in a list in slot 1, or a
        // single input is slot 1 itself, which is then searched as the range 1 to 2 of the join.
        SQLOP* in = sqwget(s, 1);
        if (in && in->code > SQL_LFHI && !sqlisstep(in->code))
          LookDs(gcb, corr, corrlen, in, 0, in->u.node.narg, stage, list);
        else
          LookDs(gcb, corr, corrlen, s, 1, 2, stage, list);
        continue;
      }
      case SQL_SORT:
        LookDs(gcb, corr, corrlen, s, 1, 2, stage, list);
        continue;
      case SQL_TABL: {
        SQLDS* ds = s->u.tleaf.ds;
        if (ds) {
          const bool al = HasAlias(ds->alias, ds->aliaslen);
          if (stage == 1) {
            text = ds->alias;
            len = ds->aliaslen;
          } else if ((stage == 2 && !al) || (stage == 3 && al)) {
            text = ds->mem;
            len = ds->memlen;
          }
        }
        break;
      }
      case SQL_SOBT: {
        const SQLOP_SOB& b = s->u.sob;
        const bool al = HasAlias(b.alias, b.aliaslen);
        if (stage == 1) {
          text = b.alias;
          len = b.aliaslen;
        } else if ((stage == 2 && !al) || (stage == 3 && al)) {
          text = b.mem;
          len = b.memlen;
        }
        break;
      }
      case SQL_VIEW:
      case SQL_ILVW: {
        const auto* vd = static_cast<const SQLVDESC*>(s->nodeinfo);
        if (vd) {
          const bool al = HasAlias(vd->alias, vd->aliaslen);
          if (stage == 1) {
            text = vd->alias;
            len = vd->aliaslen;
          } else if ((stage == 2 && !al) || (stage == 3 && al)) {
            text = vd->name;
            len = vd->namelen;
          }
        }
        break;
      }
      case SQL_EXTR: {
        // An EXTR source has one name to offer, so it takes part in the first stage alone and is
        // not offered again at the other two.
        if (stage != 1) continue;
        SQLOP* e = sqwget(s, 1);
        if (e && e->code == SQL_EXTL && e->u.ext.tname) {
          text = e->u.ext.tname;
          len = e->u.ext.tnamelen;
        }
        break;
      }
      default:
        // Such a source has no text to compare and passes the filter below even when a correlation
        // name is given. LookName then turns it away, as its alias length is 0.
        named = false;
        if (!sqlisstep(s->code)) {
          xpmlog(3, 279, (int)s->code);
          gcb->preprc |= SQL_PRE_ERROR;
        }
        break;
    }
    len = Clamp32(len);
    // Without a correlation name nothing is filtered, and the first stage already gathers the
    // sources of the range whatever they are called.
    if (corr && named && !SameName(text, len, corr, corrlen)) continue;
    Prepend(gcb, list, s, text, len);
  }
}

// What is being looked for; corr is null for an unqualified name. The texts are neither terminated
// nor owned, and they must not lie in the node that receives the result, since a hit overwrites
// that node.
struct Lookup {
  const char* corr;
  int32_t corrlen;
  const char* name;
  int32_t namelen;
};

// Makes `t` a copy of the select-list name or symbol leaf `item`.
void CopyItem(SQLOP* item, SQLOP* t, bool outer) {
  // A reference to an outer level is marked in the copy: a symbol gets the correlation flag, a
  // name leaf has its number negated, so 7 becomes -7. The select-list item itself keeps its sign.
  sqlcopo(item, t);
  if (t->code == SQL_SYM)
    t->u.symleaf.flags = outer ? SQL_SYMLF_CORR : 0;
  else if (outer)
    t->u.vleaf.var = -t->u.vleaf.var;
}

int32_t LookName(SQL_GCB* gcb, const Lookup& w, SQLOP* t, SQLOP* from, int32_t ii, int32_t nn, bool outer,
                 int32_t* count, bool error) {
  // Searches one level and writes each hit into t, counting as it goes. With two hits t holds the
  // later one, so the caller must look at the count before trusting t. The stages stop as soon as
  // one of them has produced a hit.
  bool found = false;
  for (int32_t stage = 1; stage <= 3 && *count == 0; ++stage) {
    LOOK_DS* list = nullptr;
    LookDs(gcb, w.corr, w.corrlen, from, ii, nn, stage, &list);
    // A break in the cases below leaves only the switch, never this loop, so each entry of the
    // list is freed.
    for (LOOK_DS* e = list; e; e = PopFree(gcb, e)) {
      SQLOP* s = e->ds;
      switch (s->code) {
        case SQL_TABL: {
          SQLDS* ds = s->u.tleaf.ds;
          if (!ds || !ds->fid) break;
          found = true;
          int32_t col = 0;
          NAMESTR* nm = nullptr;
          auto* fid = static_cast<XO_FID*>(ds->fid);
          if (gIo->find(fid, w.name, w.namelen, &col, 0) != 0 || gIo->name(fid, col, &nm) != 0 || !nm) break;
          // The type carries the kind in its sign: a numeric column of length 8 gives -8, a
          // character column of length 20 gives 20. The column number is likewise passed negative
          // when the table belongs to an outer level.
          const int32_t type = nm->ntype == 1 ? -nm->nlng : nm->nlng;
          sqlsymv(gcb, t, nm->name_p, nm->namelen, outer ? -col : col, ds, type, nm);
          ++*count;
          break;
        }
        case SQL_EXTR: {
          // The columns of a CONNECTION TO query as its driver described
          // them: the first of the same name in any case.
          found = true;
          SQLOP* x = sqlnarg(s) > 1 ? sqwget(s, 1) : nullptr;
          auto* tab = x && x->code == SQL_EXTL ? static_cast<SQPTABLE*>(x->u.ext.table) : nullptr;
          for (int32_t k = 0; tab && k < tab->nvar; ++k) {
            SQPNAME* d = &tab->name[k];
            if (!zstreqn(d->sname.name, d->sname.len, w.name, w.namelen)) continue;
            sqlsyme(gcb, t, tab, d, outer ? 1 : 0);
            ++*count;
            break;
          }
          break;
        }
        case SQL_SOBT: {
          found = true;
          const SQL_SOBVARS* r = sqlsobcol(s, w.name, w.namelen);
          if (!r) break;
          sqlsymb(gcb, t, r, (int32_t)s->tag, s->u.sob.dsnum, outer ? 1 : 0);
          ++*count;
          break;
        }
        default: {
          // The alias is checked again here because sources without a text got through the filter
          // of LookDs unchecked.
          if (w.corr) {
            if (!SameName(e->alias, e->aliaslen, w.corr, w.corrlen)) break;
            found = true;
          }
          // Passing no counter means that a name occurring twice in this list brings a warning and
          // the first one is taken. It adds one to the count and is not treated as ambiguous.
          SQLOP* item = find_name(gcb, w.name, w.namelen, s, 1, nullptr);
          if (!item) break;
          if (s->code == SQL_ILVW) item->attr |= 0x400;
          CopyItem(item, t, outer);
          ++*count;
          break;
        }
      }
    }
  }
  // Two different failures of a qualified name. If the source is there but lacks the column, that
  // is reported at once. An unknown source is reported only where the caller says that no further
  // level will be searched, because an outer one may still have it.
  if (w.corr && *count == 0) {
    if (found) {
      xpmlog(3, 259, (int)w.namelen, w.name, (int)w.corrlen, w.corr);
      gcb->preprc |= SQL_PRE_ERROR;
      return 0;
    }
    if (error) {
      xpmlog(3, 251, (int)w.corrlen, w.corr);
      gcb->preprc |= SQL_PRE_ERROR;
      return 0;
    }
  }
  return 1;
}

int32_t LookFrom(fromptr fs, SQLOP* t, const Lookup& w, bool grp) {
  SQL_GCB* gcb = fs->gcb;
  int32_t count = 0;
  // Searches from the innermost level outwards and stops at the first level with a hit, so an
  // inner column hides an outer one of the same name. A view ends the search: its query cannot see
  // the statement around it. Levels count from 1.
  for (int32_t lev = fs->top; lev >= 1; --lev) {
    FROMLEVEL* L = &fs->l[lev];
    if (sqldbg(gcb, "look_from")) xpslog("look_from: ft=%d ff=%p, code=%s", lev, (void*)L, sqlcode(gcb, L->code));
    if (L->code == SQL_VIEW) break;
    // True on the last level that will be looked at, either the outermost or the one just inside a
    // view. This keeps an unknown correlation name from being reported once per level.
    const bool error = lev == 1 || fs->l[lev - 1].code == SQL_VIEW;
    // A negative n marks a level for which push_fs found no usable source; there is nothing to
    // search in it.
    if (L->n >= 0) LookName(gcb, w, t, L->from, L->i, L->n, lev != fs->top, &count, error);
    // A GROUP BY name that no source of this level has may be an alias of the select list. The
    // count comes from find_name and can be 2 or more, which the caller treats as ambiguous.
    if (grp && count == 0 && !w.corr) {
      int32_t k = 0;
      SQLOP* item = find_name(gcb, w.name, w.namelen, L->step, 0, &k);
      if (item) {
        sqlcopo(item, t);
        count = k;
      }
    }
    if (count > 0) break;
  }
  return count;
}

// Gives `t` back its name after a failed or ambiguous lookup.
void Rename(SQLOP* t, int16_t code, const char* name, int32_t len) {
  // Clears the whole union first, so no remains of a half-made symbol are left. The name passed in
  // must therefore lie outside t, and its length must already be clamped to 32.
  memset(&t->u, 0, sizeof t->u);
  t->code = code;
  memcpy(t->u.vleaf.name, name, (size_t)len);
  t->u.vleaf.namelen = (int16_t)len;
}

bool IsCount(const SQLOP* flst) {
  const SQLOP* f = sqwget(flst, 0);
  return f && f->code <= SQL_LFHI && f->u.vleaf.namelen >= 5 && zstreqn(f->u.vleaf.name, 5, "COUNT", 5);
}

void RslvStepArg(fromptr fs, SQLOP* step, SQLOP* arg, int32_t nobj, int32_t arg_i) {
  (void)nobj;
  // Resolves the names in one argument of a step, where arg_i is its slot: 0 for a select item, 3
  // and up for the clauses behind slot 2. Each name ends as a column, as a WNAM when it is
  // ambiguous, or as an ANAM when nothing was found.
  if (!arg) return;
  SQL_GCB* gcb = fs->gcb;
  const bool grp = arg->code == SQL_GRP;
  SQLTRV trv{gcb, arg, -1, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (sqlisstep(t->code)) {
      // A nested step resolves its names against its own level of the stack, so this walk must not
      // enter it.
      sqlhold(gcb);
      continue;
    }
    if (t->code == SQL_VDOT) {
      // The two leaves may be freed below, so the walk is kept from descending into them.
      sqlhold(gcb);
      SQLOP* c = sqwget(t, 0);
      SQLOP* v = sqwget(t, 1);
      if (!c || !v || c->code > SQL_LFHI || v->code > SQL_LFHI) continue;
      if (v->code == SQL_STAR) {
        // A qualified star is allowed only as a whole select item. Inside an expression or in
        // another clause it is an error.
        if (arg_i != 0 || t != arg) {
          xpmlog(3, 256);
          gcb->preprc |= SQL_PRE_ERROR;
        }
        continue;
      }
      if (v->code == SQL_WNAM) continue;
      // Local copies, because the lookup overwrites t and the leaves may be gone by the time a
      // message needs the names.
      char cn[32], vn[32];
      const int32_t cl = Clamp32(c->u.vleaf.namelen), vl = Clamp32(v->u.vleaf.namelen);
      memcpy(cn, c->u.vleaf.name, (size_t)cl);
      memcpy(vn, v->u.vleaf.name, (size_t)vl);
      const int32_t k = LookFrom(fs, t, Lookup{cn, cl, vn, vl}, false);
      // With no hit the pair stays in the tree with both halves marked WNAM, and a later visit
      // passes over it. With one hit t has become the column itself, and the two leaves, no longer
      // attached to anything, are freed.
      if (k == 0) {
        c->code = SQL_WNAM;
        v->code = SQL_WNAM;
      } else if (k == 1) {
        sqlfree(gcb, &c);
        sqlfree(gcb, &v);
      } else {
        xpmlog(3, 252, (int)cl, cn, (int)vl, vn);
        gcb->preprc |= SQL_PRE_ERROR;
        sqlfree(gcb, &c);
        sqlfree(gcb, &v);
        Rename(t, SQL_WNAM, vn, vl);
      }
      continue;
    }
    if (t->code == SQL_STAR) {
      SQLOP* p = nullptr;
      int32_t pi = 0;
      sqlup(gcb, &p, &pi);
      // A bare star may stand as an argument of COUNT. In another function's argument list it
      // brings message 255, anywhere else 256.
      if (p && p->code == SQL_FLST && IsCount(p)) continue;
      xpmlog(3, p && p->code == SQL_FLST ? 255 : 256);
      gcb->preprc |= SQL_PRE_ERROR;
      continue;
    }
    if (t->code != SQL_NAME || t->u.vleaf.ds) continue;
    char s[32];
    const int32_t sl = Clamp32(t->u.vleaf.namelen);
    memcpy(s, t->u.vleaf.name, (size_t)sl);
    const Lookup w{nullptr, 0, s, sl};
    int32_t k = 0;
    bool decided = false;
    if (grp) {
      k = LookFrom(fs, t, w, true);
      if (k == 1) continue;
      decided = k >= 2;
    }
    // From slot 3 on the select list comes before the columns of the sources. A sort looks into
    // the list of the query it sorts and takes the first of several equal names with a warning;
    // other steps treat two equal names as ambiguous.
    if (!decided && arg_i >= 3) {
      const bool sort = step->code == SQL_SORT;
      SQLOP* list = sort ? sqwget(step, 1) : step;
      int32_t m = 0;
      SQLOP* item = list ? find_name(gcb, s, sl, list, 1, sort ? nullptr : &m) : nullptr;
      if (!sort && m >= 2) {
        k = m;
        decided = true;
      } else if (item) {
        sqlcopo(item, t);
        continue;
      } else if (sort && list && IsSetop(list->code)) {
        // A sort over a set operator has only the operator's own columns to name. What is not
        // among them is left as an ANAM, without a search of the operands' tables.
        t->code = SQL_ANAM;
        continue;
      }
    }
    if (!decided) k = LookFrom(fs, t, w, false);
    // Two or more hits are an error, and t gets its written name back. No hit is not reported
    // here: the name is left as an ANAM for the passes that follow.
    if (k >= 2) {
      Rename(t, SQL_WNAM, s, sl);
      xpmlog(3, 253, (int)sl, s);
      gcb->preprc |= SQL_PRE_ERROR;
    } else if (k == 0) {
      Rename(t, SQL_ANAM, s, sl);
    }
  }
}

void RslvStepVar(fromptr fs, SQLOP* step) {
  SQL_GCB* gcb = fs->gcb;
  if (Verbose(gcb, "rslv_step")) {
    xpmlog(3, 280, 0);
    sqltrep(gcb, step);
  }
  SQLOP* obj = sqwget(step, 0);
  int32_t nobj = 0;
  if (obj && obj->code > SQL_LFHI) {
    nobj = obj->u.node.narg;
    // The select list is resolved before the clauses, because a clause that names a select item
    // receives a copy of it. Stars still present are passed over; they were left on purpose by
    // RslvStepStar.
    for (int32_t i = 0; i < nobj; ++i) {
      SQLOP* item = sqwget(obj, i);
      if (item && item->code != SQL_STAR) RslvStepArg(fs, step, item, 0, 0);
    }
  }
  // Starts at slot 2: slot 1 holds the source, and the steps in it had their names resolved when
  // the walk left them.
  for (int32_t j = 2; j < step->u.node.narg; ++j) RslvStepArg(fs, step, sqwget(step, j), nobj, j);
  if (Verbose(gcb, "rslv_step")) {
    xpmlog(3, 281);
    sqltrep(gcb, step);
  }
}

// ------------------------------------------------------------ stars
SQLOP* MakeNewObj(SQL_GCB* gcb, SQLOP* t, int32_t i) {
  // Starts a new list with items 0 to i of the old one. The items are shared and not copied, so
  // the old list may only be released without its children. With i = -1 the list starts empty.
  SQLOP* n = sqlaloc(gcb, SQL_OBJ);
  for (int32_t k = 0; k <= i; ++k)
    if (SQLOP* c = sqwget(t, k)) sqlset(gcb, n, -1, c);
  return n;
}

void CopyObj(SQL_GCB* gcb, SQLOP* from, SQLOP* obj) {
  if (!from) return;
  if (from->code == SQL_TABL) {
    allvar_tabl(gcb, obj, from->u.tleaf.ds);
  } else if (from->code == SQL_SOBT) {
    allvar_sobt(gcb, obj, from);
  } else if (from->code == SQL_FROM) {
    // Goes through the sources in the order of the FROM list, which fixes the order of the columns
    // that a star yields.
    for (int32_t k = 0; k < from->u.node.narg; ++k) CopyObj(gcb, sqwget(from, k), obj);
  } else if (sqlisstep(from->code)) {
    SQLOP* list = sqwget(from, 0);
    // A step without a list of its own passes its source's columns on, so the search goes down one
    // level.
    if (!list || list->code <= SQL_LFHI) {
      CopyObj(gcb, sqwget(from, 1), obj);
      return;
    }
    for (int32_t k = 0; k < list->u.node.narg; ++k) {
      SQLOP* it = sqwget(list, k);
      if (!it) continue;
      // Only the name of an assignment is copied, not its expression: the outer query refers to
      // the computed column and must not compute it again.
      if (it->code == SQL_ASGN) it = sqwget(it, 0);
      if (it) sqlset(gcb, obj, -1, sqlcpy(gcb, it));
    }
  } else {
    xpmlog(3, 278, (int)from->code);
  }
}

int32_t CopyOneObj(fromptr fs, const char* name, int32_t len, SQLOP* obj) {
  SQL_GCB* gcb = fs->gcb;
  LOOK_DS* list = nullptr;
  // Only the innermost level is searched, so X.* cannot reach a table of an enclosing query. The
  // result is 0 when no source matched and -1 when its columns were added.
  const FROMLEVEL* L = &fs->l[fs->top];
  if (fs->top >= 1 && L->n >= 0)
    for (int32_t stage = 1; stage <= 3 && !list; ++stage) LookDs(gcb, name, len, L->from, L->i, L->n, stage, &list);
  if (!list) {
    xpmlog(3, 249, (int)len, name);
    return 0;
  }
  // Several sources of the same name bring a message only; the columns of each are added.
  if (list->next) xpmlog(3, 250, (int)len, name);
  for (LOOK_DS* e = list; e; e = PopFree(gcb, e)) {
    SQLOP* s = e->ds;
    if (s->code == SQL_TABL)
      allvar_tabl(gcb, obj, s->u.tleaf.ds);
    else if (s->code == SQL_SOBT)
      allvar_sobt(gcb, obj, s);
    else
      CopyObj(gcb, s, obj);
  }
  return -1;
}

void RslvStepStar(fromptr fs, SQLOP* step, const SQLOP* parent) {
  SQL_GCB* gcb = fs->gcb;
  // EXISTS asks only whether a row comes back, so its star is left unexpanded.
  if (parent && (parent->code == SQL_EXST || parent->code == SQL_NEXS)) return;
  SQLOP* obj = sqwget(step, 0);
  if (!obj || obj->code <= SQL_LFHI) return;
  if (Verbose(gcb, "rslv_star")) {
    xpslog("rslv_step_star: tree before stars expanded in %s.", sqlcode(gcb, step->code));
    sqltrep(gcb, step);
  }
  SQLOP* fresh = nullptr;
  const int32_t n = obj->u.node.narg;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* it = sqwget(obj, i);
    if (!it) continue;
    const bool star = it->code == SQL_STAR;
    SQLOP* v = it->code == SQL_VDOT ? sqwget(it, 1) : nullptr;
    const bool corrstar = v && v->code == SQL_STAR;
    if (!star && !corrstar) {
      if (fresh) sqlset(gcb, fresh, -1, it);
      continue;
    }
    // The new list is begun at the first star, and a list without stars is never rebuilt. For (A,
    // *, B) over columns P and Q it starts as (A), grows to (A, P, Q) and then takes B.
    if (!fresh) fresh = MakeNewObj(gcb, obj, i - 1);
    if (star) {
      CopyObj(gcb, sqwget(step, 1), fresh);
      sqlfree(gcb, &it);
      continue;
    }
    SQLOP* c = sqwget(it, 0);
    // A qualified star whose source was not found goes into the new list as it stands. One that
    // was expanded is freed along with its two leaves.
    if (!c || c->code > SQL_LFHI ||
        CopyOneObj(fs, c->u.vleaf.name, Clamp32(c->u.vleaf.namelen), fresh) == 0)
      sqlset(gcb, fresh, -1, it);
    else
      sqlfret(gcb, &it);
  }
  if (!fresh) return;
  // Only the old list node goes; its other items have moved to the new list.
  freeinter(gcb, obj);
  sqlset(gcb, step, 0, fresh);
  if (Verbose(gcb, "rslv_star")) {
    xpslog("rslv_step_star: tree after stars expanded.");
    sqltrep(gcb, step);
  }
}

}  // namespace

// ------------------------------------------------------------ public
const SQLRSLVIO* sqlrslvio(const SQLRSLVIO* use) {
  // Called with null it only reads the current table. Otherwise it returns the previous one, which
  // the caller needs in order to put it back.
  const SQLRSLVIO* old = gIo;
  if (use) gIo = use;
  return old;
}

SQLOP* find_name(SQL_GCB* gcb, const char* name, int32_t len, SQLOP* view, int32_t warn, int32_t* retn) {
  // Looks a name up in the select list of a step and returns the first match, a leaf that still
  // belongs to that list.
  if (!view || view->code <= SQL_LFHI) return nullptr;
  SQLOP* list = sqwget(view, 0);
  // A view whose own column list has not been built yet is searched through the list of its query
  // in slot 1.
  if ((!list || list->code <= SQL_LFHI) && (view->code == SQL_VIEW || view->code == SQL_ILVW)) {
    SQLOP* q = sqwget(view, 1);
    list = q && q->code > SQL_LFHI ? sqwget(q, 0) : nullptr;
  }
  if (!list || list->code <= SQL_LFHI) return nullptr;
  SQLOP* first = nullptr;
  int32_t count = 0;
  for (int32_t k = 0; k < list->u.node.narg; ++k) {
    SQLOP* it = sqwget(list, k);
    if (!it) continue;
    if (it->code == SQL_ASGN) {
      // An assignment is known by its name in slot 0; if that is empty or NULL, its value is
      // compared in its place.
      SQLOP* nm = sqwget(it, 0);
      it = nm && nm->code != SQL_NULL ? nm : sqwget(it, 1);
      if (!it) continue;
    }
    if (it->code == SQL_STAR || it->code == SQL_VDOT) {
      if (warn && hsdebugbuild) xpslog("findname: huh? code=%d", (int)it->code);
      continue;
    }
    const char* p = nullptr;
    int32_t l = 0;
    if (!LeafName(it, &p, &l) || !SameName(p, l, name, len)) continue;
    if (!first) first = it;
    ++count;
  }
  // A caller that passes a counter judges duplicates for itself. Without one, a second match is
  // reported here as a warning.
  if (retn) {
    *retn = count;
  } else if (count >= 2) {
    gcb->preprc |= SQL_PRE_WARN;
    xpmlog(3, 589, (int)len, name);
  }
  return first;
}

int32_t allvar_tabl(SQL_GCB* gcb, SQLOP* tobj, SQLDS* ds) {
  if (!ds || !ds->fid) return 0;
  auto* fid = static_cast<XO_FID*>(ds->fid);
  int32_t count = 0;
  int32_t rc = sqldsio(nullptr)->allv(fid, &count);
  if (rc < 0) {
    xprlog(rc);
    return 0;
  }
  // Column numbers begin at 1. If a column cannot be read the loop ends, and the columns added so
  // far remain in the list.
  for (int32_t k = 1; k <= count; ++k) {
    NAMESTR* nm = nullptr;
    rc = gIo->name(fid, k, &nm);
    if (rc < 0 || !nm) {
      if (rc < 0) xprlog(rc);
      break;
    }
    SQLOP* leaf = sqlaloc(gcb, 0);
    sqlset(gcb, tobj, -1, leaf);
    sqlsymv(gcb, leaf, nm->name_p, nm->namelen, k, ds, nm->ntype == 1 ? -nm->nlng : nm->nlng, nm);
  }
  return 0;
}

void rslv_view(SQL_GCB* gcb, SQLOP* t) {
  if (Verbose(gcb, "rslv_view")) {
    xpmlog(3, 270);
    sqltrep(gcb, t);
  }
  // Builds the column list of a view in slot 0 from its query's select list, one entry per item.
  // Items without a name receive one on the way, as the outer query can refer to a column by name
  // only. The query must have been resolved before.
  SQLOP* obj = sqwget(t, 0);
  if (!obj) {
    obj = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, t, 0, obj);
  }
  SQLOP* q = sqwget(t, 1);
  // A sort has no list of its own, so the query under it is taken.
  if (q && q->code == SQL_SORT) q = sqwget(q, 1);
  SQLOP* qobj = q && q->code > SQL_LFHI ? sqwget(q, 0) : nullptr;
  if (qobj && qobj->code <= SQL_LFHI) qobj = nullptr;
  const int32_t n = qobj ? qobj->u.node.narg : 0;
  SQLOP* cols = t->u.node.narg > 4 ? sqwget(t, 4) : nullptr;
  if (cols && cols->code <= SQL_LFHI) cols = nullptr;
  // A count that differs brings a message and nothing more. Items beyond the given names keep
  // their own, and surplus names are dropped with the list.
  if (cols && cols->u.node.narg != n) xpmlog(3, 258, (int)cols->u.node.narg, (int)n);
  for (int32_t j = 0; j < n; ++j) {
    SQLOP* item = sqwget(qobj, j);
    if (!item) continue;
    SQLOP* c = cols ? sqwget(cols, j) : nullptr;
    if (c && c->code > SQL_LFHI) c = nullptr;
    bool used = false;
    SQLOP* leaf = nullptr;
    if (item->code == SQL_ASGN) {
      leaf = sqwget(item, 0);
      if (!leaf) {
        SQLOP* e = sqwget(item, 1);
        const char* p = nullptr;
        int32_t l = 0;
        if (e && (e->code == SQL_SYM || e->code == SQL_NAME || e->code == SQL_ANAM) && LeafName(e, &p, &l))
          leaf = NewAnam(gcb, p, l);
        else
          leaf = NewTempAnam(gcb, 'V');
        sqlset(gcb, item, 0, leaf);
      }
    } else if (item->code > SQL_LFHI) {
      SQLOP* a = sqlaloc(gcb, SQL_ASGN);
      // An unnamed expression takes the given column name directly. For the columns (X, Y) over
      // SELECT A, B+1 the second item becomes an assignment named Y, and used notes that no
      // further renaming is needed.
      if (c) {
        leaf = NewAnam(gcb, c->u.vleaf.name, c->u.vleaf.namelen);
        used = true;
      } else {
        leaf = NewTempAnam(gcb, 'V');
      }
      sqlset(gcb, a, 0, leaf);
      sqlset(gcb, a, 1, item);
      sqlset(gcb, qobj, j, a);
    } else {
      leaf = item;
    }
    SQLOP* vitem;
    // The item already had a name of its own, so the view's entry carries the new name in an
    // assignment. In the example above this is X standing for A; the query's item A stays as it
    // was.
    if (c && !used) {
      vitem = sqlaloc(gcb, SQL_ASGN);
      sqlset(gcb, vitem, 0, NewAnam(gcb, c->u.vleaf.name, c->u.vleaf.namelen));
    } else {
      vitem = sqlaloc(gcb, 0);
      sqlcopo(leaf, vitem);
      if (vitem->code == SQL_NAME) vitem->code = SQL_ANAM;
    }
    sqlset(gcb, obj, j, vitem);
  }
  if (cols) {
    // The given names have been copied into new leaves, so the list can go. The empty slot it
    // leaves is closed by sqlcln.
    sqlset(gcb, t, 4, nullptr);
    sqlfret(gcb, &cols);
  }
  sqlcln(gcb, t);
  if (Verbose(gcb, "rslv_view")) {
    xpmlog(3, 271);
    sqltrep(gcb, t);
  }
}

void rslv_update(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* step = sqwget(t, 0);
  SQLOP* target = step ? sqwget(step, 1) : nullptr;
  if (!target || target->code != SQL_TABL || !target->u.tleaf.ds || !target->u.tleaf.ds->fid) return;
  SQLDS* ds = target->u.tleaf.ds;
  auto* fid = static_cast<XO_FID*>(ds->fid);
  SQLOP* set = sqwget(step, 0);
  if (!set || set->code <= SQL_LFHI || set->u.node.narg < 2) return;
  // Assignments are read from slot 1 on, since sqlrslv puts the row identifier of an UPDATE into
  // slot 0 after this has run.
  for (int32_t i = 1; i < set->u.node.narg; ++i) {
    SQLOP* item = sqwget(set, i);
    SQLOP* v = item && item->code == SQL_ASGN ? sqwget(item, 0) : nullptr;
    if (!v || v->code > SQL_LFHI) continue;
    const int32_t vl = Clamp32(v->u.vleaf.namelen);
    // Compares with the earlier assignments only and stops at the first match. A column set three
    // times is therefore reported twice, once for each repetition.
    for (int32_t k = 1; k < i; ++k) {
      SQLOP* o = sqwget(set, k);
      SQLOP* ov = o && o->code == SQL_ASGN ? sqwget(o, 0) : nullptr;
      if (ov && ov->code <= SQL_LFHI && SameName(ov->u.vleaf.name, Clamp32(ov->u.vleaf.namelen), v->u.vleaf.name, vl)) {
        xpmlog(3, 257, (int)vl, v->u.vleaf.name);
        gcb->preprc |= SQL_PRE_ERROR;
        break;
      }
    }
    int32_t col = 0;
    NAMESTR* nm = nullptr;
    int32_t rc = gIo->find(fid, v->u.vleaf.name, vl, &col, 0);
    if (rc == 0) rc = gIo->name(fid, col, &nm);
    if (rc != 0 || !nm) {
      if (rc != 0) xprlog(rc);
      gcb->preprc |= SQL_PRE_ERROR;
      continue;
    }
    v->u.vleaf.var = col;
    // A numeric column gets type -8 whatever its stored length is; a character column gets its
    // length.
    v->type = nm->ntype == 1 ? (int16_t)-8 : (int16_t)nm->nlng;
    // An assignment without a value receives a literal of the column's kind. For a character
    // column that is one blank, typed with the full length of the column.
    if (sqwget(item, 1)) continue;
    SQLOP* val;
    if (nm->ntype == 1) {
      val = sqlaloc(gcb, SQL_LITN);
      val->type = -8;
      const uint64_t bits = 0xFFFFFE0000000000ull;
      double d;
      memcpy(&d, &bits, sizeof d);
      sqtsetnbr(val, d);
    } else {
      val = sqlaloc(gcb, SQL_LITC);
      val->type = (int16_t)nm->nlng;
      // The text pointer leads into the leaf's own buffer, so a plain byte copy of this leaf would
      // still point at the original.
      val->u.cleaf.c = val->u.cleaf.string;
      val->u.cleaf.string[0] = ' ';
      val->u.cleaf.leng = 1;
    }
    sqlset(gcb, item, 1, val);
  }
}

void flatten_inner_joins(SQL_GCB* gcb) {
  const bool tr = sqldbg(gcb, "flatten$");
  if (tr) {
    xpslog("SQL: pre-flattening");
    sqltrep(gcb, gcb->sqltree);
  }
  if (gcb->sqltree) {
    SQLTRV trv{gcb, gcb->sqltree, -2, 0};
    while (SQLOP* q = sqltrav(&trv))
      if (q->code == SQL_JOIN) FlattenOne(gcb, q);
  }
  if (tr) {
    xpslog("SQL: post-flattening");
    sqltrep(gcb, gcb->sqltree);
  }
}

void rslv_tables(SQL_GCB* gcb) {
  // Clears the outcome; a caller that holds earlier bits has to save them and add them again, as
  // sqlrslv does.
  gcb->preprc = 0;
  if (!gcb->sqltree) return;
  // One pool serves the views read during this walk and goes with it, so nothing that stays in the
  // tree may point into it.
  XMPOOL* viewpool = xmpoolc(500, 500, 20);
  if (!viewpool) sqlmxit(gcb);
  void* viewhead = nullptr;
  SQLTRV trv{gcb, gcb->sqltree, -3, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    // The work is done on entering a node, before its children are read. A query put in for a view
    // is thus walked next, and views within views are resolved the same way.
    if (trv.dir != SQL_TRV_ENTER) continue;
    switch (t->code) {
      case SQL_TABL:
      case SQL_SOBT:
      case SQL_ALIA:
        RslvDs(gcb, t, viewpool, &viewhead);
        break;
      case SQL_ILVW:
        RslvIlvw(gcb, t);
        break;
      case SQL_EXTR:
        sqprslv(gcb, t);
        break;
      case SQL_ASGN:
        RslvAsgn(gcb, t);
        break;
      default:
        break;
    }
  }
  xmpoold(viewpool);
}

int32_t push_fs(fromptr fs, SQLOP* step, int32_t code, SQLOP* contrib) {
  SQL_GCB* gcb = fs->gcb;
  // The index is raised before use, so the last level used is SQL_FS_LEVELS - 1. The message comes
  // once, as the stop bit is set from then on. A result of 1 means that no level was added.
  if (fs->top >= SQL_FS_LEVELS - 1) {
    if (!(gcb->preprc & SQL_PRE_STOP)) xpmlog(3, 261, (int)code, (void*)step);
    gcb->preprc |= SQL_PRE_STOP;
    return 1;
  }
  FROMLEVEL* L = &fs->l[++fs->top];
  L->code = code;
  L->step = step;
  L->sort = nullptr;
  SQLOP* owner = step;
  SQLOP* x = contrib;
  // A sort has no sources of its own: its level takes those of the query under it, so that ORDER
  // BY can name a column which the select list leaves out.
  if (code == SQL_SORT) {
    L->sort = contrib;
    owner = contrib;
    x = contrib ? sqwget(contrib, 1) : nullptr;
  }
  // A level describes its sources as a range of slots in a node: the whole FROM list, or slot 1
  // alone as the range 1 to 2. LookDs can then treat both forms alike.
  if (x && x->code == SQL_FROM) {
    L->from = x;
    L->i = 0;
    L->n = x->u.node.narg;
  } else if (x && owner && (x->code == SQL_TABL || x->code == SQL_SOBT || x->code == SQL_EXTL || sqlisstep(x->code))) {
    L->from = owner;
    L->i = 1;
    L->n = 2;
  } else {
    xpmlog(3, 273, (int)code, (void*)step);
    gcb->preprc |= SQL_PRE_ERROR;
    L->from = step;
    L->i = 0;
    // The level still exists, to keep the stack in step with the walk, but n = -1 tells the
    // lookups to pass over it.
    L->n = -1;
  }
  if (sqldbg(gcb, "push_fs"))
    xpslog("push_fs: top=%d ff=%p, step=%p, from=%p,%d,%d, code=%s", fs->top, (void*)L, (void*)step, (void*)L->from,
           L->i, L->n, sqlcode(gcb, code));
  return 0;
}

void rslv_var(fromptr fs) {
  SQL_GCB* gcb = fs->gcb;
  if (!fs->tree) return;
  bool inobj = false;
  SQLTRV trv{gcb, fs->tree, -3, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (trv.dir == SQL_TRV_ENTER) {
      if (sqlisstep(t->code)) {
        // A subquery in a select list is put off. It gets a copy of the stack as it is now, so it
        // still sees the enclosing levels after this walk has popped them, and it joins the end of
        // the chain that sqlrslv works through.
        if (inobj) {
          auto* sub = static_cast<FROMSTACK*>(sqlmem(gcb, sizeof(FROMSTACK), 0));
          memcpy(sub, fs, sizeof *sub);
          sub->tree = t;
          sub->next = nullptr;
          FROMSTACK* last = fs;
          while (last->next) last = last->next;
          last->next = sub;
          sqlhold(gcb);
          continue;
        }
        if (Verbose(gcb, "rslv_var")) {
          xpmlog(3, 272, sqlcode(gcb, t->code));
          sqltrep(gcb, t);
        }
        if (push_fs(fs, t, t->code, sqwget(t, 1))) sqlhold(gcb);
      } else if (t->code == SQL_NULL) {
        SQLOP* p = nullptr;
        int32_t pi = 0;
        sqlup(gcb, &p, &pi);
        // The node stays allocated until the statement ends: the walk's
        // frame still points at it.
        if (p) sqlset(gcb, p, pi, nullptr);
        sqlhold(gcb);
      } else if (t->code == SQL_LITN) {
        t->type = -8;
      } else if (t->code == SQL_LITC) {
        t->type = (int16_t)t->u.cleaf.leng;
      } else if (t->code == SQL_OBJ) {
        // A flag is enough here, without a count: steps inside the list are held back, so no
        // second list is entered from within it.
        inobj = true;
      }
      continue;
    }
    if (trv.dir != SQL_TRV_LEAVE) continue;
    if (t->code == SQL_OBJ) {
      inobj = false;
      continue;
    }
    if (!sqlisstep(t->code)) continue;
    // Steps are finished on the way out, when the queries below them have their final lists. The
    // column list of a view or set operator comes first, then the stars, then the names. The level
    // is popped last because the lookups need it.
    if (t->code == SQL_VIEW || t->code == SQL_ILVW) rslv_view(gcb, t);
    if (IsSetop(t->code)) sqlrsop(gcb, t);
    SQLOP* parent = nullptr;
    int32_t pi = 0;
    sqlup(gcb, &parent, &pi);
    RslvStepStar(fs, t, parent);
    RslvStepVar(fs, t);
    fs->top--;
    if (Verbose(gcb, "rslv_var")) {
      xpmlog(3, 274, sqlcode(gcb, t->code));
      sqltrep(gcb, t);
    }
  }
}

void sqlrslv(SQL_GCB* gcb) {
  // Runs the phases in the order they depend on each other: joins are flattened, the pre-pass
  // rewrites the tree, tables and views are resolved, and only then columns, which need open
  // tables to be found in.
  gcb->preprc = 0;
  const bool tr = Traced(gcb, "rslv$");
  if (tr) {
    xpmlog(3, 266);
    sqltrep(gcb, gcb->sqltree);
  }
  flatten_inner_joins(gcb);
  // The pre-pass may set bits of its own (a warning for an INTO dropped
  // from a view): its result is added to them, and only the result ends
  // the pass.  The table pass starts from a clear outcome, so they are
  // carried over it.
  const int rc = sqlrsem(gcb, gcb->sqltree);
  gcb->preprc |= rc;
  if (rc != 0) return;
  const int32_t before = gcb->preprc;
  rslv_tables(gcb);
  gcb->preprc |= before;
  if (tr) {
    xpmlog(3, 267);
    sqltrep(gcb, gcb->sqltree);
  }
  // Without its tables the statement's columns could not be found, and each would bring a further
  // message, so the pass ends here.
  if (gcb->preprc & SQL_PRE_TABLES) return;
  auto* fs = static_cast<FROMSTACK*>(sqlmem(gcb, sizeof(FROMSTACK), 0));
  fs->gcb = gcb;
  fs->tree = gcb->sqltree;
  // The chain may grow while it is walked: rslv_var appends the subqueries it put off, and next is
  // read only after it has returned.
  for (FROMSTACK* s = fs; s; s = s->next) rslv_var(s);
  SQLOP* tree = gcb->sqltree;
  if (tree && tree->code == SQL_SUPD) rslv_update(gcb, tree);
  rslv_dsfin(gcb);
  // UPDATE and DELETE need to know which row they change, so a row identifier of the target joins
  // the list: in slot 0 for an UPDATE, at the end for a DELETE, whose list may first have to be
  // created.
  if (tree && (tree->code == SQL_SUPD || tree->code == SQL_SDEL)) {
    SQLOP* step = sqwget(tree, 0);
    SQLOP* target = step ? sqwget(step, 1) : nullptr;
    if (target && target->code == SQL_TABL && target->u.tleaf.ds) {
      SQLOP* obj = sqwget(step, 0);
      if (!obj) {
        obj = sqlaloc(gcb, SQL_OBJ);
        sqlset(gcb, step, 0, obj);
      }
      SQLOP* rid = sqlaloc(gcb, 0);
      sqlsymr(gcb, rid, target->u.tleaf.ds);
      sqlset(gcb, obj, tree->code == SQL_SUPD ? 0 : -1, rid);
    }
  }
  if (tr) {
    xpmlog(3, 268);
    sqltrep(gcb, gcb->sqltree);
  }
}

// ------------------------------------------------------------ set operators
namespace {

// Gives the name by which an operand's column can be paired, or null if there is none. An
// assignment counts only when its name is an ANAM.
void GetName(const SQLOP* f, const char** rp, int32_t* rl) {
  *rp = nullptr;
  *rl = 0;
  if (!f) return;
  if (f->code == SQL_ASGN) {
    const SQLOP* a = sqwget(f, 0);
    if (a && a->code == SQL_ANAM) GetName(a, rp, rl);
    return;
  }
  if (f->code == SQL_NAME || f->code == SQL_ANAM || f->code == SQL_SYM) LeafName(f, rp, rl);
}

// Returns the leaf that names item i of an operand's list. A literal or expression is first
// wrapped in an assignment with a made-up name, in the list itself. A second call finds that
// assignment and returns the same leaf, so repeated calls do no harm.
SQLOP* RsopFixobj(SQL_GCB* gcb, SQLOP* obj, int32_t i, SQLOP** fret) {
  SQLOP* item = obj && obj->code > SQL_LFHI ? sqwget(obj, i) : nullptr;
  if (fret) *fret = item;
  if (!item) return nullptr;
  if (item->code == SQL_ASGN) {
    SQLOP* nm = sqwget(item, 0);
    if (!nm) {
      nm = NewTempAnam(gcb, 'A');
      sqlset(gcb, item, 0, nm);
    }
    return nm;
  }
  if (item->code == SQL_LITN || item->code == SQL_LITC || item->code > SQL_LFHI) {
    SQLOP* a = sqlaloc(gcb, SQL_ASGN);
    SQLOP* nm = NewTempAnam(gcb, 'A');
    sqlset(gcb, a, 0, nm);
    sqlset(gcb, a, 1, item);
    sqlset(gcb, obj, i, a);
    return nm;
  }
  return item;
}

SQLOP* RsopSwit(SQL_GCB* gcb, SQLOP* set, const char* name, int32_t len, SQLOP* f0, SQLOP* f1, int32_t arg) {
  // Builds one result column: an assignment whose value is a SWIT node holding both operands'
  // columns. They are copied, so the operands keep their lists; either side may be null. Without a
  // name the column gets a made-up one.
  SQLOP* a = sqlaloc(gcb, SQL_ASGN);
  sqlset(gcb, a, 0, name ? NewAnam(gcb, name, len) : NewTempAnam(gcb, 'A'));
  SQLOP* sw = sqlaloc(gcb, SQL_SWIT);
  auto* info = static_cast<SQLSWIT*>(sqlmem(gcb, sizeof(SQLSWIT), 0));
  info->name = sqlsonm(set->code);
  info->arg = arg;
  sw->nodeinfo = info;
  sqlset(gcb, sw, 0, f0 ? sqlcpy(gcb, f0) : nullptr);
  sqlset(gcb, sw, 1, f1 ? sqlcpy(gcb, f1) : nullptr);
  sqlset(gcb, a, 1, sw);
  return a;
}

// CORRESPONDING compares the bytes: names differing in case do not pair.
bool SameBytes(const char* a, int32_t al, const char* b, int32_t bl) {
  return a && b && al == bl && al > 0 && memcmp(a, b, (size_t)al) == 0;
}

SQLOP* OperandList(SQLOP* setop, int32_t side) {
  SQLOP* ops = sqwget(setop, 1);
  SQLOP* q = ops && ops->code > SQL_LFHI ? sqwget(ops, side) : nullptr;
  SQLOP* l = q && q->code > SQL_LFHI ? sqwget(q, 0) : nullptr;
  return l && l->code > SQL_LFHI ? l : nullptr;
}

void DropBynm(SQL_GCB* gcb, SQLOP* setop) {
  SQLOP* b = sqwget(setop, 3);
  sqlset(gcb, setop, 3, nullptr);
  sqlfree(gcb, &b);
}

void RsopSetop(SQL_GCB* gcb, SQLOP* setop, SQLOP* out) {
  SQLOP* left = OperandList(setop, 0);
  SQLOP* right = OperandList(setop, 1);
  const int32_t n0 = left ? left->u.node.narg : 0;
  const int32_t n1 = right ? right->u.node.narg : 0;
  // Matching by name: left (A, B, C) and right (C, A) give A and C, in the order of the left side,
  // and B is dropped. A right column is used once at most. If nothing pairs, it is an error.
  if (sqwget(setop, 3)) {
    DropBynm(gcb, setop);
    bool* used = n1 > 0 ? static_cast<bool*>(sqlmem(gcb, n1, 0)) : nullptr;
    bool paired = false;
    for (int32_t i = 0; i < n0; ++i) {
      SQLOP* ai = RsopFixobj(gcb, left, i, nullptr);
      const char* ip;
      int32_t il;
      GetName(ai, &ip, &il);
      if (!ip) continue;
      for (int32_t j = 0; j < n1; ++j) {
        if (used[j]) continue;
        SQLOP* aj = RsopFixobj(gcb, right, j, nullptr);
        const char* jp;
        int32_t jl;
        GetName(aj, &jp, &jl);
        if (!SameBytes(ip, il, jp, jl)) continue;
        sqlset(gcb, out, -1, RsopSwit(gcb, setop, ip, il, ai, aj, i));
        used[j] = true;
        paired = true;
        break;
      }
    }
    if (!paired) {
      xpmlog(3, 283);
      gcb->preprc |= SQL_PRE_ERROR;
    }
    return;
  }
  // Matching by position runs to the length of the longer list; a column missing on one side
  // leaves that side of the SWIT empty and brings only a warning.
  const int32_t n = n0 > n1 ? n0 : n1;
  bool missing = false;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* a0 = i < n0 ? RsopFixobj(gcb, left, i, nullptr) : nullptr;
    SQLOP* a1 = i < n1 ? RsopFixobj(gcb, right, i, nullptr) : nullptr;
    if (!a0 || !a1) missing = true;
    const char* p;
    int32_t l;
    GetName(a0, &p, &l);
    // The left name is preferred. If it is missing or begins with '#', the right one is taken, and
    // if there is none either, RsopSwit makes one up.
    if (!p || p[0] == '#') GetName(a1, &p, &l);
    sqlset(gcb, out, -1, RsopSwit(gcb, setop, p, l, a0, a1, i));
  }
  if (missing) {
    xpmlog(3, 284, sqlsonm(setop->code));
    gcb->preprc |= SQL_PRE_WARN;
  }
}

void RsopOtru(SQL_GCB* gcb, SQLOP* setop, SQLOP* out) {
  SQLOP* left = OperandList(setop, 0);
  SQLOP* right = OperandList(setop, 1);
  const int32_t n0 = left ? left->u.node.narg : 0;
  const int32_t n1 = right ? right->u.node.narg : 0;
  // The result first holds copies of the left columns and then of the right ones. Without the
  // by-name mark that is the whole result.
  for (int32_t i = 0; i < n0; ++i)
    if (SQLOP* f = RsopFixobj(gcb, left, i, nullptr)) sqlset(gcb, out, -1, sqlcpy(gcb, f));
  for (int32_t i = 0; i < n1; ++i)
    if (SQLOP* f = RsopFixobj(gcb, right, i, nullptr)) sqlset(gcb, out, -1, sqlcpy(gcb, f));
  if (!sqwget(setop, 3)) return;
  DropBynm(gcb, setop);
  // Marks where the right columns begin. Left (A, B) and right (B, C) give A, B, B, C with nl = 2;
  // the B at 1 pairs with the B at 2, and the result is A, B, C.
  const int32_t nl = out->u.node.narg < n0 ? out->u.node.narg : n0;
  for (int32_t i = 0; i < nl; ++i) {
    SQLOP* ci = sqwget(out, i);
    const char* ip;
    int32_t il;
    GetName(ci, &ip, &il);
    if (!ip) continue;
    for (int32_t j = nl; j < out->u.node.narg; ++j) {
      SQLOP* cj = sqwget(out, j);
      const char* jp;
      int32_t jl;
      GetName(cj, &jp, &jl);
      if (!SameBytes(ip, il, jp, jl)) continue;
      // The right copy is unhooked here and the left one is replaced just below. Both can then be
      // freed, because the new column holds copies of its own.
      sqlset(gcb, out, j, nullptr);
      SQLOP* sw = RsopSwit(gcb, setop, ip, il, ci, cj, i);
      sqlset(gcb, out, i, sw);
      sqlfree(gcb, &ci);
      sqlfree(gcb, &cj);
      break;
    }
  }
  // The gaps are closed only now, as closing them inside the loop would shift the positions it
  // counts by.
  sqlcln(gcb, out);
}

}  // namespace

void sqlrsop(SQL_GCB* gcb, SQLOP* setop) {
  const bool tr = Verbose(gcb, "rsop$");
  if (tr) {
    xpmlog(3, 285, sqlsonm(setop->code));
    xpmlog(3, 286);
    sqltrep(gcb, setop);
  }
  // Slot 3 may hold the by-name mark or nothing. Another node there ends the work before the
  // column list is touched.
  SQLOP* mark = sqwget(setop, 3);
  if (mark && mark->code != SQL_BYNM) {
    xpmlog(3, 287);
    gcb->preprc |= SQL_PRE_ERROR;
    return;
  }
  SQLOP* out = sqlaloc(gcb, SQL_OBJ);
  SQLOP* old = sqwget(setop, 0);
  // The new list is hung in before it is filled, and the old one, unhooked by that, is freed with
  // all it holds.
  sqlset(gcb, setop, 0, out);
  sqlfret(gcb, &old);
  if (setop->code >= SQL_UNIO && setop->code <= SQL_NALL) {
    RsopSetop(gcb, setop, out);
  } else if (setop->code == SQL_OTRU) {
    RsopOtru(gcb, setop, out);
  } else {
    xpmlog(3, 288, (int)setop->code);
    gcb->preprc |= SQL_PRE_ERROR;
  }
  if (tr) {
    xpmlog(3, 289);
    sqltrep(gcb, setop);
  }
}
