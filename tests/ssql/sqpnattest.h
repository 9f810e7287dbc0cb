// Test support of the statement dispatch and the native driver: one table
// T (numeric x, character y of 4) behind a stand-in access layer, and a
// stand-in planner that puts a scripted plan step on the statement, so
// that statements compile through the real pipeline and "run".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlrslv.h"
#include "sqlstmt.h"
#include "sqxstr.h"
#include "xh.h"
#include "xo.h"

namespace sqpnattest {

// What the scripted plan does.  A data change's step answers `result` to
// its first action (or abandons the statement with `abort_with`); a
// query's top step hands out `rows` rows of (character 3 "abc", number
// 1, 2, ...).
struct Script {
  // Workers of a parallel block run changes side by side.
  static inline std::atomic<int> calls{0};
  static inline int32_t result = 0;
  static inline int32_t abort_with = 0;
  static inline int rows = 0;
  static inline int produced = 0;
  // Called by a data change's step with its control block while it runs.
  static inline void (*during)(SQL_GCB* gcb) = nullptr;
  static void Reset() { calls = produced = rows = 0, result = abort_with = 0, during = nullptr; }

  static int32_t Change(int32_t action, SQLOP* op, int32_t last) {
    if (action == SQX_TERM) return last;
    ++calls;
    if (during) during(static_cast<SQSTEP*>(op->nodeinfo)->gcb);
    if (abort_with) hsabort(abort_with);
    return result;
  }
  static int32_t Rows(int32_t action, SQLOP* op, int32_t) {
    auto* s = static_cast<SQSTEP*>(op->nodeinfo);
    if (action != SQX_GETREC) return 0;
    if (produced >= rows) return SQX_RC_EOF;
    ++produced;
    memcpy(s->buf, "abc", 3);
    double v = produced;
    memcpy(s->buf + 8, &v, 8);
    return 0;
  }
  static int32_t Nothing(int32_t, SQLOP*, int32_t last) { return last; }

  // The planner: a query's root gets a bare step (the driver puts its own
  // routine there) over a top step of two columns; any other statement a
  // step of its own.
  static int32_t Plan(SQL_GCB* gcb) {
    SQLOP* root = gcb->sqltree;
    SQSTEP* r = sqxstep(gcb, root);
    if (root->code != SQL_SSEL) {
      r->fun = Change;
      return 0;
    }
    r->fun = Nothing;
    SQSTEP* s = sqxstep(gcb, sqwget(root, 0));
    s->fun = Rows;
    s->bufleng = 16;
    s->xsymn = 2;
    s->xsym = static_cast<SQXSYM*>(sqlmem(gcb, 2 * sizeof(SQXSYM), 0));
    s->xsym[0].l = {0, 0, 3, 2};
    s->xsym[1].l = {8, 0, 8, 1};
    s->xsym[1].buf_off = 8;
    // The columns are y and x of T, as their descriptions give them.
    for (int i = 0; i < 2; ++i) {
      auto* sym = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
      sym->symtype = SQL_SYM_VAR;
      sym->u.var.nm = &TableCols()[1 - i];
      s->xsym[i].sym = sym;
    }
    return 0;
  }
  static NAMESTR* TableCols();
  static int32_t Inspect(SQL_GCB*, SQL_RWE**) { return 0; }
  static int32_t Zero(SQL_GCB*) { return 0; }
};

// The table T.
struct TableT {
  static inline XO_FID fid{};
  static inline NAMESTR cols[2]{};
  static inline char names[2][2] = {{'x', 0}, {'y', 0}};

  static int32_t Open(XO_FID** f, XOPNSTR* opn) {
    if (opn->name.mem.len != 1 || (opn->name.mem.name[0] | 0x20) != 't') return (int32_t)0x8004000A;
    // Workers of a parallel block open the table side by side: its
    // columns are described once.
    static std::once_flag once;
    std::call_once(once, Describe);
    *f = &fid;
    return 0;
  }
  static void Describe() {
    for (int i = 0; i < 2; ++i) {
      cols[i] = NAMESTR{};
      cols[i].ntype = (unsigned char)(i + 1);
      cols[i].nlng = i ? 4 : 8;
      cols[i].namelen = 1;
      cols[i].name_p = names[i];
      cols[i].nvar0 = i + 1;
    }
    memcpy(cols[1].nform, "$CHAR", 5);
    cols[1].nfl = 4;
    memcpy(cols[0].niform, "BEST", 4);
    cols[0].nifl = 12;
    cols[0].nifd = 2;
    static char label[] = "Why not";
    cols[1].label_p = label;
    cols[1].nlablen = 7;
  }
  static int32_t Opt(int32_t, const char*, XOPNSTR*) { return 0; }
  static int32_t Info(XO_FID*, int32_t item, void* where) {
    int64_t v8 = 0;
    int32_t v4 = 0;
    switch (item) {
      case 4: v4 = 2; break;
      case 9: v4 = 16; break;
      case 28: v4 = 1; break;
      case 35: break;
      case 56: memset(where, 0, sizeof(XO_SORT_ORDER)); return 0;
      case 26: memset(where, 0, sizeof(XHSHRSTR)); return 0;
      case 2:
      case 3: v8 = 10; memcpy(where, &v8, 8); return 0;
      case 41: v8 = -1; memcpy(where, &v8, 8); return 0;
      default: memcpy(where, &v8, 8); return 0;
    }
    memcpy(where, &v4, 4);
    return 0;
  }
  static int32_t Allv(XO_FID*, int32_t* count) {
    *count = 2;
    return 0;
  }
  static int32_t Sele(XO_FID*) { return 0; }
  static int32_t Keys(XO_FID*, XIKEYSTR** list) {
    *list = nullptr;
    return 0;
  }
  static int32_t Stat(XO_FID*, XIKEYSTR*, XIKSTAT*) { return 0; }
  static int32_t Reopen(XO_FID*, int32_t) { return 0; }
  static int32_t Close(XO_FID*, int32_t) { return 0; }
  static int32_t Find(XO_FID*, const char* name, int32_t len, int32_t* varnum, int32_t) {
    for (int i = 0; i < 2; ++i)
      if (len == 1 && (name[0] | 0x20) == names[i][0]) {
        *varnum = i + 1;
        return 0;
      }
    return (int32_t)0x80040011;
  }
  static int32_t Name(XO_FID*, int32_t varnum, NAMESTR** nv) {
    if (varnum < 1 || varnum > 2) return (int32_t)0x80040011;
    *nv = &cols[varnum - 1];
    return 0;
  }
  static int32_t Linfo(XHLINFO* info) {
    static XHEATTR attr;
    info->attrib = &attr;
    return 0;
  }
  static int32_t Vin(SQL_GCB*, SQLOP*, SQLDS*, XMPOOL*, void**, int32_t) { return SQL_RC_NOTVIEW; }
};

inline NAMESTR* Script::TableCols() { return TableT::cols; }

// Installs the stand-ins for its life.
class World {
 public:
  World() {
    static const SQLDSIO layer = {TableT::Open, TableT::Opt,  TableT::Info,   TableT::Allv, TableT::Sele,
                                  TableT::Keys, TableT::Stat, TableT::Reopen, TableT::Close};
    static const SQLRSLVIO rslv = {TableT::Vin, TableT::Linfo, TableT::Find, TableT::Name};
    static const SQLPREPIO prep = {Script::Inspect, Script::Plan, Script::Zero, Script::Zero};
    Script::Reset();
    layer_ = sqldsio(&layer);
    rslv_ = sqlrslvio(&rslv);
    prep_ = sqlprepio(&prep);
  }
  ~World() {
    sqlprepio(prep_);
    sqlrslvio(rslv_);
    sqldsio(layer_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

 private:
  const SQLDSIO* layer_;
  const SQLRSLVIO* rslv_;
  const SQLPREPIO* prep_;
};

}  // namespace sqpnattest
