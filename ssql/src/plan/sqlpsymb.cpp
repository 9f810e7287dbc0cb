// Symbolic literals: a character literal '@RYXOUSR', '@RYXOGRP' or
// '@RYXOSPEC' of a WHERE clause becomes the connected user's name, group or
// special flag before planning, so that a stored view shows each user the
// rows meant for them.  The value comes from the statement's user token
// (the connected user), else from the default library's.
#include <cstring>

#include "qvsub.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "xh.h"
#include "yp.h"
#include "zstr.h"

namespace {

constexpr int32_t kRoom = 48;          // the literal's text area
constexpr uint16_t kSubstituted = 0x1;  // nodeflags: a child literal was substituted

int32_t Kids(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

// The slot of child i (children past the first block live in extension
// blocks); i is below the node's child count.
SQLOP** Slot(SQLOP* node, int32_t i) {
  SQLOP* blk = node;
  for (; i >= SQL_NARG; i -= SQL_NARG) blk = blk->u.node.ext;
  return &blk->u.node.arg[i];
}

bool IsComparison(int code) { return code >= SQL_CEQ && code <= SQL_CGE; }

// The IN list's literals in ascending blank-padded order (stable: equal
// values keep their order).  Every child must be a character literal.
int32_t SortList(SQLOP* set) {
  const int32_t n = Kids(set);
  for (int32_t i = 0; i < n; ++i) {
    const SQLOP* k = sqwget(set, i);
    if (!k || k->code != SQL_LITC) {
      xpslog("%1zSymbolic Substition WHERE not supported");
      return -3;
    }
  }
  for (int32_t i = 1; i < n; ++i) {
    SQLOP* v = sqwget(set, i);
    int32_t j = i;
    for (; j > 0; --j) {
      SQLOP* before = sqwget(set, j - 1);
      if (zstrcom(before->u.cleaf.c, before->u.cleaf.leng, v->u.cleaf.c, v->u.cleaf.leng) <= 0) break;
      *Slot(set, j) = before;
    }
    *Slot(set, j) = v;
  }
  return 0;
}

// The statement's user token, else the default library's; none when
// neither has one (a known symbol then fails to resolve).
const PSTOKEN* UserToken(const SQL_GCB* gcb) {
  if (gcb && gcb->sqluser) return gcb->sqluser;
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memset(info.libname, ' ', sizeof info.libname);
  if (xhlinfo(&info) != 0) return nullptr;
  return static_cast<const PSTOKEN*>(info.usertok);
}

int32_t Literal(SQL_GCB* gcb, SQLOP* pt, SQLOP* t) {
  SQLOP_CLEAF& c = t->u.cleaf;
  if (c.leng < 3 || c.leng >= kRoom || !c.c || c.c[0] != '@') return 0;
  PSTOKEN none;
  memset(&none, 0, sizeof none);
  const PSTOKEN* token = UserToken(gcb);
  char value[kRoom];
  int len = kRoom;
  const int32_t rc = qvosymb(c.c + 1, c.leng - 1, value, &len, token ? token : &none);
  if (rc == 1) {
    xpslog("%2zCannot resolve %.*s to WHERE clause symbolic substitution.", (int)c.leng, c.c);
    return 0;
  }
  if (rc != 0 || len < 0 || len > kRoom) {
    xpslog("%1zFailure resolving WHERE clause symbolic substitution.");
    return -3;
  }
  memset(c.string, 0, sizeof c.string);
  memcpy(c.string, value, (size_t)len);
  c.c = c.string;
  c.leng = len;
  if (pt) pt->nodeflags |= kSubstituted;
  return 0;
}

}  // namespace

int32_t resolve_symobs(SQL_GCB* gcb, SQLOP* pt, SQLOP* tree) {
  if (!tree) return 0;
  if (tree->code == SQL_LITC) return Literal(gcb, pt, tree);
  const int32_t n = Kids(tree);
  if (n == 0) return 0;
  for (int32_t i = 0; i < n; ++i)
    if (SQLOP* k = sqwget(tree, i)) {
      const int32_t rc = resolve_symobs(gcb, tree, k);
      if (rc != 0) return rc;
    }
  if (!(tree->nodeflags & kSubstituted) || IsComparison(tree->code)) return 0;
  if (tree->code == SQL_SET) return n >= 2 ? SortList(tree) : 0;
  xpslog("%1zSymbolic Substition statement not supported");
  return -3;
}
