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
