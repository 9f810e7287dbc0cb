// The tables of a statement, the DICTIONARY tables and the small tree and
// planner utilities the compile passes, the planner and the join
// strategies share.
//
// Data sets: every table a statement reads or changes is an SQLDS
// (sqlgcb.h).  sqldsopen opens it through the data-set access layer (for
// update under UPDATE, DELETE and INSERT), gives it the next number of the
// statement (1 to 32, shared with the DICTIONARY tables) and its tag bit
// 1 << (number - 1), computed on an unsigned 32-bit value, reads its sort
// order and appends it to the statement's list.  sqldsfin, once all columns
// are resolved, selects it for reading and records its indexes, row counts,
// record length and row-id length.  Failures set bits of `preprc` and are
// logged; the passwords of a table reference are handed to the access layer
// and never logged.
//
// The access layer is reached through the table SQLDSIO; sqldsio() swaps
// it for a stand-in (tests) and gives back the one in force.  The swap is
// process-wide: make it while no statement is compiled.
//
// Memory: every record made here comes from the statement pool (sqlmem) or
// the node pool and lives as long as the statement.  Locking: none; a
// statement belongs to one thread.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "xik.h"
#include "xo.h"

struct SQXJCC;

// ------------------------------------------------------------ data sets
// The access layer's entries the statement's tables use.
struct SQLDSIO {
  int32_t (*open)(XO_FID** fid, XOPNSTR* opn);
  int32_t (*opt)(int32_t env, const char* options, XOPNSTR* opn);
  int32_t (*info)(XO_FID* fid, int32_t item, void* where);
  int32_t (*allv)(XO_FID* fid, int32_t* count);
  int32_t (*sele)(XO_FID* fid);
  int32_t (*keys)(XO_FID* fid, XIKEYSTR** list);
  int32_t (*stat)(XO_FID* fid, XIKEYSTR* key, XIKSTAT* stat);
  int32_t (*reopen)(XO_FID* fid, int32_t mode);
  int32_t (*close)(XO_FID* fid, int32_t disposition);
};
// The table in force before the call; a non-null `use` replaces it.
const SQLDSIO* sqldsio(const SQLDSIO* use);

#define SQL_DS_MAX 32          // numbers of a statement
#define SQL_DS_INPUT 0x1       // open mode for reading
#define SQL_DS_UPDATE 0x4008   // open mode under UPDATE, DELETE, INSERT
#define SQL_PRE_TABLES 0x40    // preprc: name resolution stops after its table pass

// SQLDS.flags.
#define SQL_DSF_SORTED 0x1
#define SQL_DSF_SORTA 0x4      // sort order without flag 2
#define SQL_DSF_SORTB 0x8      // sort order with flag 2

// The tag bit of data-set number `num` (1 to 32), 0 for any other number.
inline uint32_t sqldstag(int32_t num) {
  return num >= 1 && num <= SQL_DS_MAX ? uint32_t{1} << (num - 1) : 0u;
}

void sqldsopen(SQL_GCB* gcb, SQLDS* ds, int32_t code);
// Names the library or table of a failed open whose status is a library
// not assigned or a table that does not exist (logged as the statement's
// error): true then, false for any other status (not logged).
bool sqldswhy(const SQLDS* ds, int32_t rc);
void sqldsfin(SQL_GCB* gcb, SQLDS* ds);
void rslv_dsfin(SQL_GCB* gcb);
// The next number of the statement (1 to 32), or 0 when all are handed out:
// message 248 once per statement and preprc bit 4.
int32_t sqldsnum(SQL_GCB* gcb);

// ------------------------------------------------------------ DICTIONARY
struct SQL_SOBTABLES {
  char name[9];  // blank padded to 8, then NUL
  int32_t namelen;
  int64_t mask;
};
#define SQL_NSOBTAB 16
#define SQL_NSOBVAR 65  // columns; the table has one end row more
extern const SQL_SOBTABLES sob_tables[SQL_NSOBTAB];
extern const SQL_SOBVARS sob_variables[SQL_NSOBVAR + 1];

// Resolves the SOBT leaf `t` (alias null without a correlation name).
void rslv_sob(SQL_GCB* gcb, SQLOP* t, const char* alias, int32_t aliaslen);
// Appends a symbol leaf for each column of the dictionary table `sob` to
// `tobj`; 0.
int32_t allvar_sobt(SQL_GCB* gcb, SQLOP* tobj, SQLOP* sob);
// The row of the column `name` of the resolved dictionary table `sob`, or
// null when that table has no such column.
const SQL_SOBVARS* sqlsobcol(const SQLOP* sob, const char* name, int32_t len);

// ------------------------------------------------------------ utilities
void sqlmand(SQL_GCB* gcb, SQLOP* fromnode, int32_t fromi, SQLOP* tonode, int32_t toi);
void sqlinfx(SQL_GCB* gcb, SQLOP* from, int32_t code, SQLOP* newnode);
void sqlcpyt(SQL_GCB* gcb, SQLOP* fromnode, int32_t fromi, SQLOP* tonode, int32_t toi);
int32_t sqltgff(uint32_t tag, const SQLOP* tfrom);
SQLOP* sqltmx(SQL_GCB* gcb, SQLOP* expr, const char* name, int32_t len, SQLOP* x, int32_t x_i);
SQLOP* sqltmxa(SQL_GCB* gcb, SQLOP* expr, const char* name, int32_t len, SQLOP* x, int32_t x_i);
const char* sqlsonm(int32_t code);
int32_t sqlrsf(SQL_GCB* gcb, SQLOP* op);
void sqldsfn(SQL_GCB* gcb, SQLOP* f);
int32_t sqlexcl(SQL_GCB* gcb, SQLDS* ds);
void sqlsseq(SQL_GCB* gcb, char* rtab);
int32_t sqlmagk(SQL_GCB* gcb, const char* s);
void sqldlnk(SQL_GCB* gcb, SQLOP* op);
void sqlswap(SQL_GCB* gcb, SQXJCC* jcc, SQLOP* join);
void sqlmako(SQL_GCB* gcb, SQLOP* ceq, uint32_t outertag);
int32_t sqlfuk(SQLOP* src, SQLDS* ds);

// SQLSYMLF.flags: a calculated column made by sqltmx.
#define SQL_SYMLF_TEMP 0x4
