// Pass-through connections (sqp.h): driver modules loaded by DBMS name,
// their connections, the CONNECT, EXECUTE and DISCONNECT statements and
// the tables a CONNECTION TO makes of a query run by another system.
//
// No frame here holds an object with a destructor: running out of memory
// abandons the statement through the thread's abort jump.
#include <cstring>

#include "hs.h"
#include "sqldisp.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqp.h"
#include "sqpdrv.h"
#include "sqxstr.h"
#include "vzmp.h"
#include "xh.h"
#include "xm.h"
#include "yp.h"
#include "zstr.h"

namespace {

// Pass-through tables of one statement: their tags share the numbers of
// the statement's tables, and only the first 16 numbers serve them.
constexpr int32_t kMaxPassTables = 16;
// Columns a driver may describe for one query.
constexpr int32_t kMaxPassColumns = 32767;

// These two masks must match the `dbg` bits that the options _SQP and _RSLV set in kFlags of
// sqpopt.cpp.
constexpr uint64_t kDbgSqp = 0x2000;
constexpr uint64_t kDbgRslv = 0x40;

// The option bits work in every build; the named token is asked for only when hsdebugbuild is
// true.
bool Debug(const SQL_GCB* gcb, uint64_t bits, const char* token) {
  return (gcb->opt.dbg & bits) != 0 || (hsdebugbuild && sqldbg(gcb, token));
}

// A status that reaches this layer is logged unless it was reported
// already (low 24 bits 0x1000f); 0 is nothing.
void LogStatus(int32_t rc) {
  // The mask drops the top byte, so the reported mark is recognized whatever the severity:
  // 0x8001000F and 0x0001000F are both left out of the log.
  if (rc != 0 && (rc & 0xFFFFFF) != 0x1000F) xprlog(rc);
}

// A driver's status: logged, and preprc marked 1 for a warning, 2 for an
// error.
void Mark(SQL_GCB* gcb, int32_t rc) {
  // The sign decides: negative is an error, positive a warning. Flags are only added, so a later
  // success does not erase an earlier failure of the same statement.
  if (rc == 0) return;
  LogStatus(rc);
  gcb->preprc |= rc < 0 ? SQL_PRE_ERROR : SQL_PRE_WARN;
}

// Child i of t when it has the code, else null.
SQLOP* Arg(SQLOP* t, int32_t i, int32_t code) {
  // The number of children is checked before the fetch, and a null tree gives null, so callers can
  // test just the result for a missing, short or differently shaped statement.
  SQLOP* c = t && sqlnarg(t) > i ? sqwget(t, i) : nullptr;
  return c && c->code == code ? c : nullptr;
}

// Holds the stored length within the name field, so callers can copy or compare that many bytes
// without reading past the node.
int32_t NameLen(const SQLOP* n) {
  int32_t l = n->u.vleaf.namelen;
  if (l < 0) return 0;
  return l > (int32_t)sizeof n->u.vleaf.name ? (int32_t)sizeof n->u.vleaf.name : l;
}

// The field is blank-padded and not zero-terminated; `len` tells how much of it is the name. A
// longer name is cut to U_SNAMELEN, and a null `name` is fine when the length is 0.
void SetName(U_SNAME* to, const char* name, int32_t len) {
  if (len < 0) len = 0;
  if (len > U_SNAMELEN) len = U_SNAMELEN;
  memset(to->name, ' ', U_SNAMELEN);
  if (len) memcpy(to->name, name, (size_t)len);
  to->len = (int16_t)len;
}

// The connection whose alias is `name` (len bytes), comparing
// case-insensitively as blank-padded names; modules and connections in
// chain order.
SQPCONNECT* FindAlias(SQPSTR* sqp, const char* name, int32_t len) {
  // DISCONNECT may come before any pass-through state exists, so null means that there is nothing
  // to find.
  if (!sqp) return nullptr;
  for (SQPMODULE* m = sqp->mod; m; m = m->next)
    for (SQPCONNECT* c = m->con; c; c = c->next)
      if (c->alias.len == len && wzstcmn(c->alias.name, len, name, len) == 0) return c;
  return nullptr;
}

// Formats message `no` of group 3 into the state's message field and
// records the failure.
template <typename... A>
void Note(SQPSTR* sqp, int no, A... args) {
  xpmlog(3, no, args...);
  // The text is formatted a second time for the state, after the log. One byte is held back for
  // the terminator, and the result is clamped because a negative or oversized count would put the
  // zero outside the field.
  int n = xpmstr(sqp->msg, (int)sizeof sqp->msg - 1, 3, no, args...);
  if (n < 0) n = 0;
  if (n > (int)sizeof sqp->msg - 1) n = (int)sizeof sqp->msg - 1;
  sqp->msg[n] = '\0';
  sqpmtxt(sqp, "-1", sqp->msg);
}

// A connection record and its copy of the connection text (wiped: it may
// hold credentials).
void FreeCon(SQPCONNECT* con) {
  if (con->options.txt) {
    // The wipe has to precede the release. Both use len + 1, the size sql_connect allocated: the
    // text plus its terminating zero.
    memset(con->options.txt, 0, (size_t)con->options.len + 1);
    xmfree(XM_SUPV_POOL, con->options.txt, con->options.len + 1);
  }
  xmfree(XM_SUPV_POOL, con, sizeof(SQPCONNECT));
}

// The tree print of a CONNECT statement leaves its connection text out.
void PrintConnect(SQL_GCB* gcb, SQLOP* root) {
  // The text node is taken out of the tree only for the print and put back afterwards, because
  // sqpcon still reads it from child 2 to open the connection.
  SQLOP* text = Arg(root, 2, SQL_EXTQ);
  if (text) sqlset(gcb, root, 2, nullptr);
  sqltrep(gcb, root);
  if (text) sqlset(gcb, root, 2, text);
}

// A CONNECTION TO node failed: its status logged unless reported already,
// and the statement stops after its table pass.
void Fail(SQL_GCB* gcb, int32_t rc) {
  LogStatus(rc);
  gcb->preprc |= SQL_PRE_ERROR | SQL_PRE_TABLES;
}

// The name a driver described, cut to its field.
void ClipName(SQPNAME* d) {
  // The lengths come from the driver and are later used to print and copy these fields, so each is
  // held between 0 and the size of its field before anything reads it.
  if (d->sname.len < 0) d->sname.len = 0;
  if (d->sname.len > U_SNAMELEN) d->sname.len = U_SNAMELEN;
  if (d->dname.len < 0) d->dname.len = 0;
  if (d->dname.len > U_SNAMELEN) d->dname.len = U_SNAMELEN;
  if (d->label.len < 0) d->label.len = 0;
  if (d->label.len > (int16_t)sizeof d->label.text) d->label.len = (int16_t)sizeof d->label.text;
}

}  // namespace

// ------------------------------------------------------------ state

SQPSTR* sqpinit(SQL_GCB* gcb) {
  // Created on first use and then found again through the control block, so modules and
  // connections carry over from one statement to the next until sqpterm or sqpend.
  auto* sqp = static_cast<SQPSTR*>(gcb->passthru);
  if (!sqp) {
    sqp = static_cast<SQPSTR*>(xmalloc(XM_SUPV_POOL, sizeof(SQPSTR), XM_ZERO));
    if (!sqp) sqlmxit(gcb);
    memcpy(sqp->tag, "SQPSTR!!", 8);
    gcb->passthru = sqp;
  }
  // Refreshed on each call, since sqpmem and sql_connect reach the control block only through the
  // state.
  sqp->gcb = gcb;
  return sqp;
}

void sqpmtxt(SQPSTR* sqp, const char*, const char*) {
  // Neither text is used; only `okrc` is reset. A null state is accepted, which sqpdis relies on
  // when nothing was ever connected.
  if (sqp) sqp->okrc = 0;
}

// The block is zeroed, so new records start with null links and entry points. The result needs no
// check: when memory runs out, sqlmxit abandons the statement.
void* sqpmem(SQPSTR* sqp, int64_t n) {
  void* p = xmalloc(XM_SUPV_POOL, n, XM_ZERO);
  if (!p) sqlmxit(sqp->gcb);
  return p;
}

void sqpmacr(SQL_GCB*, SQPCONNECT*, int32_t) {}

// Returns 0 for a query and 1 for anything else, so 0 means yes. Everything before the first
// letter is skipped, such as blanks and parentheses: "(select * from t" gives 0, and an empty text
// gives 1.
int32_t sqpissl(const char* text, int32_t len) {
  const char* p = text;
  int32_t n = text && len > 0 ? len : 0;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  while (n > 0 && !letter(*p)) ++p, --n;
  char w[7];
  for (int i = 0; i < 7; ++i) w[i] = i < n ? p[i] : ' ';
  // A seventh letter means that the word goes on, so "SELECTED" is not taken for SELECT. Short
  // texts were padded with blanks and pass this test.
  if (letter(w[6])) return 1;
  for (int i = 0; i < 6; ++i)
    if (w[i] >= 'a' && w[i] <= 'z') w[i] = (char)(w[i] - 'a' + 'A');
  return memcmp(w, "SELECT", 6) == 0 ? 0 : 1;
}

// The reverse of sqpissl with the same convention, 0 for yes: whatever does not begin with SELECT
// may be executed, an empty text included.
int32_t sqpisex(const char* text, int32_t len) { return sqpissl(text, len) ? 0 : 1; }

// ------------------------------------------------------------ modules

int32_t load_module(SQPSTR* sqp, const char* name, int32_t namelen, SQPMODULE** retmod) {
  // Modules are known by this fixed 8-byte key, not by the name as written, so names that map to
  // the same key share one loaded module.
  char key[8];
  vzMP(name, namelen, key, (int)sizeof key);
  for (SQPMODULE* m = sqp->mod; m; m = m->next)
    if (memcmp(m->name, key, sizeof key) == 0) {
      *retmod = m;
      return 0;
    }
  auto* mod = static_cast<SQPMODULE*>(sqpmem(sqp, sizeof(SQPMODULE)));
  memcpy(mod->tag, "SQPMODUL", 8);
  memcpy(mod->name, key, sizeof key);
  XHETBL* eng = nullptr;
  void* token = nullptr;
  // The engine loader takes only names on its allow-list, from its engine
  // directory.
  int32_t rc = xovload(nullptr, key, &eng, &token);
  // A good status alone is not enough: the engine's table must also offer engtest, which is called
  // next.
  bool ok = rc >= 0 && eng && eng->attribs && eng->entries && eng->entries->engtest;
  if (ok) {
    mod->pxhet = eng;
    mod->loadtoken = token;
    // Defaults, set before engtest runs so that a driver can replace them with its own tests.
    mod->fnc.isexecute = sqpisex;
    mod->fnc.isselect = sqpissl;
    rc = eng->entries->engtest(mod);
    // Of the driver's entry points only `connect` is demanded here; the others may be null and are
    // tested where they are called.
    ok = rc >= 0 && mod->fnc.connect;
  }
  if (ok) {
    // The module joins the chain only now, when nothing can fail any more, so every module found
    // on it has passed its test.
    mod->next = sqp->mod;
    if (sqp->mod) sqp->mod->prev = mod;
    sqp->mod = mod;
    *retmod = mod;
    return rc;
  }
  LogStatus(rc);
  // The loader may have succeeded and only the test failed, so the code is unloaded whenever there
  // is a token, and then the unchained record is freed.
  if (token) xovunld(token);
  xmfree(XM_SUPV_POOL, mod, sizeof(SQPMODULE));
  *retmod = nullptr;
  Note(sqp, 624, (int)namelen, name);
  // The cause and message 624 are already in the log; this status keeps the callers' LogStatus
  // from reporting the failure again.
  return SQP_RC_REPORTED;
}

// ------------------------------------------------------------ connections

int32_t sql_connect(SQPSTR* sqp, const char* name, int32_t namelen, const char* alias, int32_t aliaslen,
                    const char* text, int32_t textlen, SQPCONNECT** retcon) {
  // The result is 1 with `*retcon` set, or 0 with the error already marked in `preprc`; on 0
  // `*retcon` is left alone.
  SQL_GCB* gcb = sqp->gcb;
  SQPMODULE* mod = nullptr;
  int32_t rc = load_module(sqp, name, namelen, &mod);
  LogStatus(rc);
  if (rc < 0) {
    gcb->preprc |= SQL_PRE_ERROR;
    return 0;
  }
  auto* con = static_cast<SQPCONNECT*>(sqpmem(sqp, sizeof(SQPCONNECT)));
  memcpy(con->tag, "SQPCONN!", 8);
  SetName(&con->dbms, name, namelen);
  SetName(&con->alias, alias, aliaslen);
  con->mod = mod;
  if (textlen > 0) {
    auto* copy = static_cast<char*>(xmalloc(XM_SUPV_POOL, (int64_t)textlen + 1, XM_ZERO));
    if (!copy) {
      // The record is on no chain yet, so it has to be freed before the abort jump or nothing
      // could find it again.
      FreeCon(con);
      sqlmxit(gcb);
    }
    // The connection keeps its own copy, because the text it was given belongs to the statement,
    // while sqpconv compares against it in later ones.
    memcpy(copy, text, (size_t)textlen);
    con->options.txt = copy;
    con->options.len = textlen;
  }
  con->sqlxmsg.len = 0;
  con->sqlxrc.len = 0;
  rc = mod->fnc.connect(con);
  LogStatus(rc);
  // Only the connection record is dropped. The module stays loaded, perhaps with no connections,
  // and is removed by sqpterm at the latest.
  if (rc < 0) {
    gcb->preprc |= SQL_PRE_ERROR;
    FreeCon(con);
    return 0;
  }
  // Linked at the head after the driver has accepted it, so a connection on the chain is always an
  // open one.
  con->next = mod->con;
  if (mod->con) mod->con->prev = con;
  mod->con = con;
  *retcon = con;
  sqpmacr(gcb, con, 1);
  return 1;
}

int32_t sqpconv(SQL_GCB* gcb, const char* name, int32_t namelen, const char* alias, int32_t aliaslen,
                const char* text, int32_t textlen, SQPCONNECT** retcon) {
  SQPSTR* sqp = sqpinit(gcb);
  // Without a usable DBMS name, that is null, empty, or a single blank or zero byte, the alias
  // serves as the name too.
  if (!name || namelen <= 0 || (namelen == 1 && (name[0] == '\0' || name[0] == ' '))) {
    name = alias;
    namelen = aliaslen;
  }
  SQPMODULE* mod = nullptr;
  int32_t rc = load_module(sqp, name, namelen, &mod);
  LogStatus(rc);
  if (rc < 0) {
    // Reported: the statement fails as a CONNECT to it would.
    gcb->preprc |= SQL_PRE_ERROR;
    return 0;
  }
  // Unless the module sets this flag, an open connection with byte-for-byte the same text is
  // reused, whatever its alias. The length is compared first, and with length 0 memcmp is skipped
  // because both pointers may be null.
  if (!(mod->flags & 1)) {
    for (SQPCONNECT* c = mod->con; c; c = c->next) {
      if (c->options.len != textlen) continue;
      if (textlen != 0 && memcmp(c->options.txt, text, (size_t)textlen) != 0) continue;
      *retcon = c;
      return 1;
    }
  }
  return sql_connect(sqp, name, namelen, alias, aliaslen, text, textlen, retcon);
}

void sqpdisc(SQPSTR* sqp, SQPMODULE* mod, SQPCONNECT* con, int32_t) {
  SQL_GCB* gcb = sqp->gcb;
  if (con) {
    // A failing disconnect is logged and marked, but the record is still unlinked and freed, so
    // the driver gets no second call for it.
    if (mod->fnc.disconnect) Mark(gcb, mod->fnc.disconnect(con));
    sqpmacr(gcb, con, 1);
    if (con->prev)
      con->prev->next = con->next;
    else
      mod->con = con->next;
    if (con->next) con->next->prev = con->prev;
    // The record is this layer's: the driver has let go of it.
    FreeCon(con);
  }
  // The module goes only with its last connection. A null `con` skips the part above, which is how
  // sqpterm removes a module that has none.
  if (mod->con) return;
  // The order matters: terminate is code of the module, so it must run before xovunld, and the
  // record holding the token is freed last.
  if (mod->fnc.terminate) Mark(gcb, mod->fnc.terminate(mod));
  sqpmacr(gcb, nullptr, 1);
  if (mod->prev)
    mod->prev->next = mod->next;
  else
    sqp->mod = mod->next;
  if (mod->next) mod->next->prev = mod->prev;
  if (mod->loadtoken) xovunld(mod->loadtoken);
  xmfree(XM_SUPV_POOL, mod, sizeof(SQPMODULE));
}

// Each pass removes the first connection of the first module, and the pass for its last one
// removes the module as well, so the loop ends: two connections take two passes. The state itself
// remains for further use.
void sqpterm(SQL_GCB* gcb) {
  auto* sqp = static_cast<SQPSTR*>(gcb->passthru);
  if (!sqp) return;
  sqp->gcb = gcb;
  while (SQPMODULE* m = sqp->mod) sqpdisc(sqp, m, m->con, 1);
}

void sqpend(SQL_GCB* gcb) {
  auto* sqp = static_cast<SQPSTR*>(gcb->passthru);
  if (!sqp) return;
  sqpterm(gcb);
  xmfree(XM_SUPV_POOL, sqp, sizeof(SQPSTR));
  // Cleared so that a later sqpinit builds a new state instead of using the freed one.
  gcb->passthru = nullptr;
}

// ------------------------------------------------------------ statements

void sqpcon(SQL_GCB* gcb) {
  SQPSTR* sqp = sqpinit(gcb);
  SQLOP* root = gcb->sqltree;
  if (Debug(gcb, kDbgSqp, "sqp$")) {
    xpslog("NOTE: CONNECT this one.");
    PrintConnect(gcb, root);
  }
  SQLOP* dbms = Arg(root, 0, SQL_NAME);
  if (!dbms) {
    gcb->preprc |= SQL_PRE_ERROR;
    return;
  }
  SQLOP* alias = Arg(root, 1, SQL_NAME);
  // A CONNECT without an alias is known by its DBMS name, so a second one to the same DBMS needs
  // an alias to get past the duplicate test below.
  if (!alias) alias = dbms;
  SQLOP* text = Arg(root, 2, SQL_EXTQ);
  const int32_t dl = NameLen(dbms), al = NameLen(alias);
  // Aliases must be unique, since EXECUTE, DISCONNECT and CONNECTION TO find a connection by this
  // name alone and FindAlias returns the first match.
  if (FindAlias(sqp, alias->u.vleaf.name, al)) {
    gcb->preprc |= SQL_PRE_ERROR;
    Note(sqp, 625, (int)dl, dbms->u.vleaf.name, (int)al, alias->u.vleaf.name);
    return;
  }
  const char* t = text ? text->u.lleaf.c : nullptr;
  int32_t tl = text && t && text->u.lleaf.leng > 0 ? text->u.lleaf.leng : 0;
  SQPCONNECT* con = nullptr;
  // The result can be ignored: on failure sql_connect has already marked the statement.
  sql_connect(sqp, dbms->u.vleaf.name, dl, alias->u.vleaf.name, al, t, tl, &con);
}

void sqpexe(SQL_GCB* gcb) {
  SQPSTR* sqp = sqpinit(gcb);
  SQLOP* root = gcb->sqltree;
  if (Debug(gcb, kDbgSqp, "sqp$")) {
    xpslog("NOTE: EXECUTE this one.");
    sqltrep(gcb, root);
  }
  SQLOP* text = Arg(root, 0, SQL_EXTQ);
  SQLOP* name = Arg(root, 1, SQL_NAME);
  if (!text || !name) {
    gcb->preprc |= SQL_PRE_ERROR;
    return;
  }
  const int32_t nl = NameLen(name);
  SQPCONNECT* con = FindAlias(sqp, name->u.vleaf.name, nl);
  // An unknown name opens a connection implicitly, with the name as both DBMS and alias and no
  // connection text. It stays open for later statements.
  if (!con && !sqpconv(gcb, name->u.vleaf.name, nl, name->u.vleaf.name, nl, nullptr, 0, &con)) return;
  SQPMODULE* mod = con->mod;
  con->sqlxmsg.len = 0;
  con->sqlxrc.len = 0;
  con->free_space[2] = 0;
  char* t = text->u.lleaf.c ? text->u.lleaf.c : const_cast<char*>("");
  int32_t tl = text->u.lleaf.c && text->u.lleaf.leng > 0 ? text->u.lleaf.leng : 0;
  // Nonzero means refused: with the default sqpisex a SELECT is turned away here, as its rows
  // would have nowhere to go.
  if (mod->fnc.isexecute && mod->fnc.isexecute(t, tl) != 0) {
    gcb->preprc |= SQL_PRE_ERROR;
    Note(sqp, 669);
    return;
  }
  Mark(gcb, mod->fnc.execute ? mod->fnc.execute(con, t, tl) : SQL_RC_NOTSUPP);
  sqpmacr(gcb, con, 1);
}

void sqpdis(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  if (Debug(gcb, kDbgSqp, "sqp$")) {
    xpslog("NOTE: DISCONNECT this one.");
    sqltrep(gcb, root);
  }
  // Read directly rather than through sqpinit, so a DISCONNECT creates no state; it may be null
  // until a connection has been found.
  auto* sqp = static_cast<SQPSTR*>(gcb->passthru);
  SQLOP* name = Arg(root, 0, SQL_NAME);
  const int32_t nl = name ? NameLen(name) : 0;
  SQPCONNECT* con = name ? FindAlias(sqp, name->u.vleaf.name, nl) : nullptr;
  if (con && con->ptables > 0) {
    // An open query still reads through it (its driver statement and the
    // module's code): the connection stays.
    gcb->preprc |= SQL_PRE_ERROR;
    sqp->gcb = gcb;
    Note(sqp, 742, (int)nl, name->u.vleaf.name);
    return;
  }
  if (con) {
    sqp->gcb = gcb;
    sqpdisc(sqp, con->mod, con, 0);
    return;
  }
  gcb->preprc |= SQL_PRE_ERROR;
  xpmlog(3, 634, (int)nl, name ? name->u.vleaf.name : "");
  char buf[100];
  int n = xpmstr(buf, (int)sizeof buf - 1, 3, 634, (int)nl, name ? name->u.vleaf.name : "");
  // A count of 0, a negative one or one beyond the buffer leaves an empty string.
  buf[n > 0 && n < (int)sizeof buf ? n : 0] = '\0';
  sqpmtxt(sqp, "-1", buf);
}

// ------------------------------------------------------------ CONNECTION TO

int sqprsem(SQL_GCB* gcb, SQLOP* extr) {
  SQPSTR* sqp = sqpinit(gcb);
  if (Debug(gcb, kDbgRslv, "rslv")) {
    xpslog("NOTE: sqprsem called with this..");
    sqltrep(gcb, extr);
  }
  SQLOP* q = sqlnarg(extr) > 1 ? sqwget(extr, 1) : nullptr;
  // The node was converted by an earlier call, so a repeated one changes nothing. The result is 1
  // in every case; errors show only in `preprc`.
  if (q && q->code == SQL_EXTL) return 1;
  SQLOP* name = Arg(extr, 0, SQL_NAME);
  if (!name || !q || (q->code != SQL_EXTQ && q->code != SQL_LITC)) {
    gcb->preprc |= SQL_PRE_ERROR;
    return 1;
  }
  SQLOP* e = sqlaloc(gcb, SQL_EXTL);
  SQLOP_EXT& x = e->u.ext;
  if (q->code == SQL_EXTQ) {
    x.qry_txt = q->u.lleaf.c;
    x.qry_len = q->u.lleaf.c && q->u.lleaf.leng > 0 ? q->u.lleaf.leng : 0;
  } else {
    int32_t l = q->u.cleaf.c && q->u.cleaf.leng > 0 ? q->u.cleaf.leng : 0;
    // A quoted literal's text is copied, since its node is freed below while the query is needed
    // until sqprslv prepares it.
    x.qry_txt = static_cast<char*>(sqlmem(gcb, (int64_t)l + 1, 0));
    if (l) memcpy(x.qry_txt, q->u.cleaf.c, (size_t)l);
    x.qry_len = l;
  }
  sqlfree(gcb, &q);
  sqlset(gcb, extr, 1, e);
  const int32_t nl = NameLen(name);
  auto* copy = static_cast<char*>(sqlmem(gcb, (int64_t)nl + 1, 0));
  memcpy(copy, name->u.vleaf.name, (size_t)nl);
  // Both names share one copy until a connection is found; then the DBMS name comes from that
  // connection, whose alias may differ from it.
  x.dbms = x.alias = copy;
  x.dbmslen = x.aliaslen = (int16_t)nl;
  sqlfree(gcb, &name);
  // The name's place is taken by an empty object node, which sqprslv fills with one child per
  // column.
  sqlset(gcb, extr, 0, sqlaloc(gcb, SQL_OBJ));
  // Without a match `x.con` is not set here, and sqprslv opens or reuses a connection through
  // sqpconv.
  if (SQPCONNECT* con = FindAlias(sqp, copy, nl)) {
    x.dbms = con->dbms.name;
    x.dbmslen = con->dbms.len;
    x.con = con;
    x.opt_txt = con->options.txt;
    x.opt_len = con->options.len;
  }
  if (Debug(gcb, kDbgRslv, "rsem")) {
    xpslog("NOTE: sqprsem did this..");
    sqltrep(gcb, extr);
  }
  return 1;
}

void sqprslv(SQL_GCB* gcb, SQLOP* extr) {
  SQPSTR* sqp = sqpinit(gcb);
  if (Debug(gcb, kDbgRslv, "rslv")) {
    xpslog("NOTE: sqprslv() gets called with ...");
    sqltrep(gcb, extr);
  }
  // Expects the shape that sqprsem leaves: the object node as child 0 and the query node as child
  // 1.
  SQLOP* e = Arg(extr, 1, SQL_EXTL);
  SQLOP* obj = Arg(extr, 0, SQL_OBJ);
  if (!e || !obj) {
    Fail(gcb, 0);
    return;
  }
  SQLOP_EXT& x = e->u.ext;
  if (SQLOP* al = sqlnarg(extr) > 3 ? sqwget(extr, 3) : nullptr) {
    const int32_t l = al->code == SQL_WNAM || al->code == SQL_NAME ? NameLen(al) : 0;
    x.tname = static_cast<char*>(sqlmem(gcb, (int64_t)l + 1, 0));
    memcpy(x.tname, al->u.vleaf.name, (size_t)l);
    x.tnamelen = (int16_t)l;
    sqlfree(gcb, &al);
    sqlset(gcb, extr, 3, nullptr);
  } else {
    x.tname = const_cast<char*>("NO-NAME");
    x.tnamelen = 7;
  }
  // The table's number: the previous count, its tag the bit of it.
  const int32_t num = gcb->sqlds.numds;
  // Table numbers 0 to 15 are usable, so a seventeenth table is refused. SQL_PRE_STOP keeps the
  // message from being repeated for each further one.
  if (num < 0 || num >= kMaxPassTables) {
    if (!(gcb->preprc & SQL_PRE_STOP)) Note(sqp, 248, (int)kMaxPassTables);
    gcb->preprc |= SQL_PRE_STOP;
    Fail(gcb, 0);
    return;
  }
  // Counted before anything below can fail, so the number of a failed table is not given out again
  // within the statement.
  gcb->sqlds.numds = num + 1;
  // One bit per table: number 0 gives 1, number 3 gives 8 and number 15 gives 0x8000.
  const int32_t tag = (int32_t)(1u << num);
  auto* con = static_cast<SQPCONNECT*>(x.con);
  if (!con) {
    if (!sqpconv(gcb, x.dbms, x.dbmslen, x.alias, x.aliaslen, x.opt_txt, x.opt_len, &con)) {
      Fail(gcb, SQP_RC_REPORTED);
      return;
    }
    x.con = con;
  }
  SQPMODULE* mod = con->mod;
  con->sqlxmsg.len = 0;
  con->sqlxrc.len = 0;
  char* qt = x.qry_txt ? x.qry_txt : const_cast<char*>("");
  if (mod->fnc.isselect && mod->fnc.isselect(qt, x.qry_len) != 0) {
    Note(sqp, 670);
    Fail(gcb, SQP_RC_REPORTED);
    return;
  }
  // Both are checked before prepare runs, so a driver that lacks describe leaves no prepared
  // statement behind.
  if (!mod->fnc.prepare || !mod->fnc.describe) {
    Fail(gcb, SQL_RC_NOTSUPP);
    return;
  }
  con->free_space[2] = 0;
  void* stmt = nullptr;
  int32_t nvar = 0;
  int32_t rc = mod->fnc.prepare(con, qt, x.qry_len, &stmt, &nvar);
  sqpmacr(gcb, con, rc >= 0);
  if (rc < 0) {
    Fail(gcb, rc);
    return;
  }
  LogStatus(rc);
  if (nvar < 0 || nvar > kMaxPassColumns) {
    // No table record owns the driver statement yet, so it has to be destroyed here; after the
    // assignments below sqpclos does that.
    if (stmt && mod->fnc.destroy) mod->fnc.destroy(stmt);
    Fail(gcb, SQL_RC_STMTERR);
    return;
  }
  SQL_XCOPEN* xc = sqxcfil(gcb, nullptr);
  // The column descriptions follow the record's header as an array at its end. There is room for
  // at least one, even for a query without columns.
  const int64_t size = (int64_t)offsetof(SQPTABLE, name) + (int64_t)(nvar > 0 ? nvar : 1) * (int64_t)sizeof(SQPNAME);
  auto* tab = static_cast<SQPTABLE*>(sqlmem(gcb, size, 0));
  memcpy(tab->dumptag, "SQPTABLE", 8);
  tab->mod = mod;
  tab->con = con;
  tab->xcf = xc;
  tab->stmt = stmt;
  tab->nvar = nvar;
  tab->tag = tag;
  x.table = tab;
  // The statement's close destroys the driver statement from now on, also
  // when its description fails.
  xc->type = 4;
  xc->fid = tab;
  // Counts the open queries on the connection: DISCONNECT refuses while it is above 0, and sqpclos
  // takes this one off again.
  con->ptables++;
  rc = mod->fnc.describe(stmt, tab->name);
  sqpmacr(gcb, con, rc >= 0);
  if (rc < 0) {
    Fail(gcb, rc);
    return;
  }
  LogStatus(rc);
  SQLOP* list = sqlnarg(extr) > 4 ? sqwget(extr, 4) : nullptr;
  const int32_t given = sqlnarg(list);
  // A differing number of names is only a warning. With three columns and two names the third
  // keeps the driver's name; surplus names are ignored.
  if (list && given != nvar) {
    xpmlog(3, 626, (int)x.tnamelen, x.tname);
    gcb->preprc |= SQL_PRE_WARN;
  }
  for (int32_t i = 0; i < nvar; ++i) {
    SQPNAME* d = &tab->name[i];
    ClipName(d);
    SQLOP* c = list && i < given ? sqwget(list, i) : nullptr;
    // Only a name node replaces the driver's name; a literal in the list leaves its column as
    // described, but still uses up its position.
    if (c && sqlisleaf(c->code) && c->code != SQL_LITC && c->code != SQL_EXTQ) SetName(&d->sname, c->u.vleaf.name, NameLen(c));
    SQLOP* node = sqlaloc(gcb, 0);
    // Numbers come from the statement's running counter, so columns of different tables do not
    // share one.
    d->symno = ++gcb->sym_i;
    sqlsyme(gcb, node, tab, d, 0);
    sqlset(gcb, obj, i, node);
  }
  if (list) {
    sqlfret(gcb, &list);
    sqlset(gcb, extr, 4, nullptr);
  }
  sqlcln(gcb, extr);
  if (Debug(gcb, kDbgSqp | kDbgRslv, "rslv")) {
    xpslog("NOTE: sqprslv() has done this. stmt=%p", stmt);
    sqltrep(gcb, extr);
    xpslog(" ");
    for (int32_t i = 0; i < nvar; ++i) {
      const SQPNAME& d = tab->name[i];
      xpslog("NOTE: sqpname %p t=%d l=%d s=%*s d=%*s l=%*s f=%8b%d.%d if=%8b%d.%d", (const void*)&d, (int)d.type,
             (int)d.len, (int)d.sname.len, d.sname.name, (int)d.dname.len, d.dname.name, (int)d.label.len,
             d.label.text, d.format.name, (int)d.format.wid, (int)d.format.ndec, d.informat.name,
             (int)d.informat.wid, (int)d.informat.ndec);
    }
  }
}

void sqpclos(SQL_GCB* gcb, SQPTABLE* tab) {
  // `con` is cleared at the end of the first close, so a second call returns here and neither
  // destroys the statement twice nor lowers the count twice.
  if (!tab || !tab->mod || !tab->con) return;
  void* stmt = tab->stmt;
  // Cleared before the driver is called, so the record no longer refers to a statement that is
  // being destroyed.
  tab->stmt = nullptr;
  if (stmt && tab->mod->fnc.destroy) Mark(gcb, tab->mod->fnc.destroy(stmt));
  // Lowered even when destroy fails, since otherwise the connection could never be disconnected by
  // statement again.
  tab->con->ptables--;
  tab->con = nullptr;
}
