// Statements and the driver (ssql/src/stmt/): the native SQL driver that the
// server's SQL requests call (prepare, execute, fetch), statement dispatch,
// the options statement, LIBREF, pass-through connections, LOAD
// and COPY, and statement logs.
//
// Pass-through connections: what the compile passes call.
#pragma once

#include "sqlstr.h"

struct SQL_GCB;
struct SQPTABLE;

// Rewrites a CONNECTION TO node (EXTR) for name resolution: the query text
// and the connection go into an EXTL leaf in child 1.  Returns 1.
int sqprsem(SQL_GCB* gcb, SQLOP* extr);

// Prepares and describes the pass-through query of a CONNECTION TO node
// (EXTR) during the table pass.
void sqprslv(SQL_GCB* gcb, SQLOP* extr);

// Closes a pass-through table of the statement (its driver statement).
void sqpclos(SQL_GCB* gcb, SQPTABLE* table);

// Ends every pass-through connection of gcb->passthru and unloads their
// modules; the pass-through state itself stays.
void sqpterm(SQL_GCB* gcb);

// As sqpterm, then frees the state and clears gcb->passthru: the end of a
// statement that holds a state of its own, and of a client SQL connection.
void sqpend(SQL_GCB* gcb);

// ------------------------------------------------------------ options statement
// Option codes, in the order of the option table's first use of each.
enum OptCodes {
  OPT_DETAILS, OPT_INOBS, OPT_OUTOBS, OPT_LOOPS, OPT_SQLMAGIC, OPT_INDEXSELECTIVITY, OPT_YEARCUTOFF,
  OPT_SQLGRAMMAR, OPT_CHECK, OPT_NOCHECK, OPT_EXEC, OPT_NOEXEC, OPT_FEEDBACK, OPT_NOFEEDBACK,
  OPT_NUMBER, OPT_NONUMBER, OPT_STIMER, OPT_NOSTIMER, OPT_PRINT, OPT_NOPRINT, OPT_CODEGEN,
  OPT_NOCODEGEN, OPT_PROMPT, OPT_NOPROMPT, OPT_DOUBLE, OPT_NODOUBLE, OPT_GRPSEL, OPT_NOGRPSEL,
  OPT_JOINWH1THR, OPT_NOJOINWH1THR, OPT_TESKIDX, OPT_NOTESKIDX, OPT_FMTGRPSEL, OPT_NOFMTGRPSEL,
  OPT_DYNGRPSEL, OPT_NODYNGRPSEL, OPT_SCANGRPSEL, OPT_NOSCANGRPSEL, OPT_SHORTNUM, OPT_NOSHORTNUM,
  OPT_QRWENABLE, OPT_NO_QRWENABLE, OPT_TESK, OPT_NO_TESK, OPT_AGGR, OPT_NO_AGGR, OPT_ASGN,
  OPT_NO_ASGN, OPT_DFR, OPT_NO_DFR, OPT_EXPR, OPT_NO_EXPR, OPT_PJD, OPT_NO_PJD, OPT_PLAN,
  OPT_NO_PLAN, OPT_RSLV, OPT_NO_RSLV, OPT_SUBQ, OPT_NO_SUBQ, OPT_TRACE, OPT_NO_TRACE, OPT_TRAN,
  OPT_NO_TRAN, OPT_UTIL, OPT_NO_UTIL, OPT_VERBOSE, OPT_NOVERBOSE, OPT_TREE, OPT_NO_TREE, OPT_SQP,
  OPT_NO_SQP, OPT_METHOD, OPT_NO_METHOD, OPT_QRW, OPT_NO_QRW, OPT_GENERIC, OPT_PRINTLOG,
  OPT_NOPRINTLOG, OPT_MAGIC, OPT_BUFFERSIZE, OPT_UNDOPOLICY, OPT_MAXPAGES, OPT_TMPDOMAIN,
  OPT_NOXSRCOPT, OPT_CODEGENOPT, OPT_NOSTARJOIN, OPT_STARMAGIC, OPT_PLLJOIN, OPT_NOPLLJOIN,
  OPT_CONCURRENCY, OPT_OUTRSRTJNDX, OPT_NOOUTRSRTJNDX, OPT_PLLJMAGIC, OPT_NOKEEP, OPT_PREPARSE,
  OPT_NOPULLDOWN, OPT_OPT_SQLHIMEM,
  OPT_INVALID,  // 98: the table's last row
};

struct OptionRec {
  OptCodes optcode;
  const char* name;
  int minargs, maxargs;  // values allowed
  int argcode;           // node code the value must have: 2 number, 3 text
};

#define SQP_NOPTIONS 104
extern const OptionRec options[SQP_NOPTIONS];

// The first row whose name equals `name` (`len` bytes) in any case, or null.
const OptionRec* findopt(const char* name, int len);

// Runs the options statement that is the statement's tree on the options of
// its control block; bit 0x2 of `preprc` when any item failed.
void sqpopt(SQL_GCB* gcb);

// ------------------------------------------------------------ pass-through
// Pass-through connections: CONNECT TO, EXECUTE ... BY, DISCONNECT FROM and
// CONNECTION TO through driver modules, table engines loaded by DBMS name
// (only names the engine loader allows, from its engine directory) whose
// engtest entry fills the module's driver table.  The state (SQPSTR) hangs
// on `passthru` of the statement that holds it; every routine here runs on
// that statement's thread and takes no lock.  Connection texts may carry
// credentials: they are never logged, printed or kept beyond the
// connection's own copy.
struct SQPSTR;
struct SQPMODULE;
struct SQPCONNECT;

// Marks a failure already reported.
#define SQP_RC_REPORTED ((int32_t)0x8001000f)

// The statement's pass-through state, made on first use (supervisor pool);
// it now reports to gcb.  Out of memory abandons the statement.
SQPSTR* sqpinit(SQL_GCB* gcb);
// The statements CONNECT TO, EXECUTE ... BY and DISCONNECT FROM; failures
// are marked in `preprc`.
void sqpcon(SQL_GCB* gcb);
void sqpexe(SQL_GCB* gcb);
void sqpdis(SQL_GCB* gcb);
// Ends `con` (when not null; its record is freed) and unloads `mod` when it
// has no connection left.  `implicit` 1 from sqpterm, 0 from DISCONNECT.
void sqpdisc(SQPSTR* sqp, SQPMODULE* mod, SQPCONNECT* con, int32_t implicit);
// A connection for an implicit use: an open one of the module with the
// same connection text, else a new one.  1 with *retcon, or 0 after a
// reported failure.
int32_t sqpconv(SQL_GCB* gcb, const char* name, int32_t namelen, const char* alias, int32_t aliaslen,
                const char* text, int32_t textlen, SQPCONNECT** retcon);
// Opens a new connection on the module of `name`: 1, or 0 (reported,
// `preprc` bit 2, no connection left).
int32_t sql_connect(SQPSTR* sqp, const char* name, int32_t namelen, const char* alias, int32_t aliaslen,
                    const char* text, int32_t textlen, SQPCONNECT** retcon);
// The loaded module of `name` (8 characters, blank padded, no case change),
// loading it when needed: 0, the module's non-negative warning, or
// SQP_RC_REPORTED after message 624.
int32_t load_module(SQPSTR* sqp, const char* name, int32_t namelen, SQPMODULE** retmod);
// 0 when the text is a query (its first word is SELECT), else 1; sqpisex is
// its negation.  The defaults of a module's isselect and isexecute.
int32_t sqpissl(const char* text, int32_t len);
int32_t sqpisex(const char* text, int32_t len);
// Records a failure: clears `okrc` (nothing for a null state).
void sqpmtxt(SQPSTR* sqp, const char* code, const char* msg);
// n zeroed bytes of the supervisor pool; out of memory abandons the
// statement that holds the state.
void* sqpmem(SQPSTR* sqp, int64_t n);
// A hook after driver calls; does nothing.
void sqpmacr(SQL_GCB* gcb, SQPCONNECT* con, int32_t ok);

// ------------------------------------------------------------ LIBREF
// Assigns the libref of the LIBREF statement in gcb->sqltree (for the
// calling thread) to its ENGNAME or `defeng` (8 characters) with the option
// text `defopts` (deflen bytes) followed by its ENGOPT text: 0 with the
// 8-character name in `libref`, 0x80010003 when the option text cannot be
// had, or the assignment's status.  Never an assignment of the server's
// own: a client's option text cannot claim another user.
int32_t sqplibr(SQL_GCB* gcb, const char* defeng, const char* defopts, int32_t deflen, char* libref);
