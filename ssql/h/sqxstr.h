// The executor (ssql/src/exec/): its entry and the action-stack dispatcher,
// the steps (scan, select, sorts, UNIQ, summaries, set operators, changes and
// their undo, CREATE TABLE AS, subqueries, DICTIONARY rows), the interpreter,
// paged work memory and row buffers.  It calls no parser, planner or rewrite.
//
// Services of the SQL executor that the statement tree, the compile passes
// and the front end call: statement memory and the out-of-memory abandon,
// children of a node beyond the first block, whole-node copies, the step
// table, freeing generated code and the DETAILS debug tokens; and the
// executor's own records, dispatcher, entry and common services.
//
// Out of memory inside a statement never returns an error: sqlmem (without
// flag bit 1) and sqlmxit set bit 0x10 of `preprc` and abandon the request
// through the thread's abort jump (hsabort) with status 0x80010003.  The
// frames between the jump's set point and these calls must be trivially
// destructible.
#pragma once

#include <cstdint>

#include "qvsqlcap.h"
#include "sqlstr.h"
#include "sqxgfp.h"

struct SQL_GCB;

// A counter and its limit (the LOOPS, INOBS and OUTOBS checks).
struct SQXLIMIT {
  int64_t count;
  int64_t max;  // armed at the first check; 0 while unarmed
};

// An entry of the statement's list of open files.
struct SQL_XCOPEN {
  SQL_XCOPEN* next;
  int32_t type;  // 1 utility member, 2 temporary key file, 3 free, 4 pass-through table
  void* fid;
};

#define SQL_RC_NOMEM ((int32_t)0x80010003)  // the statement ran out of memory
#define SQL_PRE_NOMEM 0x10                  // preprc: out of memory

// sqlmem flag: the allocation may fail and then answers null.
#define SQL_MEM_MAYFAIL 0x1

// `n` zero-filled bytes from the statement pool (sqlpool).  When the pool
// has none: null with SQL_MEM_MAYFAIL, else the statement is abandoned
// (sqlmxit).  n of 0 or less answers null.
void* sqlmem(SQL_GCB* gcb, int64_t n, int32_t flags);
// Marks the statement out of memory (when gcb is given) and abandons the
// request with 0x80010003.
[[noreturn]] void sqlmxit(SQL_GCB* gcb);
// Child `i` of an inner node (from 0), or null when `i` is not below its
// child count, or for a null node or a leaf.  An inner node's child of
// its first block, or its absent child, is answered here, inline: the
// steps read their children for every row; the rest (children past the
// first block, a missing node, a leaf, a negative index) goes to
// sqwgetext.
SQLOP* sqwgetext(const SQLOP* node, int32_t i);
inline SQLOP* sqwget(const SQLOP* node, int32_t i) {
  if (node && node->code > SQL_LFHI && i >= 0) {
    if (i >= node->u.node.narg) return nullptr;
    if (i < SQL_NARG) return node->u.node.arg[i];
  }
  return sqwgetext(node, i);
}
// Copies the whole node record over `to` and answers the code; a LITC or
// LABL whose text lies in its own buffer gets its text pointer moved to
// the target's buffer.
int32_t sqlcopo(const SQLOP* from, SQLOP* to);
// Fills the step-function table `gfp` of the control block.
void sqxgfpi(SQL_GCB* gcb);
// Frees the statement's generated code and clears `codegen`.
void sqxcgcl(SQL_GCB* gcb);
// 1 when the DETAILS text of the options is not empty and holds "$all$"
// or `token`; else 0.
int32_t sqldbg(const SQL_GCB* gcb, const char* token);

// ------------------------------------------------------------ the executor
// A plan is the analysed statement tree: every step node carries its
// SQSTEP in `nodeinfo`, and the linked steps are also chained newest first
// on the statement's `steplist`.  Steps never call one another: a step
// pushes frames (node, action) on the statement's action stack and returns;
// the dispatcher pops frames and calls the node's step function with the
// action and the previous frame's result.  (A step may run a table scan's
// row read itself, where the dispatcher would have run it at once:
// sqxdirect.)
//
// Every record here comes from the statement's pool (sqlmem) and lives
// until the statement ends; nothing is freed one by one.  A statement's
// plan, stack and counters are used only by the thread that runs it;
// nothing is locked.  The front end's interrupt entry only stores 1 into
// `interrupt`, which the dispatcher reads once per frame.

struct SQLSYM;
struct SQLSYMLF;
struct SQXLMAP;
struct SQLDS;
struct SQXJCC;
struct SQSTEP;
struct XO_FID;
struct XIKEYSTR;
struct YVKSTR;
struct XV_GET;

// For key part j of an index-lookup plan: the join column (entry of the
// SQXJCC arrays) whose outer value feeds it.
struct PERM {
  int32_t argid;
};

// A test on the outer row before an index point: `len` > 0, the `len`
// bytes at `pos` (the tail of an outer character value beyond the inner
// column's length) must all be blanks; `len` < 0, the numeric value at
// `pos` (of -len bytes) must not be missing.  An entry with `len` 0 ends
// the list.
struct SPECIAL {
  char* pos;
  int32_t len;
};

// The index-lookup plan of an index join.  The planner fills `pfo`, `ds`,
// `keyptr`, `keyparts`, `kvalptr`, `kmaxptr`, `ridptr`, `jcc`, `perm`,
// `outer_vleng` and `outer_vtype`, and hangs it on `jndxlkup` of the join's
// SQXJCC and as the first word of the inner scan's `step_shr`; the inner
// scan completes `p_yvk`, `p_xv` and `spec` at index open (action 27); the
// index-join step sets `ansimiss` and `outer_vaddr`.
struct SQXLKUP {
  XO_FID* pfo;          // the inner table's open data set
  XV_GET* p_xv;         // compiled column get of the inner scan
  YVKSTR* p_yvk;        // key mapping from the outer row
  char* ridptr;         // one row identifier of the inner table
  XIKEYSTR* keyptr;     // the chosen index
  int32_t keyparts;     // its number of key parts
  char* kvalptr;        // key buffer of the index's key length
  char* kmaxptr;        // the same buffer
  PERM* perm;           // keyparts entries
  SQLDS* ds;            // the inner table
  SQXJCC* jcc;          // the join's columns
  SPECIAL* spec;        // null, or a list ended by len 0
  int32_t ansimiss;     // the join's nomiss bit
  char** outer_vaddr;   // keyparts addresses in the outer row
  int32_t* outer_vleng; // keyparts lengths of the outer values
  int32_t* outer_vtype; // keyparts types (1 numeric, 2 character)
  // A small inner table answered from memory (sqxlmap.h).  The index-join
  // step sets `lmapfrom` (the probe at which the inner scan reads the
  // whole table into the map; 0 never), `lmapcap` (the table's rows) and
  // `lmapbound` (the map's bytes at most); the inner scan counts `probes`,
  // makes `lmap` and walks the current key's rows `lmapnext` to `lmapend`.
  // When the join reads the scan's rows itself (`lmapinplace`, set by the
  // join: no step between them reads the scan's buffer), a row is left in
  // the map at `lmaprow` and the join points its inner source there;
  // otherwise it is copied into the scan's buffer.  A map of one 8-byte
  // number from an 8-byte outer number holds its keys in the numbers' own
  // form (`lmapnum`, sqxlmapnumkey): the join looks the outer value up
  // without building the index key, and leaves the key's rows in
  // `lmapnext` to `lmapend` for the positioning (`lmapranged`).
  int64_t lmapfrom;
  int64_t lmapcap;
  int64_t lmapbound;
  int64_t probes;
  SQXLMAP* lmap;
  int64_t lmapnext;
  int64_t lmapend;
  char* lmaprow;
  int32_t lmapinplace;
  int32_t lmapnum;
  int32_t lmapranged;
};

// The sizing of a hash join, hung on the join step's `hash_shr` by the
// planner when it turns a merge join into a hash join.  The table is one
// zero-filled block of `ht_size` bytes from the statement pool:
// `ht_capacity` row slots of `ht_reclen` bytes, then `ht_capacity`
// signature-and-status slots of `ht_sslen` bytes.  `ht_capacity` is a
// prime of at least 2; 1 <= `max_ht_recs` < `ht_capacity`;
// `num_adj_mBlocks` = `num_adj_ht_blocks` + `num_output_blocks`.
struct SQXJ_HASH_SHR {
  char* hash_table;
  char* sig_and_status;     // hash_table + ht_reclen * ht_capacity
  int64_t ht_reclen;        // inner row length rounded up to 8
  int64_t ht_sslen;         // 16
  int64_t ht_size;          // ht_capacity * (ht_reclen + ht_sslen)
  int64_t ht_capacity;
  int64_t max_ht_recs;      // trunc(ht_capacity * 0.71)
  int32_t num_mBlocks;      // blocks chosen for the inner input (planner only)
  int32_t num_adj_mBlocks;  // table blocks plus output blocks
  int32_t num_adj_ht_blocks;
  int32_t num_output_blocks;  // partitions for rows that do not fit; 0 when all fit
};

// Action codes; a negative code is the post-action of the same code.
enum : int32_t {
  SQX_INIT = 1,     // prepare the step and its inputs
  SQX_OPEN = 2,     // open the inputs; the post-open allocates input buffers
  SQX_GETREC = 3,   // deliver the next row
  SQX_CLOSE = 4,    // close the inputs
  SQX_TERM = 5,     // release the step's resources (terminate pass only)
  SQX_EARLY = 6,    // named only
  SQX_WHERE = 7,    // evaluate the step's WHERE on the current row
  SQX_OBJEVAL = 8,  // named only
  SQX_REOPN = 9,    // start the input again from its first row
  SQX_SUBQR = 10,   // resume after a subquery delivered its value
  SQX_SUB_X = 11,   // run a subquery
  SQX_REWIND = 12,  // rewind a subquery's input
  SQX_UREOPN = 13,  // named only
  SQX_UOPEN = 14,   // record-level actions of the table scan, 14 to 21
  SQX_UPOINT = 15,
  SQX_UNOTE = 16,
  SQX_URID2N = 17,
  SQX_UN2RID = 18,
  SQX_UPDATE = 19,
  SQX_ADD = 20,
  SQX_DELETE = 21,
  SQX_IOPEN = 27,      // table scan: prepare keyed access for an index join
  SQX_IPOINT = 28,     // table scan: position on the key in the plan's kvalptr
  SQX_JNDX_NOBS = 29,  // index join: the inner scan has prepared keyed access
  SQX_JNDX_FIRST = 30, // index join: the inner scan is positioned
  SQX_JNDX_INNER = 31, // index join: an inner row (or the end) arrived
  SQX_WHREFRESH = 1028,  // table scan: hand the WHERE over again with the IN list
  SQX_JHSH_RESTRICTED = 1030,  // hash join: the outer scan took the IN list
  SQX_JHSH_FIRSTROW = 1031,    // hash join: the first restricted outer row arrived
};

// Step results.
enum : int32_t {
  SQX_RC_DONE = 0,       // done; after getrec a row is in `buf`
  SQX_RC_EOF = 1,        // end of rows
  SQX_RC_SUSPEND = 3,    // suspended until a subquery has run (also: a stopped run)
  SQX_RC_INTERNAL = -1,  // -1 and -2: internal inconsistency
  SQX_RC_INTERNAL2 = -2,
  SQX_RC_ERROR = -3,     // error, already reported
  SQX_RC_NOMEM = -4,     // out of memory
  SQX_RC_STOP = -5,      // stop after a condition already reported
  // Never a step's result: sqxcall's child stopped for an interrupt before
  // it answered (see sqxcall).
  SQX_RC_LATER = 0x4C415452,
};

// preprc bits the executor sets.
#define SQX_PRC_LIMIT 0x1     // a row limit was reached
#define SQX_PRC_INTERNAL 0x4  // a dispatch failure
#define SQX_PRC_STOP 0x8      // a stop after a reported condition
#define SQX_PRC_ERROR 0x10    // an error, or memory exhausted
#define SQX_PRC_INCONS 0x20   // an internal inconsistency

// Values of `interrupt`.
#define SQX_INT_ASKED 1    // the front end asks the executor to stop
#define SQX_INT_STOPPED 3  // the dispatcher stopped the run

// Types of open-file list entries.
enum : int32_t {
  SQX_XC_UTILITY = 1,   // an open utility member
  SQX_XC_KEYFILE = 2,   // a temporary key file of the keyed dictionary
  SQX_XC_FREE = 3,
  SQX_XC_PASSTHRU = 4,  // a pass-through table of the front end
};

// One column of a step's column maps.
struct SQXSYM {
  SQLSYM* sym;
  SQLOC l;
  int64_t buf_off;  // offset of the column in the step's own `buf`
};

// Join columns of a join step.
struct SQXJCC {
  SQLSYMLF** outer_cd;  // the outer input's join columns
  SQLSYMLF** inner_cd;  // the inner input's, same order
  SQLOP** subclause;    // the join predicates
  int32_t vel_cnt;
  int32_t cnt;          // number of join columns
  int32_t o_buf_id;     // source slots of the outer and inner rows
  int32_t i_buf_id;
  SQXLKUP* jndxlkup;    // index-lookup plan of an index join
};

// Output order of a step's rows.
struct SQXOOI {
  char sortseq[8];
  int32_t sortflags;
  int32_t flags;  // 0x1 distinct, 0x2 ordered by o_desc, 0x4, 0x10, 0x20
  int32_t num_odesc;
  void* o_desc;   // list of OOI_KEY order keys
  int32_t num_sgdesc;
  void* o_sgdesc;
};

// A value of the executor's value stack.
struct VALSTACK;

#define SQX_NSOURCE 8

// The step record of a step node.  Tag "QxSt", or "FxSt" for a
// free-standing step (never listed, never sent term).
struct SQSTEP {
  char tag[4];
  char name[8];  // the step function's name, blank padded, for traces
  SQL_GCB* gcb;
  int64_t attribs;
  int64_t access;  // reserved; zero
  char* buf;       // output row, allocated by the consuming parent
  int64_t bufleng;
  char* source[SQX_NSOURCE];  // 0 the step's own buffer, 1.. its inputs' rows
  SQXSYM* xsym;  // output columns
  int32_t xsymn;
  SQXSYM* xtmp;  // temporaries, in source slot 0
  int32_t xtmpn;
  SQXSYM* xsub;  // outer columns a subquery step copies in
  int32_t xsubn;
  int32_t stepid;
  int32_t stepscope;
  VALSTACK* svstk;  // saved value stack of a suspended evaluation
  int32_t svstkl;
  int32_t svstkn;  // capacity of svstk
  SQLOP* svop;
  SQLOP* svparent;
  void* svcgt;  // reserved
  SQLOP* step;  // the step node owning this record
  SQSTEP* parent;
  SQSTEP* subq;
  SQSTEP* next;  // the statement's step list
  SQXJCC* jcc;
  SQXOOI oo_info;
  void* hash_shr;
  sqxstepfp_t fun;
  void* stephook;
  void* step_shr;
  void* outb;  // compiled row-move routine
  int32_t eof;
  int32_t joinflag;
  int32_t asgn_i;
  int32_t swit_src;
  int32_t interp;
  double nobs;
  double size;
  double restriction;
  int64_t jus_in_case[10];
};

// A frame of the action stack.
struct SQXSTACK {
  SQXSTACK* next;  // the frame below, or the next free frame
  SQLOP* op;
  int16_t action;
};

// Steps.
SQSTEP* sqxstep(SQL_GCB* gcb, SQLOP* op);
SQSTEP* sqxfstep(SQL_GCB* gcb, SQLOP* op);
SQSTEP* sqxstepaloc(SQL_GCB* gcb, SQLOP* op);
void sqxsteplnk(SQLOP* op);
void sqxsswi(SQL_GCB* gcb, SQLOP* op, int32_t whichsrc);

// Dispatch.  sqxexec(gcb, flag, action): flag bit 1 initialises first
// (value stack, work memory, generated code), bit 2 terminates every linked
// step afterwards; action 0 means init.  Answers the last step result.
SQXSTACK* sqxsadq(SQL_GCB* gcb);
void sqxpush(SQL_GCB* gcb, SQLOP* op, int32_t action);
int32_t sqxdisp(SQL_GCB* gcb, int32_t* lrc);
// A parent may run a child's action itself, instead of pushing the frames
// (parent, post-action) and (child, action), where the child answers at
// once and pushes nothing: a table scan's getrec and index point.  It may
// when the dispatcher would have run the child's frame without a look of
// its own: no dispatch trace, no LOOPS limit, no interrupt asked (then the
// frames are pushed, and the dispatcher answers the interrupt at the
// child's frame).  sqxdirect says whether (kid, action) may run so;
// sqxcall runs it as the dispatcher would (counted in `nloops`).  A
// negative answer ends the parent's action with that answer, as it would
// have ended the dispatch before the post-action.
// A filter over a table scan whose lists and condition call no subquery
// answers its getrec so too (sqxfilframeless): sqxcall runs sqxfilnext,
// which reads the scan's rows at once until one passes, as the filter's
// frames would.  It looks at the interrupt before every row it reads, as
// the dispatcher before every frame: asked, it answers SQX_RC_LATER having
// answered nothing, and the parent pushes the two frames as when sqxdirect
// says no (the child's action, run then, goes on where it stopped).
bool sqxdirect(SQL_GCB* gcb, const SQLOP* kid, int32_t action);
int32_t sqxcall(SQL_GCB* gcb, SQLOP* kid, int32_t action, int32_t lastrc);
// A parent may also run a child's action that may push frames of its own
// (a join's getrec), in place of the frames (parent, then) and (kid,
// action), when the dispatcher would run the child's frame at once
// (sqxrunnable: no dispatch trace, no LOOPS limit, no interrupt asked).
// sqxrunkid runs it (counted in `nloops`) and answers the child's result;
// when the child pushed frames, *queued is set and the frame (parent,
// then) has been put under them: the parent then returns that result to
// the dispatcher, which hands it to the child's frames as it would have.
bool sqxrunnable(SQL_GCB* gcb);
int32_t sqxrunkid(SQL_GCB* gcb, SQLOP* parent, int32_t then, SQLOP* kid, int32_t action, int32_t lastrc,
                  bool* queued);
bool sqxfilframeless(const SQLOP* fil);
// True when `t` holds a call of a subquery, which suspends a row's test
// (a null `t` holds none).
bool sqxcallssubq(SQL_GCB* gcb, SQLOP* t);
int32_t sqxfilnext(SQLOP* fil, int32_t lastrc);
int32_t sqxexec(SQL_GCB* gcb, int32_t flag, int32_t action);
void sqxterm(SQL_GCB* gcb, SQSTEP* step);
void do_trace(const char* name, int32_t action, int32_t lastrc);
// The trace name of an action code (of its absolute value), "????" for
// codes without one.
const char* sqxactnm(int32_t action);

// ------------------------------------------------------------ work memory
// Steps that hold rows between actions keep them in pages of one fixed size
// (the effective BUFFERSIZE minus 4), taken from statement memory under a
// budget (the DETAILS token "xmempages=", else unlimited).  Pages spill to
// the dump file, a nameless "UTILITY " member of the statement's temporary
// library, at slot x page size; a bitmap of 64 bytes, doubling, tells the
// reserved slots.  Started by the first sqxexec (sqxmini), ended by the
// terminate pass with the dispatcher's result (0, or 3 when the run was
// stopped); the statement's end closes a dump file still open.

// The memory-file record (`xmemfid` of the control block).
struct SQXMEMFILE {
  void* xcb;          // the open dump file, none until the first write
  int64_t blksiz;     // block unit: 65535, or 32767 for small pages; fixed once set
  int64_t n;          // block units in a page
  int64_t bitmaplen;  // bytes of the slot bitmap `xmemused`
};

// The header in front of every memory page; it never goes to the dump file.
struct SQXMHDR {
  SQXMHDR* next;  // the debug build's list of pages in memory
  int32_t dumppage;
  int32_t stepid;
};

#define SQX_BUFSIZE_DEFAULT 65278           // BUFFERSIZE unset, 0 or negative
#define SQX_RC_DUMPOPEN ((int32_t)0x80000407)  // the dump file cannot be opened

// The server's cap on BUFFERSIZE (bytes, SQX_BUFSIZE_CAP_MIN to _MAX; a
// value out of range is refused with 1), set once at start-up; and its value.
int32_t sqxmcapset(int64_t cap);
int64_t sqxmcap();

int32_t sqxmini(SQL_GCB* gcb);
void sqxmend(SQL_GCB* gcb, int32_t interrupt);
// The page size, initialising first when none is set yet.
int64_t sqxmsiz(SQL_GCB* gcb);
// A new page with a zero header (page size + 8 bytes), or none when the
// budget is used up or memory is short.  steal is not used.
void* sqxmem(SQL_GCB* gcb, int32_t stepid, int32_t steal);
// Gives a page back and returns it to the budget; 0.
int32_t sqxmfre(SQL_GCB* gcb, void* page);
// Reserves the lowest free dump-file slot (the bitmap doubles when full).
int32_t sqxmrsv(SQL_GCB* gcb);
// Writes page size bytes of the page to the slot, opening the dump file
// first when needed: 0, or -1 (logged, message 602).
int32_t sqxmwrt(SQL_GCB* gcb, void* page, int32_t slot);
// Reserves a slot and writes the page there: the slot, or -1.
int32_t sqxmput(SQL_GCB* gcb, void* page);
// Reads a reserved slot back into the page: 0, or -1 (a slot that is not
// reserved: message 456 and the page unchanged).
int32_t sqxmget(SQL_GCB* gcb, void* page, int32_t slot);
// 1 when the slot was reserved, else 0; flags not 0 frees it.
int32_t sqxmrls(SQL_GCB* gcb, int32_t slot, int32_t flags);
// Opens the dump file; a failure abandons the request with 0x80000407.
void sqxmopn(SQL_GCB* gcb);
// Closes the dump file (disposition 0) when it is open.
void sqxmclo(SQL_GCB* gcb);
// Drops every sort of the statement whose rows are still read straight
// from the sort (a run abandoned before its steps ended).
void sqxzsdra(SQL_GCB* gcb);

// ------------------------------------------------------------ row buffers
// An XBUF is a sequence of logical pages, numbered from 1, written once and
// then read forwards or from a noted page.  Page p lives in memory slot
// (p - 1) mod `maxx`; with wrapping, the page a slot held is saved in the
// dump file when the slot is needed again, and read back when wanted.
// Every page starts with its SQXBHDR (saved with it); the rest, sqxbsiz
// bytes, is the user's.

struct SQXBHDR {
  int32_t serial;  // the logical page the slot holds
  int32_t dirty;   // written and not yet saved
};

struct SQXBCTL {
  char ike[4];  // "XBUF"
  SQL_GCB* gcb;
  int64_t size;  // bytes of this block
  int32_t stepid;
  int32_t wrap;
  int32_t maxx;     // memory slots in use
  int32_t curr;     // the current logical page
  int32_t serial;   // highest logical page marked written
  int32_t nhandle;  // entries of handles
  int32_t* handles; // dump-file slot of page p at p - 1; -1 while it has none
  int32_t debug;
  void* page[1];    // the memory slots (as many as asked for at creation)
};

// A buffer for the step with npage memory slots (the first page taken at
// once); *size receives the payload size.  Out of memory ends the statement;
// an npage below 1 is logged and answers none.
SQXBCTL* sqxbini(SQSTEP* step, int32_t npage, int64_t* size);
int64_t sqxbsiz(SQL_GCB* gcb);
char* sqxbw1(SQXBCTL* ctl, int32_t wrap);
char* sqxbwnx(SQXBCTL* ctl);
void sqxbwrt(SQXBCTL* ctl);
void sqxbwfn(SQXBCTL* ctl);
char* sqxbr1(SQXBCTL* ctl);
char* sqxbrnx(SQXBCTL* ctl);
int32_t sqxbnot(SQXBCTL* ctl);
char* sqxbpnt(SQXBCTL* ctl, int32_t p);
void sqxbtrm(SQXBCTL* ctl);

// ------------------------------------------------------------ dictionaries
// A keyed store of fixed-length keys with fixed-length data over a temporary
// key file, registered on the statement's open-file list.  keylen 0 makes
// every key the one-byte key " ".
struct DICT {
  SQL_GCB* gcb;
  void* xcp;   // the temporary key file
  char* buff;  // datalen bytes for answers; none when datalen is 0
  int32_t keylen;
  int32_t datalen;
};

// A dictionary, or none (a length of 2^31 or more, a negative one, or a key
// file that cannot be made).  stepid is not used.
DICT* sqxdcre(SQL_GCB* gcb, int64_t keylen, int64_t datalen, int32_t stepid);
DICT* sqxdclr(DICT* dict);
// 1 done (or no dictionary), 0 when the close failed (all freed anyway).
int32_t sqxdtrm(DICT* dict);
// 0 found (data copied into buff), -1 absent, -2 error; *data gets buff.
int32_t sqxdfnd(DICT* dict, const void* key, char** data);
// 0 inserted or present already; -2 error.
int32_t sqxdput(DICT* dict, const void* key, const void* data);
// 0 deleted, -1 absent, -2 error.
int32_t sqxddel(DICT* dict, const void* key);

// ------------------------------------------------------------ step attributes
// Bits of `attribs` of SQSTEP.
#define SQX_ATTR_REMERGE 0x1          // summary: remerged onto the detail rows
#define SQX_ATTR_GROUPBY 0x2          // summary: has a GROUP BY list
#define SQX_ATTR_REPS_COUNTED 0x4     // a source counted by a REPS step
#define SQX_ATTR_STATREF 0x10         // summary: the select list refers to a statistic
                                      // (an empty input still gives one summary row)
#define SQX_ATTR_EXCEPT 0x20          // set operation: EXCEPT without ALL
#define SQX_ATTR_SUSPENDED 0x40       // an assignment list waits for a subquery
#define SQX_ATTR_INTERSECT 0x80       // set operation: INTERSECT without ALL
#define SQX_ATTR_ONE_PER_KEY 0x100    // SORT/UNIQ: one row per run of equal keys
#define SQX_ATTR_REPS_NODUPS 0x200    // the REPS step removes duplicates itself
#define SQX_ATTR_ORDER_OPTIONAL 0x1000  // an order that no ancestor needs

// ------------------------------------------------------------ subquery steps
// The state of a subquery step (SUBC, `sqxsubq`) or of a quantified
// comparison (SUBA, `sqxsuba`), hung in the step's `stephook`.  Made zeroed
// by the planner from statement memory; the executor keeps its run state
// here.

// Values of `state` before the first run (negated at the first run).
enum : int32_t {
  SQX_SUBQ_CORRELATED = -1,    // the subquery uses values of the outer row
  SQX_SUBQ_UNCORRELATED = -2,
};

// Kinds of subquery (`type`).
enum : int32_t {
  SQX_SUBQ_SCALAR = 1,  // a value: the single result row
  SQX_SUBQ_ANY = 2,     // the rows behind an ANY comparison
  SQX_SUBQ_ALL = 3,     // the rows behind an ALL comparison
  SQX_SUBQ_EXISTS = 4,  // EXISTS, NOT EXISTS: 1.0 or missing
  SQX_SUBQ_IN = 5,      // IN, NOT IN: 1.0 or missing
};

struct SQX_SUBQSTEP {
  int32_t state;       // SQX_SUBQ_CORRELATED/UNCORRELATED, negated once run
  int32_t type;        // SQX_SUBQ_*
  VALSTACK* valstack;  // the subquery's own value stack
  int32_t val_len;     // its capacity
  int32_t count;       // rows delivered since the subquery was last started
  int32_t carryon;     // an ANY/ALL walk is under way for one outer row
  int32_t res_len;     // length of the result row; 0 for EXISTS
  double result;       // the value of an EXISTS or IN subquery (or ANY/ALL)
  struct {
    DICT* dict;       // the IN values read so far
    int32_t keytype;  // 1 numeric, 2 character
    char* inval;      // the probe key, res_len bytes
  } in;
  struct {
    DICT* dict;      // the correlation cache
    int64_t keylen;  // length of the correlation values; 0 uncorrelated
    int64_t probes;  // cache look-ups made, and how many found an answer:
    int64_t hits;    // a cache that answers almost none is given up
  } corr;
};

// Status checks: 0 for a status of 0 or above, else the status is logged
// and 1; sqlxvmm unwinds the statement on an out-of-memory status.
int32_t sqlxver(int32_t rc);
int32_t sqlxvmm(SQL_GCB* gcb, int32_t rc);
// The integer written right after `token` in the DETAILS text, or `dflt`.
int32_t sqldbgi(const SQL_GCB* gcb, const char* token, int32_t dflt);
// The spare slot right after a node's last child (the code generator keeps
// its per-node data there).
void sqlsetx(SQLOP* node, void* p);
void* sqlgetx(const SQLOP* node);
// The row-limit check of a counting loop, called when the count taken has
// reached `max`: 1 when the limit is reached (`count` then tells how many
// passed and preprc bit 1 is set).
int32_t sqxpaus(SQL_GCB* gcb, const char* text, int64_t option, SQXLIMIT* limit);

// Runs a FILEREF statement (the statement's tree): its status.
int32_t sqxfilr(SQL_GCB* gcb);
// A program statement (DATA PGM = member with REDIRECT clauses) is not
// supported: 0x8001000b.
int32_t sqxvorp(SQL_GCB* gcb);

// The open-file list.  sqxcfil: the entry holding `fid`, or with no fid a
// free entry (a new one at the end of the list when none is free).
SQL_XCOPEN* sqxcfil(SQL_GCB* gcb, void* fid);
// sqxcclo: closes the utility member `*fid` (when set) with `disp`, frees
// its entry and clears *fid; 0 when the close failed (logged), else 1.
int32_t sqxcclo(SQL_GCB* gcb, void** fid, int32_t disp);
// sqxcopn: opens a new unnamed utility member in the statement's temporary
// library and records it on the list.
enum class SqxOpen : int32_t { Failed = 0, Opened = 1 };
SqxOpen sqxcopn(SQL_GCB* gcb, void** fid);
// Closes a created table (an XO_FID) with `disp` and notes it in the log
// (with its rows when obs is not negative); the close's status, 0 for none.
int32_t sqxclom(void* fid, int32_t disp, int64_t obs);

// Debug output to the log.
void sqxdst(SQSTEP* step);
// Prints the current row of step node t as "TUPLE:" lines on standard
// output (nothing when the worker setting SQLROWTRACE is NO).
void DumpBuf(SQLOP* t, SQL_GCB* gcb);
void sqxdbuf(const char* msg, const SQXSYM* xsym, int32_t xsymn, const char* base);
void sqxdval(const char* msg, const VALSTACK* v);
void sqxdump(const char* m, const void* d, int64_t l);
