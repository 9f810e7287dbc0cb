// The planner's parallel group-select pass: each AGGR or SORT node that
// the group-select accepts becomes an XPGB step reading the grouped rows
// of the table layer, and such a step's output order.
#include <cstdlib>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlpgb.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// One AGGR or SORT node: false when planning must end.
bool Offer(SQL_GCB* gcb, SQLOP* node) {
  int32_t type = 0;
  int32_t rc = SQLpgb_classify(gcb, node, &type);
  if (rc < 0) {
    xpslog("%1zUnexpected PGB classify failure");
    xprlog(rc);
    return false;
  }
  if (type != SQL_XPGB && type != SQL_XPJN) return true;
  const bool join = type == SQL_XPJN;
  // A descriptor given up: the join form's parallel-join handle goes with it.
  auto release = [](void* token) {
    SQLpgbjoin_release(token);
    SQLpgb_free(token);
  };
  void* token = nullptr;
  rc = join ? SQLpgbjoin_check(gcb, node, 0, &token) : SQLpgb_check(gcb, node, 0, &token);
  if (rc < 0) {
    xpslog(join ? "%1zUnexpexted PGBJOIN check failure" : "%1zUnexpexted PGB check failure");
    xprlog(rc);
    return false;
  }
  if (!token) return true;
  int32_t nvar = 0;
  rc = join ? SQLpgbjoin_prep(token, &nvar) : SQLpgb_prep(token, &nvar);
  if (rc < 0) {
    const bool refused = static_cast<sqlpgb_t*>(token)->refused != 0;
    release(token);
    if (refused) return true;  // the engine cannot group it: the ordinary plan
    xpslog(join ? "%1zPGBJOIN prepare failed" : "%1zPGB prepare failed");
    xprlog(rc);
    return false;
  }
  SQLOP* obj = sqwget(node, 0);
  if (sqlnarg(obj) != nvar) {
    xpslog("%1zdo_pgbcheck internal error: line=%d", __LINE__);
    release(token);
    return false;
  }
  node->code = (int16_t)type;
  for (int32_t i = 0; i < nvar; ++i) {
    if (SQLpgb_setsym(token, i, sqwget(obj, i)) != 0) {
      release(token);
      return false;
    }
  }
  for (int32_t i = 1; i < node->u.node.narg; ++i) {
    SQLOP* k = sqwget(node, i);
    if (!k) continue;
    // The join form's descriptor still refers to the join and its
    // sources: they are unhooked, not released.
    if (!join) sqlfret(gcb, &k);
    sqlset(gcb, node, i, nullptr);
  }
  SQLOP* extl = sqlaloc(gcb, SQL_EXTL);
  extl->nodeinfo = token;
  sqlset(gcb, node, 1, extl);
  if (join) node->u.node.narg = 2;
  return true;
}

}  // namespace

int32_t do_pgbcheck(SQL_GCB* gcb) {
  SQLTRV trv{gcb, gcb->sqltree, -1, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (t->code != SQL_AGGR && t->code != SQL_SORT) continue;
    if (!Offer(gcb, t)) {
      sqltxit(gcb);
      return 1;
    }
    // A rewritten node's children are the select list and the descriptor.
    if (t->code == SQL_XPGB || t->code == SQL_XPJN) sqlhold(gcb);
  }
  return 0;
}

void adorn_pgb(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb) {
  GS_parsel_t* p = nullptr;
  if (!u->stephook || SQLpgb_getinfo(u->stephook, 2, &p) != 0 || !p || p->numooi <= 0) return;
  const SQLOP* obj = sqwget(p->tree, 0);
  ooi_prepare(gcb, listfcb, u, p->numooi, 18);
  int32_t k = 0;
  for (int32_t i = 0; i < p->numooi; ++i) {
    const SQLOP* item = sqwget(obj, abs(p->ooi[i]) - 1);
    if (!item) break;
    ooi_insert(gcb, listfcb, u, item, p->ooi[i] < 0 ? 2 : 1, i);
    ++k;
  }
  ooi_adj_num_odesc(u, k);
  set_ssie(gcb, u);
}
