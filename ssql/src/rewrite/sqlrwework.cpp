// The query rewrite engine: the inspection that runs the rewrite rules over
// a statement's tree, the materialization that runs the generated
// statements before the statement is planned, the work library that holds
// their temporary tables, and the engine's end.
//
// The work library of each engine has a libref of its own ("_W" and a
// per-thread number), so that two pending statements of one thread never
// remove each other's temporary tables.  The temporary domain, which a
// client may set as a statement option, goes into the engine's option text
// only when it is short and holds no quote or control character.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hspwmask.h"
#include "sqlrwe.h"
#include "sqlrweg.h"
#include "sqpdrv.h"
#include "sqxstr.h"
#include "xh.h"
#include "xm.h"
#include "xq.h"
#include "yp.h"

namespace {

constexpr char kStem[] = "sqlrwework";
constexpr char kEngineOpt[] = "DBQ";
constexpr char kTempOpt[] = "TEMP=YES";

// Work librefs handed out on this thread.
thread_local uint32_t tWorkNo = 0;

int32_t Destroy(SQL_RWEP* rwep) {
  while (!hslempty(&rwep->sglist)) {
    auto* sg = reinterpret_cast<SQL_RWESG*>(rwep->sglist.prev);
    sg->mt->sgdestroy(sg);
  }
  sqlrwedaswork(rwep);
  xmpoold(rwep->pub.pool);
  return 0;
}

void DestroyMethod(SQL_RWE* rwe) { Destroy(reinterpret_cast<SQL_RWEP*>(rwe)); }

bool Listing(const SQL_GCB* gcb) { return (gcb->opt.dbg & SQL_DBG_QRW) != 0; }

int32_t Materialize(SQL_RWE* rwe) {
  auto* rwep = reinterpret_cast<SQL_RWEP*>(rwe);
  const bool keep = Listing(rwep->gcb);
  if (!keep) sqlrwe_marklog(rwep);
  int32_t rc = sqlrweasgwork(rwep);
  if (rc < 0) {
    xpslog("RWE WORK library assign failed");
  } else {
    for (HS_LIST* l = rwep->sglist.next; l != &rwep->sglist; l = l->next) {
      auto* sg = reinterpret_cast<SQL_RWESG*>(l);
      rc = sg->mt->sgexec(sg);
      if (rc < 0) {
        if (sg->errst)
          xpslog("Execute failed for SG: Table=%*s", (int)sg->errst->table.len, sg->errst->table.name);
        else
          xpslog("Execute failed for SG: No error statement");
        xprlog(rc);
        rwep->errsg = sg;
        break;
      }
    }
  }
  if (!keep) sqlrwe_restorelog(rwep);
  return rc < 0 ? rc : 0;
}

void Error(SQL_RWE* rwe, const char** text, int32_t* len) {
  auto* rwep = reinterpret_cast<SQL_RWEP*>(rwe);
  *text = nullptr;
  *len = 0;
  if (rwep->errsg) rwep->errsg->mt->sgerror(rwep->errsg, text, len);
}

const SQL_RWEMT kEngineMt = {DestroyMethod, Materialize, Error};

SQL_RWEP* MakeEngine(SQL_GCB* gcb) {
  XMPOOL* pool = xmpoolc(8192, 4096, 0);
  if (!pool) return nullptr;
  auto* rwep = static_cast<SQL_RWEP*>(xmalloc(pool, sizeof(SQL_RWEP), XM_ZERO));
  if (!rwep) {
    xmpoold(pool);
    return nullptr;
  }
  rwep->pub.mt = &kEngineMt;
  rwep->pub.pool = pool;
  rwep->gcb = gcb;
  rwep->con = gcb->sqpcon;
  hslinit(&rwep->sglist);
  char name[16];
  snprintf(name, sizeof name, "_W%06u", ++tWorkNo % 1000000u);
  memcpy(rwep->worklib, name, 8);
  return rwep;
}

void ListGroup(SQL_RWEP* rwep, const char* rwiname) {
  xpslog("Statement group from %s rewrite", rwiname);
  auto* sg = reinterpret_cast<SQL_RWESG*>(rwep->sglist.prev);
  if (hslempty(&rwep->sglist) || hslempty(&sg->stlist)) {
    xpslog("+--<empty>");
    return;
  }
  for (HS_LIST* l = sg->stlist.next; l != &sg->stlist; l = l->next) {
    auto* st = reinterpret_cast<SQL_RWEST*>(l);
    if (st->refst)
      xpslog("+--[%d.%d]: Ref to statement [%d.%d]", sg->sgno, st->stno, st->refst->sg->sgno, st->refst->stno);
    else
      xpslog("+--[%d.%d]: %*s", sg->sgno, st->stno, (int)st->stlen, st->stbuf ? st->stbuf : "");
  }
}

// A domain fit for the option text: at most 32 characters, no quote and
// no control character.
bool DomainFits(const char* dom, int32_t len) {
  if (len < 1 || len > XQ_TMPDOMLEN) return false;
  for (int32_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(dom[i]);
    if (c == '"' || c == '\'' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

const SQL_RWIDEF RWITABLE[] = {
    {"SQLRWI_INSEL", sqlrwi_insel},
    {"SQLRWI_EXSEL", sqlrwi_exsel},
    {"SQLRWI_EMA1", sqlrwi_ema1},
};
}  // namespace

int32_t sqlrweinspect(SQL_GCB* gcb, SQL_RWE** rwe) {
  return sqlrweinspect_rules(gcb, rwe, RWITABLE, static_cast<int>(sizeof RWITABLE / sizeof RWITABLE[0]));
}

int32_t sqlrweinspect_rules(SQL_GCB* gcb, SQL_RWE** rwe, const SQL_RWIDEF* rules, int nrules) {
  *rwe = nullptr;
  if (!sqlrwechecktmp(gcb)) {
    if (Listing(gcb)) xpslog("%3zTMPDOMAIN not defined. No QRW checks performed.");
    return 0;
  }
  SQL_RWEP* rwep = nullptr;
  for (int row = 0; row < nrules;) {
    SQL_RWG* rwg = nullptr;
    int32_t rc = rules[row].inspector(gcb, &rwg);
    if (rc < 0) {
      if (rwg) rwg->mt->rwgdestroy(rwg);
      if (rwep) Destroy(rwep);
      return rc;
    }
    if (!rwg) {
      row++;
      continue;
    }
    if (!rwep) {
      rwep = MakeEngine(gcb);
      if (!rwep) {
        rwg->mt->rwgdestroy(rwg);
        return SQL_RWE_RC_NOMEM;
      }
    }
    rwep->flags &= ~SQL_RWE_TREECHANGED;
    rc = rwg->mt->rwgrewrite(rwg, rwep);
    rwg->mt->rwgdestroy(rwg);
    if (rc < 0) {
      xpslog("%1zSQLRWGREWRITE failed");
      xprlog(rc);
      // A rewrite that failed after it changed the tree: the statement is
      // not planned on a half-rewritten tree.  One that failed before
      // leaves the statement as the earlier groups made it.
      if (rwep->flags & SQL_RWE_TREECHANGED) {
        Destroy(rwep);
        return rc;
      }
      break;
    }
    if (Listing(gcb)) ListGroup(rwep, rules[row].rwiname);
    if (sqldbg(gcb, "qrw$")) {
      xpslog("SQLTREE after %s rewrite", rules[row].rwiname);
      sqltrep(gcb, gcb->sqltree);
    }
  }
  if (!rwep) return 0;
  if (hslempty(&rwep->sglist)) {
    Destroy(rwep);
    return 0;
  }
  *rwe = &rwep->pub;
  return 0;
}

int32_t sqlrwetmpdom(SQL_GCB* gcb, char* dom, int32_t* len) {
  *len = 0;
  int32_t n = gcb->opt.tmpdomlen;
  if (n >= 1) {
    if (!DomainFits(gcb->opt.tmpdomain, n)) {
      xpslog("%1zThe temporary domain of the statement is refused: it must have at most 32 characters and no quote or control character.");
      return SQL_RWE_RC_NOWORK;
    }
    memcpy(dom, gcb->opt.tmpdomain, static_cast<size_t>(n));
    *len = n;
    return 0;
  }
  char srv[XQ_TMPDOMLEN + 1] = {};
  int32_t sl = 0;
  if (xqtmpdomain(srv, &sl) != 0 || sl < 1) return SQL_RWE_RC_NOWORK;
  if (!DomainFits(srv, sl)) {
    xpslog("%1zThe server's temporary domain is refused: it must have at most 32 characters and no quote or control character.");
    return SQL_RWE_RC_NOWORK;
  }
  memcpy(dom, srv, static_cast<size_t>(sl));
  *len = sl;
  return 0;
}

int32_t sqlrwechecktmp(SQL_GCB* gcb) {
  char dom[XQ_TMPDOMLEN];
  int32_t len = 0;
  return sqlrwetmpdom(gcb, dom, &len) == 0 && len >= 1 ? 1 : 0;
}

char* sqlrwe_workopts(SQL_RWEP* rwep, const char* opts, int32_t optl, const char* dom, int32_t doml) {
  // opts, blank, DBQ="dom", blank, TEMP=YES, NUL
  long n = optl + 1 + (long)sizeof kEngineOpt - 1 + 3 + doml + 1 + 1 + (long)sizeof kTempOpt - 1 + 1;
  auto* text = static_cast<char*>(xmalloc(rwep->pub.pool, n, 0));
  if (!text) return nullptr;
  snprintf(text, static_cast<size_t>(n), "%.*s %s=\"%.*s\" %s", (int)optl, opts, kEngineOpt, (int)doml, dom, kTempOpt);
  return text;
}

int32_t sqlrweasgwork(SQL_RWEP* rwep) {
  if (!(rwep->flags & SQL_RWE_NEEDWORK)) return 0;
  auto* con = static_cast<SQPCONNECT*>(rwep->con);
  // A connection without default library options assigns the work library
  // with the engine's own defaults (the user of the calling client).
  if (!con) return SQL_RWE_RC_NOWORK;
  char dom[XQ_TMPDOMLEN];
  int32_t doml = 0;
  if (sqlrwetmpdom(rwep->gcb, dom, &doml) != 0) {
    xpslog("TMPDOMAIN parameter not set");
    return SQL_RWE_RC_NOWORK;
  }
  const int32_t optl = con->deflibopts.txt && con->deflibopts.len > 0 ? con->deflibopts.len : 0;
  char* opts = sqlrwe_workopts(rwep, optl ? con->deflibopts.txt : "", optl, dom, doml);
  if (!opts) return SQL_RWE_RC_NOMEM;
  long n = static_cast<long>(strlen(opts)) + 1;
  int32_t rc = xhlasgn(rwep->worklib, con->defeng, nullptr, 0, 0, opts);
  if (rc != 0) {
    int l = 8;
    while (l > 0 && rwep->worklib[l - 1] == ' ') l--;
    // The options may hold a password: the log shows them masked.
    int64_t ml = 0;
    char* shown = hspwmaskdup(opts, n - 1, &ml);
    xpslog("LIBREF error: LIB=%*s ENGOPTS=%s", l, rwep->worklib, shown ? shown : "(not shown)");
    free(shown);
  }
  // The text goes wiped: it may hold the connection's password.
  memset(opts, 0, static_cast<size_t>(n));
  xmfree(rwep->pub.pool, opts, n);
  if (rc != 0) return rc;
  rwep->flags |= SQL_RWE_WORKASGN;
  return 0;
}

int32_t sqlrwedaswork(SQL_RWEP* rwep) {
  if (!(rwep->flags & SQL_RWE_WORKASGN)) return 0;
  int32_t rc = xhldasn(rwep->worklib);
  if (rc != 0) {
    xpslog("xhldasgn failed: %s %d", kStem, __LINE__);
    xprlog(rc);
  }
  memset(rwep->worklib, ' ', sizeof rwep->worklib);
  rwep->flags &= ~SQL_RWE_WORKASGN;
  return 0;
}

int32_t sqlrwetmptab(SQL_RWEP* rwep, U_SNAME* table, U_SNAME* alias, int32_t* tabno) {
  int32_t no = ++rwep->numtmptab;
  char buf[48];
  int n = snprintf(buf, sizeof buf, "_RWE%8.8d", no);
  memset(table->name, ' ', U_SNAMELEN);
  memcpy(table->name, buf, static_cast<size_t>(n));
  table->len = static_cast<int16_t>(n);
  n = snprintf(buf, sizeof buf, "_%d", no);
  memset(alias->name, ' ', U_SNAMELEN);
  memcpy(alias->name, buf, static_cast<size_t>(n));
  alias->len = static_cast<int16_t>(n);
  *tabno = no;
  return 0;
}
