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
#include "ixlist.h"
#include "sqlstr.h"
#include "whgs.h"

struct DA_FID;
struct DA_KEYSTR;
struct IX_INDEX_T;
struct QVDGCB;

// ------------------------------------------------------------ status codes
#define WH_RC_INVALID ((hs_int32_t)0x80000603)  // no node, handle or place; child index out of range
#define WH_RC_FORM ((hs_int32_t)0x80000604)     // the clause's transport form is not valid
#define WH_RC_TRAP ((hs_int32_t)0x80000605)     // failure inside the index layer
#define WH_RC_NOMEM ((hs_int32_t)0x80000608)    // memory short
#define WH_RC_SYMBOL ((hs_int32_t)0x8000060b)   // a symbolic value refused or misplaced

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

#define WH_IDXF_OPENED 0x10000  // this node opened the index in ixh and closes it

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
void wh_trap_error(const char* module, int lno, hs_int32_t errc);

}  // extern "C"
