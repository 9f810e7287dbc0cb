// Test support of the statement tree: a control block set up for one
// statement, nodes built by hand, the log lines the tree writes, and a run
// under the abort jump.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../ssup/vvtest.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"

namespace sqltest {

// A numeric literal.
inline SQLOP* NumLit(SQL_GCB* gcb, double v) {
  SQLOP* n = sqlaloc(gcb, SQL_LITN);
  n->u.nleaf.nbr = v;
  n->type = -8;
  return n;
}

// A symbol `name` of `type` (1 number, 2 character), `leng` and kind
// `symtype`, numbered `var`.
inline SQLSYM* NewSym(SQL_GCB* gcb, const char* name, int type, int leng, int symtype, int var) {
  auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  s->namelen = (int16_t)strlen(name);
  memcpy(s->name, name, strlen(name));
  s->type = (int16_t)type;
  s->leng = (int16_t)leng;
  s->symtype = (int16_t)symtype;
  s->var = var;
  return s;
}

// A SYM leaf of `s`, typed as the symbol.
inline SQLOP* SymRef(SQL_GCB* gcb, SQLSYM* s) {
  SQLOP* t = sqlaloc(gcb, SQL_SYM);
  t->u.symleaf.sym = s;
  t->type = s->type == 1 ? (int16_t)-8 : s->leng;
  return t;
}

// A node of `code` with children at their positions (null leaves a gap).
inline SQLOP* AtPlaces(SQL_GCB* gcb, int code, std::initializer_list<std::pair<int, SQLOP*>> kids) {
  SQLOP* t = sqlaloc(gcb, code);
  for (const auto& k : kids)
    if (k.second) sqlset(gcb, t, k.first, k.second);
  return t;
}

// A control block in sqlinit's hands, with one statement started.
class Statement : public ProcessBlock {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ProcessBlock::SetUp();
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    ASSERT_EQ(sqlsti(gcb), 0);
  }
  void TearDown() override {
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
    ProcessBlock::TearDown();
  }

  // A leaf of the code.
  SQLOP* Leaf(int code) { return sqlaloc(gcb, code); }
  // A NAME leaf.
  SQLOP* Name(const char* name) {
    SQLOP* n = sqlaloc(gcb, SQL_NAME);
    size_t len = strlen(name);
    memcpy(n->u.vleaf.name, name, len);
    n->u.vleaf.namelen = (int16_t)len;
    return n;
  }
  // A numeric literal.
  SQLOP* Num(double v) { return NumLit(gcb, v); }
  // A character literal (its type left 0).
  SQLOP* Str(const char* s) {
    SQLOP* n = Leaf(SQL_LITC);
    n->u.cleaf.leng = (int32_t)strlen(s);
    n->u.cleaf.c = static_cast<char*>(sqlmem(gcb, n->u.cleaf.leng + 1, 0));
    memcpy(n->u.cleaf.c, s, strlen(s));
    return n;
  }
  // A SYM leaf of `s`, typed as the symbol.
  SQLOP* Ref(SQLSYM* s) { return SymRef(gcb, s); }
  // An OBJ list of references to `syms`.
  SQLOP* Obj(std::initializer_list<SQLSYM*> syms) {
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM* s : syms) sqlset(gcb, o, -1, Ref(s));
    return o;
  }
  // A step node with children at their positions (null leaves a gap).
  SQLOP* Step(int code, std::initializer_list<std::pair<int, SQLOP*>> kids) { return AtPlaces(gcb, code, kids); }
  // An inner node with the given children appended.
  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* n = sqlaloc(gcb, code);
    for (SQLOP* k : kids) sqlset(gcb, n, -1, k);
    return n;
  }
  // A data set with the tag bit of number `num`.
  SQLDS* Ds(int num) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    ds->num = num;
    ds->tag = 1u << (num - 1);
    return ds;
  }
  // A TABL leaf of data set `ds`.
  SQLOP* Tabl(SQLDS* ds) {
    SQLOP* t = Leaf(SQL_TABL);
    t->u.tleaf.ds = ds;
    return t;
  }
  // Child i through the block chain.
  static SQLOP* Kid(const SQLOP* t, int i) { return sqwget(t, i); }
  // The number of extension blocks hanging on a node.
  static int Blocks(const SQLOP* t) {
    int n = 0;
    for (const SQLOP* b = t->u.node.ext; b; b = b->u.node.ext) ++n;
    return n;
  }
  // Nodes on the free list.
  int FreeCount() const {
    int n = 0;
    for (SQLOP* p = gcb->yow.opfree; p; p = *reinterpret_cast<SQLOP**>(p)) ++n;
    return n;
  }

  SQL_GCB* gcb = nullptr;
};

// A statement whose block and builders are open to helpers outside the
// fixture (the free functions of a test).
class OpenStatement : public Statement {
 public:
  using Statement::Ds;
  using Statement::gcb;
  using Statement::Leaf;
  using Statement::Name;
  using Statement::Node;
  using Statement::Num;
  using Statement::Tabl;
};

// Runs `body(arg)` under an abort jump buffer of its own; answers the status
// hsabort gave, or 0 when the body returned.
inline int UnderAbort(void (*body)(void*), void* arg) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  int v = setjmp(jb);
  if (v == 0) body(arg);
  hssetabort(old, nullptr);
  return v;
}

}  // namespace sqltest
