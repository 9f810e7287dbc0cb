// The SQL driver table and the records its drivers share.
//
// The client's SQL requests run statements only through a driver: a table
// of eleven functions (SQPFUNCTIONS) that connect, prepare, describe, fetch,
// destroy, execute and interrupt.  The native driver fills it with the
// functions that run statements in the server's own SQL engine; the
// pass-through layer fills one for each database driver module it loads.
// The module (SQPMODULE) and connection (SQPCONNECT) records are shared with
// those modules, so their layouts are fixed: fields are only ever appended.
// ESPCON and ESPSTMT are the native driver's own connection and statement
// state; an ESPSTMT begins with its statement's control block, so a pointer
// to one is a pointer to its SQL_GCB.
//
// Locking: `stlock` of a connection guards the chain `parallel.stlist` (the
// statement being executed, or the statements of an open parallel block)
// and the native driver's `running` (the statement a prepare or fetch
// runs): execute, prepare and fetch link and unlink under it and interrupt
// walks them under it.  A statement's `interrupt` is stored and read with
// atomic operations: interrupt runs on another thread than the statement.
// `parallel.liblock` guards the connection's LIBREF list while a parallel
// block runs; the workers of a block take statements from `parallel.stptr`
// and wait on `parallel.condvar` under `stlock`.  `ptlock` of the native
// driver's ESPCON is held by a worker while its statement holds the
// connection's pass-through state.  Everything else of a connection belongs
// to the request thread that runs the driver call.
#pragma once

#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "damdf.h"
#include "hsnls.h"
#include "sqlgcb.h"
#include "sqplog.h"
#include "sqpstr.h"
#include "sqxstr.h"

struct ESPSTMT;

// A counted text of the connection record.
struct SQPTEXT {
  int32_t len;
  char* txt;
};

// The driver table.  Every function returns a status (0 success).  A
// statement handle is untyped; for the native driver it is the ESPSTMT.
struct SQPFUNCTIONS {
  int32_t (*connect)(SQPCONNECT* con);
  int32_t (*disconnect)(SQPCONNECT* con);
  int32_t (*terminate)(SQPMODULE* mod);
  // Text and length; out: statement handle (null when none is left open),
  // number of output columns.
  int32_t (*prepare)(SQPCONNECT* con, char* text, int32_t len, void** stmt, int32_t* nvar);
  // One SQPNAME per output column.
  int32_t (*describe)(void* stmt, SQPNAME* names);
  int32_t (*fetch)(void* stmt, int32_t value);
  int32_t (*destroy)(void* stmt);
  int32_t (*execute)(SQPCONNECT* con, char* text, int32_t len);
  int32_t (*isselect)(const char* text, int32_t len);
  int32_t (*isexecute)(const char* text, int32_t len);
  int32_t (*interrupt)(SQPCONNECT* con);
  int32_t (*spare1)(SQPCONNECT* con, char* text);
  int32_t (*spare2)(SQPCONNECT* con, char* text);
  int32_t (*spare3)(void);
};

// A driver module.  The native driver uses only `fnc`; the server names its
// native module "SQLPASSI".
struct SQPMODULE {
  char tag[8];
  char name[8];
  void* loadtoken;  // the loaded shared object of a pass-through module
  void* pxhet;      // its engine entry table
  SQPMODULE* next;
  SQPMODULE* prev;
  SQPCONNECT* con;  // the module's connections
  void* engine;
  SQPFUNCTIONS fnc;
  int64_t flags;
};

// A libref assigned by a LIBREF statement on a connection.
struct SQPLIBREF {
  SQPLIBREF* next;
  char libref[8];
};

// State of a parallel statement block, zeroed while none is open.
struct SQPPARALLEL {
  int32_t inblock;         // a block is open
  int32_t stmtcnt;         // statements queued so far
  int32_t finished;        // the block is ending: idle workers leave
  int32_t runningthreads;  // workers started
  pthread_t* thrids;       // the workers (maxthreads entries), in start order
  pthread_mutex_t liblock; // guards the LIBREF list
  pthread_cond_t condvar;  // workers wait on it, with stlock
  ESPSTMT* stlist;         // queued statements (or the one execute runs)
  ESPSTMT* sttail;
  ESPSTMT* stptr;          // the next statement no worker has taken
  ESPSTMT* liblist;        // the block's LIBREF statements, in queue order
  ESPSTMT* libtail;
  int32_t mactbll;         // macro table of the current execute request
  void* mactbl;
};

// Bit of SQPCONNECT.flags: the connection holds state to preserve (open
// pass-through connections or an open parallel block).
#define SQP_CON_PRESERVE 2

// One connection of a driver.
struct SQPCONNECT {
  char tag[8];  // eye-catcher of pass-through connections
  SQPCONNECT* next;
  SQPCONNECT* prev;
  SQPMODULE* mod;
  void* engine;  // the driver's own state: the native driver's ESPCON
  U_SNAME dbms;
  U_SNAME alias;
  SQPTEXT options;  // run as statements at connect (the server's SQLOPTS)
  SQPTEXT sqlxrc;   // last status as signed decimal text
  SQPTEXT sqlxmsg;  // last status message
  int32_t sqlxok;
  int64_t flags;     // SQP_CON_PRESERVE
  char* defeng;      // 8 characters: engine of librefs assigned here
  SQPTEXT deflibopts;
  SQPLIBREF* liblist;
  int32_t maxthreads;  // most workers of a parallel block
  pthread_mutex_t stlock;
  SQPPARALLEL parallel;
  char* dbq_phsname;
  int32_t dbq_phslen;
  int32_t grammar;  // 1 the ODBC grammar, 0 the server's own
  PSTOKEN* sqluser;
  char* acldir;
  sqp_log_t* log;        // the connection's statement log
  int32_t encoding_cei;  // client encoding, U_INVALID_CE for none
  char locale[32];       // blank padded
  int32_t mvrefreshtime;
  time_t stime;      // start of the statement being audited
  int32_t stmttype;  // kind of the statement just executed (sqpstmttype)
  int32_t nrows;
  // [0]: rows of the last statement, or its negative error detail; [1] goes
  // to the client with [0] and is not set by the native driver.
  int64_t free_space[3];
  // Pass-through tables of open statements that read through this
  // connection: it cannot be disconnected while there are any.
  int32_t ptables;
};

// The native driver's connection state.
struct ESPCON {
  struct {
    int32_t saved;  // 1 once opt holds the options of an executed statement
    SQL_GCBOPT opt;
  } keep;
  void* sqpstr;           // the connection's pass-through state
  hs_nlsenv_t* conenv;    // the client's NLS environment
  int32_t lrc;            // length of crc
  char crc[21];           // last status, signed decimal
  int32_t lmsg;           // length of cmsg
  char cmsg[1025];        // last status message
  // Held by a worker of a parallel block while its statement holds the
  // pass-through state: one statement at a time uses the connections.
  pthread_mutex_t ptlock;
  // The statement a prepare or fetch is running, null between them (under
  // the connection's stlock): interrupt stops it as it stops an execute.
  ESPSTMT* running;
};

// Not used by the native driver's functions.
struct ESPT_KEEPSAFE {
  char ike[8];
  void* prev;
  int32_t installed;
  void (*logvec)(void);
  char msg[1025];
  int32_t msghi;
};

// One statement of the native driver.
struct ESPSTMT {
  SQL_GCB gcb;  // first: an ESPSTMT* is an SQL_GCB*
  SQPCONNECT* con;
  SQPNAME* name;     // the caller's column array, set by describe
  int32_t doneinit;  // the control block was started and must be ended
  int32_t needterm;  // the plan is open in the executor and must be closed
  SQSTEP* step;      // the driver step on top of a prepared SELECT
  SQSTEP* src;       // the step whose output symbols are the columns
  SQXLIMIT outobs;   // rows handed out and the armed limit
  ESPT_KEEPSAFE safe;
  struct {
    int32_t rc;      // status of a block's statement
    int32_t stmtno;  // position among the block's statements, from 1
    char* query;     // its text, behind the statement in one allocation
    ESPSTMT* next;
    int32_t mactbll;
    void* mactbl;
    sqp_log_t* log;  // its own memory log
  } parallel;
};

// Statement kinds recorded in `stmttype`.
#define SQP_STMT_OTHER 0
#define SQP_STMT_SELECT 1
#define SQP_STMT_DROP 2
#define SQP_STMT_ALTER 3
#define SQP_STMT_CREATE 4
#define SQP_STMT_DESCRIBE 5
#define SQP_STMT_UPDATE 6
#define SQP_STMT_DELETE 7
#define SQP_STMT_OPTIONS 18
#define SQP_STMT_BEGINPAR 19
#define SQP_STMT_ENDPAR 20

// The statement kind of a root node code: the code minus 599 for SSEL (600)
// to SDEL (606) and for SOPT (617) to EPAR (619); 0 for every other code.
inline int32_t sqpstmttype(int32_t rootcode) {
  if ((rootcode >= SQL_SSEL && rootcode <= SQL_SDEL) || (rootcode >= SQL_SOPT && rootcode <= SQL_EPAR))
    return rootcode - (SQL_SSEL - 1);
  return SQP_STMT_OTHER;
}
