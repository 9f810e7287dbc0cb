// The statement tree (ssql/src/tree/): nodes and their pool, traversal, symbols,
// temporary names, the statement control block and its memory, the tables of a
// statement and the tree print.  Every later stage works on this tree.
//
// The SQL statement control block and the statement tree's own services.
//
// Every compilation and execution of SQL text runs against one SQL_GCB.  It
// owns the memory of the statement (the node pool with its free list, the
// statement pool of sqlmem and a third pool of the executor), the options,
// the traversal stacks, the tree and its symbols, and a mutex for the
// executor's worker threads that share it.
//
// Life cycle: sqlinit once on a zeroed block (yow.tag set by the caller),
// then per statement sqlsti ... sqlstt, finally sqlterm.  Everything taken
// from the pools lives exactly one statement.
//
// Nodes (sqlaloc, sqlset, sqlcpy, sqlfret ...) come from the statement's
// node pool in blocks of 25 through a free list; children beyond slot 12
// live in extension blocks of 13.  Running out of memory never returns an
// error: the request is abandoned with 0x80010003 through the thread's
// abort jump (hsabort), after bit 0x10 of `preprc` is set.  No frame
// between the jump's set point and these calls may hold an object with a
// non-trivial destructor.
//
// Traversal (sqltrav and friends) iterates over a tree with explicit
// stacks in the block, so passes may ask for ancestors, hold, replace and
// nest traversals.  Symbols (sqlsym*) live in one balanced tree per
// statement.  sqltrep draws a tree in the log.
//
// State shared by the statements of one process (the record-level server
// runs many clients' statements at once), and what guards it; everything
// else a statement touches hangs off its own SQL_GCB or its connection:
//   - the parser's control block (sqlpgcb), the statement block it draws
//     memory from included: its `parselock` (SQLPinit takes it too);
//   - the materialized-view refresh registry (sqlvmv.cpp): its own mutex;
//   - the tree printer's name buffer (sqlptprt.cpp): one per thread;
//   - test hooks and tuning knobs (sqltxtfail, sqpcopypieces, sqploadseed,
//     the join and preparation hooks, sqltran_maxcycles, the fetch and
//     monitor waits): atomics or set by tests before any statement runs;
//   - the keyword, option, method and help tables: constant.
//
// Locking: a block is used by one thread at a time; threads of the executor
// that share one serialise on `gcblock`.  Nothing here takes it.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <pthread.h>

#include "hsnls.h"
#include "sqlstr.h"
#include "sqpstr.h"
#include "sqxgfp.h"
#include "sqxstr.h"
#include "wh.h"
#include "xffmt.h"
#include "xm.h"
#include "xo.h"
#include "zavl.h"

struct SQLURSV;
struct SQLSUBQ;
struct SQLILVW;
struct PSTOKEN;
struct XIKEYSTR;
struct XO_SORT_ORDER;

// ------------------------------------------------------------ data sets
// One table a statement reads or changes.
struct SQLDS {
  SQLDS* next;
  char lib[8];
  char mem[32];
  int16_t memlen;
  char alias[32];
  int16_t aliaslen;  // 0 without alias
  char owner[8];
  char group[8];
  void* xvk;
  void* fid;  // the open table, null when closed
  XIKEYSTR* keys;
  XO_SORT_ORDER* sort_order;
  void** ooikey;
  int32_t nukeys;
  int64_t nobs;    // -1: unknown
  int64_t maxobs;  // -1: unknown
  int64_t lrecl;
  int64_t ridlen;
  int64_t flags;
  int32_t type;  // 1 input, 0x4008 update
  int32_t num;   // 1 to 32
  uint32_t tag;  // 1 << (num - 1), unsigned: the 32nd is 0x80000000
  int32_t undo;
  char* pw;  // never logged
  char* opt;
  int16_t optlen;
};
typedef SQLDS* sqldsptr;

struct SQLDSE {
  SQLDS* list;
  SQLDS* last;
  int32_t numds;
};

// ------------------------------------------------------------ symbols
// Kinds of symbols (symtype).
enum : int16_t {
  SQL_SYM_VAR = 1,   // a column of a table
  SQL_SYM_ASGN = 2,  // a computed item
  SQL_SYM_STAT = 3,  // the result of a statistic
  SQL_SYM_SS = 4,    // one running sum of a statistic
  SQL_SYM_RID = 5,   // a table's row pointer
  SQL_SYM_COUN = 6,  // the row counter
  SQL_SYM_FUNC = 7,  // a function result
  SQL_SYM_SOB = 8,   // a column of a dictionary table
  SQL_SYM_EXT = 9,   // a column of a pass-through query
};

// A text descriptor.
struct X_STRING {
  int16_t maxlen;
  int16_t curlen;
  char* data;
};

// A dictionary column row.
struct SQL_SOBVARS {
  char name[11];   // 10 characters, blank-padded, then NUL
  int32_t namelen;
  int32_t length;  // > 0 character of that length, < 0 numeric of -length
  int32_t var;
  int32_t msgno;   // label: message msgno of group 5
  int64_t tabmask;
};

struct SQLSYM {
  TREE t;
  char name[32];  // not terminated
  int16_t namelen;
  X_STRING cdesc;
  int32_t var;  // column number; a serial number for kinds 3 to 7
  int32_t tag;
  int32_t symflags;
  int16_t type;  // 1 numeric, 2 character, 0 not set
  int16_t leng;
  int16_t symtype;
  SQLSYM* inherit;
  SQLOP_FMT fmt;
  SQLOP_FMT infmt;
  char* lab;  // NUL-terminated, or null
  int16_t lablen;
  int32_t optlen;
  union {
    struct {
      SQLDS* ds;
      NAMESTR* nm;
    } var;  // kinds 1, 5
    struct {
      SQLOP* expr;
      int32_t utyp;
    } asgn;  // kind 2
    struct {
      SQLSYM* statexpr;
      int32_t statpc;
      int32_t stat_ss;
      int32_t statdist;
    } stat;  // kinds 3, 4
    struct {
      int32_t msgno;
      int32_t dsnum;
    } sob;  // kind 8
    struct {
      SQPTABLE* tab;
      SQPNAME* nm;
      SQLSYM* pgbsym;
    } ext;  // kind 9
    struct {
      void* fnc;
      void* par;
      X_STRING* res;
      int64_t code;
      int32_t xftype;
      int32_t message;
    } func;  // kind 7
  } u;
};
typedef SQLSYM* sqlsymptr;

// ------------------------------------------------------------ control block
// A row of the node-name table.
struct YOWNODE {
  char name[5];
  int16_t code;
};
#define SQL_NNODENAME 233
extern const YOWNODE nodename[SQL_NNODENAME];

// The link a free node keeps in its first word.
struct YOWNEXT {
  SQLOP* next;
};

// Tree-owner header at the head of the control block.
struct YOWSTR {
  char tag[6];
  XMPOOL* pool;  // the node pool
  SQLOP* tree;
  SQLOP* opfree;  // free-list head
  void (*gatefnc)(void);
  const YOWNODE* codetbl;
  void* txt;
  void* track;
  int16_t junk;
  int64_t parseflags;
  char codetext[8];  // the name buffer of sqlcode and sqlname
  char* trep_mark;   // the tree printer's line buffer
  int32_t trep_level;
  int32_t trep_flags;
  int16_t nomore;
  int32_t opcount;  // nodes taken from the node pool
  struct {
    int (*fnc)(SQLOP* node, const char* text);
    void* data;
  } rslv;
  struct {
    int64_t native;
  } lin;
  int64_t spare[3];
};

struct SQL_GCBOPT {
  struct {
    int64_t inobs, outobs, loops;
  } restriction;
  uint64_t dbg;
  uint64_t opt;
  int64_t magic;
  int64_t bufsiz;
  double xselect;
  char trantab[8];
  void* xlat;
  int32_t ansimiss, flow, flowmax;
  int32_t undo;  // 0 REQUIRED, 1 NONE, 2 OPTIONAL
  char details[201];
  char sqlmagic[201];
  int32_t maxpages;
  int32_t tmpdomlen;
  char tmpdomain[32];
  int64_t starmagic;
  int32_t concurrency;
  int32_t plljmagic;
  // Grammar variant chosen by the options statement (SQLP_GRAM_ bit), 0 for
  // the connection's own: kept with the options, so per connection.
  int32_t grammar;
};
typedef SQL_GCBOPT SQL_GCBOPT_t;

#define SQL_OPT_DEFAULT 0x54AA00u
#define SQL_OPT_SQLHIMEM 0x1000000u

// Debug bits of `dbg` the tree's services read.
#define SQL_DBG_EXPR 0x8  // _EXPR: the expression interpreter's trace
#define SQL_DBG_UTIL 0x400
#define SQL_DBG_TRACE 0x100
#define SQL_DBG_VERBOSE 0x800
#define SQL_DBG_GENERIC 0x20000

// The rewrite engine's context (its operations first).
struct SQL_RWE;
struct SQL_RWEMT {
  void (*destroy)(SQL_RWE* rwe);
  int32_t (*materialize)(SQL_RWE* rwe);
  void (*error)(SQL_RWE* rwe, const char** text, int32_t* len);
};
struct SQL_RWE {
  const SQL_RWEMT* mt;
  XMPOOL* pool;
};

struct SQLILVWE {
  SQLILVW* list;
  SQLILVW* last;
  int32_t num_ilvws;
};

struct SQL_GCB;
typedef SQL_GCB* sqlgcb;

struct SQL_GCB {
  YOWSTR yow;
  SQLDSE sqlds;
  struct {
    jmp_buf jb;
    int32_t installed;
  } nomem;
  struct {
    void* brk;
    void* inobs;
    void* outobs;
    void* loops;
    void* fill4;  // the size-estimate factors while joins are decomposed
    void* spare[3];
  } str;
  SQL_GCBOPT opt;
  struct {
    SQLOP* ds;
    void* opt;
    int32_t len;
    int64_t alc;
    int32_t dsopt, nested, gobble;
  } sem;
  struct {
    SQLOP** rstack;
    SQLOP** rqq;
    int32_t* rcount;
    int32_t len;
    int32_t top;
    int32_t dir;
  } trav;
  SQXLIMIT loops;
  int64_t nobs, nloops;
  void* (*tokfnc)(void);
  int32_t (*semfnc)(void);
  SQXGFP gfp;
  char zeros[16];
  SQLURSV* unresolved;
  SQLURSV* uncalc;
  SQLOP** subcalls;
  void* xmemhead;
  SQLSUBQ* subq;
  SQL_XCOPEN* xc_list;
  XMPOOL* sqlpool;
  XMPOOL* memstash;
  XMPOOL* xmempool;  // the work-memory pages (sqxmem); made with the first
  void* stack;
  void* stackfree;
  void* valstack;
  void* xmemfid;
  void* xmemused;
  // Sorts whose sorted rows are read straight from the sort (sqxzsrt.h),
  // chained through their descriptors: the statement's end drops those a
  // run abandoned.
  void* heldsorts;
  void* steplist;
  void* codegen;
  SQLOP* sqltree;
  SQLSYM* symbol;
  int32_t sym_i;
  int32_t tmpn, anum;
  int32_t preprc;
  int32_t xmempages;
  int32_t interrupt;
  int32_t nesting, say_inot, sub_i;
  // 1 once the dispatcher stopped the run at an interrupt (interrupt is 3
  // then, as after a LOOPS stop): the statement did not do all its work.
  int32_t intstop;
  int32_t val_len;
  int32_t srcrc;
  int32_t vieweng;
  void* passthru;
  void* stmtbuf;
  void (*dispfp)(void*);
  void* disparg;
  PSTOKEN* sqluser;
  char* acldir;
  void* sqpcon;
  SQL_RWE* rwe;
  int32_t rweenable;
  int32_t flags;
  SQLILVWE sqlilvw;
  hs_nlsenv_t* clientenv;
  wh_env_t whenv;
  xf_env_t xfenv;
  pthread_mutex_t gcblock;
  char* sqltext;
  int64_t freespace[20];
};

// preprc bits.
#define SQL_PRE_WARN 0x1
#define SQL_PRE_ERROR 0x2
#define SQL_PRE_STOP 0x4

#define SQL_RC_GCBNOMEM ((int32_t)0x80000407)  // sqlinit, sqlsti: out of memory

int32_t sqlinit(SQL_GCB* gcb);
int32_t sqlsti(SQL_GCB* gcb);
void sqlstt(SQL_GCB* gcb);
void sqlterm(SQL_GCB* gcb);

// ------------------------------------------------------------ phase timer
struct ZTINFO {
  int64_t cputime;  // milliseconds of CPU
  int64_t walltime; // milliseconds
  int64_t io_count;
  int64_t page_faults;
};
// Flags: 1 sample into s1 (else s2), 4 print the phase, 8 roll s2 into s1,
// 0x10 clear s1, 0x20 clear s2.
void sqltime(ZTINFO* s1, ZTINFO* s2, const char* label, int32_t flags);

// ------------------------------------------------------------ statistics
struct STATTAB {
  char name[10];  // blank padded
  int16_t code;
};
#define SQL_NSTATTAB 21
extern const STATTAB stattab[SQL_NSTATTAB];
extern const int32_t ss_stat[17];

// Position code ((row << 8) + code) of a statistic call, or -1.
int32_t sqlstat(const SQLOP* t);
const STATTAB* sqlstnm(int32_t pc);
int32_t sqlstss(int32_t pc);

// ------------------------------------------------------------ nodes
SQLOP* sqlaloc(SQL_GCB* gcb, int32_t code);
SQLOP* getmore(SQL_GCB* gcb);
void sqlfree(SQL_GCB* gcb, SQLOP** t);
// Gives node `t` and its extension blocks back to the pool, not its
// children (they have moved elsewhere or are freed apart).
void sqlfrehd(SQL_GCB* gcb, SQLOP* t);
// True for a missing node or a SQL_NULL one.
bool sqlisnull(const SQLOP* t);
// The argument count of `t`: 0 for a leaf or a missing node.
int32_t sqlnarg(const SQLOP* t);
void sqlfret(SQL_GCB* gcb, SQLOP** t);
void sqlfret2(SQL_GCB* gcb, SQLOP** t);
SQLOP* sqlcpy(SQL_GCB* gcb, const SQLOP* f);
// Stores `v` as child `i` (-1 appends).  A null node or a leaf is refused
// (logged); nothing changes.
void sqlset(SQL_GCB* gcb, SQLOP* t, int32_t i, SQLOP* v);
void sqlrdlt(SQL_GCB* gcb, SQLOP* t, int32_t k);
void sqlcln(SQL_GCB* gcb, SQLOP* t);
// Counts the releases of nodes and the ends of node pools: a cursor kept
// over a node's chain of blocks (sqwget's, sqlset's) is good only while
// the count stands.
void sqlnodemoved();
uint64_t sqlnodemoves();
// A cursor over the chain of a node's blocks: the block last reached, the
// index of its slot 0, and what it was taken with.
struct SQLKIDCUR {
  SQLOP* node = nullptr;
  SQLOP* first = nullptr;  // the node's first extension block then
  SQLOP* blk = nullptr;
  int32_t base = 0;
  uint64_t moves = 0;      // sqlnodemoves() then
};
// The block of `t` that holds child `i` (at least SQL_NARG), the index of
// its slot 0 in *base: walked on from `c` when it still holds (the same
// node, first block and count of moves, and a block not past `i`), else
// from `t`; `c` is moved there.  With `gcb` a missing block is made, else
// the answer is null.
SQLOP* sqlkidblk(SQL_GCB* gcb, SQLKIDCUR* c, SQLOP* t, int32_t i, int32_t* base);
// The first `room` children of `t` in order, read block by block (a walk
// of the chain, where `room` sqwget calls would walk it `room` times); the
// count copied.
int32_t sqlkidsget(const SQLOP* t, SQLOP** out, int32_t room);
// Makes `kids` the `n` children of `t`: its blocks are reused, more are
// taken as needed, and those left over go back to the pool.
void sqlkidsput(SQL_GCB* gcb, SQLOP* t, SQLOP* const* kids, int32_t n);
void sqltcheck(SQL_GCB* gcb);
const char* sqlcode(SQL_GCB* gcb, int32_t code);

// ------------------------------------------------------------ traversal
// A traversal's cursor, on the caller's stack.  Before the first sqltrav
// call `dir` holds the negated mode: bit 1 visit on entering, 2 on leaving
// (a leaf only on entering when 1 is set too), 4 with 1 and 2 also between
// two children, 0x10 a plan step's child 1 before child 0.  After each
// call: 1 entering, 2 leaving, 7 between children; `i` 0 on entering, the
// child count on leaving, the next child's index between children.
struct SQLTRV {
  SQL_GCB* gcb;
  SQLOP* start;
  int32_t dir;
  int32_t i;
};
typedef SQLTRV sqltrv;

#define SQL_TRV_ENTER 1
#define SQL_TRV_LEAVE 2
#define SQL_TRV_BETWEEN 7
#define SQL_TRV_HOLD 0x7FFFFFF0  // a frame's counter that reads no more children (above any child count)

// The next node, or null when the traversal is over.
SQLOP* sqltrav(SQLTRV* trv);
// The current node's remaining children and its leaving visit are skipped.
void sqlhold(SQL_GCB* gcb);
// The current node's parent and its index among the parent's children.
void sqlup(SQL_GCB* gcb, SQLOP** node, int32_t* index);
// The n-th ancestor and its counter minus one; null and -1 past the
// traversal's start.
void sqlupn(SQL_GCB* gcb, int32_t n, SQLOP** node, int32_t* index);
// Replaces the current node (null holds it instead).
void sqltrst(SQL_GCB* gcb, SQLOP* p);
// Depth of the current node below the start node.
int32_t sqltlvl(SQL_GCB* gcb);
// Ends the innermost traversal at once.
void sqltxit(SQL_GCB* gcb);
// nup >= 0: the entry nup frames below the top, answering nup; nup < 0:
// the start node's entry, answering the frames above it; -1 when there is
// no such entry.
int32_t sqlstkpeek(SQL_GCB* gcb, int32_t nup, SQLOP*** entry);
// Grows the three stacks by 30 frames, updating the block and the caller's
// copies; out of memory abandons the statement.
void grow_tstack(SQL_GCB* gcb, SQLOP*** rstack, SQLOP*** rqq, int32_t** rcount);

// ------------------------------------------------------------ symbols
// Every maker fills a new symbol from the statement pool, finds or inserts
// it in the symbol tree, turns `t` into a symbol leaf for the symbol kept
// and answers that symbol.  Column kinds (1, 2, 8) meet their earlier
// twins; kinds 3 to 7 get a new serial number from `sym_i` each time.
SQLSYM* sqlsyma(SQL_GCB* gcb, SQLOP* t, SQLOP* expr, const char* lab, int32_t lablen,
                const SQLOP_FMT* fmt, const SQLOP_FMT* infmt, int32_t len);
SQLSYM* sqlsymv(SQL_GCB* gcb, SQLOP* t, const char* name, int32_t len, int32_t col, SQLDS* ds,
                int32_t type, NAMESTR* nm);
SQLSYM* sqlsymg(SQL_GCB* gcb, SQLOP* t, int32_t pc, int32_t distinct, SQLSYM* arg, int32_t type,
                int32_t tag);
SQLSYM* sqlsyms(SQL_GCB* gcb, SQLOP* t, SQLSYM* arg, int32_t bits);
SQLSYM* sqlsymr(SQL_GCB* gcb, SQLOP* t, SQLDS* ds);
SQLSYM* sqlsymn(SQL_GCB* gcb);
SQLSYM* sqlsymf(SQL_GCB* gcb, SQLOP* t, int32_t type, void* fnc, int64_t code, int32_t xftype);
SQLSYM* sqlsymb(SQL_GCB* gcb, SQLOP* t, const SQL_SOBVARS* row, int32_t tag, int32_t dsnum,
                int32_t corr);
SQLSYM* sqlsyme(SQL_GCB* gcb, SQLOP* t, SQPTABLE* tab, SQPNAME* nm, int32_t corr);
// Makes `t` a symbol leaf of `sym` (cleared first).
void sqlsymx(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym);
// Writes the symbol and the tree below it to the log.
void sqlsymd(SQL_GCB* gcb, const SQLSYM* sym);
SQLSYM* add_sym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, int32_t corr);
void add_lab(SQL_GCB* gcb, SQLSYM* sym, const char* text, int32_t len);
int com_sym(const void* a, const void* b, int x, int y);

// Symbol leaf flag: a reference to an enclosing query.
#define SQL_SYMLF_CORR 0x2

// The next temporary name "#TEM" letter and three digits, 8 characters in
// `codetext`, not terminated; valid until the next call or sqlcode.
char* sqltemp(SQL_GCB* gcb, char letter);

// ------------------------------------------------------------ tree print
// Draws the tree below `t` in the log, one node a line, the root at the
// left and each level ten columns further right.  DETAILS tokens and debug
// bits choose the detail: "$generic" or bit 0x20000 leave addresses out.
void sqltrep(SQL_GCB* gcb, SQLOP* t);
void treprn(SQL_GCB* gcb, SQLOP* t, char marker);
void tre_node(SQL_GCB* gcb, SQLOP* t);
void tre_name(SQL_GCB* gcb, const char* name, int32_t len, const SQLDS* ds, int32_t col);
void tre_sym(SQL_GCB* gcb, SQLOP* t);
// The 8-character label of an inner node in `codetext`, not terminated.
char* sqlname(SQL_GCB* gcb, int32_t code, int32_t extra);

#define SQL_TREP_MARK 255  // the drawable columns of a line
