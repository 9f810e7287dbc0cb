// The type pass: every node of every query step gets its type, function
// calls are checked against the function and format registry, and an
// INSERT's values are matched against its target columns.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ac.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlrslv.h"
#include "sqlsem.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "xf.h"
#include "yp.h"
#include "zstr.h"

namespace {

using namespace sqlsem;

// Types are signed widths: a numeric is minus its length (-8), a character value its plain length
// (12). This marker is negative too, so Arith and type_comp look for it before they ask about the
// kind.
constexpr int16_t kSeveral = -99;    // a list of several values
// Given by type_swit when the two sides disagree. It is not 0, so type_step does not type the node
// again.
constexpr int16_t kFailedSet = -9999;  // a set-operator column of two kinds
// A longer concatenation is cut to this length with a warning; it is not an error.
constexpr int16_t kMaxConc = 200;

// An alias or dotted name that still has type 0. Arith passes over it, and type_comp does not take
// it as the operand that sets the common type.
bool Loose(const SQLOP* t) { return t->type == 0 && (t->code == SQL_ANAM || t->code == SQL_VDOT); }

// Only marks the request as failed. The walk goes on, so one run can log several errors of a
// statement.
void Error(SQL_GCB* gcb) { gcb->preprc |= SQL_PRE_ERROR; }

// Stores `v` as child `i`, over whatever was there.
void PutKid(SQL_GCB* gcb, SQLOP* t, int32_t i, SQLOP* v) {
  if (i < t->u.node.narg)
    *KidSlot(t, i) = v;
  else
    sqlset(gcb, t, i, v);
}

// Pairs a node code with the message of group 3 that holds the operator's wording for error texts.
struct Lkup {
  int16_t code;
  int16_t msgno;
};
// Searched from the top by type_msg. The row with code -1 must stay last: it ends the search and
// gives message 37 to a code without a row of its own.
constexpr Lkup kLkup[] = {
    {SQL_AADD, 38}, {SQL_ASUB, 39}, {SQL_AMUL, 40}, {SQL_ADIV, 41}, {SQL_ANEG, 42}, {SQL_APOW, 43},
    {SQL_APOS, 44}, {SQL_IN, 45},   {SQL_NIN, 45},  {SQL_TIN, 45},  {SQL_TNIN, 45}, {SQL_BETW, 46},
    {SQL_NBTW, 46}, {SQL_ISNL, 47}, {SQL_NTNL, 48}, {SQL_CEQ, 49},  {SQL_CTEQ, 49}, {SQL_CNE, 50},
    {SQL_CTNE, 50}, {SQL_CLT, 51},  {SQL_CTLT, 51}, {SQL_CLE, 52},  {SQL_CTLE, 52}, {SQL_CGT, 53},
    {SQL_CTGT, 53}, {SQL_CGE, 54},  {SQL_CTGE, 54}, {SQL_MIN, 55},  {SQL_MAX, 56},  {-1, 37},
};
static_assert(sizeof kLkup / sizeof kLkup[0] == 30);

// The result is -8, or kSeveral when an operand is a list of several values; the marker climbs
// this way to a place where type_step reports it.
void Arith(SQL_GCB* gcb, SQLOP* t) {
  t->type = -8;
  // This loop runs over all operands before the kind check, because that check returns at the
  // first character operand and would otherwise hide a later kSeveral.
  for (int32_t i = 0; i < t->u.node.narg; ++i)
    if (const SQLOP* k = sqwget(t, i); k && k->type == kSeveral) t->type = kSeveral;
  for (int32_t i = 0; i < t->u.node.narg; ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k || k->type == kSeveral || IsNum(k->type) || Loose(k)) continue;
    // type_msg writes at most 39 characters and a NUL, so 40 bytes are enough.
    char word[40];
    xpmlog(3, 36, type_msg(t->code, word));
    Error(gcb);
    return;
  }
}

// Serves comparisons and value sets alike: operands must be all numeric or all character. A
// truth-valued code gets -8, another code the widest operand type.
void type_comp(SQL_GCB* gcb, SQLOP* t) {
  for (int32_t i = 0; i < t->u.node.narg; ++i)
    if (const SQLOP* k = sqwget(t, i); k && k->type == kSeveral) {
      t->type = kSeveral;  // one value is needed on each side
      xpmlog(3, 586);
      Error(gcb);
      return;
    }
  bool have = false;
  int common = 0;
  for (int32_t i = 0; i < t->u.node.narg; ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (!have) {
      // Untyped names at the front are skipped until an operand with a usable type sets the kind.
      // If none is found, the result falls back to -8.
      if (Loose(k)) continue;
      have = true;
      common = k->type;
      continue;
    }
    if (IsNum(k->type) != IsNum(common)) {
      char word[40];
      xpmlog(3, 57, type_msg(t->code, word));
      Error(gcb);
      t->type = -8;
      return;
    }
    // Numeric widths are negative, so the smaller number is the wider: -4 and -8 give -8. For
    // character operands the larger wins: 5 and 12 give 12.
    if (IsNum(common))
      common = k->type < common ? k->type : common;
    else
      common = k->type > common ? k->type : common;
  }
  // A numeric result is at least 8 wide: a common type of -4 becomes -8.
  if ((t->code >= SQL_BOLO && t->code <= SQL_BOHI) || !have)
    t->type = -8;
  else
    t->type = (int16_t)(IsNum(common) ? (common < -8 ? common : -8) : common);
}

// The caller picks the message for its operator. The type is set before the check, so a refused
// node still counts as a truth value further up.
void Textual(SQL_GCB* gcb, SQLOP* t, int msgno) {
  t->type = -8;
  for (int32_t i = 0; i < t->u.node.narg; ++i)
    if (const SQLOP* k = sqwget(t, i); k && IsNum(k->type)) {
      xpmlog(3, msgno);
      Error(gcb);
      return;
    }
}

// The result length is the sum of the operand lengths, so 3 and 10 give 13.
void Conc(SQL_GCB* gcb, SQLOP* t) {
  int32_t sum = 0;
  for (int32_t i = 0; i < t->u.node.narg; ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (IsNum(k->type)) {
      xpmlog(3, 33);
      Error(gcb);
      // A character type after the error keeps the nodes above from complaining about the kind as
      // well.
      t->type = 8;
      return;
    }
    sum += k->type;
  }
  // Lengths of 150 and 100 add up to 250 and become 200. The cap comes before the cast to int16_t.
  if (sum > kMaxConc) {
    xpmlog(3, 34);
    gcb->preprc |= SQL_PRE_WARN;
    sum = kMaxConc;
  }
  t->type = (int16_t)sum;
}

// Types one column of a set operator from its two sides. The nodeinfo record supplies the column
// number and name for the message; once it is cleared, another call does nothing.
void type_swit(SQL_GCB* gcb, SQLOP* t) {
  auto* sw = static_cast<SQLSWIT*>(t->nodeinfo);
  if (!sw) return;
  const SQLOP* l = sqwget(t, 0);
  const SQLOP* r = sqwget(t, 1);
  int a = l ? l->type : 0;
  int b = r ? r->type : 0;
  // A side without a type is replaced by a missing constant of the other side's kind, so that both
  // sides can be matched below.
  if (a == 0 && b != 0) {
    PutKid(gcb, t, 0, IsNum(b) ? MissingNum(gcb) : MissingChar(gcb, true));
    a = b;
  } else if (b == 0 && a != 0) {
    PutKid(gcb, t, 1, IsNum(a) ? MissingNum(gcb) : MissingChar(gcb, true));
    b = a;
  }
  if (IsNum(a) && IsNum(b)) {
    t->type = -8;
  } else if (!IsNum(a) && !IsNum(b)) {
    t->type = (int16_t)(a > b ? a : b);
  } else {
    xpmlog(3, 75, (int)(sw->arg + 1), sw->name ? sw->name : "");
    Error(gcb);
    t->type = kFailedSet;
  }
  t->nodeinfo = nullptr;  // the record lives in the statement pool
}

// Child 0 is the operand of the simple form or null; each later child is a WHEN pair of value and
// result. An ELSE is a pair without a value.
void type_case(SQL_GCB* gcb, SQLOP* t) {
  const SQLOP* op = sqwget(t, 0);
  int32_t n = t->u.node.narg;
  if (op) {
    for (int32_t i = 1; i < n; ++i) {
      // For an ELSE pair this is null, so it is not compared with the operand.
      const SQLOP* v = sqwget(sqwget(t, i), 0);
      if (v && IsNum(v->type) != IsNum(op->type)) {
        xpmlog(3, 83, (int)i);
        Error(gcb);
      }
    }
  }
  // The first result sets the kind, and the later ones may only widen it: -4 then -8 gives -8, 5
  // then 9 gives 9.
  const SQLOP* first = sqwget(sqwget(t, 1), 1);
  int type = first ? first->type : 0;
  for (int32_t i = 2; i < n; ++i) {
    const SQLOP* res = sqwget(sqwget(t, i), 1);
    if (!res) continue;
    bool bad;
    if (IsNum(type)) {
      if (res->code == SQL_ANAM && res->type == 0) continue;
      bad = !IsNum(res->type);
      if (!bad && res->type < type) type = res->type;
    } else {
      bad = IsNum(res->type);
      if (!bad && res->type > type) type = res->type;
    }
    if (bad) {
      xpmlog(3, 84, (int)i);
      Error(gcb);
      break;
    }
  }
  // A last pair that still has a condition means there is no ELSE. This is only logged; no error
  // flag is set.
  if (n > 1) {
    const SQLOP* last = sqwget(t, n - 1);
    if (last && sqwget(last, 0)) xpmlog(3, 590);
  }
  t->type = (int16_t)type;
}

// Carries the expression's type to the assigned column: into its symbol, the leaf's copy of the
// symbol data and the node itself.
void type_asgn(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* leaf = sqwget(t, 0);
  const SQLOP* e = sqwget(t, 1);
  int v = e ? e->type : leaf ? leaf->type : 0;
  SQLSYM* s = leaf && leaf->code == SQL_SYM ? leaf->u.symleaf.sym : nullptr;
  if (s && s->symtype == SQL_SYM_ASGN) {
    int u = s->u.asgn.utyp;
    // A declared kind must match the expression; 0 means none was declared.
    if (u != 0 && IsNum(u) != IsNum(v)) {
      xpmlog(3, IsNum(u) ? 90 : 89, (int)s->namelen, s->name);
      Error(gcb);
    }
    // A declared length replaces the computed one, for character values only.
    if (s->optlen != 0 && !IsNum(v)) v = s->optlen;
    // The symbol keeps kind and length apart: -8 becomes kind 1 with length 8, and 12 becomes kind
    // 2 with length 12.
    s->type = IsNum(v) ? 1 : 2;
    s->leng = (int16_t)std::abs(v);
    leaf->u.symleaf.d.type = s->type;
    leaf->u.symleaf.d.leng = s->leng;
  }
  t->type = (int16_t)v;
  if (leaf && leaf->type == 0) leaf->type = (int16_t)v;
  if (!s) return;
  auto dollar = [](const SQLOP_FMT& f) { return f.name[0] == '$'; };
  auto blank = [](const SQLOP_FMT& f) { return f.name[0] == ' ' || f.name[0] == '\0'; };
  // Format names that start with a dollar sign belong to character values. A numeric column may
  // have none of them; a character column may have only these or blank names.
  if (IsNum(v) && (dollar(s->fmt) || dollar(s->infmt))) {
    xpmlog(3, 31);
    Error(gcb);
  } else if (!IsNum(v) && ((!dollar(s->fmt) && !blank(s->fmt)) || (!dollar(s->infmt) && !blank(s->infmt)))) {
    xpmlog(3, 30);
    Error(gcb);
  }
}

// USER: the user of the connection's token as a character literal; a
// statement without one is refused.
void type_user(SQL_GCB* gcb, SQLOP* t) {
  char user[8];
  memset(user, ' ', sizeof user);
  if (!gcb->sqluser || acupdcr(gcb->sqluser, user) != 0) {
    xpmlog(3, 639);
    Error(gcb);
    t->type = 8;
    return;
  }
  // Trailing blanks are dropped, but at least one character stays, so an all-blank name gives
  // length 1.
  int len = 8;
  while (len > 1 && user[len - 1] == ' ') --len;
  memset(&t->u, 0, sizeof t->u);
  t->code = SQL_LITC;
  memcpy(t->u.cleaf.string, user, (size_t)len);
  // The text pointer aims into the node itself, so a copy of the node has to set it anew.
  t->u.cleaf.c = t->u.cleaf.string;
  t->u.cleaf.leng = len;
  t->type = (int16_t)len;
}

// Types one node from the types of its children, which therefore have to be set before this call.
void type_type(SQL_GCB* gcb, SQLOP* t) {
  int code = t->code;
  switch (code) {
    case SQL_USER:
      type_user(gcb, t);
      return;
    case SQL_SYM: {
      const SQLSYM* s = t->u.symleaf.sym;
      if (!s) return;
      t->u.symleaf.d.type = s->type;
      t->u.symleaf.d.leng = s->leng;
      t->type = (int16_t)(s->type == 1 ? -s->leng : s->leng);
      return;
    }
    case SQL_OBJ: {
      int32_t n = t->u.node.narg;
      // An empty list stays 0, a single item lends its type, and more items give kSeveral.
      t->type = n == 0 ? 0 : n == 1 ? (sqwget(t, 0) ? sqwget(t, 0)->type : 0) : kSeveral;
      return;
    }
    case SQL_SALL:
    case SQL_SANY:
      t->type = sqwget(t, 0) ? sqwget(t, 0)->type : 0;
      return;
    case SQL_EXST:
    case SQL_NEXS:
    case SQL_LOR:
    case SQL_LAND:
    case SQL_LNOT:
      t->type = -8;
      return;
    case SQL_LIKE:
    case SQL_NLKE:
      Textual(gcb, t, 97);
      return;
    case SQL_CONT:
    case SQL_NCON:
      Textual(gcb, t, 98);
      return;
    case SQL_SDX:
    case SQL_NSDX:
      Textual(gcb, t, 100);
      return;
    case SQL_CONC:
      Conc(gcb, t);
      return;
    case SQL_SWIT:
      type_swit(gcb, t);
      return;
    case SQL_CASE:
      type_case(gcb, t);
      return;
    // The pair stays untyped; type_case looks through it at the value and the result.
    case SQL_WHEN:
      return;
    case SQL_FLST:
      type_func(gcb, t);
      return;
    case SQL_CMPS:
      t->type = kSeveral;
      return;
    case SQL_ASGN:
      type_asgn(gcb, t);
      return;
    default:
      break;
  }
  // A nested step takes the type of its output list, found by following child 0 down.
  if (sqlisstep(code)) {
    const SQLOP* p = sqwget(t, 0);
    while (p && p->code != SQL_OBJ) p = sqwget(p, 0);
    t->type = p ? p->type : 0;
  } else if (code >= SQL_ARLO && code <= SQL_ARHI) {
    Arith(gcb, t);
  } else if ((code >= SQL_EXLO && code <= 383) || code == SQL_SET) {
    type_comp(gcb, t);
  }
}

void type_step(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* parent = nullptr;
  int32_t idx = 0;
  sqlup(gcb, &parent, &idx);
  // For the target of an INSERT, the clauses after the input are not checked for lists of values.
  bool target = parent && parent->code == SQL_SINS;
  bool dbg = hsdebugbuild && sqldbg(gcb, "type_step");
  if (dbg) {
    xpslog("%nTree before type_step%n");
    sqltrep(gcb, t);
  }
  SQLTRV trv{gcb, t, -2, 0};
  // Nodes that have a type already are left alone, so an inner step is not typed, or reported,
  // twice.
  while (SQLOP* n = sqltrav(&trv))
    if (n->type == 0) type_type(gcb, n);
  const SQLOP* obj = sqwget(t, 0);
  t->type = obj && obj->code == SQL_OBJ ? obj->type : t->type;
  bool several = false;
  // Sort keys stand in child 3, each wrapped in a direction node whose child 0 is the key.
  if (t->code == SQL_SORT) {
    const SQLOP* ordr = sqwget(t, 3);
    for (int32_t i = 0; i < Count(ordr) && !several; ++i) {
      const SQLOP* e = sqwget(sqwget(ordr, i), 0);
      several = e && e->type == kSeveral;
    }
  }
  for (int32_t i = 0; i < Count(obj) && !several; ++i)
    several = sqwget(obj, i) && sqwget(obj, i)->type == kSeveral;
  // Children 2, 3 and 4 are WHERE, GROUP BY and HAVING, as QuerySpec in the parser places them.
  if (!target && t->code != SQL_SORT) {
    const SQLOP* w = sqwget(t, 2);
    const SQLOP* g = sqwget(t, 3);
    const SQLOP* h = sqwget(t, 4);
    several = several || (w && w->type == kSeveral) || (h && h->type == kSeveral);
    for (int32_t i = 0; g && g->code == SQL_GRP && i < Count(g) && !several; ++i)
      several = sqwget(g, i) && sqwget(g, i)->type == kSeveral;
  }
  if (several) {
    xpmlog(3, 82);
    Error(gcb);
  }
  if (dbg) {
    xpslog("%nTree after type_step%n");
    sqltrep(gcb, t);
  }
}

}  // namespace

// Writes the operator's wording into `text`, which must hold 40 bytes, and returns it for use as a
// message argument.
char* type_msg(int32_t code, char* text) {
  const Lkup* row = kLkup;
  while (row->code != -1 && row->code != code) ++row;
  int n = xpmstr(text, 39, 3, row->msgno);
  if (n <= 0) {
    strcpy(text, "**msg err**");
    return text;
  }
  text[n > 39 ? 39 : n] = '\0';
  return text;
}

void sqltype(SQL_GCB* gcb) {
  bool dbg = hsdebugbuild && ((gcb->opt.dbg & 0x2) || sqldbg(gcb, "type$"));
  if (dbg) {
    xpslog("%nTree before sqltype()%n");
    sqltrep(gcb, gcb->sqltree);
  }
  SQLTRV trv{gcb, gcb->sqltree, -0x12, 0};
  while (SQLOP* t = sqltrav(&trv))
    if (sqlisstep(t->code)) type_step(gcb, t);
  SQLOP* root = gcb->sqltree;
  // Runs after the walk, because matching values against target columns needs their types.
  if (root && root->code == SQL_SINS && sqwget(root, 0)) type_insert(gcb, sqwget(root, 0));
  if (dbg) {
    xpslog("%nTree after sqltype()%n");
    sqltrep(gcb, gcb->sqltree);
  }
}
