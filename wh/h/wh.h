// WHERE planning and evaluation: the node pool, the WHERE handle, the
// reader of the clauses clients send, the clause text and tree listing, and
// the pattern, sound and power routines of the row tests.
//
// Nodes.  Every WHERE tree is made of SQLOP nodes (sqlstr.h), each drawn
// from the process-wide node pool as a pair: the node followed by its
// planning record (wh_node_t), which the node's `nodeinfo` points at.  The
// pool takes its memory in chunks of 20 pairs and never returns a chunk
// before whgblterm; free pairs are chained through the node's `next`.
//
// Storage a node owns, released with it (free_node): the buffer in
// `tmpptr` of CONC, the compiled pattern in `tmpptr` of LIKE and NLKE, the
// text of a character literal kept outside its node, the value block of a
// set, and for FUNC the call block `par` with each argument's storage and
// the work string `str`; in the planning record the arrays it lists as
// owned, the index it opened, and the index's pre-evaluation state.  All of
// them are heap blocks (malloc), since a tree is often released on another
// thread than the one that built it.
//
// Locking: `node_lock` (private to the pool) guards the free list and the
// chunk list and is held only for the list operation.  A tree is not
// locked: one thread at a time owns it.  The reader, the renderer, the
// listing and the routines of the row tests keep no shared state and may run
// on any thread; a LIKE cache slot belongs to one node and so to the thread
// that owns the tree.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hs.h"
#include "hslist.h"
#include "hsnls.h"
#include "hsqknls.h"
#include "hswstr.h"
#include "ixlist.h"
#include "sqlstr.h"

struct DA_FID;
struct DA_KEYSTR;
struct DA_RANGEVAR;
struct DA_RANGEVALS;
struct FNCPAR;
struct WHGS_HANDLE;
struct IX_INDEX_T;
struct IX_BOUNDS_T;
struct IX_GSCAN;
struct QVDGCB;

// ------------------------------------------------------------ status codes
#define WH_RC_ARGS ((hs_int32_t)0x80000601)     // a missing argument of the planner
#define WH_RC_NOVARS ((hs_int32_t)0x80000602)   // the table has no column descriptions
#define WH_RC_INVALID ((hs_int32_t)0x80000603)  // no node, handle or place; child index out of range
#define WH_RC_FORM ((hs_int32_t)0x80000604)     // the clause's transport form is not valid
#define WH_RC_TRAP ((hs_int32_t)0x80000605)     // failure inside the index layer
#define WH_RC_KEY ((hs_int32_t)0x80000606)      // an index key that cannot be built
#define WH_RC_NOMEM ((hs_int32_t)0x80000608)    // memory short
#define WH_RC_BADCOL ((hs_int32_t)0x80000609)   // a column number without a matching description
#define WH_RC_NOIDX ((hs_int32_t)0x8000060a)    // no index method planned, or no open index
#define WH_RC_SYMBOL ((hs_int32_t)0x8000060b)   // a symbolic value refused or misplaced
#define WH_RC_LIKE ((hs_int32_t)0x80000420)     // the string manager's pattern match failed

// Binding of function calls (message group 4 and group 0); none of them
// reaches the planner's caller: a call that does not bind is pruned.
#define WH_RC_NOFMT ((hs_int32_t)0x00000701)       // format or informat not found (warning)
#define WH_RC_NOFUNC ((hs_int32_t)0x00000702)      // function not found (warning)
#define WH_RC_FNOTWHERE ((hs_int32_t)0x8004008f)   // function not allowed in a WHERE clause
#define WH_RC_FFEWARGS ((hs_int32_t)0x80040090)    // too few arguments
#define WH_RC_FMANYARGS ((hs_int32_t)0x80040091)   // too many arguments
#define WH_RC_FARGCHR ((hs_int32_t)0x80040092)     // argument i must be character
#define WH_RC_FARGNUM ((hs_int32_t)0x80040093)     // argument i must be numeric
#define WH_RC_FMTWIDTH ((hs_int32_t)0x80040095)    // width out of range
#define WH_RC_FMTDEC ((hs_int32_t)0x80040096)      // decimals out of range
#define WH_RC_FMTCHRNUM ((hs_int32_t)0x80040097)   // character format applied to a numeric value
#define WH_RC_FMTNUMCHR ((hs_int32_t)0x80040098)   // numeric format applied to a character value
#define WH_RC_INFNUM ((hs_int32_t)0x80040099)      // informat applied to a numeric value
#define WH_RC_FNOMEM ((hs_int32_t)0x8004007e)      // no memory for the result buffer

// Method and outcome flags of a plan (call_flags).
#define WH_EVAL1 0x1
#define WH_EVAL2 0x2
#define WH_EVAL3 0x4
#define WH_EVAL4 0x8
#define WH_XTREE 0x20
#define WH_SEGLIST 0x40
#define WH_TRUE 0x100
#define WH_FALSE 0x200
#define WH_NONE 0x1000
#define WH_SOME 0x2000
#define WH_ALL 0x4000
#define WH_EVAL5 0x8000

// Planning flags (iflags).
#define WH_IF_NOINDEX 0x1  // no index planning
#define WH_IF_EVAL34 0x2
#define WH_IF_CALLER 0x4   // set by the caller, not read
#define WH_IF_COST 0x8
#define WH_IF_TEXT 0x10    // make the clause text without a trace stream
#define WH_IF_SEGPRE 0x20

// nodeflags of evaluation.
#define WH_NF_SCANNED 0x4000  // root: scanned for per-node state
#define WH_NF_STATE 0x2000    // root: holds per-node state, copied per thread
#define WH_NF_COPY 0x1000     // root: a private copy made by whevalprep
#define WH_NF_JOIN 0x0800     // root: the joining LAND made by whevalprep
#define WH_NF_UNORDERED 0x0001  // value list: a member changed while reading

// The concatenation buffer of a CONC node; a longer concatenation is cut
// at its end.
#define WH_CONCMAX 32768

// Deepest nesting of records the reader accepts.  Every walker of a tree
// recurses once per level, so a clause may not nest deeper than this.
#define WH_MAXDEPTH 2000

// ------------------------------------------------------- planning record
enum wh_idxnode_t : int32_t {
  WH_XNT_UNKNOWN = 0,
  WH_XNT_COMPARELIT = 1,
  WH_XNT_INLITSET = 2,
  WH_XNT_INMIXSET = 3,
  WH_XNT_NINLITSET = 4,
  WH_XNT_NINMIXSET = 5,
  WH_XNT_INSJSET = 6,
  WH_XNT_KNOWN = 7,
};

enum wh_idxstatus_t : int32_t {
  WH_XST_NONE = 0,
  WH_XST_PART = 1,
  WH_XST_SOME = 2,
  WH_XST_ALL = 3,
};

enum wh_ixt_t : int32_t {
  WH_IXT_SHY = 0,
  WH_IXT_SBM = 1,
  WH_IXT_SBT = 2,
  WH_IXT_GBT = 3,
};

enum wh_preval_t : int32_t {
  WH_PREVAL_NONE = 0,
  WH_PREVAL_FALSE = 1,
  WH_PREVAL_TRUE = 2,
};

// Planning record flags of index nodes.
#define WH_IDXF_CAND 0x1        // an equality or IN list of literals with candidate indexes
#define WH_IDXF_HEAD 0x2        // head of a composite key
#define WH_IDXF_CLAIMED 0x4     // part of a composite key, or has a single-column index of its own
#define WH_IDXF_SEGLIST 0x10     // the node can produce a segment list
#define WH_IDXF_NEARUNIQ 0x20    // near-unique: an equality on a whole key of a dense index
#define WH_IDXF_OPENED 0x10000  // this node opened the index in ixh and closes it
#define WH_IDXF_HIGHCOST 0x1000000  // costing: the node touches too many index values
#define WH_IDXF_OUTSIDE 0x1000000  // a list element outside the index's minimum and maximum

// Member in use of one value-list key part, and the last member.
struct wh_idxset_t {
  int32_t ii;
  int32_t maxii;
};

// A composite candidate while one LAND is examined.
struct WH_C4C {
  DA_KEYSTR* keystr;
  SQLOP** matches;  // one per key column, from the first
  int32_t matchcnt;
  int32_t matchlen;
  int64_t nperms;
  WH_C4C* next;
};
typedef WH_C4C wh_c4c_t;

// An index opened once and shared by the nodes of an EVAL4 plan.
#define WH_MAXSHARED 25
struct wh_xarr_t {
  DA_KEYSTR* xkeystr;
  IX_INDEX_T* handle;
};

// Per evaluation thread key state of an index node; each pointer owned.
struct wh_idxtsm_t {
  void* vds;
  void* keybuf;
  void* setptrs;
};

struct wh_idxkey_t {
  SQLOP** nodes;  // owned: the predicates whose values make the key
  int32_t ncnt;
  int32_t len;
  int32_t setcnt;
  int64_t permutations;
  int32_t numthreads;
  wh_idxtsm_t* tsm;  // owned: numthreads entries
};

struct wh_idx_t {
  wh_idxnode_t ntype;
  wh_idxstatus_t status;
  int32_t flags;  // WH_IDXF_OPENED
  SQLOP* name;
  SQLOP* valu;
  SQLOP* funcarg;
  DA_KEYSTR** keystrs;  // owned: candidate indexes
  int32_t nmatch;
  DA_KEYSTR* xkeystr;   // the chosen index
  IX_INDEX_T* ixh;      // open index
  wh_ixt_t ixtype;
  int32_t forcedbt;
  int32_t idxnum;
  int32_t didpreeval;
  void* preevalpvt;     // released through the index's preevalcln
  wh_idxkey_t key;
};

struct wh_aicnts_t {
  int64_t total;
  int64_t eval4;
  int64_t eval3;
  int64_t eval2;
};

struct wh_segstats_t {
  double segratio;
  double maxsegratio;
  int64_t nsegs;
  int64_t nvalues;
  int64_t nrows;
};

struct wh_node_t {
  wh_idx_t idx;
  wh_aicnts_t aicnts;
  wh_segstats_t segstats;
  int64_t segrows;
  void* likelists;
  int32_t type;
  wh_preval_t state;
  void* normkeypart;  // owned
  int32_t normkeylen;
};

// --------------------------------------------------------------- handle
// Reader state of the transport form.
struct whlin_t {
  int32_t native;    // 2: numeric literals native, 1: transport doubles
  int32_t format;    // 6 or 9; 0 before the outermost envelope
  int32_t targ_cei;  // encoding sent in a "0009" envelope
  int32_t data_cei;
  int32_t needs_xcoding;
  QKNLSPipelineh transpipeh;
};

struct wh_env_t {
  hs_nlsenv_t* targenv;  // the client's language environment
  hs_nlsenv_t* dataenv;  // the table's
};

struct WH_HANDLE {
  SQLOP* tree;
  char* treetext;  // freed with the handle's trees by the planner's term
  SQLOP* xtree;
  DA_FID* fid;
  int32_t numthreads;
  FILE* debugfp;
  int32_t call_flags;
  bool not_zul;
  hs_int32_t whinitrc;
  SQLOP* eval3;
  int32_t exidxcnt;
  U_SNAME* exidxarr;
  ix_list_t seglist;
  int32_t indexcount;
  bool valstart;
  bool probedone;
  whlin_t lin;
  WH_HANDLE* next;
  wh_env_t whenv;
};
typedef WH_HANDLE wh_where_t;

// ------------------------------------------------------------ LIKE pattern
struct LIKE {
  LIKE* next;
  LIKE* prev;
  int16_t type;  // 1 to 5, below
  const char* data;
  int32_t length;  // 32 bits, so that no pattern or string length is cut
  int32_t offset;  // where the element last matched
};

#define WH_LIKE_LIT 1      // literal text at the position
#define WH_LIKE_SKIP 2     // `length` bytes at the position
#define WH_LIKE_FLOAT 3    // % then literal text: its first later occurrence
#define WH_LIKE_FLSKIP 4   // % then underscores
#define WH_LIKE_REST 5     // % at the end

// Whole-pattern cache actions of whlike.
#define WH_LIKE_ONCE 0     // compile, match, free
#define WH_LIKE_CACHE 1    // use the cached pattern or compile and keep it
#define WH_LIKE_RENEW 2    // drop the cached pattern, then as 1
#define WH_LIKE_DROP 3     // drop the cached pattern and return

extern "C" {

// -------------------------------------------------------- global state
// Starts the node pool and the grouped-aggregation globals; a second call
// keeps what the first made.  0 or the first failing status.
hs_int32_t whgblinit(void);
// Registers the WHERE layer's hooks in table storage (darnghooks: the value
// ranges of clusters partitioned by value).  Called by whgblinit and by
// the request core's qvhooks.
void whhooks(void);
// Ends them; the pool's chunks are released.  No tree may be in use.
hs_int32_t whgblterm(void);
hs_int32_t wh_initmem(void);
hs_int32_t wh_termmem(void);

// -------------------------------------------------------------- nodes
hs_int32_t get_node(SQLOP** node);
// Releases what the node owns and returns its pair.  With `flags` given, a
// RANUNI call whose state word is negative sets bit 0 of *flags.
hs_int32_t free_node(SQLOP* node, int32_t* flags);
// Child i: appending (i == narg) or replacing (i < narg); WH_RC_INVALID for
// any other index.
hs_int32_t set_child(SQLOP* node, int32_t i, SQLOP* child);
// Appends `child` after the last child of `node`; `*last` is the block
// that holds the last child (null at the first call: it is found), and
// is moved on, so that a long list is built in one walk.
hs_int32_t add_child(SQLOP* node, SQLOP** last, SQLOP* child);
// Child i, the empty slot after the last for i == narg, none beyond.
SQLOP* get_child(SQLOP* node, int32_t i);
// Releases the tree at *place and empties the place.
hs_int32_t free_tree(SQLOP** place, int32_t* flags);

hs_int32_t get_handle(WH_HANDLE** handle);
hs_int32_t free_handle(WH_HANDLE* handle);

// Pool figures, for checks: chunks taken so far and pairs on the free list.
void wh_poolstat(int64_t* nchunks, int64_t* nfree);

// The pool's and the nodes' allocator (calloc); tests put a failing one
// here.  Set only while no other thread uses the pool.
extern void* (*wh_calloc)(size_t n, size_t size);

// "WH Assertion failed in file %s, line %d\n"; processing goes on.
void wh_assertion_failure(const char* file, int line);

// ------------------------------------------------------ transport form
// Reads a clause of `buflen` bytes (the bytes received) into a tree at
// *root, with the handle's reader state and semantics flag; `gcb` is the
// connection (user symbols).  0 or a status; a failed read leaves *root
// empty and every node back in the pool.
hs_int32_t get_whclause(QVDGCB* gcb, const void* buf, int64_t buflen, WH_HANDLE* wh,
                        SQLOP** root);
// The same without a connection: symbolic user values are refused.
hs_int32_t wh_getatree(const void* buf, int64_t buflen, SQLOP** root);
// The resolver of a clause's '@' literals (the user symbols of the request
// core): the name without its '@', its length, the value buffer and *len
// (in: its size, out: the value's length), the connection (null: none, and
// then no room is given).  1 when the name is not a symbol (the literal
// stays text), 0 when resolved, else a failure.  The server registers it
// at its start-up (qvinit); while none is registered every '@' literal is
// text.
typedef hs_int32_t (*wh_symbfp_t)(const char* sym, int symlen, char* buf, int* len, QVDGCB* gcb);
extern wh_symbfp_t whsymbhook;

// ------------------------------------------------------ text and listing
// The handle's text, or "<null tree>".
const char* whsay(WH_HANDLE* wh);
// Renders the handle's tree; the caller frees *text (free).  Bytes that
// would steer a log line (control bytes) never appear in the text: a
// literal holding one is written in hexadecimal ('0A41'x), a name shows
// them as \xHH.
hs_int32_t whsayit(WH_HANDLE* wh, char** text);
void tree_print(const char* heading, SQLOP* tree, FILE* fp);
const char* treecode(int code);
const char* whidxtype(int kind, int forcedbt);

// ---------------------------------------------- pattern, sound, power
hs_int32_t whlike(const char* string, int lens, const char* pattern, int lenp, int action,
                  LIKE** pfirst, int* is_like);
hs_int32_t mem(LIKE** first, LIKE** last, LIKE** like);
void fre(LIKE** first, LIKE** last, LIKE* like);
void whlikefree(LIKE** pfirst);
void whsoundx(int sz, int* olen, const char* daddr, char* outstr);
double whpower(double x, double y, int* rc);
int vzstrip(const char* str, int len);
// Logs a failure of the index layer met by the WHERE subsystem; the status
// to answer: the index's own when it says the index file is damaged (so
// that the caller can name it), else WH_RC_TRAP.
hs_int32_t wh_trap_error(const char* module, int lno, hs_int32_t errc);

// ------------------------------------------------------- row interpreter
// Evaluation of a tree against one row.  Values and truth follow one set of
// rules: a number whose top 16 bits are all ones is a missing value (its
// kind in the byte below), every missing value sorts below every number and
// missing values among themselves by kind ("._" < "." < ".A" < ... < ".Z");
// a number is true when neither missing nor zero, a character value when
// one of its bytes is not a blank.
//
// Floating point: evaluation runs on read threads whose invalid, division,
// overflow and underflow traps are on.  The interpreter never lets an
// operation trap: a NaN or an infinity that is not a missing value (in a
// row, a literal or a function's result) is taken as the standard missing
// value "."; arithmetic whose operands could overflow or underflow is done
// with the traps masked and any overflow, underflow, invalid or infinite
// result gives "." (so does division by 0); the power operator, function
// calls and formats run with the traps masked.  The thread's trap settings
// and sticky flags are as they were afterwards.
//
// The result node (`result_handle`, or a scratch node when none is given)
// is a plain record of the caller, never a pool node: on return its code
// is LITN with `nbr` or LITC with `c` and `leng`, where `c` may point into
// the row, into the tree (a literal, a node's buffer) or into the result
// node's own `string`; it is valid until the next evaluation of the tree.
// A result of MIN, MAX or a function call of at most 48 bytes is copied
// into the result node's `string`.
//
// Per-node state (the CONC buffer, a LIKE's compiled literal pattern, a
// function's call block and argument buffers) is made on the first row and
// kept in the tree; so several threads may evaluate one tree at once only
// when it holds no such node.  Threads take their tree through whevalprep
// with flag WH_NF_STATE (0x2000), which copies a tree with state once per
// thread, and give it back with whevalterm.
//
// `zul_clause` non-zero lets character value lists stop at the first
// member above the value (lists from a client are sorted); it is passed to
// every nested evaluation.  `rec` may be null for a tree without columns.
hs_int32_t wheval(wh_env_t* whenv, SQLOP* whtree_handle, const char* rec, SQLOP* result_handle,
                  int zul_clause, int* resp);
// The truth of the tree for n rows laid out every `stride` bytes from
// `rows`, as wheval answers it row by row (`zul_clause` as there): keep[i]
// is 1 for a row the tree holds for, else 0; an empty tree is true.
// *done is the number of rows tested: all n, or, on a failure, the rows
// before the one that failed (whose status is returned).
hs_int32_t whevalrows(wh_env_t* whenv, SQLOP* whtree_handle, const char* rows, int32_t stride, int32_t n,
                      int zul_clause, unsigned char* keep, int32_t* done);
// The handle's own tree with its environment and no result node; an empty
// tree is true.  For one thread at a time.
hs_int32_t wheval2(WH_HANDLE* where_handle, const char* rec, int* resp);
// The tree a thread evaluates for the handle: with `flags` 0x2000 a private
// copy when the tree holds per-node state, with 0x0800 the index tree
// joined in front of the row tree by a new LAND node.  Any thread may call
// it while others evaluate their copies; the state scan of the planned
// tree is done once, under a lock.
hs_int32_t whevalprep(WH_HANDLE* wh_handle, SQLOP** tree_handle, int32_t flags);
// Releases what whevalprep made for that tree (the joining node, the copy);
// `termflags` (may be null) goes to the tree release.
hs_int32_t whevalterm(SQLOP* tree_handle, int32_t* termflags);
// Releases the per-node state that wheval kept in a tree whose nodes
// belong to someone else (a statement's tree, which its owner frees as a
// whole): the compiled literal patterns of LIKE and NOT LIKE and the CONC
// buffers; the pointers are cleared and the nodes left as they are.
void whevstatefree(SQLOP* tree);
// Sets *flagit to 1 when the tree holds a node with per-node state.
void chk4copytree(SQLOP* tree, int* flagit);
// Deep copy without per-node state or planning records; 0 or 0x80000608
// (nothing left behind on a failure).
hs_int32_t copytree(SQLOP* tree, SQLOP** newnode);
// Compares two evaluated values (result nodes): 1 less, 2 equal, 4 greater;
// `ctype` 1 compares characters on the shorter length.  The kind of the
// first decides; a second value of the other kind counts as missing (a
// number) or empty (characters).
int whecmp(wh_env_t* whenv, SQLOP* temp1, SQLOP* temp2, int ctype);
// Searches the value list `set` for the value of `arg` (numbers, characters,
// characters on the shorter length); *resp 1 when found.
hs_int32_t do_ninop(wh_env_t* whenv, SQLOP* arg, SQLOP* set, const char* rec, int zul_clause,
                    int* resp);
hs_int32_t do_cinop(wh_env_t* whenv, SQLOP* arg, SQLOP* set, const char* rec, int zul_clause,
                    int* resp);
hs_int32_t do_tinop(wh_env_t* whenv, SQLOP* arg, SQLOP* set, const char* rec, int zul_clause,
                    int* resp);
// A function call (FLST) into `res`; truth in *resultp.
hs_int32_t do_func(wh_env_t* whenv, SQLOP* flst, const char* rec, SQLOP* res, int zul_clause,
                   int* resultp);
// The power of children `first` onwards of an APOW node (right to left).
hs_int32_t whapow(wh_env_t* whenv, SQLOP* wh, const char* rec, int first, int zul_clause,
                  double* resultp);
// 1 when the two strings sound alike (the first 4 bytes of their codes).
int whsndx(const char* p1, int l1, const char* p2, int l2);
// 0-based position of `tok` in `str`, or -1; a length below 0 is taken
// from the ending zero byte.
int strndx(const char* str, int slen, const char* tok, int tlen);
// A number stored in its `len` high-order bytes (at most 8) as a double.
void zfpad(const void* p_value, int len, double* number);

// --------------------------------------------- pruning and function binding
// Removes from the tree at *tree what the row interpreter cannot evaluate
// (calls that do not bind, LIKE with an escape operand, operators it does
// not know), re-resolving columns on the way; *anypruned tells whether
// anything went.  An unsupported term inside a LAND removes that conjunct,
// anywhere else the enclosing node up to the nearest LAND or the root.
hs_int32_t prune_weird_nodes(WH_HANDLE* wh, SQLOP** tree, int* anypruned);
// Binds a function call (FLST) to a built-in function, or PUT and INPUT to
// a format or informat; 0 or a binding status.
hs_int32_t wh_asgn_func(SQLOP* t);
hs_int32_t asgn_input(SQLOP* t, int type);
// Closes the gaps of removed children; extension blocks past the last kept
// child go back to the pool.
hs_int32_t shiftnodeargs(SQLOP* tree);

// ---------------------------------------------------------------- planner
// Plans a clause of `clauselen` bytes for an open table; see whinit.cpp.
// Status 1 (not an error) means the grouped read's metascan planner was
// consulted and claimed the clause: the plan is still complete, its handle
// is returned with its flags, and the caller must keep it and apply its
// row test like any other plan (only negative statuses are failures).
hs_int32_t whinit(hs_nlsenv_t* targenv, const void* clause, int64_t clauselen, DA_FID* fid,
                  int32_t iflags, int32_t* maxthreadsp, int32_t* call_flags, FILE* fp,
                  int32_t exidxcnt, U_SNAME* exidxarr, QVDGCB* gcb_handle, WHGS_HANDLE* gshandle,
                  WH_HANDLE** wh_handle);
// Ends a handle: its trees, its text, its transcoding pipeline.
hs_int32_t whterm(WH_HANDLE* wh_handle);
// Decides `column cmpcode node` for every row from the column's minimum and
// maximum: *state 0x100 true, 0x200 false, 0 undecided.
hs_int32_t whevalminmax(wh_env_t* whenv, int cmpcode, SQLOP* node, const void* minptr,
                        const void* maxptr, int32_t len, int32_t* state);
hs_int32_t resolve_vars(WH_HANDLE* wh, SQLOP* tree);
hs_int32_t resolve_offsets(WH_HANDLE* wh, SQLOP* node);
hs_int32_t resolve_xcoding(WH_HANDLE* wh, SQLOP* tree);
hs_int32_t preevaluate(WH_HANDLE* wh, SQLOP* tree, wh_preval_t* state);

// ------------------------------------------------ index coverage and split
// Sets the index kind and coverage of every node of the tree.
hs_int32_t chk4indexes(WH_HANDLE* wh, SQLOP* tree);
// Classifies one predicate and chooses its best single index.
hs_int32_t setnodeidxinfo(WH_HANDLE* wh, SQLOP* node);
// Collects the usable indexes of the predicate's column.
hs_int32_t getindexes(WH_HANDLE* wh, SQLOP* node);
// Weighs the composite indexes of one LAND's equality conjuncts.
hs_int32_t chk4composite(SQLOP* parent);
// Orders candidates: more matched columns first, then the shorter key.
void bsort_c4clist(WH_C4C** list);
// Moves the index parts of the tree at *tree into a new tree at *xtree.
hs_int32_t treesplit(WH_HANDLE* wh, SQLOP** tree, SQLOP** xtree);
// Removes index predicates decided by the indexes' minimum and maximum;
// *result 0, WH_TRUE (the whole index tree holds) or WH_FALSE.
hs_int32_t prune_xtree(WH_HANDLE* wh, SQLOP** xtreep, int32_t* result);

// ------------------------------------------ opened indexes and key parts
// Opens (when `openx`) the indexes of the index tree and makes the key
// space of every index node for each evaluation thread; `xarr` holds room
// for WH_MAXSHARED indexes shared by the nodes of an EVAL4 plan.
hs_int32_t openindexes(WH_HANDLE* wh, SQLOP* xtree, int openx, int32_t* cntp, wh_xarr_t* xarr);
hs_int32_t chk4openx(WH_HANDLE* wh, SQLOP* idxnode, uint32_t ixoptions, int32_t* cntp,
                     wh_xarr_t* xarr);
hs_int32_t addcharkeypart(WH_HANDLE* wh, SQLOP* node, int32_t keypartleng);
hs_int32_t addsjcharkeypart(WH_HANDLE* wh, SQLOP* node, int32_t keypartleng);
hs_int32_t xcodecharkeypart(WH_HANDLE* wh, const char* key, int32_t keylen, char* normkey,
                            int32_t normkeylen);
// The handle's segment list (kept by the handle), or none.
hs_int32_t whgetseglist(WH_HANDLE* wh_handle, ix_list_t* seglist);
// Brings the plan's open indexes up to date after indexes of the table
// changed; `idxarr` holds `idxcnt` entries of 8 bytes (an index name's
// 16-bit length and its first six characters).
hs_int32_t whsyncx(WH_HANDLE* wh_handle, int32_t idxcnt, void* idxarr);
hs_int32_t syncxtree(SQLOP* xtree, int32_t idxcnt, void* idxarr);

// ------------------------------------------------ index planning (methods)
// Chooses EVAL1, EVAL3 or EVAL4 for the index tree (or leaves it to the
// metascan planner when that sets EVAL5); may clear WH_IF_COST.
hs_int32_t wh_plan_indextree(WH_HANDLE* wh, int32_t* iflags, WHGS_HANDLE* gshandle);
// Counts the index nodes by the methods they allow (aicnts) and marks them
// (WH_IDXF_SEGLIST, WH_IDXF_NEARUNIQ).
hs_int32_t analyze_indexes(WH_HANDLE* wh, SQLOP* xtree, int32_t do_costing);
// Gathers and costs the segments of an EVAL1 plan; may lower *maxthreadsp.
// A table whose index segment size has zero low 32 bits is planned without
// index use: the index tree joins the row tree.
hs_int32_t wh_cost_indextree(WH_HANDLE* wh, int32_t* iflags, int32_t* maxthreadsp);
// Lowers the thread count by the expected yield per segment, moves cheap
// or unselective index nodes to the row tree, and pre-evaluates the rest.
hs_int32_t cost_segments(WH_HANDLE* wh, int32_t* maxthreadsp, int64_t tblsegs);
// Moves child `arg` of the index tree (-1: the whole index tree) into the
// row tree; the caller compacts the index tree.
hs_int32_t move_indexnode(WH_HANDLE* wh, int32_t arg);
// The candidate segments of the subtree (row k + 1 of *seglist is segment
// k), or none with *alltrue 1 when every segment must be visited; with
// costing also the row and value estimates of every node.
hs_int32_t gatherseglists(WH_HANDLE* wh, SQLOP* tree, ix_list_t* seglist, int32_t* alltrue,
                          int32_t do_costing);
// Lets the index of every node of the subtree pre-evaluate its keys over
// `seglist` (none: every segment) for EVAL1.
hs_int32_t preeval_segments(WH_HANDLE* wh, SQLOP* tree, ix_list_t seglist);

// ------------------------------------------ segment evaluation by indexes
// Evaluation threads of one handle call wheval1 at once, each with its own
// `threadno` (below the handle's numthreads): a thread builds its keys only
// in its own key state.  wheval3 and wheval4 use thread 0's key state and
// the handle's EVAL3 fields: one thread at a time, and not while thread
// number 0 evaluates segments.
//
// Builds the key (1) or the low and high keys (2, a range member) of the
// index node for the current members of its value lists.
hs_int32_t whmakeidxkey(SQLOP* tree, int32_t threadno, wh_idxset_t* setptrs, int32_t* numkeys);
hs_int32_t add_keypart(SQLOP* valnode, int32_t keylen, void* vdp);
// The rows of segment `segno` (from 0); *obs_list none when none qualifies.
hs_int32_t wheval1(WH_HANDLE* where_handle, int64_t segno, int32_t threadno, ix_list_t* obs_list);
hs_int32_t eval1(WH_HANDLE* wh, SQLOP* tree, int64_t segno, int32_t threadno, ix_list_t accumlist,
                 int32_t* n_unaryp);
// Up to *obs_count row numbers of the EVAL3 node; *obs_count 0 when done.
hs_int32_t wheval3(WH_HANDLE* where_handle, int rewind_flag, hs_obsno_t* obs_ptr,
                   IX_BOUNDS_T* bounds, int32_t* obs_count);
// The row list of the whole table, rewound, owned by the caller.
hs_int32_t wheval4(WH_HANDLE* where_handle, ix_list_t* obs_list);
hs_int32_t eval4(WH_HANDLE* wh, SQLOP* xtree, ix_list_t accumlist);

// ------------------------------------------------------- metascan (EVAL5)
// Adds the index statistics of every key range of an EVAL5 plan's index
// tree to the caller's record *scanp (prepared with the statistics it
// asks for): 0x80000601 without a handle, 0x8000060a when EVAL5 was not
// planned.  Uses thread 0's key state, like EVAL3 and EVAL4; no row list
// is built and no row is read.
hs_int32_t wheval5(WH_HANDLE* where_handle, IX_GSCAN* scanp);
hs_int32_t eval5(WH_HANDLE* wh, SQLOP* tree, IX_GSCAN* scanp);

}  // extern "C"

// ------------------------------------------------ value ranges of members
// The ranges of the members of a cluster partitioned by value (whrng.cpp):
// range variables (DA_RANGEVAR, dacl.h) found from a range-definition clause,
// one member's bounds (DA_RANGEVALS) from its member clause, the members
// kept in range order with their order flags, and the row router.  The
// clauses are in transport form; each comes with its length, since the
// form cannot be bounded without it.  A range over a function of a column
// gives the function's result as the value compared (a function the
// registry does not know, or a block that does not fit it, 0x8000060e).
//
// Bound operators: 0x1 no bound; low 0x10 inclusive, 0x20 exclusive;
// high 0x4 inclusive, 0x2 exclusive; 0x8 marks an equality (low 0x18,
// high 0xC).  Numbers are 8-byte doubles (a missing value, top 16 bits
// all ones, is below every number); character values are `rlng` bytes,
// blank padded, compared by the table's language environment.
//
// Building runs on one thread.  Routing runs on many, each with its own
// thread number; descriptors and value tables are read only.
#define WH_RC_SHAPE ((hs_int32_t)0x8000060c)    // a clause that is not a range
#define WH_RC_RNGVAR ((hs_int32_t)0x8000060d)   // not a column of the table or not a range variable
#define WH_RC_RNGFUNC ((hs_int32_t)0x8000060e)  // a function form
#define WH_RC_OVERLAP ((hs_int32_t)0x8000060f)  // an empty range, or two members overlap
#define WH_RC_LITTYPE ((hs_int32_t)0x80000610)  // a literal of the other type

struct wh_rngentry_t {
  int32_t mbrnum;
  int32_t subrange;
  DA_RANGEVALS* rngval_p;
  wh_rngentry_t* next;
};
struct wh_whmbrrange_t {
  DA_FID* fid;
  int32_t nvars;
  DA_RANGEVAR* rngvar_p;
  DA_RANGEVALS* rngval_p;  // member m, variable i at m x nvars + i
  wh_rngentry_t* rnglist;  // in range order
};
// One routing thread's function call block and result string.
struct wh_rangefunc_t {
  W_STRING xstr;
  FNCPAR* par;
};
struct wh_whrange_t {
  DA_FID* fid;
  int32_t nvars;
  DA_RANGEVAR* rngvar_p;
  DA_RANGEVALS* rngval_p;
  hs_nlsenv_t* env;   // the table's language environment (data and target)
  int32_t numthreads;
  wh_rangefunc_t* funcs;  // per thread, when a variable is a function's
};

extern "C" {
// The range variables of a range-definition clause: *vars is new (free) with
// *nvars entries.
hs_int32_t whrngvars(DA_FID* fid, const void* clause, int64_t clauselen, int32_t* nvars,
                     DA_RANGEVAR** vars);
hs_int32_t getpbvnvar(DA_FID* fid, SQLOP* node, DA_RANGEVAR* var);
hs_int32_t whrngmbrinit(DA_FID* fid, int32_t nvars, DA_RANGEVAR* vars, DA_RANGEVALS* vals,
                        wh_whmbrrange_t** builder);
// Sets member mbrnum's bounds (into the value buffers its bounds point at)
// and gives the clause's text in *text (free).
hs_int32_t whrngmbr(wh_whmbrrange_t* builder, const void* clause, int64_t clauselen,
                    int32_t mbrnum, char** text);
hs_int32_t getpbvrange(wh_whmbrrange_t* builder, SQLOP* node, DA_RANGEVALS* row);
hs_int32_t addrange(wh_whmbrrange_t* builder, int32_t mbrnum);
hs_int32_t whrngmbrterm(wh_whmbrrange_t* builder);
hs_int32_t whrngevalinit(DA_FID* fid, int32_t numthreads, int32_t nvars, DA_RANGEVAR* vars,
                         DA_RANGEVALS* vals, wh_whrange_t** router);
// *match 1 when the row lies inside every range of member mbrnum.
hs_int32_t whrngeval(wh_whrange_t* router, int32_t threadno, int32_t mbrnum, const char* row,
                     int32_t* match);
hs_int32_t whrngevalterm(wh_whrange_t* router);
// -1, 0 or 1.
int compareval(hs_nlsenv_t* env, int32_t rtype, const void* a, int32_t la, const void* b,
               int32_t lb);
}  // extern "C"

// ------------------------------------- WHERE clauses against member ranges
// Verdicts of a clause per member of a cluster partitioned by value
// (whprembr.cpp), from the members' ranges only: WH_NONE no row of the
// member can match, WH_ALL every row matches, WH_SOME rows may match.  The
// last member holds the rows outside every other member's ranges; its
// verdict is taken over the gaps between them (one range variable; with
// more it is WH_SOME).  Runs on the thread that sets the clause.
struct wh_whprembr_t {
  DA_FID* fid;
  SQLOP* whtree;  // owned
  int32_t nmbrs;
  int32_t nvars;
  DA_RANGEVAR* rngvar_p;   // the table's
  DA_RANGEVALS* rngval_p;  // the table's, member-major
};

#define WH_ALWAYS_FALSE 0x200
#define WH_ALWAYS_TRUE 0x100
#define WH_POTENTIAL_TRUE 0

extern "C" {
// A handle for the table when it has range variables (else *handle null and
// 0), with the member count in *nmbrs.
hs_int32_t whprembrinit(DA_FID* fid, const void* clause, int64_t clauselen, int32_t* nmbrs,
                        wh_whprembr_t** handle);
// *answer WH_ALWAYS_FALSE, WH_ALWAYS_TRUE or WH_POTENTIAL_TRUE for member
// mbrnum (from 0); with `trace`, the member's range text and the answer
// are written to it.  No handle: 0 and no answer.
hs_int32_t whprembreval(wh_whprembr_t* handle, FILE* trace, int32_t mbrnum, int32_t* answer);
hs_int32_t whprembrterm(wh_whprembr_t* handle);
// The verdict (WH_NONE, WH_SOME, WH_ALL) of a tree over one member's row of
// range values.
hs_int32_t preevalmbr(DA_FID* fid, SQLOP* node, int32_t nvars, DA_RANGEVAR* vars,
                      const DA_RANGEVALS* row, int32_t* verdict);
// 1 with the descriptor's index when the node is a range variable (a column,
// or a function of a column bound here when it is not yet).
int is_range_var(SQLOP* node, int32_t nvars, DA_RANGEVAR* vars, int32_t* index);
}  // extern "C"

// Grouped aggregation, whose handle holds WHERE records.
#include "whgs.h"
