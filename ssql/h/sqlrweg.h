// The query rewrite engine's records: the engine behind the public handle
// SQL_RWE, the rewrite groups an inspector hands to its rewrite, the
// statement groups a rewrite leaves behind and their generated statements.
//
// Every record starts with its method table and may be extended by the rule
// that makes it: the makers take the full size, at least the head's.  Groups
// and statements come zeroed from the engine's pool, rewrite groups from the
// statement's tree pool.  A statement whose SELECT part equals the first
// statement of an earlier group of the same class becomes a reference to it
// and is not run; references are released before what they point to because
// groups and statements are destroyed last to first.
//
// Locking: none; all records belong to one statement and its thread.
#pragma once

#include <cstdint>

#include "hslist.h"
#include "sqlgcb.h"

struct XIKEYSTR;

struct SQL_RWEP;
struct SQL_RWG;
struct SQL_RWESG;
struct SQL_RWEST;

// The engine; its handle is its first member.
struct SQL_RWEP {
  SQL_RWE pub;
  SQL_GCB* gcb;
  void* con;
  int32_t nsglist;
  HS_LIST sglist;
  char worklib[8];
  int32_t flags;
  SQL_RWESG* errsg;
  int32_t numtmptab;
  int32_t numvaralias;
  int32_t logsize;
};
typedef SQL_RWEP sql_rwep_t;

struct SQL_RWGMT {
  int32_t (*rwgdestroy)(SQL_RWG* rwg);
  int32_t (*rwgrewrite)(SQL_RWG* rwg, SQL_RWEP* rwep);
};
struct SQL_RWG {
  const SQL_RWGMT* mt;
  SQL_GCB* gcb;
  XMPOOL* pool;
};
typedef SQL_RWG sql_rwg_t;

struct SQL_RWESGMT {
  int32_t (*sgdestroy)(SQL_RWESG* sg);
  int32_t (*sgexec)(SQL_RWESG* sg);
  int32_t (*sgerror)(SQL_RWESG* sg, const char** text, int32_t* len);
};
// Rule classes of statement groups; only groups of one class share.
#define SQL_RWE_INSEL 1
#define SQL_RWE_EMA1 2
#define SQL_RWE_EXSEL 3
struct SQL_RWESG {
  HS_LIST list;
  const SQL_RWESGMT* mt;
  SQL_RWEP* rwep;
  int32_t sgno;
  int32_t nstlist;
  HS_LIST stlist;
  SQL_RWEST* errst;
  HS_LIST fixups;
  int32_t sgclass;
};
typedef SQL_RWESG sql_rwesg_t;

struct SQL_RWESTMT {
  int32_t (*stdestroy)(SQL_RWEST* st);
  int32_t (*stexec)(SQL_RWEST* st);
  int32_t (*sterror)(SQL_RWEST* st, const char** text, int32_t* len);
};
struct SQL_RWEST {
  HS_LIST list;
  const SQL_RWESTMT* mt;
  SQL_RWESG* sg;
  int32_t stno;
  int32_t stlen;
  char* stbuf;
  U_SNAME table;
  U_SNAME alias;
  int32_t tabno;
  int64_t tabnrows;
  int32_t lasterror;
  char* logbuf;
  long logbuflen;
  long logbufmax;
  SQL_RWEST* refst;
  int32_t refcount;
};
typedef SQL_RWEST sql_rwest_t;

// Option bits the statements read.
#define SQL_OPT_QRWENABLE 0x8000u  // rewrite switch of the options
#define SQL_DBG_QRW 0x10000u       // rewrite listings

// Statuses.
#define SQL_RWE_RC_NOMEM ((int32_t)0x80010003)    // a record could not be made
#define SQL_RWE_RC_INVALID ((int32_t)0x8001000f)  // method missing or unknown kind

SQL_RWG* sqlrwe_makerwg(SQL_GCB* gcb, long size);
int32_t sqlrwg_destroy(SQL_RWG* rwg);
int32_t sqlrwg_invalid(SQL_RWG* rwg, SQL_RWEP* rwep);

SQL_RWESG* sqlrwe_makesg(SQL_RWEP* rwep, long size, int32_t sgclass);
int32_t sqlrwe_sgdestroy(SQL_RWESG* sg);
int32_t sqlrwe_sgexec(SQL_RWESG* sg);
int32_t sqlrwe_sgerror(SQL_RWESG* sg, const char** text, int32_t* len);

SQL_RWEST* sqlrwe_makest(SQL_RWESG* sg, long size);
int32_t sqlrwe_stdestroy(SQL_RWEST* st);
int32_t sqlrwe_stexec(SQL_RWEST* st);
int32_t sqlrwe_sterror(SQL_RWEST* st, const char** text, int32_t* len);
// Print hook that collects one output line into the statement's logbuf.
int StmtLogger(void* pmdata, long ccon, char* buf, long blen);

SQL_RWEST* sqlrwe_matchst(SQL_RWEP* rwep, SQL_RWESG* sg, const char* text);
void sqlrwe_makerefst(SQL_RWEST* st, SQL_RWEST* refst);
void sqlrwe_freefrom(SQL_RWEST* st);

void sqlrwe_marklog(SQL_RWEP* rwep);
void sqlrwe_restorelog(SQL_RWEP* rwep);

// The rule inspectors of the engine's rule table (sqlrweinsel.cpp,
// sqlrweexsel.cpp, sqlrweema.cpp).
int32_t sqlrwi_insel(SQL_GCB* gcb, SQL_RWG** rwg);
int32_t sqlrwi_exsel(SQL_GCB* gcb, SQL_RWG** rwg);
int32_t sqlrwi_ema1(SQL_GCB* gcb, SQL_RWG** rwg);

// Node fixups of a statement group: applied after its statements ran, and
// deleted with the group.  A group's list holds one fixup per new table
// leaf; each table fixup's `deplist` the fixups of the symbol and name
// leaves that read that table.  `st` is the statement that makes the
// table (a reference to another group's statement renames the leaf to the
// shared table), null for an existing table.  Fixups come zeroed from the
// statement's tree pool.
struct SQL_RWEFIXUP {
  HS_LIST list;
  HS_LIST deplist;
  SQL_RWEST* st;
  SQLOP* node;
};
typedef SQL_RWEFIXUP sql_rwefixup_t;
// Appends a fixup of `node` to `list` (*out, which may be null, gets it):
// 0, or SQL_RWE_RC_NOMEM.
int32_t sqlrwe_addfixup(SQL_GCB* gcb, HS_LIST* list, SQL_RWEST* st, SQLOP* node, SQL_RWEFIXUP** out);
// The subquery "SELECT col FROM tabl" over the table statement st makes,
// with fixups for the table and the column in sg: 0 and *subc, or the
// failing status.
int32_t sqlrwe_colsubq(SQL_GCB* gcb, SQL_RWESG* sg, SQL_RWEST* st, SQLOP* tabl, SQLOP* col, SQLOP** subc);
// Applies the fixups of `fixups` in order, each table's dependants after
// it; `parent` is the table fixup whose dependants these are, null for a
// group's own list.  0 or the first failure.
// Where the rules look for their shapes: the statement's tree, or for an
// INSERT … SELECT the query it inserts (the subquery of its FIL).
SQLOP* sqlrwe_treebase(SQL_GCB* gcb);
int32_t sqlrwe_dofixups(SQL_GCB* gcb, HS_LIST* fixups, SQL_RWEFIXUP* parent);
// Frees every fixup of the list, its dependants first.
void sqlrwe_delfixups(SQL_GCB* gcb, HS_LIST* fixups);

// ------------------------------------------------------------ the engine
// A rewrite rule: its name for the listings and its inspector, which
// returns 0 with a rewrite group when it finds its shape, 0 with null when
// not, or a negative status.
struct SQL_RWIDEF {
  const char* rwiname;
  int32_t (*inspector)(SQL_GCB* gcb, SQL_RWG** rwg);
};

// Engine flags.
#define SQL_RWE_NEEDWORK 1  // some rewrite creates temporary tables
#define SQL_RWE_WORKASGN 2  // the work library is assigned
// A rewrite sets this just before it changes the tree: a failure after it
// fails the statement (its tree is half rewritten), a failure before it
// only ends the rewriting, and the groups made so far stand.
#define SQL_RWE_TREECHANGED 4

#define SQL_RWE_RC_NOWORK ((int32_t)0x8001000e)  // no work library possible

// sqlrweinspect over the rule table `rules` of `nrules` rows.
int32_t sqlrweinspect_rules(SQL_GCB* gcb, SQL_RWE** rwe, const SQL_RWIDEF* rules, int nrules);
// 1 when a usable temporary domain is defined, else 0.
int32_t sqlrwechecktmp(SQL_GCB* gcb);
// The temporary domain into dom (XQ_TMPDOMLEN bytes) and its length: 0, or
// SQL_RWE_RC_NOWORK when none is set or the one set is refused.
int32_t sqlrwetmpdom(SQL_GCB* gcb, char* dom, int32_t* len);
// The work library's option text for the default options `opts` (`optl`
// bytes) and the domain, NUL-terminated, from the engine's pool; null when
// it cannot be had.
char* sqlrwe_workopts(SQL_RWEP* rwep, const char* opts, int32_t optl, const char* dom, int32_t doml);
int32_t sqlrweasgwork(SQL_RWEP* rwep);
int32_t sqlrwedaswork(SQL_RWEP* rwep);
int32_t sqlrwetmptab(SQL_RWEP* rwep, U_SNAME* table, U_SNAME* alias, int32_t* tabno);

// ------------------------------------------------------------ tree operations
// Skips the leading "select" (any case) of a query text and the blanks
// around it: 0 with *text and *len moved past them, or -1 (nothing moved).
int32_t sqlrwe_matchsel(const char** text, int32_t* len);
// Puts `newop` (or null) in the slot of `oldop` below `parent`: the slot
// number, or -1 when `oldop` is not a child of `parent` (nothing changes).
int32_t sqlrwe_swap(SQL_GCB* gcb, SQLOP* parent, SQLOP* oldop, SQLOP* newop);
// Finds `want` below `start`, depth first in child order: 0 with its
// parent and slot, or SQL_RWE_RC_INVALID when it is not there.
int32_t sqlrwe_findop(SQLOP* start, SQLOP* want, SQLOP** parent, int32_t* slot);
// Closes and clears the data set of every table leaf in the subtree.
void sqlrwe_cleantree(SQL_GCB* gcb, SQLOP* tree);
// New leaves of tables the rewrites make: a table leaf with a new data set
// record naming `lib` (8 characters) and the table (and the alias when
// `alen` > 0), null when the record cannot be had; a column symbol leaf
// (a new symbol of kind 1 on the table leaf's data set, null when it
// cannot be had); a name leaf on the table leaf's data set.
SQLOP* sqlrwe_maketabl(SQL_RWEP* rwep, const char* lib, const char* name, int32_t len, const char* alias,
                       int32_t alen);
SQLOP* sqlrwe_makesymv(SQL_RWEP* rwep, const char* name, int32_t len, SQLOP* tabl);
SQLOP* sqlrwe_makename(SQL_RWEP* rwep, const char* name, int32_t len, SQLOP* tabl);
// A new symbol leaf sharing the symbol of the column leaf `sym`; null
// (and an assertion line) for anything but a column's symbol leaf.
SQLOP* sqlrwe_copyvar(SQL_RWEP* rwep, SQLOP* sym);
// The next column alias of the engine, "_RWV<n>".
void sqlrwe_makevaralias(SQL_RWEP* rwep, U_SNAME* alias);
// Row count of the column's table into *nobs and its index whose first
// part is the column, the fewest parts winning (the first on a tie), into
// *key (null when none): 0.
int32_t sqlrwe_joininfo(SQLOP* sym, int64_t* nobs, XIKEYSTR** key);
// Puts back into `obj` the expressions of its assignment symbols, taken
// from where they stand below `parent`: 0 or SQL_RWE_RC_INVALID.
int32_t sqlrwe_fixupobj(SQL_RWEP* rwep, SQLOP* parent, SQLOP* obj);
// Prints the subtree to the process's standard output, not the statement
// log.
void sqlrwetree2log(SQL_GCB* gcb, SQLOP* tree);
