// The B-tree engine: a set of B-trees of fixed-length keys kept in one
// index component file (DA_IDX), one small tree per segment of rows or one
// tree for the whole table (global index).  What the index types call:
// the two-phase open, close, abort, sync and lock, the operations reached
// through the DB handle's slots (put, get, del, seq), the append and update
// sessions that grow and replace the segment trees, and the private read
// handles of one segment (__bt_prep_get).
//
// Results: 0 success; 1 the special result (not found, end, key present,
// nothing deleted); -1 failure (traced with hs_trace_error); opening
// answers -2 .. -9 (see BT_OPEN_*).
//
// Locking: none in memory.  A DB handle and its page pool belong to one
// thread at a time; other processes are kept apart by the component's
// lock taken through the handle's lock slot.  Several threads read one
// segmented file at once through their own handles from __bt_prep_get,
// which share the parent's meta page and catalog read only and must not
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daidx.h"
#include "hs.h"
#include "ixfw.h"

typedef uint32_t pgno_t;
typedef uint16_t indx_t;

// Open answers.
#define BT_OPEN_BADINFO (-2)   // open information invalid, or no key builder
#define BT_OPEN_BADMETA (-3)   // not a B-tree file (magic, page size, flags, byte order)
#define BT_OPEN_NOMEM (-4)     // memory exhausted
#define BT_OPEN_SHORT (-5)     // short read of the meta page or a catalog page
#define BT_OPEN_WRITE (-6)     // writing the new meta page failed
#define BT_NOTREE (-7)         // no tree recorded for the segment of the row
#define BT_OPEN_VERSION (-8)   // version not 1
#define BT_OPEN_KEYSIZE (-9)   // the key is too long for any page size

// Open modes (BTREEINFO openmode and the open flags).
#define BT_OM_READ 1
#define BT_OM_APPEND 2
#define BT_OM_CREATE 4

// Put modes.
#define R_PUT 0          // insert
#define R_CURSOR 1       // replace the entry at the cursor (put); the cursor's entry (del)
#define R_FIRST 3        // seq: first entry
#define R_LAST 6         // seq: last entry
#define R_NEXT 7         // seq: next
#define R_NOOVERWRITE 8  // insert unless an equal key is present
#define R_PREV 9         // seq: previous
#define R_SETCURSOR 10   // sorted append: the key is followed in memory by its big-endian row
#define R_NOKEY 12       // count a row without a key
#define R_NOCOUNT 13     // insert without counting the row

// Sync flags.
#define BT_SYNC_FASTPATH 0x2  // release the fast-path page

// Translation-table modes.
#define IX_WRITE_TRNTBL 0
#define IX_READ_TRNTBL 1

// Status of a flush after a page split during the session.
#define BT_RC_SPLIT 1286

// Tree flags (bt_flags).
#define B_DELCRSR 0x1
#define B_MODIFIED 0x8
#define B_NEEDSWAP 0x10
#define B_NODUPS 0x20
#define B_RDONLY 0x40
#define B_RECNO 0x80
#define B_SEQINIT 0x100
#define B_GLOBAL 0x200
#define B_NOEQUALS 0x400
#define B_CHANGED 0x80000
#define B_REREAD 0x100000
#define B_KEPT 0x480  // the flags the meta page keeps

// Key or data descriptor.
struct DBT {
  void* data;
  size_t size;
};

typedef int32_t DBTYPE;
#define DB_BTREE 0
#define DB_HASH 1
#define DB_RECNO 2

// Open information.
struct BTREEINFO {
  uint64_t flags;            // only bit 0
  uint32_t cachesize;        // cache bytes; 0 chooses a default
  int32_t maxkeypage;        // ignored
  int32_t minkeypage;        // 0 means 2
  uint32_t psize;            // page size of a new file
  int (*compare)(const DBT*, const DBT*);  // must be null
  size_t (*prefix)(const DBT*, const DBT*);  // must be null
  int32_t lorder;            // 0 the machine's order; 0 little-, 1 big-endian
  int64_t segsize;           // rows per segment of a new file
  uint32_t segcount;         // ignored
  uint32_t openmode;         // BT_OM_*
  uint32_t noequals;         // create: keys without the row-number suffix
  uint32_t options_present;  // 0: no option block, the cache is 40 MiB
  uint32_t dsize;            // data length of a new file
  uint32_t sorted;           // keys arrive in ascending order
};

struct DB;
struct BTREE;

// The handle of one tree user.
struct DB {
  char hibuf[64];
  char lobuf[64];
  DBTYPE type;
  int (*abort)(DB* db);
  int (*close)(DB* db, int64_t rollback, DA_KEYSTAT* stats, int fullrelease);
  int (*del)(DB* db, const DBT* key, uint32_t mode);
  int (*get)(DB* db, const DBT* key, DBT* data, uint32_t flags);
  int (*range)(DB* db, void* arg);
  int (*lock)(DB* db, int32_t type);
  int (*put)(DB* db, DBT* key, const DBT* data, uint32_t mode);
  int (*seq)(DB* db, DBT* key, DBT* data, uint32_t mode, int32_t* exact);
  int (*sync)(DB* db, uint32_t flags);
  BTREE* internal;
  void* fd;                 // left null
  int64_t next_append;      // the next row number to be appended
  int32_t current_op;       // BT_OP_*
  DA_IDX* file_handle;      // the index component
  int32_t getpnt_init, getpnt_term;
  void* hival;
  int32_t hicomp, hilen;
  void* loval;
  int32_t locomp, lolen;
  char* extended_key;       // key plus row number; null under 0x400 and for readers
  int32_t extended_compare;
  int32_t page_split;
  uint32_t options_present;
  int64_t numobs_returned;
  int64_t ds_numobs;
  int32_t create;
};

// current_op.
#define BT_OP_NEWFILE 0
#define BT_OP_OPENED 1
#define BT_OP_APPEND 2
#define BT_OP_UPDATE 4
#define BT_OP_IDLE 6

extern "C" {

// Opening: phase 0 (partno 0) builds the handle and stores it in *dbp;
// phase 1 (partno 1, the same address) creates or reads the file.
int __bt_open(DA_IDX* component, uint32_t openflags, const BTREEINFO* info,
              const IX_HEADER_D* header, DB** dbp, int32_t partno);
int __bt_close(DB* db, int64_t rollback, DA_KEYSTAT* stats, int fullrelease);
int __bt_abort(DB* db);
int __bt_sync(DB* db, uint32_t flags);
int __bt_lock(DB* db, int32_t type);
int __bt_reread(DB* db);
int __bt_resync(void* ixhandle, int32_t flags);
int __bt_load_desc(DB* db);
int __bt_prep_get(DB* db, DB** newdb, int64_t row, int32_t* keylen, int64_t* segsize);
int __bt_term_get(DB* db);
int byteorder(void);

// Operations (also in the DB slots).
int __bt_put(DB* db, DBT* key, const DBT* data, uint32_t mode);
int __bt_get(DB* db, const DBT* key, DBT* data, uint32_t flags);
int __bt_delete(DB* db, const DBT* key, uint32_t mode);
int __bt_seq(DB* db, DBT* key, DBT* data, uint32_t mode, int32_t* exact);
int __bt_range(DB* db, void* arg);

// Sessions.
int __bt_meta_prep(DB* db);
int __bt_meta_append(DB* db);
int __bt_meta_addtree(DB* db);
int __bt_stop_append(DB* db, int64_t rollback);
int __bt_set_commit(DB* db);
int __bt_hard_rollback(DB* db, int64_t rollback);
// Cuts a global tree back to row r with no session open: every entry of a
// row above r goes and the next append resumes at r + 1.
int __bt_truncate(DB* db, int64_t r);
int __bt_update(DB* db, const void* oldkey, const void* newkey, int64_t row);
int __bt_update_commit(DB* db);
int __bt_flush(DB* db);
int __bt_flush_internal(DB* db);
hs_int32_t __bt_trntbl(DB* db, unsigned char* table, int32_t mode);
int __bt_decrement_unique_count(DB* db);

// What the tests and callers read of a tree's state.
int64_t bt_unique_count(DB* db);
int64_t bt_last_committed_obs(DB* db);
uint32_t bt_page_size(DB* db);
uint32_t bt_tree_flags(DB* db);
pgno_t bt_root_page(DB* db);
// 1 when a rollback could not remove every row above its point and left
// the component dirty.
int bt_untrusted(DB* db);

}  // extern "C"
